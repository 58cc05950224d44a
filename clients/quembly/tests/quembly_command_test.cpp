// The command line's prefixes, short forms, transport choice and texts.
#include "clients/quembly/quembly_command.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/support/temp_folder.h"

namespace {

// Checks how a command line's text becomes an output choice, a transport with server and port, and
// the command to send. Each row of kLines passes through ParseCommandText, which takes off the
// prefixes, ChooseTransport, which lets the settings fill in what no prefix chose, and
// TranslateCommand, which puts the rest into the server's form or gives nothing. The other tests
// cover the settings file and the texts shown to the user. No test here starts the program or a
// server.
struct LineCase {
    const char* line;
    QuemblyOutput output;
    QuemblyTransport transport;
    const char* server;
    int port;
    const char* sent; // nullptr: nothing is sent
};

// What each command line chooses and what the server gets, with the
// settings' defaults (Port 0: DDE unless a prefix chose).
const LineCase kLines[] = {
    {"/R *|Müller|Hallo|0815||||", QuemblyOutput::Show, QuemblyTransport::Dde, "\\\\.", 0,
     "[send(*|Müller|Hallo|0815||||)]"},
    {"  *$Müller$Hallo$$$$  ", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0,
     "[send(*|Müller|Hallo||||)]"},
    // The second character is the separator, whatever it is.
    {"shift=", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(s|ift=)]"},
    {"E€a€b", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(E|a|b)]"},
    {"sign=7500", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[sign(7500)]"},
    {"shift=3", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[setshift(3)]"},
    {"Sign=7500", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(S|gn=7500)]"},
    {"Shift=3", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(S|ift=3)]"},
    {"sign=", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(s|gn=)]"},
    {"!PortLock=1", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "PortLock=1"},
    {"!P", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, nullptr},
    {"ab", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, nullptr},
    {"/R", QuemblyOutput::Show, QuemblyTransport::Dde, "\\\\.", 0, nullptr},
    {"[setup(E)]", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[setup(E)]"},
    {"[ab]", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send([|b])]"},
    {"[abc]", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send([|bc])]"},
    {"[abcd]", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[abcd]"},
    // /R then /L: the log wins; /L then /R: "/R" stays in the command.
    {"/R /L sign=1", QuemblyOutput::LogFile, QuemblyTransport::Dde, "\\\\.", 0, "[sign(1)]"},
    {"/L /R sign=1", QuemblyOutput::LogFile, QuemblyTransport::Dde, "\\\\.", 0,
     "[send(/| sign=1)]"},
    {"/r sign=1", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(/| sign=1)]"},
    {"/S host [check()]", QuemblyOutput::None, QuemblyTransport::Socket, "host", 20000,
     "[check()]"},
    {"/S0 host [check()]", QuemblyOutput::None, QuemblyTransport::Socket, "host", 20000,
     "[check()]"},
    {"/S4711   host   [check()]", QuemblyOutput::None, QuemblyTransport::Socket, "host", 4711,
     "[check()]"},
    {"/S99999 host [check()]", QuemblyOutput::None, QuemblyTransport::Socket, "host", 99999,
     "[check()]"},
    {"/Sx host [check()]", QuemblyOutput::None, QuemblyTransport::Socket, "host", 20000,
     "[check()]"},
    // No blank after the host: no server, the whole rest is the command.
    {"/S4711 [check()]", QuemblyOutput::None, QuemblyTransport::Socket, "", 4711, "[check()]"},
    // No blank after "/S" at all: no prefix.
    {"/S4711", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(/|4711)]"},
    {"\\\\server [check()]", QuemblyOutput::None, QuemblyTransport::Pipe, "\\\\server", 0,
     "[check()]"},
    {"\\\\. sign=12", QuemblyOutput::None, QuemblyTransport::Pipe, "\\\\.", 0, "[sign(12)]"},
    {"\\\\server", QuemblyOutput::None, QuemblyTransport::Dde, "\\\\.", 0, "[send(||server)]"},
    // "/C" ends the prefixes: "/S ..." is the command, a job separated by "S".
    {"/C /S host [check()]", QuemblyOutput::None, QuemblyTransport::Com, "\\\\.", 0,
     "[send(/| host [check()])]"},
    {"/R /C sign=5", QuemblyOutput::Show, QuemblyTransport::Com, "\\\\.", 0, "[sign(5)]"},
};

TEST(QuemblyCommandLine, EachLineChoosesItsOutputTransportAndCommand) {
    // No file is read here: the defaults are port 0 and server \\. so a row that expects anything
    // else got it from its prefixes.
    const QuemblySettings defaults;
    for (const LineCase& row : kLines) {
        SCOPED_TRACE(row.line);
        const ParsedCommandLine parsed = ParseCommandText(row.line);
        EXPECT_EQ(parsed.output, row.output);
        // For "/S4711   host   [check()]" this gives Socket, "host" and 4711, with the extra
        // blanks dropped. "/S", "/S0" and "/Sx" carry no usable port and give 20000, while 99999
        // is passed on without a range check.
        const TransportChoice choice = ChooseTransport(parsed, defaults);
        EXPECT_EQ(choice.transport, row.transport);
        EXPECT_EQ(choice.server, row.server);
        EXPECT_EQ(choice.port, row.port);
        // Works on what the prefixes left. "sign=7500" becomes "[sign(7500)]", but "Sign=7500" is
        // no short form: its second character "i" counts as the separator, which gives
        // "[send(S|gn=7500)]". The separator is a whole character, not a byte, so "E€a€b" becomes
        // "[send(E|a|b)]". Brackets pass unchanged from six characters on, as "[abcd]" does;
        // "[abc]" is still taken as a job. Two characters such as "ab" give no command.
        const std::optional<std::string> sent = TranslateCommand(parsed.command);
        if (row.sent == nullptr) {
            // The message is evaluated only when the check fails, and then there is a value to
            // dereference.
            EXPECT_FALSE(sent.has_value()) << *sent;
        } else {
            // ASSERT and not EXPECT, because the next line dereferences the value. A failure here
            // ends the whole test, so later rows are not run.
            ASSERT_TRUE(sent.has_value());
            EXPECT_EQ(*sent, row.sent);
        }
    }
}

TEST(QuemblyCommandLine, TheSettingsDecideOnlyWhereNoPrefixChose) {
    TempFolder folder;
    const std::string path = folder.Path("Quembly.cfg");
    // Each call replaces the file, so no key survives from the body before. The temporary stream
    // is closed at the end of its statement, which puts the text on disk before it is read back.
    const auto settingsOf = [&](const std::string& body) {
        std::ofstream(path) << "[Settings]\n" << body;
        return ReadQuemblySettings(path);
    };
    QuemblySettings settings = settingsOf("Port=1\nServer=pipehost\n");
    // Port=1 means the pipe, so a bare name gets the two leading backslashes. The file has no
    // Timeout, hence the 10000 ms below.
    EXPECT_EQ(settings.server, "\\\\pipehost");
    EXPECT_EQ(settings.timeoutMs, 10000);
    TransportChoice choice = ChooseTransport(ParseCommandText("sign=1"), settings);
    EXPECT_EQ(choice.transport, QuemblyTransport::Pipe);
    EXPECT_EQ(choice.server, "\\\\pipehost");
    // A prefix wins over the settings, COM over everything.
    EXPECT_EQ(ChooseTransport(ParseCommandText("/S host sign=1"), settings).transport,
              QuemblyTransport::Socket);
    EXPECT_EQ(ChooseTransport(ParseCommandText("/C sign=1"), settings).transport,
              QuemblyTransport::Com);

    // Without a Server key the pipe is this computer's own; a name that already has its
    // backslashes, as in the next check, does not get them twice.
    EXPECT_EQ(settingsOf("Port=1\n").server, "\\\\.");
    EXPECT_EQ(settingsOf("Port=1\nServer=\\\\box\n").server, "\\\\box");
    settings = settingsOf("Port=4711\nServer=tcphost\nTimeout=2500\n");
    EXPECT_EQ(settings.server, "tcphost"); // not normalised for TCP
    EXPECT_EQ(settings.timeoutMs, 2500);
    // No prefix here, so the port alone decides: 0 is DDE, 1 the pipe, and 4711 is taken as a TCP
    // port.
    choice = ChooseTransport(ParseCommandText("sign=1"), settings);
    EXPECT_EQ(choice.transport, QuemblyTransport::Socket);
    EXPECT_EQ(choice.server, "tcphost");
    EXPECT_EQ(choice.port, 4711);
    // "Server" holds at most 79 characters.
    EXPECT_EQ(settingsOf("Server=" + std::string(100, 'h') + "\n").server, std::string(79, 'h'));
    // No file: DDE.
    EXPECT_EQ(ChooseTransport(ParseCommandText("sign=1"), ReadQuemblySettings(folder.Path("none")))
                  .transport,
              QuemblyTransport::Dde);
}

TEST(QuemblyCommandLine, TheResultLineAndTheHelpText) {
    // White space at the reply's end is cut, here CR, LF, a blank and a tab, while the blank
    // inside "Moltrane 1" stays. An empty reply still gives a full line with empty quotes.
    EXPECT_EQ(ResultLine(QuemblyTransport::Dde, "Moltrane 1\r\n \t"),
              "Ergebnis (DDE)= \"Moltrane 1\"");
    EXPECT_EQ(ResultLine(QuemblyTransport::Pipe, ""), "Ergebnis (Pipe)= \"\"");
    EXPECT_EQ(ResultLine(QuemblyTransport::Socket, "x"), "Ergebnis (Socket)= \"x\"");
    EXPECT_EQ(ResultLine(QuemblyTransport::Com, "x"), "Ergebnis (COM)= \"x\"");
    const std::string help = QuemblyHelpText();
    // A backwards search from position 0 can match only there, so this compares the beginning of
    // the help, with its CR LF line ends.
    EXPECT_EQ(
        help.rfind("Die Kommandozeile\r\n=================\r\n"
                   "Quembly [/R] [/L] [/C] [/S[<port>] <server>]|[\\\\<server>] <kommando>\r\n",
                   0),
        0U);
    EXPECT_NE(help.find("\r\n/L\t\t-Ergebnis in Quembly.log schreiben\r\n"), std::string::npos);
    // Pins the end of the text too, including the two empty lines that close it.
    EXPECT_TRUE(help.ends_with("Beispiele:\t!PortLock=1\r\n\t[setup(E)]\r\n\r\n\r\n"));
}

} // namespace
