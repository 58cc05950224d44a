// The general settings, acknowledge operation and shift operation commands
// of the window program: "&Allgemeine Einstellungen..." (32784, setup code
// "D") and the call-barring pane's double click (22020, on the page
// "Rufsperre"), both with right 14; "&Quittungsbetrieb..." (32789, "S",
// right 19); "Sch&ichtbetrieb..." (32793, "H", right 20). Each fills its
// sheet from the setup object, takes the values back on OK and hands its
// keys to the setup frame's settings writer as one batch; once that is on
// disk the frame stamps and announces "[ConfigChanged(D)]", "(S)" or "(H)".
//
// Thread contract: the GUI thread, which is the engine's thread. The speech
// converter is asked on a thread of its own while the GUI loop runs on.
#pragma once

#include <functional>
#include <string>

#include "platform/bus_connection.h"
#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CSetupFrame;
class QWidget;

struct GeneralCommandServices {
    // Where the speech converter and the script editor are served.
    platform::BusLocation speechBus = platform::ChooseBus({}, false);
    platform::BusLocation scriptBus = platform::ChooseBus({}, false);
    // The station name for an empty name; empty: the computer's name.
    std::function<std::string()> hostName;
};

class CWindowGeneralCommands {
public:
    static constexpr int kSetupGeneralCommand = 32784;
    static constexpr int kBarringPane = 22020;
    static constexpr int kSetupSignCommand = 32789;
    static constexpr int kSetupShiftCommand = 32793;
    static constexpr int kGeneralRight = 14;
    static constexpr int kSignRight = 19;
    static constexpr int kShiftRight = 20;

    CWindowGeneralCommands(CMoltraneApp& app, CSetupFrame& frame, std::function<QWidget*()> parent,
                           SetupDialogServices services, GeneralCommandServices own = {});
    CWindowGeneralCommands(const CWindowGeneralCommands&) = delete;
    CWindowGeneralCommands& operator=(const CWindowGeneralCommands&) = delete;

    // Start page 0: the sheet's first page; 1: "Rufsperre".
    void EditGeneralSettings(int startPage);
    void EditSignSettings();
    void EditShiftSettings();

    // Whether the speech converter has a usable engine (asked aside).
    [[nodiscard]] bool IsSpeechAvailable() const;

private:
    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    GeneralCommandServices m_own;
};
