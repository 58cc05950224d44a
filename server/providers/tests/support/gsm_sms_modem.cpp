/*
 * Answers the short message commands of a simulated GSM or TETRA modem and keeps what it was sent,
 * decoded, for a test to inspect. HandleCommand takes settings, store commands and "+CMGS", and
 * passes the rest to m_sets. An accepted "+CMGS" holds the session's input, so that OnInput
 * collects the text until Ctrl-Z or Escape; EndTextLocked then decodes and records the message and
 * queues an answer, which OnTick sends when it is due. The public calls and the session's
 * callbacks share this state under m_mutex, and the methods ending in Locked expect it to be held
 * already.
 */
#include "server/providers/tests/support/gsm_sms_modem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace simulator {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;

// 3GPP TS 23.038 6.2.1: the GSM 7-bit default alphabet, code by code, as
// Unicode; 0x1B is the escape to the extension table.
constexpr char32_t kGsmDefaultAlphabet[128] = {
    U'@',      U'\u00A3', U'$',      U'\u00A5', U'\u00E8', U'\u00E9', U'\u00F9', U'\u00EC',
    U'\u00F2', U'\u00C7', U'\n',     U'\u00D8', U'\u00F8', U'\r',     U'\u00C5', U'\u00E5',
    U'\u0394', U'_',      U'\u03A6', U'\u0393', U'\u039B', U'\u03A9', U'\u03A0', U'\u03A8',
    U'\u03A3', U'\u0398', U'\u039E', U'\x1B',   U'\u00C6', U'\u00E6', U'\u00DF', U'\u00C9',
    U' ',      U'!',      U'"',      U'#',      U'\u00A4', U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'\u00A1', U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'\u00C4', U'\u00D6', U'\u00D1', U'\u00DC', U'\u00A7',
    U'\u00BF', U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'\u00E4', U'\u00F6', U'\u00F1', U'\u00FC', U'\u00E0',
};

// 3GPP TS 23.038 6.2.1.1: the extension table's characters; 0 for a code
// that has none (displayed as the default table's character, a space here).
char32_t GsmExtension(unsigned char code) {
    switch (code) {
    case 0x0A:
        return U'\f';
    case 0x14:
        return U'^';
    case 0x28:
        return U'{';
    case 0x29:
        return U'}';
    case 0x2F:
        return U'\\';
    case 0x3C:
        return U'[';
    case 0x3D:
        return U'~';
    case 0x3E:
        return U']';
    case 0x40:
        return U'|';
    case 0x65:
        return U'\u20AC';
    default:
        return 0;
    }
}

// The range of the code point picks the number of octets, and the lead octet's high bits tell that
// number. U+20AC lies below 0x10000 and so takes three: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C,
// that is E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Each ISO/IEC 8859-1 octet is its own Unicode code point, so this cannot fail. That is why 8-bit
// data without a known alphabet are shown through it too. The cast to unsigned keeps octets from
// 0x80 up from turning into huge code points where char is signed.
std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        AppendUtf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

// UTF-16 code units, big-endian in pairs of octets, as UTF-8; false for a
// lone surrogate.
bool Utf16BeToUtf8(std::string_view octets, std::string& out) {
    // On bad input the output is still filled as far as possible: U+FFFD stands for a lone
    // surrogate, and an odd last octet is dropped. The result is false in both cases, so a caller
    // can report the error and still show the text.
    bool ok = true;
    for (std::size_t i = 0; i + 1 < octets.size(); i += 2) {
        const char32_t unit = (static_cast<unsigned char>(octets[i]) << 8) |
                              static_cast<unsigned char>(octets[i + 1]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < octets.size()) {
            const char32_t low = (static_cast<unsigned char>(octets[i + 2]) << 8) |
                                 static_cast<unsigned char>(octets[i + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each surrogate carries ten bits of the code point less 0x10000. For D83D DE00
                // that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of two below
                // skips the low surrogate, which would otherwise be read again as a lone one.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            ok = false;
            AppendUtf8(out, 0xFFFD);
            continue;
        }
        AppendUtf8(out, unit);
    }
    return ok && octets.size() % 2 == 0;
}

// The alphabet of a data coding scheme (3GPP TS 23.038 4): 0 GSM 7 bit,
// 1 8-bit data, 2 UCS-2.
int Alphabet(int dcs) {
    if ((dcs & 0x80) == 0) { // general data coding groups 00xx and 01xx
        // Bits 2 and 3 hold the alphabet. A scheme of 8 gives (8 >> 2) & 3 = 2, UCS-2, and 4 gives
        // 1, 8-bit data. The reserved value 3, as in 12, is read as the 7-bit alphabet.
        const int alphabet = (dcs >> 2) & 0x03;
        return alphabet == 3 ? 0 : alphabet;
    }
    if ((dcs & 0xF0) == 0xF0) {
        // In group 1111 a single bit decides: 0xF5 has bit 2 set and means 8-bit data, while 0xF1
        // means 7-bit text.
        return (dcs & 0x04) != 0 ? 1 : 0;
    }
    if ((dcs & 0xF0) == 0xE0) {
        return 2;
    }
    return 0;
}

std::string Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::optional<int> ToInt(const std::string& text) {
    // Signs and spaces are refused along with the empty string, so a result is never negative.
    // Callers that accept a leading "-" must strip it first, as ListLocked does.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    return std::atoi(text.c_str());
}

bool Quoted(const std::string& text) {
    // The size test keeps a lone quotation mark from counting as both the opening and the closing
    // one, which would make Unquote ask for a negative length.
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

std::string Unquote(const std::string& text) {
    return Quoted(text) ? text.substr(1, text.size() - 2) : text;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The values of an extended command, split at commas outside quotation marks.
std::vector<std::string> SplitValues(std::string_view text) {
    // The list starts with one empty value, so even an empty text yields one element. Callers rely
    // on this when they read values[0] without a size check. The quotation marks stay in the
    // values, because StartSendLocked has to tell a quoted number from a bare one: "a,b", 145 in
    // quotes as written gives "a,b" with its marks, and 145.
    std::vector<std::string> values(1);
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            values.emplace_back();
            continue;
        }
        values.back() += c;
    }
    for (std::string& v : values) {
        v = Trim(v);
    }
    return values;
}

// The end of the extended command at the front of `rest`: the first ";"
// outside quotation marks, or the end.
std::size_t ExtendedEnd(std::string_view rest) {
    // The result is also the number of characters HandleCommand reports as consumed, with the ";"
    // left out. For +CMGF=1;+CSCS? it is 7.
    bool quoted = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '"') {
            quoted = !quoted;
        } else if (rest[i] == ';' && !quoted) {
            return i;
        }
    }
    return rest.size();
}

// UTF-8 as UTF-16 units in hexadecimal, four digits each.
std::string Utf8ToUcs2Hex(std::string_view text) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string hex;
    auto unit = [&hex](std::uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            hex += kDigits[(u >> shift) & 0xF];
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead octet gives the sequence length and the first bits, and each following octet
        // adds six more. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, written as 00E9. A sequence
        // cut off by the end of the text yields what was gathered so far instead of reading past
        // it.
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            // Code points beyond the 16-bit range become a surrogate pair and take eight digits.
            // U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00, the reverse of the sum in
            // Utf16BeToUtf8.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return hex;
}

} // namespace

GsmSmsModem::GsmSmsModem(SmsModemKind kind) : m_kind(kind) {
    // No lock is needed here, since no other thread can hold the object while it is being
    // constructed.
    ResetLocked();
}

void GsmSmsModem::SetDefaultMessageFormat(int format) {
    std::lock_guard lock(m_mutex);
    // The default is what a later Z or &F restores. The current value is set as well, so the call
    // takes effect at once and needs no reset after it.
    m_defaultFormat = format;
    m_format = format;
}

void GsmSmsModem::SetDefaultCharacterSet(std::string characterSet) {
    std::lock_guard lock(m_mutex);
    // The name is stored as given, without the check and the upper-casing that "+CSCS=" applies.
    // DecodeTextMode compares it exactly, so a name such as "gsm" in small letters would fall
    // through to the ISO/IEC 8859-1 branch.
    m_defaultCharacterSet = characterSet;
    m_characterSet = std::move(characterSet);
}

void GsmSmsModem::SetMessageDelay(std::uint32_t milliseconds) {
    std::lock_guard lock(m_mutex);
    m_messageDelay = milliseconds;
}

void GsmSmsModem::QueueSendBehaviour(SmsSendBehaviour behaviour) {
    // The queue is consumed from the front, one entry for each well-formed "+CMGS". Once it is
    // empty, commands are accepted normally.
    std::lock_guard lock(m_mutex);
    m_behaviours.push_back(behaviour);
}

void GsmSmsModem::SetNextReference(int reference) {
    std::lock_guard lock(m_mutex);
    // The reference is one octet in the protocol, so it is kept within 0 to 255 here and again
    // when OnTick advances it: 255 is followed by 0.
    m_nextReference = reference & 0xFF;
}

std::vector<ReceivedSms> GsmSmsModem::Messages() const {
    std::lock_guard lock(m_mutex);
    // A copy is returned, so the caller can go through it without the lock while further messages
    // arrive. Fields filled later, such as the reference and answerTick, show up only in a new
    // copy.
    return m_messages;
}

std::size_t GsmSmsModem::MessageCount() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

std::size_t GsmSmsModem::SendCommandCount() const {
    std::lock_guard lock(m_mutex);
    return m_sendCommands;
}

bool GsmSmsModem::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The count is tested before waiting, so messages that arrived earlier satisfy the call at
    // once. Cancelled messages count too, as EndTextLocked records them. A message is counted when
    // its text ends, which may be before its answer has gone out; the result is false when the
    // time runs out first.
    return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

bool GsmSmsModem::InTextEntry() const {
    std::lock_guard lock(m_mutex);
    return m_inText;
}

bool GsmSmsModem::AnswerPending() const {
    std::lock_guard lock(m_mutex);
    // A late OK still waiting in the queue counts as pending too, even though its message already
    // has a reference.
    return !m_answers.empty();
}

int GsmSmsModem::MessageFormat() const {
    std::lock_guard lock(m_mutex);
    return m_format;
}

std::string GsmSmsModem::CharacterSet() const {
    std::lock_guard lock(m_mutex);
    return m_characterSet;
}

void GsmSmsModem::ResetLocked() {
    m_format = m_defaultFormat;
    m_characterSet = m_defaultCharacterSet;
    m_csmp[0] = 17;  // SMS-SUBMIT with a relative validity period
    m_csmp[1] = 167; // one day
    m_csmp[2] = 0;
    m_csmp[3] = 0; // GSM 7 bit
}

// The result is the number of characters of rest that were used up, or whatever m_sets returns for
// a command it handles. The first character is read without a check, so rest must not be empty.
std::optional<std::size_t> GsmSmsModem::HandleCommand(std::string_view rest,
                                                      ModemSession& session) {
    {
        // A modem gives the final result of one command before it answers
        // the next: a late OK goes out now.
        std::lock_guard lock(m_mutex);
        const auto late =
            std::find_if(m_answers.begin(), m_answers.end(),
                         [](const PendingAnswer& answer) { return answer.finalOnly; });
        if (late != m_answers.end()) {
            // Erasing the entry keeps OnTick from sending the same OK a second time. The enclosing
            // block ends here so that the lock is released before the branches below take it
            // again.
            m_answers.erase(late);
            session.SendResult(ModemResultCode::Ok);
        }
    }
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    if (first == 'Z' || Upper(rest.substr(0, 2)) == "&F") {
        std::lock_guard lock(m_mutex);
        // The reset belongs to both parts: the message settings go back to their defaults here,
        // and m_sets then handles the same command for its own state.
        ResetLocked();
        return m_sets.HandleCommand(rest, session);
    }
    if (first != '+') {
        return m_sets.HandleCommand(rest, session);
    }
    // A quoted ";" does not end the command. For "+CMGS" this end serves only to find the name,
    // since that command takes the whole rest of the line.
    const std::size_t end = ExtendedEnd(rest);
    const std::string command(rest.substr(0, end));
    const std::string upper = Upper(command);
    const std::size_t at = upper.find_first_of("=?");
    const std::string name = upper.substr(0, at);
    if (name != "+CMGF" && name != "+CSCS" && name != "+CSMP" && name != "+CMGS" &&
        name != "+CMGL" && name != "+CMGR" && name != "+CMGD") {
        return m_sets.HandleCommand(rest, session);
    }
    std::string op;
    std::string value;
    if (at != std::string::npos) {
        // The test form "=?" has to be tried first, or its "=" would be taken as an assignment of
        // the value "?". The value is cut from the command in its original case; the position
        // found in the upper-case copy fits because Upper keeps the length.
        op = upper.compare(at, 2, "=?") == 0 ? "=?" : upper.substr(at, 1);
        value = command.substr(at + op.size());
    }
    std::lock_guard lock(m_mutex);
    if (name == "+CMGF") {
        if (op == "?") {
            session.SendInformation("+CMGF: " + std::to_string(m_format));
        } else if (op == "=?") {
            session.SendInformation("+CMGF: (0,1)");
        } else if (op == "=" && (value == "0" || value == "1" || value.empty())) {
            // An empty value selects 0, as "+CMGF=0" does.
            m_format = value == "1" ? 1 : 0;
        } else {
            session.Fail();
        }
        return end;
    }
    if (name == "+CSCS") {
        static const char* const kSets[] = {"GSM", "IRA", "8859-1", "UCS2", "HEX"};
        if (op == "?") {
            session.SendInformation("+CSCS: \"" + m_characterSet + "\"");
            return end;
        }
        if (op == "=?") {
            session.SendInformation("+CSCS: (\"GSM\",\"IRA\",\"8859-1\",\"UCS2\",\"HEX\")");
            return end;
        }
        const std::string wanted = Upper(Unquote(value));
        if (op != "=" || std::find(std::begin(kSets), std::end(kSets), wanted) == std::end(kSets)) {
            session.Fail();
            return end;
        }
        m_characterSet = wanted;
        return end;
    }
    if (name == "+CSMP") {
        if (op == "?") {
            session.SendInformation("+CSMP: " + std::to_string(m_csmp[0]) + "," +
                                    std::to_string(m_csmp[1]) + "," + std::to_string(m_csmp[2]) +
                                    "," + std::to_string(m_csmp[3]));
            return end;
        }
        if (op == "=?") {
            return end;
        }
        const std::vector<std::string> values = SplitValues(value);
        if (op != "=" || values.size() > 4) {
            session.Fail();
            return end;
        }
        // The values are checked in a copy and stored only when all of them are valid, so a
        // failing command changes nothing. Starting from the current settings makes an omitted
        // value keep its old one: +CSMP=17,,0,8 leaves the validity period alone and selects
        // UCS-2, while +CSMP=17,300 fails on 300 and leaves 17 unset too.
        int parsed[4] = {m_csmp[0], m_csmp[1], m_csmp[2], m_csmp[3]};
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].empty()) {
                continue;
            }
            const auto number = ToInt(values[i]);
            if (!number || *number > 255) {
                session.Fail();
                return end;
            }
            parsed[i] = *number;
        }
        std::copy(std::begin(parsed), std::end(parsed), m_csmp);
        return end;
    }
    if (name == "+CMGL") {
        ListLocked(op == "=" ? value : std::string(), session);
        return end;
    }
    if (name == "+CMGR" || name == "+CMGD") {
        if (op != "=") {
            session.Fail();
        } else if (name == "+CMGR") {
            ReadLocked(value, session);
        } else {
            DeleteLocked(value, session);
        }
        return end;
    }
    // "+CMGS": the rest of the line is the command's; the text follows it.
    if (op != "=" || !StartSendLocked(std::string(rest.substr(at + 1)), session)) {
        session.Fail();
    }
    // The whole line is used up, so no command after a ";" is run. The same holds when the
    // parameters were refused.
    return rest.size();
}

bool GsmSmsModem::StartSendLocked(const std::string& parameters, ModemSession& session) {
    const std::vector<std::string> values = SplitValues(parameters);
    ReceivedSms sms;
    // The settings in force now are stored with the message, because it is decoded only when its
    // text ends and has to be read by the format, character set and coding scheme its command was
    // given under.
    sms.parameters = parameters;
    sms.messageFormat = m_format;
    sms.characterSet = m_characterSet;
    sms.dataCodingScheme = m_csmp[3];
    const bool textMode = m_kind == SmsModemKind::Tetra || m_format == 1;
    if (values.size() > 2 || values[0].empty()) {
        return false;
    }
    if (textMode) {
        // <da> (quoted on GSM; a TETRA called party may stand without), then
        // <toda> or, on TETRA, the length of the user data in bits.
        if (m_kind == SmsModemKind::Gsm && !Quoted(values[0])) {
            return false;
        }
        sms.destination = Unquote(values[0]);
        if (values.size() == 2) {
            sms.secondParameter = ToInt(values[1]);
            if (!sms.secondParameter) {
                return false;
            }
        }
    } else {
        // PDU mode: the TPDU's length in octets.
        sms.secondParameter = ToInt(values[0]);
        if (!sms.secondParameter || values.size() != 1) {
            return false;
        }
    }
    // Malformed commands have returned before this point, so they are neither counted nor use up a
    // queued behaviour. A test can therefore rely on the nth behaviour going to the nth
    // well-formed command.
    ++m_sendCommands;
    m_current = m_behaviours.empty() ? SmsSendBehaviour::Accept() : m_behaviours.front();
    if (!m_behaviours.empty()) {
        m_behaviours.pop_front();
    }
    // The result of this command comes later, from EndTextLocked or OnTick, so the usual one must
    // not follow the command line now. With Ignore nothing follows at all, and m_inText stays
    // false, so that what the terminal sends next is not taken as message text.
    session.SuppressFinalResult();
    if (m_current.kind == SmsSendBehaviour::Kind::Ignore) {
        m_changed.notify_all();
        return true;
    }
    if (m_current.kind != SmsSendBehaviour::Kind::NoPrompt) {
        session.SendRaw("\r\n> ");
    }
    // The entry and the flag are set before the input is held, since OnInput releases the input
    // again at once when m_inText is false.
    m_entry = std::move(sms);
    m_inText = true;
    session.HoldInput();
    return true;
}

void GsmSmsModem::OnInput(char c, ModemSession& session) {
    std::lock_guard lock(m_mutex);
    if (!m_inText) {
        session.ReleaseInput();
        return;
    }
    if (c == kCtrlZ || c == kEscape) {
        EndTextLocked(c == kEscape, session);
        return;
    }
    // Carriage returns are kept in the raw text. In text mode they are part of the message; where
    // hexadecimal digits are expected, FromHex refuses them and the message gets an error.
    m_entry.raw += c;
    if (session.Echo()) {
        session.SendRaw(std::string_view(&c, 1));
    }
    // 27.005 3.5.1: a carriage return inside the text is answered with a
    // new prompt.
    if (c == '\r' && m_current.kind != SmsSendBehaviour::Kind::NoPrompt) {
        session.SendRaw("\r\n> ");
    }
}

void GsmSmsModem::EndTextLocked(bool cancelled, ModemSession& session) {
    m_inText = false;
    session.ReleaseInput();
    m_entry.cancelled = cancelled;
    m_entry.endTick = session.Now();
    DecodeLocked(m_entry);
    // The message is recorded before its answer is queued, because the answer refers to it as the
    // last index, size() - 1. An index also stays valid when the vector grows, which a reference
    // would not.
    m_messages.push_back(std::move(m_entry));
    m_entry = {};
    if (cancelled) {
        // Escape is answered with OK at once, without the message delay and without using up a
        // message reference. The behaviour taken by the "+CMGS" stays used up. For NoAnswer the
        // message is recorded but no result is sent.
        session.SendResult(ModemResultCode::Ok);
    } else if (m_current.kind != SmsSendBehaviour::Kind::NoAnswer) {
        m_answers.push_back({session.Now() + m_messageDelay, m_messages.size() - 1, m_current});
    }
    m_changed.notify_all();
}

void GsmSmsModem::OnTick(ModemSession& session) {
    std::lock_guard lock(m_mutex);
    const std::uint32_t now = session.Now();
    // The signed difference keeps the order right when the 32-bit tick wraps. With due = 0x10 and
    // now = 0xFFFFFFF5 it is -27, so the answer waits, where a plain comparison would send it
    // early. Only the front entry is tested, so answers leave in queue order.
    while (!m_answers.empty() && static_cast<std::int32_t>(now - m_answers.front().due) >= 0) {
        // The entry is copied before it is removed, because the code below still reads it and may
        // push a late OK onto the same queue.
        const PendingAnswer answer = m_answers.front();
        m_answers.pop_front();
        if (answer.finalOnly) {
            session.SendResult(ModemResultCode::Ok);
            continue;
        }
        ReceivedSms& sms = m_messages[answer.message];
        sms.answerTick = now;
        switch (answer.behaviour.kind) {
        case SmsSendBehaviour::Kind::CmsError:
            // "+CMS ERROR" is itself the final result, so no OK or ERROR follows it. The reference
            // stays unset in both error cases, and the next accepted message gets the number this
            // one would have had.
            session.SendInformation("+CMS ERROR: " + std::to_string(answer.behaviour.code));
            break;
        case SmsSendBehaviour::Kind::BareError:
            session.SendResult(ModemResultCode::Error);
            break;
        default:
            sms.reference = m_nextReference;
            m_nextReference = (m_nextReference + 1) & 0xFF;
            session.SendInformation("+CMGS: " + std::to_string(sms.reference));
            if (answer.behaviour.kind == SmsSendBehaviour::Kind::LateOk) {
                // LateOk splits the answer in two: "+CMGS" goes out now and the OK follows after
                // code milliseconds as an entry of its own. If another command arrives first,
                // HandleCommand sends that OK ahead of it.
                m_answers.push_back({now + static_cast<std::uint32_t>(answer.behaviour.code),
                                     answer.message, answer.behaviour, true});
            } else {
                session.SendResult(ModemResultCode::Ok);
            }
            break;
        }
        m_changed.notify_all();
    }
}

void GsmSmsModem::DecodeLocked(ReceivedSms& sms) const {
    if (sms.cancelled) {
        return;
    }
    // On TETRA the presence of the length decides: with one the data are hexadecimal, without one
    // they are plain text. On GSM it is the message format at the time of "+CMGS", not the current
    // one.
    const bool hexUserData =
        m_kind == SmsModemKind::Tetra ? sms.secondParameter.has_value() : sms.messageFormat == 0;
    if (!hexUserData) {
        DecodeTextMode(sms);
        return;
    }
    const auto octets = FromHex(sms.raw);
    if (!octets) {
        sms.error = "the data are not hexadecimal digits in pairs";
        return;
    }
    // Each hexadecimal digit stands for four bits. DecodeTetra compares this count with the length
    // the command gave.
    sms.bits = sms.raw.size() * 4;
    if (m_kind == SmsModemKind::Tetra) {
        DecodeTetra(sms, *octets);
    } else {
        DecodeGsmPdu(sms, *octets);
    }
}

void GsmSmsModem::DecodeTextMode(ReceivedSms& sms) const {
    sms.form = ReceivedSms::Form::Text;
    const int alphabet = Alphabet(sms.dataCodingScheme);
    if (alphabet == 2 || sms.characterSet == "UCS2") {
        // 27.005 3.1: with a 16-bit data coding scheme, or the TE character
        // set "UCS2", every code unit is given as four hexadecimal digits.
        sms.form = ReceivedSms::Form::Ucs2Text;
        const auto octets = FromHex(sms.raw);
        if (!octets || octets->size() % 2 != 0) {
            sms.error = "the UCS-2 text is not hexadecimal digits in fours";
            return;
        }
        if (!Utf16BeToUtf8(*octets, sms.text)) {
            sms.error = "a surrogate stands alone";
        }
        // This check comes last, so its error replaces that of a lone surrogate. The text has been
        // decoded by then and stays available. 140 octets hold 70 UTF-16 units, or 280 digits.
        if (octets->size() > 140) {
            sms.error = "the UCS-2 text has more than 140 octets";
        }
        return;
    }
    if (alphabet == 1) {
        const auto octets = FromHex(sms.raw);
        if (!octets) {
            sms.error = "the 8-bit data are not hexadecimal digits in pairs";
            return;
        }
        sms.text = Latin1ToUtf8(*octets);
        return;
    }
    std::string codes = sms.raw;
    if (sms.characterSet == "HEX") {
        const auto octets = FromHex(sms.raw);
        if (!octets) {
            sms.error = "the text is not hexadecimal digits in pairs";
            return;
        }
        codes = *octets;
    }
    if (sms.characterSet == "GSM" || sms.characterSet == "HEX") {
        sms.text = GsmAlphabetToUtf8(codes);
        // Codes are counted, not characters: an extension character such as the euro sign takes an
        // escape and a second code, and so uses two of the 160.
        sms.septets = codes.size();
    } else if (sms.characterSet == "IRA") {
        for (const char c : codes) {
            AppendUtf8(sms.text, static_cast<unsigned char>(c) < 0x80
                                     ? static_cast<unsigned char>(c)
                                     : 0xFFFD);
        }
        sms.septets = codes.size();
    } else {
        sms.text = Latin1ToUtf8(codes);
        sms.septets = codes.size();
    }
    if (sms.septets > 160) {
        sms.error = "the text has more than 160 characters";
    }
}

void GsmSmsModem::DecodeGsmPdu(ReceivedSms& sms, const std::string& o) {
    // 27.005 3.5.1 PDU mode: the SMSC address, then the SMS-SUBMIT of 3GPP
    // TS 23.040 9.2.2.2; <length> counts the TPDU's octets.
    sms.form = ReceivedSms::Form::GsmPdu;
    std::size_t i = 0;
    // Captures i by reference and tells whether n more octets exist from the current position.
    // Each field is tested this way before it is read, so a cut PDU ends in an error and not in a
    // read past the end.
    const auto need = [&](std::size_t n) { return i + n <= o.size(); };
    if (!need(1)) {
        sms.error = "no SMSC address";
        return;
    }
    const std::size_t smscLength = static_cast<unsigned char>(o[0]);
    i = 1 + smscLength;
    // The SMSC address is not part of the length: after a single 00 octet, 15 octets in all
    // require a length of 14. The need(0) test comes first because the subtraction would wrap if
    // the address claimed more octets than there are. Decoding goes on after a mismatch, so the
    // text can still be seen.
    if (!need(0) || sms.secondParameter != static_cast<int>(o.size() - i)) {
        sms.error = "the length is not the TPDU's octet count";
    }
    if (!need(2)) {
        sms.error = "the TPDU is too short";
        return;
    }
    const auto firstOctet = static_cast<unsigned char>(o[i]);
    if ((firstOctet & 0x03) != 0x01) {
        sms.error = "not an SMS-SUBMIT";
        return;
    }
    const int validityFormat = (firstOctet >> 3) & 0x03;
    const bool header = (firstOctet & 0x40) != 0;
    i += 2; // first octet, message reference
    if (!need(2)) {
        sms.error = "no destination address";
        return;
    }
    const std::size_t digits = static_cast<unsigned char>(o[i]);
    const auto addressType = static_cast<unsigned char>(o[i + 1]);
    i += 2;
    if (!need((digits + 1) / 2)) {
        sms.error = "the destination address is cut";
        return;
    }
    // Type 0x91 has the number type 001 for international, so the "+" that the digits cannot carry
    // is put back in front.
    std::string destination = ((addressType & 0x70) == 0x10) ? "+" : "";
    for (std::size_t d = 0; d < digits; ++d) {
        const auto octet = static_cast<unsigned char>(o[i + d / 2]);
        // Digits are packed in pairs with the first one in the low half, so octet 0x21 reads as
        // "12". With an odd count the high half of the last octet is fill and is not reached, as d
        // stops at digits.
        const int nibble = d % 2 == 0 ? (octet & 0x0F) : (octet >> 4);
        destination += "0123456789*#abc"[std::min(nibble, 14)];
    }
    sms.destination = destination;
    i += (digits + 1) / 2;
    if (!need(2)) {
        sms.error = "no protocol id and coding scheme";
        return;
    }
    sms.protocolId = static_cast<std::uint8_t>(o[i]);
    sms.dataCodingScheme = static_cast<unsigned char>(o[i + 1]);
    i += 2;
    // The validity period has to be skipped to find the user data length: one octet in the
    // relative form (2), none when it is absent (0), and seven in the two others.
    i += validityFormat == 2 ? 1 : validityFormat == 0 ? 0 : 7;
    if (!need(1)) {
        sms.error = "no user data length";
        return;
    }
    const std::size_t udl = static_cast<unsigned char>(o[i]);
    ++i;
    const std::string ud = o.substr(std::min(i, o.size()));
    const int alphabet = Alphabet(sms.dataCodingScheme);
    std::size_t headerOctets = 0;
    if (header && !ud.empty()) {
        headerOctets = 1 + static_cast<unsigned char>(ud[0]);
    }
    if (alphabet == 0) {
        // The header and its fill bits take whole septets of the count.
        const std::size_t headerSeptets = (headerOctets * 8 + 6) / 7;
        const std::string all = UnpackSeptets(ud, udl);
        // The user data length counts septets, so the octets needed are rounded up: 160 septets
        // take (1120 + 7) / 8 = 140 octets, and 5 septets take 5.
        if ((udl * 7 + 7) / 8 != ud.size()) {
            sms.error = "the user data length does not fit the septets";
        }
        // The header's share is rounded up to whole septets, since the text starts on a septet
        // boundary. A header of 6 octets takes (48 + 6) / 7 = 7 septets, which leaves 153 of 160
        // for text. The minimum keeps a header longer than the data from wrapping the count.
        sms.septets = udl - std::min(udl, headerSeptets);
        sms.text = GsmAlphabetToUtf8(all.substr(std::min(headerSeptets, all.size())));
        return;
    }
    if (udl != ud.size()) {
        sms.error = "the user data length does not fit the octets";
    }
    // Here the length counts octets and includes the header, so the header is cut off in octets,
    // with no fill bits to allow for.
    const std::string body = ud.substr(std::min(headerOctets, ud.size()));
    if (alphabet == 2) {
        sms.form = ReceivedSms::Form::GsmPdu;
        if (!Utf16BeToUtf8(body, sms.text)) {
            sms.error = "a surrogate stands alone";
        }
    } else {
        sms.text = Latin1ToUtf8(body);
    }
}

void GsmSmsModem::DecodeTetra(ReceivedSms& sms, const std::string& o) {
    // EN 300 392-5: <length> is the user data's length in bits.
    if (sms.secondParameter != static_cast<int>(sms.bits)) {
        sms.error = "the length in bits is not that of the data";
    }
    if (o.empty()) {
        sms.error = "no user data";
        return;
    }
    sms.protocolId = static_cast<std::uint8_t>(o[0]);
    if (sms.protocolId == 0x82 && o.size() >= 4) {
        // SDS-TL text messaging: message type and flags, message reference,
        // text coding scheme (1: ISO/IEC 8859-1), then the text.
        sms.form = ReceivedSms::Form::TetraText;
        sms.tetraReference = static_cast<unsigned char>(o[2]);
        sms.textCodingScheme = static_cast<unsigned char>(o[3]);
        const std::string body = o.substr(4);
        if (sms.textCodingScheme == 0) {
            // Without a separate character count, the number of septets is what fits into the
            // octets: 7 octets give 8, and 5 octets give 40 / 7 = 5.
            sms.septets = body.size() * 8 / 7;
            sms.text = GsmAlphabetToUtf8(UnpackSeptets(body, sms.septets));
        } else {
            sms.text = Latin1ToUtf8(body);
        }
        return;
    }
    if (sms.protocolId == 0x04 && o.size() >= 6) {
        // The port form: a flags octet, destination and source port (high
        // octet first), then 7-bit characters packed in septets; the count
        // of septets is what the bit length holds after the 48 header bits.
        sms.form = ReceivedSms::Form::TetraPorts;
        sms.destinationPort = static_cast<std::uint16_t>((static_cast<unsigned char>(o[2]) << 8) |
                                                         static_cast<unsigned char>(o[3]));
        sms.sourcePort = static_cast<std::uint16_t>((static_cast<unsigned char>(o[4]) << 8) |
                                                    static_cast<unsigned char>(o[5]));
        // At least 6 octets are present here, so bits is at least 48 and the subtraction cannot
        // wrap. The true bit count of the data is used, not the length given in the command: 22
        // digits are 88 bits, which leaves 40 / 7 = 5 septets.
        sms.septets = (sms.bits - 48) / 7;
        sms.text = GsmAlphabetToUtf8(UnpackSeptets(o.substr(6), sms.septets));
        return;
    }
    // Text or port messages too short for their fixed fields end up here as well, shown as ISO/IEC
    // 8859-1 after the protocol identifier.
    sms.form = ReceivedSms::Form::TetraOther;
    sms.text = Latin1ToUtf8(o.substr(1));
}

std::string GsmSmsModem::GsmAlphabetToUtf8(std::string_view codes) {
    std::string out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The mask keeps the index within the table's 128 entries, whatever octet the terminal
        // sent.
        const auto code = static_cast<unsigned char>(codes[i]) & 0x7F;
        if (code == 0x1B && i + 1 < codes.size()) {
            const char32_t extension =
                GsmExtension(static_cast<unsigned char>(codes[i + 1]) & 0x7F);
            // The second code of the pair is consumed here, so it is not shown again on its own.
            // 1B 65 gives one euro sign, and 1B 41, which has no extension entry, gives "A". An
            // escape that ends the text becomes a space.
            ++i;
            AppendUtf8(out, extension != 0
                                ? extension
                                : kGsmDefaultAlphabet[static_cast<unsigned char>(codes[i]) & 0x7F]);
            continue;
        }
        AppendUtf8(out, code == 0x1B ? U' ' : kGsmDefaultAlphabet[code]);
    }
    return out;
}

std::string GsmSmsModem::UnpackSeptets(std::string_view octets, std::size_t count) {
    std::string septets;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t bit = n * 7;
        const std::size_t octet = bit / 8;
        // Septet n starts at bit 7n, counted from the low end of the first octet. In E8 32 the
        // first is 0xE8 & 0x7F = 0x68, "h"; the second starts at bit 7 and is (0xE8 >> 7) | (0x32
        // << 1) = 0x65, "e". If the octets run out, fewer than count septets are returned.
        const unsigned shift = bit % 8;
        if (octet >= octets.size()) {
            break;
        }
        unsigned value = static_cast<unsigned char>(octets[octet]) >> shift;
        // With a shift of 0 or 1 all seven bits lie in the one octet. From 2 up the rest comes
        // from the next octet.
        if (shift > 1 && octet + 1 < octets.size()) {
            value |= static_cast<unsigned>(static_cast<unsigned char>(octets[octet + 1]))
                     << (8 - shift);
        }
        septets += static_cast<char>(value & 0x7F);
    }
    return septets;
}

std::optional<std::string> GsmSmsModem::FromHex(std::string_view hex) {
    // An empty text passes and gives an empty string, so callers see "no data" apart from "not
    // hexadecimal".
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// --- the message store ---------------------------------------------------------

int GsmSmsModem::StoreMessage(const std::string& sender, const std::string& text, bool ucs2) {
    std::lock_guard lock(m_mutex);
    // Takes the lowest free index, so a deleted location is used again: with 1 and 3 stored, the
    // next message gets 2. It goes to the end of the vector, so listings follow arrival order, not
    // index order. Nothing is announced here; the caller passes the index to NewMessageIndication
    // and sends the result.
    int index = 1;
    while (std::any_of(m_store.begin(), m_store.end(),
                       [index](const StoredSms& sms) { return sms.index == index; })) {
        ++index;
    }
    m_store.push_back({index, sender, text, ucs2, false});
    return index;
}

std::string GsmSmsModem::NewMessageIndication(int index) {
    return "\r\n+CMTI: \"SM\"," + std::to_string(index) + "\r\n";
}

std::string GsmSmsModem::RingReport(const std::string& caller) {
    return "\r\nRING\r\n\r\n+CLIP: \"" + caller + "\",145,,,,0\r\n";
}

std::size_t GsmSmsModem::StoredCount() const {
    std::lock_guard lock(m_mutex);
    return m_store.size();
}

std::vector<int> GsmSmsModem::DeleteRequests() const {
    std::lock_guard lock(m_mutex);
    return m_deletes;
}

void GsmSmsModem::AddStatusReport(const std::string& list, const std::string& recipient,
                                  const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_reports.push_back({list, recipient, text});
}

std::vector<std::pair<std::string, int>> GsmSmsModem::StatusListRequests() const {
    // Each entry holds the list's name and its hours as a positive number, so a request with "-24"
    // is reported as 24.
    std::lock_guard lock(m_mutex);
    return m_statusRequests;
}

std::string GsmSmsModem::StoredData(const StoredSms& sms) const {
    // A UCS-2 message's data in text mode is hexadecimal (27.005 3.1,
    // <data>); the others go as they are (the test stores GSM-safe texts).
    return sms.ucs2 ? Utf8ToUcs2Hex(sms.text) : sms.text;
}

void GsmSmsModem::ListLocked(const std::string& value, ModemSession& session) {
    const std::vector<std::string> values = SplitValues(value);
    bool wantRead = false;
    bool all = false;
    if (m_kind == SmsModemKind::Tetra) {
        // "+CMGL=<AI service>,<stat>": 0 unread, 1 read, 4 all.
        if (values.size() != 2 || values[0] != "12") {
            session.Fail();
            return;
        }
        wantRead = values[1] == "1";
        all = values[1] == "4";
    } else {
        if (m_format != 1) {
            session.Fail();
            return;
        }
        // A missing status selects the unread messages. Names are compared in upper case and
        // without their quotation marks.
        const std::string stat = values[0].empty() ? "REC UNREAD" : Upper(Unquote(values[0]));
        if (values.size() == 2 && values[1].starts_with("-") &&
            (stat == "STO UNSENT" || stat == "REC READ" || stat == "REC NEGACK")) {
            // The "-" is cut off because ToInt takes digits only. The hours are checked and
            // recorded for StatusListRequests, but they do not limit which reports are listed.
            const std::optional<int> hours = ToInt(values[1].substr(1));
            if (!hours || *hours <= 0) {
                session.Fail();
                return;
            }
            m_statusRequests.emplace_back(stat, *hours);
            std::string out;
            int index = 1;
            for (const StatusReport& report : m_reports) {
                if (report.list == stat) {
                    out += "\r\n+CMGL: " + std::to_string(index) + ",\"" + stat + "\",\"" +
                           report.recipient + "\",,\"26/12/17,05:00:00+04\"\r\n" + report.text +
                           "\r\n";
                }
                // The index advances for reports of other lists too, so the number given is the
                // report's place among all those added.
                ++index;
            }
            session.SendRaw(out);
            return;
        }
        if (stat != "REC UNREAD" && stat != "REC READ" && stat != "ALL" && stat != "STO UNSENT" &&
            stat != "STO SENT") {
            session.Fail();
            return;
        }
        wantRead = stat == "REC READ";
        all = stat == "ALL";
    }
    std::string out;
    for (StoredSms& sms : m_store) {
        if (!all && sms.read != wantRead) {
            continue;
        }
        const std::string stat = sms.read ? "REC READ" : "REC UNREAD";
        if (m_kind == SmsModemKind::Tetra) {
            out += "\r\n+CMGL: 12," + std::to_string(sms.index) + "," + (sms.read ? "1" : "0") +
                   "," + std::to_string(sms.text.size() * 8) + "\r\n";
        } else {
            out += "\r\n+CMGL: " + std::to_string(sms.index) + ",\"" + stat + "\",\"" + sms.sender +
                   "\",,\"26/12/17,05:00:00+04\"\r\n" + StoredData(sms) + "\r\n";
            // Listing delivers the text on GSM and so marks the message read; the same listing of
            // unread messages will not return it again. The TETRA branch gives only a header line
            // and leaves the state to ReadLocked.
            sms.read = true;
        }
    }
    session.SendRaw(out);
}

void GsmSmsModem::ReadLocked(const std::string& value, ModemSession& session) {
    const std::vector<std::string> values = SplitValues(value);
    // The index stays empty when the parameters do not fit the modem kind or, on GSM, when the
    // format is not text mode. The search then matches nothing, so these cases get the same error
    // as an unknown index.
    std::optional<int> index;
    if (m_kind == SmsModemKind::Tetra) {
        if (values.size() == 2 && values[0] == "12") {
            index = ToInt(values[1]);
        }
    } else if (values.size() == 1 && m_format == 1) {
        index = ToInt(values[0]);
    }
    const auto found = std::find_if(m_store.begin(), m_store.end(), [&index](const StoredSms& sms) {
        return index && sms.index == *index;
    });
    if (found == m_store.end()) {
        // 27.005 3.2.5: 321 invalid memory index.
        session.SuppressFinalResult();
        // This line is already the final result, which is why the usual one is suppressed just
        // before it.
        session.SendInformation("+CMS ERROR: 321");
        return;
    }
    // The status is read before the message is marked read below, so the first read of a new
    // message still reports "REC UNREAD".
    const std::string stat = found->read ? "REC READ" : "REC UNREAD";
    if (m_kind == SmsModemKind::Tetra) {
        session.SendRaw("\r\n+CMGR: 12," + std::to_string(found->index) + "," +
                        (found->read ? "1" : "0") + "," + std::to_string(found->text.size() * 8) +
                        ",\"" + found->sender + "\"\r\n" + StoredData(*found) + "\r\n");
    } else {
        session.SendRaw("\r\n+CMGR: \"" + stat + "\",\"" + found->sender +
                        "\",,\"26/12/17,05:00:00+04\"\r\n" + StoredData(*found) + "\r\n");
    }
    found->read = true;
}

void GsmSmsModem::DeleteLocked(const std::string& value, ModemSession& session) {
    const std::vector<std::string> values = SplitValues(value);
    std::optional<int> index;
    if (m_kind == SmsModemKind::Tetra) {
        if (values.size() == 2 && values[0] == "12") {
            index = ToInt(values[1]);
        }
    } else if (!values.empty()) {
        index = ToInt(values[0]);
    }
    if (!index) {
        session.Fail();
        return;
    }
    // The index is recorded before the removal and whether or not a message has it, so
    // DeleteRequests lists what the terminal asked for, repeats included.
    m_deletes.push_back(*index);
    // Deleting an empty location is no error for the modems the test knows.
    std::erase_if(m_store, [&index](const StoredSms& sms) { return sms.index == *index; });
    m_changed.notify_all();
}

} // namespace simulator
