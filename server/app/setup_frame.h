// The setup commands' frame: every setup area registers its operations here
// by command id and by the first letter of its setup code, and runs them
// through the save-and-announce pattern: the right (with prompt), the
// dialog, the wait cursor, the save on the settings writer's thread, then,
// back on the GUI thread once the batch is on disk, the stamp (once), the
// notification and what reads the keys back. A failed write is shown and
// neither stamped nor announced.
//
// Thread contract: everything here belongs to the GUI thread, which is the
// engine's thread. The setup text command reaches StartByCode inside a
// command's execution (within a turn or between turns); the operation is
// only posted then and its dialog runs later on the GUI loop, never inside
// a turn, while the turns go on. The writer's results come back by a queued
// call of the same loop.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "server/app/setup_writer.h"

struct SetupFrameServices {
    // The right, asked with the password prompt.
    std::function<bool(int right)> checkRight;
    // The wait cursor on (true) or off.
    std::function<void(bool)> waitCursor;
    // UpdateConfigTimeStamp.
    std::function<void()> stamp;
    // The engine's notification ("[ConfigChanged(R)]").
    std::function<void(const std::string&)> notify;
    // A failed write, shown to the user.
    std::function<void(const std::string&)> showError;
    // Runs the call later on the GUI loop, after the current turn.
    std::function<void(std::function<void()>)> post;
};

// What follows a dialog, in this order once the changes are on disk:
// `written`, the stamp, the notification, `readBack`.
struct SetupSave {
    SettingChanges changes;
    std::function<void()> written;
    bool stamp = true;
    std::string notification;
    std::function<void()> readBack;
    // After a failed write, once the error is shown.
    std::function<void()> failed;
};

class CSetupFrame {
public:
    // An operation gets the whole setup code ("" from the menu).
    using Operation = std::function<void(const std::string& code)>;

    CSetupFrame(SetupFrameServices services, CSetupSettingsWriter& writer);
    CSetupFrame(const CSetupFrame&) = delete;
    CSetupFrame& operator=(const CSetupFrame&) = delete;

    // `letter` 0: a command without setup code.
    void Register(int commandId, char letter, Operation operation);
    [[nodiscard]] bool HasCommand(int commandId) const;
    // False for a command no area registered.
    bool RunCommand(int commandId);

    // The setup text command's codes, case-sensitive.
    [[nodiscard]] static bool IsSetupCode(const std::string& code);
    // For a code whose area is registered: the operation is posted and
    // `closed` runs once it returned; true. Otherwise false, nothing posted.
    bool StartByCode(const std::string& code, std::function<void()> closed);

    // The pattern around a dialog: nothing when the right is refused or the
    // dialog gives no save (cancelled where the area saves nothing then).
    void RunSaveAndAnnounce(int right, const std::function<std::optional<SetupSave>()>& dialog);
    // The pattern's tail: the wait cursor until the result is back.
    void Save(SetupSave save);
    [[nodiscard]] int GetSavesInFlight() const { return m_savesInFlight; }

private:
    void Finish(const SetupSave& save, const SettingsWriteResult& result);

    SetupFrameServices m_services;
    CSetupSettingsWriter& m_writer;
    std::map<int, Operation> m_commands;
    std::map<char, Operation> m_codes;
    int m_savesInFlight = 0;
};
