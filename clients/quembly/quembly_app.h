// CQuemblyApp: the command-line sender. One run reads "Quembly.cfg" from the
// own folder, takes the command from the command line, turns its short
// forms into the server's bracket commands, sends it over DDE, the command
// pipe, TCP or the server's automation class, and shows or logs the result
// line. The same program serves its own class IQuembly when the bus starts
// it ("-Embedding", quembly_com.h).
//
// On a display "/R" shows the output lines in a message box and a run
// without a command asks for one in the command dialog (IQuemblyWindows).
// Without one "/R" writes the output lines to standard output and a run
// without a command writes the help text to standard error; "--help" (or
// "/?") alone writes it to standard output. The exit status tells
// the outcome: 0 when the server's reply came, 1 when the transport failed,
// 2 when there was nothing to send.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clients/quembly/quembly_command.h"
#include "clients/quembly/quembly_transports.h"
#include "platform/bus_connection.h"

inline constexpr int kQuemblyExitReply = 0;
inline constexpr int kQuemblyExitFailed = 1;
inline constexpr int kQuemblyExitNothingSent = 2;

// The windows of a run on a display (the program's, clients/quembly/windows):
// the command dialog of a run without a command, and the message box of
// "/R". Without them the run stays on standard output and standard error.
class IQuemblyWindows {
public:
    // The command dialog's text; none when the user cancelled.
    virtual std::optional<std::string> AskForCommand() = 0;
    // One output line of "/R".
    virtual void ShowText(const std::string& text) = 0;

protected:
    ~IQuemblyWindows() = default;
};

class CQuemblyApp {
public:
    // Reads the settings file of the own folder.
    CQuemblyApp();

    // The whole run for the arguments after the program's name; the exit
    // status.
    int Run(const std::vector<std::string>& arguments);

    // Mode 1 writes the text and a line end to standard output, mode 2
    // appends it with CR LF to "Quembly.log" in the own folder (a file that
    // cannot be opened is skipped), mode 0 does nothing.
    void OutputText(const std::string& text) const;

    // The transport chosen, with the command already translated.
    [[nodiscard]] QuemblyReply Send(const TransportChoice& choice,
                                    const std::string& command) const;

    [[nodiscard]] const QuemblySettings& GetSettings() const { return m_settings; }
    void SetOutputMode(QuemblyOutput mode) { m_output = mode; }
    void SetBus(platform::BusLocation bus) { m_bus = std::move(bus); }
    // The windows, or none; not owned.
    void SetWindows(IQuemblyWindows* windows) { m_windows = windows; }
    [[nodiscard]] const platform::BusLocation& GetBus() const { return m_bus; }

    // The own folder's files.
    [[nodiscard]] static std::string SettingsPath();
    [[nodiscard]] static std::string LogPath();

private:
    QuemblySettings m_settings;
    QuemblyOutput m_output = QuemblyOutput::None;
    platform::BusLocation m_bus;
    IQuemblyWindows* m_windows = nullptr;
};
