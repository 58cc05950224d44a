// The window program's setup commands over the setup frame: the password
// prompt of the rights check, the password command, the shift set by hand,
// and the message barrings. It owns the frame's settings writer and the
// frame, and installs the frame as the engine's setup operations, so that
// the setup text command posts an area's operation to the GUI loop.
//
// Everything here runs on the GUI thread; the writer's results come back
// by queued calls on this object's context, which drops them once it is
// gone.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "server/app/setup_frame.h"
#include "server/app/setup_writer.h"
#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CWindowServiceCommands;
class CWindowTargetCommands;
class CWindowGeneralCommands;
class CWindowSettingsCommands;
class CWindowLineCommands;
class CWindowLocationCommands;
class CWindowMessageCommands;
class CWindowSignalCommands;
class CUserRights;
class QWidget;

// The prompt and the wrong-password message of the rights check.
void InstallPasswordPrompt(CUserRights& rights, std::function<QWidget*()> parent,
                           SetupDialogServices services);

class CWindowSetupCommands {
public:
    static constexpr int kSetupPasswordCommand = 32795;
    static constexpr int kSetShiftCommand = 32792;
    static constexpr int kSetMsgLimitsCommand = 32826;
    static constexpr int kShowMsgLimitsCommand = 32828;
    static constexpr int kShiftPane = 22019;
    static constexpr int kMessageLimitsPane = 22028;
    static constexpr const char* kWrongPasswordMessage = "Dieses Passwort ist ungültig.";

    // After start-up: the engine and the configuration exist. `parent`
    // gives the dialogs' owner window (the main frame).
    CWindowSetupCommands(CMoltraneApp& app, std::function<QWidget*()> parent,
                         SetupDialogServices services);
    ~CWindowSetupCommands();
    CWindowSetupCommands(const CWindowSetupCommands&) = delete;
    CWindowSetupCommands& operator=(const CWindowSetupCommands&) = delete;

    // True when the command is one of the setup commands (run or refused).
    bool OnCommand(int command);
    // "Schicht einstellen..." only while the shift is set by hand.
    [[nodiscard]] bool IsSetShiftEnabled() const;

    void OnSetupPassword();
    void OnSetShift();
    void OnSetMsgLimits();
    void OnShowMsgLimits();

    [[nodiscard]] CSetupFrame& GetFrame() { return *m_pFrame; }
    [[nodiscard]] CSetupSettingsWriter& GetWriter() { return *m_pWriter; }
    [[nodiscard]] CWindowTargetCommands& GetTargets() { return *m_pTargets; }
    [[nodiscard]] CWindowSettingsCommands& GetSettingsCommands() { return *m_pSettings; }
    [[nodiscard]] CWindowLineCommands& GetLines() { return *m_pLines; }
    [[nodiscard]] CWindowLocationCommands& GetLocation() { return *m_pLocation; }
    [[nodiscard]] CWindowMessageCommands& GetMessages() { return *m_pMessages; }

private:
    CMoltraneApp& m_app;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    QObject m_context;
    std::unique_ptr<CSetupSettingsWriter> m_pWriter;
    std::unique_ptr<CSetupFrame> m_pFrame;
    // Receivers and groups.
    std::unique_ptr<CWindowTargetCommands> m_pTargets;
    // General settings, acknowledge and shift operation.
    std::unique_ptr<CWindowGeneralCommands> m_pGeneral;
    // Message limits and handling, remote control, databases, network.
    std::unique_ptr<CWindowSettingsCommands> m_pSettings;
    // The lines dialog and one line's settings.
    std::unique_ptr<CWindowLineCommands> m_pLines;
    // The location and telephone-line sheet.
    std::unique_ptr<CWindowLocationCommands> m_pLocation;
    // Standard and system messages, remote queries.
    std::unique_ptr<CWindowMessageCommands> m_pMessages;
    // Signals, digital inputs and outputs, the cycle program.
    std::unique_ptr<CWindowSignalCommands> m_pSignals;
    // The services dialog.
    std::unique_ptr<CWindowServiceCommands> m_pServices;
};
