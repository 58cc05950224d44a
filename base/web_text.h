// Small text services at the edges of the system: HTML entities and tables
// for mail, display providers and scripts, form-style URL encoding for the
// web gateways, UTF-8 bytes, the texts of system and COM errors for logs,
// new GUID texts for job, node and call ids, and the message pump of the
// thread that shows windows.
#pragma once

#include <string>
#include <string_view>

#include "platform/com_error.h"

// Replaces every entity of the HTML 4 Latin-1 table by its character (rows
// in table order, so "&amp;lt;" becomes "<"), then every "<br>" by CR LF.
void DecodeHtmlEntities(std::string& text);

enum class HtmlEntities { Markup, All };
enum class HtmlLayout { Lines, Table };

// The text with its characters written as entities (only &, <, > and "
// with Markup), then laid out: as a table (tabs separate cells, CR LF rows)
// or as lines (CR LF gets "<br>", a tab two non-breaking spaces).
[[nodiscard]] std::string TextToHtmlTable(std::string_view text, HtmlEntities entities,
                                          HtmlLayout layout);
// The same with every entity, in place; a table layout gives table rows
// ("<tr><td>" ... "</td></tr>") without the enclosing table.
void TextToHtmlRows(std::string& text, HtmlLayout layout);
// True when the text begins with "<HTML" in any case.
[[nodiscard]] bool IsHtmlText(std::string_view text);

// Letters and digits stay, the six white-space characters become "+", every
// other byte of the UTF-8 text becomes "%XX".
[[nodiscard]] std::string UrlEncode(std::string_view text);
// The same form for gateways that read single-byte queries: the UTF-8 text
// is read by characters; letters and digits stay, the six white-space
// characters become "+", a character up to U+00FF becomes "%XX" of its code
// ("ä" gives "%E4"), and any other (a malformed sequence too) is sent as
// "?" ("%3F") and counted in `replaced`.
[[nodiscard]] std::string UrlEncodeSingleByte(std::string_view text,
                                              std::size_t* replaced = nullptr);
// "+" becomes a blank and "%XX" with two hexadecimal digits its byte;
// anything else, "%" before fewer than two hexadecimal digits included,
// stays as it is.
[[nodiscard]] std::string UrlDecode(std::string_view text);

// The UTF-8 bytes of a text: a malformed sequence becomes U+FFFD.
[[nodiscard]] std::string Utf8Encode(std::string_view text);
[[nodiscard]] std::string Utf8Encode(std::u16string_view text);

// The system's message text for an error number (errno); empty when the
// system knows no such error.
[[nodiscard]] std::string GetSystemErrorText(int error);
// GetSystemErrorText of the calling thread's errno.
[[nodiscard]] std::string GetLastErrorText();
// "%08lX: " of the code (nothing for 0), then each record of the thread's
// error object (platform/error_info.h) as source, ": ", description and ".";
// the error object is taken, so a second call finds none.
[[nodiscard]] std::string GetComErrorText(HRESULT result);

enum class GuidForm { Registry, Plain };

// A new random GUID from the system's cryptographic source: Registry gives
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", Plain the 32 hexadecimal digits
// alone; upper case.
[[nodiscard]] std::string CreateGuidString(GuidForm form = GuidForm::Registry);

// The window messages of the calling thread: the program that shows windows
// installs its event loop's pump on its user-interface thread. A thread
// without one has no messages waiting.
class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Handles one waiting message; false when none was waiting.
    virtual bool HandleOneMessage() = 0;
};

// Installs `pump` for the calling thread (none removes it).
void SetThreadMessagePump(MessagePump* pump);

enum class PumpAmount { One, All };
// Handles one waiting message, or every waiting one.
void PumpMessages(PumpAmount amount);
// One round per started 10 units of `count` (15 gives two rounds); each
// round handles every waiting message. No pause between rounds.
void PumpMessagesFor(int count);
