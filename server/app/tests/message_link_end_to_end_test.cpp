// The message link and the receivers made on the spot, on the built server:
// a document of 61000 bytes written by a Python program as one message is
// one document, and a target specification that runs a script (type 51) is
// taken from the command pipe, the message link and a TCP client that gave
// the command password, but refused to a TCP client without it, with its
// text in the trace and no call made. A paging type from TCP and a
// configured receiver of type 53 are taken as before, and the latter
// writes its file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/password.h"
#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

using server_run::WaitUntil;

constexpr const char* kPython = "/usr/bin/python3";

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

// The output of a shell command line, its trailing line breaks cut.
std::string ShellOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, n);
        }
        (void)::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

class MessageLinkEndToEnd : public ::testing::Test {
protected:
    void StartServer(const std::string& settings, const std::string& sections) {
        viewer.SetMask(0x20000);
        ASSERT_TRUE(viewer.IsListening());
        run.WriteSettings(settings, sections);
        ASSERT_TRUE(run.StartServer({{"MOLTRANE_RUNTIME_DIR", runtime}}))
            << (run.server ? run.server->Output() : std::string());
        received.clear();
    }

    void EndServer() {
        ASSERT_TRUE(run.server->Signal(SIGTERM));
        EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    }

    // The reply of one command over TCP: the next line that is neither the
    // greeting nor a notification.
    std::optional<std::string> Ask(const std::string& command) {
        const std::string line = command + "\r\n";
        if (::send(run.client.Get(), line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        std::optional<std::string> reply;
        (void)WaitUntil(
            [&] {
                for (std::size_t end; (end = received.find("\r\n")) != std::string::npos;) {
                    std::string text = received.substr(0, end);
                    received.erase(0, end + 2);
                    if (text.rfind("[", 0) != 0 && text.rfind("Moltrane ", 0) != 0) {
                        reply = std::move(text);
                        return true;
                    }
                }
                char chunk[4096];
                const ssize_t n = ::recv(run.client.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    received.append(chunk, static_cast<std::size_t>(n));
                }
                return false;
            },
            run.Children());
        return reply;
    }

    // The reply of one command over the command pipe, as hex.
    std::string AskPipe(const std::string& command) {
        return ShellOutput(std::string("timeout 60 ") + kPython + " " + MOLTRANE_SOURCE_DIR +
                           "/server/engine/tests/support/pipe_client.py " + runtime +
                           "/MoltraneCommands text '" + command + "' 2>&1");
    }

    // One document into the message link, written as one message.
    std::string WriteToLink(const std::string& document) {
        const std::string file = folder.Path("document.xml");
        std::ofstream(file, std::ios::binary) << document;
        const std::string output = folder.Path("writer.out");
        (void)ShellOutput(std::string("timeout 60 ") + kPython + " " + MOLTRANE_SOURCE_DIR +
                          "/server/xml/tests/support/link_writer.py " + runtime +
                          "/ValdrinMessageLink_Moltrane " + output + " file:" + file + " 2>&1");
        std::ifstream in(output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A row of the text call log names a target that starts with `name`
    // (a receiver made on the spot is logged by its name once delivered).
    bool Logged(const std::string& name) {
        for (server_run::LogRow& row : server_run::ReadCallLogRows(run.callLog)) {
            if (row["TARGET"].starts_with(name)) {
                return true;
            }
        }
        return false;
    }

    bool Traced(const std::string& text) {
        for (const std::string& seen : viewer.Texts()) {
            if (seen.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    TempFolder folder;
    const std::string runtime = folder.Path("run");
    ScopedEnvironmentVariable runtimeDir{"MOLTRANE_RUNTIME_DIR", runtime};
    TestTraceViewer viewer{platform::PipeAddress::Local(trace::kTracePipeName).value()};
    server_run::ServerRun run{folder.Path("server")};
    std::string received;
};

TEST_F(MessageLinkEndToEnd, AdHocTargetsActingOnTheServerNeedThePipeOrThePassword) {
    if (::access(kPython, X_OK) != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(
        "", "[Receiver1]\nName=File\nType=53\nNumber=" + folder.Path("messages.txt") + "\n"));

    EXPECT_EQ(Ask("[send(S|Tcp:51:4711:|run|||||)]"), std::string());
    EXPECT_EQ(Ask("[send2(\"Tcp2:51:4711:\",\"run\")]"), std::string());
    const std::optional<std::string> paging = Ask("[send(S|Page:44:4917099999:|page|||||)]");
    ASSERT_TRUE(paging);
    EXPECT_TRUE(server_run::IsJobId(*paging)) << *paging;
    const std::optional<std::string> file = Ask("[send(E|File|into the file|||||)]");
    ASSERT_TRUE(file);
    EXPECT_TRUE(server_run::IsJobId(*file)) << *file;

    // The command pipe answers the job id, its line break and a zero.
    const std::string pipeReply = AskPipe("[send(S|Pipe:51:4711:|run|||||)]");
    EXPECT_TRUE(pipeReply.ends_with(Hex("\r\n" + std::string(1, '\0'))) && pipeReply.size() > 6)
        << pipeReply;

    // 61000 bytes that end their document, as one message of the link.
    std::string document = "<MessageLink><Source><Name>Plant</Name><!-- ";
    const std::string rest = " --></Source><Message><Text>run</Text></Message>"
                             "<Target><Name>Link:51:4711:</Name></Target></MessageLink>";
    document += std::string(61000 - document.size() - rest.size(), 'x') + rest;
    ASSERT_EQ(document.size(), 61000U);
    EXPECT_NE(WriteToLink(document).find("DONE"), std::string::npos);

    ASSERT_TRUE(WaitUntil(
        [&] { return Logged("Page") && Logged("File") && Logged("Pipe") && Logged("Link"); },
        run.Children()))
        << run.server->Output();
    EXPECT_FALSE(Logged("Tcp")) << "no job for a refused target";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFile(folder.Path("messages.txt")).find("into the file\r\n") !=
                   std::string::npos;
        },
        run.Children()))
        << ReadFile(folder.Path("messages.txt"));
    EXPECT_TRUE(WaitUntil([&] { return Traced("\"Tcp:51:4711:\" from NET:"); }, run.Children()));
    EXPECT_TRUE(Traced("acts on the server"));
    ASSERT_NO_FATAL_FAILURE(EndServer());

    // With a command password: the same target from TCP with the password.
    CPassword password;
    ASSERT_TRUE(password.SetPassword("Geheim"));
    password.SetProtectionMask(0);
    ASSERT_NO_FATAL_FAILURE(StartServer("\nPassword=" + password.Encode(), ""));
    const std::optional<std::string> given = Ask("Geheim@[send(S|Pass:51:4711:|run|||||)]");
    ASSERT_TRUE(given);
    EXPECT_TRUE(server_run::IsJobId(*given)) << *given;
    ASSERT_TRUE(WaitUntil([&] { return Logged("Pass"); }, run.Children())) << run.server->Output();
    ASSERT_NO_FATAL_FAILURE(EndServer());
}

} // namespace
