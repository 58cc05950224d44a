// The dial-up base: its connect and disconnect sequences over the line's
// modem, the call checks, the ring-only follow-up call, the cost booking
// and the validity test.
#include "server/providers/base/service_provider_automat.h"

#include "base/dial_string.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/ole_date.h"
#include "server/lines/espa444.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"

IMPLEMENT_RUNTIME_CLASS(CServiceProviderAutomat, ServiceProvider)

struct ServiceProviderStates {
    static CServiceProviderAutomat& Of(CAutomat& a) {
        return static_cast<CServiceProviderAutomat&>(a);
    }
    static void OpenComm(CAutomat& a) { Of(a).StateOpenComm(); }
    static void InitModem(CAutomat& a) { Of(a).StateInitModem(); }
    static void DialToConnect(CAutomat& a) { Of(a).StateDialToConnect(); }
    static void HangUp(CAutomat& a) { Of(a).StateHangUp(); }
};

namespace {

constexpr AutomatStateRecord kConnectStates[] = {
    {CServiceProviderAutomat::kStateOpenComm, &ServiceProviderStates::OpenComm, "OpenComm"},
    {CServiceProviderAutomat::kStateInitModem, &ServiceProviderStates::InitModem, "InitModem"},
    {CServiceProviderAutomat::kStateDialToConnect, &ServiceProviderStates::DialToConnect,
     "DialToConnect"},
    kAutomatEndState};
constexpr AutomatStateRecord kDisconnectStates[] = {
    {CServiceProviderAutomat::kStateHangUp, &ServiceProviderStates::HangUp, "HangUp"},
    kAutomatEndState};

// The line failures the connect clears.
constexpr int kFailurePort = 0;
constexpr int kFailureModem = 1;

constexpr int kRingOnlyType = 16;
constexpr int kRingOnlyIsdnType = 82;
constexpr int kAutoRingSource = 1;

// A part of a stored number as the dial string will carry it.
std::string DialPart(const std::string& part) {
    std::string text;
    for (const char c : part) {
        if (c != ' ' && c != '-') {
            text += c;
        }
    }
    return text;
}

} // namespace

CServiceProviderAutomat::CServiceProviderAutomat() = default;

CServiceProviderAutomat::~CServiceProviderAutomat() {
    m_bDying = true;
    CAutomat::Stop();
    m_sServiceCallId.clear();
    m_modemCommand.Stop();
    if (m_linePort.modemHandle != 0) {
        ModemDisconnectSer(m_linePort.modemHandle);
        m_linePort.modemHandle = 0;
    }
    if (m_linePort.serialHandle != 0) {
        SerClose(m_linePort.serialHandle);
        m_linePort.serialHandle = 0;
    }
}

// --- CAutomat -----------------------------------------------------------

std::string CServiceProviderAutomat::GetErrorText() {
    std::string text = CAutomat::GetErrorText();
    if (text.empty() && m_pConnection) {
        text = m_pConnection->GetStatusText();
    }
    return text;
}

void CServiceProviderAutomat::Abort() {
    m_modemCommand.Abort();
    CAutomat::Abort();
}

void CServiceProviderAutomat::Stop() {
    CAutomat::Stop();
    m_modemCommand.Stop();
    CloseModemAndPort();
    if (m_pConnection) {
        m_pConnection->Stop();
    }
}

// --- settings -------------------------------------------------------------

std::string CServiceProviderAutomat::GetSetting(std::string_view key,
                                                std::string_view defaultValue) const {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr ? setup->GetServiceSetting(GetName(), key, defaultValue)
                            : std::string(defaultValue);
}

std::int32_t CServiceProviderAutomat::GetSettingLong(std::string_view key,
                                                     std::int32_t defaultValue) const {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr ? setup->GetServiceSettingLong(GetName(), key, defaultValue)
                            : defaultValue;
}

bool CServiceProviderAutomat::SetSetting(std::string_view key, std::string_view value,
                                         std::string_view defaultValue) {
    CSetup* setup = GetInstalledSetup();
    return setup != nullptr && setup->SetServiceSetting(GetName(), key, value, defaultValue);
}

bool CServiceProviderAutomat::SetSettingLong(std::string_view key, std::int32_t value,
                                             std::int32_t defaultValue) {
    CSetup* setup = GetInstalledSetup();
    return setup != nullptr && setup->SetServiceSettingLong(GetName(), key, value, defaultValue);
}

bool CServiceProviderAutomat::DeleteSetting(std::string_view key) {
    CSetup* setup = GetInstalledSetup();
    return setup != nullptr && setup->DeleteServiceSetting(GetName(), key);
}

const CLineSetup* CServiceProviderAutomat::FindLineSetup() const {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr ? setup->FindLine(GetLine()) : nullptr;
}

std::string CServiceProviderAutomat::GetLineAccessPrefix() const {
    const CSetup* setup = GetInstalledSetup();
    return setup != nullptr ? setup->GetLineAccessPrefix(GetLine()) : std::string();
}

CPhoneNumber CServiceProviderAutomat::GetAccessNumber() const {
    const CPhoneNumber defaults = GetDefaultAccessNumber();
    CPhoneNumber number(GetSetting("AccessCountryCode", defaults.GetCountryCode()),
                        GetSetting("AccessAreaCode", defaults.GetAreaCode()),
                        GetSetting("AccessNumber", defaults.GetNumber()), defaults.IsInternal());
    number.SetTemplates(defaults.GetInternationalTemplate(), defaults.GetNationalTemplate(),
                        defaults.GetLocalTemplate());
    return number;
}

std::string CServiceProviderAutomat::GetOriginator() const {
    return {};
}

std::string CServiceProviderAutomat::GetAuthCode() const {
    return {};
}

bool CServiceProviderAutomat::SetAccessNumber(const CPhoneNumber& number) {
    if (number.IsEmpty()) {
        bool deleted = DeleteSetting("AccessNumber");
        deleted = DeleteSetting("AccessAreaCode") && deleted;
        return DeleteSetting("AccessCountryCode") && deleted;
    }
    // The number is dialled later: a part that is no dial string would
    // reach the modem or the network as something else.
    for (const std::string* part :
         {&number.GetCountryCode(), &number.GetAreaCode(), &number.GetNumber()}) {
        const std::string dial = DialPart(*part);
        if (!dial.empty() && !IsValidDialString(dial)) {
            TracePrintf("CServiceProviderAutomat::SetAccessNumber: %s: number refused, not a dial "
                        "string\n",
                        GetName().c_str());
            return false;
        }
    }
    bool written = SetSetting("AccessNumber", number.GetNumber(), "");
    written = SetSetting("AccessAreaCode", number.GetAreaCode(), "") && written;
    return SetSetting("AccessCountryCode", number.GetCountryCode(), "") && written;
}

bool CServiceProviderAutomat::IsEnabled() {
    return GetSettingLong("Enabled", 1) != 0;
}

bool CServiceProviderAutomat::SetEnabled(bool enabled) {
    return SetSettingLong("Enabled", enabled ? 1 : 0, 1);
}

// --- helpers ----------------------------------------------------------------

int CServiceProviderAutomat::OpenSerialPort(SerParams& params, std::uint32_t& flags) {
    return SerOpen(&params, &flags);
}

void CServiceProviderAutomat::CloseModemAndPort() {
    m_bModemReady = false;
    if (m_linePort.modemHandle != 0) {
        ModemClose(m_linePort.modemHandle);
        m_linePort.modemHandle = 0;
    }
    if (m_linePort.serialHandle != 0) {
        SerClose(m_linePort.serialHandle);
        m_linePort.serialHandle = 0;
    }
}

void CServiceProviderAutomat::SetLineFailure(int id, std::int32_t value, const std::string& text) {
    (void)GetEngineServices().SetFailure(GetLine(), id, value,
                                         text.empty() ? nullptr : text.c_str(), true);
}

bool CServiceProviderAutomat::BuildDialText(int mode, std::string& dialText,
                                            std::string& errorText) const {
    const std::string prefix = GetLineAccessPrefix();
    const DialAlphabet alphabet =
        mode == CPhoneNumber::kModeIsdn ? DialAlphabet::Isdn : DialAlphabet::Modem;
    dialText = GetAccessNumber().GetDialString(mode, prefix);
    if (IsValidDialString(dialText, alphabet)) {
        return true;
    }
    const std::string prefixPart = DialPart(prefix);
    if (!prefixPart.empty() && !IsValidDialString(prefixPart, alphabet)) {
        errorText = FormatText("%s: the setting \"%s\" of section \"Modem\" is not a dial string",
                               GetName().c_str(),
                               mode == CPhoneNumber::kModeIsdn ? "LineAccessIsdn" : "LineAccess");
    } else {
        errorText = FormatText("%s: the access number (settings \"AccessCountryCode\", "
                               "\"AccessAreaCode\", \"AccessNumber\" of section \"%s\") is not a "
                               "dial string",
                               GetName().c_str(), GetName().c_str());
    }
    return false;
}

void CServiceProviderAutomat::SetConnection(std::unique_ptr<CConnection> connection) {
    m_pConnection = std::move(connection);
}

// --- connect ------------------------------------------------------------------

void CServiceProviderAutomat::ConnectToService() {
    const CLineSetup* line = FindLineSetup();
    StartSequence("ConnectToService", kConnectStates);
    const std::int32_t port = line != nullptr ? line->m_port : 0;
    if (port < 1) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderAutomat::ConnectToService: line %d has no "
                                   "serial port",
                                   GetLine() + 1));
        return;
    }
    if (m_linePort.modemHandle != 0 && port != m_nPort) {
        CloseModemAndPort();
    }
    m_nPort = port;
    m_nBaudRate = static_cast<std::uint32_t>(line->m_maxBaudRate);
    m_nDataBits = 8;
    m_cParity = 'N';
    m_nHandshake = SER_HANDSHAKE_RTS_CTS;
    m_modemCommand.m_nDialMode = CModemCommand::kDialData;
    m_modemCommand.m_nConnectWait = 120;
}

void CServiceProviderAutomat::StateOpenComm() {
    std::uint32_t flags = 0;
    if (m_linePort.modemHandle == 0) {
        SerParams params{};
        InitSerParams(params);
        params.port = static_cast<std::uint16_t>(m_nPort);
        params.baud = m_nBaudRate;
        params.dataBits = static_cast<std::int8_t>(m_nDataBits);
        params.parity = m_cParity;
        params.stopBits = 1;
        params.handshake = static_cast<std::int8_t>(m_nHandshake);
        params.outQueueSize = kQueueSize;
        params.inQueueSize = kQueueSize;
        params.xoffLimit = kFlowLimit;
        params.xonLimit = kFlowLimit;
        int handle = OpenSerialPort(params, flags);
        // Only the low five bits are errors; the others report values
        // that were corrected, and the port is open.
        if ((flags & TAMBREL_FLAG_ERRORS) == 0 && handle != 0) {
            m_linePort.serialHandle = handle;
            m_linePort.modemHandle = ModemConnectSer(handle);
        } else if ((flags & TAMBREL_FLAG_ERRORS) == TAMBREL_FLAG_REFUSED) {
            params.outQueueSize = kRetryQueueSize;
            params.inQueueSize = kRetryQueueSize;
            flags = 0;
            handle = OpenSerialPort(params, flags);
            if ((flags & TAMBREL_FLAG_ERRORS) == 0 && handle != 0) {
                m_linePort.serialHandle = handle;
                m_linePort.modemHandle = ModemConnectSer(handle);
            }
        }
    }
    if (m_linePort.modemHandle == 0 || (flags & TAMBREL_FLAG_ERRORS) != 0) {
        // What was opened here goes; a port open already is another's.
        CloseModemAndPort();
        const char* reason = (flags & TAMBREL_FLAG_ALREADY_OPEN) != 0 ? "is open already"
                             : (flags & TAMBREL_FLAG_ERRORS) != 0     ? "could not be opened"
                                                                      : "has no modem layer";
        FinishWithError(kResultPortNotAvailable,
                        FormatText("CServiceProviderAutomat::OpenComm: port %d %s (0x%X)",
                                   static_cast<int>(m_nPort), reason, flags));
        return;
    }
    if (m_bModemReady && m_modemCommand.m_nDialMode == CModemCommand::kDialNone) {
        // The previous call left the modem initialised and idle.
        m_bModemReady = false;
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    m_bModemReady = false;
    (void)SerControl(m_linePort.serialHandle, SER_CONTROL_RTS_ON);
    (void)SerControl(m_linePort.serialHandle, SER_CONTROL_DTR_ON);
    SetLineFailure(kFailurePort, 0, std::string());
    GoState(kStateInitModem);
}

void CServiceProviderAutomat::StateInitModem() {
    if (TakeStateChanged()) {
        m_modemCommand.StartInit(GetLine(), &m_linePort);
    }
    if (!m_modemCommand.Run()) {
        if (!m_modemCommand.IsActive()) {
            FinishWithError(kResultPortNotAvailable,
                            "CServiceProviderAutomat::InitModem: the modem command automaton did "
                            "not start");
        }
        return;
    }
    if (IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    if (const std::int32_t result = m_modemCommand.GetResult(); result != kResultOk) {
        FinishWithError(result, m_modemCommand.GetErrorText());
        return;
    }
    SetLineFailure(kFailureModem, 0, std::string());
    if (m_modemCommand.m_nDialMode != CModemCommand::kDialNone) {
        GoState(kStateDialToConnect);
        return;
    }
    // Call mode 5: the initialisation alone makes the connection.
    m_bConnected = true;
    Finish(kResultOk);
}

void CServiceProviderAutomat::StateDialToConnect() {
    if (TakeStateChanged()) {
        std::string dialText;
        std::string errorText;
        if (!BuildDialText(CPhoneNumber::kModeModem, dialText, errorText)) {
            FinishWithError(kResultRecipientAddressInvalid,
                            "CServiceProviderAutomat::DialToConnect: " + errorText);
            return;
        }
        m_modemCommand.StartDial(GetLine(), &m_linePort, dialText);
    }
    if (IsAbortRequested()) {
        m_modemCommand.Abort();
        Finish(kResultAborted);
        return;
    }
    if (!m_modemCommand.Run()) {
        if (!m_modemCommand.IsActive()) {
            FinishWithError(kResultPortNotAvailable,
                            "CServiceProviderAutomat::DialToConnect: the modem command automaton "
                            "did not start");
        }
        return;
    }
    const std::int32_t result = m_modemCommand.GetResult();
    if (result == kResultOk) {
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    FinishWithError(result, m_modemCommand.GetErrorText());
}

// --- disconnect ---------------------------------------------------------------

void CServiceProviderAutomat::DisconnectFromService() {
    const bool keepModem = m_bConnected && !CAutomat::IsAbortRequested() &&
                           m_modemCommand.m_nDialMode == CModemCommand::kDialNone &&
                           GetResult() == kResultOk && m_linePort.modemHandle != 0;
    if (keepModem) {
        StartSequence("DisconnectFromService", kDisconnectStates);
        m_bConnected = false;
        m_bModemReady = true;
        Finish(kResultOk);
        return;
    }
    if (m_bConnected || CAutomat::IsAbortRequested()) {
        StartSequence("DisconnectFromService", kDisconnectStates);
        return;
    }
    StartSequence("DisconnectFromService", kDisconnectStates);
    Finish(kResultOk);
}

void CServiceProviderAutomat::StateHangUp() {
    if (TakeStateChanged()) {
        // An aborted dial may still hold the port: the hang-up takes it over.
        if (m_modemCommand.GetPort() != nullptr) {
            m_modemCommand.Stop();
        }
        m_modemCommand.StartHangUp(GetLine(), &m_linePort);
    }
    if (!m_modemCommand.Run()) {
        if (!m_modemCommand.IsActive()) {
            CloseModemAndPort();
            m_bConnected = false;
            Finish(kResultOk);
        }
        return;
    }
    const std::int32_t result = m_modemCommand.GetResult();
    if (result != kResultNoConnection) {
        CloseModemAndPort();
    }
    m_bConnected = false;
    FinishWithError(result, m_modemCommand.GetErrorText());
}

// --- calls ----------------------------------------------------------------------

void CServiceProviderAutomat::WaitForSignCall() {}

bool CServiceProviderAutomat::CheckCall(CPageCall& call) {
    if (IsOffline()) {
        return true;
    }
    if (!call.GetReceiverNumber().GetNumber().empty()) {
        return true;
    }
    StartSequence("CheckCall", nullptr);
    FinishWithError(kResultBadConfiguration, "No target number specified");
    return false;
}

void CServiceProviderAutomat::AfterCall(CPageCall& call) {
    if (!IsOffline() && GetSettingLong("AddRingOnlyCall", 0) != 0 && !call.IsGoneOrOption()) {
        PageEngineServices& engine = GetEngineServices();
        const CReceiver& receiver = call.GetReceiver();
        const int type = engine.GetProviders().IsIsdn(receiver.m_providerType) ? kRingOnlyIsdnType
                                                                               : kRingOnlyType;
        if (IsValidReceiver(&receiver)) {
            const CPhoneNumber& number = receiver.m_phoneNumber;
            std::string numberText = number.GetNumber();
            if (!number.GetAreaCode().empty()) {
                numberText = number.GetAreaCode() + " " + numberText;
            }
            if (!number.GetCountryCode().empty()) {
                numberText = number.GetCountryCode() + " " + numberText;
            }
            FollowUpMessage message;
            message.automatic = true;
            message.source = GetSpecialSourceText(kAutoRingSource);
            message.clientId = call.m_clientId;
            message.targetText =
                FormatText("%s:%d:%s:", receiver.GetFullName().c_str(), type, numberText.c_str());
            message.priority = call.GetPriority();
            message.text = call.m_messageText;
            message.sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 1, 0);
            const auto submitted = engine.SubmitMessage(message);
            if (!submitted.ok()) {
                TracePrintf("CServiceProviderAutomat::AfterCall: %s: ring-only call not "
                            "submitted: %s\n",
                            GetName().c_str(), submitted.error().c_str());
            }
        }
    }
    if (m_pConnection && !call.GetReceiver().IsGroup()) {
        call.GetReceiver().m_remoteNumber = m_pConnection->GetCallingNumber();
        call.GetReceiver().m_remoteId = m_pConnection->GetRemoteFaxId();
    }
}

void CServiceProviderAutomat::QueryDeliveryState(CPageCall& /*call*/) {
    StartSequence("QueryDeliveryState", nullptr);
    Finish(kResultOk);
}

void CServiceProviderAutomat::CompleteCall(CPageCall& call) {
    if (!IsValidPageCall(&call)) {
        return;
    }
    if (m_pConnection) {
        call.m_chargeUnits = m_pConnection->GetChargeUnits();
        call.m_onlineTime = m_pConnection->GetOnlineSeconds();
    }
    if (call.m_successSent != 0) {
        GetEngineServices().LogCosts(call);
        call.InsertLogCost();
    }
}

void CServiceProviderAutomat::SetLine(int lineIndex) {
    ServiceProvider::SetLine(lineIndex);
    if (m_pConnection) {
        m_pConnection->SetLineNumber(lineIndex + 1);
    }
}

// --- validity -------------------------------------------------------------------

bool IsValidServiceProvider(const CObject* provider) {
    if (provider == nullptr) {
        return false;
    }
    return platform::LiveObjectRegistry::Instance().WithLiveObject(
        provider, [](const CObject& object) {
            const auto* automat = dynamic_cast<const CServiceProviderAutomat*>(&object);
            return automat != nullptr && !automat->IsDying();
        });
}

bool CServiceProviderAutomat::ConnectSerialFromSettings(const char* routine,
                                                        const SerialDefaults& defaults) {
    const std::int32_t portIndex = GetSettingLong("Port", defaults.port);
    const std::int32_t baud = GetSettingLong("Baud", defaults.baud);
    const std::int32_t dataBits = GetSettingLong("DataBit", defaults.dataBits);
    const std::int32_t parity = GetSettingLong("Parity", defaults.parity);
    const std::int32_t stopBits = GetSettingLong("StopBit", defaults.stopBits);
    constexpr char kParities[] = "NEOMS";
    constexpr std::int32_t kParityCount = 5;
    const auto outOfRange = [this, routine](const char* key, std::int32_t value,
                                            std::int32_t last) {
        FinishWithError(kResultPortNotAvailable,
                        FormatText("%s: the setting \"%s\" of section \"%s\" is %d, not 0 to %d",
                                   routine, key, GetName().c_str(), static_cast<int>(value),
                                   static_cast<int>(last)));
    };
    if (portIndex < 0 || portIndex >= defaults.portCount) {
        outOfRange("Port", portIndex, defaults.portCount - 1);
        return false;
    }
    if (parity < 0 || parity >= kParityCount) {
        outOfRange("Parity", parity, kParityCount - 1);
        return false;
    }
    // A connect without a disconnect: the settings may name another port.
    CloseModemAndPort();
    m_bConnected = false;

    SerParams params{};
    InitSerParams(params);
    params.port = static_cast<std::uint16_t>(portIndex + 1);
    params.baud = static_cast<std::uint32_t>(baud);
    params.dataBits = static_cast<std::int8_t>(dataBits);
    params.parity = kParities[parity];
    params.stopBits = static_cast<std::int8_t>(stopBits == 1 ? 1 : 2);
    params.handshake = SER_HANDSHAKE_NONE;
    std::uint32_t flags = 0;
    const int handle = OpenSerialPort(params, flags);
    if ((flags & TAMBREL_FLAG_ERRORS) != 0 || handle == 0) {
        // A port open already is another's: it stays as it is.
        const char* reason =
            (flags & TAMBREL_FLAG_ALREADY_OPEN) != 0 ? "is open already" : "could not be opened";
        FinishWithError(kResultPortNotAvailable, FormatText("%s: port COM%d %s (0x%X)", routine,
                                                            portIndex + 1, reason, flags));
        return false;
    }
    m_nPort = portIndex + 1;
    m_linePort.serialHandle = handle;
    m_linePort.modemHandle = ModemConnectSer(handle);
    (void)SerControl(handle, SER_CONTROL_RTS_ON);
    (void)SerControl(handle, SER_CONTROL_DTR_ON);
    m_bConnected = true;
    return true;
}
