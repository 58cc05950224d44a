// The standard-messages, system-messages and remote-query commands of the
// window program over the setup frame. The standard messages go back into
// the setup at once and, in one batch of the settings writer, to section
// "DefMessages" ("FileText%d": number, <file text>, text); once that is on
// disk the frame stamps and announces "[ConfigChanged(T)]" and the lists
// are published again. The system messages have no keys: the frame stamps
// and announces "[ConfigChanged(Y)]". The queries go in one batch to the
// sections "Query%d" (line breaks "(*nl*)"), stamped, not announced. Every
// one of them saves however its dialog closed.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/app/configuration.h"
#include "server/app/setup_writer.h"
#include "server/setup/message_dialogs.h"
#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CSetupFrame;
class QWidget;

// "DefMessages" as the messages give it, and the former keys beyond them
// removed (`onFile`: how many "FileText%d" the file holds now).
[[nodiscard]] SettingChanges MakeDefMessagesChanges(const CStdMessageArray& messages, int onFile);
// "Query%d" for each query, and the section after the last emptied.
[[nodiscard]] SettingChanges MakeRemoteQueryChanges(const std::vector<RemoteQuery>& queries);

class CWindowMessageCommands {
public:
    static constexpr int kStdMessagesCommand = 32782;
    static constexpr int kSystemMessagesCommand = 32787;
    static constexpr int kRemoteQueryCommand = 32806;
    static constexpr int kStdMessagesRight = 13;
    static constexpr int kSystemMessagesRight = 15;
    static constexpr int kRemoteQueryRight = 27;
    static constexpr const char* kStdNotification = "[ConfigChanged(T)]";
    static constexpr const char* kSystemNotification = "[ConfigChanged(Y)]";

    CWindowMessageCommands(CMoltraneApp& app, CSetupFrame& frame, std::function<QWidget*()> parent,
                           SetupDialogServices services);
    CWindowMessageCommands(const CWindowMessageCommands&) = delete;
    CWindowMessageCommands& operator=(const CWindowMessageCommands&) = delete;

    void OnSetupStdMessages();
    void OnSetupSystemMessages();
    void OnSetupRemoteQuery();

    // Tests: what the dialogs get beyond the settings (bus, file dialog).
    void SetEnvironmentAdjust(std::function<void(MessageDialogEnvironment&)> adjust) {
        m_adjust = std::move(adjust);
    }

private:
    void RunMessagesDialog(int mode);
    [[nodiscard]] MessageDialogSettings ReadSettings();
    [[nodiscard]] MessageDialogEnvironment MakeEnvironment();

    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    std::function<void(MessageDialogEnvironment&)> m_adjust;
    // "Recorder" as last stored, ahead of the file's.
    std::optional<int> m_recorder;
};
