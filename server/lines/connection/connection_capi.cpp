#include "server/lines/connection/connection_capi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/dial_string.h"
#include "base/hex_codec.h"
#include "base/text.h"

// The state tables: handlers reach the connection's private steps here.
struct ConnectionStates {
    static CConnectionCAPI& Of(CAutomat& a) { return static_cast<CConnectionCAPI&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void HoldCall(CAutomat& a) { Of(a).StateHoldCall(); }
    static void ConnectDest(CAutomat& a) { Of(a).StateConnectDest(); }
    static void TransferCall(CAutomat& a) { Of(a).StateTransferCall(); }
    static void ReConnectSrc(CAutomat& a) { Of(a).StateReConnectSrc(); }
    static void Disconnect(CAutomat& a) { Of(a).StateDisconnect(); }
    static void WaitForCall(CAutomat& a) { Of(a).StateWaitForCall(); }
};

namespace {

constexpr std::int32_t kStateConnect = 199;
constexpr std::int32_t kStateHoldCall = 200;
constexpr std::int32_t kStateConnectDest = 201;
constexpr std::int32_t kStateTransferCall = 202;
constexpr std::int32_t kStateReConnectSrc = 203;
constexpr std::int32_t kStateDisconnect = 204;
constexpr std::int32_t kStateWaitForCall = 209;

constexpr std::uint32_t kHoldStepMs = 5000;
constexpr std::uint32_t kTransferStepMs = 30000;

constexpr AutomatStateRecord kConnectStates[] = {
    {kStateConnect, &ConnectionStates::Connect, "Connect"}, kAutomatEndState};
constexpr AutomatStateRecord kTransferStates[] = {
    {kStateHoldCall, &ConnectionStates::HoldCall, "HoldCall"},
    {kStateConnectDest, &ConnectionStates::ConnectDest, "ConnectDest"},
    {kStateTransferCall, &ConnectionStates::TransferCall, "TransferCall"},
    {kStateReConnectSrc, &ConnectionStates::ReConnectSrc, "ReConnectSrc"},
    kAutomatEndState};
constexpr AutomatStateRecord kDisconnectStates[] = {
    {kStateDisconnect, &ConnectionStates::Disconnect, "Disconnect"}, kAutomatEndState};
constexpr AutomatStateRecord kWaitForCallStates[] = {
    {kStateWaitForCall, &ConnectionStates::WaitForCall, "WaitForCall"}, kAutomatEndState};

bool OneOf(std::uint16_t value, std::initializer_list<std::uint16_t> values) {
    for (const auto v : values) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

} // namespace

std::int32_t DisconnectOutcome(std::uint16_t reason, std::uint16_t b3OrLocalReason) {
    if (reason == 0) {
        return kConnOk;
    }
    if (reason == 0x3301) {
        return b3OrLocalReason == 0x3490 ? kConnOk : kConnDropped;
    }
    if (reason == 0x3400 || reason == 0x3490) {
        if (b3OrLocalReason == 0 || b3OrLocalReason == 0x3301) {
            return kConnOk;
        }
        return b3OrLocalReason == 0x3312 ? kConnDropped : kConnUnknownError;
    }
    return kConnUnknownError;
}

CConnectionCAPI::CConnectionCAPI() {
    m_capi.SetOwnNumbers("*", "", "");
}

CConnectionCAPI::~CConnectionCAPI() {
    Abort();
    m_recordFile.Close();
    m_playFile.Close();
}

// ------------------------------------------------------------ kind, state

bool CConnectionCAPI::SetBProtocol(const std::string& name) {
    if (name.size() < 3) {
        return false;
    }
    m_nDataBlockSize = kBlockSize;
    std::string codes = name;
    if (name == "V.110") {
        codes = "210";
    } else if (name == "V.120") {
        codes = "090";
        m_nDataBlockSize = kV120BlockSize;
    } else if (name == "T.70NL") {
        codes = "001";
    }
    if (name == "T.30" || name == "FaxG3") {
        m_capi.SetConfiguration(kCapiTypeFax, true);
        return true;
    }
    if (name.rfind("CIP=", 0) == 0) {
        m_capi.m_nCipValue = static_cast<std::uint16_t>(TextToLong(name.substr(4)));
        return true;
    }
    if (codes.size() != 3) {
        return false;
    }
    const int b1 = HexDigitValue(codes[0]);
    const int b2 = HexDigitValue(codes[1]);
    const int b3 = HexDigitValue(codes[2]);
    if (b1 < 0 || b2 < 0 || b3 < 0) {
        return false;
    }
    m_capi.SetBProtocolCodes(kCapiTypeData, static_cast<std::uint16_t>(b1),
                             static_cast<std::uint16_t>(b2), static_cast<std::uint16_t>(b3));
    return true;
}

std::string CConnectionCAPI::GetBProtocolText() {
    char text[16];
    std::snprintf(text, sizeof text, "%1X%1X%1X", m_capi.m_nB1 & 0xFu, m_capi.m_nB2 & 0xFu,
                  m_capi.m_nB3 & 0xFu);
    return text;
}

bool CConnectionCAPI::IsCallActive() {
    return IsB3Up() ||
           (m_nServiceMask == kServiceRingOnly && m_nConnectionState == kConnStateConnected);
}

bool CConnectionCAPI::IsLineIdle() {
    return m_capi.IsIdle() && m_capi.m_nHeldPlci == kCapiNone;
}

bool CConnectionCAPI::IsReady() {
    if (!CConnection::IsReady()) {
        return false;
    }
    m_capi.PumpMessages();
    return m_capi.m_nPending == 0;
}

std::string CConnectionCAPI::GetStatusText() {
    const std::uint16_t reason = m_capi.m_nDisconnectReason;
    if (reason == 0) {
        return {};
    }
    char text[64];
    int n = std::snprintf(text, sizeof text, "CAPI:%04X", reason);
    if (reason == 0x3400) {
        n += std::snprintf(text + n, sizeof text - n, "/%04X", m_capi.m_nB3OrLocalReason);
    }
    if (m_capi.m_nConnectConfInfo != 0) {
        std::snprintf(text + n, sizeof text - n, ", Info:%04X", m_capi.m_nConnectConfInfo);
    }
    return text;
}

std::int32_t CConnectionCAPI::MapDisconnectCause() {
    const std::uint16_t reason = m_capi.m_nDisconnectReason;
    const std::uint16_t b3 = m_capi.m_nB3OrLocalReason;
    const std::uint16_t info = m_capi.m_nConnectConfInfo;
    if (reason >= 0x3301 && reason <= 0x3303) {
        return kConnLineFailure;
    }
    if (reason == 0x3400) {
        if (b3 == 0) {
            return kConnOk;
        }
        if (b3 == 0x3301) {
            return kConnProtocolFailure;
        }
        return b3 == 0x3302 || b3 == 0x3312 ? kConnDropped : kConnUnknownError;
    }
    if (reason == 0x3490) {
        return kConnOk;
    }
    if (OneOf(reason, {0x3481, 0x3482, 0x3483, 0x3492, 0x3493, 0x349B, 0x349F})) {
        return kConnNoConnection;
    }
    if (OneOf(reason, {0x3486, 0x34A2, 0x34A6, 0x34A9, 0x34AA, 0x34AC, 0x34AF})) {
        return kConnNoDialtone;
    }
    switch (reason) {
    case 0x3491:
        return kConnBusy;
    case 0x3495:
        return kConnCallRejected;
    case 0x349C:
        return kConnInvalidNumber;
    case 0x34B5:
        return kConnDeviceNotAvailable;
    case 0x34D8:
        return kConnDestinationIncompatible;
    case 0x34E6:
        return kConnTransmissionTimeout;
    default:
        break;
    }
    if (m_sDialledNumber.empty()) {
        return kConnUnknownError;
    }
    if (info == 0x2002) {
        return kConnDeviceNotAvailable;
    }
    if (info == 0x2003) {
        return kConnNoDialtone;
    }
    if (info == 0x2007 || (info >= 0x3001 && info <= 0x3007) || info == 0x3009) {
        return kConnResourceNotAvailable;
    }
    return kConnUnknownError;
}

// ------------------------------------------------------------------ events

bool CConnectionCAPI::HasEvents() {
    if (m_capi.m_nApplicationId != 0) {
        m_capi.PumpMessages();
    }
    return !m_capi.m_events.empty();
}

int CConnectionCAPI::GetEventCount() {
    (void)HasEvents();
    return static_cast<int>(m_capi.m_events.size());
}

char CConnectionCAPI::PeekFirstEvent() {
    return m_capi.m_events.empty() ? '\0' : m_capi.m_events.front();
}

char CConnectionCAPI::PeekLastEvent() {
    return m_capi.m_events.empty() ? '\0' : m_capi.m_events.back();
}

char CConnectionCAPI::GetEventAt(int position) {
    if (position < 0 || position >= static_cast<int>(m_capi.m_events.size())) {
        return '\0';
    }
    return m_capi.m_events[static_cast<std::size_t>(position)];
}

char CConnectionCAPI::TakeEvent() {
    if (m_capi.m_events.empty()) {
        return '\0';
    }
    const char first = m_capi.m_events.front();
    m_capi.m_events.erase(0, 1);
    return first;
}

// -------------------------------------------------------------------- line

bool CConnectionCAPI::Open() {
    Finish(kConnOk);
    bool registered = m_capi.m_nApplicationId != 0;
    if (!registered) {
        // The line's own controller: the one it registers with and addresses.
        unsigned error = 0;
        registered = m_capi.Register(m_nController, m_nController, &error);
    }
    SetConnectionState(kConnStateIdle);
    return registered;
}

void CConnectionCAPI::Reopen() {
    Close();
    m_bMediaStop = false;
    (void)Open();
}

// ------------------------------------------------------------------- calls

void CConnectionCAPI::FinishWith(std::int32_t state, std::int32_t outcome) {
    SetConnectionState(state);
    Finish(outcome);
}

void CConnectionCAPI::StartConnectTimeout(int seconds) {
    if (seconds < 1) {
        m_connectTimeout.Stop();
    } else {
        m_connectTimeout.Start(static_cast<std::uint32_t>(seconds) * 1000u);
    }
}

void CConnectionCAPI::KeepReceivedData(bool keep) {
    if (keep) {
        m_capi.m_nFlags |= 1u;
    } else {
        m_capi.m_nFlags &= ~1u;
    }
}

bool CConnectionCAPI::Connect(const std::string& number, std::int32_t serviceMask,
                              int timeoutSeconds) {
    if (serviceMask != 0 && (serviceMask & GetSupportedServices()) == 0) {
        return false;
    }
    std::string dialled = number;
    TrimText(dialled);
    // The number reaches the network: only a dial string passes.
    if (!IsValidDialString(dialled, DialAlphabet::Isdn)) {
        m_capi.Log("CConnectionCAPI::Connect: number refused, not a dial string");
        return false;
    }
    m_sDialledNumber = dialled;
    m_nServiceMask = serviceMask;
    KeepReceivedData(false);
    if (IsCallActive()) {
        StartSequence("TransferCall", kTransferStates);
    } else {
        StartSequence("Connect", kConnectStates);
    }
    StartConnectTimeout(timeoutSeconds);
    SetConnectionState(kConnStateConnecting);
    return true;
}

bool CConnectionCAPI::SetCallParameter(int kind, const std::string& text) {
    if (kind == 1 || kind == 16) {
        m_capi.SetOwnNumbers(text, "", "");
    } else if (kind == 2) {
        m_capi.SetOwnNumbers("", text, "");
    } else if (kind == 4 || kind == 32) {
        m_capi.SetOwnNumbers("", "", text);
    } else {
        return false;
    }
    m_sCallParameter = text;
    return true;
}

std::string CConnectionCAPI::GetCallParameter(int kind) {
    if (kind == 1 || kind == 16) {
        return m_capi.m_sOwnSpeech;
    }
    if (kind == 2) {
        return m_capi.m_sOwnFax;
    }
    if (kind == 4 || kind == 32) {
        return m_capi.m_sOwnData;
    }
    return "*";
}

bool CConnectionCAPI::AnswerCall(std::int32_t serviceMask, int timeoutSeconds) {
    if (serviceMask > 0 && (serviceMask & GetSupportedServices()) == 0) {
        return false;
    }
    if (serviceMask >= 0) {
        SetConnectionState(kConnStateConnecting);
        m_sDialledNumber.clear();
        StartConnectTimeout(timeoutSeconds);
    }
    if (!m_capi.AcceptCall(serviceMask)) {
        SetConnectionState(kConnStateIdle);
        Finish(kConnNoConnection);
        return false;
    }
    if (serviceMask < 0) {
        return true;
    }
    StartSequence("Connect", kConnectStates);
    return true;
}

bool CConnectionCAPI::WaitForCall(bool on) {
    if (on) {
        StartSequence("WaitForCall", kWaitForCallStates);
    } else {
        (void)m_capi.Listen(false);
        Finish(kConnOk);
    }
    SetConnectionState(kConnStateIdle);
    return true;
}

bool CConnectionCAPI::Disconnect() {
    if (m_nConnectionState == kConnStateDisconnecting) {
        return true;
    }
    if (m_capi.IsIdle()) {
        SetConnectionState(kConnStateIdle);
        Finish(kConnOk);
        return true;
    }
    StopMedia();
    SetConnectionState(kConnStateDisconnecting);
    StartSequence("Disconnect", kDisconnectStates);
    return true;
}

void CConnectionCAPI::Abort() {
    StopMedia();
    if (IsB3Up()) {
        (void)m_capi.Disconnect();
    }
    CAutomat::Abort();
}

void CConnectionCAPI::OnStep() {
    if (m_capi.m_nApplicationId != 0) {
        m_capi.PumpMessages();
    }
}

// ---------------------------------------------------------- state handlers

void CConnectionCAPI::StateConnect() {
    if (TakeStateChanged() && !m_sDialledNumber.empty()) {
        if (m_capi.m_nApplicationId == 0) {
            FinishWith(kConnStateIdle, kConnLineFailure);
            return;
        }
        if (m_capi.Connect(m_sDialledNumber, m_nServiceMask) != 0) {
            FinishWith(kConnStateIdle, kConnUnknownError);
            return;
        }
    }
    if (IsB3Up()) {
        if (m_nServiceMask == 0) {
            m_nServiceMask = m_capi.m_nConnectionType;
        }
        if (m_nServiceMask == kServiceModem || m_nServiceMask == kServiceData) {
            KeepReceivedData(true);
        }
        FinishWith(kConnStateConnected, kConnOk);
    } else if (m_capi.IsIdle()) {
        FinishWith(kConnStateIdle, MapDisconnectCause());
    } else if (IsAbortRequested()) {
        (void)m_capi.Disconnect();
        FinishWith(kConnStateIdle, kConnAborted);
    } else if (ConnectTimedOut()) {
        if (m_nServiceMask == kServiceRingOnly) {
            FinishWith(kConnStateConnected, kConnOk);
        } else {
            (void)m_capi.Disconnect();
            FinishWith(kConnStateIdle, kConnNoConnection);
        }
    }
}

void CConnectionCAPI::StateHoldCall() {
    if (TakeStateChanged()) {
        m_nTransferOutcome = kConnNoConnection;
        if (!m_capi.HoldCall()) {
            FinishWith(kConnStateConnected, kConnNoConnection);
            return;
        }
        m_stepTimeout.Start(kHoldStepMs);
    }
    if (m_capi.IsHeld()) {
        GoState(kStateConnectDest);
    } else if (m_capi.IsIdle()) {
        FinishWith(kConnStateIdle, kConnNoConnection);
    } else if (ConnectTimedOut()) {
        GoState(kStateReConnectSrc);
    } else if (m_stepTimeout.IsExpired()) {
        FinishWith(kConnStateConnected, kConnNoConnection);
    }
}

void CConnectionCAPI::StateConnectDest() {
    if (TakeStateChanged()) {
        if (m_capi.Connect(m_sDialledNumber, m_nServiceMask) != 0) {
            SetConnectionState(kConnStateIdle);
            GoState(kStateReConnectSrc);
            return;
        }
        if (!m_connectTimeout.IsRunning()) {
            GoState(kStateTransferCall); // the destination is not waited for
            return;
        }
    }
    if (IsB3Up()) {
        GoState(kStateTransferCall);
    } else if (m_capi.IsIdle() || m_capi.m_plci.m_nPlci == kCapiNone) {
        if (m_capi.m_nHeldPlci != kCapiNone) {
            const std::int32_t cause = MapDisconnectCause();
            m_nTransferOutcome = cause == kConnOk ? kConnUnknownError : cause;
            ClearEvents();
            GoState(kStateReConnectSrc);
        } else {
            (void)m_capi.Disconnect();
            FinishWith(kConnStateIdle, kConnDropped);
        }
    } else if (ConnectTimedOut()) {
        m_nTransferOutcome = kConnNoConnection;
        GoState(kStateReConnectSrc);
    }
}

void CConnectionCAPI::StateTransferCall() {
    if (TakeStateChanged()) {
        (void)m_capi.StartTransfer();
        m_stepTimeout.Start(kTransferStepMs);
    }
    if (m_capi.IsIdle()) {
        if (m_capi.m_nHeldPlci != kCapiNone) {
            m_nTransferOutcome = MapDisconnectCause();
            GoState(kStateReConnectSrc);
        } else {
            FinishWith(kConnStateIdle, kConnOk);
        }
    } else if (ConnectTimedOut() || m_stepTimeout.IsExpired()) {
        m_nTransferOutcome = kConnNoConnection;
        GoState(kStateReConnectSrc);
    }
}

void CConnectionCAPI::StateReConnectSrc() {
    if (TakeStateChanged()) {
        if (!m_capi.RetrieveCall()) {
            FinishWith(kConnStateIdle, m_nTransferOutcome);
            return;
        }
        m_stepTimeout.Start(kTransferStepMs);
    }
    if (IsB3Up()) {
        // The first call is back: the transfer's outcome says why it failed.
        FinishWith(kConnStateConnected, m_nTransferOutcome);
    } else if ((m_capi.IsIdle() && m_capi.m_nHeldPlci == kCapiNone) || m_stepTimeout.IsExpired()) {
        FinishWith(kConnStateIdle, m_nTransferOutcome);
    }
}

void CConnectionCAPI::StateDisconnect() {
    if (TakeStateChanged() && !m_capi.IsDisconnecting()) {
        if (m_capi.Disconnect() != 0) {
            FinishWith(kConnStateIdle, kConnUnknownError);
            return;
        }
    }
    if (m_capi.IsIdle()) {
        FinishWith(kConnStateIdle,
                   DisconnectOutcome(m_capi.m_nDisconnectReason, m_capi.m_nB3OrLocalReason));
    }
}

void CConnectionCAPI::StateWaitForCall() {
    if (TakeStateChanged()) {
        if (!m_capi.Listen(true, kCapiTypeAll)) {
            Finish(kConnUnknownError);
            return;
        }
        SetConnectionState(kConnStateWaiting);
    }
    if (IsB3Up()) {
        FinishWith(kConnStateConnected, kConnOk);
    }
}

// ------------------------------------------------------------ data channel

int CConnectionCAPI::CanSendData() {
    if (m_capi.m_ncci.IsInState(N_ACT) && m_capi.m_nSendOutstanding < kMaxOutstanding) {
        return static_cast<int>(m_nDataBlockSize);
    }
    return 0;
}

void CConnectionCAPI::PumpWithFlushCountdown() {
    m_capi.PumpMessages();
    if (m_nFlushCountdown > 0 && --m_nFlushCountdown == 0) {
        FlushSendData();
    }
}

bool CConnectionCAPI::IsSendDone() {
    PumpWithFlushCountdown();
    return m_capi.m_nSendOutstanding == 0 && m_sendQueue.Length() == 0;
}

void CConnectionCAPI::SendByte(std::uint8_t byte) {
    if (IsB3Up() && m_capi.m_nSendOutstanding >= kMaxOutstanding) {
        CTimeout wait;
        wait.Start(kSendByteWaitMs);
        while (IsB3Up() && m_capi.m_nSendOutstanding >= kMaxOutstanding) {
            if (wait.IsExpired()) {
                m_capi.Log("CConnectionCAPI::SendByte: no block confirmed in %u ms, byte refused",
                           kSendByteWaitMs);
                return;
            }
            PumpWithFlushCountdown();
        }
    }
    if (!IsB3Up()) {
        return;
    }
    if (!m_sendQueue.Append(byte)) {
        m_capi.Log("CConnectionCAPI::SendByte: send queue cannot grow, byte refused");
        return;
    }
    m_nFlushCountdown = 3;
    if (m_sendQueue.Length() >= m_nDataBlockSize) {
        FlushSendData();
    }
}

void CConnectionCAPI::SendData(const std::uint8_t* bytes, std::uint32_t length) {
    FlushSendData();
    if (bytes == nullptr || length == 0) {
        return;
    }
    while (m_sendQueue.Length() < m_nDataBlockSize &&
           m_sendQueue.Length() + length >= m_nDataBlockSize) {
        const std::uint32_t fill = m_nDataBlockSize - m_sendQueue.Length();
        if (!m_sendQueue.Append(bytes, fill)) {
            m_capi.Log("CConnectionCAPI::SendData: send queue cannot grow, %u bytes refused",
                       length);
            return;
        }
        bytes += fill;
        length -= fill;
        FlushSendData();
    }
    if (length > 0 && !m_sendQueue.Append(bytes, length)) {
        m_capi.Log("CConnectionCAPI::SendData: send queue cannot grow, %u bytes refused", length);
        return;
    }
    if (m_sendQueue.Length() >= m_nDataBlockSize) {
        FlushSendData();
    } else {
        m_nFlushCountdown = 1;
    }
}

void CConnectionCAPI::FlushSendData() {
    while (m_sendQueue.Length() > 0) {
        if (!m_capi.m_ncci.IsInState(N_ACT)) {
            m_capi.Log("CConnectionCAPI::FlushSendData: no B channel, %u bytes dropped",
                       m_sendQueue.Length());
            m_sendQueue.Clear();
            return;
        }
        if (m_capi.m_nSendOutstanding >= kMaxOutstanding) {
            m_nFlushCountdown = 1; // they leave with the next flush
            return;
        }
        const std::uint32_t size =
            m_sendQueue.Length() < m_nDataBlockSize ? m_sendQueue.Length() : m_nDataBlockSize;
        std::vector<std::uint8_t> block(m_sendQueue.Data(), m_sendQueue.Data() + size);
        if (!m_capi.SendDataB3(std::move(block))) {
            m_capi.Log("CConnectionCAPI::FlushSendData: block not taken, kept for the next flush");
            m_nFlushCountdown = 1;
            return;
        }
        m_sendQueue.Drop(size);
    }
}

int CConnectionCAPI::ReceiveReady() {
    KeepReceivedData(true);
    if (m_capi.m_nReceiveWaiting == 0) {
        PumpWithFlushCountdown();
    }
    while (std::optional<std::vector<std::uint8_t>> block = m_capi.TakeReceivedBlock()) {
        const auto length = static_cast<std::uint32_t>(block->size());
        if (!m_receiveQueue.Append(block->data(), length)) {
            m_capi.Log("CConnectionCAPI::ReceiveReady: receive queue cannot grow, %u bytes lost",
                       static_cast<unsigned>(length));
        }
    }
    return static_cast<int>(m_receiveQueue.Length());
}

void CConnectionCAPI::ClearReceived() {
    (void)ReceiveReady();
    m_receiveQueue.Clear();
}
