// The POP3 client against the scripted stand-in: the replies a real server
// will not give (counts with and without digits, RETR without size or with
// a wrong one, dots at line starts, a mail split across reads), servers
// that refuse, stall, close or never end, STLS that fails, and the traces.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"
#include "server/mail/mail_message.h"
#include "server/mail/pop3.h"
#include "server/mail/tests/support/moving_clock.h"
#include "server/mail/tests/support/scripted_pop3_server.h"

using namespace pop3_script;

namespace {

// Runs `operation` on a thread while the test clock moves on by a second
// every few milliseconds, as long as it runs.
template <typename Operation> bool RunWhileClockMoves(MovingClock& clock, Operation operation) {
    // Atomic because the worker sets it while the loop below polls it. The plain `result` needs no
    // such care: it is read only after the join.
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = operation();
        done = true;
    });
    // At most 300 rounds of 5 ms, so about 1.5 s of real time stands for up to 300 s on the test
    // clock. After that the clock stands still, and the join waits until the operation returns by
    // itself.
    for (int i = 0; i < 300 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.Advance(1000);
    }
    // The join must come before the return: the lambda holds references to the locals here, and
    // destroying a joinable std::thread ends the process.
    worker.join();
    return result;
}

// The mail as the reader should get it, before byte-stuffing. Three body lines begin with a dot,
// and the lone "." would end the mail early if it went over the wire unstuffed.
const std::string kMail = "From: Leitstand <leit@plant.test>\r\n"
                          "To: bereitschaft@plant.test\r\n"
                          "Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
                          "Subject: Pumpe 3\r\n"
                          "\r\n"
                          "Zeile 1\r\n"
                          ".\r\n"
                          "..\r\n"
                          ".beginnt mit Punkt\r\n"
                          "Ende\r\n";
// Must stay equal to what follows the blank line in kMail; change the two together.
const std::string kBody = "Zeile 1\r\n.\r\n..\r\n.beginnt mit Punkt\r\nEnde\r\n";

TEST(Pop3StandIn, SessionCountsRetrievesDeletesAndQuits) {
    // The script is one conversation in fixed order, so the calls below have to follow it: the
    // count, mails 1 and 2, two deletions, then the quit.
    ScriptedPop3Server server(
        Join(Join(Login(), {Read("STAT"), Say("+OK 3 1200\r\n")}),
             Join(Join(Retrieve(1, "+OK", kMail), Retrieve(2, "+OK 12 octets", kMail)),
                  {Read("DELE 1"), Say("+OK message 1 deleted\r\n"), Read("DELE 9"),
                   Say("-ERR no such message\r\n"), Read("QUIT"), Say("+OK bye\r\n")})));
    CPOP3 pop3("127.0.0.1", server.Port(), "alarm", "geheim");
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    EXPECT_TRUE(pop3.IsClearText());
    // The count is the first number of "+OK 3 1200"; the second is the total size in octets.
    EXPECT_EQ(pop3.GetMessageCount(), 3);

    // Without a size and with one too small: read up to the "." line.
    for (const int number : {1, 2}) {
        // A fresh message for each round, so that the fields of mail 1 cannot pass for those of
        // mail 2.
        CMailMessage message;
        ASSERT_TRUE(pop3.RetrieveMessage(number, message)) << pop3.GetStatusText();
        EXPECT_EQ(message.m_sender, "Leitstand <leit@plant.test>");
        EXPECT_EQ(message.m_subject, "Pumpe 3");
        ASSERT_EQ(message.GetRecipientCount(RECIPIENT_TO), 1);
        EXPECT_EQ(message.m_to[0].m_address, "bereitschaft@plant.test");
        EXPECT_EQ(message.m_body, kBody);
        EXPECT_EQ(message.m_htmlBody, "");
    }
    EXPECT_TRUE(pop3.DeleteMessage(1));
    EXPECT_FALSE(pop3.DeleteMessage(9));
    // The refused deletion fails only its own call. The session stays open, so the QUIT in the
    // script can still follow.
    EXPECT_EQ(pop3.GetStatusText(), "Could not DELEte message");
    EXPECT_TRUE(pop3.IsConnected());
    EXPECT_TRUE(pop3.Disconnect());
    EXPECT_FALSE(pop3.IsConnected());
    ASSERT_TRUE(server.WaitForConnections(1));
    // The streamed part is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
    EXPECT_NE(server.Received().find("USER alarm\r\nPASS geheim\r\n"), std::string::npos);
}

TEST(Pop3StandIn, MailSplitAcrossReadsAndMailsWithoutBody) {
    const std::string stuffed = Stuffed(kMail);
    // The cut falls in the middle of the stuffed text. The end of the mail is spread over three
    // sends, "\r", then "\n.", then "\r\n", with pauses between, so the client has to recognise
    // the end mark across reads.
    const std::size_t half = stuffed.size() / 2;
    ScriptedPop3Server server(Join(
        Login(), {Read("RETR 1"), Say("+OK\r\n" + stuffed.substr(0, half)), Pause(30),
                  Say(stuffed.substr(half) + "\r"), Pause(30), Say("\n."), Pause(30), Say("\r\n"),
                  Read("RETR 2"), Say("+OK\r\n.\r\n"), Read("RETR 3"),
                  Say("+OK\r\nSubject: nur Kopf\r\n.\r\n"), Read("QUIT"), Say("+OK bye\r\n")}));
    CPOP3 pop3("127.0.0.1", server.Port(), "u", "p");
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    CMailMessage message;
    ASSERT_TRUE(pop3.RetrieveMessage(1, message)) << pop3.GetStatusText();
    // The "\r" and "\n" sent after the stuffed text form one more, empty line. It belongs to the
    // mail, hence the additional line break behind kBody.
    EXPECT_EQ(message.m_body, kBody + "\r\n");

    // The same message object is used again, so the empty header and body also show that nothing
    // of mail 1 is left in them.
    ASSERT_TRUE(pop3.RetrieveMessage(2, message));
    EXPECT_EQ(message.m_header, "");
    EXPECT_EQ(message.m_body, "");
    // The "." line comes before any blank line, so the whole text counts as header and the body is
    // empty.
    ASSERT_TRUE(pop3.RetrieveMessage(3, message));
    EXPECT_EQ(message.m_subject, "nur Kopf");
    EXPECT_EQ(message.m_body, "");
}

TEST(Pop3StandIn, CountWithoutDigitsOrRefused) {
    struct Case {
        const char* reply;
        int count;
        const char* status;
    };
    // There are two ways to get -1, told apart by the status. After "+OK" without a usable number
    // the status stays "OK", because the server did accept; 99999999999 is such a case, as it does
    // not fit a 32-bit int. A refusal in either letter case, or an empty line, sets the error
    // text.
    const Case cases[] = {
        {"+OK 3 1200", 3, "OK"},
        {"+OK none here", -1, "OK"},
        {"-ERR locked", -1, "STATus couldn't be retrieved"},
        {"-err locked", -1, "STATus couldn't be retrieved"},
        {"", -1, "STATus couldn't be retrieved"},
        {"+OK 99999999999 1", -1, "OK"},
    };
    for (const Case& c : cases) {
        ScriptedPop3Server server(Join(Login(), {Read("STAT"), Say(std::string(c.reply) + "\r\n"),
                                                 Read("QUIT"), Say("+OK bye\r\n")}));
        CPOP3 pop3("127.0.0.1", server.Port(), "u", "p");
        ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
        EXPECT_EQ(pop3.GetMessageCount(), c.count) << c.reply;
        EXPECT_EQ(pop3.GetStatusText(), c.status) << c.reply;
        // None of these replies costs the connection, not even the empty line.
        EXPECT_TRUE(pop3.IsConnected()) << c.reply;
    }
}

TEST(Pop3StandIn, RefusedLoginNamesTheStep) {
    struct Case {
        const char* name;
        std::vector<SmtpStep> script;
        const char* status;
    };
    // The scripts show the order of the login: greeting, CAPA, STLS if the list offers it, then
    // USER and PASS. A refused CAPA does not stop the login, but a refused STLS does. "-Err" in
    // mixed case counts as a refusal too.
    const std::vector<Case> cases = {
        {"greeting", {Say("-ERR busy\r\n")}, "Server didn't connect"},
        {"user",
         {Say("+OK\r\n"), Read("CAPA"), Say("-ERR\r\n"), Read("USER"), Say("-ERR who?\r\n")},
         "Bad user name"},
        {"pass",
         {Say("+OK\r\n"), Read("CAPA"), Say("-ERR\r\n"), Read("USER"), Say("+OK\r\n"), Read("PASS"),
          Say("-Err [AUTH] no\r\n")},
         "Invalid username/password combination"},
        {"stls refused",
         {Say("+OK\r\n"), Read("CAPA"), Say("+OK\r\nSTLS\r\nUSER\r\n.\r\n"), Read("STLS"),
          Say("-ERR not now\r\n")},
         "STLS refused: -ERR not now"},
        {"no tls after STLS",
         {Say("+OK\r\n"), Read("CAPA"), Say("+OK\r\nSTLS\r\n.\r\n"), Read("STLS"),
          Say("+OK begin\r\n"), Pause(50), Say("this is no TLS\r\n")},
         "TLS error: "},
        {"closed", {Close()}, "Socket Error: the server closed the connection"},
        {"capa without end",
         {Say("+OK\r\n"), Read("CAPA"), Endless("+OK\r\nX\r\n")},
         "Socket Error: a CAPA list without end"},
        {"endless line", {Endless("+OK no line end ")}, "Socket Error: a reply line longer"},
    };
    for (const Case& c : cases) {
        ScriptedPop3Server server(c.script);
        CPOP3 pop3("127.0.0.1", server.Port(), "u", "p");
        EXPECT_FALSE(pop3.Connect()) << c.name;
        // rfind with position 0 can match only at the start, so this compares a prefix. The table
        // can then leave out what follows, such as the detail after "TLS error: ".
        EXPECT_EQ(pop3.GetStatusText().rfind(c.status, 0), 0U)
            << c.name << ": " << pop3.GetStatusText();
        EXPECT_FALSE(pop3.IsConnected()) << c.name;
        // Nothing of the login went after a refused or failed STLS.
        if (std::string(c.name).find("tls") != std::string::npos) {
            // The check is picked by a lower-case "tls" in the case name, so a renamed case can
            // drop out of it unnoticed. Received() holds what the client sent; the "USER" in the
            // scripted CAPA list does not count.
            EXPECT_EQ(server.Received().find("USER"), std::string::npos) << c.name;
        }
    }
    {
        std::uint16_t port = 0;
        {
            ScriptedPop3Server closed({});
            port = closed.Port();
        }
        CPOP3 pop3("127.0.0.1", port, "u", "p");
        EXPECT_FALSE(pop3.Connect());
        EXPECT_EQ(pop3.GetStatusText(), "Unable to connect to server");
    }
    {
        CPOP3 pop3("127.0.0.1", 110, "u", "p\r\nDELE 1");
        EXPECT_FALSE(pop3.Connect());
        EXPECT_EQ(pop3.GetStatusText(), "The user name or the password holds a line break");
    }
}

TEST(Pop3StandIn, ServerThatStopsMidMail) {
    MovingClock clock;
    // The first 60 characters end inside the To line: the From line takes 35 with its line break,
    // which leaves 25 of the next.
    const std::string start = "+OK\r\n" + kMail.substr(0, 60);
    for (const bool silent : {true, false}) {
        ScriptedPop3Server server(
            Join(Login(), {Read("RETR 1"), Say(start), silent ? Silence() : Close()}));
        CPOP3 pop3("127.0.0.1", server.Port(), "u", "p");
        ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
        CMailMessage message;
        message.m_subject = "untouched";
        // At a second for each 5 ms step, the 10 s limit is passed after roughly 50 ms of real
        // time. In the closing case the call ends without the clock.
        EXPECT_FALSE(RunWhileClockMoves(clock, [&] { return pop3.RetrieveMessage(1, message); }));
        EXPECT_EQ(pop3.GetStatusText(), silent ? "Socket Error: the server sent nothing for 10 s"
                                               : "Socket Error: the server closed the connection");
        EXPECT_FALSE(pop3.IsConnected());
        // The message is filled only from a complete mail, so a failed call leaves the caller's
        // fields alone.
        EXPECT_EQ(message.m_subject, "untouched");
    }
}

// A server that never ends its mail: refused at the size bound, the
// connection closed, and the client's memory bounded by the bound.
TEST(Pop3StandIn, MailAboveTheSizeBoundIsRefused) {
    // The bound applies to what arrives, not to the announced 100 octets. Each line is 1002 bytes
    // long, so some ten thousand of them are needed to reach 10 MB.
    ScriptedPop3Server server(Join(Login(), {Read("RETR 1"), Say("+OK 100 octets\r\n"),
                                             Endless(std::string(1000, 'x') + "\r\n")}));
    CPOP3 pop3("127.0.0.1", server.Port(), "u", "p");
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    CMailMessage message;
    EXPECT_FALSE(pop3.RetrieveMessage(1, message));
    EXPECT_EQ(pop3.GetStatusText(), "Mail larger than 10 MB refused");
    EXPECT_FALSE(pop3.IsConnected());
    EXPECT_EQ(message.m_body, "");
}

TEST(Pop3StandIn, PasswordNeverReachesTheTrace) {
    ProcessTraceViewer viewer;
    const std::string password = "s3cret-Pa55";
    ScriptedPop3Server server(Join(Login(), Quit()));
    CPOP3 pop3("127.0.0.1", server.Port(), "alarm", password.c_str());
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    EXPECT_TRUE(pop3.Disconnect());
    ASSERT_TRUE(viewer.Settle());
    // Without these two flags the loop would also pass on an empty trace.
    bool passSeen = false;
    bool userSeen = false;
    for (const std::string& text : viewer.Texts()) {
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        // The number counts the bytes sent, not the masked text: "PASS " with 5, the password with
        // 11 and the line break with 2 give 18. For the user line it is 10 and 2. A different
        // password length changes the expected text.
        passSeen |= text.find("POP3 TX(18): PASS ****") != std::string::npos;
        userSeen |= text.find("POP3 TX(12): USER alarm") != std::string::npos;
    }
    EXPECT_TRUE(passSeen);
    EXPECT_TRUE(userSeen);
}

TEST(Pop3StandIn, CancelFromAnotherThreadEndsTheWait) {
    ScriptedPop3Server server(
        Join(Login(), {Read("RETR 1"), Say("+OK\r\nFrom: a\r\n"), Silence()}));
    CPOP3 pop3("127.0.0.1", server.Port(), "u", "p");
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        CMailMessage message;
        EXPECT_FALSE(pop3.RetrieveMessage(1, message));
        done = true;
    });
    // Gives the worker time to get into the wait. The check of `done` then shows that the call is
    // really blocked; otherwise Cancel would have nothing to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    pop3.Cancel();
    // The status is read only after the join, when no other thread uses the client any more.
    worker.join();
    EXPECT_EQ(pop3.GetStatusText(), "Cancelled");
    EXPECT_FALSE(pop3.IsConnected());
}

TEST(Pop3StandIn, WithoutConnection) {
    CPOP3 pop3;
    // Disconnecting without a connection counts as success, while the calls that need a server
    // fail.
    EXPECT_TRUE(pop3.Disconnect());
    EXPECT_EQ(pop3.GetMessageCount(), -1);
    CMailMessage message;
    EXPECT_FALSE(pop3.RetrieveMessage(1, message));
    EXPECT_FALSE(pop3.DeleteMessage(1));
    EXPECT_EQ(pop3.GetStatusText(), "Socket Error: not connected");
    for (int operation = CPOP3::kGreeting; operation <= CPOP3::kQuit; ++operation) {
        EXPECT_NE(std::string(CPOP3::OperationText(operation)), "");
    }
    // 7 lies outside the range walked above and gives an empty text, not a null pointer. A new
    // operation that takes this value makes the line fail.
    EXPECT_EQ(std::string(CPOP3::OperationText(7)), "");
}

} // namespace
