/*
 * Lets EditScriptText run over a Qt dialog: the host disables the dialog, keeps the event loop
 * turning in short slices and brings the dialog back at the end.
 */
#include "server/setup/script_edit_host.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <thread>
#include <utility>

#include "script/script_editor.h"

namespace {

// Events handled in PumpOne can destroy the dialog, so it is held by a QPointer, which then turns
// null, and each use tests it first.
class QtScriptEditorHost final : public IScriptEditorHost {
public:
    explicit QtScriptEditorHost(QWidget* dialog) : m_dialog(dialog) {}

    bool DisableLastActivePopup() override {
        if (m_dialog.isNull()) {
            return false;
        }
        m_dialog->setEnabled(false);
        return true;
    }
    Pump PumpOne() override {
        if (QCoreApplication::closingDown()) {
            return Pump::Quit;
        }
        // Handles events for about 5 ms at most, so that control returns between slices.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return Pump::Pumped;
    }
    void Wait(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
    void EnableWindow() override {
        if (!m_dialog.isNull()) {
            m_dialog->setEnabled(true);
            m_dialog->update();
        }
    }
    void RaiseWindow() override {
        if (!m_dialog.isNull()) {
            m_dialog->raise();
        }
    }
    void FocusWindow() override {
        if (!m_dialog.isNull()) {
            m_dialog->activateWindow();
        }
    }

private:
    QPointer<QWidget> m_dialog;
};

} // namespace

std::function<void(std::string& text, QWidget* dialog)>
MakeScriptEditing(platform::BusLocation bus) {
    // The bus location is captured by value, as the function outlives this call.
    return [bus = std::move(bus)](std::string& text, QWidget* dialog) {
        QtScriptEditorHost host(dialog);
        EditScriptText(text, host, bus);
    };
}
