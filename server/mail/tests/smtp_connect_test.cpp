// The SMTP client's connection against the scripted stand-in: greetings and
// EHLO replies of every shape, broken and hostile servers, the login, and
// Cancel from another thread.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"
#include "server/mail/base64.h"
#include "server/mail/smtp.h"
#include "server/mail/tests/support/moving_clock.h"
#include "server/mail/tests/support/scripted_smtp_server.h"
#include "server/mail/winsock_error.h"

using namespace smtp_script;

namespace {

// Counts the entries of /proc/self/fd without "." and "..". The descriptor that opendir itself
// holds is in the folder while it is read, so the result is one higher than the number open
// outside this call. Every call has the same extra one, so only comparisons between two calls mean
// anything.
int OpenDescriptors() {
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(folder)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(folder);
    return count;
}

// Runs `operation` on a thread while the test clock moves on by a second
// every few milliseconds, as long as it runs (at most 5 minutes of clock).
template <typename Operation> bool RunWhileClockMoves(MovingClock& clock, Operation operation) {
    // The loop below reads this flag while the worker runs, so it has to be atomic. `result` is a
    // plain bool and may be read only after join(), which orders the worker's write before the
    // read.
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = operation();
        done = true;
    });
    // 300 rounds of at least 5 ms take about 1.5 seconds of real time. After the last round the
    // clock stands still and join() waits for the operation, so a timeout longer than 300 seconds
    // of test clock would not be reached here.
    for (int i = 0; i < 300 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.Advance(1000);
    }
    worker.join();
    return result;
}

// One server script and what a single Connect against it must give. lastError is a socket error
// number; it stays 0 where the failure lies in what the server said, as with a 554 greeting or a
// reply that is too long.
struct ConnectCase {
    const char* name;
    std::vector<SmtpStep> script;
    bool connects;
    const char* errorText; // the beginning of it
    int lastError;
};

class SmtpConnect : public ::testing::TestWithParam<ConnectCase> {};

// Runs one row: connect, compare the outcome, and for a failing row connect again with the same
// object to show that it can be reused.
TEST_P(SmtpConnect, AnswersEveryServer) {
    const ConnectCase& c = GetParam();
    ScriptedSmtpServer server(c.script);
    CSMTP smtp("127.0.0.1", server.Port());
    EXPECT_EQ(smtp.Connect(), c.connects);
    // Only as many characters as the row gives are compared. A row with "" therefore accepts
    // whatever error text there is, and "TLS error: " leaves the rest of the message open.
    EXPECT_EQ(smtp.GetErrorText().substr(0, std::string(c.errorText).size()), c.errorText)
        << smtp.GetErrorText();
    EXPECT_EQ(smtp.GetLastError(), c.lastError);
    EXPECT_EQ(smtp.IsConnected(), c.connects);
    if (!c.connects) {
        // Nothing of the broken session stays: the next try is a fresh
        // connection that meets the same server.
        EXPECT_FALSE(smtp.Connect());
        EXPECT_EQ(smtp.GetErrorText().substr(0, std::string(c.errorText).size()), c.errorText);
        // The second connection must really have reached the server; a client that failed at once
        // from remembered state would leave the count at 1.
        EXPECT_TRUE(server.WaitForConnections(2));
    }
    // The scripts of the connecting rows end with QUIT and 221, so the session has to be closed
    // before the mismatches are read.
    smtp.Disconnect();
    // gtest evaluates the streamed part only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// Has no line end in it, so no reply line is ever complete and the limit on a single line must
// stop the client. The row with "250-more\r\n" is the opposite: complete lines, but none that ends
// the reply, which meets the limit on the whole reply.
const std::string kLongLine(5000, 'x');

// The first row cuts "220-standin.test first line" in the middle with a pause, so the client has
// to join two reads into one line. In the second, a 220 line comes after EHLO and must be skipped
// until the 250. The lambda makes each row's name the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    StandIn, SmtpConnect,
    ::testing::Values(
        ConnectCase{"MultiLineGreetingInTwoReads",
                    {Say("220-standin.test first li"), Pause(50), Say("ne\r\n220 ready\r\n"),
                     Read("EHLO "), Say("250-standin.test\r\n250 8BITMIME\r\n"), Read("QUIT"),
                     Say("221 bye\r\n")},
                    true,
                    "",
                    0},
        ConnectCase{"LateGreetingLineBeforeEhloReply",
                    {Say("220 ready\r\n"), Read("EHLO "), Say("220 ready again\r\n250 ok\r\n"),
                     Read("QUIT"), Say("221 bye\r\n")},
                    true,
                    "",
                    0},
        ConnectCase{"EhloRefusedThenHelo",
                    {Say("220 ready\r\n"), Read("EHLO "), Say("502 what\r\n"), Read("HELO "),
                     Say("250 ok\r\n"), Read("QUIT"), Say("221 bye\r\n")},
                    true,
                    "",
                    0},
        ConnectCase{"Greeting554",
                    {Say("554 no service for you\r\n"), Read("QUIT")},
                    false,
                    "554 no service for you",
                    0},
        ConnectCase{"CloseMidReply",
                    {Say("220-standin.test\r\n"), Close()},
                    false,
                    "Connection closed by server",
                    mail::kWsaeConnAborted},
        ConnectCase{"CloseAfterEhlo",
                    {Say("220 ready\r\n"), Read("EHLO "), Close()},
                    false,
                    "Connection closed by server",
                    mail::kWsaeConnAborted},
        ConnectCase{"EndlessReplyLine",
                    {Say("220 ready\r\n"), Read("EHLO "), Endless(kLongLine)},
                    false,
                    "Reply line too long",
                    0},
        ConnectCase{"MultiLineReplyWithoutEnd",
                    {Say("220 ready\r\n"), Read("EHLO "), Endless("250-more\r\n")},
                    false,
                    "Reply too long",
                    0},
        ConnectCase{"NoReplyCode",
                    {Say("hello there\r\n")},
                    false,
                    "Invalid reply from server: hello there",
                    0},
        ConnectCase{"StartTlsRefused",
                    Join(Opening({"STARTTLS"}), {Read("STARTTLS"), Say("454 not now\r\n")}), false,
                    "454 not now", 0},
        ConnectCase{"TlsHandshakeWithNoTlsServer",
                    Join(Opening({"STARTTLS"}),
                         {Read("STARTTLS"), Say("220 go ahead\r\n"), Say("this is no TLS\r\n")}),
                    false, "TLS error: ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The server falls silent at two places: before the greeting, and after it agreed to STARTTLS. The
// wait for a reply and the TLS handshake must both end by the test clock and with the same error.
TEST(SmtpStandIn, SilentServerEndsOnTheTestClock) {
    MovingClock clock;
    for (const auto& script :
         {std::vector<SmtpStep>{Silence()},
          Join(Opening({"STARTTLS"}), {Read("STARTTLS"), Say("220 go ahead\r\n"), Silence()})}) {
        ScriptedSmtpServer server(script);
        CSMTP smtp("127.0.0.1", server.Port());
        EXPECT_FALSE(RunWhileClockMoves(clock, [&] { return smtp.Connect(); }));
        EXPECT_EQ(smtp.GetErrorText(), "Server didn't respond");
        EXPECT_EQ(smtp.GetLastError(), mail::kWsaeTimedOut);
    }
}

TEST(SmtpStandIn, CancelFromAnotherThreadEndsTheWaitAndClosesEverything) {
    ScriptedSmtpServer server({Silence()});
    const int before = OpenDescriptors();
    {
        CSMTP smtp("127.0.0.1", server.Port());
        std::atomic<bool> done{false};
        // Written by the worker and read only after join(), so it needs no lock.
        std::chrono::steady_clock::time_point ended;
        std::thread worker([&] {
            EXPECT_FALSE(smtp.Connect());
            ended = std::chrono::steady_clock::now();
            done = true;
        });
        // Gives Connect time to reach its wait for the greeting. That `done` is still false shows
        // that Cancel meets a running call.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_FALSE(done);
        const auto cancelled = std::chrono::steady_clock::now();
        smtp.Cancel();
        worker.join();
        EXPECT_LT(ended - cancelled, std::chrono::milliseconds(100));
        EXPECT_EQ(smtp.GetErrorText(), "Cancelled");
        EXPECT_EQ(smtp.GetLastError(), mail::kWsaeIntr);
        // The stand-in's end of the connection is in this process too.
        ASSERT_TRUE(server.WaitForConnections(1));
        // The client object still exists here, so Connect itself must have closed its socket. The
        // same count after the block covers the destructor.
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SmtpStandIn, RefusedConnectionNamesTheError) {
    std::uint16_t port = 0;
    {
        ScriptedSmtpServer closed({});
        port = closed.Port();
    }
    CSMTP smtp("127.0.0.1", port);
    EXPECT_FALSE(smtp.Connect());
    // The text carries the Winsock number 10061 on this platform too, the same error that
    // GetLastError reports.
    EXPECT_EQ(smtp.GetErrorText(), "Unable to connect to server (10061)");
    EXPECT_EQ(smtp.GetLastError(), mail::kWsaeConnRefused);
}

TEST(SmtpStandIn, DisconnectWithoutConnectionSendsNothing) {
    CSMTP smtp;
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_EQ(smtp.GetErrorText(), "");
}

// Each underscore and each blank becomes a hyphen, while dots stay as they are.
TEST(SmtpStandIn, HeloNameHasNoUnderscoresOrBlanks) {
    EXPECT_EQ(MakeHeloName("my_host name_1"), "my-host-name-1");
    EXPECT_EQ(MakeHeloName("plain.example"), "plain.example");
}

// With a login but no STARTTLS the login goes as AUTH LOGIN in clear, the
// connection says so, and no trace shows the password.
TEST(SmtpStandIn, ClearTextLoginIsReportedAndNeverTraced) {
    // Created before the client, so that the traces of the whole session can reach it.
    ProcessTraceViewer viewer;
    const std::string user = "alarm-user";
    const std::string password = "s3cret-Pa55";
    CBase64 base64;
    ScriptedSmtpServer server(
        Join(Opening({"AUTH LOGIN"}),
             {Read("AUTH LOGIN"), Say("334 VXNlcm5hbWU6\r\n"), Read(base64.Encode(user)),
              Say("334 UGFzc3dvcmQ6\r\n"), Read(base64.Encode(password)), Say("235 welcome\r\n"),
              Read("QUIT"), Say("221 bye\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    smtp.SetLogin(user.c_str(), password.c_str());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.IsClearText());
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    ASSERT_TRUE(viewer.Settle());
    bool passwordLineSeen = false;
    for (const std::string& text : viewer.Texts()) {
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        EXPECT_EQ(text.find(base64.Encode(password)), std::string::npos) << text;
        // The password has 11 characters, which makes 16 in base64, and the line end adds 2: 18.
        // Requiring this line keeps the test from passing merely because nothing was traced.
        passwordLineSeen |= text.find("SMTP TX(18): ****") != std::string::npos;
    }
    EXPECT_TRUE(passwordLineSeen);
}

// The server offers AUTH LOGIN, but with an empty password the client must skip the login and
// still connect. The script goes straight on to QUIT, so an AUTH command would also show up as a
// mismatch.
TEST(SmtpStandIn, UserWithoutPasswordSendsNoLogin) {
    ScriptedSmtpServer server(Join(Opening({"AUTH LOGIN"}), {Read("QUIT"), Say("221 bye\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    smtp.SetLogin("user", "");
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    EXPECT_EQ(server.Received().find("AUTH"), std::string::npos);
}

} // namespace
