/*
 * Ties menu commands, status panes and the engine's setup codes to the setup dialogs. The
 * constructor builds the settings writer first, then the frame that saves through it, then the
 * command groups that share the frame, and installs the outside hooks last. A command comes in
 * through OnCommand or the setup starter, and the frame runs the handler registered for it. The
 * password command hands the frame a SetupSave whose callback changes the running program only
 * after the file is written, while the shift and barring commands work on the engine directly.
 */
#include "server/app/window/setup_commands.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include <utility>

#include "base/profile.h"
#include "base/trace.h"
#include "server/app/configuration.h"
#include "server/app/moltrane_app.h"
#include "server/app/rights.h"
#include "server/app/window/settings_commands.h"
#include "server/app/window/message_commands.h"
#include "server/app/window/service_commands.h"
#include "server/app/window/target_commands.h"
#include "server/app/window/general_commands.h"
#include "server/app/window/line_commands.h"
#include "server/app/window/location_commands.h"
#include "server/app/window/signal_commands.h"
#include "server/engine/command_handler.h"
#include "server/engine/page_engine.h"
#include "server/setup/operating_dialogs.h"
#include "server/setup/password_dialogs.h"
#include "server/setup/script_edit_host.h"

namespace {

// The showMessage service, where set, replaces the box entirely and the parent is then unused.
// Otherwise the box is modal and the caller waits until it is closed.
void Show(const SetupDialogServices& services, QWidget* parent, const QString& text) {
    if (services.showMessage) {
        services.showMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Moltrane"), text, QMessageBox::Ok,
                    parent);
    (void)box.exec();
}

} // namespace

// Both callbacks hold their own copies of the parent function and the services, so they do not
// depend on the caller's arguments. The owner window is asked for at each prompt, not here, and an
// empty function gives a dialog without an owner.
void InstallPasswordPrompt(CUserRights& rights, std::function<QWidget*()> parent,
                           SetupDialogServices services) {
    rights.SetPasswordPrompt(
        [parent, services] { return PromptForPassword(parent ? parent() : nullptr, services); });
    // Only a wrong password is told: a cancel shows nothing.
    rights.SetWrongPasswordNotice([parent, services] {
        Show(services, parent ? parent() : nullptr,
             QString::fromUtf8(CWindowSetupCommands::kWrongPasswordMessage));
    });
}

CWindowSetupCommands::CWindowSetupCommands(CMoltraneApp& app, std::function<QWidget*()> parent,
                                           SetupDialogServices services)
    : m_app(app), m_parent(std::move(parent)), m_services(std::move(services)) {
    // The queued connection makes each result run from the GUI event loop, never inside the
    // writer's own call. m_context is declared ahead of m_pWriter and so is destroyed after it:
    // the writer always has a live receiver to post to.
    m_pWriter = std::make_unique<CSetupSettingsWriter>(
        m_app.GetSettings().GetFileName(), [this](std::function<void()> call) {
            QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
        });
    SetupFrameServices frame;
    frame.checkRight = [this](int right) { return m_app.CheckRight(right, true); };
    // Qt keeps override cursors on a stack, so each call with true needs exactly one later call
    // with false, or the wait cursor stays.
    frame.waitCursor = [](bool on) {
        if (on) {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        } else {
            QApplication::restoreOverrideCursor();
        }
    };
    // The configuration is looked up at each save instead of being captured, and without one the
    // stamp is skipped silently.
    frame.stamp = [this] {
        if (CMoltraneConfiguration* configuration = m_app.GetConfiguration()) {
            configuration->UpdateConfigTimeStamp();
        }
    };
    frame.notify = [this](const std::string& text) {
        if (CPageEngine* engine = m_app.GetEngine()) {
            engine->Notify(text);
        }
    };
    frame.showError = [this](const std::string& error) {
        Show(m_services, m_parent ? m_parent() : nullptr,
             QString::fromUtf8("Die Einstellungen konnten nicht gespeichert werden: ") +
                 QString::fromStdString(error));
    };
    // Queued even when called on the GUI thread: the call runs only after the present handler has
    // returned to the event loop.
    frame.post = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
    };
    // The frame works with the writer by reference. It is declared after the writer, so it is
    // destroyed before it; keep that member order.
    m_pFrame = std::make_unique<CSetupFrame>(std::move(frame), *m_pWriter);
    // The panes share their handlers with menu commands: 22019 opens the same shift dialog as
    // 32792, and 22028 the same list of barrings as 32828. The handlers ignore the text argument.
    m_pFrame->Register(kSetupPasswordCommand, 0, [this](const std::string&) { OnSetupPassword(); });
    m_pFrame->Register(kSetShiftCommand, 0, [this](const std::string&) { OnSetShift(); });
    m_pFrame->Register(kShiftPane, 0, [this](const std::string&) { OnSetShift(); });
    m_pFrame->Register(kSetMsgLimitsCommand, 0, [this](const std::string&) { OnSetMsgLimits(); });
    m_pFrame->Register(kShowMsgLimitsCommand, 0, [this](const std::string&) { OnShowMsgLimits(); });
    m_pFrame->Register(kMessageLimitsPane, 0, [this](const std::string&) { OnShowMsgLimits(); });

    // Every command group gets the frame by reference, so the groups are created after it and, by
    // the member order in the class, destroyed before it.
    m_pTargets = std::make_unique<CWindowTargetCommands>(
        m_app, *m_pFrame, m_parent, m_services, [this](std::function<void()> call) {
            QMetaObject::invokeMethod(&m_context, std::move(call), Qt::QueuedConnection);
        });
    m_pSettings = std::make_unique<CWindowSettingsCommands>(m_app, *m_pFrame, *m_pWriter, m_parent,
                                                            m_services);

    m_pGeneral = std::make_unique<CWindowGeneralCommands>(m_app, *m_pFrame, m_parent, m_services);

    m_pLines = std::make_unique<CWindowLineCommands>(m_app, *m_pFrame, m_parent, m_services);
    m_pLocation = std::make_unique<CWindowLocationCommands>(m_app, *m_pFrame, m_parent, m_services);
    m_pMessages = std::make_unique<CWindowMessageCommands>(m_app, *m_pFrame, m_parent, m_services);

    SignalCommandsEnvironment signalsEnvironment;
    // The engine is asked for at each command, so a null engine is met there and not here. The
    // settings file name below is fixed once for the life of the group.
    signalsEnvironment.engine = [this] { return m_app.GetEngine(); };
    signalsEnvironment.parent = m_parent;
    signalsEnvironment.settingsFile = m_app.GetSettings().GetFileName();
    // The bus is chosen once, from the "MessageBus" key and the service flag as they stand now; a
    // later change of the key does not reach this script editing.
    signalsEnvironment.editScript = MakeScriptEditing(platform::ChooseBus(
        m_app.GetSettings().GetString("Settings", "MessageBus", ""), m_app.IsRunningAsService()));
    signalsEnvironment.notify = [this](const std::string& text) {
        if (CPageEngine* engine = m_app.GetEngine()) {
            engine->Notify(text);
        }
    };
    signalsEnvironment.send.stdMessages = [this] { return m_app.GetSetup().GetStdMessages(); };
    signalsEnvironment.services = m_services;
    m_pSignals = std::make_unique<CWindowSignalCommands>(*m_pFrame, std::move(signalsEnvironment));
    m_pServices = std::make_unique<CWindowServiceCommands>(m_app, *m_pFrame, m_parent, m_services);

    InstallPasswordPrompt(m_app.GetUserRights(), m_parent, m_services);
    // Installed last, because a code may start a command of any group and all of them must exist
    // by then.
    m_app.GetApplicationHook().SetSetupStarter(
        [this](const std::string& code, std::function<void()> closed) {
            return m_pFrame->StartByCode(code, std::move(closed));
        });
}

CWindowSetupCommands::~CWindowSetupCommands() {
    // The starter captures this object and uses its frame, so it is taken back before any member
    // goes. The two password callbacks go with it, since they ask for the owner window of this
    // object's dialogs.
    m_app.GetApplicationHook().SetSetupStarter({});
    m_app.GetUserRights().SetPasswordPrompt({});
    m_app.GetUserRights().SetWrongPasswordNotice({});
    // What waits is written; its results are dropped with the context.
    m_pWriter->Stop();
}

bool CWindowSetupCommands::OnCommand(int command) {
    return m_pFrame->RunCommand(command);
}

bool CWindowSetupCommands::IsSetShiftEnabled() const {
    return m_app.GetSetup().m_shiftControlMode == 0;
}

// The dialog works on a copy of the rights. A cancel or a failed write therefore leaves the rights
// in force untouched; they are replaced only in the written callback.
void CWindowSetupCommands::OnSetupPassword() {
    CUserRights& rights = m_app.GetUserRights();
    std::unique_ptr<CMoltraneRights> object = rights.CopyRights();
    const bool existed = object != nullptr;
    // Right 0 is asked only when rights exist, as without them there is no password to compare
    // with.
    if (existed && !m_app.CheckRight(0, true)) {
        return;
    }
    if (!existed) {
        const CSection section(m_app.GetSettings(), "Settings");
        object = std::make_unique<CMoltraneRights>(PasswordScrambler::FromSettings(section));
    }
    const int result =
        object->SetupPassword(MakeSetupPasswordDialog(m_parent ? m_parent() : nullptr, m_services));
    // An empty password with no rights before has nothing to remove and ends here like a cancel.
    // With rights before, it goes on and removes the stored key.
    if (result == CMoltraneRights::kCancelled ||
        (result == CMoltraneRights::kEmptyPassword && !existed)) {
        return;
    }
    SetupSave save;
    std::shared_ptr<const CMoltraneRights> stored;
    if (result == CMoltraneRights::kSetAnew) {
        save.changes = {{"Settings", "Password", object->Encode(), true}};
        stored = std::move(object);
    } else {
        // `stored` stays null on this path, and the written callback takes that null as "no rights
        // any more".
        save.changes = {{"Settings", "Password", std::nullopt}};
    }
    // A std::function must be copyable, so the rights are held by a shared pointer and
    // ReplaceRights gets a fresh copy of them.
    save.written = [this, stored] {
        m_app.GetUserRights().ReplaceRights(stored ? std::make_unique<CMoltraneRights>(*stored)
                                                   : nullptr);
        if (CPageEngine* engine = m_app.GetEngine()) {
            // By now the file and the rights are already changed, so a refusal here is only traced
            // and undoes nothing. A removed password is passed on as an empty string.
            if (!engine->GetCommandHandler().SetPassword(stored ? stored->GetPassword() : "")) {
                TracePrintf("CWindowSetupCommands::OnSetupPassword: the command interfaces keep "
                            "their former password\n");
            }
        }
    };
    // No notification for the password.
    m_pFrame->Save(std::move(save));
}

void CWindowSetupCommands::OnSetShift() {
    CPageEngine* engine = m_app.GetEngine();
    // The pane can call this whatever the menu shows, so the shift mode is checked again. The
    // right comes last, so that nobody is asked for a password for a command that cannot run.
    if (engine == nullptr || !IsSetShiftEnabled() || !m_app.CheckRight(6, true)) {
        return;
    }
    CSetShiftDlg dialog(m_parent ? m_parent() : nullptr, m_services);
    // A negative shift is shown as 0. Without the clamp, -1 would turn into 4294967295 in the
    // unsigned cast.
    dialog.SetShift(static_cast<std::uint32_t>(std::max(0, engine->GetCurrentShift())));
    if (dialog.exec() == QDialog::Accepted) {
        (void)engine->SetCurrentShift(static_cast<std::int32_t>(dialog.GetShift()));
    }
}

void CWindowSetupCommands::OnSetMsgLimits() {
    CPageEngine* engine = m_app.GetEngine();
    // Barring silences alarms: an operating right.
    if (engine == nullptr || !m_app.CheckRight(3, true)) {
        return;
    }
    // The dialog is given the engine itself, and no SetupSave is made here.
    CSetMsgLimitsDlg dialog(*engine, m_parent ? m_parent() : nullptr, m_services);
    (void)dialog.exec();
}

void CWindowSetupCommands::OnShowMsgLimits() {
    CPageEngine* engine = m_app.GetEngine();
    if (engine == nullptr) {
        return;
    }
    // Looking at the barrings needs no right. Right 3 is handed over as a function, so it is
    // checked only when the dialog asks for it.
    CShowMsgLimitsDlg dialog(
        *engine, [this] { return m_app.CheckRight(3, true); }, m_parent ? m_parent() : nullptr,
        m_services);
    (void)dialog.exec();
}
