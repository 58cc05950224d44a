// The HTTP/XML SMS gateway provider on the provider rig against Python's
// http.server: the request document (checked by xmllint and as a tree by
// xml.etree, and byte for byte: attribute order, the blank before "/>",
// Greek and Chinese text in UTF-8, Content-Length in bytes), and the
// answers: tickets, gateway codes, an HTML page, document types with
// entities, 1 MB of garbage.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_simplewire.h"
#include "server/providers/gateway/tests/support/http_peer.h"

namespace {

using provider_test::ProviderLineRig;

constexpr const char* kSection = "simplewire";

// Each test runs a real provider against a real HTTP server. SetUp points the settings at the
// server's port, Deliver takes a provider through its steps, and the checks then read what the
// server kept or what the provider reports.
class SimpleWireProvider : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs against port 0.
        ASSERT_NE(peer.Port(), 0) << peer.StartError();
        rig.SetSetting(kSection, "URL", "127.0.0.1:" + std::to_string(peer.Port()) + "/wmp");
        rig.SetSetting(kSection, "User", "acct");
        rig.SetSetting(kSection, "Password", "s3cret");
    }

    // Returns one result per driven step. A good connect gives three entries (connect, send,
    // disconnect). A failed one leaves out the send and gives two, so {5, 0} means connect 5 and
    // disconnect 0.
    std::vector<std::int32_t> Deliver(CServiceProviderSimpleWire& provider,
                                      const std::string& text) {
        CPageCall call;
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_id = "R1";
        receiver.m_providerType = CServiceProviderSimpleWire::kTypeId;
        // The three parts reach the request joined behind a plus sign, as "+4917012345".
        receiver.m_phoneNumber = CPhoneNumber("49", "170", "12345", false);
        call.SetReceiver(&receiver);
        call.m_messageText = text;
        std::vector<std::int32_t> results;
        provider.ConnectToService();
        results.push_back(rig.Drive(provider));
        if (results.back() == 0) {
            provider.SendCall(call);
            results.push_back(rig.Drive(provider));
        }
        // The disconnect also runs after a failed connect, so the last entry is always its result.
        provider.DisconnectFromService();
        results.push_back(rig.Drive(provider));
        return results;
    }

    // The output of a shell command, its exit status appended.
    static std::string Run(const std::string& command) {
        std::string output;
        // The redirection puts the command's error output into the same pipe, and the echo after
        // it prints the command's status. A command that succeeds without a word therefore yields
        // exactly "exit 0\n", which the callers compare with.
        FILE* pipe = ::popen((command + " 2>&1; echo \"exit $?\"").c_str(), "r");
        if (pipe == nullptr) {
            return "cannot run " + command;
        }
        char chunk[512];
        // A line longer than 511 characters arrives in several pieces, which the appending joins
        // again.
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
            output += chunk;
        }
        ::pclose(pipe);
        return output;
    }

    ProviderLineRig rig;
    ScopedEnvironmentVariable home{"MOLTRANE_HOME", rig.Folder().Root()};
    HttpPeer peer;
    TempFolder work;
};

// The body of a kept request (behind the empty line).
std::string BodyOf(const std::string& request) {
    // The npos check matters: npos + 2 wraps round to 1, and substr(1) throws on the empty string
    // that stands for a request that never came. With the check such a request gives an empty body
    // and a plain comparison failure.
    const std::size_t end = request.find("\n\n");
    return end == std::string::npos ? std::string() : request.substr(end + 2);
}

TEST_F(SimpleWireProvider, TheRequestDocumentInOrderAndUtf8) {
    rig.SetSetting("Settings", "Number", "+49 30 1234");
    peer.SetReply(200, "<response><ticket id=\"T1\"/></response>");
    const std::string text = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                             "\xE4\xBD\xA0\xE5\xA5\xBD & <ok>";
    CServiceProviderSimpleWire provider;
    ASSERT_EQ(Deliver(provider, text), (std::vector<std::int32_t>{0, 0, 0}))
        << provider.GetErrorText();
    // Of the message text only the markup characters change: "&" becomes "&amp;", "<" becomes
    // "&lt;" and ">" becomes "&gt;". The Greek and Chinese bytes go through as they are, and no
    // XML declaration stands in front.
    const std::string expected =
        "<request version=\"3.0\" protocol=\"wmp\" type=\"submit\">"
        "<user agent=\"XML/SMS/1.0.0\" />"
        "<account id=\"acct\" password=\"s3cret\" />"
        "<source ton=\"0\" address=\"+49 30 1234\" />"
        "<destination ton=\"0\" address=\"+4917012345\" />"
        "<message text=\"" +
        std::string("\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                    "\xE4\xBD\xA0\xE5\xA5\xBD &amp; &lt;ok&gt;") +
        "\" /></request>";
    const std::string body = BodyOf(peer.Request(1));
    EXPECT_EQ(body, expected);
    const std::string head = peer.Head(1);
    // A search backwards from position 0 can match only at the start, so this tests that the head
    // begins with the request line.
    EXPECT_EQ(head.rfind("POST /wmp HTTP/1.1\r\n", 0), 0U) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos)
        << head;
    // 24 characters of text, 36 bytes of it in UTF-8.
    EXPECT_NE(head.find("\r\nContent-Length:" + std::to_string(expected.size()) + "\r\n"),
              std::string::npos)
        << head;
    // Together with the check above this pins the header's exact form: no blank after the colon,
    // unlike Content-Type.
    EXPECT_EQ(head.find("Content-Length: "), std::string::npos) << head;

    const std::string file = work.Path("request.xml");
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // xmllint opens it.
    std::ofstream(file, std::ios::binary) << body;
    EXPECT_EQ(Run("xmllint --noout " + file), "exit 0\n");
    // The same tree, attributes in the same order, the text read as UTF-8.
    const std::string tree = work.Path("expected.xml");
    // The text is written as numeric references, so the expected tree doesn't depend on any
    // encoding: &#922; is U+039A, the bytes CE 9A above.
    std::ofstream(tree, std::ios::binary)
        << "<request version='3.0' protocol='wmp' type='submit'><user agent='XML/SMS/1.0.0'/>"
           "<account id='acct' password='s3cret'/><source ton='0' address='+49 30 1234'/>"
           "<destination ton='0' address='+4917012345'/><message "
           "text='&#922;&#945;&#955;&#951;&#956;&#941;&#961;&#945; &#20320;&#22909; &amp; "
           "&lt;ok>'/></request>";
    EXPECT_EQ(Run(std::string(MOLTRANE_SYSTEM_PYTHON) + " " + MOLTRANE_SOURCE_DIR +
                  "/server/providers/gateway/tests/support/xml_request_compare.py " + file + " " +
                  tree),
              "exit 0\n");

    // Without the engine's number the source address is empty.
    rig.SetSetting("Settings", "Number", "");
    // The server numbers requests over its whole life, so this delivery is expected as request 2.
    // That also means connect and disconnect may send no request of their own.
    CServiceProviderSimpleWire anonymous;
    ASSERT_EQ(Deliver(anonymous, "x"), (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_NE(BodyOf(peer.Request(2)).find("<source ton=\"0\" address=\"\" />"), std::string::npos);
}

TEST_F(SimpleWireProvider, TheAnswerDecidesTheResult) {
    std::string garbage(1024 * 1024, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. The 1,048,576
    // bytes are 16 times the 65536 at which the answer is cut.
    std::mt19937 random(93);
    for (char& byte : garbage) {
        byte = static_cast<char>(random());
    }
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1000 and d
    // 10,000. The expected error text holds the document as sent, with none of this expanded.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE response [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><response><ticket id=\"&d;\"/></response>";
    // Resolving x would read a local file into the ticket id. The expected error repeats the
    // reference itself, not the contents of a file.
    const std::string external = "<!DOCTYPE response [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                 "<response><ticket id=\"&x;\"/></response>";
    const std::string refusedPrefix =
        "the answer declares a document type or entities, which are refused: ";
    // The unclosed <br> makes this malformed as XML, and the page is expected back unchanged as
    // the error text.
    const std::string html = "<html><body>Gateway down<br></body></html>";
    struct Case {
        std::string label;
        std::string answer;
        std::int32_t result;
        std::string error;
    };
    // A ticket counts as success alone or beside code 50, but code 50 without a ticket is 18. Code
    // 321 gives 5 even with a ticket, and a ticket under another root element gives 18. In the 430
    // case the configured password comes back in the answer and must be masked in the error text.
    const std::vector<Case> cases = {
        {"ticket", "<response><ticket id=\"T1\"/></response>", 0, ""},
        {"50 ticket", "<response><error code=\"50\"/><ticket id=\"T2\"/></response>", 0, ""},
        {"50", "<response><error code=\"50\"/></response>", 18,
         "<response><error code=\"50\"/></response>"},
        {"321", "<response><error code=\"321\"/><ticket id=\"T3\"/></response>", 5,
         "<response><error code=\"321\"/><ticket id=\"T3\"/></response>"},
        {"430", "<response><error code=\"430\" text=\"acct s3cret\"/></response>", 39,
         "<response><error code=\"430\" text=\"acct ****\"/></response>"},
        {"html", html, 18, html},
        {"root", "<reply><ticket id=\"T4\"/></reply>", 18, "<reply><ticket id=\"T4\"/></reply>"},
        {"bomb", bomb, 18, refusedPrefix + bomb},
        {"external", external, 18, refusedPrefix + external},
        {"garbage", garbage, 18,
         "Request exception: http://127.0.0.1:" + std::to_string(peer.Port()) +
             "/wmp: the answer is longer than 65536 bytes and was cut there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The status is 200 throughout, so only the body can make the results differ.
        peer.SetReply(200, c.answer);
        CServiceProviderSimpleWire provider;
        // A bad answer shows only in the send result; connect and disconnect still give 0.
        EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{0, c.result, 0}));
        EXPECT_EQ(provider.GetErrorText(), c.error);
    }
}

TEST_F(SimpleWireProvider, WithoutAServerTheConnectIsNotConfigured) {
    rig.SetSetting(kSection, "URL", "");
    CServiceProviderSimpleWire provider;
    // Two entries: the connect itself ends with 5, so nothing is sent.
    EXPECT_EQ(Deliver(provider, "x"), (std::vector<std::int32_t>{5, 0}));
    EXPECT_NE(provider.GetErrorText().find("names no server, not configured"), std::string::npos)
        << provider.GetErrorText();
}

} // namespace
