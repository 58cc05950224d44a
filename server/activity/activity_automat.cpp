/*
 * Runs one line of the server as a state machine: it takes a call, finds or creates the provider
 * for the call's type, connects, sends, and hangs up. Idle picks the work and, when no call is
 * there, uses the line for port checks or for waiting for sign calls. The handlers do a little per
 * step and return; a provider's Run returning false means "come back next step". Two call
 * references are kept apart: m_call is the one being worked on, m_connectionCall the one that
 * opened the connection and bears its costs. The array at the end owns the automata.
 */
#include "server/activity/activity_automat.h"

#include <exception>

#include "base/trace.h"
#include "platform/ole_date.h"
#include "server/model/call_result_codes.h"
#include "server/model/receiver.h"

IMPLEMENT_RUNTIME_CLASS(CActivityAutomat, CAutomat)

namespace {

// Call states the line tests.
constexpr std::uint16_t kStateAbortRequested = 3;
constexpr std::uint16_t kStateFailed = 5;
constexpr std::uint16_t kStateWaiting = 6;
constexpr std::uint16_t kStateLineFailureWait = 7;
constexpr std::uint16_t kStateWaitingForSign = 8;
constexpr std::uint16_t kStateOnLine = 9;
constexpr std::uint16_t kStateQueryWanted = 10;
constexpr std::uint16_t kStateReady = 14;
constexpr std::uint16_t kStateInProcess = 17;

constexpr std::uint32_t kIsdnLineKindBit = 4;

// States in which the line goes on with a call without beginning a new attempt. An abort request
// is among them, so that the line itself meets it and finishes the call as aborted.
bool IsCarriedState(std::uint16_t state) {
    return state == kStateAbortRequested || state == kStateOnLine || state == kStateQueryWanted;
}

// In these states a new connection asks for the delivery state instead of sending again, and a
// failed attempt schedules a retry instead of finishing the call.
bool IsQueryState(std::uint16_t state) {
    return state == kStateLineFailureWait || state == kStateQueryWanted;
}

// Zero and negative settings give 0 ms, and 30 gives 30000. The product fits 32 bits up to 4294967
// seconds.
std::uint32_t Seconds(std::int32_t seconds) {
    return seconds > 0 ? static_cast<std::uint32_t>(seconds) * 1000U : 0U;
}

} // namespace

// Turns each member handler into a plain function taking a CAutomat, as the state table needs. The
// cast is unchecked, so the table may be run by a CActivityAutomat and nothing else.
struct ActivityStates {
    template <void (CActivityAutomat::*Handler)()> static void Run(CAutomat& automat) {
        (static_cast<CActivityAutomat&>(automat).*Handler)();
    }

    static constexpr AutomatStateRecord kTable[] = {
        {CActivityAutomat::kIdle, &Run<&CActivityAutomat::Idle>, "Idle"},
        {CActivityAutomat::kActivate, &Run<&CActivityAutomat::Activate>, "Activate"},
        {CActivityAutomat::kConnecting, &Run<&CActivityAutomat::Connecting>, "Connecting"},
        {CActivityAutomat::kSend, &Run<&CActivityAutomat::Send>, "Send"},
        {CActivityAutomat::kDisconnect, &Run<&CActivityAutomat::Disconnect>, "Disconnect"},
        {CActivityAutomat::kAbort, &Run<&CActivityAutomat::AbortState>, "Abort"},
        {CActivityAutomat::kError, &Run<&CActivityAutomat::Error>, "Error"},
        {CActivityAutomat::kGetStatus, &Run<&CActivityAutomat::GetStatusState>, "GetStatus"},
        {CActivityAutomat::kConnected, &Run<&CActivityAutomat::Connected>, "Connected"},
        {CActivityAutomat::kWaitSign, &Run<&CActivityAutomat::WaitSign>, "WaitSign"},
        {CActivityAutomat::kReceiveSign, &Run<&CActivityAutomat::ReceiveSign>, "ReceiveSign"},
        {CActivityAutomat::kCheckPorts, &Run<&CActivityAutomat::CheckPorts>, "CheckPorts"},
        kAutomatEndState,
    };
    static constexpr const char* kSequence = "LineActivity";
};

CActivityAutomat::CActivityAutomat(LineActivityServices& services) : m_services(services) {}

// Stop comes before the references are reset, because booking the open connection still needs
// m_connectionCall.
CActivityAutomat::~CActivityAutomat() {
    Stop();
    m_call.Reset();
    m_connectionCall.Reset();
}

bool CActivityAutomat::IsValid(const CActivityAutomat* automat) {
    return IsValidObject(automat, RUNTIME_CLASS(CActivityAutomat));
}

// --- life cycle -----------------------------------------------------------

void CActivityAutomat::Start(int lineIndex) {
    // The index is set before the sequence starts, since the line setup, failures and status are
    // all looked up by it.
    m_nLine = lineIndex;
    m_keepTimeout.Stop();
    m_portCheckTimer.Start(kFirstPortCheckMs);
    m_lineCheckTimer.Start(kFirstLineCheckMs);
    StartSequence(ActivityStates::kSequence, ActivityStates::kTable);
}

// Providers and a running port check are dropped, but m_call is not reset: Idle finds it again and
// goes on with it if its state is a carried one. The check timers keep running too.
void CActivityAutomat::Restart() {
    Stop();
    SetStatus(kStatusReady);
    StartSequence(ActivityStates::kSequence, ActivityStates::kTable);
}

// Waiting for a sign and a transmission failure count as rest, like ready; in those statuses the
// line is active just when its last step moved.
bool CActivityAutomat::IsActive() {
    return m_bMoved || (m_nStatus != kStatusReady && m_nStatus != kStatusWaitingForSign &&
                        m_nStatus != kStatusTransmissionFailure);
}

bool CActivityAutomat::Step() {
    m_bMoved = CAutomat::Step();
    return m_bMoved;
}

void CActivityAutomat::Stop() {
    CAutomat::Stop();
    if (m_pProvider) {
        m_pProvider->DisconnectFromService();
        m_pProvider->Stop();
        // The connection ends here: its costs go to the call that opened it.
        CompleteConnectionIfUsed();
        // The provider has to outlive the booking above, which goes through it.
        m_pProvider.reset();
    }
    if (m_pSignCallProvider) {
        m_pSignCallProvider->DisconnectFromService();
        m_pSignCallProvider->Stop();
        m_pSignCallProvider.reset();
    }
    if (m_pPortCheck) {
        m_pPortCheck->Stop();
        m_pPortCheck.reset();
    }
}

// The call gets its result at once, while the providers and the port check are merely asked to
// abort; they stay owned here until a state handler or Stop drops them.
void CActivityAutomat::Abort() {
    CAutomat::Abort();
    if (CallIsLive()) {
        FinishCall(CCallResult(kResultAborted, ""));
    }
    if (ProviderIsLive()) {
        m_pProvider->Abort();
    }
    if (SignCallProviderIsLive()) {
        m_pSignCallProvider->Abort();
    }
    if (m_pPortCheck) {
        m_pPortCheck->Abort();
    }
}

// --- line facts -----------------------------------------------------------

CLineSetup* CActivityAutomat::Line() {
    // Null for a negative index, and possibly for others, so callers test the result before use.
    return m_nLine >= 0 ? m_services.GetLineSetup(m_nLine) : nullptr;
}

std::int32_t CActivityAutomat::Port() {
    const CLineSetup* line = Line();
    return line != nullptr ? line->m_port : kPortNone;
}

bool CActivityAutomat::IsSignOnly() {
    const CLineSetup* line = Line();
    // Usage 1 marks a line that takes no calls to send; usage 2, tested in StartWaitSign, one that
    // never waits for signs.
    return line != nullptr && line->m_usage == 1;
}

// The order decides when several facts hold: the ISDN ports come first, and the flags count just
// for positive ports. A port above 0 with both m_davedez and m_gsm set is kLineDavedez; one with
// no flag is a modem.
int CActivityAutomat::GetLineKind() {
    const CLineSetup* line = Line();
    if (line == nullptr || line->m_port == kPortNone) {
        return kLineNone;
    }
    if (line->m_port == kPortIsdn || line->m_port == kPortIsdnSecond) {
        return kLineIsdn;
    }
    if (line->m_port > 0) {
        if (line->m_davedez) {
            return kLineDavedez;
        }
        if (line->m_tetra) {
            return kLineTetra;
        }
        if (line->m_gsm) {
            return kLineGsm;
        }
    }
    return kLineModem;
}

// An unusable line hides its failures, and a failure hides the status. With failures 1 and 2 set
// during a send, the answer is kRunFailure1, the lowest one.
int CActivityAutomat::GetRunCondition() {
    if (GetLineKind() == kLineNone) {
        return kRunUnusable;
    }
    if (const CFailure* failures = m_services.GetLineFailures(m_nLine)) {
        if (failures->IsSet(0)) {
            return kRunFailure0;
        }
        if (failures->IsSet(1)) {
            return kRunFailure1;
        }
        if (failures->IsSet(2)) {
            return kRunFailure2;
        }
    }
    return m_nStatus;
}

// Looks at the whole mask, so failures other than 0 to 2 count as well. These make a port check
// worthwhile and stop an unforced sign wait, but they do not make Idle leave a call to another
// line.
bool CActivityAutomat::HasAnyLineFailure() {
    const CFailure* failures = m_services.GetLineFailures(m_nLine);
    return failures != nullptr && failures->GetMask() != 0;
}

bool CActivityAutomat::HasLineFailure012() {
    const CFailure* failures = m_services.GetLineFailures(m_nLine);
    return failures != nullptr && (failures->IsSet(0) || failures->IsSet(1) || failures->IsSet(2));
}

void CActivityAutomat::SetLineFailure(int id, const CCallResult& result) {
    m_services.SetLineFailure(m_nLine, id, result.GetCode(), result.GetInfoText());
}

void CActivityAutomat::ClearLineFailure(int id) {
    // Clearing is setting with code 0 and an empty text.
    m_services.SetLineFailure(m_nLine, id, 0, std::string());
}

void CActivityAutomat::RequestFullInit() {
    if (CLineSetup* line = Line()) {
        line->SetFullInitRequest(true);
    }
}

// Both the tracked reference and the object behind it must be good. The handlers ask again after
// running a provider, because the call can end or disappear meanwhile.
bool CActivityAutomat::CallIsLive() const {
    return m_call.IsAlive() && IsValidPageCall(m_call.Get());
}

bool CActivityAutomat::ProviderIsLive() const {
    return m_pProvider != nullptr && IsValidObject(m_pProvider.get(), RUNTIME_CLASS(CAutomat));
}

bool CActivityAutomat::SignCallProviderIsLive() const {
    return m_pSignCallProvider != nullptr &&
           IsValidObject(m_pSignCallProvider.get(), RUNTIME_CLASS(CAutomat));
}

// Needs a live m_call, which it dereferences without a test. It does not reset m_call; that is
// left to the caller or to a later state.
void CActivityAutomat::FinishCall(const CCallResult& result) {
    m_call->Done(result, true);
}

// --- internal operations --------------------------------------------------

void CActivityAutomat::SetStatus(int status) {
    m_nStatus = status;
    // Counts every setting of a status, also when the new one equals the old.
    ++m_nStatusChanges;
    m_services.SetLineStatus(m_nLine, status);
}

// Books the connection to the call that opened it, if that call still exists. The reference is
// dropped in either case, so a second call books nothing twice.
void CActivityAutomat::CompleteConnection() {
    if (m_pProvider && m_connectionCall.IsAlive() && IsValidPageCall(m_connectionCall.Get())) {
        m_pProvider->CompleteCall(*m_connectionCall);
    }
    m_connectionCall.Reset();
}

// For connections that end outside Disconnect: without a successfully sent call nothing is booked,
// yet the reference is dropped. It reads m_nCallsOnConnection, so the counter may be zeroed only
// afterwards.
void CActivityAutomat::CompleteConnectionIfUsed() {
    if (m_nCallsOnConnection > 0) {
        CompleteConnection();
    }
    m_connectionCall.Reset();
}

// TRUE means the provider is still there and hanging up, with Disconnect as the next state. FALSE
// means it is gone and the state is unchanged, so the caller has to see to the next state itself.
bool CActivityAutomat::ReleaseProvider() {
    if (!ProviderIsLive()) {
        m_pProvider.reset();
        return false;
    }
    if (!m_pProvider->IsDisconnected()) {
        m_pProvider->DisconnectFromService();
        GoState(kDisconnect);
        return true;
    }
    // Disconnected on its own: a connection that carried calls is booked
    // all the same.
    CompleteConnectionIfUsed();
    m_pProvider.reset();
    return false;
}

void CActivityAutomat::DeleteSignCallProvider() {
    m_pSignCallProvider.reset();
}

// Translates a connection result into the line's failures 0, 1 and 2. A result that sets a higher
// failure clears the lower ones: 47 on a line with failure 0 leaves just failure 2 set. Code 7
// leaves an existing failure 2 alone, and a code not listed changes no failure.
void CActivityAutomat::ReportLineResult(const CCallResult& result) {
    const std::int32_t code = result.GetCode();
    if (code != 0) {
        RequestFullInit();
    }
    switch (code) {
    case 0:
        ClearLineFailure(0);
        ClearLineFailure(1);
        ClearLineFailure(2);
        break;
    case 6:
        SetLineFailure(0, result);
        break;
    case 7:
    case 35:
        ClearLineFailure(0);
        SetLineFailure(1, result);
        break;
    case 9:
    case 47:
        ClearLineFailure(0);
        ClearLineFailure(1);
        // Code 9 clears failures 0 and 1 but sets none here; CheckPorts, by contrast, records it
        // as failure 2.
        if (code == 47) {
            SetLineFailure(2, result);
        }
        break;
    case 11:
    case 33:
        ClearLineFailure(0);
        break;
    default:
        break;
    }
}

// TRUE when a check was started and CheckPorts is the next state. A recorded failure is reason
// enough to check, even with both check settings off, so that a line can lose its failure again.
bool CActivityAutomat::StartPortCheckIfDue() {
    const LineActivitySettings& settings = m_settings;
    if (settings.checkPorts && !m_portCheckTimer.IsRunning()) {
        m_portCheckTimer.Start(Seconds(settings.checkPortsInterval));
    }
    if (settings.checkLines && !m_lineCheckTimer.IsRunning()) {
        m_lineCheckTimer.Start(Seconds(settings.checkLinesInterval));
    }
    // A live sign provider or a locked port holds the check back without touching the timer, so it
    // starts as soon as the obstacle goes.
    if ((HasAnyLineFailure() || settings.checkPorts || settings.checkLines) &&
        !SignCallProviderIsLive() && m_services.GetPortLock() == 0 &&
        m_portCheckTimer.IsExpired()) {
        m_pPortCheck = m_services.CreatePortCheck(m_nLine);
        if (!m_pPortCheck) {
            // Nothing can check this line's port: the period starts anew.
            m_portCheckTimer.Start(Seconds(settings.checkPortsInterval));
            return false;
        }
        // A line check has no start of its own but rides on a port check. With intervals of 60 s
        // for ports and 100 s for lines, it comes with the second port check, at about 120 s.
        const bool lineCheckDue = settings.checkLines && m_lineCheckTimer.IsExpired();
        m_pPortCheck->Start(m_nLine, lineCheckDue);
        if (lineCheckDue) {
            // The line period counts from the start of the check; the port period is started anew
            // by CheckPorts at its end.
            m_lineCheckTimer.Start(Seconds(settings.checkLinesInterval));
        }
        GoState(kCheckPorts);
        return true;
    }
    if (!settings.checkPorts && !settings.checkLines && m_portCheckTimer.IsExpired()) {
        // The timer then only paces the sign-wait hold-off.
        m_signWaitHoldOff.Stop();
        m_portCheckTimer.Start(Seconds(settings.checkPortsInterval));
    }
    return false;
}

// TRUE when WaitSign is the next state. `forced` skips just the test for failures and waiting
// calls; usage, port, hold-off, lock, mode and failures 0 to 2 still refuse.
bool CActivityAutomat::StartWaitSign(bool forced) {
    const LineActivitySettings& settings = m_settings;
    bool callFound = false;
    if (!IsSignOnly()) {
        // Asks merely whether a call is waiting; the reference is not kept. A sign-only line has
        // no use for the answer.
        callFound = IsValidPageCall(m_services.GetNextCallForLine(false, GetLineKind()).Get());
    }
    const CLineSetup* line = Line();
    if (line == nullptr || line->m_usage == 2) {
        return false;
    }
    if (!forced && (HasAnyLineFailure() || callFound)) {
        return false;
    }
    if (line->m_port == kPortNetwork) {
        return false;
    }
    if (m_signWaitHoldOff.IsRunning() && !m_signWaitHoldOff.IsExpired()) {
        return false;
    }
    if (m_services.GetPortLock() != 0 || settings.signModeLine == 0) {
        return false;
    }
    // Mode 0 never waits, mode 1 waits while some call still expects a sign, and other modes wait
    // without that condition.
    if (settings.signModeLine == 1 && !m_services.HasSignPendingCall()) {
        return false;
    }
    if (HasLineFailure012()) {
        return false;
    }
    // A sign provider left from an earlier wait, for instance one interrupted by a disconnect, is
    // used again.
    if (!SignCallProviderIsLive()) {
        m_pSignCallProvider = m_services.CreateSignCallProvider(line->m_port);
        if (!m_pSignCallProvider) {
            // No voice provider for this line: nothing to wait with.
            return false;
        }
        m_pSignCallProvider->SetLine(m_nLine);
    }
    GoState(kWaitSign);
    return true;
}

// Common end of a failed connect or send; the provider must be live on entry. The call is first
// detached from the provider, then given a retry or a result unless it already has one, and at
// last dropped by the line.
void CActivityAutomat::HandleFailedAttempt(const CCallResult& result) {
    if (CallIsLive()) {
        m_pProvider->ReleaseCall(*m_call);
        if (IsQueryState(m_call->m_state)) {
            m_call->ScheduleRetry(result);
        } else if (!m_call->IsFinished() && m_call->m_state != kStateFailed) {
            FinishCall(result);
        }
    }
    m_call.Reset();
    ReleaseProvider();
    m_keepTimeout.Stop();
    // An incoming call kept the line from dialling, so the line turns to receiving it. If the sign
    // wait is refused and the provider is still hanging up, the Disconnect state chosen by
    // ReleaseProvider stands.
    if (result.GetCode() == kResultIncomingCall) {
        if (!StartWaitSign(true) && !ProviderIsLive()) {
            GoState(kIdle);
        }
        return;
    }
    // Error releases a provider still connected again, which then reaches
    // Disconnect and books the connection.
    GoState(kError);
}

// --- states ---------------------------------------------------------------

void CActivityAutomat::Idle() {
    // Read again at each step, so changed settings take effect without a restart.
    m_settings = m_services.GetActivitySettings();
    if (TakeStateChanged()) {
        SetStatus(CallIsLive() ? kStatusConnected : kStatusReady);
        // While the line keeps its provider, the call that opened the
        // connection stays, so that the connection's costs can be booked
        // to it when the provider disconnects or goes.
        if (!ProviderIsLive()) {
            m_connectionCall.Reset();
        }
    }
    if (Port() == kPortNone) {
        return;
    }
    // Nothing to send: the line winds down one thing per step, first the provider, without regard
    // to its keep time, then a leftover call, and only then turns to port checks and sign waiting.
    if (!m_services.HasActiveCalls() || IsSignOnly()) {
        if (ProviderIsLive()) {
            ReleaseProvider();
            return;
        }
        if (CallIsLive()) {
            m_call.Reset();
            GoState(kIdle);
            return;
        }
        if (StartPortCheckIfDue()) {
            return;
        }
        if (m_settings.signModeLine == 2 || IsSignOnly()) {
            StartWaitSign(false);
        }
        return;
    }
    if (CallIsLive()) {
        // A call still held here comes from an earlier state or from before a restart. It goes on
        // if its state allows; otherwise the line lets go of it.
        if (IsCarriedState(m_call->m_state)) {
            GoState(kActivate);
        } else {
            m_call.Reset();
            GoState(kIdle);
        }
        return;
    }
    // The lock stops new calls from being taken; a call already held was dealt with above.
    if (m_services.GetPortLock() != 0) {
        return;
    }
    const bool connected = ProviderIsLive() && m_pProvider->IsConnected();
    m_call = m_services.GetNextCallForLine(connected, GetLineKind());
    // A line with failure 0, 1 or 2 passes a call on only when checks are enabled to clear the
    // failure and there are two lines or more. A single line tries in spite of its failure, and
    // calls that need no line are not held up.
    if (CallIsLive() && m_call->GetLineKindMask() != kNoLineNeeded &&
        (m_settings.checkPorts || m_settings.checkLines) && m_services.GetLineCount() >= 2 &&
        HasLineFailure012()) {
        // Another line takes it while this one keeps checking its port.
        m_call.Reset();
        StartPortCheckIfDue();
        return;
    }
    if (CallIsLive()) {
        GoState(kActivate);
        return;
    }
    m_call.Reset();
    if (ProviderIsLive()) {
        // The search for a call came first, so after a disconnect a provider is reused when a call
        // is already waiting and goes otherwise. It is kept longer only while the timer started by
        // a refusal in Activate runs and its result is 0.
        if (m_pProvider->GetResult() != 0 || !m_keepTimeout.IsRunning() ||
            m_keepTimeout.IsExpired()) {
            ReleaseProvider();
        }
        return;
    }
    if (StartPortCheckIfDue()) {
        return;
    }
    if (StartWaitSign(false)) {
        return;
    }
    // Housekeeping for the whole call list, done in steps where the line has found nothing else to
    // do.
    m_services.CheckCallTimeouts();
    m_services.MoveDoneCallsToLog();
}

// Gets one call from chosen to sending or connecting over several steps. Each pass settles the
// first thing in the way, such as a sign wait, a call without a begun attempt or a provider of the
// wrong type, and returns; the next pass starts from the top.
void CActivityAutomat::Activate() {
    m_settings = m_services.GetActivitySettings();
    if (!CallIsLive()) {
        m_call.Reset();
        GoState(kIdle);
        return;
    }
    if (SignCallProviderIsLive()) {
        // The sign wait gives way to the call first.
        if (m_pSignCallProvider->Run() && !m_pSignCallProvider->IsDisconnected()) {
            m_pSignCallProvider->DisconnectFromService();
        } else if (m_pSignCallProvider->Run()) {
            DeleteSignCallProvider();
        } else if (!m_pSignCallProvider->IsAbortRequested()) {
            m_pSignCallProvider->Abort();
        }
        return;
    }
    // An attempt must have begun before a provider sees the call. After BeginAttempt the step is
    // repeated, so the call's new state goes through the same tests.
    if (!IsCarriedState(m_call->m_state)) {
        if (m_call->IsFinished()) {
            GoState(kAbort);
        } else if (m_call->BeginAttempt()) {
            RepeatState();
        } else {
            // A state no attempt can begin from: the call is left to the
            // engine rather than stepped on for ever.
            m_call.Reset();
            GoState(kIdle);
        }
        return;
    }
    const std::uint16_t targetType = m_call->GetReceiverType();
    // A provider serves one receiver type. If it must hang up first, the way leads through
    // Disconnect and Idle back here with the same call; if it is already disconnected, the next
    // step creates the new one.
    if (ProviderIsLive() && m_nProviderType != targetType) {
        ReleaseProvider();
        return;
    }
    if (!ProviderIsLive()) {
        CServiceProviderInfoArray& providers = m_services.GetProviders();
        m_pProvider = providers.Create(targetType);
        m_nProviderType = targetType;
        if (!ProviderIsLive()) {
            m_pProvider.reset();
            // Bit test on the type's line kinds: a mask of 5 contains bit 4 and counts as ISDN, a
            // mask of 3 does not. It decides whether the call fails for want of a port or for an
            // unknown type.
            const bool isdnType = (providers.GetLineKindMask(targetType) & kIsdnLineKindBit) != 0;
            FinishCall(CCallResult(isdnType && !m_services.IsIsdnAvailable()
                                       ? kResultPortNotAvailable
                                       : kResultUnknownProviderType,
                                   ""));
            return;
        }
        // The provider is prepared and given its line before the next step lets it check a call or
        // connect.
        m_services.PrepareProvider(*m_pProvider);
        m_pProvider->SetLine(m_nLine);
        RepeatState();
        return;
    }
    if (m_pProvider->IsConnected()) {
        // An open connection of the right type takes the call directly, without connecting again.
        if (m_pProvider->CheckCall(*m_call)) {
            m_pProvider->SendCall(*m_call);
            GoState(kSend);
            return;
        }
    } else if (m_pProvider->CheckCall(*m_call)) {
        if (ProviderIsLive()) {
            // A connection that ended on its own is booked before the next opens.
            CompleteConnectionIfUsed();
            m_pProvider->ConnectToService();
            // Zeroed after the booking above, which still needs the old connection's count.
            m_nCallsOnConnection = 0;
            GoState(kConnecting);
        } else {
            ReleaseProvider();
            GoState(kIdle);
        }
        return;
    }
    // Refused: the provider has finished with the reason.
    FinishCall(CCallResult(m_pProvider->GetResult(), m_pProvider->GetErrorText()));
    // The state is not changed here: the next step finds the call finished and goes to Abort, or
    // finds it gone and goes to Idle. The timer is what allows Idle to keep the provider for a
    // while.
    m_keepTimeout.Start(kKeepProviderMs);
}

void CActivityAutomat::Connecting() {
    m_settings = m_services.GetActivitySettings();
    if (TakeStateChanged()) {
        SetStatus(kStatusConnecting);
        // Kept apart from m_call, which later calls on the same connection replace.
        m_connectionCall = m_call;
    }
    // While the remote access service runs, the provider's Run is not called; the stop is
    // requested at each step until the service is gone, and only then does the connecting go on.
    if (m_settings.controlRasService) {
        if (m_services.IsRemoteAccessServiceRunning()) {
            SetStatus(kStatusStoppingRemoteAccess);
            m_services.StopRemoteAccessService(kRemoteAccessStopWaitMs);
            return;
        }
    }
    if (m_nStatus == kStatusStoppingRemoteAccess) {
        SetStatus(kStatusConnecting);
    }
    if (CallIsLive() && !m_call->IsFinished()) {
        const COleDateTime now = COleDateTime::GetCurrentTime();
        // The sign deadline applies just to calls with sign steps and is tested before the general
        // one, so it names the reason when both have passed. A deadline equal to the present time
        // counts as expired.
        if (m_call->GetSignStepCount() > 0 && !(now < m_call->m_signDeadline)) {
            FinishCall(CCallResult(kResultSignPeriodExpired, ""));
        } else if (!(now < m_call->m_callDeadline)) {
            FinishCall(CCallResult(kResultSendPeriodExpired, ""));
        }
    }
    if (!CallIsLive()) {
        m_call.Reset();
        GoState(kDisconnect);
        return;
    }
    // Also reached right after a deadline has expired above. The provider may be in the middle of
    // connecting, hence the abort before the state changes.
    if (m_call->IsFinished()) {
        m_call.Reset();
        if (ProviderIsLive()) {
            m_pProvider->Abort();
        }
        GoState(kAbort);
        return;
    }
    if (m_call->m_state == kStateAbortRequested) {
        GoState(kAbort);
        return;
    }
    if (ProviderIsLive() && !m_pProvider->Run()) {
        return;
    }
    if (!ProviderIsLive()) {
        GoState(kIdle);
        return;
    }
    // Read before HandleFailedAttempt, which may release the provider that holds it.
    const CCallResult result(m_pProvider->GetResult(), m_pProvider->GetErrorText());
    // An offline provider's result says nothing about the line, so it may neither set nor clear
    // line failures.
    if (!m_pProvider->IsOffline()) {
        ReportLineResult(result);
    }
    if (result.GetCode() != 0) {
        HandleFailedAttempt(result);
        return;
    }
    // The provider reports success but has no connection, so the call must not be handed to it.
    if (!m_pProvider->IsConnected()) {
        FinishCall(CCallResult(kResultConnectionDropped, ""));
        GoState(kIdle);
        return;
    }
    if (!m_pProvider->IsOffline()) {
        ClearLineFailure(2);
    }
    // A call in a query state was handed over before; sending it again could deliver it twice, so
    // its delivery is asked for instead.
    if (IsQueryState(m_call->m_state)) {
        m_pProvider->QueryDeliveryState(*m_call);
        GoState(kGetStatus);
    } else {
        m_pProvider->SendCall(*m_call);
        GoState(kSend);
    }
}

void CActivityAutomat::Send() {
    m_settings = m_services.GetActivitySettings();
    if (TakeStateChanged()) {
        // Started on entry alone, so the limit covers the whole send of one call and is not
        // extended by the steps.
        m_stateGuard.Start(kSendGuardMs);
        SetStatus(kStatusSending);
    }
    if (!ProviderIsLive()) {
        GoState(kIdle);
        return;
    }
    if (m_stateGuard.IsExpired()) {
        // The send never finished: the call ends this attempt with a
        // result (retried when it may be), and the provider's stuck
        // sequence gives way to a disconnect, whose guard bounds it.
        RequestFullInit();
        const CCallResult result(kResultTransmissionFailed,
                                 "CActivityAutomat::Send: No end of the send within 600 s.");
        if (CallIsLive()) {
            // The provider lets go of the call before the call is retried or finished.
            m_pProvider->ReleaseCall(*m_call);
            if (IsQueryState(m_call->m_state)) {
                m_call->ScheduleRetry(result);
            } else if (!m_call->IsFinished() && m_call->m_state != kStateFailed) {
                FinishCall(result);
            }
        }
        m_call.Reset();
        m_keepTimeout.Stop();
        m_pProvider->Stop();
        m_pProvider->DisconnectFromService();
        GoState(kDisconnect);
        return;
    }
    try {
        if (!CallIsLive()) {
            GoState(kDisconnect);
            return;
        }
        // Tested before Run, so an abort request ends the send without another step of the
        // provider.
        if (m_call->m_state == kStateAbortRequested) {
            GoState(kAbort);
            return;
        }
    } catch (const std::exception&) {
        m_call.Reset();
        GoState(kIdle);
        return;
    }
    if (!m_pProvider->Run()) {
        return;
    }
    try {
        if (!CallIsLive()) {
            m_call.Reset();
            GoState(kIdle);
            return;
        }
        const std::uint16_t state = m_call->m_state;
        const int steps = m_call->GetSignStepCount();
        // With 3 sign steps the value is TRUE from m_signStep 3 on; a call without sign steps
        // never has it.
        const bool allStepsUsed = steps > 0 && m_call->m_signStep >= steps;
        // The call's state was changed elsewhere during the send, to one this line does not know
        // as a result of its own work. The line drops the call without giving it a result.
        if (!IsCarriedState(state) && !m_call->IsSignPending() && !allStepsUsed &&
            state != kStateFailed) {
            m_call.Reset();
            GoState(kIdle);
            return;
        }
    } catch (const std::exception&) {
        m_call.Reset();
        GoState(kIdle);
        return;
    }
    const CCallResult result(m_pProvider->GetResult(), m_pProvider->GetErrorText());
    if (result.GetCode() != 0) {
        RequestFullInit();
        HandleFailedAttempt(result);
        return;
    }
    // Counts successful sends only. The number limits the calls per connection and decides in
    // CompleteConnectionIfUsed whether there is anything to book.
    ++m_nCallsOnConnection;
    if (!CallIsLive()) {
        m_call.Reset();
        GoState(kConnected);
        return;
    }
    try {
        m_pProvider->AfterCall(*m_call);
        m_services.CountSentCall();
        m_call->m_serviceCallId = m_pProvider->GetServiceCallId();
        const std::uint16_t state = m_call->m_state;
        // In the states listed the call has more to come, such as a sign or a further attempt, so
        // finishing it with success now would end it too early.
        if (!m_call->IsFinished() && state != kStateFailed && state != kStateWaiting &&
            state != kStateLineFailureWait && state != kStateWaitingForSign &&
            state != kStateReady && state != kStateInProcess) {
            FinishCall(CCallResult(kResultOk, ""));
        }
    } catch (const std::exception&) {
        // The booking failed; the call stays the engine's.
    }
    m_call.Reset();
    // With a limit of 3, the connection stays open for a waiting call after the first and second
    // send; after the third, 3 < 3 fails and the provider is released.
    if (m_nCallsOnConnection < m_pProvider->GetMaxCallsPerConnection() &&
        m_pProvider->IsConnected() && m_services.HasWaitingCall()) {
        if (ProviderIsLive()) {
            GoState(kConnected);
        }
        return;
    }
    // If the provider was already disconnected it is gone now and no state was chosen; the next
    // step then finds no provider and goes to Idle.
    ReleaseProvider();
    m_keepTimeout.Stop();
}

// Waits until the provider has hung up, books the connection and returns to Idle or Error. The
// guard set on entry bounds the whole wait, including repeated requests to disconnect.
void CActivityAutomat::Disconnect() {
    if (TakeStateChanged()) {
        SetStatus(kStatusHangingUp);
        m_disconnectGuard.Start(kDisconnectGuardMs);
    }
    if (!ProviderIsLive()) {
        m_pProvider.reset();
    } else if (m_disconnectGuard.IsExpired()) {
        // A provider that cannot hang up is dropped, not asked again: the
        // line must come back. Its connection is booked all the same.
        m_pProvider->Stop();
        CompleteConnection();
        m_pProvider.reset();
    }
    if (!ProviderIsLive()) {
        GoState(kIdle);
        return;
    }
    if (!m_pProvider->Run()) {
        return;
    }
    if (!m_pProvider->IsDisconnected()) {
        m_pProvider->DisconnectFromService();
        return;
    }
    // Booked whatever the number of calls sent, since an opened connection may cost something
    // without them. The opener's reference is dropped here, so a later release of the kept
    // provider does not book it again.
    CompleteConnection();
    // The provider stays for the next call of its type.
    GoState(m_pProvider->GetResult() != 0 ? kError : kIdle);
}

void CActivityAutomat::AbortState() {
    if (TakeStateChanged()) {
        SetStatus(kStatusAborting);
    }
    // Finishes a call whose abort was requested; a call that came here finished keeps the result
    // it has.
    if (CallIsLive() && m_call->m_state == kStateAbortRequested) {
        FinishCall(CCallResult(kResultAborted, ""));
    }
    m_call.Reset();
    if (ProviderIsLive()) {
        m_pProvider->DisconnectFromService();
        GoState(kDisconnect);
    } else {
        GoState(kIdle);
    }
}

void CActivityAutomat::Error() {
    if (TakeStateChanged()) {
        SetStatus(kStatusTransmissionFailure);
        // The call got its result or its retry before this state was entered, so the line just
        // lets go of it.
        m_call.Reset();
    }
    if (ProviderIsLive()) {
        m_pProvider->Abort();
        // When the provider has hung up already, this drops it and the state stays; the next step
        // goes on to Idle.
        ReleaseProvider();
    } else {
        GoState(kIdle);
    }
}

// Waits for the answer to the delivery query. Code 0 finishes the call as sent, another code plans
// a retry. The line then goes on to Connected in both cases, so an open connection can serve the
// next call.
void CActivityAutomat::GetStatusState() {
    if (TakeStateChanged()) {
        SetStatus(kStatusQueryingDelivery);
    }
    if (!ProviderIsLive()) {
        GoState(kIdle);
        return;
    }
    if (!m_pProvider->Run()) {
        return;
    }
    if (!CallIsLive()) {
        GoState(kDisconnect);
        return;
    }
    if (m_call->m_state == kStateAbortRequested) {
        GoState(kAbort);
        return;
    }
    // The call was moved on elsewhere while the query ran, so the answer is not applied; Idle
    // drops the reference.
    if (!IsCarriedState(m_call->m_state)) {
        GoState(kIdle);
        return;
    }
    const CCallResult result(m_pProvider->GetResult(), m_pProvider->GetErrorText());
    if (result.GetCode() == 0) {
        FinishCall(CCallResult(kResultOk, ""));
    } else {
        m_call->ScheduleRetry(result);
    }
    GoState(kConnected);
}

// Passed through in one step: it sorts out a lost connection and otherwise leaves the choice of
// the next call to Idle, which tells the services that a connection is open.
void CActivityAutomat::Connected() {
    if (ProviderIsLive() && !m_pProvider->IsConnected() && ReleaseProvider()) {
        // The connection was lost: its disconnect books its costs.
        return;
    }
    GoState(kIdle);
}

void CActivityAutomat::WaitSign() {
    m_settings = m_services.GetActivitySettings();
    if (TakeStateChanged()) {
        SetStatus(kStatusWaitingForSign);
    }
    if (!SignCallProviderIsLive()) {
        m_pSignCallProvider.reset();
        GoState(kIdle);
        return;
    }
    // The line cannot wait while its sending provider holds it. If that one must hang up first,
    // the sign provider stays and a later StartWaitSign takes it up again.
    if (ProviderIsLive()) {
        ReleaseProvider();
        return;
    }
    ServiceProvider& signProvider = *m_pSignCallProvider;
    if (!signProvider.IsActive()) {
        signProvider.WaitForSignCall();
        const CCallResult result(signProvider.GetResult(), signProvider.GetErrorText());
        // Results of class 0 and 1 leave the line waiting; a higher class is recorded against the
        // line and ends the wait.
        if (result.GetClass() > 1) {
            ReportLineResult(result);
            GoState(kIdle);
            return;
        }
    } else if (signProvider.Run()) {
        if (!signProvider.IsDisconnected()) {
            signProvider.DisconnectFromService();
        } else {
            const std::int32_t code = signProvider.GetResult();
            if (code == 0) {
                m_signWaitHoldOff.Stop();
            } else if (code != kResultAborted && code != 11) {
                m_signWaitHoldOff.Start(Seconds(m_settings.checkPortsInterval));
            }
            DeleteSignCallProvider();
        }
    } else if (signProvider.IsConnected()) {
        GoState(kReceiveSign);
        return;
    } else if (!IsSignOnly()) {
        const int kind = GetLineKind();
        const bool callFound = IsValidPageCall(m_services.GetNextCallForLine(false, kind).Get());
        // Reasons to leave the wait for other work: no sign expected any more in mode 1, waiting
        // switched off, a call to send, a port check due, or a locked port. A sign-only line does
        // not test them and waits on.
        const bool giveUp =
            (!m_services.HasSignPendingCall() && m_settings.signModeLine == 1) ||
            m_settings.signModeLine == 0 || callFound ||
            ((m_settings.checkPorts || m_settings.checkLines) && m_portCheckTimer.IsExpired()) ||
            m_services.GetPortLock() != 0;
        if (giveUp) {
            if (!signProvider.IsAbortRequested()) {
                signProvider.Abort();
            }
            // A sign provider that is busy may be taking a call and is left to finish. Otherwise
            // the call is fetched again, since the test above kept no reference, and Activate ends
            // the sign provider first.
            if (callFound && !signProvider.IsBusy()) {
                m_call = m_services.GetNextCallForLine(false, kind);
                if (CallIsLive()) {
                    GoState(kActivate);
                    return;
                }
                m_call.Reset();
            }
        }
    }
    m_services.CheckCallTimeouts();
    m_services.MoveDoneCallsToLog();
}

void CActivityAutomat::ReceiveSign() {
    if (TakeStateChanged()) {
        SetStatus(kStatusReceivingSign);
    }
    if (!SignCallProviderIsLive()) {
        m_pSignCallProvider.reset();
        GoState(kIdle);
        return;
    }
    if (!m_pSignCallProvider->Run()) {
        return;
    }
    if (!m_pSignCallProvider->IsDisconnected()) {
        m_pSignCallProvider->DisconnectFromService();
        return;
    }
    // The state is left on the next step, which finds no sign provider and goes to Idle.
    DeleteSignCallProvider();
}

void CActivityAutomat::CheckPorts() {
    m_settings = m_services.GetActivitySettings();
    if (TakeStateChanged()) {
        SetStatus(kStatusCheckingPort);
        m_stateGuard.Start(kCheckPortsGuardMs);
    }
    if (!m_pPortCheck) {
        GoState(kIdle);
        return;
    }
    // The status test makes this happen once, when the check passes from the port to the line.
    if (m_nStatus == kStatusCheckingPort &&
        m_pPortCheck->GetPhase() == LinePortCheck::kLineCheckRunning) {
        SetStatus(kStatusCheckingLine);
    }
    // Shared end of a finished and a timed-out check. The port period starts here, so it counts
    // from the end of the check. The check object is gone afterwards, so its result must be read
    // before.
    const auto endCheck = [this] {
        m_pPortCheck->Stop();
        m_pPortCheck.reset();
        m_portCheckTimer.Start(Seconds(m_settings.checkPortsInterval));
        GoState(kIdle);
    };
    // A timeout says nothing definite about the line, so its recorded failures stay as they are.
    if (m_stateGuard.IsExpired()) {
        TraceSetColor(0x800000FF);
        TracePrintf("CPageEngine::CheckPorts: Timeout checking port/line %d\n", m_nLine);
        endCheck();
        return;
    }
    if (!m_pPortCheck->Run()) {
        return;
    }
    const CCallResult result(m_pPortCheck->GetResult(), m_pPortCheck->GetErrorText());
    const bool lineCheckRan = m_pPortCheck->GetPhase() == LinePortCheck::kLineCheckRunning;
    switch (result.GetCode()) {
    case 0:
    case 10:
    case 11:
    case 134:
        ClearLineFailure(0);
        ClearLineFailure(1);
        // Failure 2 may be cleared by a check that tested the line, or by a port check when line
        // checks are off. With checkLines on, a plain port check ending with 0 clears 0 and 1 and
        // leaves failure 2.
        if (!m_settings.checkLines || lineCheckRan) {
            ClearLineFailure(2);
        }
        m_signWaitHoldOff.Stop();
        break;
    case 5:
    case 6:
        SetLineFailure(0, result);
        break;
    case 7:
    case 8:
    case 35:
        ClearLineFailure(0);
        SetLineFailure(1, result);
        break;
    case 9:
    case 28:
    case 47:
        ClearLineFailure(0);
        ClearLineFailure(1);
        if (!m_settings.checkLines || lineCheckRan) {
            SetLineFailure(2, result);
        }
        break;
    case 4:
        // Code 4 is charged to the phase it came from: failure 1 for the port, failure 2 for the
        // line, each only if that check is enabled. Unlike the codes above, it clears nothing.
        if (m_settings.checkPorts && !lineCheckRan) {
            SetLineFailure(1, result);
        } else if (m_settings.checkLines && lineCheckRan) {
            SetLineFailure(2, result);
        }
        break;
    default:
        break;
    }
    endCheck();
}

// --- the array ------------------------------------------------------------

void CActivityAutomatArray::Add(std::unique_ptr<CActivityAutomat> automat) {
    // The array becomes the owner, and an automaton's index is its place in the order of adding.
    m_automats.push_back(std::move(automat));
}

// Null for an index out of range, and for a slot whose automaton DeleteAll has already destroyed.
// The array keeps ownership of what it returns.
CActivityAutomat* CActivityAutomatArray::GetAt(int index) const {
    return index >= 0 && index < GetCount() ? m_automats[static_cast<std::size_t>(index)].get()
                                            : nullptr;
}

void CActivityAutomatArray::DeleteAll() {
    try {
        for (auto& automat : m_automats) {
            // Destroyed one at a time, each stopping its line and booking its connection, while
            // the array keeps its size; the empty slots go with the clear below.
            automat.reset();
        }
    } catch (const std::exception&) {
        // The rest are dropped with the array below.
    }
    m_automats.clear();
}

void CActivityAutomatArray::RestartAll() {
    try {
        for (auto& automat : m_automats) {
            // Empty slots and invalid automata are skipped; the others restart in index order.
            if (CActivityAutomat::IsValid(automat.get())) {
                automat->Restart();
            }
        }
    } catch (const std::exception&) {
        // The automata after the failing one keep their state.
    }
}
