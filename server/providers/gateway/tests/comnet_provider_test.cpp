// The HTTP SMS gateway provider with a query on the provider rig against
// Python's http.server: the query byte for byte as the server receives
// it, the answers, the failures without the PIN (a server that never
// answers, one that answers without end, an answer beyond the bound), an
// http URL with a PIN and its one warning, https with the CA file, and a
// URL without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "base/web_text.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/mail/tests/support/smtp_peers.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_comnet.h"
#include "server/providers/gateway/tests/support/http_peer.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;

// Runs `CServiceProviderCOMNET` through connect, send and disconnect against a local peer and
// checks what the server received, the three results, the error text, the trace and the engine's
// log. The settings live in the rig, and each test writes them before it constructs its provider.
// Result 0 is a success, 5 a URL without a server, 11 a failed connect and 18 a request that
// failed or was refused. Tests that need several answers use a new provider for each one, so
// results and error texts do not mix.
constexpr const char* kSection = "COMNET";
// The "&" and "=" would split the query if they went out unescaped; escaped the PIN reads
// p%26n%3D1. Searches for a leaked PIN therefore look for "p%26n", for this raw form, or for both.
constexpr const char* kPin = "p&n=1";

class ComnetProvider : public ::testing::Test {
protected:
    // Returns void because ASSERT_NE needs that. A peer that did not start ends only this helper,
    // not the calling test, so the URL setting then stays as it was.
    void UseServer(const HttpPeer& peer, const std::string& host = "127.0.0.1",
                   const std::string& scheme = "http") {
        ASSERT_NE(peer.Port(), 0) << peer.StartError();
        rig.SetSetting(kSection, "URL",
                       scheme + "://" + host + ":" + std::to_string(peer.Port()) + "/send.php");
    }

    // The number's parts 49, 170 and 12345 reach the query joined as "+4917012345", which the
    // expected request lines rely on.
    static std::unique_ptr<CPageCall> MakeCall(const std::string& text) {
        auto call = std::make_unique<CPageCall>();
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_id = "R1";
        receiver.m_providerType = CServiceProviderCOMNET::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("49", "170", "12345", false);
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        return call;
    }

    // Connect, send (when connected) and disconnect; their results.
    std::vector<std::int32_t> Deliver(CServiceProviderCOMNET& provider, const std::string& text) {
        // SendCall takes the call by reference and Drive runs the steps after it, so the call is
        // held here until the disconnect is through.
        auto call = MakeCall(text);
        std::vector<std::int32_t> results;
        provider.ConnectToService();
        results.push_back(rig.Drive(provider));
        // A failed connect skips the send, so the list has two entries instead of three: {11, 0}
        // is a failed connect and a good disconnect, {0, 18, 0} a refused message.
        if (results.back() == 0) {
            provider.SendCall(*call);
            results.push_back(rig.Drive(provider));
        }
        // The disconnect also runs after a failed connect or send, and its result is always the
        // last entry.
        provider.DisconnectFromService();
        results.push_back(rig.Drive(provider));
        return results;
    }

    // The rig must stay declared before `home`: members are initialised in this order, and `home`
    // takes its value from the rig's folder.
    ProviderLineRig rig;
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
};

// The value of `name` in the query of a request line.
std::string QueryValue(const std::string& requestLine, const std::string& name) {
    // Takes the first place where the name and "=" occur, so a name that is the tail of an earlier
    // one would match there instead.
    const std::size_t at = requestLine.find(name + "=");
    if (at == std::string::npos) {
        return "<none>";
    }
    const std::size_t start = at + name.size() + 1;
    // A value ends at the next "&" or at the blank before HTTP/1.1. With neither, `end` is npos
    // and substr returns the rest of the line.
    const std::size_t end = requestLine.find_first_of("& ", start);
    return requestLine.substr(start, end - start);
}

TEST_F(ComnetProvider, TheQueryReachesTheServerByteForByte) {
    HttpPeer peer;
    UseServer(peer);
    rig.SetSetting(kSection, "User", "plant 7");
    rig.SetSetting(kSection, "Password", kPin);
    peer.SetReply(200, "SMS sent successfully.");
    CServiceProviderCOMNET provider;
    // UTF-8 text with one character of each kind: the a-umlaut fits a single byte and goes as %E4,
    // the euro sign does not and goes as "?" (%3F), and CR and LF become one "+" each.
    const std::string text = "Hall 3 !\xC3\xA4\xE2\x82\xAC\r\nend";
    ASSERT_EQ(Deliver(provider, text), (std::vector<std::int32_t>{0, 0, 0}))
        << provider.GetErrorText();
    const std::string head = peer.Head(1);
    EXPECT_EQ(head.substr(0, head.find("\r\n")),
              "GET /send.php?cn=plant+7&pin=p%26n%3D1&number=+4917012345"
              "&text=Hall+3+%21%E4%3F++end HTTP/1.1")
        << head;
    // Only the euro sign counts as replaced; the a-umlaut was converted, and the line break turned
    // into blanks is not counted.
    EXPECT_EQ(provider.GetReplacedCharacters(), 1U);
    // The gateway reads the PIN whole, the "&" and "=" inside it included.
    EXPECT_EQ(UrlDecode(QueryValue(head, "pin")), kPin);
    EXPECT_NE(head.find("User-Agent: ServiceProviderCOMNET\r\n"), std::string::npos) << head;

    // A URL that already has a query keeps it.
    rig.SetSetting(kSection, "URL",
                   "127.0.0.1:" + std::to_string(peer.Port()) + "/gw/send.php?route=2");
    CServiceProviderCOMNET routed;
    ASSERT_EQ(Deliver(routed, "x"), (std::vector<std::int32_t>{0, 0, 0}));
    const std::string second = peer.Head(2);
    // rfind from position 0 tests the beginning of the head only. As the URL brought its own "?",
    // the provider's first field has to follow with "&".
    EXPECT_EQ(second.rfind("GET /gw/send.php?route=2&cn=plant+7&pin=", 0), 0U) << second;
}

// The answer's text decides: status 200 with "OK" is a refusal, the phrase may stand between other
// text, and its case must match.
TEST_F(ComnetProvider, OnlyTheSuccessPhraseAnywhereIsADelivery) {
    HttpPeer peer;
    UseServer(peer);
    rig.SetSetting(kSection, "Password", kPin);
    struct Case {
        int status;
        std::string answer;
        std::int32_t result;
        std::string error;
    };
    // The last case is a page that echoes the PIN in clear; the error text must show it as "****"
    // while the rest of the page stays.
    const std::vector<Case> cases = {
        {200, "SMS sent successfully.", 0, ""},
        {200, "Id 4711\r\nSMS sent successfully. Credit 12", 0, ""},
        {200, "OK", 18, "OK"},
        // A single-byte page reads as such; the error text is UTF-8.
        {200, "PIN ung\xFCltig", 18, "PIN ung\xC3\xBCltig"},
        {200, "sms sent successfully.", 18, "sms sent successfully."},
        {500, "<html>Refused: cn= pin=p&n=1</html>", 18, "<html>Refused: cn= pin=****</html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        peer.SetReply(c.status, c.answer);
        CServiceProviderCOMNET provider;
        // Only the send's result varies: a refused message leaves the connect before it and the
        // disconnect after it at 0.
        EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{0, c.result, 0}));
        EXPECT_EQ(provider.GetErrorText(), c.error);
    }
}

TEST_F(ComnetProvider, AFailedRequestEndsWithItsReasonAndNeverThePin) {
    rig.SetSetting(kSection, "Password", kPin);
    HttpPeer silent(HttpPeerOptions::Silent());
    HttpPeerOptions endlessOptions;
    endlessOptions.endless = true;
    HttpPeer endless(endlessOptions);
    HttpPeer large;
    // 100000 bytes exceed the bound of 65536, so this request ends by size and not by time.
    large.SetReply(200, std::string(100000, 'y'));
    struct Case {
        const HttpPeer* peer;
        std::string reason;
    };
    // The user is not set, so "cn=" is really empty, whereas "pin=" is empty because the error
    // text leaves out the PIN that was set.
    const std::vector<Case> cases = {
        {&silent, "Request exception: /send.php?cn=&pin=&number=+4917012345&text=Pump+1: no "
                  "answer from 127.0.0.1 within 30000 ms"},
        {&endless, "Request exception: /send.php?cn=&pin=&number=+4917012345&text=Pump+1: no "
                   "answer from 127.0.0.1 within 30000 ms"},
        {&large, "Request exception: /send.php?cn=&pin=&number=+4917012345&text=Pump+1: the "
                 "answer is longer than 65536 bytes and was cut there"},
    };
    for (const Case& c : cases) {
        UseServer(*c.peer);
        CServiceProviderCOMNET provider;
        provider.ConnectToService();
        ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
        auto call = MakeCall("Pump 1");
        provider.SendCall(*call);
        // The engine's turns go on while the server keeps the request.
        int turns = 0;
        const std::uint32_t start = RigClock::Elapsed();
        // Stands in for rig.Drive to count the turns. The limit of 100000 only keeps a provider
        // that never finishes from hanging the test.
        while (!provider.Run() && turns < 100000) {
            ++turns;
            // Real time for the server's bytes to come; the bound runs on the test clock.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Each turn is 100 ms on the test clock but about 1 ms of real time, so the 30000 ms
            // bound is reached after some 300 turns, well under the bound in real time.
            RigClock::Advance(100);
        }
        EXPECT_EQ(provider.GetResult(), 18);
        EXPECT_EQ(provider.GetErrorText(), c.reason);
        // The oversized answer may end long before the deadline, so the time checks hold only for
        // the two peers that run into it: 30000 ms / 100 ms per turn = 300 turns.
        if (c.peer != &large) {
            EXPECT_GE(turns, 300);
            EXPECT_GE(RigClock::Elapsed() - start, 30000U);
        }
        EXPECT_EQ(provider.GetErrorText().find("p%26n"), std::string::npos);
    }
}

// Covers a delivered and a refused message, since the PIN must stay out of the trace on both
// paths.
TEST_F(ComnetProvider, TheTraceNamesTheRequestAndTheReplacedCharactersButNeverThePin) {
    HttpPeer peer;
    UseServer(peer);
    rig.SetSetting(kSection, "Password", kPin);
    // Created before the first provider, so that the lines of both deliveries can reach it.
    ProcessTraceViewer viewer;
    for (const char* answer : {"SMS sent successfully.", "refused"}) {
        peer.SetReply(200, answer);
        CServiceProviderCOMNET provider;
        (void)Deliver(provider, "5 \xE2\x82\xAC and \xCF\x80");
    }
    ASSERT_TRUE(viewer.Settle());
    int requests = 0;
    int counted = 0;
    for (const std::string& text : viewer.Texts()) {
        EXPECT_EQ(text.find("p%26n"), std::string::npos) << text;
        EXPECT_EQ(text.find(kPin), std::string::npos) << text;
        // The comparison adds 0 or 1, so a line counts only if it matches completely, its newline
        // included. An extra field or a PIN in the line would leave the count short.
        requests += text == "CServiceProviderGatewayHttp::StateSendMessage: GET "
                            "/send.php?cn=&pin=&number=+4917012345&text=5+%3F+and+%3F\n";
        counted += text == "CServiceProviderCOMNET::BuildRequest: 2 character(s) beyond the "
                           "gateway's single-byte range sent as \"?\"\n";
    }
    // One line per delivery. Each text holds two characters outside the single-byte range, the
    // euro sign and pi, which the trace reports together as 2 in one line.
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(counted, 2);
}

TEST_F(ComnetProvider, AnHttpUrlWithAPinWarnsOnceForThreeCalls) {
    HttpPeerOptions options;
    // An address that no other test here uses: the warning comes once per host and not once per
    // provider, so a host already warned about could leave the log empty.
    options.bind = "127.0.0.2";
    HttpPeer peer(options);
    UseServer(peer, "127.0.0.2");
    rig.SetSetting(kSection, "Password", kPin);
    peer.SetReply(200, "SMS sent successfully.");
    for (int i = 0; i < 3; ++i) {
        CServiceProviderCOMNET provider;
        EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{0, 0, 0}))
            << provider.GetErrorText();
    }
    // The third request did arrive, so the single warning stands for three real sends.
    EXPECT_FALSE(peer.Head(3).empty());
    const auto log = rig.Engine().TakeLog();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_NE(log[0].second.find("127.0.0.2"), std::string::npos) << log[0].second;
    EXPECT_EQ(log[0].second.find(kPin), std::string::npos);
}

// First a delivery with a matching CA file, then three ways for the check to fail, each of which
// must end in the connect, before any request with the PIN is sent.
TEST_F(ComnetProvider, HttpsChecksTheCertificateAndNamesCurlsReason) {
    TempFolder certificates;
    const TestCertificate tls = MakeTestCertificate(certificates.Root());
    ASSERT_FALSE(tls.certificate.empty());
    HttpPeer peer(HttpPeerOptions::Tls(tls.certificate, tls.key));
    peer.SetReply(200, "SMS sent successfully.");
    rig.SetSetting(kSection, "Password", kPin);
    rig.SetSetting(kSection, "CAFile", tls.certificate);
    UseServer(peer, "localhost", "https");
    CServiceProviderCOMNET provider;
    EXPECT_EQ(Deliver(provider, "secure"), (std::vector<std::int32_t>{0, 0, 0}))
        << provider.GetErrorText();
    EXPECT_NE(peer.Head(1).find("&pin=p%26n%3D1&"), std::string::npos);
    // https sends the PIN protected: no warning.
    EXPECT_TRUE(rig.Engine().TakeLog().empty());

    // A certificate for another name, one nobody vouches for, a CA file that is not there.
    TempFolder other;
    // Makes a self-signed certificate that is valid only for gateway.invalid, with a key that
    // needs no passphrase, so the peer can load it unattended.
    platform::ChildSetup make;
    make.arguments = {"openssl",
                      "req",
                      "-x509",
                      "-newkey",
                      "ec",
                      "-pkeyopt",
                      "ec_paramgen_curve:prime256v1",
                      "-nodes",
                      "-keyout",
                      other.Path("key.pem"),
                      "-out",
                      other.Path("cert.pem"),
                      "-days",
                      "2",
                      "-subj",
                      "/CN=gateway.invalid",
                      "-addext",
                      "subjectAltName=DNS:gateway.invalid"};
    make.searchPath = true;
    auto child = platform::ChildProcess::Start(make);
    ASSERT_TRUE(child);
    // The wait is bounded; a timeout and a failing openssl both stop the test here, before a peer
    // is started with files that do not exist.
    const auto made = child->Wait(std::chrono::seconds(30));
    ASSERT_TRUE(made && made->exitCode == 0);
    HttpPeer misnamed(HttpPeerOptions::Tls(other.Path("cert.pem"), other.Path("key.pem")));
    struct Case {
        const HttpPeer* peer;
        std::string caFile;
        std::string reason;
    };
    // In the first case the CA file is the peer's own certificate, so it is trusted and only the
    // name is wrong. The second has no CA file for a certificate the system does not know, the
    // third names a file that does not exist yet.
    const std::vector<Case> cases = {
        {&misnamed, other.Path("cert.pem"), "subject name"},
        {&peer, "", "certificate"},
        {&peer, other.Path("missing.pem"), "missing.pem cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        UseServer(*c.peer, "127.0.0.1", "https");
        rig.SetSetting(kSection, "CAFile", c.caFile);
        CServiceProviderCOMNET refused;
        EXPECT_EQ(Deliver(refused, "never"), (std::vector<std::int32_t>{11, 0}));
        const std::string error = refused.GetErrorText();
        EXPECT_EQ(error.rfind("Could not connect to 127.0.0.1", 0), 0U) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find("p%26n"), std::string::npos);
    }
    // Neither server saw a request from the refused connects: the misnamed one has none at all,
    // and the other still has only the first delivery.
    EXPECT_EQ(misnamed.Head(1), "");
    EXPECT_EQ(peer.Head(2), "");

    // The CA file that was missing is read once it is there.
    std::filesystem::copy_file(tls.certificate, other.Path("missing.pem"));
    // The settings are still those of the loop's last case; only the file is new. The earlier
    // failure to read it must therefore not be remembered for later providers.
    CServiceProviderCOMNET later;
    EXPECT_EQ(Deliver(later, "later"), (std::vector<std::int32_t>{0, 0, 0}))
        << later.GetErrorText();
}

TEST_F(ComnetProvider, WithoutAServerTheConnectIsNotConfigured) {
    for (const std::string& url : {std::string(), std::string("http:///send.php")}) {
        // The first pass leaves the URL unset, and the error then quotes "/send.php", the value
        // used without a setting. The second pass has a scheme and a path but an empty host.
        if (!url.empty()) {
            rig.SetSetting(kSection, "URL", url);
        }
        CServiceProviderCOMNET provider;
        // Result 5 comes from the connect itself, so nothing is sent and the disconnect still ends
        // with 0.
        EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{5, 0}));
        EXPECT_NE(provider.GetErrorText().find("\"" + (url.empty() ? "/send.php" : url) +
                                               "\" names no server, not configured"),
                  std::string::npos)
            << provider.GetErrorText();
    }
}

} // namespace
