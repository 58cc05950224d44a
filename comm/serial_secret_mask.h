// Keeps PINs and passwords out of the line monitor, whose bytes come one at
// a time and in both directions (the modem echoes what it is sent). After a
// command or field that carries a secret ("AT+CPIN=", "AT+CPWD=", "AT+CLCK=",
// "Password=", "Pwd=", as the trace client masks texts) or a paging log-on
// (ESC "PG1"), everything up to the end of the command (carriage return,
// line feed, or ";" outside quotes) is a secret.
#pragma once

#include <string>
#include <string_view>

namespace tambrel {

// Follows one byte stream; the stream's secrets may arrive in any pieces.
class SecretMask {
public:
    // True when `c` belongs to a secret and must not be recorded as it is.
    [[nodiscard]] bool Feed(char c);
    // Bytes went by unseen (nothing recorded them): the stream may be inside
    // a secret, so the next byte fed is taken as one, up to the command's end.
    void Skip() { m_skipped = true; }
    void Reset();

private:
    std::string m_recent; // the last characters, as long as the longest trigger
    bool m_masking = false;
    bool m_inQuotes = false;
    bool m_skipped = false;
};

} // namespace tambrel
