// The services command of the window program: the menu entry
// "&Dienste..." and the setup codes "P" and "N" open the services dialog
// through the setup frame (right 22). Its pages and access numbers are
// written on their own OK, each one batch; after "Schließen" every type's
// "Enabled" goes to the settings writer in one batch, and once that is on
// disk the frame stamps and announces "[ConfigChanged(P)]"; after Escape
// the stamp and the notification follow at once.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <functional>
#include <string>

#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CSetupFrame;
class QWidget;

class CWindowServiceCommands {
public:
    static constexpr int kSetupProvidersCommand = 32788;
    static constexpr int kRight = 22;
    static constexpr const char* kNotification = "[ConfigChanged(P)]";

    CWindowServiceCommands(CMoltraneApp& app, CSetupFrame& frame, std::function<QWidget*()> parent,
                           SetupDialogServices services);
    CWindowServiceCommands(const CWindowServiceCommands&) = delete;
    CWindowServiceCommands& operator=(const CWindowServiceCommands&) = delete;

    void OnSetupProviders();

private:
    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
};
