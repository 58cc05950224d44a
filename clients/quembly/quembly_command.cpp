// The sender's settings, prefixes, short forms and result line.
#include "clients/quembly/quembly_command.h"

#include <climits>

#include "base/profile.h"
#include "base/text.h"
#include "platform/text_encoding.h"

namespace {

// Bytes of the UTF-8 character that starts at `at` (a malformed sequence
// counts as one character).
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
    // DecodeUtf8 moves the position it is given past one character, so the distance covered is the
    // length; the decoded value itself is not needed. The loops below add this length to walk from
    // one character start to the next.
    std::size_t end = at;
    (void)platform::DecodeUtf8(text, end);
    return end - at;
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += CharacterBytes(text, at)) {
        ++count;
    }
    return count;
}

// The first `count` characters.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    // Stops at the count or at the end of the text, whichever comes first. The position moves by
    // whole characters, so the cut cannot split a multi-byte one.
    for (std::size_t i = 0; i < count && at < text.size(); ++i) {
        at += CharacterBytes(text, at);
    }
    return text.substr(0, at);
}

void SkipWhiteSpace(std::string& text) {
    TrimLeftText(text);
}

// Also drops the white space after the prefix, so that the next prefix test finds its text at the
// very start. No blank is required in between: "/R/L x" gives up both prefixes and leaves "x".
bool TakePrefix(std::string& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.erase(0, prefix.size());
    SkipWhiteSpace(text);
    return true;
}

// The leading decimal digits (none give 0). A number above any port is
// kept, bounded, so that the connection's error text names it.
int LeadingPort(std::string_view digits) {
    long value = 0;
    for (const char c : digits) {
        // The limit is 214748354; one more digit makes at most 2147483549, which still fits an
        // int. "99999999999" therefore stops after nine digits as 999999999, far above 65535, and
        // SendBySocket refuses it by that number.
        if (c < '0' || c > '9' || value > INT_MAX / 10 - 10) {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return static_cast<int>(value);
}

} // namespace

std::string NormalisePipeServer(const std::string& server) {
    if (server.empty()) {
        return "\\\\.";
    }
    // A name that already has the backslashes comes back unchanged, so normalising twice does no
    // harm.
    return server.starts_with("\\\\") ? server : "\\\\" + server;
}

QuemblySettings ReadQuemblySettings(const std::string& path) {
    const CProfile profile(path);
    QuemblySettings settings;
    settings.port = profile.GetInt("Settings", "Port", 0);
    settings.server =
        FirstCharacters(profile.GetString("Settings", "Server", ""), kMaxServerCharacters);
    settings.timeoutMs = profile.GetInt("Settings", "Timeout", 10000);
    settings.pipeTcpPort = profile.GetInt("Settings", "CommandPipeTcpPort", 0);
    // Runs after the cut to 79 characters, so a pipe server can end up with 81. For other ports
    // the text stays a plain host name.
    if (settings.port == 1) {
        settings.server = NormalisePipeServer(settings.server);
    }
    return settings;
}

// Cuts the text down from the left, one prefix at a time; what no step recognises stays in the
// command. The order is fixed: after "/L" a "/R" is no longer looked for and would remain part of
// the command.
ParsedCommandLine ParseCommandText(std::string_view text) {
    ParsedCommandLine parsed;
    std::string rest(text);
    TrimText(rest);
    if (TakePrefix(rest, "/R")) {
        parsed.output = QuemblyOutput::Show;
    }
    // Tested after "/R" and writes the same field, so "/R /L x" ends as LogFile.
    if (TakePrefix(rest, "/L")) {
        parsed.output = QuemblyOutput::LogFile;
    }
    // The three transport prefixes exclude one another: once one is taken, another behind it is
    // not examined as a prefix.
    if (TakePrefix(rest, "/C")) {
        parsed.transport = QuemblyTransport::Com;
    } else if (rest.starts_with("/S") && rest.find(' ', 2) != std::string::npos) {
        const std::size_t blank = rest.find(' ', 2);
        // A blank right after "/S" means no port was given: "/S host cmd" uses 20000, while
        // "/S20001 host cmd" has its blank at 7 and reads the five digits between.
        if (blank == 2) {
            parsed.port = kDefaultCommandPort;
            rest.erase(0, 3);
        } else {
            parsed.port = LeadingPort(std::string_view(rest).substr(2, blank - 2));
            // Zero stands for no leading digits as well as for a written 0; both fall back to the
            // default port.
            if (parsed.port == 0) {
                parsed.port = kDefaultCommandPort;
            }
            rest.erase(0, blank + 1);
            SkipWhiteSpace(rest);
        }
        const std::size_t next = rest.find(' ');
        // A single word left over is the command, not the server. The server is emptied because
        // its initial value is the local pipe prefix, which is no TCP host.
        if (next == std::string::npos) {
            parsed.server.clear();
        } else {
            parsed.server = rest.substr(0, next);
            rest.erase(0, next + 1);
            SkipWhiteSpace(rest);
        }
        parsed.transport = QuemblyTransport::Socket;
    } else if (rest.starts_with("\\\\")) {
        // The server keeps its leading backslashes, as NormalisePipeServer would leave them.
        // Without a blank there is no command to split off, so the whole text stays the command
        // and no transport is chosen.
        const std::size_t blank = rest.find(' ');
        if (blank != std::string::npos && blank >= 2) {
            parsed.server = rest.substr(0, blank);
            rest.erase(0, blank + 1);
            SkipWhiteSpace(rest);
            parsed.transport = QuemblyTransport::Pipe;
        }
    }
    parsed.command = std::move(rest);
    return parsed;
}

std::optional<std::string> TranslateCommand(const std::string& text) {
    const std::size_t length = CharacterCount(text);
    // Lengths are in characters but the offset is in bytes; they agree here because the prefix is
    // ASCII. "shift=3" becomes "[setshift(3)]".
    if (text.starts_with("shift=") && length > 6) {
        return "[setshift(" + text.substr(6) + ")]";
    }
    if (text.starts_with("sign=") && length > 5) {
        return "[sign(" + text.substr(5) + ")]";
    }
    if (text.starts_with("[") && text.ends_with("]") && length > 5) {
        return text;
    }
    if (text.starts_with("!") && length > 2) {
        return text.substr(1);
    }
    // Also guarantees that the second character read below exists.
    if (length <= 2) {
        return std::nullopt;
    }
    // The second character, whatever it is, serves as the field separator: "*$Meier$Hallo" becomes
    // "[send(*|Meier|Hallo)]". It may take several bytes, hence the length lookup.
    const std::size_t second = CharacterBytes(text, 0);
    const std::string separator = text.substr(second, CharacterBytes(text, second));
    std::string job = text;
    if (separator != "|") {
        // Each replacement is one byte long, so the search resumes directly behind it.
        for (std::size_t at = job.find(separator); at != std::string::npos;
             at = job.find(separator, at + 1)) {
            job.replace(at, separator.size(), "|");
        }
    }
    return "[send(" + job + ")]";
}

TransportChoice ChooseTransport(const ParsedCommandLine& parsed, const QuemblySettings& settings) {
    TransportChoice choice;
    choice.transport = parsed.transport;
    choice.server = parsed.server;
    choice.port = parsed.port;
    // The settings apply as a whole or not at all: a prefix that chose a transport never borrows
    // the server or port from the file.
    if (choice.transport == QuemblyTransport::None && settings.port != 0) {
        choice.server = settings.server;
        choice.transport = settings.port == 1 ? QuemblyTransport::Pipe : QuemblyTransport::Socket;
        // Port 1 in the settings only selects the pipe and is no TCP port, so it is not passed on.
        choice.port = settings.port == 1 ? 0 : settings.port;
    }
    if (choice.transport == QuemblyTransport::None) {
        choice.transport = QuemblyTransport::Dde;
    }
    return choice;
}

const char* TransportDisplayName(QuemblyTransport transport) {
    // Without a default label, compilers can warn when a new transport is missing here. None
    // shares the DDE name, matching the fallback in ChooseTransport.
    switch (transport) {
    case QuemblyTransport::Com:
        return "COM";
    case QuemblyTransport::Pipe:
        return "Pipe";
    case QuemblyTransport::Socket:
        return "Socket";
    case QuemblyTransport::None:
    case QuemblyTransport::Dde:
        break;
    }
    return "DDE";
}

std::string ResultLine(QuemblyTransport transport, std::string reply) {
    // The reply was taken by value, so trimming does not touch the caller's string.
    TrimRightText(reply);
    return std::string("Ergebnis (") + TransportDisplayName(transport) + ")= \"" + reply + "\"";
}

std::string QuemblyHelpText() {
    // The parenthesised entry is two adjacent literals that form one line; a comma between them
    // would split it in the output.
    static const char* const kLines[] = {
        "Die Kommandozeile",
        "=================",
        "Quembly [/R] [/L] [/C] [/S[<port>] <server>]|[\\\\<server>] <kommando>",
        "/R\t\t-Ergebnis anzeigen",
        "/L\t\t-Ergebnis in Quembly.log schreiben",
        "/C\t\t-Verbindung über COM",
        "/S<port> <server>\t-Verbindung über Socket (Standard Port Nummer = 20000)",
        "\\\\<server>\t-Verbindung über Named Pipe",
        "<kommando>\t-Moltrane Kommando (siehe unten)",
        "",
        "Meldungen senden",
        "================",
        "Aufbau eines Sendeauftrags:",
        ("<Empfängertyp>|<Empfänger>|<Textmeldung>|<Numerikmeldung>|<Sprachmeldung>|"
         "<Sendebereich>|<Sendezeit>"),
        "Empfängertyp\tE, G oder * (Stern = automatische Auswahl)",
        "Empfänger\tBezeichnung eines Empfängers bzw. einer Gruppe",
        "Textmeldung\tMeldungstext (nur für alphanumerische Empfänger)",
        "Numerikmeldung\tNumerische Meldung (nur für numerische Empfänger)",
        "Sprachmeldung\tBezeichnung einer aufgenommenen Sprachmeldung (nur für Sprachausgabe)",
        "Sendebereich\tSendebereich für Eurosignal (nicht mehr anwendbar)",
        "Sendezeit\tSendezeit (nur wenn abweichend von sofort)",
        "",
        "Beispiel:\t*|Müller|Hallo|0815||||",
        "",
        "Hinweis:",
        "Anstatt des Striches ('|') kann auch das Dollar-Zeichen ('$') verwendet werden",
        "",
        "Rufe quittieren",
        "===============",
        "Befehl:\tZur Quittierung einer Meldung geben Sie als Sendeauftrag",
        "\tsign=<Quittungscode> ein",
        "",
        "Beispiel:\tsign=7500",
        "",
        "Schichtbetrieb steuern",
        "======================",
        "Befehl:\tZur Einstellung der Schicht geben Sie als Sendeauftrag",
        "\tshift=<Schichtnummer> ein",
        "",
        "Beispiel:\tshift=3",
        "",
        "Andere Kommandos",
        "================",
        "Es können alle Moltrane Kommandos in eckigen Klammern und",
        "alle anderen durch voranstellen eines Ausrufezeichens (!)",
        "gesendet werden.",
        "",
        "Beispiele:\t!PortLock=1",
        "\t[setup(E)]",
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        // The separator goes before every line but the first, so the last has none and the return
        // adds exactly three.
        if (i != 0) {
            text += "\r\n";
        }
        text += kLines[i];
    }
    return text + "\r\n\r\n\r\n";
}
