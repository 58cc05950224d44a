// The HTTP gateway providers' shared steps with a test provider on the rig
// against Python's http.server over HTTP and HTTPS (a test certificate made
// with openssl, named by "CAFile"): the URL forms, the connect's 11
// attempts 1 s apart and a silent server's request bound, both on the test
// clock, the clear-text warning; and the message preparation (the file a
// text names, the second expansion).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/mail/tests/support/smtp_peers.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_gateway_http.h"
#include "server/providers/gateway/tests/support/http_peer.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;

// Drives a minimal provider, derived from the shared HTTP base, through connect, send and
// disconnect, so that the base's steps are tested without a real gateway's format. The base
// prepares recipient and text, the test class turns them into a request and judges the answer, and
// the tests compare results, error text and what the peer received. URL parsing and the reading of
// named text files are also called directly, without a provider. The settings in the rig are
// written before each provider is constructed.
constexpr const char* kSection = "HttpGatewayTest";

// POSTs the prepared text to the URL's object with the recipient as a
// query; 0 for status 200, else 18 with the status.
class CTestHttpGateway : public CServiceProviderGatewayHttp {
public:
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    // The same number as the receiver's provider type in MakeCall; the two must change together.
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 104; }
    [[nodiscard]] std::string GetName() const override { return kSection; }
    [[nodiscard]] std::string GetDisplayName() const override { return kSection; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override {
        return number.ApplyTemplate("G");
    }
    [[nodiscard]] std::string GetAgentName() const override { return "ServiceProviderTest"; }
    [[nodiscard]] std::string GetSequenceStem() const override { return "Test"; }

protected:
    // Only fills in the parts; the base does the sending. The object is added to the URL's own, so
    // "/sms" and "?to=4917012345" become "/sms?to=4917012345". The recipient goes in unescaped,
    // which suits the plain digits used here.
    void BuildRequest(CPageCall& /*call*/, RequestParts& parts) override {
        parts.verb = "POST";
        parts.object = "?to=" + m_sRecipient;
        parts.headers = {"Content-Type: text/plain; charset=utf-8"};
        parts.body = m_sMessage;
    }
    // Needs status 200 and exactly "OK", which is what the peer answers as long as no test sets
    // another reply. Either branch finishes the step, with 0 or with 18.
    void EvaluateResponse(long status, const std::string& response) override {
        if (status == 200 && response == "OK") {
            Finish(0);
        } else {
            FinishWithError(18, "status " + std::to_string(status));
        }
    }
};

class GatewaySteps : public ::testing::Test {
protected:
    // The tests write their text files into this folder, and an ofstream does not create missing
    // folders but fails silently.
    void SetUp() override { std::filesystem::create_directories(rig.Folder().Path("Texts")); }

    // The whole number stands in the third part with country and area empty, so the template "G"
    // gives 4917012345 without a plus sign.
    std::unique_ptr<CPageCall> MakeCall(const std::string& text) {
        auto call = std::make_unique<CPageCall>();
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_id = "R1";
        receiver.m_providerType = 104;
        receiver.m_phoneNumber = CPhoneNumber("", "", "4917012345", false);
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        return call;
    }

    std::vector<std::int32_t> Deliver(CTestHttpGateway& provider, const std::string& text) {
        auto call = MakeCall(text);
        std::vector<std::int32_t> results;
        provider.ConnectToService();
        results.push_back(rig.Drive(provider));
        // The send is left out after a failed connect, so {11, 0} means that no message was tried,
        // and {0, 18, 0} that the request itself failed.
        if (results.back() == 0) {
            provider.SendCall(*call);
            results.push_back(rig.Drive(provider));
        }
        provider.DisconnectFromService();
        results.push_back(rig.Drive(provider));
        return results;
    }

    ProviderLineRig rig;
    // Points at the rig's folder, so it has to be declared after the rig.
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
};

// Without a scheme http is assumed, the port follows the scheme (80 or 443) unless the URL gives
// one, an empty path becomes "/", and a query stays part of the object. Schemes other than http
// and https are refused.
TEST_F(GatewaySteps, TheUrlSettingIsReadByCurlsParser) {
    struct Case {
        std::string setting;
        bool valid;
        std::string scheme, host;
        int port;
        std::string object;
    };
    const std::vector<Case> cases = {
        {"gw.example/sms/send", true, "http", "gw.example", 80, "/sms/send"},
        {"http://gw.example:8080/a?b=1", true, "http", "gw.example", 8080, "/a?b=1"},
        {"HTTP://gw.example/x", true, "http", "gw.example", 80, "/x"},
        {"https://gw.example/x", true, "https", "gw.example", 443, "/x"},
        {"gw.example", true, "http", "gw.example", 80, "/"},
        {"ftp://gw.example/x", false, "", "", 0, ""},
        {"file:///etc/passwd", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        gateway::HttpUrl url;
        std::string error;
        // An ASSERT, because the parts below mean nothing if the verdict is wrong; it ends the
        // whole test and not only this case.
        ASSERT_EQ(gateway::ParseGatewayUrl(c.setting, url, error), c.valid) << error;
        if (c.valid) {
            EXPECT_EQ(url.scheme, c.scheme);
            EXPECT_EQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
            EXPECT_EQ(url.object, c.object);
        } else {
            // A refused URL must come with a reason, since the caller has nothing else to report.
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST_F(GatewaySteps, ARequestOverHttpAndHttpsReachesTheServer) {
    HttpPeer plain;
    ASSERT_NE(plain.Port(), 0) << plain.StartError();
    rig.SetSetting(kSection, "URL", "127.0.0.1:" + std::to_string(plain.Port()) + "/sms");
    CTestHttpGateway provider;
    // The expression is expanded before the request is built, so the server must receive "Boiler
    // 3".
    EXPECT_EQ(Deliver(provider, "Boiler {{1+2}}"), (std::vector<std::int32_t>{0, 0, 0}))
        << provider.GetErrorText();
    const std::string request = plain.Request(1);
    // The line ends in a bare "\n" in what Request returns, and position 0 makes this a test of
    // how the request begins.
    EXPECT_EQ(request.rfind("POST /sms?to=4917012345 HTTP/1.1\n", 0), 0U) << request;
    EXPECT_NE(request.find("User-Agent: ServiceProviderTest"), std::string::npos);
    EXPECT_NE(request.find("Boiler 3"), std::string::npos) << request;

    TempFolder certificates;
    const TestCertificate tls = MakeTestCertificate(certificates.Root());
    ASSERT_FALSE(tls.certificate.empty());
    HttpPeer secure(HttpPeerOptions::Tls(tls.certificate, tls.key));
    ASSERT_NE(secure.Port(), 0) << secure.StartError();
    rig.SetSetting(kSection, "URL", "https://127.0.0.1:" + std::to_string(secure.Port()) + "/sms");
    // The test certificate is known to no system store, so this setting alone lets the https
    // connect succeed.
    rig.SetSetting(kSection, "CAFile", tls.certificate);
    CTestHttpGateway checked;
    EXPECT_EQ(Deliver(checked, "secure"), (std::vector<std::int32_t>{0, 0, 0}))
        << checked.GetErrorText();
    EXPECT_NE(secure.Request(1).find("secure"), std::string::npos);

    // Without the CA file the system's store does not know the certificate.
    rig.SetSetting(kSection, "CAFile", "");
    CTestHttpGateway unchecked;
    // The certificate is refused in the connect step, so the message is never sent; the empty
    // second request below confirms that from the server's side.
    EXPECT_EQ(Deliver(unchecked, "never"), (std::vector<std::int32_t>{11, 0}));
    EXPECT_NE(unchecked.GetErrorText().find("Could not connect to 127.0.0.1"), std::string::npos)
        << unchecked.GetErrorText();
    EXPECT_EQ(secure.Request(2), "");
}

TEST_F(GatewaySteps, ElevenAttemptsOneSecondApartThenTheSilentServersBound) {
    // A port nobody listens on: 11 attempts, 10 pauses of 1 s on the test clock.
    rig.SetSetting(kSection, "URL", "127.0.0.1:1/sms");
    CTestHttpGateway provider;
    const std::uint32_t start = RigClock::Elapsed();
    EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{11, 0}));
    EXPECT_EQ(provider.GetConnectAttempts(), 11);
    // 11 attempts have only 10 pauses between them, as none follows the last: at least 10 s on the
    // test clock. It is a lower bound because other steps may move the clock too.
    EXPECT_GE(RigClock::Elapsed() - start, 10U * CServiceProviderGatewayHttp::kRetryPauseMs);
    EXPECT_NE(provider.GetErrorText().find("Could not connect to 127.0.0.1"), std::string::npos);

    HttpPeer silent(HttpPeerOptions::Silent());
    ASSERT_NE(silent.Port(), 0) << silent.StartError();
    rig.SetSetting(kSection, "URL", "127.0.0.1:" + std::to_string(silent.Port()) + "/sms");
    CTestHttpGateway waiting;
    const std::uint32_t before = RigClock::Elapsed();
    // The silent server accepts the connection, so the connect gives 0 and only the request runs
    // out of time, with 18. No second attempt is made for a request that timed out, or the server
    // could get a message twice.
    EXPECT_EQ(Deliver(waiting, "x"), (std::vector<std::int32_t>{0, 18, 0}));
    EXPECT_GE(RigClock::Elapsed() - before,
              static_cast<std::uint32_t>(gateway::kHttpRequestTimeoutMs));
    EXPECT_EQ(waiting.GetErrorText().rfind("Request exception: ", 0), 0U) << waiting.GetErrorText();
}

TEST_F(GatewaySteps, CredentialsToAnHttpUrlGoWithOneWarningPerHost) {
    HttpPeer plain;
    ASSERT_NE(plain.Port(), 0) << plain.StartError();
    rig.SetSetting(kSection, "URL", "localhost:" + std::to_string(plain.Port()) + "/sms");
    rig.SetSetting(kSection, "User", "gateway");
    rig.SetSetting(kSection, "Password", "pw");
    // Each round has a new provider, so one log entry for both shows that the warning is
    // remembered per host beyond a provider's life.
    for (int i = 0; i < 2; ++i) {
        CTestHttpGateway provider;
        EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
    }
    const auto log = rig.Engine().TakeLog();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_NE(log[0].second.find("localhost"), std::string::npos);
    // The warning names the host but must not contain the password it warns about.
    EXPECT_EQ(log[0].second.find("pw"), std::string::npos);
}

// Adds nothing to the fixture; it only gives the text tests a suite name of their own.
class MessagePreparation : public GatewaySteps {};

TEST_F(MessagePreparation, ANamedTextIsReadOnlyInsideTheTextsFolder) {
    const std::string texts = rig.Folder().Path("Texts");
    std::filesystem::create_directories(texts + "/sub");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is read. The expression must come back unexpanded, because reading the file and
    // expanding it are separate steps.
    std::ofstream(texts + "/alarm.txt") << "Pump {{2*4}} failed";
    std::ofstream(texts + "/sub/Page.HTML") << "<html>Hall</html>";
    // Two single bytes that are not valid UTF-8, to be converted on reading. The literal is split
    // because the "e" would otherwise be read as a further hex digit of \xDF.
    std::ofstream(texts + "/cp1252.txt") << "Gr\xFC\xDF"
                                            "e";
    // The length of 10 (5 + 1 + 4) keeps the zero byte and what follows it; without it the string
    // would end after "front" and the case would test nothing.
    std::ofstream(texts + "/zero.txt", std::ios::binary) << std::string("front\0back", 10);
    std::ofstream(texts + "/big.txt") << std::string(gateway::kMaxTextFileBytes + 10, 'a');
    std::ofstream(rig.Folder().Path("outside.txt")) << "secret";
    // The link's name lies inside the Texts folder but its target does not, so a check of the name
    // alone would let it through.
    std::filesystem::create_symlink(rig.Folder().Path("outside.txt"), texts + "/link.txt");

    struct Case {
        std::string text;
        bool replaced;
        std::string expected;
    };
    // A text that is not replaced stays exactly as it was. The ending may be in any case, as
    // Page.HTML shows, but the name must match the file's, so ALARM.TXT does not find alarm.txt.
    // Paths that lead out of the folder, by "..", in full or through the link, are left as text.
    const std::vector<Case> cases = {
        {"alarm.txt", true, "Pump {{2*4}} failed"},
        {"ALARM.TXT", false, "ALARM.TXT"},
        {"sub/Page.HTML", true, "<html>Hall</html>"},
        {"cp1252.txt", true,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"zero.txt", true, "front"},
        {"missing.txt", false, "missing.txt"},
        {"../outside.txt", false, "../outside.txt"},
        {rig.Folder().Path("outside.txt"), false, rig.Folder().Path("outside.txt")},
        {"link.txt", false, "link.txt"},
        {"alarm.doc", false, "alarm.doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ReplaceFileReference changes its argument in place, so it gets a copy and the case stays
        // intact.
        std::string text = c.text;
        EXPECT_EQ(gateway::ReplaceFileReference(text), c.replaced);
        EXPECT_EQ(text, c.expected);
    }
    std::string big = "big.txt";
    EXPECT_TRUE(gateway::ReplaceFileReference(big));
    // A file that is too long still counts as replaced but is cut at the bound, here losing its
    // last 10 bytes.
    EXPECT_EQ(big.size(), gateway::kMaxTextFileBytes);
}

TEST_F(MessagePreparation, TheSendExpandsTheNamedTextAndAgainWhileAnExpressionRemains) {
    HttpPeer plain;
    ASSERT_NE(plain.Port(), 0) << plain.StartError();
    rig.SetSetting(kSection, "URL", "127.0.0.1:" + std::to_string(plain.Port()) + "/sms");
    std::ofstream(rig.Folder().Path("Texts/alarm.txt")) << "Pump {{2*4}} failed";
    CTestHttpGateway provider;
    // Both steps in order: the name is replaced by the file's text, then {{2*4}} in it becomes 8.
    EXPECT_EQ(Deliver(provider, "alarm.txt"), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(provider.GetPreparedText(), "Pump 8 failed");
    // An expression whose value is an expression is expanded once more.
    rig.Engine().GetValueStorage().SetValue("NEXT", "{{1+1}}");
    CTestHttpGateway twice;
    // The first expansion gives "<HTML>{{1+1}}", which still holds an expression, and the second
    // gives "<HTML>2". The leading tag switches to HTML mode and stays in the text.
    EXPECT_EQ(Deliver(twice, "<HTML>{{NEXT}}"), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_TRUE(twice.IsHtmlMode());
    EXPECT_EQ(twice.GetPreparedText(), "<HTML>2") << twice.GetPreparedText();
}

} // namespace
