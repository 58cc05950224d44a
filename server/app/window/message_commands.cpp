/*
 * Runs three setup dialogs and turns what they leave behind into batches of settings changes. The
 * constructor registers a handler for each command with the setup frame; a handler hands the frame
 * a right and a callback that opens the dialog and returns a SetupSave. In such a batch a change
 * with a value writes its key, and one with std::nullopt removes it. The two message commands
 * share one routine and differ in its mode, while the recorder choice is stored on its own from
 * inside a dialog and remembered for the next one.
 */
#include "server/app/window/message_commands.h"

#include <utility>

#include "base/languages.h"
#include "base/profile.h"
#include "base/system.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/bus_connection.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/engine/page_engine.h"
#include "server/model/standard_messages.h"
#include "server/setup/remote_query_dialogs.h"

// Keys are numbered from 1 in list order, so a key follows the message's position and not its
// m_number. Number 0x1A with file a.wav and text Hello becomes "0000001A<a.wav> Hello"; without a
// file the angle brackets are left out.
SettingChanges MakeDefMessagesChanges(const CStdMessageArray& messages, int onFile) {
    SettingChanges changes;
    int n = 0;
    for (const CStdMessage& message : messages) {
        std::string value = FormatText("%08lX", static_cast<unsigned long>(message.m_number));
        if (!message.m_fileText.empty()) {
            value += "<" + message.m_fileText + ">";
        }
        value += " " + message.m_text;
        changes.push_back({"DefMessages", FormatText("FileText%d", ++n), value});
    }
    // With 3 messages and onFile 5 this removes FileText4 and FileText5; a list at least as long
    // as the file's removes nothing.
    for (int k = n + 1; k <= onFile; ++k) {
        changes.push_back({"DefMessages", FormatText("FileText%d", k), std::nullopt});
    }
    return changes;
}

SettingChanges MakeRemoteQueryChanges(const std::vector<RemoteQuery>& queries) {
    SettingChanges changes;
    // An empty value removes its key, so clearing a field in the dialog leaves no old text in the
    // file.
    auto put = [&changes](const std::string& section, const char* key, const std::string& value) {
        if (value.empty()) {
            changes.push_back({section, key, std::nullopt});
        } else {
            changes.push_back({section, key, value});
        }
    };
    int n = 0;
    for (const RemoteQuery& query : queries) {
        const std::string section = FormatText("Query%d", ++n);
        put(section, "Code", query.code);
        put(section, "Text", LineBreaksToSetting(query.text));
    }
    // n has ended at the number of queries: two queries clear Query3, an empty list clears Query1.
    // This is what drops the former last section after one query was deleted.
    const std::string after = FormatText("Query%d", n + 1);
    changes.push_back({after, "Code", std::nullopt});
    changes.push_back({after, "Text", std::nullopt});
    return changes;
}

// The handlers capture this, so the object has to outlive every call the frame can make to them.
CWindowMessageCommands::CWindowMessageCommands(CMoltraneApp& app, CSetupFrame& frame,
                                               std::function<QWidget*()> parent,
                                               SetupDialogServices services)
    : m_app(app), m_frame(frame), m_parent(std::move(parent)), m_services(std::move(services)) {
    m_frame.Register(kStdMessagesCommand, 'T',
                     [this](const std::string&) { OnSetupStdMessages(); });
    m_frame.Register(kSystemMessagesCommand, 'Y',
                     [this](const std::string&) { OnSetupSystemMessages(); });
    m_frame.Register(kRemoteQueryCommand, 0, [this](const std::string&) { OnSetupRemoteQuery(); });
}

MessageDialogSettings CWindowMessageCommands::ReadSettings() {
    const CSetup& setup = m_app.GetSetup();
    MessageDialogSettings settings;
    // A recorder chosen earlier in this run wins over the settings file, which is read only while
    // none has been stored.
    settings.recorder =
        m_recorder ? *m_recorder : CSection(m_app.GetSettings(), "Settings").GetInt("Recorder", 0);
    settings.dynamicCompression = setup.m_dynamicCompression;
    settings.dynamicCompressionIsdn = setup.m_dynamicCompressionIsdn;
    settings.languageId = static_cast<int>(GetLanguageId(setup.m_language));
    settings.gender = setup.m_gender;
    return settings;
}

MessageDialogEnvironment CWindowMessageCommands::MakeEnvironment() {
    MessageDialogEnvironment environment;
    // Asks for the engine at each call, not once when the dialog opens, so a missing engine gives
    // an empty name. Number 0 gives an empty name too.
    environment.speechFileName = [this](std::uint32_t number, bool aLaw) {
        CPageEngine* engine = m_app.GetEngine();
        return engine != nullptr && number != 0 ? engine->GetSpeechFileName(number, aLaw)
                                                : std::string();
    };
    environment.storeRecorder = [this](int recorder) {
        m_recorder = recorder;
        // A batch of its own, stamped once written so the watch does not
        // take it for an outside change; no notification.
        SetupSave save;
        // ReadSettings takes a missing key as 0, so removing the key is enough to store 0.
        if (recorder == 0) {
            save.changes.push_back({"Settings", "Recorder", std::nullopt});
        } else {
            save.changes.push_back({"Settings", "Recorder", std::to_string(recorder)});
        }
        m_frame.Save(std::move(save));
    };
    const std::string bus = CSection(m_app.GetSettings(), "Settings").GetString("MessageBus", "");
    environment.systemRegistry = IsRunningAsSystem();
    environment.bus = platform::ChooseBus(bus, environment.systemRegistry);
    // Comes last so that the hook can replace anything set above.
    if (m_adjust) {
        m_adjust(environment);
    }
    return environment;
}

void CWindowMessageCommands::RunMessagesDialog(int mode) {
    const bool standard = mode == CSetupMessagesDlg::kStandard;
    // The callback captures this function's locals by reference, so the frame has to run it before
    // RunSaveAndAnnounce returns.
    m_frame.RunSaveAndAnnounce(
        standard ? kStdMessagesRight : kSystemMessagesRight, [&]() -> std::optional<SetupSave> {
            CSetup& setup = m_app.GetSetup();
            // A copy, because SetStdMessages below replaces the list while its former length is
            // still needed.
            const CStdMessageArray before = setup.GetStdMessages();
            CSetupMessagesDlg dialog(mode, before, ReadSettings(), MakeEnvironment(),
                                     m_parent ? m_parent() : nullptr, m_services);
            const bool closed = dialog.exec() == QDialog::Accepted;
            SetupSave save;
            // The system messages leave with an empty batch and their notification, however the
            // dialog closed.
            if (!standard) {
                save.notification = kSystemNotification;
                return save;
            }
            // Saved however it closed: Esc stores the unchanged list.
            if (closed) {
                setup.SetStdMessages(dialog.GetMessages());
            }
            const CStdMessageArray messages = setup.GetStdMessages();
            // Counts on from the former list's length to the first missing or empty key: 3
            // messages before, with FileText4 and FileText5 also in the file, give 5. Keys beyond
            // the list are then removed as well.
            int onFile = static_cast<int>(before.size());
            const CSection section(m_app.GetSettings(), "DefMessages");
            while (!section.GetString(FormatText("FileText%d", onFile + 1), "").empty()) {
                ++onFile;
            }
            save.changes = MakeDefMessagesChanges(messages, onFile);
            save.notification = kStdNotification;
            // Holds the list by value, since this callback leaves with the batch and outlives the
            // locals here.
            save.readBack = [messages] { PublishStdMessages(messages); };
            return save;
        });
}

void CWindowMessageCommands::OnSetupStdMessages() {
    RunMessagesDialog(CSetupMessagesDlg::kStandard);
}

void CWindowMessageCommands::OnSetupSystemMessages() {
    RunMessagesDialog(CSetupMessagesDlg::kSystem);
}

void CWindowMessageCommands::OnSetupRemoteQuery() {
    CMoltraneConfiguration* configuration = m_app.GetConfiguration();
    // Without a configuration there is no query list to edit, so no dialog opens.
    if (configuration == nullptr) {
        return;
    }
    m_frame.RunSaveAndAnnounce(kRemoteQueryRight, [&]() -> std::optional<SetupSave> {
        CRemoteQueryList& queries = configuration->GetRemoteQueries();
        CSetupRemoteQueryDlg dialog(queries, m_parent ? m_parent() : nullptr, m_services);
        (void)dialog.exec();
        // The list was changed in place; no notification.
        SetupSave save;
        save.changes = MakeRemoteQueryChanges(queries.GetAll());
        return save;
    });
}
