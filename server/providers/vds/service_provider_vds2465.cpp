// The VdS 2465 provider: the receiving centre's number, the user data of
// one alarm and the FT 1.2 exchange that delivers it.
#include "server/providers/vds/service_provider_vds2465.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/lines/telegram/connection_data_channel.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/page_call.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderVds2465, CServiceProviderAutomatIsdn)

struct Vds2465States {
    // The state table holds plain functions on a CAutomat, so each one casts back to the provider.
    // The cast is unchecked and holds because SendCall, a member of this class, is what starts
    // kSendStates.
    static CServiceProviderVds2465& Of(CAutomat& a) {
        return static_cast<CServiceProviderVds2465&>(a);
    }
    static void OpenTelegram(CAutomat& a) { Of(a).StateOpenTelegram(); }
    static void StartupSync(CAutomat& a) {
        Of(a).StateExchange(CServiceProviderVds2465::kStateStartupSync);
    }
    static void StatusReq(CAutomat& a) {
        Of(a).StateExchange(CServiceProviderVds2465::kStateStatusReq);
    }
    static void SendMessage(CAutomat& a) {
        Of(a).StateExchange(CServiceProviderVds2465::kStateSendMessage);
    }
};

namespace {

using Vds = CServiceProviderVds2465;

constexpr AutomatStateRecord kSendStates[] = {
    {Vds::kStateOpenTelegram, &Vds2465States::OpenTelegram, "OpenTelegram"},
    {Vds::kStateStartupSync, &Vds2465States::StartupSync, "StartupSync"},
    {Vds::kStateStatusReq, &Vds2465States::StatusReq, "StatusReq"},
    {Vds::kStateSendMessage, &Vds2465States::SendMessage, "SendMessage"},
    kAutomatEndState};

constexpr std::uint8_t kLinkAddress = 1;
constexpr std::uint8_t kResetLink = 0xC0;
constexpr std::uint8_t kRequestStatus = 0xC9;
// Function 3 in the low four bits, with 0x10 marking the frame count bit as valid. BuildTelegram
// ORs that bit in: 0xD3 | 0x20 = 0xF3 for the first user data.
constexpr std::uint8_t kUserData = 0xD3;
constexpr std::uint8_t kFrameCountBit = 0x20;
// Clears bit 0x10 of the answer's control byte before it is compared, so 0x10 passes as the
// acknowledgement 0x00 and 0x1B as the link status 0x0B.
constexpr std::uint8_t kAnswerMask = 0xEF;
constexpr std::uint8_t kAnswerAck = 0x00;
constexpr std::uint8_t kAnswerNak = 0x01;
constexpr std::uint8_t kAnswerLinkStatus = 0x0B;
constexpr std::uint8_t kRecordMessage = 0x02;
constexpr std::uint8_t kRecordAcknowledge = 0x03;
constexpr std::uint8_t kRecordManufacturer = 0x51;
constexpr std::uint8_t kRecordText = 0x54;
constexpr std::uint8_t kRecordIdentification = 0x56;
constexpr std::int32_t kTelegramKind = 1;
constexpr std::intptr_t kOpenValue = 1;
constexpr std::uint32_t kSyncTimeoutMs = 2000;
constexpr std::uint32_t kMessageTimeoutMs = 1000;
constexpr int kSendStateFailed = 2;

// True for an empty text too, so a call without an identification passes SendCall's check and
// sends an identification record with no data.
bool IsDecimal(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    // A character is one lead byte plus the continuation bytes (10xxxxxx) behind it, so the cut
    // never falls inside one: with count 2, the bytes 61 C3 A4 62 give i = 3.
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < text.size() && seen < count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
        ++seen;
    }
    return text.substr(0, i);
}

} // namespace

CServiceProviderVds2465::~CServiceProviderVds2465() {
    // The connection belongs to a base class and still exists while this body runs, so the
    // protocol on top of it has to be closed here.
    CloseTelegram();
}

// A handle of 0 means closed. Resetting it lets Finish, StateOpenTelegram and the destructor all
// call this in any order, with one close per open.
void CServiceProviderVds2465::CloseTelegram() {
    if (m_nHandle != 0) {
        IEC870ProtTelClose(m_nHandle);
        m_nHandle = 0;
    }
}

void CServiceProviderVds2465::Finish(std::int32_t result) {
    CloseTelegram();
    CServiceProviderAutomatIsdn::Finish(result);
}

CPhoneNumber CServiceProviderVds2465::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderVds2465::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("G");
}

// "10H" with hexSuffix gives 16, "10" gives 10, "0x10" gives 16 and "010" gives 8, since base 0
// reads a leading zero as octal. Larger values lose their upper bits (300 gives 44); an empty or
// non-numeric text gives 0.
std::uint8_t CServiceProviderVds2465::ParseByte(const std::string& text, bool hexSuffix) {
    std::string value = text;
    TrimText(value);
    if (hexSuffix && !value.empty() && (value.back() == 'H' || value.back() == 'h')) {
        value.pop_back();
        return static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 16) & 0xFFu);
    }
    return static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0) & 0xFFu);
}

// "12345" gives 0x21 0x43 0xF5. The text must be decimal digits, which SendCall checks first,
// because each nibble is simply the character less '0'.
std::string CServiceProviderVds2465::PackDigits(const std::string& digits) {
    std::string packed;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const unsigned low = static_cast<unsigned>(digits[i] - '0');
        const unsigned high =
            i + 1 < digits.size() ? static_cast<unsigned>(digits[i + 1] - '0') : 0xF;
        packed += static_cast<char>((high << 4) | low);
    }
    return packed;
}

// Sets the access number, the record switches and m_sFormattedNumber. SendCall reads the last two,
// so it needs a CheckCall for the same call before it.
bool CServiceProviderVds2465::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomatIsdn::CheckCall(call)) {
        return false;
    }
    m_accessNumber = CPhoneNumber(GetSetting("CountryCode", "49"), GetSetting("AreaCode", ""),
                                  GetSetting("Number", ""), false);
    m_bManufacturerRecord = GetSettingLong("ManufacturerId", 1) != 0;
    m_bTextRecord = GetSettingLong("MessageText", 1) != 0;
    m_sFormattedNumber = FormatRecipientNumber(call.GetReceiverNumber());
    // The recipient may name its own centre: in "10H@123" the part after the last '@' replaces the
    // configured number, while country and area code stay. SendCall takes the part before it as
    // the message code, unless VDSCODE overrides that.
    const std::size_t at = m_sFormattedNumber.rfind('@');
    if (at != std::string::npos) {
        m_accessNumber = CPhoneNumber(m_accessNumber.GetCountryCode(), m_accessNumber.GetAreaCode(),
                                      m_sFormattedNumber.substr(at + 1), false);
    }
    return true;
}

void CServiceProviderVds2465::SendCall(CPageCall& call) {
    const std::size_t at = m_sFormattedNumber.rfind('@');
    m_nCode = ParseByte(
        at == std::string::npos ? m_sFormattedNumber : m_sFormattedNumber.substr(0, at), true);
    // Cut while still UTF-8, because FirstCharacters finds characters by their UTF-8 bytes and
    // would miscount converted text.
    m_sMessageText = ConvertUtf8ToCharset(
        CHARSET_ANSI, FirstCharacters(call.GetMessageText(true, true), kMaxTextCharacters));
    m_sIdentification = GetSetting("ID", "");
    std::string idSource = "ID";
    // Each call its own values: what is not given takes the defaults.
    m_nArea = 0;
    m_nAddress = 1;
    std::string value;
    if (call.LookupAttribute("VDSAREA", value)) {
        m_nArea = ParseByte(value, false);
    }
    if (call.LookupAttribute("VDSADDR", value)) {
        m_nAddress = ParseByte(value, false);
    }
    if (call.LookupAttribute("VDSID", value)) {
        m_sIdentification = value;
        idSource = "VDSID";
    }
    if (call.LookupAttribute("VDSCODE", value)) {
        m_nCode = ParseByte(value, true);
    }
    TrimText(m_sIdentification);
    StartSequence("SendMessageIsdn", kSendStates);
    // The user data must fit one FT 1.2 frame: refused before anything goes out.
    if (!IsDecimal(m_sIdentification)) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderVds2465::SendCall: the identification of "
                                   "\"%s\" is not decimal digits",
                                   idSource.c_str()));
        return;
    }
    // A trial build for its length only; StateExchange builds the telegram anew for each send.
    // With a 160-byte text and the manufacturer record, 2 + 7 + 10 + 162 = 181 bytes are taken.
    // The 74 left of 255 hold a two-byte record head and 72 bytes, so at most 144 digits.
    if (BuildTelegram(kStateSendMessage) == 0) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderVds2465::SendCall: the identification of "
                                   "\"%s\" (%zu digits) does not fit the telegram with the text",
                                   idSource.c_str(), m_sIdentification.size()));
    }
}

std::size_t CServiceProviderVds2465::BuildTelegram(std::int32_t state) {
    std::string telegram;
    if (state == kStateStartupSync) {
        telegram = {static_cast<char>(kResetLink), static_cast<char>(kLinkAddress)};
    } else if (state == kStateStatusReq) {
        telegram = {static_cast<char>(kRequestStatus), static_cast<char>(kLinkAddress)};
    } else {
        // A record is the length of its data, its type, then the data; the length leaves out the
        // two head bytes. Data above 255 bytes would wrap the length byte, but such a telegram
        // exceeds kMaxTelegram and is refused below with 0.
        const auto record = [&telegram](std::uint8_t type, const std::string& data) {
            telegram += static_cast<char>(data.size() & 0xFFu);
            telegram += static_cast<char>(type);
            telegram += data;
        };
        telegram = {static_cast<char>(kUserData | m_nFcb), static_cast<char>(kLinkAddress)};
        record(kRecordMessage,
               std::string{static_cast<char>(m_nArea), static_cast<char>(m_nAddress), 0, 1,
                           static_cast<char>(m_nCode)});
        if (m_bManufacturerRecord) {
            record(kRecordManufacturer, kManufacturerId);
        }
        if (m_bTextRecord) {
            record(kRecordText, m_sMessageText);
        }
        record(kRecordIdentification, PackDigits(m_sIdentification));
    }
    if (telegram.size() > kMaxTelegram || telegram.size() > kBufferSize) {
        return 0;
    }
    std::memcpy(m_buffer, telegram.data(), telegram.size());
    return telegram.size();
}

bool CServiceProviderVds2465::HasAcknowledgeRecord(std::size_t length) const {
    // Every record must be whole: a malformed list is no acknowledgement.
    bool found = false;
    // Skips the control and address bytes. An answer of just those two holds no record and yields
    // false, so StateExchange goes on waiting.
    std::size_t i = 2;
    while (i < length) {
        if (i + 2 > length) {
            return false;
        }
        const std::size_t dataLength = m_buffer[i];
        const std::uint8_t type = m_buffer[i + 1];
        if (i + 2 + dataLength > length) {
            return false;
        }
        found = found || type == kRecordAcknowledge;
        i += 2 + dataLength;
    }
    return found;
}

void CServiceProviderVds2465::StateOpenTelegram() {
    if (!m_pConnection || !m_pConnection->IsCallActive()) {
        FinishWithError(kResultConnectionDropped,
                        "CServiceProviderVds2465::OpenTelegram: the call is not up");
        return;
    }
    CloseTelegram();
    m_nHandle = IEC870ProtTelOpen(
        static_cast<telegram::ConnectionDataChannel*>(m_pConnection.get()), kOpenValue);
    if (m_nHandle == 0) {
        FinishWithError(kResultGeneralError,
                        "CServiceProviderVds2465::OpenTelegram: Could not open protocol.");
        return;
    }
    if (CAutomat::IsAbortRequested()) {
        Finish(kResultAborted);
        return;
    }
    // One budget for the whole exchange: a retry spent on the link reset is missing later for the
    // user data.
    m_nRetries = kRetries;
    GoState(kStateStartupSync);
}

// With kRetries at 3, one telegram can go out four times if the earlier steps used no retry.
// Re-entering the same state makes StateExchange send again, and for user data the frame count bit
// stays as it was, so the centre can tell a repeat from a new alarm.
void CServiceProviderVds2465::Retry(std::int32_t state) {
    if (m_nRetries-- > 0) {
        GoState(state);
        return;
    }
    FinishWithError(kResultNoAnswer,
                    "CServiceProviderVds2465::SendMessage: no answer of the receiving centre");
}

// Serves three states and runs many times in each: the pass after a state change sends and starts
// the deadline, later passes look for the answer. Sending and receiving share m_buffer, which is
// why a resend rebuilds its telegram.
void CServiceProviderVds2465::StateExchange(std::int32_t state) {
    if (TakeStateChanged()) {
        if (state == kStateStartupSync) {
            // The link reset restarts the frame count: the first user data
            // after it carries the bit set, as the centre expects.
            m_nFcb = 0;
        }
        const std::size_t length = BuildTelegram(state);
        if (length == 0 || IEC870ProtTelSend(m_nHandle, kTelegramKind, m_buffer,
                                             static_cast<std::uint32_t>(length)) == 0) {
            const char* text = state == kStateStartupSync
                                   ? "CServiceProviderVds2465::StartupSync: Failed to send data."
                               : state == kStateStatusReq
                                   ? "CServiceProviderVds2465::StatusReq: Failed to send data."
                                   : "CServiceProviderVds2465::SendMessage: Failed to send data.";
            FinishWithError(kResultGeneralError, text);
            return;
        }
        // Each send starts its own limit. A centre that stays silent to the user data costs 4 x
        // 1000 ms before the call fails, if all three retries are left.
        m_deadline.Start(state == kStateSendMessage ? kMessageTimeoutMs : kSyncTimeoutMs);
    }
    if (IEC870ProtTelReceiveReady(m_nHandle) != 0) {
        std::int32_t kind = 0;
        const std::uint32_t length = IEC870ProtTelReceive(m_nHandle, m_buffer, &kind,
                                                          static_cast<std::uint32_t>(kBufferSize));
        // An answer is at least its control field and link address.
        if (length >= 2 && length <= kBufferSize) {
            const std::uint8_t answer = m_buffer[0] & kAnswerMask;
            if (state == kStateStartupSync && answer == kAnswerAck) {
                GoState(kStateStatusReq);
                return;
            }
            if (state == kStateStatusReq && answer == kAnswerLinkStatus) {
                // Toggled when the status answer arrives, not at each send: 0 becomes 0x20 once,
                // and every retry of SendMessage repeats that bit.
                m_nFcb ^= kFrameCountBit;
                GoState(kStateSendMessage);
                return;
            }
            if (state == kStateSendMessage) {
                // A NAK ends the call at once, whereas another unexpected control byte uses up a
                // retry.
                if (answer == kAnswerNak) {
                    FinishWithError(kResultTransmissionFailed, "CONFIRM_NAK");
                    return;
                }
                if (answer != kAnswerAck) {
                    Retry(state);
                    return;
                }
                // A bare acknowledgement is not enough for delivery. Without a record of type 0x03
                // this pass falls through, and waiting goes on until the deadline leads to a
                // retry.
                if (HasAcknowledgeRecord(length)) {
                    Finish(kResultOk);
                    return;
                }
            }
        }
    }
    // Looked at only after the received data, so an acknowledgement that came in before the line
    // dropped still counts as success. Answers that don't fit the state are ignored and end up
    // here too.
    if (IEC870ProtTelSendState(m_nHandle) == kSendStateFailed || !m_pConnection->IsCallActive()) {
        FinishWithError(kResultConnectionDropped,
                        "CServiceProviderVds2465::SendMessage: the call was lost");
    } else if (CAutomat::IsAbortRequested()) {
        Finish(kResultAborted);
    } else if (m_deadline.IsExpired()) {
        Retry(state);
    }
}
