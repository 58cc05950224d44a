/*
 * Carries out the operator's commands on the entry selected in the send, log or message list, and
 * offers them in a context menu and the tips. The focused list decides everything: GetFocusedList
 * finds it, GetSelectedCall takes the call from it, and IsEnabled and the handlers work from these
 * two. Commands from the context menu go through OnCommand, which picks the handler; most handlers
 * then ask for a right and look up the selection anew instead of being handed a call. Changes are
 * made by the engine, the job or the call, after which updateAllViews refreshes the views where a
 * handler asks for it. Dialogs, message boxes, focus and keys can be replaced through the
 * services.
 */
#include "server/app/window/entry_commands.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTreeView>

#include "base/date_parse.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/child_process.h"
#include "server/app/window/pager_view.h"
#include "server/engine/engine_services.h"
#include "server/engine/page_engine.h"
#include "server/model/call_result.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/setup/call_dialogs.h"

namespace {

// A call in one of these states can be neither marked as gone nor sent at once; see IsEnabled.
bool IsOnLine(std::uint16_t state) {
    return state == 3 || state == 9 || state == 10;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Rights of the operating group: send, delete, information, acknowledge,
// delete from the log.
constexpr int kSendRight = 2;
constexpr int kDeleteRight = 3;
constexpr int kInfoRight = 4;
constexpr int kSignRight = 5;
constexpr int kDeleteLogRight = 7;

} // namespace

// checkRight must be set in the services, as the handlers call it without a test. The other
// callbacks are tested first and may be left empty.
CEntryCommands::CEntryCommands(CPageEngine& engine, CPagerView& view, EntryCommandServices services)
    : m_engine(engine), m_view(view), m_services(std::move(services)) {}

CEntryCommands::~CEntryCommands() = default;

// Null for kNone, which GetSelectedCall turns into an empty pointer.
QTreeView* CEntryCommands::ListOf(int focused) const {
    switch (focused) {
    case kSendList:
        return &m_view.GetSendList();
    case kLogList:
        return &m_view.GetLogList();
    case kMessageList:
        return &m_view.GetMessageList();
    default:
        return nullptr;
    }
}

int CEntryCommands::GetFocusedList() const {
    QWidget* focus =
        m_services.focusWidget ? m_services.focusWidget() : QApplication::focusWidget();
    for (int which : {kSendList, kLogList, kMessageList}) {
        QTreeView* list = ListOf(which);
        // The focus may sit on a child of the list, such as its viewport, so descendants count as
        // the list itself.
        const bool focused = focus != nullptr && (focus == list || list->isAncestorOf(focus));
        // Focus alone is not enough: a list without a model, rows or a selected row is passed
        // over, and the result is kNone. Callers may thus take any other result as a list with a
        // selection.
        if (focused && list->model() != nullptr && list->model()->rowCount() > 0 &&
            CPagerView::GetSelectedRow(*list) >= 0) {
            return which;
        }
    }
    return kNone;
}

// May return an empty pointer, so callers test the result with IsValidPageCall before using it.
CCountedObjectPtr<CPageCall> CEntryCommands::GetSelectedCall() const {
    QTreeView* list = ListOf(GetFocusedList());
    return list == nullptr ? CCountedObjectPtr<CPageCall>() : m_view.GetSelectedCall(*list);
}

// Handlers such as OnGone and OnResend call this again before acting, so a rule changed here
// changes both the menu state and what the command does.
bool CEntryCommands::IsEnabled(int command) const {
    const int focused = GetFocusedList();
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    const bool live = IsValidPageCall(call.Get());
    switch (command) {
    case kInfo:
        return live;
    case kDelete:
        // Needs only a selected row; OnDelete itself tests whether there is a valid call behind
        // it.
        return focused != kNone;
    case kGone:
        return focused == kSendList && live && !IsOnLine(call.Get()->m_state);
    case kResend:
        // Group type 0xFFFF marks the entries that OnInfo shows as system messages; these cannot
        // be resent, and other calls only once they are finished.
        return live && call.Get()->m_groupType != 0xFFFF && call.Get()->IsFinished();
    case kSendNow:
        return focused != kLogList && live && !IsOnLine(call.Get()->m_state);
    case kSign:
        return m_engine.HasSignPendingCall();
    default:
        return true;
    }
}

// True means that the command belongs here, not that it succeeded: a missing right, a lost
// selection or an exception also gives true. Only a number that is unknown here gives false.
bool CEntryCommands::OnCommand(int command) {
    try {
        switch (command) {
        case kInfo:
            OnInfo();
            return true;
        case kDelete:
            OnDelete();
            return true;
        case kGone:
            OnGone();
            return true;
        case kResend:
            OnResend();
            return true;
        case kSendNow:
            OnSendNow();
            return true;
        case kSend:
            OnSend();
            return true;
        case kSign:
            OnSign();
            return true;
        case kClearSendList:
            if (m_services.checkRight(kDeleteRight)) {
                // The calls are aborted before the done ones are moved, so that calls finished by
                // the abort can go to the log in the same step. The views are refreshed only if
                // the move reports true.
                m_engine.AbortAllCalls();
                if (m_engine.MoveDoneCallsToLog() && m_services.updateAllViews) {
                    m_services.updateAllViews(1 | 2);
                }
            }
            return true;
        case kClearLog:
            if (m_services.checkRight(kDeleteLogRight)) {
                m_engine.DeleteAllLogEntries();
                if (m_services.setModified) {
                    m_services.setModified();
                }
                if (m_services.updateAllViews) {
                    m_services.updateAllViews(2);
                }
            }
            return true;
        default:
            break;
        }
    } catch (const std::exception& error) {
        // An exception from a handler ends here and goes to the trace, so it does not travel on
        // into the caller.
        TracePrintf("CEntryCommands::OnCommand: %d: %s\n", command, error.what());
        return true;
    }
    // The companions have a range of command numbers; the offset from the first is the index, so
    // kFirstCompanion gives 0. This call lies outside the try block above.
    if (command >= kFirstCompanion && command <= kLastCompanion) {
        OnCompanion(command - kFirstCompanion);
        return true;
    }
    return false;
}

int CEntryCommands::Run(QDialog& dialog) {
    return m_services.runDialog ? m_services.runDialog(dialog) : dialog.exec();
}

void CEntryCommands::ShowMessage(const QString& text, QMessageBox::Icon icon) {
    if (m_services.showMessage) {
        m_services.showMessage(text, icon);
        return;
    }
    QMessageBox box(icon, QStringLiteral("Moltrane"), text, QMessageBox::Ok,
                    m_services.parent ? m_services.parent() : nullptr);
    (void)box.exec();
}

void CEntryCommands::OnInfo() {
    if (!m_services.checkRight(kInfoRight)) {
        return;
    }
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    if (!IsValidPageCall(call.Get())) {
        return;
    }
    CPageCall& page = *call.Get();
    // System messages have no call dialog; their subject and result go into a plain message box.
    if (page.m_groupType == 0xFFFF) {
        std::string subject = page.m_groupName;
        const std::string message = page.GetMessageText(true, true);
        if (!message.empty()) {
            subject += ": " + message;
        }
        const CCallResult& result = page.m_result;
        // A second result with the same code but an empty info text supplies the code's text for
        // the line; the real info text follows on a line of its own. The code is padded to four
        // digits, so 100 shows as 0100.
        CCallResult codeOnly;
        codeOnly.Set(result.GetCode(), "");
        std::string text;
        FormatTo(text, "Systemmeldung:\n%s\n%s %04d: %s", subject.c_str(),
                 m_engine.GetCodeText(12, result.GetClass(), "").c_str(),
                 static_cast<int>(result.GetCode()), codeOnly.GetText().c_str());
        if (!result.GetInfoText().empty()) {
            text += "\r\n" + result.GetInfoText();
        }
        ShowMessage(Q(text), QMessageBox::Information);
        return;
    }
    CCallInfoDlg dialog(m_engine, call, m_services.parent ? m_services.parent() : nullptr,
                        m_services.dialogs);
    // The dialog's own call is tested after construction, and its timer starts only when the
    // dialog will really be run.
    if (IsValidPageCall(dialog.GetCall())) {
        dialog.GetTimer().start();
        (void)Run(dialog);
    }
}

void CEntryCommands::OnDelete() {
    const int focused = GetFocusedList();
    if (focused == kNone) {
        return;
    }
    // The right depends on the list: deleting from the log needs another one than aborting a call
    // in the send or message list.
    if (!m_services.checkRight(focused == kLogList ? kDeleteLogRight : kDeleteRight)) {
        return;
    }
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    if (!IsValidPageCall(call.Get())) {
        return;
    }
    // A log entry is removed outright. Entries of the other two lists are aborted below instead.
    if (focused == kLogList) {
        m_engine.DeleteLogEntry(call.Get());
        if (m_services.updateAllViews) {
            m_services.updateAllViews(2);
        }
        return;
    }
    // With Shift held the abort goes by the job id, reaching beyond the selected call; without it
    // only this call is aborted.
    if (m_services.shiftHeld && m_services.shiftHeld()) {
        (void)m_engine.AbortCallsByClientId(call.Get()->GetJobId(), 0, nullptr);
    } else {
        call.Get()->Abort("");
    }
    if (m_services.updateAllViews) {
        m_services.updateAllViews(1 | 8);
    }
}

void CEntryCommands::OnGone() {
    if (!IsEnabled(kGone) || !m_services.checkRight(kSignRight)) {
        return;
    }
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    if (!IsValidPageCall(call.Get())) {
        return;
    }
    // If the call's job still exists, the job as a whole is told; otherwise only this call is
    // finished, with result 100.
    const CCountedObjectPtr<CPageJob> job = m_engine.GetJobById(call.Get()->GetJobId());
    if (IsValidPageJob(job.Get())) {
        job.Get()->Gone(nullptr);
    } else {
        (void)call.Get()->FinishWithResult(100);
    }
}

// Tests IsEnabled before the right, so a call that cannot be resent does not lead to a question
// about rights.
void CEntryCommands::OnResend() {
    if (!IsEnabled(kResend) || !m_services.checkRight(kSendRight)) {
        return;
    }
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    if (IsValidPageCall(call.Get())) {
        (void)m_engine.ResendCall(call.Get());
    }
}

void CEntryCommands::OnSendNow() {
    if (!IsEnabled(kSendNow) || !m_services.checkRight(kSendRight)) {
        return;
    }
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    if (IsValidPageCall(call.Get())) {
        call.Get()->SendNow();
    }
}

void CEntryCommands::OnSend() {
    if (!m_services.checkRight(kSendRight)) {
        return;
    }
    SendCallEnvironment environment =
        m_services.sendEnvironment ? m_services.sendEnvironment() : SendCallEnvironment{};
    // m_sendSave is a member and outlives the dialog, so its contents are there again for the next
    // one.
    CSendCallDlg dialog(m_engine.GetTargetList(), m_sendSave, std::move(environment), nullptr,
                        m_services.dialogs);
    if (Run(dialog) != QDialog::Accepted) {
        return;
    }
    // An empty time field means to send now. The same moment serves as the reference for parsing
    // an entered time.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    COleDateTime sendTime = now;
    if (!dialog.m_sendTime.empty()) {
        (void)ParseDateTime(dialog.m_sendTime, sendTime, now);
    }
    MessageSubmission message;
    message.automatic = false;
    message.source = GetManualSourceText();
    message.target = dialog.m_target;
    message.priority = TextToLong(dialog.m_priority, 0);
    message.text = dialog.m_message;
    message.numericText = dialog.m_numeric;
    message.sendTime = sendTime;
    // A refused submission is only written to the trace; the dialog is already closed by then.
    platform::Result<std::string> reply = m_engine.SubmitMessage(message);
    if (!reply) {
        TracePrintf("CEntryCommands::OnSend: %s\n", reply.error().c_str());
    }
}

// Works without a selection: the code typed into the dialog determines what is acknowledged. It
// only needs some call that is waiting for it.
void CEntryCommands::OnSign() {
    if (!m_engine.HasSignPendingCall() || !m_services.checkRight(kSignRight)) {
        return;
    }
    CCallSignDlg dialog(m_services.parent ? m_services.parent() : nullptr, m_services.dialogs);
    if (Run(dialog) != QDialog::Accepted) {
        return;
    }
    if (!m_engine.SignByCode(GetManualSourceText(), dialog.m_code, dialog.m_remark)) {
        ShowMessage(QStringLiteral("Es konnte keine Meldung mit diesem Quittungscode gefunden "
                                   "werden.\nDie Quittierung war nicht erfolgreich."),
                    QMessageBox::Warning);
    }
}

void CEntryCommands::OnCompanion(int index) {
    // One bit per companion: index 2 tests the value 4. The index must stay below 32 for the shift
    // to be defined.
    if ((m_engine.GetCompanionInstalledMask() & (std::uint32_t{1} << index)) == 0) {
        return;
    }
    const std::string file = m_engine.GetCompanionProgramFile(index);
    // Only a bare file name is accepted, because it is appended to the program folder below and a
    // slash or ".." could lead elsewhere.
    if (file.empty() || file.find('/') != std::string::npos || file == "..") {
        return;
    }
    const std::string folder = m_services.programFolder ? m_services.programFolder() : ".";
    // Qt stacks override cursors, so each set needs its restore. A return added between here and
    // the restore would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    platform::ChildSetup setup;
    setup.arguments = {folder + "/" + file};
    setup.workingFolder = folder;
    platform::Result<platform::ChildProcess> child = platform::ChildProcess::Start(setup);
    if (child) {
        // Has to happen before the child object goes out of scope at the end of this method, as
        // the companion is meant to run on.
        child.value().LeaveRunning();
    } else {
        TracePrintf("CEntryCommands::OnCompanion: %s\n", child.error().c_str());
    }
    QApplication::restoreOverrideCursor();
}

// Returns null without a valid selected call, so callers must test the menu before showing it.
std::unique_ptr<QMenu> CEntryCommands::MakeContextMenu() const {
    if (!IsValidPageCall(GetSelectedCall().Get())) {
        return {};
    }
    auto menu = std::make_unique<QMenu>(QStringLiteral("&Bearbeiten"));
    // The order here is the order in the menu; an entry with null text becomes the separator.
    const std::pair<int, const char*> items[] = {{kInfo, "&Info..."},
                                                 {kSign, "&Quittieren..."},
                                                 {kDelete, "&Löschen"},
                                                 {kGone, "&Gegangen"},
                                                 {0, nullptr},
                                                 {kSendNow, "Jetzt &senden"},
                                                 {kResend, "Erneut s&enden"}};
    for (const auto& [command, text] : items) {
        if (text == nullptr) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(text));
        // The command number travels in the action's data, where ShowContextMenu reads it back
        // after the choice.
        action->setData(command);
        action->setObjectName(QStringLiteral("c%1").arg(command));
        // "&Löschen" keeps its resource state.
        action->setEnabled(command == kDelete || IsEnabled(command));
        if (command == kInfo) {
            menu->setDefaultAction(action);
        }
    }
    return menu;
}

void CEntryCommands::ShowContextMenu(const QPoint& globalPosition) {
    std::unique_ptr<QMenu> menu = MakeContextMenu();
    if (!menu) {
        return;
    }
    // exec blocks until the menu closes and gives null when nothing was chosen. The chosen action
    // belongs to the menu, which therefore has to live until its data has been read.
    if (QAction* chosen = menu->exec(globalPosition)) {
        (void)OnCommand(chosen->data().toInt());
    }
}

QString CEntryCommands::SendListTipText() const {
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    if (!IsValidPageCall(call.Get())) {
        return {};
    }
    const std::string text = call.Get()->GetMessageText(true, true);
    const std::string cut = LeadingCharacters(text, kTipLength);
    // The dots are added only if something was cut off: a text within kTipLength comes back at
    // full size and is shown unchanged.
    return Q(cut.size() < text.size() ? cut + "..." : text);
}

QString CEntryCommands::LogListTipText() const {
    const CCountedObjectPtr<CPageCall> call = GetSelectedCall();
    // A result code of 0 gives an empty tip, as there is no result to tell about.
    if (!IsValidPageCall(call.Get()) || call.Get()->m_result.GetCode() == 0) {
        return {};
    }
    const CCallResult& result = call.Get()->m_result;
    std::string text;
    FormatTo(text, "%s %04d: %s", call.Get()->GetStateText(false).c_str(),
             static_cast<int>(result.GetCode()), result.GetText().c_str());
    if (!result.GetInfoText().empty()) {
        text += "\r\n" + result.GetInfoText();
    }
    return Q(text);
}

// Only the focused list with a selection gets a new tip; the other one keeps its last text. The
// message list is given none here.
void CEntryCommands::UpdateTips() {
    const int focused = GetFocusedList();
    if (focused == kSendList) {
        m_view.GetSendList().setToolTip(SendListTipText());
    } else if (focused == kLogList) {
        m_view.GetLogList().setToolTip(LogListTipText());
    }
}
