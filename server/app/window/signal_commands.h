// The window program's commands of the automatic call triggering, the
// digital inputs and outputs and the cycle program, over the setup frame.
//
// The signal list is edited as a copy while the engine goes on watching
// its inputs with the list it has; after the list dialog closed (however
// it closed) the I/O manager is closed, the edited list put in place whole
// and written through the settings writer, and once that is on disk the
// manager is opened again, the file stamped and "[ConfigChanged(X)]"
// announced. The I/O manager is reached through the same table of Pivdex
// exports as the engine's.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "server/app/setup_writer.h"
#include "server/engine/pivdex_io.h"
#include "server/setup/send_dialogs.h"
#include "server/setup/setup_dialog.h"

class CPageEngine;
class CSetupFrame;
class CSignalList;
class QWidget;

// Every live signal's keys in sections "Signal1" on (values at their default
// removed; the target keys only for a call-starting signal), and the keys of
// the sections past them up to one past `sectionsBefore`.
[[nodiscard]] SettingChanges MakeSignalChanges(const CSignalList& signals,
                                               std::size_t sectionsBefore);
// "SystemProgram" (line breaks as "(*nl*)") and "SystemProgramCycle"; an
// empty program and a period of 0 remove their keys.
[[nodiscard]] SettingChanges MakeCycleProgramChanges(const std::string& program,
                                                     std::int32_t period);

struct SignalCommandsEnvironment {
    std::function<CPageEngine*()> engine;
    // The dialogs' owner, the main window; null without one.
    std::function<QWidget*()> parent;
    // The settings file the cycle program is read from.
    std::string settingsFile;
    PivdexEntryPoints pivdex;
    std::function<void(std::string& text, QWidget* dialog)> editScript;
    SendCallEnvironment send;
    // The engine's notification, for the command that writes nothing.
    std::function<void(const std::string&)> notify;
    SetupDialogServices services;
};

class CWindowSignalCommands {
public:
    static constexpr int kSetupDigInCommand = 32786;
    static constexpr int kSetupDigitalIoCommand = 32790;
    static constexpr int kSetupCycleProgramCommand = 32799;
    static constexpr int kDigInRight = 12;
    static constexpr int kDigitalIoRight = 18;
    static constexpr int kCycleProgramRight = 21;
    static constexpr const char* kSignalsNotification = "[ConfigChanged(X)]";
    static constexpr const char* kDigitalIoNotification = "[ConfigChanged(I)]";

    CWindowSignalCommands(CSetupFrame& frame, SignalCommandsEnvironment environment);
    CWindowSignalCommands(const CWindowSignalCommands&) = delete;
    CWindowSignalCommands& operator=(const CWindowSignalCommands&) = delete;

    void OnSetupDigIn();
    void OnSetupDigitalIO();
    void OnSetupCycleProgram();

private:
    CSetupFrame& m_frame;
    SignalCommandsEnvironment m_env;
};
