// The sender's run: settings, switches, command, transport, result.
#include "clients/quembly/quembly_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/files.h"
#include "clients/quembly/quembly_com.h"
#include "platform/unique_fd.h"

namespace {

// Joins with single spaces; quotes the shell removed do not come back. Leading empty arguments
// vanish, so "" and "a" give "a", but a later one leaves its space: "a", "" and "b" give "a", two
// spaces and "b".
std::string JoinArguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty()) {
            text += ' ';
        }
        text += argument;
    }
    return text;
}

} // namespace

// The settings are read once, here, so later changes to the file do not reach this run. SetBus can
// replace the chosen bus before Run is called.
CQuemblyApp::CQuemblyApp()
    : m_settings(ReadQuemblySettings(SettingsPath())), m_bus(platform::ChooseBus("", false)) {}

std::string CQuemblyApp::SettingsPath() {
    return AppendPath(GetDataDirectory(), kQuemblySettingsFile);
}

std::string CQuemblyApp::LogPath() {
    return AppendPath(GetDataDirectory(), kQuemblyLogFile);
}

// Follows m_output, which stays None until Run has parsed the command text, so anything passed in
// before that is dropped.
void CQuemblyApp::OutputText(const std::string& text) const {
    switch (m_output) {
    case QuemblyOutput::None:
        return;
    case QuemblyOutput::Show:
        // With windows the text goes to the message box alone; standard output is the substitute,
        // not a second copy.
        if (m_windows != nullptr) {
            m_windows->ShowText(text);
            return;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return;
    case QuemblyOutput::LogFile: {
        // A log file is private to its user.
        const platform::UniqueFd log(
            ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (log) {
            // Text and line end are joined first so that they go out in one call on a file opened
            // for appending. A failed write is ignored, because logging must not change the
            // outcome of the run.
            const std::string line = text + "\r\n";
            (void)platform::WriteAll(log.Get(), line.data(), line.size());
        }
        return;
    }
    }
}

// Gives the chosen transport a callback for its own output lines, except the automation class,
// which takes none. The callback holds this object's pointer, so it is good only while the object
// lives.
QuemblyReply CQuemblyApp::Send(const TransportChoice& choice, const std::string& command) const {
    const QuemblyOutputFunction output = [this](const std::string& text) { OutputText(text); };
    switch (choice.transport) {
    case QuemblyTransport::Com:
        return SendByCom(m_bus, command);
    case QuemblyTransport::Pipe:
        return SendByPipe(choice.server, command, m_settings.pipeTcpPort, m_settings.timeoutMs,
                          output);
    case QuemblyTransport::Socket:
        return SendBySocket(choice.server, choice.port, command, m_settings.timeoutMs, output);
    // No choice means DDE: both cases leave the switch for the shared call below.
    case QuemblyTransport::None:
    case QuemblyTransport::Dde:
        break;
    }
    return SendByDde(m_bus, command, output);
}

int CQuemblyApp::Run(const std::vector<std::string>& arguments) {
    // Asked for: the help on standard output, and nothing is sent.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "/?")) {
        const std::string help = QuemblyHelpText();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return std::fflush(stdout) == 0 ? kQuemblyExitReply : kQuemblyExitFailed;
    }
    // Checked before the arguments are read as a command, because the bus starts this program with
    // "-Embedding", which must not be sent to the server as text.
    switch (CQuemblyComServer::CheckSwitches(arguments)) {
    case QuemblySwitch::RegServer:
        return CQuemblyComServer::Register() ? kQuemblyExitReply : kQuemblyExitFailed;
    case QuemblySwitch::UnregServer:
        return CQuemblyComServer::Unregister() ? kQuemblyExitReply : kQuemblyExitFailed;
    case QuemblySwitch::Embedding:
        return CQuemblyComServer::Serve(*this) ? kQuemblyExitReply : kQuemblyExitFailed;
    case QuemblySwitch::None:
        break;
    }
    std::string text = JoinArguments(arguments);
    // Tests the joined text and not the argument count, so a single empty argument also opens the
    // dialog.
    if (text.empty() && m_windows != nullptr) {
        // The dialog's text goes the command line's way, prefixes included.
        const std::optional<std::string> asked = m_windows->AskForCommand();
        if (!asked) {
            return kQuemblyExitNothingSent;
        }
        text = *asked;
    } else if (text.empty()) {
        const std::string help = QuemblyHelpText();
        std::fwrite(help.data(), 1, help.size(), stderr);
        return kQuemblyExitNothingSent;
    }
    const ParsedCommandLine parsed = ParseCommandText(text);
    // Must be set before Send, whose callback writes through OutputText and would otherwise find
    // the mode still at None.
    m_output = parsed.output;
    // No translation means there is nothing to send, so the run ends before a transport is chosen
    // or a result line written.
    const std::optional<std::string> command = TranslateCommand(parsed.command);
    if (!command) {
        return kQuemblyExitNothingSent;
    }
    const TransportChoice choice = ChooseTransport(parsed, m_settings);
    const QuemblyReply reply = Send(choice, *command);
    // The result line is written for failures too, after any lines the transport wrote itself.
    if (m_output != QuemblyOutput::None) {
        OutputText(ResultLine(choice.transport, reply.reply));
    }
    // The status follows delivery and not the reply's content: an empty or negative reply that
    // arrived still gives 0.
    return reply.delivered ? kQuemblyExitReply : kQuemblyExitFailed;
}
