// The program as a user runs it: the help, the result line on standard
// output and in the log, the exit status, and what the server receives for
// each form of command line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "clients/quembly/tests/support/quembly_run.h"
#include "clients/quembly/tests/support/test_command_server.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

namespace {

// The program's own folder and run-time folder, private to the test.
struct OwnFolder {
    OwnFolder()
        : home("MOLTRANE_HOME", folder.Path("home")),
          runtime("MOLTRANE_RUNTIME_DIR", folder.Path("run")) {
        std::filesystem::create_directories(folder.Path("home"));
        std::filesystem::create_directories(folder.Path("run"));
    }
    void Settings(const std::string& body) {
        std::ofstream(folder.Path("home/Quembly.cfg")) << "[Settings]\n" << body;
    }
    TempFolder folder;
    ScopedEnvironmentVariable home;
    ScopedEnvironmentVariable runtime;
};

TEST(QuemblyProgram, WithoutACommandTheHelpGoesToStandardErrorAndTheRunFails) {
    OwnFolder own;
    const QuemblyRun run = RunQuembly({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Die Kommandozeile\r\n", 0), 0U) << run.err;
    EXPECT_NE(run.err.find("/L\t\t-Ergebnis in Quembly.log schreiben"), std::string::npos);
    // Too short to send: nothing is sent, nothing shown.
    const QuemblyRun shortRun = RunQuembly({"/R", "ab"});
    EXPECT_EQ(shortRun.exitCode, 2);
    EXPECT_EQ(shortRun.out, "");
}

TEST(CommandLineHelpQuembly, HelpPrintsTheHelpAndSendsNothing) {
    OwnFolder own;
    // The pipe road: a send would fail with its error line.
    own.Settings("Port=1\n");
    for (const char* item : {"--help", "/?"}) {
        const QuemblyRun run = RunQuembly({item});
        EXPECT_EQ(run.exitCode, 0) << item << run.err;
        EXPECT_EQ(run.out.rfind("Die Kommandozeile\r\n", 0), 0U) << run.out;
        EXPECT_NE(run.out.find("\tshift=<Schichtnummer> ein"), std::string::npos);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find("Could not connect"), std::string::npos);
    }
}

TEST(QuemblyProgram, TheExitStatusTellsWhetherTheReplyCame) {
    OwnFolder own;
    TestCommandServer server({});
    const std::string port = std::to_string(server.Port());
    QuemblyRun run = RunQuembly({"/R", "/S" + port, "127.0.0.1", "sign=7500"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Ergebnis (Socket)= \"OK:[sign(7500)]\"\n");
    // No pipe server: the error line, then the result line with no reply.
    run = RunQuembly({"/R", "\\\\.", "sign=7500"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Could not connect to Pipe.\nErgebnis (Pipe)= \"\"\n");
    // Without "/R" or "/L" nothing is shown, also when the transport fails.
    run = RunQuembly({"\\\\.", "sign=7500"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
}

TEST(QuemblyProgram, TheLogIsAppendedLineByLineWithCrLf) {
    OwnFolder own;
    (void)RunQuembly({"/L", "\\\\.", "sign=1"});
    (void)RunQuembly({"/R", "/L", "\\\\.", "sign=2"});
    const std::string log = own.folder.Path("home/Quembly.log");
    EXPECT_EQ(ReadFile(log), "Could not connect to Pipe.\r\nErgebnis (Pipe)= \"\"\r\n"
                             "Could not connect to Pipe.\r\nErgebnis (Pipe)= \"\"\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// Each command line against a test TCP command server: the bytes it got.
TEST(QuemblyProgram, EachFormReachesTheServerAsItsBytes) {
    struct Case {
        std::vector<std::string> line; // after "/S<port> 127.0.0.1"
        const char* received;
    };
    const Case cases[] = {
        {{"*|Müller|Hallo|0815||||"}, "[send(*|Müller|Hallo|0815||||)]"},
        {{"*$Müller$Hallo$$$$"}, "[send(*|Müller|Hallo||||)]"},
        {{"shift="}, "[send(s|ift=)]"},
        {{"sign=7500"}, "[sign(7500)]"},
        {{"shift=3"}, "[setshift(3)]"},
        {{"Sign=7500"}, "[send(S|gn=7500)]"},
        {{"!PortLock=1"}, "PortLock=1\r\n"},
        {{"[setup(E)]"}, "[setup(E)]"},
        {{"[abc]"}, "[send([|bc])]"},
        {{"/R", "sign=1"}, "[send(/| sign=1)]"},
    };
    OwnFolder own;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.received);
        TestCommandServer server({});
        std::vector<std::string> line = {"/S" + std::to_string(server.Port()), "127.0.0.1"};
        line.insert(line.end(), row.line.begin(), row.line.end());
        const QuemblyRun run = RunQuembly(line);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(server.Received(), row.received);
    }
    // The settings choose TCP when no prefix did.
    TestCommandServer server({});
    own.Settings("Port=" + std::to_string(server.Port()) + "\nServer=127.0.0.1\n");
    const QuemblyRun run = RunQuembly({"/R", "sign=42"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Ergebnis (Socket)= \"OK:[sign(42)]\"\n");
    EXPECT_EQ(server.Received(), "[sign(42)]");
}

} // namespace
