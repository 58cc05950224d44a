// The VEZO-API provider: settings, the call's sequences and the resident
// instance that keeps the VEZO client up.
#include "server/providers/vezo/service_provider_daks_api.h"

#include "server/model/engine_services.h"
#include "server/providers/vezo/vezo_server.h"

// Rings a recipient through the one VEZO client shared by all lines, sends the message text into
// the call and takes the keys that come back as confirmation or signature. Each step of a call
// starts a sequence whose State methods are run repeatedly; they serve the client, look at its
// progress without blocking and then wait, move on or finish with a result. CheckCall,
// ConnectToService, SendCall and DisconnectFromService follow each other in that order on the slot
// from GetLine. Beside the calls, Activate, Poll and Deactivate keep the same client connected and
// logged in and report its failure to the engine.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderDAKSapi, CServiceProviderAutomatOffline)

struct DaksApiStates {
    using C = CServiceProviderDAKSapi;
    // The cast holds because the state tables below are started by this class alone.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void ConnectServer(CAutomat& a) { Of(a).StateConnectServer(); }
    static void Login(CAutomat& a) { Of(a).StateLogin(); }
    static void ConnectCall(CAutomat& a) { Of(a).StateConnectCall(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void DisconnectCall(CAutomat& a) { Of(a).StateDisconnectCall(); }
};

namespace {

using C = CServiceProviderDAKSapi;
using S = DaksApiStates;

// The tables are handed over without a count, so kAutomatEndState must stay the last record of
// each.
constexpr AutomatStateRecord kConnectCallStates[] = {
    {C::kStateConnectServer, &S::ConnectServer, "ConnectServer"},
    {C::kStateLogin, &S::Login, "Login"},
    {C::kStateConnectCall, &S::ConnectCall, "ConnectCall"},
    kAutomatEndState};
constexpr AutomatStateRecord kSendMessageStates[] = {
    {C::kStateSendMessage, &S::SendMessage, "SendMessage"},
    {C::kStateDisconnectCall, &S::DisconnectCall, "DisconnectCall"},
    kAutomatEndState};
constexpr AutomatStateRecord kDisconnectCallStates[] = {
    {C::kStateDisconnectCall, &S::DisconnectCall, "DisconnectCall"}, kAutomatEndState};

// The first attempt counts too, so there is one retry.
constexpr int kConnectAttempts = 2;
constexpr std::uint16_t kConnected = 10;
constexpr const char* kSignSource = "VEZO";

// The code point at `index` of UTF-8 text and its length in bytes; a byte
// that starts no valid sequence counts as one character.
char32_t NextCodePoint(const std::string& text, std::size_t index, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t count = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        value = lead & 0x07;
    } else {
        // A length of 1 even for a bad byte keeps the loop in MakePlain moving forward.
        length = 1;
        return 0xFFFD;
    }
    if (index + count > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < count; ++i) {
        const auto next = static_cast<unsigned char>(text[index + i]);
        // Just the lead byte is given up, and the byte that broke the sequence is read afresh:
        // 0xC3 followed by 'A' gives one replacement character and then 'A'.
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        // Each following byte adds six bits: for 0xC3 0xA4 the value is 3 * 64 + 0x24 = 0xE4, the
        // letter ä.
        value = (value << 6) | (next & 0x3F);
    }
    length = count;
    return value;
}

} // namespace

CServiceProviderDAKSapi::CServiceProviderDAKSapi() {
    // A wait of zero, so the first Poll that finds the client down need not hold back its attempt
    // to connect.
    m_reconnectTimeout.Start(0);
}

CServiceProviderDAKSapi::~CServiceProviderDAKSapi() = default;

CPhoneNumber CServiceProviderDAKSapi::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderDAKSapi::MakePlain(const std::string& text) {
    std::string plain;
    // The result never outgrows the input: an umlaut takes two bytes in UTF-8 and becomes two
    // letters, and everything else shrinks or keeps its size.
    plain.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        std::size_t length = 1;
        const char32_t character = NextCodePoint(text, index, length);
        index += length;
        switch (character) {
        case U'ä':
            plain += "ae";
            break;
        case U'ö':
            plain += "oe";
            break;
        case U'ü':
            plain += "ue";
            break;
        case U'ß':
            plain += "ss";
            break;
        case U'Ä':
            plain += "Ae";
            break;
        case U'Ö':
            plain += "Oe";
            break;
        case U'Ü':
            plain += "Ue";
            break;
        default:
            // Whatever lies above 'z' becomes '?', which includes '{' and '~' as well as the
            // replacement character for bad bytes.
            plain += character > U'z' ? '?' : static_cast<char>(character);
            break;
        }
    }
    return plain;
}

// Several causes share one result, and a cause not listed counts as no connection. A result must
// not be negative, since StateConnectCall uses -1 for a call still being waited for.
std::int32_t CServiceProviderDAKSapi::ResultOfCause(std::uint16_t cause) {
    switch (cause) {
    case 1:
    case 3:
    case 22:
    case 28:
    case 87:
        return kResultRecipientUnknown;
    case 17:
        return kResultBusy;
    case 21:
        return kResultConnectionDropped;
    case 29:
        return 33;
    case 34:
    case 57:
        return kResultPortNotAvailable;
    case 38:
        return 47;
    case 52:
        return 133;
    default:
        return kResultNoConnection;
    }
}

// Const because GetCapabilities calls it, although it fills members. The last setting goes to the
// shared client and so applies to all lines at once.
void CServiceProviderDAKSapi::ReadSettings() const {
    m_sApiServer = GetSetting("ApiServer", "");
    m_nApiPort = GetSettingLong("ApiPort", 2800);
    m_sProtocolVersion = GetSetting("ProtocolVersion", "VEZO-API-12");
    m_sSerialNumber = GetSetting("SerialNumber", "");
    m_sHostApplicationName = GetSetting("HostApplicationName", "Sarnivel");
    m_nSessionNumber = GetSettingLong("SessionNumber", 0);
    m_sSessionName = GetSetting("SessionName", "Valdrin");
    m_sCallingName = MakePlain(GetSetting("CallingName", ""));
    m_sCallingNumber = GetSetting("CallingNumber", "");
    TheVezoServer().SetDisableMultipleCalls(GetSettingLong("DisableMultipleCalls", 0) != 0);
}

std::uint32_t CServiceProviderDAKSapi::GetCapabilities() const {
    ReadSettings();
    return m_sApiServer.empty() ? 0 : kCapabilityRunsWithEngine;
}

// The outcome is not known on return; callers look at GetLoginState on later passes. ReadSettings
// must have filled the members before.
void CServiceProviderDAKSapi::Login() {
    (void)TheVezoServer().Login(m_sSessionName, m_nSessionNumber, m_sHostApplicationName,
                                m_sProtocolVersion, m_sSerialNumber);
}

// --- the call ---------------------------------------------------------------

bool CServiceProviderDAKSapi::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomatOffline::CheckCall(call)) {
        return false;
    }
    // ConnectToService and the states dial this stored number, so a call has to pass CheckCall
    // first.
    m_sCalledNumber = FormatRecipientNumber(call.GetReceiverNumber());
    if (m_sCalledNumber.empty()) {
        // A sequence without states, started just so that Finish can leave a result for the
        // caller.
        StartSequence("CheckCall", nullptr);
        Finish(kResultRecipientUnknown);
        return false;
    }
    return true;
}

void CServiceProviderDAKSapi::ConnectToService() {
    StartSequence("ConnectCall", kConnectCallStates);
    ReadSettings();
    m_nConnectAttempts = 0;
    m_bDialing = false;
    // Finished before the first state has run, so the client is never asked to connect to an empty
    // address.
    if (m_sApiServer.empty()) {
        Finish(kResultNoConnection);
    }
}

void CServiceProviderDAKSapi::StateConnectServer() {
    CVezoServer& server = TheVezoServer();
    server.Service();
    if (TakeStateChanged()) {
        m_nConnectAttempts = 1;
        m_retryPause.Stop();
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (m_retryPause.IsRunning()) {
        if (!m_retryPause.IsExpired()) {
            return;
        }
        m_retryPause.Stop();
        // The count goes from 1 to 2 after the pause; a second failure then finds 2 < 2 false and
        // ends the call.
        ++m_nConnectAttempts;
    }
    const VezoStep step = server.ConnectServer(m_sApiServer, m_nApiPort);
    if (step == VezoStep::Pending) {
        return;
    }
    if (step == VezoStep::Failed) {
        if (m_nConnectAttempts < kConnectAttempts) {
            m_retryPause.Start(kRetryPauseMs);
            return;
        }
        Finish(kResultNoConnection);
        return;
    }
    if (server.IsMultipleCallsDisabled() && server.IsNumberBusy(m_sCalledNumber)) {
        Finish(kResultBusy);
        return;
    }
    // Set here and not in StateLogin, which enters itself again for each retry and would refill
    // the count every time.
    m_nLoginRetries = 3;
    GoState(kStateLogin);
}

void CServiceProviderDAKSapi::StateLogin() {
    CVezoServer& server = TheVezoServer();
    server.Service();
    // A client already logged in, by Poll or by another line, skips the login. GoState to this
    // same state marks it as entered again, and that is what sends the next login.
    if (TakeStateChanged() && server.GetLoginState() != 2) {
        Login();
        m_loginTimeout.Start(kLoginWaitMs);
        return;
    }
    const std::int32_t state = server.GetLoginState();
    if (state == 2) {
        GoState(kStateConnectCall);
        return;
    }
    // State 1 is a login still under way and is given time; a state other than 1 or 2 counts as
    // failed at once.
    if (state == 1 && !m_loginTimeout.IsExpired()) {
        return;
    }
    CVezoSocket::LogText(-1, "Login failed");
    // From 3 the count allows three more logins and falls below zero at the fourth failure. The
    // disconnect that follows hits the client shared by all lines.
    if (--m_nLoginRetries < 0) {
        server.DisconnectServer();
        Finish(kResultLoginFailed);
        return;
    }
    GoState(kStateLogin);
}

void CServiceProviderDAKSapi::StateConnectCall() {
    CVezoServer& server = TheVezoServer();
    server.Service();
    const int slot = GetLine();
    if (TakeStateChanged()) {
        m_bDialing = true;
    }
    if (m_bDialing) {
        // Dial is called on every pass until it stops being pending; the time for an answer starts
        // only when it is done.
        const VezoStep step = server.Dial(slot, m_sCalledNumber, m_sCallingName, m_sCallingNumber);
        if (step == VezoStep::Failed) {
            m_bDialing = false;
            Finish(kResultNoConnection);
            return;
        }
        if (step == VezoStep::Done) {
            m_bDialing = false;
            m_stateTimeout.Start(kAnswerWaitMs);
        } else if (IsAbortRequested()) {
            m_bDialing = false;
            server.ReleaseConnection(slot);
            Finish(kResultAborted);
        }
        return;
    }
    const std::uint16_t state = server.GetConnectionState(slot);
    if (state == kConnected) {
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    // A call that failed is not disconnected by the line: the VEZO server
    // would keep it ringing and the slot its C-Group, so it is released here.
    std::int32_t result = -1;
    if (state == 0) {
        // The cause is read before the slot is released below. An ended call outranks an abort,
        // and an abort outranks the timeout.
        result = ResultOfCause(server.GetCause(slot));
    } else if (IsAbortRequested()) {
        result = kResultAborted;
    } else if (m_stateTimeout.IsExpired()) {
        result = kResultNoConnection;
    }
    if (result >= 0) {
        server.ReleaseConnection(slot);
        Finish(result);
    }
}

void CServiceProviderDAKSapi::SendCall(CPageCall& call) {
    StartSequence("SendMessage", kSendMessageStates);
    m_sSignStep = call.GetSignStep(-1);
    m_sMessageText = MakePlain(call.GetMessageText(true, true));
    // Cutting at a byte is harmless here, because MakePlain has left one byte for each character.
    if (m_sMessageText.size() > kMaxTextLength) {
        m_sMessageText.resize(kMaxTextLength);
    }
    // The call is kept by reference while the recipient is awaited, so StateSendMessage checks
    // with IsValidPageCall that it still exists before using it.
    m_pCall = &call;
}

void CServiceProviderDAKSapi::StateSendMessage() {
    CVezoServer& server = TheVezoServer();
    server.Service();
    const int slot = GetLine();
    const bool stepPercent = m_sSignStep == "%" || m_sSignStep == "&";
    if (TakeStateChanged()) {
        // No sign step gives mode 0, "%" or "&" gives 1 for a yes or no key, and other steps give
        // 2 for a typed code.
        const int mode = m_sSignStep.empty() ? 0 : (stepPercent ? 1 : 2);
        (void)server.SendNotification(slot, m_sMessageText, mode, 16, 2);
        m_answerTimeout.Start(kAnswerWaitMs);
        m_stateTimeout.Start(kHangUpWaitMs);
    }
    if (server.GetConnectionState(slot) != kConnected) {
        if (m_sSignStep.empty()) {
            // Without a sign step, a recipient who hangs up after kHangUpWaitMs has received the
            // message, and one who hangs up sooner counts as dropped. Where a signature is wanted,
            // a hang-up is never enough.
            Finish(m_stateTimeout.IsExpired() ? kResultOk : kResultConnectionDropped);
        } else {
            Finish(kResultConnectionDropped);
        }
        return;
    }
    if (IsValidPageCall(m_pCall.Get())) {
        if (m_sSignStep.empty()) {
            if (server.TakeFirstInputChar(slot) == '1') {
                Finish(kResultOk);
                return;
            }
        } else if (stepPercent) {
            const char key = server.TakeFirstInputChar(slot);
            if (key == '0' || key == '1') {
                (void)m_pCall->SignWithCode(kSignSource, key == '0' ? 0 : 1, std::string());
                Finish(kResultOk);
                return;
            }
        } else {
            const std::string keys = server.TakeInput(slot);
            if (!keys.empty()) {
                const bool byCall = m_pCall->Sign(kSignSource, keys, std::string());
                // Both are called before either result is tested; joined in one condition, a
                // success of the first would skip the engine.
                const bool byEngine = GetEngineServices().SignByCode(keys, std::string());
                if (byCall || byEngine) {
                    Finish(kResultOk);
                } else {
                    // An unknown code enters the state again, which sends the text once more and
                    // restarts both timers.
                    GoState(kStateSendMessage);
                }
                return;
            }
        }
    }
    // Looked at after the keys, so an answer that has already arrived wins over an abort or a
    // timeout.
    if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_answerTimeout.IsExpired()) {
        Finish(kResultNoConfirmation);
    }
}

void CServiceProviderDAKSapi::DisconnectFromService() {
    // The release comes first; the sequence started next merely waits until the slot's state has
    // fallen to 0.
    TheVezoServer().ReleaseConnection(GetLine());
    StartSequence("DisconnectCall", kDisconnectCallStates);
}

void CServiceProviderDAKSapi::StateDisconnectCall() {
    CVezoServer& server = TheVezoServer();
    server.Service();
    if (TakeStateChanged()) {
        m_stateTimeout.Start(kHangUpWaitMs);
    }
    if (server.GetConnectionState(GetLine()) == 0) {
        m_bConnected = false;
        Finish(kResultOk);
    } else if (IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_stateTimeout.IsExpired()) {
        Finish(kResultDisconnectFailed);
    }
}

void CServiceProviderDAKSapi::Stop() {
    // Cleared here because the base class stops the automaton below, and StateDisconnectCall may
    // not get to do it.
    m_bConnected = false;
    DisconnectFromService();
    CServiceProviderAutomatOffline::Stop();
}

// --- the resident instance -------------------------------------------------------

void CServiceProviderDAKSapi::Activate() {
    ReadSettings();
    m_bConnecting = !m_sApiServer.empty();
    Poll();
}

// Works in two phases: while m_bConnecting is set it pushes the connection forward, and otherwise
// it watches the client, renews the login and keeps the engine's failure up to date.
void CServiceProviderDAKSapi::Poll() {
    if (m_sApiServer.empty()) {
        return;
    }
    CVezoServer& server = TheVezoServer();
    server.Service();
    if (m_bConnecting) {
        const VezoStep step = server.ConnectServer(m_sApiServer, m_nApiPort);
        if (step == VezoStep::Pending) {
            return;
        }
        m_bConnecting = false;
        // Client up is what the next look finds, so that it clears failure 16.
        if (step == VezoStep::Done) {
            Login();
        }
        // Started after success and failure alike: it limits the wait for the login in the one
        // case and spaces the attempts in the other.
        m_reconnectTimeout.Start(kReconnectMs);
        return;
    }
    PageEngineServices& engine = GetEngineServices();
    if (server.IsConnected()) {
        // The failure is cleared with value 0 only when the client has just come up, not on every
        // pass.
        if (!m_bClientUp) {
            (void)engine.SetFailure(-1, kClientFailure, 0, nullptr, true);
        }
        m_bClientUp = true;
        const std::int32_t state = server.GetLoginState();
        if (state == 2 ||
            (state == 1 && (!m_reconnectTimeout.IsRunning() || !m_reconnectTimeout.IsExpired()))) {
            (void)server.KeepAlive();
            return;
        }
        Login();
        m_reconnectTimeout.Start(kReconnectMs);
        (void)server.KeepAlive();
        return;
    }
    m_bClientUp = false;
    // Asked first so that a client that stays down is reported once and not at each Poll.
    if (!engine.IsLineFailureSet(-1, kClientFailure)) {
        (void)engine.SetFailure(-1, kClientFailure, kClientFailureValue, nullptr, true);
    }
    if (m_reconnectTimeout.IsExpired()) {
        m_bConnecting = true;
        // Goes one level deep at most, since m_bConnecting is now set and the inner call returns
        // from the connecting branch.
        Poll();
    }
}

void CServiceProviderDAKSapi::Deactivate() {
    CVezoServer& server = TheVezoServer();
    (void)server.Logout();
    // The connection stays up for kRetryPauseMs because the logout still has to travel over it.
    // Polling must end as well: m_sApiServer stays set, so a later Poll would connect again.
    server.DisconnectAfter(kRetryPauseMs);
    m_bClientUp = false;
    m_bConnecting = false;
}
