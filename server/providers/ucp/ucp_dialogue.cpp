// The UCP dialogue's states, once for both transports.
#include "server/providers/ucp/ucp_dialogue.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "comm/tambrel.h"
#include "platform/text_encoding.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/page_call.h"
#include "server/config/setup.h"
#include "server/providers/ucp/ucp_text.h"

namespace {

// Runs the UCP exchange with a message centre as a state machine, over a modem port or an ISDN
// connection as Kind decides at compile time. SendCall and QueryDeliveryState fill the members and
// start a sequence. A state method is called repeatedly: on entry, told by TakeStateChanged, it
// sends or starts a timer, then it polls until it moves on, retries or ends the call. Submission
// opens the module and sends operation 51 or 01; the inquiry sends 55, waits for 57 and
// acknowledges it. The states share the telegram handle, the response timer and the retry count.
constexpr std::uint32_t kTraceCategory = trace::kCategoryProtocolStates;

// MapUcpText takes code points, so the UTF-8 text is widened first. The loop ends only because
// DecodeUtf8 takes pos by reference and moves it on.
std::u32string ToCodePoints(std::string_view text) {
    std::u32string points;
    for (std::size_t pos = 0; pos < text.size();) {
        points += platform::DecodeUtf8(text, pos);
    }
    return points;
}

// A received telegram for a trace line: control bytes as "{%02X}".
std::string Shown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        // char may be signed, so without the cast a byte such as 0xE4 could turn negative and
        // print as {FFFFFFE4}. It now shows as {E4}; bytes from 0x7F up are escaped like the
        // control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            shown += FormatText("{%02X}", static_cast<unsigned>(byte));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

template <typename Base, typename Kind> UcpDialogueProvider<Base, Kind>::~UcpDialogueProvider() {
    CloseModule();
}

// --- transport --------------------------------------------------------------

template <typename Base, typename Kind> int UcpDialogueProvider<Base, Kind>::OpenModule() {
    if constexpr (Kind::kIsdn) {
        CConnection* connection = this->GetConnection();
        return connection != nullptr
                   ? UcpProtTelOpen(static_cast<telegram::ConnectionDataChannel*>(connection), 0)
                   : 0;
    } else {
        return ucpTelOpen(this->GetLinePort().serialHandle, 0);
    }
}

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::CloseModule() {
    if (m_nTelegram == 0) {
        return;
    }
    if constexpr (Kind::kIsdn) {
        if (UcpProtTelIsOpen(m_nTelegram) != 0) {
            UcpProtTelClose(m_nTelegram);
        }
    } else {
        ucpTelClose(m_nTelegram);
    }
    m_nTelegram = 0;
}

template <typename Base, typename Kind>
bool UcpDialogueProvider<Base, Kind>::SendTelegram(const std::string& telegram,
                                                   const std::string& shown) {
    // The reference has two digits and wraps: transaction 107 is sent as 07. OpenedTelegram counts
    // once per opened module, so retries and further parts go out under the same reference.
    const std::int32_t reference = m_nTransaction % 100;
    const auto length = static_cast<std::uint32_t>(telegram.size());
    int sent = 0;
    if constexpr (Kind::kIsdn) {
        sent = UcpProtTelSend(m_nTelegram, reference, telegram.data(), length);
    } else {
        sent = ucpTelSend(m_nTelegram, reference, telegram.data(), length);
    }
    TraceCategoryPrintf(kTraceCategory, "%s::SendTelegram: %02d %s%s\n", Kind::kClassName,
                        static_cast<int>(reference), shown.c_str(), sent != 0 ? "" : " (failed)");
    return sent != 0;
}

template <typename Base, typename Kind>
std::optional<std::string> UcpDialogueProvider<Base, Kind>::ReceiveTelegram() {
    int ready = 0;
    if constexpr (Kind::kIsdn) {
        ready = UcpProtTelReceiveReady(m_nTelegram);
    } else {
        ready = ucpTelReceiveReady(m_nTelegram);
    }
    if (ready == 0) {
        return std::nullopt;
    }
    std::int32_t reference = 0;
    // One byte less than the buffer, kept for the zero written below. The later min holds length
    // to the same limit, whatever the module returned.
    const auto size = static_cast<std::uint32_t>(kReceiveBufferSize - 1);
    std::uint32_t length = 0;
    if constexpr (Kind::kIsdn) {
        length = UcpProtTelReceive(m_nTelegram, m_receiveBuffer.data(), &reference, size);
    } else {
        length = ucpTelReceive(m_nTelegram, m_receiveBuffer.data(), &reference, size);
    }
    length = std::min(length, size);
    m_receiveBuffer[length] = '\0';
    // Examined as 8-bit text: up to its first zero byte.
    std::string text(m_receiveBuffer.data(), std::strlen(m_receiveBuffer.data()));
    TraceCategoryPrintf(kTraceCategory, "%s::ReceiveTelegram: %02d %s\n", Kind::kClassName,
                        static_cast<int>(reference), Shown(text).c_str());
    return text;
}

template <typename Base, typename Kind> bool UcpDialogueProvider<Base, Kind>::SendDone() {
    if constexpr (Kind::kIsdn) {
        // Closing flushes the connection's data channel.
        return UcpProtTelSendDone(m_nTelegram) != 0;
    } else {
        // Closing discards the port's waiting output: the last telegram
        // must have left the port first, not only the module.
        const int port = this->GetLinePort().serialHandle;
        return ucpTelSendDone(m_nTelegram) != 0 && (port == 0 || SerSendDone(port) != 0);
    }
}

template <typename Base, typename Kind> bool UcpDialogueProvider<Base, Kind>::IsCallLost() {
    if constexpr (Kind::kIsdn) {
        CConnection* connection = this->GetConnection();
        return connection == nullptr || !connection->IsCallActive();
    } else {
        return false;
    }
}

// An empty result means no pause timer at all, 0 a timer that runs out at once. ISDN pauses only
// before an inquiry, while a modem's pause depends on error correction alone and not on inquiry.
template <typename Base, typename Kind>
std::optional<std::uint32_t> UcpDialogueProvider<Base, Kind>::OpenPause(bool inquiry) {
    if constexpr (Kind::kIsdn) {
        if (!inquiry) {
            return std::nullopt;
        }
        return kOpenPauseMs;
    } else {
        // Without error correction the modem may still be settling its
        // connection; a "LAPM" connect is ready at once.
        return this->GetModemCommand().m_bErrorCorrection != 0 ? 0U : kOpenPauseMs;
    }
}

// --- the call ---------------------------------------------------------------

template <typename Base, typename Kind>
std::string UcpDialogueProvider<Base, Kind>::MakeRecipientAddress(CPageCall& call) {
    return this->FormatRecipientNumber(call.GetReceiverNumber());
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::PrepareRecipient(CPageCall& call) {
    m_sRecipient = MakeRecipientAddress(call);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::SendCall(CPageCall& call) {
    PrepareRecipient(call);
    m_sProviderText = call.GetMessageText(true, true);
    m_sMessage = ToCodePoints(m_sProviderText);
    // Changes m_sMessage in place, so the reference made below comes from the mapped text, while
    // m_sProviderText keeps the unmapped one.
    MapUcpText(m_sMessage);
    const CSetup* setup = GetInstalledSetup();
    m_bUseValidity = setup != nullptr && setup->m_useValidityPeriod != 0;
    m_validityEnd = call.m_signDeadline;
    // Looks at the first character only, as rfind may not search past position 0: !Abc gives 1,
    // while Abc! and an empty name give 0.
    m_bFlash = call.GetReceiver().GetFullName().rfind('!', 0) == 0 ? 1 : 0;
    // Clears what an earlier call left, so a submission that fails does not end with a foreign id.
    this->SetServiceCallId(std::string());
    m_sMessageReference = MakeUcpMessageReference(m_sMessage, COleDateTime::GetCurrentTime());
    // The call keeps the reference in this field, and QueryDeliveryState reads it back from there
    // for the later inquiry.
    call.m_servicePassword = m_sMessageReference;
    m_pendingParts.clear();
    this->StartSequence(Kind::kSendSequence, kSendStates);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::QueryDeliveryState(CPageCall& call) {
    PrepareRecipient(call);
    m_sMessageReference = call.m_servicePassword;
    this->SetServiceCallId(call.m_serviceCallId);
    this->StartSequence(Kind::kRequestSequence, kRequestStates);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::Finish(std::int32_t result) {
    // The module works on the line's port or connection, so it is closed before the base ends the
    // call; Stop keeps the same order.
    CloseModule();
    Base::Finish(result);
}

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::Stop() {
    CloseModule();
    Base::Stop();
}

// --- helpers ------------------------------------------------------------------

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::End(std::int32_t result, const std::string& text) {
    this->FinishWithError(result, text);
}

template <typename Base, typename Kind>
std::string UcpDialogueProvider<Base, Kind>::ErrorText(const char* routine,
                                                       const char* text) const {
    return FormatText("%s::%s: %s", Kind::kClassName, routine, text);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::OpenedTelegram(std::int32_t nextState) {
    ++m_nTransaction;
    // Set once per opened module and not per telegram, so all parts of a message, or the request
    // and its wait, draw on one count.
    m_nRetries = kRetries;
    this->GoState(nextState);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::FailedAttempt(std::int32_t retryState, bool errorCode1,
                                                    const std::string& text) {
    // Tests before it lowers: from a count of 2, two repeats follow and the third failure ends the
    // call, three attempts in all.
    if (m_nRetries-- > 0) {
        this->GoState(retryState);
        return;
    }
    // Error code 1 keeps its number and the centre's text once the repeats are used up; timeouts
    // and answers of another kind end as no answer, without text.
    if (errorCode1) {
        End(kResultCentreErrorBase + 1, text);
    } else {
        End(kResultNoAnswer);
    }
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::NegativeAnswer(int code, const std::string& text,
                                                     std::int32_t retryState, bool code2NoAnswer) {
    // Code 1 is the only one that is repeated. The others end at once, for example code 4 as
    // kResultCentreErrorBase + 4; code 2 becomes no answer when the caller asks for it, as happens
    // for operations 01 and 55.
    if (code == 1) {
        FailedAttempt(retryState, true, text);
    } else if (code == 2 && code2NoAnswer) {
        End(kResultNoAnswer, text);
    } else {
        End(kResultCentreErrorBase + code, text);
    }
}

template <typename Base, typename Kind>
bool UcpDialogueProvider<Base, Kind>::SendOperation(int operation, const char* routine) {
    // Built twice: the second text has the auth code masked and goes to the trace only.
    if (!SendTelegram(BuildOperation(operation, false), BuildOperation(operation, true))) {
        End(kResultGeneralError, ErrorText(routine, "Failed to send data."));
        return false;
    }
    // The timeout is kept in seconds, the timer takes milliseconds: 30 becomes 30000. It starts
    // after the send, so only a telegram that went out is waited for.
    m_tResponse.Start(static_cast<std::uint32_t>(m_nResponseTimeout) * 1000U);
    return true;
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::AwaitAnswer(std::int32_t retryState) {
    // The states get here only when no telegram was waiting, so an answer that has arrived is
    // handled before a lost call or an abort counts. Of the three checks, only the expired timer
    // can lead to a repeat.
    if (IsCallLost()) {
        End(kResultConnectionDropped);
        return;
    }
    if (this->IsAbortRequested()) {
        End(kResultAborted);
        return;
    }
    if (m_tResponse.IsExpired()) {
        FailedAttempt(retryState);
    }
}

template <typename Base, typename Kind>
std::string UcpDialogueProvider<Base, Kind>::BuildOperation(int operation, bool shown) const {
    UcpOperationFields fields;
    fields.recipient = m_sRecipient;
    const std::string originator = this->GetOriginator();
    // Operation 01 sends the originator as it is; for 51 and 55 ChooseUcpOriginator decides, given
    // the originator and the station number.
    if (operation == 1) {
        fields.originator = originator;
    } else {
        const CSetup* setup = GetInstalledSetup();
        fields.originator =
            ChooseUcpOriginator(originator, setup != nullptr ? setup->GetStationNumber() : "");
    }
    fields.authCode = this->GetAuthCode();
    if (shown && !fields.authCode.empty()) {
        fields.authCode = "****";
    }
    if (operation == 55) {
        return BuildUcpOperation55(fields);
    }
    fields.message = UcpMessageField(m_sMessage);
    if (operation == 1) {
        return BuildUcpOperation01(fields);
    }
    if (m_bUseValidity) {
        fields.validity = FormatUcpValidity(m_validityEnd);
    }
    fields.flash = m_bFlash != 0;
    return BuildUcpOperation51(fields);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::TakeServiceCallId(const std::string& text) {
    // Called for each acknowledged part, so after a message in several parts the id of the last
    // one remains, or none if that one had no time stamp.
    if (const std::optional<std::string> id = UcpServiceCallId(text)) {
        this->SetServiceCallId(*id);
        return;
    }
    // Whatever ends the text would be no time stamp: an id made from it
    // could match anything in a later inquiry. Without one the message
    // counts as held.
    this->SetServiceCallId(std::string());
    TraceCategoryPrintf(kTraceCategory,
                        "%s::SendMessage: acknowledgement without time stamp, no service call "
                        "id: %s\n",
                        Kind::kClassName, Shown(text).c_str());
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::AnswerToSubmission(const std::string& text, bool extended) {
    const std::int32_t state = extended ? Kind::kSendMessage2 : Kind::kSendMessage1;
    const UcpAnswer answer = ReadUcpAnswer(text, extended ? "51" : "01");
    switch (answer.kind) {
    case UcpAnswer::Kind::Positive:
        TakeServiceCallId(text);
        if (!m_pendingParts.empty()) {
            m_sMessage = std::move(m_pendingParts.front());
            m_pendingParts.pop_front();
            // Going to the same state again is what sends the next part, as StateSendMessage sends
            // only on entry.
            this->GoState(state);
            return;
        }
        End(kResultOk);
        return;
    case UcpAnswer::Kind::Negative:
        // Error code 2 (syntax) is 13 for operation 01, but 130 for 51.
        NegativeAnswer(answer.errorCode, answer.errorText, state, !extended);
        return;
    case UcpAnswer::Kind::Other:
        FailedAttempt(state);
        return;
    }
}

// --- "SendMessage" --------------------------------------------------------------

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::StateOpenTelegram() {
    if (this->TakeStateChanged()) {
        if (const std::optional<std::uint32_t> pause = OpenPause(false)) {
            m_tResponse.Start(*pause);
        } else {
            m_tResponse.Stop();
        }
    }
    if (IsCallLost()) {
        End(kResultConnectionDropped);
        return;
    }
    if (m_tResponse.IsRunning() && !m_tResponse.IsExpired()) {
        return;
    }
    m_nTelegram = OpenModule();
    if (m_nTelegram == 0) {
        End(kResultGeneralError, ErrorText("OpenTelegram", "Could not open protocol."));
        return;
    }
    if (this->IsAbortRequested()) {
        End(kResultAborted);
        return;
    }
    OpenedTelegram(UseExtendedSubmit() ? Kind::kSendMessage2 : Kind::kSendMessage1);
}

template <typename Base, typename Kind>
void UcpDialogueProvider<Base, Kind>::StateSendMessage(bool extended) {
    // Sends once on entry; later passes only poll. After a failed send SendOperation has already
    // ended the call, so nothing more may be done here.
    if (this->TakeStateChanged() &&
        !SendOperation(extended ? 51 : 1, extended ? "SendMessage2" : "SendMessage1")) {
        return;
    }
    if (const std::optional<std::string> text = ReceiveTelegram()) {
        AnswerToSubmission(*text, extended);
        return;
    }
    AwaitAnswer(extended ? Kind::kSendMessage2 : Kind::kSendMessage1);
}

// --- "RequestState" ---------------------------------------------------------------

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::StateOpenTelegram2() {
    if (this->TakeStateChanged()) {
        // With inquiry set both kinds return a value, so the timer is started in any case and the
        // test below needs no IsRunning.
        m_tResponse.Start(OpenPause(true).value_or(0));
    }
    if (this->IsAbortRequested()) {
        End(kResultAborted);
        return;
    }
    if (!m_tResponse.IsExpired()) {
        return;
    }
    m_nTelegram = OpenModule();
    if (m_nTelegram == 0) {
        End(kResultGeneralError, ErrorText("OpenTelegram2", "Could not open protocol."));
        return;
    }
    OpenedTelegram(Kind::kRequestState);
}

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::StateRequestState() {
    if (this->TakeStateChanged() && !SendOperation(55, "RequestState")) {
        return;
    }
    if (const std::optional<std::string> text = ReceiveTelegram()) {
        const UcpAnswer answer = ReadUcpAnswer(*text, "55");
        if (answer.kind == UcpAnswer::Kind::Positive) {
            // The positive answer only accepts the inquiry. The result itself comes as an
            // operation 57 of its own, which the next state waits for.
            this->GoState(Kind::kWaitState);
        } else if (answer.kind == UcpAnswer::Kind::Negative) {
            NegativeAnswer(answer.errorCode, answer.errorText, Kind::kRequestState, true);
        } else {
            FailedAttempt(Kind::kRequestState);
        }
        return;
    }
    AwaitAnswer(Kind::kRequestState);
}

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::StateWaitState() {
    if (this->TakeStateChanged()) {
        m_tResponse.Start(kWaitStateMs);
    }
    if (const std::optional<std::string> text = ReceiveTelegram()) {
        if (const std::optional<std::string> message = ReadUcpOperation57(*text)) {
            // The telegram is 8-bit text while the id is UTF-8, so the id is converted before the
            // search. Finding it means that the message is still held, which ends as
            // kResultStillPending.
            const std::string id = platform::Utf8ToWindows1252(this->GetServiceCallId());
            // A message never acknowledged has no id: it counts as held.
            m_bFound = id.empty() || message->find(id) != std::string::npos;
            this->GoState(Kind::kSendStateAck);
            return;
        }
        // An answer to 55 can still arrive here. A negative one is judged by its code; anything
        // else, a repeated positive one included, costs an attempt and goes back to the request.
        const UcpAnswer answer = ReadUcpAnswer(*text, "55");
        if (answer.kind == UcpAnswer::Kind::Negative) {
            NegativeAnswer(answer.errorCode, answer.errorText, Kind::kRequestState, true);
        } else {
            FailedAttempt(Kind::kRequestState);
        }
        return;
    }
    // A timeout does not just wait again: while attempts remain it returns to StateRequestState,
    // which sends operation 55 anew.
    AwaitAnswer(Kind::kRequestState);
}

template <typename Base, typename Kind> void UcpDialogueProvider<Base, Kind>::StateSendStateAck() {
    if (this->TakeStateChanged()) {
        const std::string ack(kUcpOperation57Acknowledgement);
        if (!SendTelegram(ack, ack)) {
            End(kResultGeneralError, ErrorText("SendStateAck", "Failed to send data."));
            return;
        }
        m_tResponse.Start(kStateAckMs);
        m_tDrain.Stop();
    }
    if (!m_tDrain.IsRunning() && SendDone()) {
        if constexpr (Kind::kIsdn) {
            End(m_bFound ? kResultStillPending : kResultOk);
            return;
        }
        // The module's close discards what the port still holds: the last
        // bytes of the acknowledgement get the timer's shortest wait to
        // leave the line first.
        m_tDrain.Start(0);
    }
    // Tested before the response timer, so a drain that completes late still reports the inquiry's
    // result.
    if (m_tDrain.IsExpired()) {
        End(m_bFound ? kResultStillPending : kResultOk);
        return;
    }
    // Bounds the wait for SendDone: output that does not leave in time ends the call as no answer
    // instead of holding the line.
    if (m_tResponse.IsExpired()) {
        End(kResultNoAnswer);
    }
}

// The member definitions live in this source file, so other files can link only the two
// combinations instantiated here. A new Kind needs a line of its own.
template class UcpDialogueProvider<CServiceProviderAutomat, UcpModemKind>;
template class UcpDialogueProvider<CServiceProviderAutomatIsdn, UcpIsdnKind>;
