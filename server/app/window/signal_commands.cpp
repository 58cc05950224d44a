/*
 * Runs the dialogs for signals, digital inputs and outputs and the cycle program, and turns their
 * results into settings changes. Each command passes its right and a callback to the frame's
 * RunSaveAndAnnounce; the callback returns a batch to write, or nothing. Edited signals go into
 * the engine first and are written from there, whereas the cycle program goes from file to dialog
 * and back to the file without being set in the engine.
 */
#include "server/app/window/signal_commands.h"

#include <optional>
#include <utility>

#include "base/profile.h"
#include "base/text.h"
#include "server/app/configuration.h"
#include "server/app/setup_frame.h"
#include "server/engine/page_engine.h"
#include "server/model/signal.h"
#include "server/setup/program_dialog.h"
#include "server/setup/signal_dialogs.h"

namespace {

// These must be all the keys MakeSignalChanges can write. A key missing here would stay behind in
// a removed section and come back when a later signal takes that number.
constexpr const char* kSignalKeys[] = {
    "Input",      "Name",       "Inverted",          "Usage",    "MsgText",  "Type",
    "Expression", "ValChanged", "RemotecontrolCode", "Receiver", "Priority", "MsgNumeric",
    "MsgTime"};

} // namespace

SettingChanges MakeSignalChanges(const CSignalList& signals, std::size_t sectionsBefore) {
    SettingChanges changes;
    std::size_t n = 0;
    for (std::size_t i = 0; i < signals.GetCount(); ++i) {
        const CSignal* signal = signals.GetAt(i);
        // Skipped signals use up no number, so the sections stay without gaps: valid, invalid,
        // valid gives "Signal1" and "Signal2".
        if (!IsValidSignal(signal)) {
            continue;
        }
        SectionWriter out{changes, FormatText("Signal%d", static_cast<int>(++n))};
        out.Put("Input", signal->m_nInput, 0);
        out.Put("Name", signal->m_sName, "");
        out.Put("Inverted", signal->m_bInverted ? 1 : 0, 0);
        out.Put("Usage", signal->m_nUsage, 0);
        out.Put("MsgText", signal->m_sMessageText, "");
        out.Put("Type", signal->m_nKind, 0);
        out.Put("Expression", LineBreaksToSetting(signal->m_sExpression), "");
        out.Put("ValChanged", signal->m_bOnChange ? 1 : 0, 0);
        out.Put("RemotecontrolCode", signal->m_sRemoteControlCode, "");
        // Usage 0 is the call-starting signal. Any other usage removes the four target keys
        // explicitly, or those from an earlier usage 0 would remain in the section.
        if (signal->m_nUsage == 0) {
            out.Put("Receiver", signal->m_sReceiver, "");
            out.Put("Priority", signal->m_nPriority, 0);
            out.Put("MsgNumeric", signal->m_sNumericMessage, "");
            out.Put("MsgTime", signal->m_sMessageTime, "");
        } else {
            // An acknowledge signal keeps its target in memory only.
            for (const char* key : {"Receiver", "Priority", "MsgNumeric", "MsgTime"}) {
                changes.push_back({out.section, key, std::nullopt});
            }
        }
    }
    // The loader stops at the first section without a name; the sections
    // the file held beyond the list go too, so none comes back later.
    for (std::size_t k = n + 1; k <= std::max(sectionsBefore, n) + 1; ++k) {
        // With 5 sections before and 3 signals now, "Signal4" to "Signal6" are cleared. With 2
        // before and 3 now, only "Signal4" is, so one empty section always follows the last
        // signal.
        for (const char* key : kSignalKeys) {
            changes.push_back({FormatText("Signal%d", static_cast<int>(k)), key, std::nullopt});
        }
    }
    return changes;
}

SettingChanges MakeCycleProgramChanges(const std::string& program, std::int32_t period) {
    SettingChanges changes;
    const std::string stored = LineBreaksToSetting(program);
    // Both keys are in the batch whatever the values, as a new text or as a removal, so no former
    // value outlives the save.
    changes.push_back({"Settings", "SystemProgram",
                       stored.empty() ? std::nullopt : std::optional<std::string>(stored)});
    changes.push_back(
        {"Settings", "SystemProgramCycle",
         period == 0 ? std::nullopt : std::optional<std::string>(std::to_string(period))});
    return changes;
}

CWindowSignalCommands::CWindowSignalCommands(CSetupFrame& frame,
                                             SignalCommandsEnvironment environment)
    : m_frame(frame), m_env(std::move(environment)) {
    // The letters are the ones the two notifications carry in brackets. The cycle program is
    // registered with 0 instead.
    m_frame.Register(kSetupDigInCommand, 'X', [this](const std::string&) { OnSetupDigIn(); });
    m_frame.Register(kSetupDigitalIoCommand, 'I',
                     [this](const std::string&) { OnSetupDigitalIO(); });
    m_frame.Register(kSetupCycleProgramCommand, 0,
                     [this](const std::string&) { OnSetupCycleProgram(); });
}

void CWindowSignalCommands::OnSetupDigIn() {
    CPageEngine* engine = m_env.engine ? m_env.engine() : nullptr;
    if (engine == nullptr) {
        return;
    }
    // The callback captures locals by reference, so it has to run before this method returns.
    m_frame.RunSaveAndAnnounce(kDigInRight, [&]() -> std::optional<SetupSave> {
        // Counted before the list is replaced, because the old length tells how many sections
        // beyond the new list may need clearing.
        const std::size_t before = engine->GetSignalList().GetCount();
        // The engine keeps its own list meanwhile, and its inputs watched.
        std::vector<SignalOrigin> origins;
        // The origins link the copy to the engine's signals, so that their states can be carried
        // over after editing.
        CSignalList edited = CopySignalList(engine->GetSignalList(), &origins);
        SignalEditorContext context;
        context.targets = &engine->GetTargetList();
        context.sendEnvironment = m_env.send;
        context.editScript = m_env.editScript;
        context.configureIo = [this](QWidget* dialog) { m_env.pivdex.config(dialog); };
        {
            // The dialog works on `edited` and `context` by reference. The inner block ends it
            // before the list is moved away.
            CSetupDigInDlg dialog(edited, context, m_env.parent ? m_env.parent() : nullptr,
                                  m_env.services);
            (void)dialog.exec();
        }
        // No Cancel: the edited list goes in place however the dialog
        // closed, with the manager closed until the file holds it.
        m_env.pivdex.close();
        // This has to come before the assignment, which does away with the old list that the
        // origins were recorded from.
        TakeOverSignalStates(origins);
        engine->GetSignalList() = std::move(edited);
        SetupSave save;
        // Read from the engine's list, as `edited` has been moved from.
        save.changes = MakeSignalChanges(engine->GetSignalList(), before);
        // The open function is copied into the callback, which runs after this method is done. It
        // serves both outcomes, so the manager is opened again even when the write fails.
        const auto reopen = [open = m_env.pivdex.open] { (void)open(); };
        save.written = reopen;
        save.failed = reopen;
        save.notification = kSignalsNotification;
        return save;
    });
}

void CWindowSignalCommands::OnSetupDigitalIO() {
    m_frame.RunSaveAndAnnounce(kDigitalIoRight, [&]() -> std::optional<SetupSave> {
        m_env.pivdex.close();
        // Without a window the configuration is skipped, but the manager is still closed and
        // opened again.
        if (QWidget* window = m_env.parent ? m_env.parent() : nullptr) {
            m_env.pivdex.config(window);
        }
        (void)m_env.pivdex.open();
        // The manager's dialog wrote its own file: nothing here to stamp.
        if (m_env.notify) {
            m_env.notify(kDigitalIoNotification);
        }
        // No batch goes to the frame, which is why the notification is sent directly above instead
        // of travelling with a save.
        return std::nullopt;
    });
}

void CWindowSignalCommands::OnSetupCycleProgram() {
    CPageEngine* engine = m_env.engine ? m_env.engine() : nullptr;
    if (engine == nullptr) {
        return;
    }
    m_frame.RunSaveAndAnnounce(kCycleProgramRight, [&]() -> std::optional<SetupSave> {
        // The file is read anew at each call, so the dialog starts from what is stored there.
        CProfile settings(m_env.settingsFile);
        const CSection section(settings, "Settings");
        CSetupProgramDlg dialog(engine->GetValueStorage(), m_env.editScript,
                                m_env.parent ? m_env.parent() : nullptr, m_env.services);
        // Undoes the coding used when saving: "a(*nl*)b" in the file appears as two lines in the
        // dialog.
        dialog.SetProgram(LineBreaksFromSetting(section.GetString("SystemProgram", "")));
        dialog.SetInterval(section.GetInt("SystemProgramCycle", 0));
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        SetupSave save;
        // An OK without edits still hands over both keys. Clearing the text and setting the period
        // to 0 removes them both.
        save.changes = MakeCycleProgramChanges(dialog.GetProgram(), dialog.GetInterval());
        // The engine reads the program from the file at its next run.
        return save;
    });
}
