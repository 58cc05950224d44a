/*
 * Runs the dialogs for message limits, message handling, remote control, database connections and
 * the network, and carries their values between the running setup and the settings file. The first
 * four work inside the setup frame's save-and-announce step: fill the dialog, run it, and on OK
 * return a batch of changes, or nothing on cancel. The network command goes its own way, because
 * its values can belong to two files and need a reload after the last write. Free functions do the
 * conversion between setup, dialog text and stored keys, without opening a window.
 */
#include "server/app/window/settings_commands.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/app/configuration.h"
#include "server/app/db_connections.h"
#include "server/app/moltrane_app.h"
#include "server/app/pager_doc.h"
#include "server/app/setup_frame.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/model/target_list.h"
#include "server/setup/network_dialogs.h"
#include "server/setup/settings_sheets.h"

namespace {

// "0x" reads hexadecimal; a leading zero does not make a number octal.
std::int32_t ReadNumber(const std::string& text) {
    std::string rest = text;
    TrimLeftText(rest);
    // Index of the first character after one optional sign, so "-0x1F" is recognised as
    // hexadecimal as well.
    const std::size_t at = rest.empty() || (rest[0] != '-' && rest[0] != '+') ? 0 : 1;
    // The size check comes first, so a lone "0" or "-0" never reads past the end. "0x10" goes on
    // with base 16, "010" with base 10.
    const bool hex =
        rest.size() > at + 1 && rest[at] == '0' && (rest[at + 1] == 'x' || rest[at + 1] == 'X');
    return TextToLong(rest, hex ? 16 : 10);
}

// Scripts keep their line breaks as "(*nl*)" in the file; the one-line
// edits show that form.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would find a
    // match at each position.
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Decides whether a connection string has to be protected in the file. The name is compared
// without case or surrounding blanks, and a password entry with no value does not count.
bool HoldsPassword(const std::string& connection) {
    for (const auto& [name, value] : platform::SplitOdbcConnectionString(connection)) {
        std::string trimmed = name;
        TrimText(trimmed);
        if ((EqualsIgnoringCase(trimmed, "PWD") || EqualsIgnoringCase(trimmed, "Password")) &&
            !value.empty()) {
            return true;
        }
    }
    return false;
}

// Four connections when the key is missing; a stored -1 gives 0, and a number above the limit
// gives the limit.
int ReadDbConnectionCount(CProfile& settings) {
    return std::clamp(CSection(settings, "ExtData").GetInt("DbConnCount", 4), 0, kMaxDbConnections);
}

// Brings folders to one form, so that they can be compared as text: "/data//" becomes "/data",
// while the root "/" stays as it is.
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// A message function in the services takes the place of the box, and then nothing here blocks for
// an answer.
void Show(const SetupDialogServices& services, QWidget* parent, const std::string& text) {
    if (services.showMessage) {
        services.showMessage(QString::fromStdString(text));
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Moltrane"), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    (void)box.exec();
}

} // namespace

// The dialog edits text, so the numbers are formatted here, and StoreMsgLimitTexts parses them on
// the way back: a time of 60 and a priority of -1 become "60" and "-1".
MsgLimitTexts ReadMsgLimitTexts(const CSetup& setup) {
    MsgLimitTexts texts;
    const auto limit = [](bool active, std::int32_t time, std::int32_t priority) {
        return MsgLimitTexts::Limit{active, FormatText("%ld", static_cast<long>(time)),
                                    FormatText("%d", priority)};
    };
    texts.general = limit(setup.m_msgLimitGeneralActive, setup.m_msgLimitGeneralTime,
                          setup.m_msgLimitGeneralPriority);
    texts.message = limit(setup.m_msgLimitMessageActive, setup.m_msgLimitMessageTime,
                          setup.m_msgLimitMessagePriority);
    texts.target = limit(setup.m_msgLimitTargetActive, setup.m_msgLimitTargetTime,
                         setup.m_msgLimitTargetPriority);
    texts.filter = setup.m_msgLimitMessageFilter;
    return texts;
}

// Changes the running setup at once and returns the same values as a batch for the file. Call it
// only after OK, since nothing here takes the setup back.
SettingChanges StoreMsgLimitTexts(const MsgLimitTexts& texts, CSetup& setup) {
    setup.m_msgLimitGeneralActive = texts.general.active;
    setup.m_msgLimitGeneralTime = ReadNumber(texts.general.interval);
    setup.m_msgLimitGeneralPriority = ReadNumber(texts.general.priority);
    setup.m_msgLimitMessageActive = texts.message.active;
    setup.m_msgLimitMessageTime = ReadNumber(texts.message.interval);
    setup.m_msgLimitMessagePriority = ReadNumber(texts.message.priority);
    setup.m_msgLimitMessageFilter = texts.filter;
    setup.m_msgLimitTargetActive = texts.target.active;
    setup.m_msgLimitTargetTime = ReadNumber(texts.target.interval);
    setup.m_msgLimitTargetPriority = ReadNumber(texts.target.priority);
    // The batch is built from the parsed numbers, not from the typed text, so an interval entered
    // as "0x3C" goes out as 60. All ten limit keys are handed over, changed or not.
    SettingChanges changes;
    PutSetting(changes, "Settings", "MsgLimitGeneralActive", setup.m_msgLimitGeneralActive ? 1 : 0,
               0);
    PutSetting(changes, "Settings", "MsgLimitGeneralTime", setup.m_msgLimitGeneralTime, 60);
    PutSetting(changes, "Settings", "MsgLimitGeneralPriority", setup.m_msgLimitGeneralPriority, -1);
    PutSetting(changes, "Settings", "MsgLimitMessageActive", setup.m_msgLimitMessageActive ? 1 : 0,
               0);
    PutSetting(changes, "Settings", "MsgLimitMessageTime", setup.m_msgLimitMessageTime, 60);
    PutSetting(changes, "Settings", "MsgLimitMessagePriority", setup.m_msgLimitMessagePriority, -1);
    PutSetting(changes, "Settings", "MsgLimitMessageFilter", setup.m_msgLimitMessageFilter, "");
    PutSetting(changes, "Settings", "MsgLimitTargetActive", setup.m_msgLimitTargetActive ? 1 : 0,
               0);
    PutSetting(changes, "Settings", "MsgLimitTargetTime", setup.m_msgLimitTargetTime, 60);
    PutSetting(changes, "Settings", "MsgLimitTargetPriority", setup.m_msgLimitTargetPriority, -1);
    return changes;
}

// The two scripts exist in two forms: the running setup gets real line breaks, the batch keeps the
// one-line form of the dialog. Mixing them up would put raw line breaks into the file or leave the
// markers in the running scripts.
SettingChanges StoreMsgHandling(const MsgHandlingValues& values, CSetup& setup) {
    // Neither radio chosen: the stored kind stays.
    if (values.kind >= 0) {
        setup.m_genMsgHdlType = values.kind;
    }
    // "a(*nl*)b" becomes a, carriage return, line feed, b.
    setup.m_genMsgHdlExpr = ReplaceAll(values.expression, "(*nl*)", "\r\n");
    setup.m_genMsgDiscardExpr = ReplaceAll(values.discard, "(*nl*)", "\r\n");
    setup.m_useValidityPeriod = values.useValidity ? 1 : 0;
    SettingChanges changes;
    PutSetting(changes, "Settings", "GenMsgHdlType", setup.m_genMsgHdlType, 0);
    // Taken from the dialog's values and not from the setup, whose copy has just been given real
    // line breaks.
    PutSetting(changes, "Settings", "GenMsgHdlExpr", values.expression, "");
    PutSetting(changes, "Settings", "GenMsgDiscardExpr", values.discard, "");
    PutSetting(changes, "Settings", "UseValidityPeriod", setup.m_useValidityPeriod, 0);
    return changes;
}

// Returns one entry for each configured connection, in key order. A missing key gives an empty
// entry instead of being skipped, so entry 0 stays DbConnection1 and entry 2 stays DbConnection3.
std::vector<std::string> ReadDbConnections(CProfile& settings) {
    const CSection section(settings, "ExtData");
    // The "Settings" section is passed for revealing, although the keys are in "ExtData";
    // MakeDbConnectionChanges protects with the same section, and the two must agree.
    const CSection scrambler(settings, "Settings");
    std::vector<std::string> connections;
    const int count = ReadDbConnectionCount(settings);
    for (int n = 1; n <= count; ++n) {
        connections.push_back(RevealProtectedSetting(
            scrambler, section.GetString(FormatText("DbConnection%d", n), "")));
    }
    return connections;
}

// The counterpart of ReadDbConnections: the position in the list decides the key. The number of
// connections, "DbConnCount", is not part of the batch.
SettingChanges MakeDbConnectionChanges(CProfile& settings,
                                       const std::vector<std::string>& connections) {
    const CSection scrambler(settings, "Settings");
    SettingChanges changes;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const std::string& connection = connections[i];
        // Only a string with a password is protected; one without stays readable in the file.
        const std::string stored =
            HoldsPassword(connection) ? ProtectSetting(scrambler, connection) : connection;
        // The file stays private: it holds passwords.
        PutSetting(changes, "ExtData", FormatText("DbConnection%d", static_cast<int>(i) + 1),
                   stored, "", true);
    }
    return changes;
}

// The editor is built from the members, because the parameters have been moved from by then.
// Members are initialised in the order the class declares them, so m_parent and m_services must be
// declared before m_pEditor.
CWindowSettingsCommands::CWindowSettingsCommands(CMoltraneApp& app, CSetupFrame& frame,
                                                 CSetupSettingsWriter& writer,
                                                 std::function<QWidget*()> parent,
                                                 SetupDialogServices services)
    : m_app(app), m_frame(frame), m_writer(writer), m_parent(std::move(parent)),
      m_services(std::move(services)),
      m_pEditor(std::make_unique<CConnectionStringEditor>(m_parent, m_services)) {
    // Only the limits have a setup code besides the menu command; the commands below pass 0 for
    // it.
    m_frame.Register(kMsgLimitsCommand, '%',
                     [this](const std::string&) { EditMsgLimitSettings(); });
    m_frame.Register(kMsgHandlingCommand, 0,
                     [this](const std::string&) { EditMsgHandlingSettings(); });
    m_frame.Register(kRemoteControlCommand, 0, [this](const std::string&) {
        // Asked when the command runs and not when it is registered, because the engine may come
        // and go in between.
        if (IsRemoteControlEnabled()) {
            EditRemoteControlSettings();
        }
    });
    m_frame.Register(kDbConnectionsCommand, 0,
                     [this](const std::string&) { OnSetupDbConnections(); });
    m_frame.Register(kNetworkCommand, 0, [this](const std::string&) { OnSetupNetwork(); });
}

// Defaulted here, where the editor's type is complete, as the unique_ptr needs to delete it.
CWindowSettingsCommands::~CWindowSettingsCommands() = default;

void CWindowSettingsCommands::EditMsgLimitSettings() {
    m_frame.RunSaveAndAnnounce(kMsgLimitsRight, [this]() -> std::optional<SetupSave> {
        std::vector<std::string> priorities;
        CPageEngine* engine = m_app.GetEngine();
        // The order of the codes is the order of the texts handed to the sheet. Without an engine
        // the ten entries are there but empty, so the positions still hold.
        for (int code : {-1, -2, 1, 2, 3, 4, 5, 6, 7, 8}) {
            priorities.push_back(engine != nullptr ? engine->GetCodeText(2, code, "") : "");
        }
        CMsgLimitSetupPropDlg sheet(std::move(priorities), m_parent ? m_parent() : nullptr,
                                    m_services);
        MsgLimitTexts texts = ReadMsgLimitTexts(m_app.GetSetup());
        const auto fill = [](CPropPgLimit& page, const MsgLimitTexts::Limit& limit) {
            page.GetValues().active = limit.active;
            page.GetValues().interval = limit.interval;
            page.GetValues().priority = limit.priority;
        };
        fill(sheet.GetGeneralPage(), texts.general);
        fill(sheet.GetMessagePage(), texts.message);
        fill(sheet.GetTargetPage(), texts.target);
        sheet.GetMessagePage().GetValues().filter = texts.filter;
        // Up to here only the sheet's own values have changed, so a cancel leaves the setup as it
        // was.
        if (sheet.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        const auto take = [](CPropPgLimit& page) {
            return MsgLimitTexts::Limit{page.GetValues().active, page.GetValues().interval,
                                        page.GetValues().priority};
        };
        texts.general = take(sheet.GetGeneralPage());
        texts.message = take(sheet.GetMessagePage());
        texts.target = take(sheet.GetTargetPage());
        texts.filter = sheet.GetMessagePage().GetValues().filter;
        SetupSave save;
        // This also puts the new limits into the running setup, before the frame receives the
        // batch.
        save.changes = StoreMsgLimitTexts(texts, m_app.GetSetup());
        save.notification = kMsgLimitsNotification;
        return save;
    });
}

void CWindowSettingsCommands::EditMsgHandlingSettings() {
    m_frame.RunSaveAndAnnounce(kMsgHandlingRight, [this]() -> std::optional<SetupSave> {
        CSetup& setup = m_app.GetSetup();
        CMessagesPropDlg sheet(m_parent ? m_parent() : nullptr, m_services);
        // A reference into the page, not a copy: after the sheet closes it holds what the user
        // entered.
        CPropPgGenMsgHandling::Values& handling = sheet.GetHandlingPage().GetValues();
        handling.kind = setup.m_genMsgHdlType;
        // Turned into the one-line form for the edit; StoreMsgHandling turns it back.
        handling.expression = ReplaceAll(setup.m_genMsgHdlExpr, "\r\n", "(*nl*)");
        handling.discard = ReplaceAll(setup.m_genMsgDiscardExpr, "\r\n", "(*nl*)");
        sheet.GetValidityPage().m_bUseValidity = setup.m_useValidityPeriod != 0;
        if (sheet.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        MsgHandlingValues values{handling.kind, handling.expression, handling.discard,
                                 sheet.GetValidityPage().m_bUseValidity};
        SetupSave save;
        save.changes = StoreMsgHandling(values, setup);
        return save; // no notification
    });
}

bool CWindowSettingsCommands::IsRemoteControlEnabled() const {
    // Remote control is part of every engine this program runs.
    return m_app.GetEngine() != nullptr;
}

void CWindowSettingsCommands::EditRemoteControlSettings() {
    m_frame.RunSaveAndAnnounce(kRemoteControlRight, [this]() -> std::optional<SetupSave> {
        CPageEngine* engine = m_app.GetEngine();
        if (engine == nullptr) {
            return std::nullopt;
        }
        CSetup& setup = m_app.GetSetup();
        CRemoteControlSetupDlg dialog(m_parent ? m_parent() : nullptr, m_services);
        // The dialog learns only whether a password is stored, not the password itself.
        dialog.SetPasswordStored(!setup.m_remoteControlPassword.empty());
        dialog.m_errorTarget = setup.m_remoteControlTarget;
        // A negative value becomes 0 before the cast; -1 would otherwise turn into 4294967295.
        dialog.m_impulseLength =
            static_cast<std::uint32_t>(std::max(0, setup.m_remoteControlDigImpulse));
        std::vector<std::string> names;
        for (const auto& target : engine->GetTargetList().GetSnapshot()) {
            names.push_back(target->GetFullName());
        }
        dialog.SetTargetNames(std::move(names));
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        // An untouched password field keeps the old password instead of replacing it with an empty
        // one.
        if (dialog.IsPasswordChanged()) {
            setup.m_remoteControlPassword = dialog.GetNewPassword();
        }
        setup.m_remoteControlDigImpulse = static_cast<std::int32_t>(dialog.m_impulseLength);
        setup.m_remoteControlTarget = dialog.m_errorTarget;
        SetupSave save;
        const CSection section(m_app.GetSettings(), "Settings");
        // Put into the batch on each OK, even when the password is unchanged: the running setup
        // holds it in the clear, so it is protected anew here.
        PutSetting(save.changes, "Settings", "RemoteControlPassword",
                   ProtectSetting(section, setup.m_remoteControlPassword), "", true);
        PutSetting(save.changes, "Settings", "RemoteControlDigImpulse",
                   setup.m_remoteControlDigImpulse, 5);
        PutSetting(save.changes, "Settings", "RemoteControlTarget", setup.m_remoteControlTarget,
                   "");
        return save; // no notification
    });
}

void CWindowSettingsCommands::OnSetupDbConnections() {
    m_frame.RunSaveAndAnnounce(kSettingsGroupRight, [this]() -> std::optional<SetupSave> {
        // From the stored keys: a value a script gave "DB1" is no setting.
        CDbConnectionsDlg dialog(m_parent ? m_parent() : nullptr, m_services);
        // Read anew each time the dialog opens, with passwords revealed for editing.
        dialog.m_connections = ReadDbConnections(m_app.GetSettings());
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        SetupSave save;
        save.changes = MakeDbConnectionChanges(m_app.GetSettings(), dialog.m_connections);
        // Given to the frame along with the batch, to load the connections again from the
        // settings. It fetches the engine when it runs and does nothing without one, so no engine
        // pointer is kept meanwhile.
        save.readBack = [this] {
            if (CPageEngine* engine = m_app.GetEngine()) {
                m_app.LoadDbConnections(m_app.GetSettings(), engine->GetValueStorage());
            }
        };
        return save;
    });
}

// Returns an empty text when the folder can be used, otherwise the message for the user. The
// dialog gets this as its check for the configuration folder.
std::string CWindowSettingsCommands::CheckConfigFolder(const std::string& folder) const {
    if (folder.empty() || folder.front() != '/') {
        return FormatText("Das Verzeichnis \"%s\" ist kein vollständiger Pfad.", folder.c_str());
    }
    // The file must have the same title as the one in use now: with "site.cfg" in use, the folder
    // "/srv/b" has to hold "/srv/b/site.cfg".
    const std::string file = CombinePath(folder, GetFileTitle(m_app.GetSettingsFilePath()), "cfg");
    if (::access(file.c_str(), R_OK) != 0) {
        // The reload would start from nothing: every target gone.
        return FormatText("In dem Verzeichnis \"%s\" liegt keine lesbare Konfigurationsdatei "
                          "\"%s\".",
                          folder.c_str(), GetFileNamePart(file).c_str());
    }
    return {};
}

// Checks the right itself, because it does not run through the frame. On OK the running program
// takes the new values first; then the files are written, and the stamp, reload and title wait for
// the last write.
void CWindowSettingsCommands::OnSetupNetwork() {
    CPageEngine* engine = m_app.GetEngine();
    if (engine == nullptr || !m_app.CheckRight(kSettingsGroupRight, true)) {
        return;
    }
    CSetup& setup = m_app.GetSetup();
    CSetupNetDlg dialog(m_parent ? m_parent() : nullptr, m_services);
    const std::string folder = WithoutTrailingSlash(GetDirectoryPart(m_app.GetSettingsFilePath()));
    // The field stays empty while the settings are in the data directory, so an empty folder
    // stands for the usual place.
    if (folder != WithoutTrailingSlash(GetDataDirectory())) {
        dialog.m_configFolder = folder;
    }
    if (!m_app.GetSecondSettingsFilePath().empty()) {
        dialog.m_secondFolder =
            WithoutTrailingSlash(GetDirectoryPart(m_app.GetSecondSettingsFilePath()));
    }
    dialog.m_forwardServer = engine->GetRemoteServer();
    dialog.m_forwardPort = engine->GetRemotePort();
    dialog.m_commandPort = setup.m_socketPort;
    dialog.checkConfigFolder = [this](const std::string& path) { return CheckConfigFolder(path); };
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // This must come before the paths are read below: the writer and the two submits need the file
    // that is in use after the change.
    m_app.SetSettingsFolders(dialog.m_configFolder, dialog.m_secondFolder);
    m_writer.SetFileName(m_app.GetSettingsFilePath());
    engine->SetRemoteServer(dialog.m_forwardServer, dialog.m_forwardPort);
    setup.m_socketPort = dialog.m_commandPort;

    const std::string inUse = m_app.GetSettingsFilePath();
    const std::string own = m_app.GetOwnSettingsFilePath();
    // The command port belongs to the settings in use; the folders and the forwarding go to the
    // program's own file. The two lists stay apart until it is known whether the files differ.
    SettingChanges used = {{"Settings", "SocketPort", std::to_string(dialog.m_commandPort)}};
    SettingChanges folders;
    const auto folderKey = [&folders](const char* key, const std::string& value) {
        // An empty folder is passed as no value instead of as an empty text.
        folders.push_back(
            {"Settings", key, value.empty() ? std::nullopt : std::optional<std::string>(value)});
    };
    folderKey("CfgPath", dialog.m_configFolder);
    folderKey("CfgPath2", dialog.m_secondFolder);
    folders.push_back({"Settings", "RemoteMoltrane", dialog.m_forwardServer});
    folders.push_back({"Settings", "RemotePagePort", std::to_string(dialog.m_forwardPort)});

    // Both files, then the stamp, the reload and the title.
    auto failed = std::make_shared<std::string>();
    // Runs after this function has returned if the writer answers later, so it holds the error
    // text through a shared pointer and fetches the configuration and the document anew. This
    // object must still exist then.
    const auto finish = [this, failed] {
        // Comes before both outcomes, so the message box does not appear under a wait cursor.
        QApplication::restoreOverrideCursor();
        if (!failed->empty()) {
            Show(m_services, m_parent ? m_parent() : nullptr,
                 "Die Einstellungen konnten nicht gespeichert werden: " + *failed);
            return;
        }
        // The stamp is renewed before the reload, and neither happens after a failed write.
        if (CMoltraneConfiguration* configuration = m_app.GetConfiguration()) {
            configuration->UpdateConfigTimeStamp();
        }
        m_app.ReloadConfiguration();
        if (CPagerDoc* document = m_app.GetStatusDocument()) {
            document->UpdateTitle();
        }
    };
    const auto note = [failed](const SettingsWriteResult& result) {
        // Keeps the first error: if both writes fail, the message names the first one's cause.
        if (!result.written && failed->empty()) {
            *failed = result.error;
        }
    };
    // Set before the first submit, so that finish has a cursor to restore whenever it runs. One
    // override, one restore.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // With one file for both, the lists are joined into a single batch, so there is one result and
    // finish runs once.
    if (inUse == own) {
        used.insert(used.end(), folders.begin(), folders.end());
        m_writer.Submit(inUse, std::move(used), [note, finish](const SettingsWriteResult& result) {
            note(result);
            finish();
        });
        return;
    }
    // The first result is only noted; finish hangs on the second. This relies on the writer
    // completing the two in the order they were submitted.
    m_writer.Submit(inUse, std::move(used), note);
    m_writer.Submit(own, std::move(folders), [note, finish](const SettingsWriteResult& result) {
        note(result);
        finish();
    });
}
