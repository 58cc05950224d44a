// The shared steps of the gateway providers.
#include "server/providers/gateway/gateway_steps.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "base/charset.h"
#include "base/files.h"
#include "base/password.h"
#include "server/model/call_result_codes.h"

namespace gateway {

namespace {

// Only the text is lowered, so the tail has to be given in lower case; ".TXT" as tail would never
// match. The size check comes first because the subtraction below would wrap for a shorter text.
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    const std::string_view end = text.substr(text.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(end[i])) != tail[i]) {
            return false;
        }
    }
    return true;
}

// The lead byte tells how many continuation bytes must follow. C3 A4 passes as one character,
// while E4 followed by a plain letter fails, which sends ANSI text to the conversion in
// TextOfBytes. Pure ASCII and an empty text pass.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else {
            return false;
        }
        // i + more is the index of the character's last byte. A sequence cut off by the end of the
        // text is refused here, before the loop would read past it.
        if (i + more >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

bool IsAddressChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '<' && c != '>' && c != ',' && c != ';' && c != '"' &&
           c != '(' && c != ')' && c != '[' && c != ']' && c != '\\';
}

// Needs exactly one '@' with something on both sides. No dot is required in the domain, so "a@b"
// passes.
bool IsBareAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size() ||
        text.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    for (const char c : text) {
        if (!IsAddressChar(c)) {
            return false;
        }
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::string DecodePasswordSetting(const std::string& stored) {
    return CPassword(stored).GetPassword();
}

bool ReplaceFileReference(std::string& text) {
    if (!EndsWithNoCase(text, ".txt") && !EndsWithNoCase(text, ".htm") &&
        !EndsWithNoCase(text, ".html")) {
        return false;
    }
    const std::string path =
        ResolveInsideFolder(GetDataDirectory(kTextsFolder), std::string_view(text).substr(0, 260));
    // With no path inside the texts folder the text stays unchanged and is sent as an ordinary
    // message, as it is when the file cannot be opened.
    if (path.empty()) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string bytes(kMaxTextFileBytes, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // Cut at the first zero byte before decoding, so that bytes behind it have no say in the
    // choice of the charset.
    if (const std::size_t zero = bytes.find('\0'); zero != std::string::npos) {
        bytes.resize(zero);
    }
    text = TextOfBytes(bytes);
    return true;
}

std::string TextOfBytes(std::string_view bytes) {
    return IsUtf8(bytes) ? std::string(bytes) : ConvertCharsetToUtf8(CHARSET_ANSI, bytes);
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

bool IsMailAddress(std::string_view text) {
    text = Trimmed(text);
    if (!text.empty() && text.back() == '>') {
        const std::size_t open = text.rfind('<');
        if (open == std::string_view::npos) {
            return false;
        }
        const std::string_view display = text.substr(0, open);
        // Control characters, line breaks among them, are refused in the display name. The cast
        // lets bytes from 0x80 up through, so names in UTF-8 pass.
        for (const char c : display) {
            if (c == '<' || c == '>' || static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
        }
        // The length leaves out both brackets: "Bob <a@b>" has 9 characters with '<' at 4, so 3
        // characters from 5 on are checked.
        return IsBareAddress(text.substr(open + 1, text.size() - open - 2));
    }
    return IsBareAddress(text);
}

bool IsMailAddressList(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view entry = Trimmed(text.substr(start, end - start));
        // Blank entries are skipped, so "a@b;;c@d;" is valid, and so is an empty list. A caller
        // that needs a recipient has to check for one itself.
        if (!entry.empty() && !IsMailAddress(entry)) {
            return false;
        }
        if (end >= text.size()) {
            return true;
        }
        start = end + 1;
    }
}

bool DialUp::Start(const std::string& entry, const std::string& password,
                   std::uint32_t deadlineMs) {
    // Kept even when the dial fails, so that HangUp still acts on the connection. An empty entry
    // means no dial-up: Poll then reports Connected at once and HangUp does nothing.
    m_entry = entry;
    if (entry.empty()) {
        return true;
    }
    if (!m_connection->Dial(entry, password)) {
        return false;
    }
    m_deadline.Start(deadlineMs);
    return true;
}

DialUp::Progress DialUp::Poll(bool abortRequested, bool honourAbort) {
    if (m_entry.empty()) {
        return Progress::Connected;
    }
    if (m_connection->IsStalled()) {
        return Progress::Failed;
    }
    // Comes before the abort and the deadline, so a connection that is up counts even if either
    // has occurred in the meantime.
    if (m_connection->GetState() == RASCS_Connected) {
        return Progress::Connected;
    }
    if (honourAbort && abortRequested) {
        return Progress::Aborted;
    }
    if (m_deadline.IsExpired()) {
        return Progress::Failed;
    }
    return Progress::Pending;
}

std::optional<std::int32_t> DialUp::Step(bool entered, const std::string& entry,
                                         const std::string& password, std::uint32_t deadlineMs,
                                         bool abortRequested) {
    // The call with entered set only dials; the outcome comes from later calls. No value means to
    // call again, 0 means connected, anything else is the result that ends the call.
    if (entered) {
        if (entry.empty()) {
            (void)Start("", "", 0);
            return 0;
        }
        if (!Start(entry, password, deadlineMs)) {
            return kResultNoConnection;
        }
        return std::nullopt;
    }
    switch (Poll(abortRequested, true)) {
    case Progress::Connected:
        return 0;
    case Progress::Failed:
        return kResultNoConnection;
    case Progress::Aborted:
        return kResultAborted;
    case Progress::Pending:
        break;
    }
    return std::nullopt;
}

void DialUp::HangUp() {
    if (!m_entry.empty()) {
        m_connection->HangUp();
    }
}

void DialUp::UsePppSetup(const platform::PppSetup& setup) {
    // Hangs up while m_entry and the old connection are still there; once the entry is cleared,
    // HangUp would do nothing.
    HangUp();
    m_entry.clear();
    m_connection = std::make_unique<CRasConnection>(setup);
}

bool PeerWarnings::Take(const std::string& key) {
    const std::scoped_lock lock(m_mutex);
    // insert reports true only for a new key, so each key is taken once. Test and entry happen
    // under one lock, so of two threads with the same key just one gets true.
    return m_warned.insert(key).second;
}

PeerWarnings& PeerWarnings::ClearText() {
    // One instance for the whole process, created at the first call, so its keys are remembered
    // until the process ends.
    static PeerWarnings warnings;
    return warnings;
}

} // namespace gateway
