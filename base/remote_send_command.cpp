// Escaping of forwarded send2 arguments: the receiving server frames a
// bracket command by its balancing bracket, ends a line at CR or LF and
// splits the arguments at their quotes, so none of these may appear raw.
#include "base/remote_send_command.h"

#include <cstdio>

#include "base/hex_codec.h"

namespace {

// The parameter is unsigned so that UTF-8 bytes from 0x80 up do not compare as negative and pass
// unescaped. The backslash has to be in the set: otherwise a text that already holds "\x41" would
// arrive as "A".
bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '[' || c == ']';
}

} // namespace

std::string EscapeRemoteArgument(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!NeedsEscape(byte)) {
            escaped += c;
            continue;
        }
        // Room for the backslash, the x, two digits and the terminator. The fixed two digits
        // matter to the decoder: a line feed becomes "\x0A", not "\xA".
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        escaped += code;
    }
    return escaped;
}

std::string UnescapeRemoteArgument(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off "\x4" at the end is copied as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int high = HexDigitValue(text[i + 2]);
            const int low = HexDigitValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                plain += static_cast<char>(high * 16 + low);
                // Together with the loop's own step this passes all four characters. The decoded
                // byte is not looked at again, so "\x5Cx41" yields the text "\x41" and not "A".
                i += 3;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

std::string BuildRemoteSendCommand(const std::string& target, const std::string& text,
                                   const std::string& numericMessage, int priority,
                                   const std::string& source, const std::string& clientId,
                                   const std::string& sendTimeText) {
    const auto quoted = [](const std::string& argument) {
        return "\"" + EscapeRemoteArgument(argument) + "\"";
    };
    // A negative priority is sent as 0.
    return "[send2(" + quoted(target) + "," + quoted(text) + "," + quoted(numericMessage) + "," +
           std::to_string(priority < 0 ? 0 : priority) + "," + quoted(source) + "," +
           quoted(clientId) + "," + EscapeRemoteArgument(sendTimeText) + ")]";
}
