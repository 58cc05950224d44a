// The e-mail provider on the provider rig against a real SMTP server
// (aiosmtpd on loopback, the mail tests' support): the mail each call's
// attributes and text make, the results of servers that close, hang or
// cannot be found, and the clear-text warning.
#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/host_lookup.h"
#include "base/password.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/mail/tests/support/scripted_smtp_server.h"
#include "server/mail/tests/support/smtp_peers.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_smtp.h"

namespace {

using provider_test::ProviderLineRig;

constexpr const char* kSection = "eMail SMTP";

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Matches the start of a line only, so "part application/octet-stream" counts attachments of any
// name, and adding the name narrows it to one file.
int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class SmtpProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(rig.Folder().Path("Attachments"));
        std::filesystem::create_directories(rig.Folder().Path("Texts"));
        rig.SetSetting(kSection, "From", "alarm@plant.example");
        std::ofstream(rig.Folder().Path("Attachments/a.txt")) << "first";
        std::ofstream(rig.Folder().Path("Attachments/b.txt")) << "second";
        // The comma in the name lets a test tell whether a comma was taken as a separator or as
        // part of the path.
        std::ofstream(rig.Folder().Path("Attachments/a,1.txt")) << "comma";
        // The expression in braces must be evaluated on the way: 1+2 turns the text into "Boiler
        // 3", which a test looks for in the mail.
        std::ofstream(rig.Folder().Path("Texts/page.htm")) << "<HTML><body>Boiler {{1+2}}</body>";
        // Lies outside both "Attachments" and "Texts", as the target for paths that try to leave
        // those folders.
        std::ofstream(rig.Folder().Path("secret.txt")) << "not for mail";
    }

    void UseServer(std::uint16_t port) {
        rig.SetSetting(kSection, "Server", "127.0.0.1:" + std::to_string(port));
    }

    std::unique_ptr<CPageCall>
    MakeCall(const std::string& text, const std::string& addresses,
             const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
        auto call = std::make_unique<CPageCall>();
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_id = "R1";
        receiver.m_providerType = CServiceProviderSMTP::kTypeId;
        // The whole address list goes into the last part of the number, separators included;
        // splitting it is left to the provider.
        receiver.m_phoneNumber = CPhoneNumber("", "", addresses, false);
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        for (const auto& [name, value] : attributes) {
            call->m_attributes.SetAt(name, value);
        }
        return call;
    }

    // Connect, send and disconnect as the line automaton does; the three
    // results (the later ones -1 when an earlier step failed).
    std::vector<std::int32_t> Deliver(CServiceProviderSMTP& provider, CPageCall& call) {
        std::vector<std::int32_t> results;
        provider.ConnectToService();
        results.push_back(rig.Drive(provider));
        // The send is driven only after a good connect, so a failed connect gives two results: its
        // own and the disconnect's.
        if (results.back() == 0) {
            provider.SendCall(call);
            results.push_back(rig.Drive(provider));
        }
        provider.DisconnectFromService();
        results.push_back(rig.Drive(provider));
        return results;
    }

    ProviderLineRig rig;
    // Needs rig to be built already, so it must stay declared below it. On the way out the
    // variable is restored before the rig is destroyed.
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
};

struct MailCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Only these lines are looked for; an empty list checks no header, and further lines in the
    // summary don't matter.
    std::vector<std::string> expected; // summary lines
    int attachments;
    bool mime;
};

TEST_F(SmtpProviderTest, EachCallMakesTheMailItsTextAndAttributesAsk) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    UseServer(sink.Port());
    // The checks after the loop fetch mails 4, 6 and 7 by number, so a case inserted or moved here
    // must change those numbers too. In the "attributes" case the line break in SUBJECT shrinks to
    // one blank, and the semicolon in CC becomes a comma in the header.
    const std::vector<MailCase> cases = {
        {"no attributes",
         "Boiler 3: pressure high",
         {},
         {"header From alarm@plant.example", "header To anna@example.org",
          "header Subject Moltrane"},
         0,
         false},
        {"attributes",
         "Pump {{2*3}}",
         {{"FROM", "ops@plant.example"},
          {"REPLYTO", "desk@plant.example"},
          {"SUBJECT", "Pump\r\n alarm"},
          {"CC", "boss@example.org; deputy@example.org"}},
         {"header From ops@plant.example", "header Reply-To desk@plant.example",
          "header Subject Pump alarm", "header Cc boss@example.org, deputy@example.org"},
         0,
         false},
        {"ATTACH with a comma", "see files", {{"ATTACH", "a.txt, b.txt"}}, {}, 2, true},
        {"ATTACH with a semicolon keeps the comma",
         "see files",
         {{"ATTACH", "a,1.txt;\"b.txt\""}},
         {},
         2,
         true},
        {"empty ATTACH", "plain text", {{"ATTACH", ""}}, {}, 0, false},
        {"lower-case HTML", "<html><body>hot</body></html>", {}, {}, 0, true},
        {"a named .HTM file", "page.htm", {}, {}, 0, true},
    };
    int number = 0;
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceProviderSMTP provider;
        auto call = MakeCall(c.text, "anna@example.org", c.attributes);
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
        // Plain text, even with an empty ATTACH, goes without MIME; attachments or HTML switch it
        // on.
        EXPECT_EQ(provider.UsesMime(), c.mime);
        // Mails are numbered from 1 across all cases. The wait comes first because Summary and
        // Data need the mail to have arrived, and the fatal check stops the test before later
        // numbers would be off.
        ASSERT_TRUE(sink.WaitForMail(++number));
        const std::vector<std::string> summary = sink.Summary(number);
        for (const std::string& line : c.expected) {
            EXPECT_TRUE(Has(summary, line)) << line << "\n" << sink.Data(number);
        }
        EXPECT_EQ(CountPrefix(summary, "part application/octet-stream"), c.attachments)
            << sink.Data(number);
        EXPECT_TRUE(Has(sink.Envelope(number), "rcpt anna@example.org"));
    }
    // The comma stayed part of a path where ";" separates.
    const std::vector<std::string> semicolon = sink.Summary(4);
    // Splitting at the comma would have torn this name into "a" and "1.txt". The quotes round the
    // second name must go as well, or b.txt would not be found.
    EXPECT_EQ(CountPrefix(semicolon, "part application/octet-stream a,1.txt"), 1);
    // The text began with a lower-case <html>, so the markup has to be recognised in either case.
    EXPECT_EQ(CountPrefix(sink.Summary(6), "part text/html"), 1) << sink.Data(6);
    // The named file's content, expanded, as HTML.
    EXPECT_NE(sink.Data(7).find("Boiler 3"), std::string::npos) << sink.Data(7);
    // The call's text was just "page.htm", so an HTML part here shows that the file took its
    // place.
    EXPECT_EQ(CountPrefix(sink.Summary(7), "part text/html"), 1);
}

TEST_F(SmtpProviderTest, AttributesOfOneCallDoNotOutliveIt) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    UseServer(sink.Port());
    // One provider serves both calls on purpose: a new one for the second call could not show
    // anything left over from the first.
    CServiceProviderSMTP provider;
    auto first =
        MakeCall("one", "anna@example.org", {{"CC", "boss@example.org"}, {"SUBJECT", "First"}});
    auto second = MakeCall("two", "anna@example.org");
    EXPECT_EQ(Deliver(provider, *first), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(Deliver(provider, *second), (std::vector<std::int32_t>{0, 0, 0}));
    ASSERT_TRUE(sink.WaitForMail(2));
    EXPECT_TRUE(Has(sink.Summary(1), "header Cc boss@example.org"));
    EXPECT_FALSE(Has(sink.Summary(2), "header Cc boss@example.org")) << sink.Data(2);
    EXPECT_TRUE(Has(sink.Summary(2), "header Subject Moltrane"));
    // The sender and one recipient make two lines. A CC left over from the first call would add a
    // third, even if the header were gone.
    EXPECT_EQ(sink.Envelope(2).size(), 2U);
}

TEST_F(SmtpProviderTest, OutsideAttributesThatAreNoAddressesOrLeaveTheFolderFinishWith5) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    UseServer(sink.Port());
    // REPLYTO holds a line break that would start a header of its own. CC fails as a whole
    // although its first address is good, and BCC is refused with two addresses where CC takes
    // two. The ATTACH values climb out of the folder, name an absolute path, or name no existing
    // file.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"FROM", "not an address"},       {"REPLYTO", "a@b.example\r\nBcc: victim@example.org"},
        {"CC", "x@example.org; <broken"}, {"BCC", "x@example.org, y@example.org"},
        {"ATTACH", "../secret.txt"},      {"ATTACH", rig.Folder().Path("secret.txt")},
        {"ATTACH", "missing.txt"},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name + "=" + value);
        CServiceProviderSMTP provider;
        auto call = MakeCall("text", "anna@example.org", {{name, value}});
        // The attributes belong to the call, so the connect still succeeds and only the send gives
        // 5.
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 5, 0}));
        // The error text has to name the attribute, so that the reader knows which one to correct.
        EXPECT_NE(provider.GetErrorText().find(name), std::string::npos) << provider.GetErrorText();
    }
    // A named text outside "Texts" stays the text.
    CServiceProviderSMTP provider;
    auto call = MakeCall("../secret.txt", "anna@example.org");
    EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}));
    // This is the first mail to arrive, so none of the refused calls above delivered one.
    ASSERT_TRUE(sink.WaitForMail(1));
    EXPECT_EQ(sink.Data(1).find("not for mail"), std::string::npos);
    // The file name itself is sent as the message, in place of the file's content.
    EXPECT_NE(sink.Data(1).find("../secret.txt"), std::string::npos) << sink.Data(1);
}

TEST_F(SmtpProviderTest, ServersThatCloseHangOrCannotBeFound) {
    using namespace smtp_script;
    // A name under ".invalid" fails in the stand-in: no query leaves.
    const ScopedHostLookup lookup([](const std::string& host, const std::string&, const addrinfo&,
                                     std::vector<ResolvedAddress>&) -> std::optional<int> {
        if (host.ends_with(".invalid")) {
            return EAI_NONAME;
        }
        // No value leaves the host to the normal lookup, which the loopback servers in this test
        // need.
        return std::nullopt;
    });
    {
        ScriptedSmtpServer closing({Close()});
        UseServer(closing.Port());
        CServiceProviderSMTP provider;
        auto call = MakeCall("x", "anna@example.org");
        // The TCP connection succeeds but the server closes it before any greeting, so the connect
        // step is the one that fails, with 64.
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{64, 0}));
        EXPECT_FALSE(provider.GetErrorText().empty());
    }
    {
        rig.SetSetting(kSection, "Server", "mail.invalid");
        CServiceProviderSMTP provider;
        auto call = MakeCall("x", "anna@example.org");
        // An unknown name gives 11, the same result as the silent server below.
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{11, 0}));
    }
    {
        // Silent after connecting: the provider's deadline on the test
        // clock cuts the wait.
        ScriptedSmtpServer silent({Silence()});
        UseServer(silent.Port());
        CServiceProviderSMTP provider;
        auto call = MakeCall("x", "anna@example.org");
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{11, 0}));
        EXPECT_FALSE(provider.GetErrorText().empty());
    }
    {
        // Garbage after the data: 18, and the next call on a fresh connection.
        ScriptedSmtpServer garbage(
            Join(Opening(),
                 {Read("MAIL FROM"), Say("250 ok\r\n"), Read("RCPT TO"), Say("250 ok\r\n"),
                  Read("DATA"), Say("354 go\r\n"), ReadData(), Say("garbage\r\n"), Silence()}));
        UseServer(garbage.Port());
        CServiceProviderSMTP provider;
        auto call = MakeCall("x", "anna@example.org");
        // The server takes sender, recipient and data properly, so the connect is good. Only the
        // unreadable reply after the data turns the send into 18.
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 18, 0}));
        EXPECT_FALSE(provider.GetErrorText().empty());
    }
}

TEST_F(SmtpProviderTest, NoAddressIsNoRecipients) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    UseServer(sink.Port());
    CServiceProviderSMTP provider;
    // Only a separator and blanks, so the list is not empty as a string but holds no address.
    auto call = MakeCall("x", " ; ");
    // The connect doesn't look at the recipients; the lack of any shows only when the call is
    // sent.
    EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 18, 0}));
    EXPECT_EQ(provider.GetErrorText(), "No Recipients");
}

TEST_F(SmtpProviderTest, TheLoginGoesInsideTlsAndAServerWithoutItIsWarnedAboutOnce) {
    TempFolder certificates;
    const TestCertificate tls = MakeTestCertificate(certificates.Root());
    ASSERT_FALSE(tls.certificate.empty());
    {
        // This server is given the user, the password and the certificate, so the delivery covers
        // login and TLS together.
        AiosmtpdSink sink({"user", "s3cret", tls});
        ASSERT_NE(sink.Port(), 0) << sink.StartError();
        UseServer(sink.Port());
        rig.SetSetting(kSection, "User", "user");
        rig.SetSetting(kSection, "Password", CPassword("").Encode());
        CPassword stored;
        // The server gets the password in clear, while the setting takes the form that Encode
        // returns.
        ASSERT_TRUE(stored.SetPassword("s3cret"));
        rig.SetSetting(kSection, "Password", stored.Encode());
        // The same certificate serves the server and the provider's CA file, so the provider can
        // verify the connection.
        rig.SetSetting(kSection, "CAFile", tls.certificate);
        CServiceProviderSMTP provider;
        auto call = MakeCall("secured", "anna@example.org");
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
        ASSERT_TRUE(sink.WaitForMail(1));
        // An encrypted delivery must log nothing; this also shows that the warning counted below
        // doesn't come from this half.
        EXPECT_TRUE(rig.Engine().TakeLog().empty());
    }
    // The second server is started without any login, so the user and password must go before the
    // plain deliveries.
    rig.SetSetting(kSection, "User", "");
    rig.SetSetting(kSection, "Password", "");
    AiosmtpdSink plain;
    ASSERT_NE(plain.Port(), 0) << plain.StartError();
    UseServer(plain.Port());
    // Each round has its own provider, yet one log entry is expected in all. What remembers the
    // warning must therefore outlive a single provider.
    for (int i = 0; i < 2; ++i) {
        CServiceProviderSMTP provider;
        auto call = MakeCall("clear", "anna@example.org");
        EXPECT_EQ(Deliver(provider, *call), (std::vector<std::int32_t>{0, 0, 0}));
    }
    ASSERT_TRUE(plain.WaitForMail(2));
    const auto log = rig.Engine().TakeLog();
    // Has to be fatal, because the next line reads the first entry.
    ASSERT_EQ(log.size(), 1U);
    EXPECT_NE(log[0].second.find("STARTTLS"), std::string::npos);
}

TEST_F(SmtpProviderTest, StopDuringAWaitCancelsTheWorker) {
    using namespace smtp_script;
    ScriptedSmtpServer silent({Silence()});
    UseServer(silent.Port());
    CServiceProviderSMTP provider;
    provider.ConnectToService();
    // A few steps bring the provider into its wait for the greeting that never comes. Driving it
    // to the end would run into the deadline instead.
    ProviderLineRig::Step(provider, 3);
    provider.Stop();
    // No step follows the Stop, so the provider must already be inactive when Stop returns.
    EXPECT_FALSE(provider.IsActive());
}

} // namespace
