/*
 * Passes the priority functions' list calls on to a QComboBox that it refers to but does not own;
 * GetText answers an index outside the list with an empty string.
 */
#include "server/setup/combo_box_entries.h"

#include <QComboBox>

void QComboBoxEntries::AddString(const std::string& text) {
    m_comboBox.addItem(QString::fromStdString(text));
}

int QComboBoxEntries::GetCount() const {
    return m_comboBox.count();
}

std::string QComboBoxEntries::GetText(int index) const {
    if (index < 0 || index >= m_comboBox.count()) {
        return {};
    }
    return m_comboBox.itemText(index).toStdString();
}

int QComboBoxEntries::GetCurSel() const {
    return m_comboBox.currentIndex();
}

void QComboBoxEntries::SetCurSel(int index) {
    m_comboBox.setCurrentIndex(index);
}
