/*
 * Maps command ids and setup letters to operations and carries a dialog's changes to the settings
 * writer and back. A menu command runs its operation directly, while a setup code has it posted to
 * the loop. Save submits the changes and Finish handles the result; both keep the count of saves
 * in flight that drives the wait cursor.
 */
#include "server/app/setup_frame.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/caught_exception.h"
#include "base/trace.h"

namespace {

constexpr std::array<std::string_view, 20> kSetupCodes = {"E", "R", "RO", "RA", "G", "GO", "T",
                                                          "Y", "L", "LM", "LI", "M", "D",  "I",
                                                          "P", "N", "S",  "H",  "X", "%"};

} // namespace

CSetupFrame::CSetupFrame(SetupFrameServices services, CSetupSettingsWriter& writer)
    : m_services(std::move(services)), m_writer(writer) {}

void CSetupFrame::Register(int commandId, char letter, Operation operation) {
    if (commandId != 0) {
        // Copied here and moved only below, so both maps get a working operation; registering an
        // id or letter again replaces the earlier one.
        m_commands[commandId] = operation;
    }
    if (letter != 0) {
        m_codes[letter] = std::move(operation);
    }
}

bool CSetupFrame::HasCommand(int commandId) const {
    return m_commands.contains(commandId);
}

bool CSetupFrame::RunCommand(int commandId) {
    const auto found = m_commands.find(commandId);
    if (found == m_commands.end()) {
        return false;
    }
    // A copy: the operation may register areas while its dialog runs.
    const Operation operation = found->second;
    operation(std::string());
    return true;
}

bool CSetupFrame::IsSetupCode(const std::string& code) {
    for (std::string_view known : kSetupCodes) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

bool CSetupFrame::StartByCode(const std::string& code, std::function<void()> closed) {
    if (!IsSetupCode(code)) {
        return false;
    }
    // The check above has ruled out an empty code, which front() needs. Only the first letter
    // selects the area: "LI" finds the operation under 'L', which receives the whole "LI".
    const auto found = m_codes.find(code.front());
    if (found == m_codes.end()) {
        TracePrintf("CSetupFrame::StartByCode: no setup area for \"%s\" yet\n", code.c_str());
        return false;
    }
    // Not here: this runs inside a command, and a dialog's loop would run
    // the command step again. The loop runs it once the turn is over.
    m_services.post([operation = found->second, code, closed = std::move(closed)] {
        // Caught here so that `closed` still runs after an operation that throws.
        try {
            operation(code);
        } catch (...) {
            TraceCaughtException("CSetupFrame::StartByCode", "the setup operation failed");
        }
        if (closed) {
            closed();
        }
    });
    return true;
}

void CSetupFrame::RunSaveAndAnnounce(int right,
                                     const std::function<std::optional<SetupSave>()>& dialog) {
    // The right is asked before the dialog opens, so a refusal shows no dialog.
    if (m_services.checkRight && !m_services.checkRight(right)) {
        return;
    }
    std::optional<SetupSave> save = dialog();
    if (save) {
        Save(std::move(*save));
    }
}

void CSetupFrame::Save(SetupSave save) {
    // Only the first of overlapping saves turns the cursor on: two saves take the count 0, 1, 2
    // and back, and only the return to 0 turns it off.
    if (m_savesInFlight++ == 0 && m_services.waitCursor) {
        m_services.waitCursor(true);
    }
    // Taken out before the call, because the lambda's capture moves the rest of `save` and the
    // order in which arguments are evaluated is not fixed.
    SettingChanges changes = std::move(save.changes);
    // The callback holds `this`, so the frame must outlive the results still due.
    m_writer.Submit(std::move(changes),
                    [this, save = std::move(save)](const SettingsWriteResult& result) {
                        Finish(save, result);
                    });
}

void CSetupFrame::Finish(const SetupSave& save, const SettingsWriteResult& result) {
    if (result.written) {
        if (save.written) {
            save.written();
        }
        // After the write, so the stamp is the file's new time and the
        // watch finds no change to reload.
        if (save.stamp && m_services.stamp) {
            m_services.stamp();
        }
        if (!save.notification.empty() && m_services.notify) {
            m_services.notify(save.notification);
        }
        if (save.readBack) {
            save.readBack();
        }
    } else {
        if (m_services.showError) {
            m_services.showError(result.error);
        }
        if (save.failed) {
            save.failed();
        }
    }
    // Counted down after the callbacks, so a save started from one of them keeps the cursor on
    // without a flicker.
    if (--m_savesInFlight == 0 && m_services.waitCursor) {
        m_services.waitCursor(false);
    }
}
