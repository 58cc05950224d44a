// Keeps PINs and passwords out of the line monitor, whose bytes come one at
// a time and in both directions (the modem echoes what it is sent). After a
// command or field that carries a secret ("AT+CPIN=", "AT+CPWD=", "AT+CLCK=",
// "Password=", "Pwd=", as the trace client masks texts) or a paging log-on
// (ESC "PG1"), everything up to the end of the command (carriage return,
// line feed, or ";" outside quotes) is a secret. In a UCP/EMI submission or
// inquiry (operations 01, 51, 55: "/O/01/" and so on after the header) the
// third field, the authentication code AC, is a secret up to its "/" (or
// the frame's end). A log-on of the Danish SMS gateway (SOH, a sequence
// digit, "0001", "00", "45") is a secret up to its LF: user id, PIN and the
// check that would give the PIN away.
//
// Header-only, like crc16_block.h: the library's port records through it,
// and the CAPI data trace of the ISDN lines, which sees the same telegrams
// on the B channel, through the same rules.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tambrel {

// Follows one byte stream; the stream's secrets may arrive in any pieces.
class SecretMask {
public:
    // True when `c` belongs to a secret and must not be recorded as it is.
    [[nodiscard]] bool Feed(char c) {
        if (m_skipped) {
            m_skipped = false;
            m_recent.clear();
            m_masking = Masking::Command;
            m_inQuotes = false;
        }
        switch (m_masking) {
        case Masking::Command:
            return FeedCommandSecret(c);
        case Masking::UcpFields:
            return FeedUcpFields(c);
        case Masking::None:
            break;
        }
        m_recent += c;
        if (m_recent.size() > kLongestTrigger) {
            m_recent.erase(0, m_recent.size() - kLongestTrigger);
        }
        if (EndsWith(m_recent, kCommandTriggers, true)) {
            m_masking = Masking::Command;
            m_inQuotes = false;
            m_recent.clear();
        } else if (IsGatewayLogOn(m_recent)) {
            m_masking = Masking::Command;
            m_inQuotes = false;
            m_recent.clear();
        } else if (EndsWith(m_recent, kUcpTriggers, false)) {
            m_masking = Masking::UcpFields;
            m_ucpSlashes = 0;
            m_recent.clear();
        }
        return false;
    }
    // Bytes went by unseen (nothing recorded them): the stream may be inside
    // a secret, so the next byte fed is taken as one, up to the command's end.
    void Skip() { m_skipped = true; }
    void Reset() {
        m_recent.clear();
        m_masking = Masking::None;
        m_inQuotes = false;
        m_skipped = false;
        m_ucpSlashes = 0;
    }

private:
    enum class Masking { None, Command, UcpFields };

    // The fields of the trace client's masking (base/trace.h), in capitals, and
    // the paging log-on whose password follows "PG1". The commands match
    // without their "AT" as well, so that one chained behind another is
    // masked too.
    static constexpr std::string_view kCommandTriggers[] = {
        "+CPIN=", "+CPWD=", "+CLCK=", "PASSWORD=", "PWD=", "\x1BPG1"};
    // The operations whose third field is AC; the "/" before "O" ends the
    // frame's length field.
    static constexpr std::string_view kUcpTriggers[] = {"/O/01/", "/O/51/", "/O/55/"};
    static constexpr std::string_view kGatewayLogOn = "00010045";
    // The gateway's log-on with SOH and its digit in front.
    static constexpr std::size_t kLongestTrigger = kGatewayLogOn.size() + 2;
    // AdC and OAdC come first.
    static constexpr int kUcpFieldsBeforeAc = 2;

    template <std::size_t N>
    static bool EndsWith(const std::string& recent, const std::string_view (&triggers)[N],
                         bool anyCase) {
        for (const std::string_view trigger : triggers) {
            if (recent.size() < trigger.size()) {
                continue;
            }
            const std::string_view tail(recent.data() + recent.size() - trigger.size(),
                                        trigger.size());
            bool same = true;
            for (std::size_t i = 0; i < trigger.size() && same; ++i) {
                const char c =
                    anyCase ? static_cast<char>(std::toupper(static_cast<unsigned char>(tail[i])))
                            : tail[i];
                same = c == trigger[i];
            }
            if (same) {
                return true;
            }
        }
        return false;
    }

    static bool IsGatewayLogOn(const std::string& recent) {
        return recent.size() >= kLongestTrigger &&
               recent[recent.size() - kLongestTrigger] == '\x01' &&
               std::string_view(recent).ends_with(kGatewayLogOn);
    }

    bool FeedCommandSecret(char c) {
        if (c == '"') {
            m_inQuotes = !m_inQuotes;
        }
        if (c == '\r' || c == '\n' || (c == ';' && !m_inQuotes)) {
            m_masking = Masking::None;
            m_inQuotes = false;
            m_recent.clear();
            return false;
        }
        return true;
    }

    bool FeedUcpFields(char c) {
        // STX or ETX: the frame ended (or another began) before AC was over.
        if (c == '\x02' || c == '\x03') {
            m_masking = Masking::None;
            m_recent.assign(1, c);
            return false;
        }
        if (c == '/') {
            if (++m_ucpSlashes > kUcpFieldsBeforeAc) {
                m_masking = Masking::None;
                m_recent.assign(1, c);
            }
            return false;
        }
        return m_ucpSlashes == kUcpFieldsBeforeAc;
    }

    std::string m_recent; // the last characters, as long as the longest trigger
    Masking m_masking = Masking::None;
    bool m_inQuotes = false;
    bool m_skipped = false;
    int m_ucpSlashes = 0; // the "/" seen since the operation type
};

} // namespace tambrel
