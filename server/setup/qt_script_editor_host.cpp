/*
 * Disables the active window for the time of a script edit, runs the GUI loop in steps and brings
 * the window back afterwards. An event filter on the application notes a quit request in a flag
 * that the steps report.
 */
#include "server/setup/qt_script_editor_host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

CQtScriptEditorHost::CQtScriptEditorHost() {
    QCoreApplication::instance()->installEventFilter(this);
}

CQtScriptEditorHost::~CQtScriptEditorHost() {
    // The application object may already be gone when the host is destroyed.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool CQtScriptEditorHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        m_quit = true; // still handled by the application
    }
    return false;
}

bool CQtScriptEditorHost::DisableLastActivePopup() {
    // A modal dialog takes precedence; the active window is only the fallback.
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr) {
        window = QApplication::activeWindow();
    }
    if (window == nullptr) {
        return false;
    }
    // The QPointer turns null if the window is destroyed meanwhile, and the later window calls
    // then do nothing.
    m_window = window;
    window->setEnabled(false);
    return true;
}

IScriptEditorHost::Pump CQtScriptEditorHost::PumpOne() {
    if (!m_quit) {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        const bool handled =
            dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
        // Asked again because the quit event may have arrived within the batch just processed.
        if (!m_quit) {
            return handled ? Pump::Pumped : Pump::Nothing;
        }
    }
    return Pump::Quit;
}

void CQtScriptEditorHost::Wait(std::chrono::milliseconds pause) {
    // A nested loop, so the turns go on during the pause.
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec();
}

void CQtScriptEditorHost::EnableWindow() {
    if (m_window) {
        m_window->setEnabled(true);
        m_window->update();
    }
}

void CQtScriptEditorHost::RaiseWindow() {
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
    }
}

void CQtScriptEditorHost::FocusWindow() {
    if (m_window) {
        m_window->setFocus();
    }
}

void EditScriptTextOnQt(std::string& text, const platform::BusLocation& bus) {
    CQtScriptEditorHost host;
    EditScriptText(text, host, bus);
}
