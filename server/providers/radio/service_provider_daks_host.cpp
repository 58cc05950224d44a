// The VEZO host link: login, the subscriber's connection under its TAN,
// the text, the hang-up and the log-out, one telegram a step.
#include "server/providers/radio/service_provider_daks_host.h"

#include <algorithm>

#include "base/hex_codec.h"
#include "base/password.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "platform/text_encoding.h"
#include "server/lines/espa444.h"
#include "server/lines/telegram/telegram.h"
#include "server/model/page_call.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderDAKShost, CServiceProviderAutomatOffline)

struct DAKShostStates {
    // The state tables hold plain functions that take the base `CAutomat`, so each of these casts
    // back to the provider and calls its private state method. The cast is unchecked, so the
    // tables below may be run by a `CServiceProviderDAKShost` only.
    static void LogIn(CAutomat& a) { static_cast<CServiceProviderDAKShost&>(a).StateLogIn(); }
    static void Connect(CAutomat& a) { static_cast<CServiceProviderDAKShost&>(a).StateConnect(); }
    static void SendMessage(CAutomat& a) {
        static_cast<CServiceProviderDAKShost&>(a).StateSendMessage();
    }
    static void Disconnect(CAutomat& a) {
        static_cast<CServiceProviderDAKShost&>(a).StateDisconnect();
    }
    static void LogOff(CAutomat& a) { static_cast<CServiceProviderDAKShost&>(a).StateLogOff(); }
};

namespace {

using Self = CServiceProviderDAKShost;

// The states keep to the table their sequence was started with: LogIn moves to itself or to
// Connect, and Connect only to itself. A new `GoState` target has to be entered in the same table.
constexpr AutomatStateRecord kConnectStates[] = {
    {Self::kStateLogIn, &DAKShostStates::LogIn, "LogIn"},
    {Self::kStateConnect, &DAKShostStates::Connect, "Connect"},
    kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {
    {Self::kStateSendMessage, &DAKShostStates::SendMessage, "SendMessage"}, kAutomatEndState};
constexpr AutomatStateRecord kDisconnectStates[] = {
    {Self::kStateDisconnect, &DAKShostStates::Disconnect, "Disconnect"},
    {Self::kStateLogOff, &DAKShostStates::LogOff, "LogOff"},
    kAutomatEndState};

constexpr std::uint32_t kTrace = trace::kCategoryProtocolStates;
constexpr std::int32_t kDefaultPort = 2;
constexpr std::int32_t kDefaultBaud = 9600;
// Stored in `m_nRetries` once the host has confirmed the text or the clearing command. While a
// state is still waiting for that, the counter runs from 3 down to 0, so -1 cannot be mistaken for
// retries left.
constexpr std::int32_t kConfirmed = -1;
// The name the subscriber sees as the caller, in both of its fields.
constexpr const char* kCallerName = "Rove.Dudez";
// Positions of the text field below this are blanks after the text.
constexpr std::size_t kBlankFilled = 24;
constexpr std::size_t kShortText = 24;

// The low byte of each UTF-16 code unit of a UTF-8 text.
std::string LowBytes(const std::string& utf8) {
    std::string bytes;
    for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
        // One byte per code unit: U+00E4 becomes E4, while U+20AC keeps only its AC. A character
        // that needs a surrogate pair takes two bytes.
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// `text`'s low bytes in a field of `size` bytes, the rest `fill`.
void PutField(std::string& frame, std::size_t offset, std::size_t size, const std::string& text,
              char fill = '\0') {
    const std::string bytes = LowBytes(text);
    // Every byte of the field is written: a longer text is cut, a shorter one is followed by
    // `fill`. A text that fills the field exactly has no zero after it within the field. The
    // caller has to keep `offset + size` within the frame.
    for (std::size_t i = 0; i < size; ++i) {
        frame[offset + i] = i < bytes.size() ? bytes[i] : fill;
    }
}

// High byte first, the order in which `Receive` and `StateConnect` read words back: 0x12AB goes
// out as 12 AB.
void PutWord(std::string& frame, std::size_t offset, std::uint16_t value) {
    frame[offset] = static_cast<char>(value >> 8);
    frame[offset + 1] = static_cast<char>(value & 0xFF);
}

bool IsHexText(const std::string& text) {
    // `std::all_of` is true for an empty text, so the caller has to check the length as well.
    return std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

// The TT and TK frames share their first 40 bytes.
std::string TextFrame(const char* code, std::size_t length, std::uint16_t tan) {
    // `length` must be at least 40, because the FF fill runs from byte 7 through byte 39. The text
    // field of both frames starts right after it.
    std::string frame(length, '\0');
    frame[0] = code[0];
    frame[1] = code[1];
    PutWord(frame, 2, tan);
    frame[4] = 'O';
    frame[5] = '1';
    frame[6] = '\x03';
    std::fill(frame.begin() + 7, frame.begin() + 40, '\xFF');
    return frame;
}

} // namespace

CServiceProviderDAKShost::~CServiceProviderDAKShost() {
    // In a destructor this call reaches this class's own `Stop`, not an override further down, and
    // the handles and the queue still exist at this point.
    Stop();
}

CPhoneNumber CServiceProviderDAKShost::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// --- frames -------------------------------------------------------------------

std::string CServiceProviderDAKShost::BuildLogIn(const std::string& key,
                                                 const std::string& serialNumber) {
    // 18 bytes: the code in 0 and 1, the key in 2 to 11, the serial number packed into 12 to 17. A
    // key shorter than ten characters is followed by zeros.
    std::string frame(18, '\0');
    frame[0] = 'L';
    frame[1] = 'I';
    PutField(frame, 2, kKeyLength, key);
    // Two digits make one byte: "1A" gives (1 << 4) | 10 = 0x1A. The size test keeps a short or
    // odd text from being read past its end, and a pair with a character that is no hexadecimal
    // digit leaves its byte zero.
    for (std::size_t n = 0; n < 6 && 2 * n + 1 < serialNumber.size(); ++n) {
        const int high = HexDigitValue(serialNumber[2 * n]);
        const int low = HexDigitValue(serialNumber[2 * n + 1]);
        if (high >= 0 && low >= 0) {
            frame[12 + n] = static_cast<char>((high << 4) | low);
        }
    }
    return frame;
}

std::string CServiceProviderDAKShost::BuildReachSubscriber(const std::string& recipient) {
    // Whatever is not set below stays zero, so the gaps between the fields, such as byte 42 or
    // bytes 106 to 111, go out as zeros.
    std::string frame(140, '\0');
    frame[0] = 'T';
    frame[1] = 'D';
    PutField(frame, 2, 16, recipient);
    PutField(frame, 18, 24, kCallerName);
    frame[43] = '\x01';
    std::fill(frame.begin() + 44, frame.begin() + 76, '\xFF');
    PutField(frame, 76, 30, kCallerName);
    frame[112] = 'I';
    frame[113] = 'N';
    frame[114] = 'T';
    // The recipient's second field is two bytes wider than the one at 2: a number of 17 characters
    // loses its last one there but is complete here.
    PutField(frame, 116, 18, recipient);
    frame[136] = '\x01';
    return frame;
}

std::string CServiceProviderDAKShost::BuildText(std::uint16_t tan, const std::string& text) {
    // 40 bytes of head and `kMaxText` = 160 bytes of text make the 200.
    std::string frame = TextFrame("TT", 200, tan);
    const std::string bytes = LowBytes(text);
    for (std::size_t i = 0; i < kMaxText; ++i) {
        // With "Feuer" the text takes bytes 40 to 44, blanks fill 45 to 63, and 64 to 199 are
        // zero. From 24 characters on no blanks are added.
        frame[40 + i] = i < bytes.size() ? bytes[i] : i < kBlankFilled ? ' ' : '\0';
    }
    return frame;
}

std::string CServiceProviderDAKShost::BuildShortText(std::uint16_t tan, const std::string& text) {
    std::string frame = TextFrame("TK", 64, tan);
    PutField(frame, 40, kShortText, text);
    return frame;
}

std::string CServiceProviderDAKShost::BuildTanCommand(std::uint16_t tan,
                                                      const std::string& command) {
    // For TAN 0x0102 and "NC" the six bytes are 54 58 01 02 4E 43.
    std::string frame(6, '\0');
    frame[0] = 'T';
    frame[1] = 'X';
    PutWord(frame, 2, tan);
    PutField(frame, 4, 2, command);
    return frame;
}

// --- operations -----------------------------------------------------------------

bool CServiceProviderDAKShost::CheckCall(CPageCall& call) {
    if (!CServiceProviderAutomatOffline::CheckCall(call)) {
        return false;
    }
    // Kept here because `ConnectToService` is given no call: `StateConnect` takes the number for
    // its TD frame from this member.
    m_sRecipientNumber = FormatRecipientNumber(call.GetReceiverNumber());
    if (m_sRecipientNumber.empty()) {
        // A sequence without states, started so that the error below has a sequence to finish.
        StartSequence("CheckCall", nullptr);
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderDAKShost::CheckCall: the receiver has no number");
        return false;
    }
    return true;
}

void CServiceProviderDAKShost::ConnectToService() {
    StartSequence("ConnectVEZO", kConnectStates);
    // A stored key in its scrambled form reads back as the key; a plain one
    // stays as it is.
    m_sKey = CPassword(GetSetting("Key", "")).GetPassword();
    m_sSerialNumber = GetSetting("SerialNumber", "");
    if (m_sKey.empty()) {
        FinishWithError(kResultBadConfiguration,
                        "CServiceProviderDAKShost::Connect: the setting \"Key\" is empty");
        return;
    }
    // Both tests are needed: twelve digits fill exactly the six bytes of the LI frame, and
    // `BuildLogIn` would send a zero byte for a pair it cannot read.
    if (m_sSerialNumber.size() != kSerialNumberLength || !IsHexText(m_sSerialNumber)) {
        FinishWithError(kResultBadConfiguration,
                        FormatText("CServiceProviderDAKShost::Connect: the setting "
                                   "\"SerialNumber\" is %zu character(s); 12 hexadecimal "
                                   "digits are needed",
                                   m_sSerialNumber.size()));
        return;
    }
    // A connection that was not stopped leaves its link open: a new one
    // starts clean.
    CloseLink();
    const std::int32_t port = GetSettingLong("Port", kDefaultPort);
    const std::int32_t baud = GetSettingLong("Baud", kDefaultBaud);
    TraceCategoryPrintf(kTrace, "VEZO : COM%d, %ld\n", static_cast<int>(port),
                        static_cast<long>(baud));
    SerParams params{};
    InitSerParams(params);
    // The settings are signed numbers, so they are brought into range before the cast. A port of
    // 70000 becomes 65535 and a negative one 0, instead of wrapping round to another port.
    params.port = static_cast<std::uint16_t>(std::clamp<std::int32_t>(port, 0, 0xFFFF));
    params.baud = static_cast<std::uint32_t>(std::max<std::int32_t>(baud, 0));
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = SER_HANDSHAKE_NONE;
    std::uint32_t flags = 0;
    const int handle = OpenSerialPort(params, flags);
    // A handle that comes with flags set counts as a failure too, and is closed here because
    // `m_linePort` does not hold it yet.
    if (handle == 0 || flags != 0) {
        if (handle != 0) {
            SerClose(handle);
        }
        FinishWithError(kResultPortNotAvailable,
                        FormatText("CServiceProviderDAKShost::Connect: COM%d, %ld does not open "
                                   "(0x%X)",
                                   static_cast<int>(port), static_cast<long>(baud), flags));
        return;
    }
    // Stored before the module is opened: if `VezoTelOpen` fails, `CloseLink` can still find the
    // port and close it.
    m_linePort.serialHandle = handle;
    (void)SerControl(handle, SER_CONTROL_RTS_ON);
    (void)SerControl(handle, SER_CONTROL_DTR_ON);
    m_nModule = VezoTelOpen(handle, 0);
    if (m_nModule == 0) {
        FinishWithError(kResultGeneralError,
                        "CServiceProviderDAKShost::Connect: VezoTelOpen failed.");
        return;
    }
    // The three retries set next serve LogIn and Connect together, as the change between the two
    // does not refill them. After two repeated logins, one repetition is left for the TD frame.
    m_nTan = 0;
    m_nRetries = kRetries;
}

void CServiceProviderDAKShost::SendCall(CPageCall& call) {
    StartSequence("SendMessage", kSendStates);
    m_sRecipientNumber = FormatRecipientNumber(call.GetReceiverNumber());
    // Cut in UTF-16 code units, because `BuildText` sends one byte for each unit. The limit of 160
    // is therefore exactly the size of the text field.
    std::u16string text = platform::Utf8ToUtf16(call.GetMessageText(true, true));
    if (text.size() > kMaxText) {
        text.resize(kMaxText);
    }
    m_sMessageText = platform::Utf16ToUtf8(text);
    if (m_sRecipientNumber.empty()) {
        FinishWithError(kResultRecipientUnknown,
                        "CServiceProviderDAKShost::SendCall: the receiver has no number");
        return;
    }
    m_nRetries = kRetries;
}

void CServiceProviderDAKShost::DisconnectFromService() {
    StartSequence("DisconnectVEZO", kDisconnectStates);
    if (m_nModule == 0) {
        // Stopped already: nothing is left to clear.
        m_bConnected = false;
        Finish(kResultOk);
        return;
    }
    // A fresh count: after a send the counter reads -1, which would repeat
    // the log-out for ever.
    m_nRetries = kRetries;
}

void CServiceProviderDAKShost::Stop() {
    // No log-out is sent here, and frames still queued are dropped. A regular end goes through
    // `DisconnectFromService` first.
    CloseLink();
    m_bConnected = false;
    CServiceProviderAutomatOffline::Stop();
}

void CServiceProviderDAKShost::CloseLink() {
    // Frames left over from this link must not go out on the next one. The module is closed before
    // the port it was opened on, and zeroing both handles makes a second call harmless.
    m_outgoing.clear();
    if (m_nModule != 0) {
        VezoTelClose(m_nModule);
        m_nModule = 0;
    }
    if (m_linePort.serialHandle != 0) {
        SerClose(m_linePort.serialHandle);
        m_linePort.serialHandle = 0;
        TraceCategoryPrintf(kTrace, "VEZO: COM closed.\n");
    }
}

// --- the link ---------------------------------------------------------------------

void CServiceProviderDAKShost::SendFrame(std::string frame, std::string trace, bool movesPoll) {
    // Frames always pass through the queue, even when the slot is free, so a new one cannot
    // overtake one that is still waiting.
    m_outgoing.push_back({std::move(frame), std::move(trace), movesPoll});
    FlushFrames();
}

void CServiceProviderDAKShost::FlushFrames() {
    // The slot is asked again before each frame. When it is busy the rest stays queued until the
    // next `SendFrame` or `Receive`.
    while (!m_outgoing.empty() && m_nModule != 0 && VezoTelSendReady(m_nModule) != 0) {
        PendingFrame frame = std::move(m_outgoing.front());
        // Taken off the queue before it is sent, so a frame the module refuses is gone. It is the
        // state's deadline that brings a repetition.
        m_outgoing.pop_front();
        TraceCategoryPrintf(kTrace, "%s", frame.trace.c_str());
        if (VezoTelSend(m_nModule, 0, frame.bytes.data(),
                        static_cast<std::uint32_t>(frame.bytes.size())) == 0) {
            TraceCategoryPrintf(kTrace, "CServiceProviderDAKShost::SendFrame: the module "
                                        "refused the frame\n");
        }
        // Counted from the hand-over, not from the queueing. TD leaves the deadline as the last
        // telegram or frame had set it.
        if (frame.movesPoll) {
            m_poll.Start(kPollAfterSendMs);
        }
    }
}

bool CServiceProviderDAKShost::Receive() {
    // All states call `Receive` in their waiting steps, so queued frames move on even when a state
    // sends nothing new.
    FlushFrames();
    std::uint32_t length = 0;
    if (m_nModule == 0 || VezoTelReceiveReadyLength(m_nModule, &length) == 0) {
        return false;
    }
    std::int32_t kind = 0;
    const std::uint32_t full =
        VezoTelReceive(m_nModule, m_receiveBuffer.data(), &kind, kReceiveBufferSize);
    // The returned length is capped to the buffer, so the loops and index tests below stay within
    // bytes that are really there.
    m_nReceived = std::min<std::uint32_t>(full, kReceiveBufferSize);
    m_poll.Start(kPollAfterReceiveMs);
    // Two bytes of code and two of value are the least a telegram needs. A shorter one has already
    // put off the poll, but no state sees it.
    if (m_nReceived < 4) {
        return false;
    }
    m_sReceivedCode.assign(reinterpret_cast<const char*>(m_receiveBuffer.data()), 2);
    m_nReceivedValue = static_cast<std::uint16_t>((m_receiveBuffer[2] << 8) | m_receiveBuffer[3]);
    TraceCategoryPrintf(kTrace, "VEZO [RX]: %s\n", m_sReceivedCode.c_str());
    // X1 reports a syntax error. Its value is a position in the echoed frame, which starts at byte
    // 4, so a value of 2 puts the marker before byte 6. The first two echoed bytes are the frame's
    // code and are shown as characters, the others in hexadecimal. The state is told nothing and
    // runs into its deadline.
    if (m_sReceivedCode == "X1") {
        TraceCategoryPrintf(kTrace, "VEZO: (Syntaxfehler an Position: %d)\n",
                            static_cast<int>(m_nReceivedValue));
        std::string echo;
        for (std::uint32_t i = 4; i < m_nReceived; ++i) {
            if (i == static_cast<std::uint32_t>(m_nReceivedValue) + 4) {
                echo += "VEZO:  -->";
            }
            echo += i < 6 ? FormatText("%c", m_receiveBuffer[i])
                          : FormatText(" %02X", m_receiveBuffer[i]);
        }
        TraceCategoryPrintf(kTrace, "%s\n", echo.c_str());
        return false;
    }
    // The hang-up of our own connection is handled here for all states: they notice it by `m_nTan`
    // having become 0. The test against 0 keeps a T5 with value 0 from matching when there is no
    // connection.
    if (m_sReceivedCode == "T5" && m_nTan != 0 && m_nReceivedValue == m_nTan) {
        TraceCategoryPrintf(kTrace, "VEZO: aufgelegt.\n");
        m_nTan = 0;
    }
    return true;
}

void CServiceProviderDAKShost::PollHost() {
    if (m_poll.IsExpired()) {
        SendFrame("LA", "VEZO <TX>: LA\n");
    }
}

bool CServiceProviderDAKShost::Aborted() {
    if (!IsAbortRequested()) {
        return false;
    }
    Finish(kResultAborted);
    return true;
}

void CServiceProviderDAKShost::GoLogOff() {
    // Three LO in all: the first and two repetitions.
    m_nRetries = kRetries - 1;
    GoState(kStateLogOff);
}

// --- the states ---------------------------------------------------------------------

void CServiceProviderDAKShost::StateLogIn() {
    // `GoState` to the same state sets this flag again, which is how a repetition sends its frame
    // and restarts its deadline. The key is traced as ten asterisks whatever its length.
    if (TakeStateChanged()) {
        SendFrame(BuildLogIn(m_sKey, m_sSerialNumber),
                  FormatText("VEZO <TX>: LI %s %s\n", std::string(kKeyLength, '*').c_str(),
                             m_sSerialNumber.c_str()));
        m_stateDeadline.Start(kLogInWaitMs);
    }
    // An LJ with another value is passed over, so the login is repeated when the deadline ends.
    if (Receive() && m_sReceivedCode == "LJ" && (m_nReceivedValue == 0 || m_nReceivedValue == 3)) {
        TraceCategoryPrintf(kTrace, "VEZO: login erfolgt.\n");
        m_nTan = 0;
        m_poll.Start(kPollAfterReceiveMs);
        GoState(kStateConnect);
        return;
    }
    PollHost();
    if (Aborted()) {
        return;
    }
    if (m_stateDeadline.IsExpired()) {
        // The old value is tested: 3, 2 and 1 repeat and 0 gives up. That makes four LI frames and
        // 40 seconds at most.
        if (m_nRetries-- != 0) {
            GoState(kStateLogIn);
        } else {
            FinishWithError(kResultNoConnection,
                            "CServiceProviderDAKShost::LogIn: the host did not accept the login");
        }
    }
}

void CServiceProviderDAKShost::StateConnect() {
    if (TakeStateChanged()) {
        SendFrame(BuildReachSubscriber(m_sRecipientNumber),
                  FormatText("VEZO <TX>: TD %s\n", m_sRecipientNumber.c_str()), false);
        m_stateDeadline.Start(kConnectWaitMs);
    }
    if (Receive()) {
        // The TAN lies in bytes 4 and 5, behind the value word, hence the six bytes. `Receive` has
        // just set the poll to 60 seconds; the shorter time set below replaces that while the
        // subscriber is being called.
        if (m_sReceivedCode == "TE" && m_nReceived >= 6) {
            m_nTan = static_cast<std::uint16_t>((m_receiveBuffer[4] << 8) | m_receiveBuffer[5]);
            TraceCategoryPrintf(kTrace, "VEZO: TAN = %04X\n", static_cast<unsigned>(m_nTan));
            m_poll.Start(kPollAfterTanMs);
        } else if (m_sReceivedCode == "T3" && m_nTan != 0 && m_nReceivedValue == m_nTan) {
            TraceCategoryPrintf(kTrace, "VEZO: verbunden.\n");
            // TE only announced the TAN; the connection counts from the T3 that carries the same
            // TAN.
            m_bConnected = true;
            Finish(kResultOk);
            return;
        }
    }
    PollHost();
    if (Aborted()) {
        return;
    }
    if (m_stateDeadline.IsExpired()) {
        // TD is repeated only while there is no TAN, so a connection already under way is not
        // requested twice. A hang-up during the wait clears the TAN and so allows a repetition
        // once the deadline ends.
        if (m_nTan == 0 && m_nRetries-- != 0) {
            GoState(kStateConnect);
        } else {
            FinishWithError(kResultNoConnection,
                            "CServiceProviderDAKShost::Connect: the subscriber was not reached");
        }
    }
}

void CServiceProviderDAKShost::StateSendMessage() {
    // Without a TAN there is no connection to send on; the test for 0 further down then ends the
    // call in this same step.
    if (TakeStateChanged() && m_nTan != 0) {
        SendFrame(BuildText(m_nTan, m_sMessageText),
                  FormatText("VEZO <TX>: TT Text=%s\n", m_sMessageText.c_str()));
        m_stateDeadline.Start(kTextWaitMs);
    }
    if (Receive() && (m_sReceivedCode == "TU" || m_sReceivedCode == "TL") &&
        m_nReceivedValue == 0) {
        TraceCategoryPrintf(kTrace, "VEZO: Meldung gesendet.\n");
        // The state does not finish yet but waits for the hang-up, until the running deadline at
        // the latest.
        m_nRetries = kConfirmed;
    }
    if (m_nTan == 0) {
        // Hung up: after the confirmation that is the end of a good call.
        if (m_nRetries == kConfirmed) {
            Finish(kResultOk);
        } else {
            FinishWithError(kResultTransmissionFailed,
                            "CServiceProviderDAKShost::SendMessage: hung up before the text was "
                            "confirmed");
        }
        return;
    }
    if (Aborted()) {
        return;
    }
    if (m_stateDeadline.IsExpired()) {
        // Confirmed but not hung up in time is still a good call. The TAN stays set, so the
        // disconnect that follows clears the connection with NC.
        if (m_nRetries == kConfirmed) {
            Finish(kResultOk);
        } else if (m_nRetries-- != 0) {
            GoState(kStateSendMessage);
        } else {
            FinishWithError(kResultTransmissionFailed,
                            "CServiceProviderDAKShost::SendMessage: the text was not confirmed");
        }
    }
}

void CServiceProviderDAKShost::StateDisconnect() {
    if (TakeStateChanged()) {
        // After a hang-up by the other side there is nothing to clear, and the log-out starts at
        // once.
        if (m_nTan == 0) {
            GoLogOff();
            return;
        }
        SendFrame(BuildTanCommand(m_nTan, "NC"),
                  FormatText("VEZO <TX>: TX %04X %s\n", static_cast<unsigned>(m_nTan), "NC"));
        m_stateDeadline.Start(kDisconnectWaitMs);
    }
    // The TAN was not 0 on the way here, so a 0 now means that `Receive` has just seen the
    // hang-up. TY only confirms the command, and the wait for the hang-up goes on.
    if (Receive()) {
        if (m_nTan == 0) {
            GoLogOff();
            return;
        }
        if (m_sReceivedCode == "TY" && m_nReceivedValue == 0) {
            m_nRetries = kConfirmed;
        }
    }
    PollHost();
    if (Aborted()) {
        return;
    }
    if (m_stateDeadline.IsExpired()) {
        // A confirmed command is enough to go on to the log-out even when no hang-up followed.
        // Without TY or hang-up, NC goes out four times before the error.
        if (m_nRetries == kConfirmed) {
            GoLogOff();
        } else if (m_nRetries-- != 0) {
            GoState(kStateDisconnect);
        } else {
            FinishWithError(kResultDisconnectFailed,
                            "CServiceProviderDAKShost::Disconnect: the connection was not cleared");
        }
    }
}

void CServiceProviderDAKShost::StateLogOff() {
    if (TakeStateChanged()) {
        SendFrame("LO", "VEZO <TX>: LO\n");
        m_stateDeadline.Start(kDisconnectWaitMs);
    }
    if (Receive() && m_sReceivedCode == "LP" && m_nReceivedValue == 0) {
        TraceCategoryPrintf(kTrace, "VEZO: ausgeloggt.\n");
        // Logged out, but module and port remain open until `Stop` or the next `ConnectToService`
        // closes them.
        m_bConnected = false;
        Finish(kResultOk);
        return;
    }
    PollHost();
    if (Aborted()) {
        return;
    }
    if (m_stateDeadline.IsExpired()) {
        // `GoLogOff` set the counter to 2, so the error comes after three LO frames and 30
        // seconds.
        if (m_nRetries-- != 0) {
            GoState(kStateLogOff);
        } else {
            FinishWithError(kResultDisconnectFailed,
                            "CServiceProviderDAKShost::LogOff: the host did not confirm the "
                            "log-out");
        }
    }
}
