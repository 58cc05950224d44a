/*
 * Shows the script engine's errors and messages as modal Qt boxes, decoding a style word into
 * buttons and an icon and giving the pressed button back as a number. Both functions catch
 * everything, since an exception leaving a noexcept function would end the process.
 */
#include "tools/editor/script_message_box.h"

#include <QMessageBox>

void CQtScriptMessageBox::ShowError(const std::string& text) noexcept {
    try {
        QMessageBox::critical(m_parent, "Wrenfold", QString::fromStdString(text));
    } catch (...) {
        // A box that cannot be shown is no reason to end the editor.
    }
}

int CQtScriptMessageBox::ShowMessage(const std::string& text, std::uint32_t style) noexcept {
    using B = QMessageBox::StandardButton;
    static const QMessageBox::StandardButtons kSets[] = {
        B::Ok,
        B::Ok | B::Cancel,
        B::Abort | B::Retry | B::Ignore,
        B::Yes | B::No | B::Cancel,
        B::Yes | B::No,
        B::Retry | B::Cancel,
    };
    // The low hex digit picks the button set and the next one the icon: 0x24 gives Yes and No with
    // a question mark. Sets from 6 up fall back to Ok alone.
    const std::uint32_t set = style & 0x0F;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & 0xF0) {
    case 0x10:
        icon = QMessageBox::Critical;
        break;
    case 0x20:
        icon = QMessageBox::Question;
        break;
    case 0x30:
        icon = QMessageBox::Warning;
        break;
    case 0x40:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    try {
        QMessageBox box(icon, "Wrenfold", QString::fromStdString(text), kSets[set < 6 ? set : 0],
                        m_parent);
        switch (box.exec()) {
        case B::Ok:
            return 1;
        case B::Cancel:
            return 2;
        case B::Abort:
            return 3;
        case B::Retry:
            return 4;
        case B::Ignore:
            return 5;
        case B::Yes:
            return 6;
        case B::No:
            return 7;
        default:
            return 0;
        }
    } catch (...) {
        // No button has this id, so it marks a box that failed.
        return 0;
    }
}
