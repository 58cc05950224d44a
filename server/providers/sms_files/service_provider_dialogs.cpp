// The file-exchange SMS gateway provider: settings and loading, sending
// through the TO and STATE folders, and the resident poll of the FROM
// folders. The engine thread computes and traces; the folder thread only
// touches files.
#include "server/providers/sms_files/service_provider_dialogs.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/charset.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/web_text.h"
#include "comm/tambrel.h"
#include "server/config/setup.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/model/value_storage.h"

// Sends a message by writing a numbered command file pair into a TO folder and waiting for the
// status pair of the same number in STATE, and collects received pairs from the FROM folders. The
// state methods and Poll run turn after turn and do not wait for a folder: they post one operation
// to m_worker, keep its ticket in m_nTicket and read the shared result only once IsDone reports
// it. Connecting, sending and polling all use that one ticket and m_stepTimeout. The command
// number comes from a counter that all instances share.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderDIALOGS, CServiceProviderAutomatOffline)

struct DialogsStates {
    using C = CServiceProviderDIALOGS;
    // The cast is unchecked, so the state tables below may only be run by an automat that really
    // is a CServiceProviderDIALOGS.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void CheckShares(CAutomat& a) { Of(a).StateCheckShares(); }
    static void WriteCommand(CAutomat& a) { Of(a).StateWriteCommand(); }
    static void WaitState(CAutomat& a) { Of(a).StateWaitState(); }
};

// Written by the folder thread and read by the engine thread only after the ticket is done; the
// worker's mutex behind IsDone orders the two, so the fields need no lock of their own.
struct CServiceProviderDIALOGS::LoadResult {
    std::vector<std::string> messages;
    bool reached = false;
    std::int32_t highest = -1;
};

// Follows the same hand-over rule as LoadResult. `scans` has no entry for a set whose FROM folder
// failed its check, so its index is not the set's index.
struct CServiceProviderDIALOGS::PollResult {
    std::vector<std::string> messages;
    bool reached = true;
    std::vector<dialogs::FolderScan> scans;
};

namespace {

using C = CServiceProviderDIALOGS;
using S = DialogsStates;
using dialogs::kTraceCategory;

constexpr AutomatStateRecord kConnectStates[] = {
    {C::kStateCheckShares, &S::CheckShares, "CheckShares"}, kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateWriteCommand, &S::WriteCommand, "WriteCommand"},
    {C::kStateWaitState, &S::WaitState, "WaitState"},
    kAutomatEndState};

// The command file counter every instance shares, under its own lock.
struct CommandCounter {
    std::mutex mutex;
    // The last number handed out, not the next one: StateWriteCommand increments before it uses
    // the value.
    std::int32_t value = 0;
};

CommandCounter& SharedCounter() {
    static CommandCounter counter;
    return counter;
}

// A composed text: a "%" in a path or a message stays as it is.
void Trace(const std::string& text) {
    TraceCategoryPrintf(kTraceCategory, "%s", text.c_str());
}

void TraceRemoveFailures(const std::vector<dialogs::RemoveFailure>& failures) {
    for (const dialogs::RemoveFailure& failure : failures) {
        Trace(FormatText("DIALOGS: Failed(%d) to remove ", failure.error) + failure.path + "\n");
    }
}

// The loading step's message for a folder that cannot be reached.
std::string AccessMessage(const char* kind, int error, const std::string& path) {
    // Error 2 on "/mnt/to" gives "Could not access TO path (2): /mnt/to: " and then the system's
    // text for the error.
    std::string message =
        FormatText("Could not access %s path (%ld): ", kind, static_cast<long>(error)) + path +
        ": " + GetSystemErrorText(error);
    if (dialogs::IsSharePath(path)) {
        message += "; a share is reached as a folder the administrator has mounted: mount it and "
                   "give that folder's path";
    }
    return message;
}

// A setting of 0 or below counts as one second, so the poll never turns into a busy loop: 0 gives
// 1000 ms, 30 gives 30000 ms.
std::uint32_t IntervalMs(std::int32_t seconds) {
    return static_cast<std::uint32_t>(std::max<std::int32_t>(seconds, 1)) * 1000U;
}

// Decides the result code of a failed data file: these errors, a read-only mount among them, end
// the call with kResultAccessDenied, others with kResultFileError.
bool IsAccessDenied(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// Only adds words to the error text; the result code does not depend on it.
bool IsBadPath(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENODEV || error == EHOSTDOWN ||
           error == ESTALE;
}

} // namespace

CServiceProviderDIALOGS::CServiceProviderDIALOGS() = default;

// The posted lambdas capture copies and shared results, never `this`, so an operation that
// outlasts the bound does not reach into the destroyed provider.
CServiceProviderDIALOGS::~CServiceProviderDIALOGS() {
    m_worker.Shutdown(kStopBoundMs);
}

CPhoneNumber CServiceProviderDIALOGS::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderDIALOGS::SetCommandCounter(std::int32_t value) {
    CommandCounter& counter = SharedCounter();
    std::lock_guard lock(counter.mutex);
    counter.value = value;
}

std::int32_t CServiceProviderDIALOGS::GetCommandCounter() {
    CommandCounter& counter = SharedCounter();
    std::lock_guard lock(counter.mutex);
    return counter.value;
}

// --- settings and loading -------------------------------------------------------

void CServiceProviderDIALOGS::ReadSettings() const {
    // The settings are read once per instance; a later change to them is not seen by an instance
    // that has already read them.
    if (m_bSettingsRead) {
        return;
    }
    m_bSettingsRead = true;
    m_nProtocol = GetSettingLong("Protocol", 3);
    m_sAppChars = GetSetting("AppChars", "SD");
    m_sUser = GetSetting("User", "");
    m_toPaths = dialogs::SplitPathList(GetSetting("PathGsmTo", ""));
    m_statePaths = dialogs::SplitPathList(GetSetting("PathGsmState", ""));
    m_fromPaths = dialogs::SplitPathList(GetSetting("PathGsmFrom", ""));
    m_nPollInterval = GetSettingLong("PollFromInterval", 30);
    // The three lists belong together by index, one TO, STATE and FROM folder per set, so they are
    // cut to the shortest. Three TO, two STATE and two FROM entries leave two sets, and one empty
    // list leaves none. Other code indexes all three with the same `i` and relies on this.
    const std::size_t sets = std::min({m_toPaths.size(), m_statePaths.size(), m_fromPaths.size()});
    m_toPaths.resize(sets);
    m_statePaths.resize(sets);
    m_fromPaths.resize(sets);
    m_prefixes = dialogs::MakePrefixes(m_sAppChars);
    if (!m_sUser.empty() || !GetSetting("Password", "").empty()) {
        // The folders are mounted by the administrator; the provider logs on
        // to nothing.
        TracePrintf("CServiceProviderDIALOGS::ReadSettings: \"User\" and \"Password\" have no "
                    "effect: the folders are mounted ones\n");
    }
}

std::uint32_t CServiceProviderDIALOGS::GetCapabilities() const {
    ReadSettings();
    // m_fromPaths is already cut to the number of full sets, so a missing TO or STATE list also
    // switches the resident poll off.
    return m_nProtocol == 3 && !m_fromPaths.empty() ? kCapabilityRunsWithEngine : 0;
}

// Posts one operation that checks all the sets and finds the highest command number in use. The
// caller has to run ReadSettings first, because the folder lists and prefixes are copied into the
// lambda here.
void CServiceProviderDIALOGS::StartLoad() {
    auto result = std::make_shared<LoadResult>();
    m_load = result;
    m_nTicket = m_worker.Post(
        [result, to = m_toPaths, state = m_statePaths, from = m_fromPaths, prefixes = m_prefixes] {
            for (std::size_t i = 0; i < to.size(); ++i) {
                if (const int r = dialogs::CheckFolderAccess(to[i]); r != 0) {
                    result->messages.push_back(AccessMessage("TO", r, to[i]));
                } else {
                    // TO and STATE both count, since a number may still be in use in either: 00012
                    // in TO and 00040 in STATE give 40. A folder without command files yields -1
                    // and changes nothing.
                    result->highest =
                        std::max(result->highest, dialogs::HighestCommandNumber(to[i], prefixes));
                }
                if (const int r = dialogs::CheckFolderAccess(state[i]); r != 0) {
                    result->messages.push_back(AccessMessage("STATE", r, state[i]));
                    return;
                }
                result->highest =
                    std::max(result->highest, dialogs::HighestCommandNumber(state[i], prefixes));
                if (const int r = dialogs::CheckFolderAccess(from[i]); r != 0) {
                    result->messages.push_back(AccessMessage("FROM", r, from[i]));
                    return;
                }
            }
            // Stays false when one of the returns above left the loop early; ApplyLoad then leaves
            // m_bLoaded unset.
            result->reached = true;
        });
    // One limit for the whole operation, however many sets there are.
    m_stepTimeout.Start(kFolderStepMs);
}

void CServiceProviderDIALOGS::RaiseShareFailure(const std::string& message) {
    PageEngineServices& services = GetEngineServices();
    // A failure already standing is not set again, so a share that stays away does not raise a new
    // one with each poll. The trace line below is written each time.
    if (!services.IsLineFailureSet(-1, kShareFailure)) {
        (void)services.SetFailure(-1, kShareFailure, kShareFailure, message.c_str(), true);
    }
    Trace("DIALOGS: " + message + "\n");
}

// Runs on the engine thread for a finished load, from StateCheckShares or from Poll, whichever
// sees the ticket done first.
void CServiceProviderDIALOGS::ApplyLoad(const LoadResult& result) {
    for (const std::string& message : result.messages) {
        RaiseShareFailure(message);
    }
    if (result.reached) {
        m_bLoaded = true;
        // Above every number a folder holds, so no start takes a pending name.
        CommandCounter& counter = SharedCounter();
        std::lock_guard lock(counter.mutex);
        // The larger value wins because other instances may have moved the counter on since the
        // folders were listed. Counter 7 and highest 40 give 40, so the next command is 00041;
        // counter 55 stays.
        counter.value = std::max(counter.value, result.highest);
    }
    m_pollTimeout.Start(IntervalMs(m_nPollInterval));
}

// Lets go of the pending operation without stopping it. Its lambda holds its own reference to the
// result, so a late write lands in an object that nobody reads any more. With the ticket at 0 a
// new operation can be posted, which then queues behind the old one.
void CServiceProviderDIALOGS::DropPending(const char* what) {
    // After Shutdown the worker has no state and IsDone answers true, so Stop and Deactivate pass
    // here without the trace.
    if (m_nTicket != 0 && !m_worker.IsDone(m_nTicket)) {
        TracePrintf("CServiceProviderDIALOGS::%s: a folder operation did not end in time; its "
                    "result will be dropped\n",
                    what);
    }
    m_nTicket = 0;
    m_load.reset();
    m_write.reset();
    m_probe.reset();
    m_poll.reset();
    m_stepTimeout.Stop();
}

// --- connect ---------------------------------------------------------------------

void CServiceProviderDIALOGS::ConnectToService() {
    StartSequence("ConnectToService", kConnectStates);
    ReadSettings();
    // An earlier load by this instance is enough; the folders are not checked again on each
    // connect.
    if (m_bLoaded) {
        m_bConnected = true;
        FinishWithError(kResultOk, std::string());
        return;
    }
    StartLoad();
}

void CServiceProviderDIALOGS::StateCheckShares() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        DropPending("CheckShares");
        Finish(kResultAborted);
        return;
    }
    if (m_worker.IsDone(m_nTicket)) {
        // Moving the pointer out and clearing the ticket ends the pending operation before its
        // result is applied.
        const std::shared_ptr<LoadResult> result = std::move(m_load);
        m_nTicket = 0;
        if (result) {
            ApplyLoad(*result);
        }
    } else if (m_stepTimeout.IsExpired()) {
        DropPending("CheckShares");
        // A timeout does not tell which folder stalled, so the message names the first TO path.
        RaiseShareFailure(FormatText("Could not access TO path (%d): ", ETIMEDOUT) +
                          (m_toPaths.empty() ? std::string() : m_toPaths.front()) +
                          FormatText(": the folders did not answer within %u ms", kFolderStepMs));
    } else {
        return;
    }
    // Reached after a timeout too: folder trouble shows as a share failure, not as a failed
    // connect. If the load did not reach its folders, m_bLoaded is still false and the next
    // connect tries again.
    m_bConnected = true;
    FinishWithError(kResultOk, std::string());
}

void CServiceProviderDIALOGS::Stop() {
    // Shutdown comes first, so that queued operations are gone before DropPending clears the
    // ticket. A ticket kept beyond this point would be compared with the numbers of a new worker
    // state.
    m_worker.Shutdown(kStopBoundMs);
    DropPending("Stop");
    CServiceProviderAutomatOffline::Stop();
}

// --- send ------------------------------------------------------------------------

void CServiceProviderDIALOGS::SendCall(CPageCall& call) {
    // Gathers all that the command file needs into members and builds its bytes. Returning without
    // Finish leaves the sequence running, and the states of kSendStates do the file work on later
    // turns.
    StartSequence("SendFile", kSendStates);
    ReadSettings();
    m_sRecipientNumber =
        dialogs::RemoveControlCharacters(FormatRecipientNumber(call.GetReceiverNumber()));
    m_sMessageText = call.GetMessageText(true, true);
    m_bUrgent = call.GetPriority() == 1;
    m_sValidity.clear();
    m_bFlash = false;
    // Checked before ToInternational, which would put a country code in front of nothing.
    if (m_sRecipientNumber.empty()) {
        Finish(kResultRecipientUnknown);
        return;
    }
    const CSetup* setup = GetInstalledSetup();
    std::string country = setup != nullptr ? setup->GetOwnLocationNumber().GetCountryCode() : "";
    if (country.empty()) {
        // Used when there is no setup or its own number has no country code.
        country = "49";
    }
    m_sRecipientNumber = dialogs::ToInternational(m_sRecipientNumber, country);
    // ReadSettings makes the lists equally long, so either all three are empty here or none is.
    if (m_toPaths.empty() || m_statePaths.empty() || m_fromPaths.empty()) {
        FinishWithError(kResultBadConfiguration, "Invalid path list configuration.");
        return;
    }
    // The cost centre picks the set by substring of the TO path; the first match wins and no match
    // means set 0. With "/mnt/a;/mnt/sales" the cost centre "sales" selects set 1 and with it that
    // set's STATE and FROM folders. It would match "/mnt/sales2" as well.
    std::size_t set = 0;
    const std::string& costCentre = call.GetReceiver().m_costCentre;
    if (!costCentre.empty()) {
        for (std::size_t i = 0; i < m_toPaths.size(); ++i) {
            if (m_toPaths[i].find(costCentre) != std::string::npos) {
                set = i;
                break;
            }
        }
    }
    m_sToPath = m_toPaths[set];
    m_sStatePath = m_statePaths[set];
    m_sFromPath = m_fromPaths[set];
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        // Held over both calls below, so the text is expanded with the variables of this call and
        // not with those another evaluation has set in between.
        ScopedLock evaluation(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        store.ExpandText(m_sMessageText, false, 1, ScriptMode::SideEffectFree);
    }
    // No text adds a line of its own to the command file.
    m_sMessageText = dialogs::RemoveControlCharacters(m_sMessageText);
    const std::string fullName = call.GetReceiverFullName();
    // A "!" as the first character of the receiver's full name asks for a flash message.
    m_bFlash = !fullName.empty() && fullName.front() == '!';
    if (setup != nullptr && setup->m_useValidityPeriod == 1) {
        m_sValidity = dialogs::ValidityText(COleDateTime::GetCurrentTime(), call.m_signDeadline);
    }
    // Cut last, after expansion and the removal of control characters, so the limit of 160 applies
    // to the text that is really sent.
    m_sMessageText = dialogs::FirstCharacters(m_sMessageText, dialogs::kMaxMessageCharacters);
    Trace("DIALOGS: Job started: " + m_sRecipientNumber + ": \"" + m_sMessageText + "\"\n");
    m_nNameRetries = kNameRetries;
    switch (m_nProtocol) {
    case 2:
    case 3: {
        dialogs::CommandFields fields;
        fields.protocol = m_nProtocol;
        fields.ownNumber =
            setup != nullptr ? dialogs::RemoveControlCharacters(setup->m_number) : std::string();
        fields.recipient = m_sRecipientNumber;
        fields.message = m_sMessageText;
        fields.urgent = m_bUrgent;
        fields.flash = m_bFlash;
        fields.validity = m_sValidity;
        // Built once per call; a retry after a name collision writes the same bytes under another
        // number.
        m_sCommandBytes = dialogs::BuildCommandData(fields);
        return;
    }
    // These numbers get a text of their own, "Unsupported" instead of "Invalid"; the result code
    // is the same.
    case 0:
    case 1:
    case 4:
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderDIALOGS::Send: Unsupported protocol type.");
        return;
    default:
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderDIALOGS::Send: Invalid protocol type.");
        return;
    }
}

void CServiceProviderDIALOGS::StateWriteCommand() {
    // The first turn in the state takes a number and posts the write; later turns only wait for
    // the ticket. The Collision case enters the state anew through GoState to get back into this
    // branch with a fresh number.
    if (TakeStateChanged()) {
        std::int32_t number = 0;
        {
            CommandCounter& counter = SharedCounter();
            std::lock_guard lock(counter.mutex);
            // The number has to fit the five digits of the file name: 99999 becomes 100000, which
            // is above the limit and turns into 0, so the name carries 00000.
            if (++counter.value > dialogs::kHighestCommandNumber) {
                counter.value = 0;
            }
            number = counter.value;
        }
        const std::string n = FormatText("%05d", number);
        // One number names four files: the pair written into TO and the pair expected in STATE.
        // With the prefixes "D_" and "S_", number 42 gives D_00042.dat and S_00042.sem in both
        // folders.
        m_sCommandDataFile = dialogs::JoinPath(m_sToPath, m_prefixes.data + n + ".dat");
        m_sCommandSemaphoreFile = dialogs::JoinPath(m_sToPath, m_prefixes.semaphore + n + ".sem");
        m_sStatusDataFile = dialogs::JoinPath(m_sStatePath, m_prefixes.data + n + ".dat");
        m_sStatusSemaphoreFile = dialogs::JoinPath(m_sStatePath, m_prefixes.semaphore + n + ".sem");
        auto outcome = std::make_shared<dialogs::WriteOutcome>();
        m_write = outcome;
        m_nTicket = m_worker.Post([outcome, data = m_sCommandDataFile,
                                   semaphore = m_sCommandSemaphoreFile, bytes = m_sCommandBytes] {
            *outcome = dialogs::WriteCommandFiles(data, semaphore, bytes);
        });
        m_stepTimeout.Start(kFolderStepMs);
        return;
    }
    if (!m_worker.IsDone(m_nTicket)) {
        if (m_stepTimeout.IsExpired()) {
            DropPending("WriteCommand");
            FinishWithError(kResultFileError,
                            m_sCommandDataFile + FormatText(": the TO folder did not answer within "
                                                            "%u ms",
                                                            kFolderStepMs));
        }
        return;
    }
    const dialogs::WriteOutcome outcome = m_write ? *m_write : dialogs::WriteOutcome{};
    // The result was copied out above, so the slot is free before a retry posts the next write.
    m_write.reset();
    m_nTicket = 0;
    switch (outcome.stage) {
    case dialogs::WriteOutcome::Stage::Collision: {
        {
            CommandCounter& counter = SharedCounter();
            std::lock_guard lock(counter.mutex);
            // Jumps past a whole block of taken names instead of trying them one by one. After a
            // collision at 00041 the counter is 1041 and the next try uses 01042; after one at
            // 99500 it is 100500, and the next increment wraps to 0.
            counter.value += 1000;
        }
        // Counts tries, not extra tries: the call fails on collision number kNameRetries.
        if (--m_nNameRetries > 0) {
            GoState(kStateWriteCommand);
            return;
        }
        // A pending command is never overwritten.
        FinishWithError(
            kResultFileError,
            FormatText("No free command file name in the TO path after %d tries: ", kNameRetries) +
                m_sToPath);
        return;
    }
    case dialogs::WriteOutcome::Stage::DataFailed: {
        std::string text = m_sCommandDataFile;
        if (IsBadPath(outcome.error)) {
            text += ", bad network path";
        }
        text += " (" + GetSystemErrorText(outcome.error) + ")";
        FinishWithError(IsAccessDenied(outcome.error) ? kResultAccessDenied : kResultFileError,
                        text);
        return;
    }
    // The data file does exist at this stage, hence its trace line; the error text names the
    // semaphore file, the one that failed.
    case dialogs::WriteOutcome::Stage::SemaphoreFailed:
        Trace("DIALOGS: Send data file " + m_sCommandDataFile + " created.\n");
        FinishWithError(kResultFileError, m_sCommandSemaphoreFile);
        return;
    case dialogs::WriteOutcome::Stage::Written:
        break;
    }
    Trace("DIALOGS: Send data file " + m_sCommandDataFile + " created.\n");
    Trace("DIALOGS: Send semafore file " + m_sCommandSemaphoreFile + " created.\n");
    // The wait for the status starts only now, so the time spent on writing and on retries does
    // not shorten it.
    m_statusTimeout.Start(kStatusWaitMs);
    // A stopped look timer makes StateWaitState probe on its first turn instead of pausing first.
    m_lookTimeout.Stop();
    m_bCommandPresent = true;
    GoState(kStateWaitState);
}

// Alternates between three situations: a probe is under way (ticket set), a pause between two
// probes (look timer running), or neither, in which case the next probe is posted. m_statusTimeout
// limits the whole cycle.
void CServiceProviderDIALOGS::StateWaitState() {
    (void)TakeStateChanged();
    if (m_statusTimeout.IsExpired()) {
        DropPending("WaitState");
        // The last finished probe decides: a command file still in TO means the gateway never took
        // it, one that has gone means it was taken but not confirmed.
        FinishWithError(m_bCommandPresent ? kResultNotTaken : kResultNoConfirmation,
                        "No Status File");
        return;
    }
    if (IsAbortRequested()) {
        DropPending("WaitState");
        Finish(kResultAborted);
        return;
    }
    if (m_nTicket != 0) {
        if (!m_worker.IsDone(m_nTicket)) {
            if (m_stepTimeout.IsExpired()) {
                DropPending("WaitState");
                FinishWithError(kResultFileError,
                                m_sStatusDataFile + FormatText(": the STATE folder did not answer "
                                                               "within %u ms",
                                                               kFolderStepMs));
            }
            return;
        }
        const std::shared_ptr<dialogs::StatusProbe> probe = std::move(m_probe);
        m_nTicket = 0;
        if (!probe) {
            return;
        }
        // Kept beyond this probe because the deadline may expire while a later one is still
        // running.
        m_bCommandPresent = probe->commandPresent;
        // The semaphore file marks the status as complete, so without it the data file is not
        // evaluated. The ticket is 0 by now, and the look timer holds back the next probe.
        if (!probe->semaphoreFound) {
            m_lookTimeout.Start(kStatusLookMs);
            return;
        }
        Trace("DIALOGS: Receive semafore file " + m_sStatusSemaphoreFile + " found.\n");
        if (!probe->opened) {
            TraceRemoveFailures(probe->removeFailures);
            FinishWithError(kResultFileError, m_sStatusDataFile);
            return;
        }
        // An empty status file carries no result to evaluate, so the call ends here with the
        // file's path as the error text.
        if (probe->text.empty()) {
            FinishWithError(kResultBadConfiguration, m_sStatusDataFile);
            return;
        }
        TraceRemoveFailures(probe->removeFailures);
        Trace("DIALOGS: Receive status file " + m_sStatusDataFile + " handled.\n");
        const dialogs::StatusOutcome outcome =
            dialogs::EvaluateStatus(m_nProtocol, probe->text, m_sStatusDataFile);
        if (outcome.result == kResultOk) {
            FinishWithError(kResultOk, std::string());
        } else {
            FinishWithError(outcome.result, outcome.errorText);
        }
        return;
    }
    // The timer is not running on the first turn after the write, which lets the first probe
    // through at once.
    if (m_lookTimeout.IsRunning() && !m_lookTimeout.IsExpired()) {
        return;
    }
    auto probe = std::make_shared<dialogs::StatusProbe>();
    m_probe = probe;
    m_nTicket = m_worker.Post([probe, command = m_sCommandDataFile, data = m_sStatusDataFile,
                               semaphore = m_sStatusSemaphoreFile] {
        *probe = dialogs::ProbeStatus(command, data, semaphore);
    });
    m_stepTimeout.Start(kFolderStepMs);
}

// --- the resident instance --------------------------------------------------------

void CServiceProviderDIALOGS::Activate() {
    ReadSettings();
    // A ticket other than 0 means an operation is still pending; posting another would overwrite
    // its ticket and its result pointer.
    if (!m_bLoaded && m_nTicket == 0) {
        StartLoad();
    }
}

// m_bLoaded is kept, so a later Activate does not load again if the folders were reached before.
// The next Poll then restarts the stopped timer and waits a full interval.
void CServiceProviderDIALOGS::Deactivate() {
    m_worker.Shutdown(kStopBoundMs);
    DropPending("Deactivate");
    m_pollTimeout.Stop();
}

void CServiceProviderDIALOGS::Poll() {
    ReadSettings();
    if (m_nProtocol != 3) {
        return;
    }
    // Activate's load and the poll share the ticket; whichever of m_load and m_poll is set tells
    // which of them has ended.
    if (m_nTicket != 0) {
        if (m_worker.IsDone(m_nTicket)) {
            const std::shared_ptr<LoadResult> load = std::move(m_load);
            const std::shared_ptr<PollResult> poll = std::move(m_poll);
            m_nTicket = 0;
            if (load) {
                ApplyLoad(*load);
            }
            if (poll) {
                HandlePoll(*poll);
            }
        } else if (m_stepTimeout.IsExpired()) {
            // Read before DropPending, which resets m_poll; it selects the time limit that the
            // message names.
            const bool polling = m_poll != nullptr;
            DropPending("Poll");
            RaiseShareFailure(FormatText("Could not access FROM path (%d): ", ETIMEDOUT) +
                              (m_fromPaths.empty() ? std::string() : m_fromPaths.front()) +
                              FormatText(": the folders did not answer within %u ms",
                                         polling ? kPollWaitMs : kFolderStepMs));
            m_pollTimeout.Start(IntervalMs(m_nPollInterval));
        }
        // Leaves also when a result was just handled, so a new scan is posted on a later turn at
        // the earliest.
        return;
    }
    if (!m_pollTimeout.IsRunning()) {
        m_pollTimeout.Start(IntervalMs(m_nPollInterval));
    }
    if (!m_pollTimeout.IsExpired()) {
        return;
    }
    auto result = std::make_shared<PollResult>();
    m_poll = result;
    m_nTicket = m_worker.Post(
        [result, to = m_toPaths, state = m_statePaths, from = m_fromPaths, prefixes = m_prefixes] {
            // `to` and `state` may be indexed with the size of `from` because ReadSettings cut the
            // lists to one length.
            for (std::size_t i = 0; i < from.size(); ++i) {
                if (const int r = dialogs::CheckFolderAccess(to[i]); r != 0) {
                    result->messages.push_back(AccessMessage("TO", r, to[i]));
                }
                if (const int r = dialogs::CheckFolderAccess(state[i]); r != 0) {
                    result->messages.push_back(AccessMessage("STATE", r, state[i]));
                }
                if (const int r = dialogs::CheckFolderAccess(from[i]); r != 0) {
                    result->messages.push_back(AccessMessage("FROM", r, from[i]));
                    // Only an unreachable FROM folder skips its set; trouble in TO or STATE is
                    // reported but received files are still fetched.
                    continue;
                }
                // The scan removes the pairs it reads, so from here on the received texts are held
                // in `result` until HandlePoll has passed them on.
                result->scans.push_back(dialogs::ScanFromFolder(from[i], prefixes));
                if (const int r = result->scans.back().error; r != 0) {
                    result->messages.push_back(AccessMessage("FROM", r, from[i]));
                }
            }
            // One message from any set makes this false, although the scans of the other sets are
            // still handled.
            result->reached = result->messages.empty();
        });
    // A single limit for the checks and scans of all sets together.
    m_stepTimeout.Start(kPollWaitMs);
}

// Passes the texts of known senders on to the engine and then sets or clears the share failure. A
// pair that cannot be used is traced and skipped, so it does not hold up the ones after it.
void CServiceProviderDIALOGS::HandlePoll(const PollResult& result) {
    PageEngineServices& services = GetEngineServices();
    // May be null; then no receiver is found and the texts are traced as coming from an unknown
    // number.
    PageJobServices* jobs = GetJobServices();
    for (const dialogs::FolderScan& scan : result.scans) {
        for (const dialogs::ReceivedPair& pair : scan.pairs) {
            Trace("DIALOGS: Incomming semafore file " + pair.name + " found.\n");
            if (!pair.rejected.empty()) {
                Trace("DIALOGS: Receive data file " + pair.dataPath + " refused: " + pair.rejected +
                      ".\n");
                continue;
            }
            if (!pair.opened) {
                Trace("DIALOGS: Receive data file " + pair.dataPath + " could not be opened.\n");
                continue;
            }
            const std::uint32_t mask = TraceGetMask();
            if ((mask & kTraceCategory) != 0) {
                TraceSetCategory(kTraceCategory);
                TraceText("DIALOGS: Receive data file " + pair.dataPath +
                          FormatText(" read (%zu bytes).\n", pair.text.size()));
                // The content is traced only when bit 1 is set as well: mask 0x200000 shows the
                // path and the size, 0x200001 also the text.
                if ((mask & 1U) != 0) {
                    TraceSetCategory(1);
                    TraceText(ConvertCharsetToUtf8(CHARSET_ANSI, pair.text));
                }
            }
            TraceRemoveFailures(pair.removeFailures);
            if (pair.text.empty()) {
                continue;
            }
            const dialogs::ReceivedEntries entries = dialogs::ParseReceivedData(pair.text);
            // Stays null when there is no AMsg entry; the code is then still handed on, with an
            // empty text and no call.
            CCountedObjectPtr<CPageCall> call;
            if (entries.hasMessage) {
                call = services.FindActiveCallByText(entries.message, 1);
            } else {
                Trace("DIALOGS: No AMsg-entry found in receive data file.\n");
            }
            // Without a sender the text is dropped, even if it matched an active call above.
            if (!entries.hasSender) {
                Trace("DIALOGS: No OAdC-entry found in receive data file.\n");
                continue;
            }
            const std::string& sender = entries.sender;
            // An empty OAdC entry is not looked up at all and ends as an unknown receiver.
            CReceiver* receiver = jobs != nullptr && !sender.empty()
                                      ? jobs->GetTargetList().FindByNumber(sender)
                                      : nullptr;
            if (receiver == nullptr) {
                // A text from outside acts only for a sender the system knows.
                Trace("DIALOGS: No Receiver with number \"" + sender + "\" found.\n");
                continue;
            }
            const std::string prefix = (mask & kTraceCategory) != 0 ? "DIALOGS:" : "";
            services.HandleReceivedCode("DIALOGS/" + sender, sender, entries.message, call.Get(),
                                        receiver, prefix);
        }
    }
    // A poll without any message clears the failure, whether an earlier poll, a load or a timeout
    // raised it.
    if (result.reached) {
        (void)services.SetFailure(-1, kShareFailure, 0, nullptr, true);
    } else {
        // front() is valid because `reached` is false only when `messages` has an entry.
        RaiseShareFailure(result.messages.front());
    }
    // Restarted after the handling, so the interval is the pause between two polls and not the
    // distance between their starts.
    m_pollTimeout.Start(IntervalMs(m_nPollInterval));
}
