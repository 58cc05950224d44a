// The SMS providers: the message built for the line's form, and the one
// state that hands it to the modem.
#include "server/providers/sms_gsm/service_provider_sms_gsm.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/charset.h"
#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/lines/modem_setup.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/providers/sms_gsm/sms_forms.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderSmsGsm, CServiceProviderAutomat)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderEmailGsm, CServiceProviderSmsGsm)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSmsTetraModem, CServiceProviderSmsGsm)

struct SmsGsmStates {
    static void SendMessage(CAutomat& a) {
        static_cast<CServiceProviderSmsGsm&>(a).StateSendMessage();
    }
};

namespace {

constexpr AutomatStateRecord kSendSmsStates[] = {
    {CServiceProviderSmsGsm::kStateSendMessage, &SmsGsmStates::SendMessage, "SendMessage"},
    kAutomatEndState};

constexpr std::uint32_t kPromptReady = 1 * MODEM_RESULT_PROMPT;    // ">"
constexpr std::uint32_t kPromptAccepted = 2 * MODEM_RESULT_PROMPT; // "+CMGS:"
constexpr std::uint32_t kPromptCtrlZ = 3 * MODEM_RESULT_PROMPT;    // the echo of Ctrl-Z
constexpr std::uint32_t kPromptCr = 4 * MODEM_RESULT_PROMPT;       // a carriage return
constexpr std::uint32_t kModemCategory = 0x2;
// How long the modem may take to answer the ESC before a retried command.
constexpr std::uint32_t kEscapeWaitMs = 1000;
// The rest of an error line that is read: "+CMS ERROR: 500" leaves ": 500".
constexpr int kErrorRestLength = 40;
// 3GPP TS 27.005 3.2.5: 500 unknown error, 521 (maker-specific) "SMS
// service busy": worth another try.
constexpr int kRetriedErrors[] = {500, 521};

std::atomic<bool> g_scriptProcessing{true};

// A payload as the modem trace shows it: control characters (GSM "@" is
// the byte 0) as "{%02X}".
std::string ShownPayload(const std::string& payload) {
    std::string shown;
    for (const char c : payload) {
        if (static_cast<unsigned char>(c) < 0x20) {
            shown += FormatText("{%02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

CServiceProviderSmsGsm::~CServiceProviderSmsGsm() = default;

CPhoneNumber CServiceProviderSmsGsm::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderSmsGsm::ConnectToService() {
    if (!m_bModemReady) {
        // The modem is opened and initialised anew: nothing is owed.
        m_bFinalPending = false;
    }
    CServiceProviderAutomat::ConnectToService();
    m_modemCommand.m_nDialMode = CModemCommand::kDialNone;
    m_modemCommand.m_nConnectWait = 120;
}

void CServiceProviderSmsGsm::OnStep() {
    if (m_modemCommand.CanRun() || m_linePort.modemHandle == 0) {
        return;
    }
    (void)ModemPoll(m_linePort.modemHandle);
    m_nLastModemResult = ModemResult(m_linePort.modemHandle);
    if (m_nLastModemResult == MODEM_RESULT_OK || m_nLastModemResult == MODEM_RESULT_ERROR) {
        // Also the connect's steps read the modem: the owed answer is seen there.
        m_bFinalPending = false;
    }
}

bool CServiceProviderSmsGsm::UsesShortDataForm() const {
    const CLineSetup* line = FindLineSetup();
    return line != nullptr && line->m_messageFormat == 1;
}

bool CServiceProviderSmsGsm::UsesUcs2Form() const {
    const CLineSetup* line = FindLineSetup();
    // The CSMP command goes out only when the payload is UCS-2, not whenever
    // "GSM" and "Unicode" are on, so that a short-data payload never goes
    // out with the data coding scheme of UCS-2.
    return line != nullptr && line->m_port >= 1 && line->m_port <= 32 && line->m_gsm &&
           line->m_unicode && line->m_messageFormat != 1;
}

void CServiceProviderSmsGsm::SendCall(CPageCall& call) {
    // "G": the subscriber number as stored.
    // A call with a signalling limit (set by a meta-provider or handed over
    // for the app clients' SMS road) goes as its signalling text.
    SendText(call, call.GetReceiverNumber().ApplyTemplate("G"),
             call.m_signallingKind > 0 ? call.GetMessageText(false, true) : call.m_messageText);
}

void CServiceProviderSmsGsm::SendText(CPageCall& call, const std::string& destination,
                                      std::string text) {
    m_sDestination = destination;
    m_nReplaced = 0;
    m_bTextCut = false;
    m_sPayload.clear();
    m_nPayloadBits = 0;
    if (!sms_forms::IsValidDestination(destination)) {
        // The number stands inside AT+CMGS="...": a quotation mark, a
        // semicolon or a carriage return would end it and run the rest as
        // commands.
        StartSequence("SendSms", kSendSmsStates);
        FinishWithError(kResultBadConfiguration,
                        FormatText("%s::SendCall: the destination \"%s\" is no number for "
                                   "AT+CMGS (digits, \"*\", \"#\" and a leading \"+\")",
                                   GetRuntimeClass()->m_lpszClassName,
                                   MaskTraceSecrets(destination).c_str()));
        return;
    }
    const char* className = GetRuntimeClass()->m_lpszClassName;
    if (UsesUcs2Form()) {
        // One UCS-2 message holds 70 UTF-16 units (140 octets).
        const sms_forms::Ucs2Form form = sms_forms::BuildUcs2Text(text);
        m_sPayload = form.hex;
        m_bTextCut = form.cut;
        if (form.cut) {
            TracePrintf("%s::SendCall: the text was cut to %zu UTF-16 units for one UCS-2 "
                        "message\n",
                        className, form.units);
        }
    } else {
        m_bTextCut = sms_forms::CutToCharacters(text, sms_forms::kMaxTextCharacters);
        if (m_bTextCut) {
            TracePrintf("%s::SendCall: the text was cut to %zu characters\n", className,
                        sms_forms::kMaxTextCharacters);
        }
        const std::string ansi = ConvertUtf8ToCharset(CHARSET_ANSI, text);
        if (UsesShortDataForm()) {
            std::uint16_t sourcePort = 0xFFFF;
            std::uint16_t destinationPort = 0;
            std::string value;
            if (call.LookupAttribute("SOURCEPORT", value)) {
                sourcePort = sms_forms::ReadPortValue(value, sourcePort);
            }
            if (call.LookupAttribute("DESTPORT", value)) {
                destinationPort = sms_forms::ReadPortValue(value, destinationPort);
            }
            m_sPayload =
                destinationPort != 0
                    ? sms_forms::BuildTetraPortForm(ansi, destinationPort, sourcePort)
                    : sms_forms::BuildTetraTextForm(ansi, sms_forms::NextMessageReference());
            m_nPayloadBits = sms_forms::HexLengthInBits(m_sPayload);
        } else {
            const sms_forms::GsmTextForm form = sms_forms::BuildGsmText(text);
            m_sPayload = form.bytes;
            m_nReplaced = form.replaced;
            if (form.replaced != 0) {
                TracePrintf("%s::SendCall: %zu characters replaced that would end or cancel the "
                            "text in the modem's text mode\n",
                            className, form.replaced);
            }
        }
    }
    m_sMessageText = std::move(text);
    StartSend();
}

void CServiceProviderSmsGsm::StartSend() {
    StartSequence("SendSms", kSendSmsStates);
    if (m_linePort.modemHandle == 0) {
        FinishWithError(kResultNoConnection, FormatText("%s::StartSend: no open modem",
                                                        GetRuntimeClass()->m_lpszClassName));
        return;
    }
    m_nRetries = kRetryBudget;
    m_bAfterTimeout = false;
    m_tEscapeWait = 0;
    m_bCommandSent = false;
    ModemResultReset(m_linePort.modemHandle);
}

void CServiceProviderSmsGsm::EnterSendMessage() {
    if (m_bAfterTimeout) {
        // A modem that never showed its prompt to us may still take text:
        // ESC ends that, so that the command is a command again. Its answer
        // to ESC (OK) must not count for the command: the command goes once
        // the modem answered or a second passed.
        (void)ModemSendCommand(m_linePort.modemHandle, "^[");
        m_bAfterTimeout = false;
        m_bSent = false;
        m_tEscapeWait = TimerStart(kEscapeWaitMs);
        return;
    }
    if (m_bFinalPending) {
        m_bFinalPending = false;
        m_bSent = false;
        m_tEscapeWait = TimerStart(kEscapeWaitMs);
        return;
    }
    SendCommand();
}

void CServiceProviderSmsGsm::SendCommand() {
    const int modem = m_linePort.modemHandle;
    ModemResultReset(modem);
    ModemSetUserPrompt(modem, kPromptReady, ">");
    ModemSetUserPrompt(modem, kPromptAccepted, "+CMGS:");
    ModemSetUserPrompt(modem, kPromptCtrlZ, "\x1A");
    ModemSetUserPrompt(modem, kPromptCr, "\r");
    std::string command = UsesUcs2Form() ? "AT+CSMP=17,167,0,8;+CMGS=" : "AT+CMGS=";
    command += '"';
    command += m_sDestination;
    command += '"';
    if (UsesShortDataForm()) {
        command += FormatText(",%d", m_nPayloadBits);
    }
    command += '\r';
    (void)ModemSendCommand(modem, command.c_str());
    m_bCommandSent = true;
    m_bSent = false;
    m_tTimeout = TimerStart(kSendTimeoutMs);
}

void CServiceProviderSmsGsm::StateSendMessage() {
    if (TakeStateChanged()) {
        if (m_linePort.modemHandle == 0) {
            FinishSend(kResultNoConnection, FormatText("%s::SendMessage: no open modem",
                                                       GetRuntimeClass()->m_lpszClassName));
            return;
        }
        EnterSendMessage();
        return;
    }
    if (IsAbortRequested()) {
        CancelTextEntry();
        FinishSend(kResultAborted);
        return;
    }
    const std::uint32_t result = m_nLastModemResult;
    m_nLastModemResult = 0;
    if (m_tEscapeWait != 0) {
        if (result == MODEM_RESULT_OK || result == MODEM_RESULT_ERROR ||
            TimerTimeout(m_tEscapeWait)) {
            m_tEscapeWait = 0;
            SendCommand();
        }
        return;
    }
    if (result == kPromptReady) {
        OnPrompt();
        return;
    }
    if (result == kPromptCtrlZ || result == kPromptCr) {
        ModemResultReset(m_linePort.modemHandle);
        m_bSent = true;
        return;
    }
    if (result == kPromptAccepted || (result == MODEM_RESULT_OK && m_bSent)) {
        const bool finalPending = result == kPromptAccepted;
        FinishSend(kResultOk);
        m_bFinalPending = finalPending;
        return;
    }
    if (result == MODEM_RESULT_ERROR && m_bSent) {
        OnError();
        return;
    }
    if (m_tTimeout != 0 && TimerTimeout(m_tTimeout)) {
        if (m_nRetries > 0) {
            --m_nRetries;
            m_bAfterTimeout = true;
            TracePrintf("%s::SendMessage: no answer within %u ms, %d retries left\n",
                        GetRuntimeClass()->m_lpszClassName, kSendTimeoutMs, m_nRetries);
            GoState(kStateSendMessage);
            return;
        }
        CancelTextEntry();
        FinishSend(kResultNoAnswer, FormatText("%s::SendMessage: the modem did not answer",
                                               GetRuntimeClass()->m_lpszClassName));
    }
}

void CServiceProviderSmsGsm::OnPrompt() {
    const int modem = m_linePort.modemHandle;
    ModemSetUserPrompt(modem, kPromptReady, "");
    if ((TraceGetMask() & kModemCategory) != 0) {
        TraceCategoryPrintf(kModemCategory, "ModemSend: %s\n", ShownPayload(m_sPayload).c_str());
    }
    std::string payload = m_sPayload;
    if (!UsesShortDataForm() && !UsesUcs2Form()) {
        // The last guard: no byte of a text-mode payload ends or cancels it.
        (void)sms_forms::RemoveTextModeControls(payload);
    }
    (void)SerSendBuffer(m_linePort.serialHandle,
                        reinterpret_cast<const std::uint8_t*>(payload.data()),
                        static_cast<int>(payload.size()));
    (void)ModemSendCommand(modem, "^Z");
    m_bSent = false;
    m_tTimeout = TimerStart(kSendTimeoutMs);
}

void CServiceProviderSmsGsm::OnError() {
    char rest[kErrorRestLength + 1] = {};
    (void)ModemResponse(m_linePort.modemHandle, rest, kErrorRestLength, '\r');
    const std::string asRead = rest;
    std::string number = asRead;
    for (char& c : number) {
        if (c == ':') {
            c = ' ';
        }
    }
    TrimText(number);
    const int code = std::atoi(number.c_str());
    const bool retried = std::find(std::begin(kRetriedErrors), std::end(kRetriedErrors), code) !=
                         std::end(kRetriedErrors);
    if (retried && m_nRetries > 0) {
        --m_nRetries;
        TracePrintf("%s::SendMessage: the modem refused with %d, %d retries left\n",
                    GetRuntimeClass()->m_lpszClassName, code, m_nRetries);
        GoState(kStateSendMessage);
        return;
    }
    const std::string errorText = "ERROR " + asRead;
    if (number.empty()) {
        // A bare "ERROR": the modem may have lost its settings; the next
        // connection initialises it in full.
        ModemLineSetup& line = GetModemLineSetup(GetLine());
        if (!line.GetFullInitRequest()) {
            line.SetFullInitRequest(true);
            FinishSend(kResultNoConnection, errorText);
            return;
        }
    }
    FinishSend(kResultModemError, errorText);
}

void CServiceProviderSmsGsm::CancelTextEntry() {
    if (m_bCommandSent && m_linePort.modemHandle != 0) {
        (void)ModemSendCommand(m_linePort.modemHandle, "^[");
    }
}

void CServiceProviderSmsGsm::FinishSend(std::int32_t result, const std::string& errorText) {
    m_tTimeout = 0;
    m_tEscapeWait = 0;
    m_bCommandSent = false;
    if (m_linePort.modemHandle != 0) {
        for (const std::uint32_t prompt :
             {kPromptReady, kPromptAccepted, kPromptCtrlZ, kPromptCr}) {
            ModemSetUserPrompt(m_linePort.modemHandle, prompt, "");
        }
    }
    if (errorText.empty()) {
        Finish(result);
    } else {
        FinishWithError(result, errorText);
    }
}

// --- E-mail through the operator's gateway ----------------------------------

void CServiceProviderEmailGsm::SetScriptProcessing(bool on) {
    g_scriptProcessing = on;
}

bool CServiceProviderEmailGsm::IsScriptProcessing() {
    return g_scriptProcessing;
}

void CServiceProviderEmailGsm::SendCall(CPageCall& call) {
    const std::string gateway = GetSetting("AccessNumber", "");
    if (gateway.empty()) {
        StartSequence("SendSms", kSendSmsStates);
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderEmailGsm::SendCall: no \"AccessNumber\" of the e-mail "
                        "gateway in section \"EMAIL GSM\"");
        return;
    }
    std::string message = call.m_messageText;
    if (IsScriptProcessing()) {
        // The message comes from outside: its expressions only read.
        GetEngineServices().GetValueStorage().ExpandOutsideText(message, false, 1);
    }
    const std::string address = call.GetReceiverNumber().ApplyTemplate("G");
    SendText(call, gateway, sms_forms::BuildEmailText(address, message));
}
