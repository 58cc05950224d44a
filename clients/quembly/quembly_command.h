// The sender's command line: its settings file, the prefixes that choose
// the output and the transport, the short forms that become the server's
// bracket commands, the choice of the transport and the result line.
//
// Texts are UTF-8; lengths and the field separator of a send job count
// characters, not bytes. Nothing here sends anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class QuemblyTransport { None, Dde, Pipe, Socket, Com };
enum class QuemblyOutput { None = 0, Show = 1, LogFile = 2 };

// "Quembly.cfg", section "Settings".
struct QuemblySettings {
    // "Server", at most 79 characters: the pipe server or the TCP host.
    std::string server;
    // "Port": 0 DDE, 1 the command pipe, any other value TCP to that port.
    int port = 0;
    // "Timeout": the TCP connection budget, and the bound of every reply.
    int timeoutMs = 10000;
    // "CommandPipeTcpPort": where the command pipe of another host listens
    // (the server's setting of the same name); 0 leaves other hosts unreachable.
    int pipeTcpPort = 0;
};

inline constexpr const char* kQuemblySettingsFile = "Quembly.cfg";
inline constexpr const char* kQuemblyLogFile = "Quembly.log";
inline constexpr int kDefaultCommandPort = 20000;
inline constexpr std::size_t kMaxServerCharacters = 79;

// Reads the file; a missing file gives the defaults. With "Port" 1 the
// server is normalised for the pipe.
[[nodiscard]] QuemblySettings ReadQuemblySettings(const std::string& path);
// "" becomes "\\.", a server without the leading "\\" gets it.
[[nodiscard]] std::string NormalisePipeServer(const std::string& server);

struct ParsedCommandLine {
    QuemblyOutput output = QuemblyOutput::None;
    // Com, Pipe or Socket when a prefix chose it, else None.
    QuemblyTransport transport = QuemblyTransport::None;
    std::string server = "\\\\.";
    int port = 0;
    // What is left after the prefixes.
    std::string command;
};

// The prefixes "/R", "/L", "/C", "/S[port] server" and "\\server", in this
// order, each compared exactly and removed with the white space after it.
[[nodiscard]] ParsedCommandLine ParseCommandText(std::string_view text);

// The command the server gets for what is left; none when the text is too
// short to be sent.
[[nodiscard]] std::optional<std::string> TranslateCommand(const std::string& text);

struct TransportChoice {
    QuemblyTransport transport = QuemblyTransport::Dde;
    std::string server;
    int port = 0;
};
// COM, the pipe, TCP, then DDE; the settings decide when no prefix did.
[[nodiscard]] TransportChoice ChooseTransport(const ParsedCommandLine& parsed,
                                              const QuemblySettings& settings);

// "COM", "Pipe", "Socket", "DDE".
[[nodiscard]] const char* TransportDisplayName(QuemblyTransport transport);
// "Ergebnis (NAME)= "REPLY"", the reply without white space at its end.
[[nodiscard]] std::string ResultLine(QuemblyTransport transport, std::string reply);

// The help text, lines joined by CR LF, three CR LF at the end.
[[nodiscard]] std::string QuemblyHelpText();
