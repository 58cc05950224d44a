// The plain mail: recipients, the header in its fixed order and the body.
#include "server/mail/mail_message.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "server/mail/header_words.h"
#include "server/mail/mime_code.h"
#include "server/mail/quoted_printable.h"

namespace {

// Builds the text of an outgoing mail and parses the addresses that go into it. Compose drives
// four overridable steps in a fixed order, and they share state through the members: the header
// step picks the body's charset and declares it, and the body step reads that charset to decide
// whether to encode. The encoded body is remembered, so a second Compose recognises it and leaves
// it alone. Names, addresses, subject and mailer lose CR and LF before they reach a header line.
// Recipient lists are kept as given and are cleaned up only when the header is written.
constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Blank or empty text has to leave here: below, both searches are sure to find a character.
    // For "  a b " they find 2 and 4, giving length 3.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A header value on one line: CR and LF would start a header of their own.
std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            line += c;
        }
    }
    return line;
}

std::string FormatDisplayName(std::string_view name) {
    // Trim returns a view into OneLine's temporary, so the copy must be made in this same
    // statement.
    std::string plain = std::string(Trim(OneLine(name)));
    // A name that came quoted is taken without its quotes and quoted anew.
    if (plain.size() >= 2 && plain.front() == '"' && plain.back() == '"') {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < plain.size(); ++i) {
            // A backslash is dropped and the character after it kept, but only if that character
            // lies before the closing quote. In "a\" with its quotes (4 characters) the backslash
            // at index 2 fails 4 < 4 and stays as text.
            if (plain[i] == '\\' && i + 2 < plain.size()) {
                ++i;
            }
            unquoted += plain[i];
        }
        plain = std::move(unquoted);
    }
    if (plain.empty()) {
        return plain;
    }
    // This goes before the check for specials because an encoded word must not stand inside
    // quotes; mail readers would show it undecoded.
    if (!IsAsciiText(plain)) {
        EncodeHeaderText(plain);
        return plain;
    }
    if (plain.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) {
        return plain;
    }
    std::string quoted = "\"";
    for (const char c : plain) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string FormatRecipients(const std::vector<CRecipient>& list) {
    std::string text;
    for (const CRecipient& recipient : list) {
        if (!text.empty()) {
            text += ',';
        }
        text += FormatDisplayName(recipient.m_displayName);
        text += '<';
        text += Trim(OneLine(recipient.m_address));
        text += '>';
    }
    return text;
}

// The current UTC time from the process clock, whole seconds.
COleDateTime CurrentUtcTime() {
    using namespace std::chrono;
    const std::int64_t seconds = platform::GetWallClockSeconds();
    const sys_seconds time{std::chrono::seconds{seconds}};
    // floor rounds towards the past, so the time of day left over is never negative. For 90061
    // seconds the day is 2 January 1970 and the rest is 01:01:01.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return COleDateTime(
        static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
        static_cast<int>(unsigned(date.day())), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
}

// RFC 5322: English names whatever the locale, a four-digit year.
std::string FormatMailDate(const COleDateTime& date) {
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    COleDateTime::Fields fields;
    if (date.GetStatus() != COleDateTime::valid || !date.GetAsFields(fields)) {
        return {};
    }
    char text[64];
    // The weekday number counts from Sunday as 1: 1 gives index 0 (Sun) and 7 gives 13 % 7 = 6
    // (Sat). The fixed +0000 holds only for a date in UTC, which is what CurrentUtcTime supplies.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                  kWeekdays[(fields.dayOfWeek + 6) % 7], fields.day, kMonths[fields.month - 1],
                  fields.year, fields.hour, fields.minute, fields.second);
    return text;
}

} // namespace

void CMailAddress::Parse(std::string_view text) {
    const std::size_t open = text.find('<');
    const std::size_t close = text.find('>');
    // Only the first bracket of each kind counts, so a ">" ahead of the "<" makes the whole text
    // the address, untrimmed. In "Ann <a@b>" they are at 4 and 8, and the 3 characters from 5 on
    // are the address.
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) {
        m_address = std::string(text);
        m_displayName.clear();
        return;
    }
    m_address = std::string(Trim(text.substr(open + 1, close - open - 1)));
    m_displayName = std::string(Trim(text.substr(0, open)));
}

std::string CMailAddress::Format() const {
    const std::string name = FormatDisplayName(m_displayName);
    const std::string address = OneLine(m_address);
    if (name.empty()) {
        return address;
    }
    return name + " <" + address + ">";
}

void CMailMessage::Clear() {
    m_sender.clear();
    m_subject.clear();
    m_header.clear();
    m_body.clear();
    m_htmlBody.clear();
    m_parseStatus.clear();
    m_date = COleDateTime();
    m_to.clear();
    m_cc.clear();
    m_bcc.clear();
    // Goes together with the body; an empty remembered body makes BodyIsComposed false, so the
    // next text is judged afresh.
    m_composedBody.clear();
    m_bodyCharset.clear();
}

std::vector<CRecipient>* CMailMessage::List(int kind) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is sound because the object is not const here.
    return const_cast<std::vector<CRecipient>*>(std::as_const(*this).List(kind));
}

const std::vector<CRecipient>* CMailMessage::List(int kind) const {
    switch (kind) {
    case RECIPIENT_TO:
        return &m_to;
    case RECIPIENT_CC:
        return &m_cc;
    case RECIPIENT_BCC:
        return &m_bcc;
    default:
        return nullptr;
    }
}

int CMailMessage::AddRecipient(std::string_view address, std::string_view displayName, int kind) {
    if (auto* list = List(kind)) {
        list->push_back({std::string(address), std::string(displayName)});
    }
    return 1;
}

int CMailMessage::AddRecipientList(std::string_view list, int kind) {
    std::size_t start = 0;
    while (true) {
        const std::size_t separator = list.find(';', start);
        // After a trailing ";" start equals the list's length, which substr accepts, and the
        // result is one last empty entry.
        const std::string_view entry =
            list.substr(start, separator == std::string_view::npos ? std::string_view::npos
                                                                   : separator - start);
        const std::size_t open = entry.find('<');
        if (open == std::string_view::npos) {
            AddRecipient(entry, {}, kind);
        } else {
            const std::size_t close = entry.find('>');
            if (close == std::string_view::npos || close < open) {
                return 0;
            }
            // The name keeps its outer blanks here, as in "Bo " from "Bo <b@y>"; FormatDisplayName
            // trims it when the header is written.
            AddRecipient(entry.substr(open + 1, close - open - 1), entry.substr(0, open), kind);
        }
        if (separator == std::string_view::npos) {
            return 1;
        }
        start = separator + 1;
    }
}

int CMailMessage::GetRecipientCount(int kind) const {
    const auto* list = List(kind);
    return list == nullptr ? 0 : static_cast<int>(list->size());
}

int CMailMessage::GetRecipient(std::string& address, std::string& displayName, int index,
                               int kind) const {
    const auto* list = List(kind);
    if (list == nullptr || index < 0 || index >= static_cast<int>(list->size())) {
        return 0;
    }
    address = (*list)[static_cast<std::size_t>(index)].m_address;
    displayName = (*list)[static_cast<std::size_t>(index)].m_displayName;
    return 1;
}

// The header must be prepared before the body, since PrepareHeader sets the charset that
// PrepareBody acts on, and it must see the body before encoding.
void CMailMessage::Compose() {
    StartHeader();
    PrepareHeader();
    EndHeader();
    PrepareBody();
}

void CMailMessage::StartHeader() {
    m_header.clear();
}

void CMailMessage::AddHeaderLine(std::string_view line) {
    m_header += line;
    m_header += "\r\n";
}

void CMailMessage::EndHeader() {
    m_header += "\r\n";
}

void CMailMessage::AddStandardHeaderLines() {
    // One object serves both sender and Reply-To, because Parse overwrites both of its fields on
    // every path.
    CMailAddress address;
    address.Parse(m_sender);
    AddHeaderLine("From: " + address.Format());
    if (!m_replyTo.empty()) {
        address.Parse(m_replyTo);
        AddHeaderLine("Reply-To: " + address.Format());
    }
    AddHeaderLine("To: " + FormatRecipients(m_to));
    AddHeaderLine("Cc: " + FormatRecipients(m_cc));
    m_date = CurrentUtcTime();
    AddHeaderLine("Date: " + FormatMailDate(m_date));
    std::string subject = OneLine(m_subject);
    if (CQuotedPrintable::NeedsHeaderEncoding(subject)) {
        EncodeHeaderText(subject);
    }
    AddHeaderLine("Subject: " + subject);
    std::string mailer = OneLine(m_mailer);
    if (!IsAsciiText(mailer)) {
        EncodeHeaderText(mailer);
    }
    AddHeaderLine("X-Mailer: " + mailer);
}

// Compares contents, so an owner who changes the body after Compose needs no extra call: the texts
// differ and the new body is encoded. An ASCII body is never remembered, as composing it again
// changes nothing.
bool CMailMessage::BodyIsComposed() const {
    return !m_composedBody.empty() && m_body == m_composedBody;
}

void CMailMessage::PrepareHeader() {
    AddStandardHeaderLines();
    // An already encoded body is pure ASCII. Working out its charset again would give "" and drop
    // the MIME lines, although the body is still quoted-printable.
    if (!BodyIsComposed()) {
        m_bodyCharset = IsAsciiText(m_body) ? "" : std::string(ToMailCharset(m_body).charset);
    }
    if (!m_bodyCharset.empty()) {
        AddHeaderLine("MIME-Version: 1.0");
        AddHeaderLine("Content-Type: text/plain; charset=" + m_bodyCharset);
        AddHeaderLine("Content-Transfer-Encoding: quoted-printable");
    }
}

void CMailMessage::PrepareBody() {
    // Encoding twice would corrupt the text: the "=" of "=E9" would itself be encoded, giving
    // "=3DE9".
    if (BodyIsComposed()) {
        return;
    }
    if (!m_body.ends_with("\r\n")) {
        m_body += "\r\n";
    }
    if (m_bodyCharset.empty()) {
        return;
    }
    // The encoder ends its text with the CR LF it is given here.
    const std::string bytes = ToMailCharset(m_body).bytes;
    // Cutting two bytes relies on the CR LF ensured above, so that step has to stay ahead of the
    // conversion.
    m_body = CQuotedPrintable().Encode(std::string_view(bytes).substr(0, bytes.size() - 2));
    m_composedBody = m_body;
}
