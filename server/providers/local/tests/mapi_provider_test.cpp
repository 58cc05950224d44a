// The e-mail provider of the local mail system on the provider rig: the
// mail a call makes as a stand-in mail program and a private exim4 get it,
// the results of the program's exits, and a program that never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/scoped_environment.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/local/service_provider_mapi.h"
#include "server/providers/local/tests/support/local_peers.h"

namespace {

using provider_test::ProviderLineRig;

// Drives the e-mail provider through connect, send and disconnect against a scripted mail program
// and, where it is installed, a private exim4. The fixture prepares the text files and the
// server's name, MakeCall builds a call, and Deliver collects the result of each step. The tests
// check the mail's content, the addresses that are turned down, the mapping of exit codes to
// results, programs that cannot run, and one that hangs. Settings are changed before the connect,
// as the provider reads its subject there.
constexpr const char* kSection = "eMail MAPI";

class MapiProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(rig.Folder().Path("Texts"));
        std::ofstream(rig.Folder().Path("Texts/ALARM.TXT")) << "Boiler {{1+2}} from file";
        // This lies one level above "Texts", exactly where "../secret.txt" would lead if the
        // reference were followed.
        std::ofstream(rig.Folder().Path("secret.txt")) << "not for mail";
        rig.SetSetting("Settings", "Name", "Leitstand");
    }

    std::unique_ptr<CPageCall> MakeCall(const std::string& text, const std::string& address) {
        auto call = std::make_unique<CPageCall>();
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_id = "R1";
        receiver.m_providerType = CServiceProviderMAPI::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", address, false);
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        return call;
    }

    // Connect, send and disconnect as the line automaton does; the later
    // results -1 when an earlier step failed.
    std::vector<std::int32_t> Deliver(CServiceProviderMAPI& provider, CPageCall& call) {
        std::vector<std::int32_t> results;
        provider.ConnectToService();
        results.push_back(rig.Drive(provider));
        // A failed connect skips the send, so the list then holds two results, connect and
        // disconnect, instead of three.
        if (results.back() == 0) {
            provider.SendCall(call);
            results.push_back(rig.Drive(provider));
        }
        provider.DisconnectFromService();
        results.push_back(rig.Drive(provider));
        return results;
    }

    // The rig has to be declared first: members are built in the order of declaration, and the two
    // below take their paths from its folder. They are also destroyed before it.
    ProviderLineRig rig;
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
    local_test::MailStandIn standIn{rig.Folder().Path("mta")};
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(MapiProviderTest, TheMailProgramGetsTheMailThatTheCallMakes) {
    const struct {
        const char* name;
        std::string text;
        std::string address;
        // A subject set by one case stays in the rig, so the cases after "Kessel" run with that
        // subject as well.
        const char* subject; // the setting from then on; null: unchanged
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"defaults, the address's ? dropped",
         "Pump {{2*3}}",
         "anna@example.org?",
         nullptr,
         {"To: <anna@example.org>\n", "Subject: Moltrane\n", "From: Leitstand <", "\n\nPump 6\n"},
         {"?", "\r"}},
        {"a subject and a named text file",
         "ALARM.TXT",
         "anna@example.org",
         "Kessel",
         {"Subject: Kessel\n", "Boiler 3 from file"},
         {}},
        {"a named file outside the texts stays the text",
         "../secret.txt",
         "anna@example.org",
         nullptr,
         {"\n\n../secret.txt\n"},
         {"not for mail"}},
        {"a body that would be a header stays body",
         "line\r\nBcc: victim@example.org\r\n",
         "anna@example.org",
         nullptr,
         {"\n\nline\nBcc: victim@example.org\n"},
         {}},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.subject != nullptr) {
            rig.SetSetting(kSection, "Subject", c.subject);
        }
        // Each case gets a new provider, so no subject or mail text is carried over from the one
        // before.
        CServiceProviderMAPI provider;
        provider.UseMailSetup({standIn.Program()});
        auto call = MakeCall(c.text, c.address);
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
        // One call must start the program exactly once; the running count also picks the input
        // that belongs to this case.
        ASSERT_EQ(standIn.Count(), ++count);
        // With -t the program takes the recipients from the mail's headers. That is why the last
        // case matters: its "Bcc:" line has to stay below the blank line that ends the headers.
        EXPECT_EQ(standIn.Arguments(count), "[\"-t\", \"-i\"]");
        const std::string input = standIn.Input(count);
        for (const std::string& part : c.expected) {
            EXPECT_TRUE(Contains(input, part)) << part << "\n" << input;
        }
        // The search covers the whole input, headers and body, so a "?" or a carriage return left
        // anywhere fails the first case.
        for (const std::string& part : c.absent) {
            EXPECT_FALSE(Contains(input, part)) << part << "\n" << input;
        }
    }
}

TEST_F(MapiProviderTest, AnAddressThatIsNoAddressSendsNothing) {
    // A second header line, a list of two addresses and an empty address: each has to be turned
    // down as a whole, not cut to a usable part.
    for (const std::string& address :
         std::vector<std::string>{"anna@example.org\r\nCc: victim@example.org",
                                  "anna@example.org, victim@example.org", ""}) {
        SCOPED_TRACE(address);
        CServiceProviderMAPI provider;
        provider.UseMailSetup({standIn.Program()});
        auto call = MakeCall("text", address);
        // The connect succeeds because it does not look at the address; the send fails with 18 and
        // the disconnect still ends with 0.
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 18, 0}));
        EXPECT_TRUE(Contains(provider.GetErrorText(), "no mail address"))
            << provider.GetErrorText();
    }
    // The address is checked before the mail is composed, so the program must not have been
    // started at all.
    EXPECT_EQ(standIn.Count(), 0);
}

TEST_F(MapiProviderTest, TheProgramsEndDecidesTheResult) {
    const struct {
        const char* cue;
        std::int32_t result;
        const char* text; // in the error text
    } cases[] = {
        {R"({"exit": 77, "stderr": "sender not permitted\nsecond line"})", 39,
         "ended with 77: sender not permitted"},
        {R"({"exit": 78})", 39, "ended with 78"},
        {R"({"exit": 75, "stderr": "temporary failure\nmore"})", 18,
         "ended with 75: temporary failure"},
        {R"({"exit": 1, "flood": 300000})", 18, "ended with 1: xxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cue);
        // The cue is laid down before the send, since the program is started there and not at the
        // connect.
        standIn.Cue(c.cue);
        CServiceProviderMAPI provider;
        provider.UseMailSetup({standIn.Program()});
        auto call = MakeCall("text", "anna@example.org");
        // The codes 77 and 78 must give 39, while 75 and 1 give 18.
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, c.result, 0}));
        const std::string error = provider.GetErrorText();
        EXPECT_TRUE(Contains(error, c.text)) << error;
        // Only the first line that the program wrote to its error output may be quoted in the
        // error text.
        EXPECT_FALSE(Contains(error, "second line") || Contains(error, "more")) << error;
        // A flood is kept to its first 1000 bytes.
        EXPECT_LT(error.size(), platform::MailSubmission::kMaxErrorBytes + 200);
    }
}

TEST_F(MapiProviderTest, AProgramThatCannotRunFailsTheConnect) {
    // A file made by a stream has no execute permission, so "plain" exists but cannot be run. The
    // other two are a path to nothing and a bare name without a folder, which must fail as well.
    std::ofstream(rig.Folder().Path("plain")) << "#!/bin/sh\n";
    for (const std::string& program :
         std::vector<std::string>{rig.Folder().Path("missing/sendmail"), rig.Folder().Path("plain"),
                                  std::string("sendmail")}) {
        SCOPED_TRACE(program);
        CServiceProviderMAPI provider;
        provider.UseMailSetup({program});
        provider.ConnectToService();
        EXPECT_EQ(rig.Drive(provider), CServiceProviderMAPI::kResultNoMailSystem);
        EXPECT_TRUE(Contains(provider.GetErrorText(), program)) << provider.GetErrorText();
        // The result alone is not enough: the provider must not count as connected after a failed
        // check.
        EXPECT_FALSE(provider.IsConnected());
    }
}

TEST_F(MapiProviderTest, AProgramThatNeverEndsIsEndedAtTheBound) {
    standIn.Cue(R"({"hang": true})");
    // At 5000 ms a step the bound of 60000 ms is reached after 12 steps, without a real minute of
    // waiting.
    rig.SetTimeStep(5000);
    CServiceProviderMAPI provider;
    provider.UseMailSetup({standIn.Program()});
    auto call = MakeCall("text", "anna@example.org");
    provider.ConnectToService();
    // The connect passes although the program will hang, because it is not started until the send.
    ASSERT_EQ(rig.Drive(provider), 0);
    const std::uint32_t start = provider_test::RigClock::Elapsed();
    provider.SendCall(*call);
    int turns = 0;
    // The condition counts the turns and is not meant to become true, so the drive ends through
    // the provider's own result, 18 for the expired bound.
    EXPECT_EQ(rig.DriveUntil(provider, [&] { return ++turns < 0; }), 18);
    EXPECT_GE(provider_test::RigClock::Elapsed() - start, CServiceProviderMAPI::kSubmitBoundMs);
    // The engine went on turning while the program hung.
    EXPECT_GT(turns, 12);
    // The text gives the bound in seconds: 60000 / 1000 = 60.
    EXPECT_TRUE(Contains(provider.GetErrorText(), "within 60 s")) << provider.GetErrorText();
}

TEST_F(MapiProviderTest, EximDeliversTheMails) {
    local_test::PrivateExim exim(rig.Folder().Path("exim"));
    if (!exim.Available()) {
        GTEST_SKIP() << "exim4 is not installed (exim4-daemon-light)";
    }
    // The umlaut makes the subject go through the encoding of non-ASCII headers, which a real mail
    // system then has to read back.
    rig.SetSetting(kSection, "Subject", "Störung");
    const std::vector<std::pair<std::string, std::string>> mails = {
        {"Kessel {{40+2}} überhitzt", "anna@example.org"},
        {"Plain line one\nline two", "bob@example.org?"},
    };
    for (const auto& [text, address] : mails) {
        CServiceProviderMAPI provider;
        provider.UseMailSetup({exim.Program()});
        auto call = MakeCall(text, address);
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText() << "\n"
            << exim.Log();
    }
    const std::vector<std::vector<std::string>> got = exim.Mails();
    // An assertion that stops the test, because got[0] and got[1] are read next.
    ASSERT_EQ(got.size(), 2U) << exim.Log();
    const auto has = [](const std::vector<std::string>& mail, const std::string& line) {
        return std::find(mail.begin(), mail.end(), line) != mail.end();
    };
    // The order in which the two mails were delivered is not relied on; the recipient tells which
    // is which.
    const bool firstIsAnna = has(got[0], "header To anna@example.org");
    const std::vector<std::string>& anna = got[firstIsAnna ? 0 : 1];
    const std::vector<std::string>& bob = got[firstIsAnna ? 1 : 0];
    for (const auto* mail : {&anna, &bob}) {
        EXPECT_TRUE(has(*mail, "header Subject Störung"));
        EXPECT_TRUE(std::any_of(mail->begin(), mail->end(), [](const std::string& line) {
            // The beginning is enough here, as the address that follows depends on the account
            // running the test.
            return line.rfind("header From Leitstand <", 0) == 0;
        }));
    }
    // The expression must arrive evaluated, 40 + 2 as 42, and the umlaut in the body unharmed.
    EXPECT_TRUE(has(anna, "body Kessel 42 überhitzt")) << ::testing::PrintToString(anna);
    EXPECT_TRUE(has(bob, "header To bob@example.org")) << ::testing::PrintToString(bob);
    // The doubled backslash makes the expected line hold a backslash and an "n": a line break
    // inside the body is recorded in that form.
    EXPECT_TRUE(has(bob, "body Plain line one\\nline two")) << ::testing::PrintToString(bob);
}

} // namespace
