// The net-message provider on the provider rig: the byte form of a
// message, and the banner on ptys the test holds, named by a login-record
// file the test writes (the users are accounts every system has).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/user_terminals.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/local/service_provider_net_message.h"

namespace {

using provider_test::ProviderLineRig;

// A pty whose far side the test holds: the provider writes to its
// terminal, the test reads what arrived.
class TestPty {
public:
    // The far side must be granted and unlocked before the terminal can be opened. A failure on
    // the way leaves m_terminal invalid, which IsReady() reports. O_NOCTTY keeps the pty from
    // becoming the test's controlling terminal, and O_NONBLOCK lets Received() and Fill() end
    // instead of waiting.
    TestPty() {
        m_master = platform::UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!m_master || ::grantpt(m_master.Get()) != 0 || ::unlockpt(m_master.Get()) != 0) {
            return;
        }
        // Kept as a string because ptsname may return a static buffer that the next pty's call
        // overwrites.
        m_device = ::ptsname(m_master.Get());
        m_terminal = platform::UniqueFd(
            ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // Raw mode switches off output processing, which could turn "\n" into "\r\n". The tests
        // compare exact bytes, so each "\r" they see must come from the provider.
        struct termios mode {};
        if (m_terminal && ::tcgetattr(m_terminal.Get(), &mode) == 0) {
            ::cfmakeraw(&mode);
            (void)::tcsetattr(m_terminal.Get(), TCSANOW, &mode);
        }
        AcceptMessages(true);
    }
    [[nodiscard]] bool IsReady() const { return m_terminal.IsValid(); }
    // "pts/N", as a login record names it.
    [[nodiscard]] std::string Line() const { return m_device.substr(5); }
    // mesg y / mesg n.
    void AcceptMessages(bool accept) const {
        (void)::fchmod(m_terminal.Get(), accept ? 0620 : 0600);
    }
    // Takes out what has arrived since the last call, so a second call shows new output only. On
    // the non-blocking descriptor an empty pty ends the loop with an error instead of waiting.
    [[nodiscard]] std::string Received() const {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Fills the terminal's output until it takes nothing more, as when its
    // reader stopped reading.
    // The kernel moves output on to the reader's side a moment later, so
    // it is full once several rounds a few milliseconds apart take nothing.
    void Fill() const {
        const std::string block(4096, 'f');
        for (int idle = 0; idle < 5;) {
            bool took = false;
            while (::write(m_terminal.Get(), block.data(), block.size()) > 0) {
                took = true;
            }
            // Five idle rounds in a row are needed: a write that takes even one byte sets the
            // count back to 0, also after four idle rounds.
            idle = took ? 0 : idle + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    platform::UniqueFd m_master;
    platform::UniqueFd m_terminal;
    std::string m_device;
};

class NetMessageProviderTest : public ::testing::Test {
protected:
    // Login records: (user, pty) each.
    void WriteLogins(const std::vector<std::pair<std::string, const TestPty*>>& logins) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& [user, pty] : logins) {
            lines.emplace_back(user, pty->Line());
        }
        WriteLoginLines(lines);
    }
    // Takes the line names as plain text, so a test can also write records that belong to no pty.
    void WriteLoginLines(const std::vector<std::pair<std::string, std::string>>& logins) {
        // Opening with "wb" empties the file, so each call replaces the earlier records instead of
        // adding to them.
        std::FILE* file = std::fopen(m_utmp.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (const auto& [user, line] : logins) {
            // Starts zeroed, and the copies below leave out the last byte, so both names stay
            // terminated; a name too long for its field is cut.
            struct utmpx entry {};
            // The utmpx type of a logged-in session.
            entry.ut_type = USER_PROCESS;
            entry.ut_pid = ::getpid();
            std::strncpy(entry.ut_user, user.c_str(), sizeof entry.ut_user - 1);
            std::strncpy(entry.ut_line, line.c_str(), sizeof entry.ut_line - 1);
            ASSERT_EQ(std::fwrite(&entry, sizeof entry, 1, file), 1U);
        }
        std::fclose(file);
    }

    // Returns the result of the send step alone; the check and the connection are expected to
    // succeed even where the recipient cannot be reached. Each call builds a new provider and
    // keeps it in the member, so a test can read its error text and bytes afterwards.
    std::int32_t Send(const std::string& recipient, const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
        CReceiver receiver;
        receiver.m_name = "Desk";
        receiver.m_id = "N1";
        receiver.m_providerType = CServiceProviderNetMessage::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", recipient, false);
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = text;
        for (const auto& [name, value] : attributes) {
            call.m_attributes.SetAt(name, value);
        }
        provider = std::make_unique<CServiceProviderNetMessage>();
        // The login records come from the test's file but the device folder is the real one, so
        // the line "pts/N" leads to the pty the test holds.
        provider->SetTransport(std::make_unique<TerminalMessageTransport>(
            platform::UserTerminalsSetup{m_utmp, "/dev"}));
        EXPECT_TRUE(provider->CheckCall(call));
        provider->ConnectToService();
        EXPECT_EQ(rig.Drive(*provider), 0);
        provider->SendCall(call);
        return rig.Drive(*provider);
    }

    ProviderLineRig rig;
    // Uses the rig's folder and so must stay declared after the rig.
    std::string m_utmp = rig.Folder().Path("utmp");
    std::unique_ptr<CServiceProviderNetMessage> provider;
};

TEST_F(NetMessageProviderTest, TheBytesAreSenderRecipientAndTextInTheirCodePages) {
    // The length is given because the literals hold zero bytes: 3+1+4+1+5+1 makes 15, with a zero
    // after each of the three parts.
    EXPECT_EQ(CServiceProviderNetMessage::BuildBytes("Srv", "PC01", "Alarm"),
              std::string("Srv\0PC01\0Alarm\0", 15));
    // The same letter differs by part: "ä" is E4 in the sender but 84 in the text, where "ü" is
    // 81.
    EXPECT_EQ(CServiceProviderNetMessage::BuildBytes("Zentrale ä", "b", "Tür ä"),
              std::string("Zentrale \xE4\0b\0T\x81r \x84\0", 19));
    rig.SetSetting("Settings", "Name", "Srv");
    TestPty pty;
    ASSERT_TRUE(pty.IsReady());
    WriteLogins({{"daemon", &pty}});
    EXPECT_EQ(Send("daemon", "Pump {{2+3}}"), 0) << provider->GetErrorText();
    EXPECT_EQ(provider->GetBytes(), std::string("Srv\0daemon\0Pump 5\0", 18));
    // A SENDER attribute on the call takes the place of the Name setting.
    EXPECT_EQ(Send("daemon", "x", {{"SENDER", "Leitstand"}}), 0);
    EXPECT_EQ(provider->GetBytes(), std::string("Leitstand\0daemon\0x\0", 19));
}

TEST_F(NetMessageProviderTest, TheBannerReachesTheRecipientsTerminalsOnly) {
    rig.SetSetting("Settings", "Name", "Leitstand");
    TestPty first;
    TestPty second;
    TestPty other;
    ASSERT_TRUE(first.IsReady() && second.IsReady() && other.IsReady());
    // One user is logged in twice with another user's record in between, so the provider must go
    // on after its first match and pass over the other user.
    WriteLogins({{"daemon", &first}, {"root", &other}, {"daemon", &second}});
    EXPECT_EQ(Send("daemon", "Tür 3 offen\nzweite Zeile"), 0) << provider->GetErrorText();
    // On the terminal the text stays UTF-8, unlike in the byte form, and the line break inside the
    // message becomes "\r\n".
    const std::string banner =
        "\r\nMessage from Leitstand to daemon:\r\nTür 3 offen\r\nzweite Zeile\r\n";
    EXPECT_EQ(first.Received(), banner);
    EXPECT_EQ(second.Received(), banner);
    EXPECT_EQ(other.Received(), "");
    // This machine's name: every logged-in user.
    const std::string host = platform::UserTerminals::HostName();
    // The comparisons above emptied the ptys, so what is found next belongs to this message.
    EXPECT_EQ(Send(host, "all"), 0) << provider->GetErrorText();
    for (const TestPty* pty : {&first, &second, &other}) {
        EXPECT_NE(pty->Received().find("to " + host + ":\r\nall\r\n"), std::string::npos);
    }
}

TEST_F(NetMessageProviderTest, NoTerminalThatTakesTheMessageGives46) {
    TestPty pty;
    ASSERT_TRUE(pty.IsReady());
    WriteLogins({{"daemon", &pty}});
    // Four ways to reach nobody: a terminal closed to messages, an unknown name, a name with
    // leading backslashes that the error shows without them, and an account without a login
    // record. Each gives the same result, so the error text is what tells them apart.
    const struct {
        const char* recipient;
        bool accepting;
        const char* error;
    } cases[] = {
        {"daemon", false, "accepts messages"},
        {"no-such-user-96", true, "neither a user nor the name of this machine"},
        {"\\\\PC01", true, "\"PC01\" is neither"},
        {"root", true, "logged in on no terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipient);
        // Switches the group's write permission on the device, which is what mesg changes. It is
        // set for each row because the rows share one pty.
        pty.AcceptMessages(c.accepting);
        EXPECT_EQ(Send(c.recipient, "text"), CServiceProviderNetMessage::kResultNotReachable);
        EXPECT_NE(provider->GetErrorText().find(c.error), std::string::npos)
            << provider->GetErrorText();
    }
    // One check after the loop covers all four rows, since the pty keeps whatever would have
    // arrived.
    EXPECT_EQ(pty.Received(), "");
    // Records that name no terminal below the device folder are passed by.
    WriteLoginLines({{"daemon", "null"}, {"daemon", "../etc/passwd"}, {"daemon", "/etc/passwd"}});
    EXPECT_EQ(Send("daemon", "text"), CServiceProviderNetMessage::kResultNotReachable);
    EXPECT_NE(provider->GetErrorText().find("accepts messages"), std::string::npos)
        << provider->GetErrorText();
}

TEST_F(NetMessageProviderTest, ControlCharactersAndEscapeSequencesAreTakenOut) {
    TestPty pty;
    ASSERT_TRUE(pty.IsReady());
    WriteLogins({{"daemon", &pty}});
    // Sequences go as a whole with their parameters: colours, the title up to its bell, the data
    // string up to its closing escape. Single control characters and DEL go too, and the plain
    // text between them stays. The literal is split after \x07 and the later \x1b because the "d"
    // or "c" that follows would be read as another hex digit.
    const std::string text = "\x1b[2J\x1b[31mRED\x1b[0m \x1b]0;title\x07"
                             "done\a\r\x1bP1;2|data\x1b\\ end\x1b"
                             "c C1\x7F!\x1b(B";
    // The sender is cleaned as well: its line break turns into one space, so a sender name cannot
    // start a line of its own in the banner.
    EXPECT_EQ(Send("daemon", text, {{"SENDER", "Ops\x1b[5m\r\nX"}}), 0) << provider->GetErrorText();
    EXPECT_EQ(pty.Received(), "\r\nMessage from Ops X to daemon:\r\nRED done end C1!\r\n");
}

TEST_F(NetMessageProviderTest, ATerminalWhoseReaderStoppedDoesNotHoldTheCall) {
    TestPty stopped;
    TestPty reading;
    ASSERT_TRUE(stopped.IsReady() && reading.IsReady());
    stopped.Fill();
    WriteLogins({{"daemon", &stopped}});
    // Taken after Fill(), whose waiting rounds would otherwise count against the limit below.
    const auto start = std::chrono::steady_clock::now();
    // A full terminal gives 18 and not the "not reachable" result, since it does accept messages.
    EXPECT_EQ(Send("daemon", "text"), 18);
    EXPECT_NE(provider->GetErrorText().find("1 busy"), std::string::npos)
        << provider->GetErrorText();
    // With another terminal that reads, the message is delivered there.
    WriteLogins({{"daemon", &stopped}, {"daemon", &reading}});
    // One terminal that takes the message is enough for success, even with the stopped one listed
    // first.
    EXPECT_EQ(Send("daemon", "text"), 0);
    EXPECT_NE(reading.Received().find("text"), std::string::npos);
    // The limit spans both sends, so neither may wait long for the stopped terminal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
