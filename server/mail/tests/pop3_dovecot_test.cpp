// The POP3 client and the received-mail parser against dovecot: mails that
// Python's email package wrote are counted, retrieved over STLS and parsed
// to what Python put in; deletion, a wrong password, an untrusted
// certificate, and a server without TLS that is read and reported as clear.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/mail/mail_message.h"
#include "server/mail/pop3.h"
#include "server/mail/tests/support/dovecot_server.h"

namespace {

// These names are both the values of the X-Case header and the keys for the server's expected
// texts, and their number is the expected mailbox size. A new case therefore needs a matching mail
// on the server side.
const std::vector<std::string> kCases = {"plain",       "quoted",     "base64", "latin9",
                                         "alternative", "attachment", "folded", "big"};

// Line ends as LF and no trailing line ends: Python hands texts with LF.
std::string Normal(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays and would show as a
        // difference. For example, "a\r\nb\r\n\r\n" becomes "a\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result.push_back(text[i]);
    }
    while (!result.empty() && result.back() == '\n') {
        result.pop_back();
    }
    return result;
}

// Builds one line of name, tab and address per recipient, in index order, the form in which the
// expected lists are kept. With no recipients the result is empty.
std::string Recipients(const CMailMessage& message, int kind) {
    std::string lines;
    for (int i = 0; i < message.GetRecipientCount(kind); ++i) {
        std::string address;
        std::string name;
        message.GetRecipient(address, name, i, kind);
        lines += name + "\t" + address + "\n";
    }
    return lines;
}

std::string CaseOf(const CMailMessage& message) {
    const std::size_t at = message.m_header.find("X-Case: ");
    if (at == std::string::npos) {
        return {};
    }
    // 8 is the length of "X-Case: "; the value runs up to the CR that ends the header line.
    const std::size_t start = at + 8;
    return message.m_header.substr(start, message.m_header.find('\r', start) - start);
}

// The fixture holds nothing: each test starts its own server, so mails deleted in one test are not
// missing in another.
class Pop3Dovecot : public ::testing::Test {};

TEST_F(Pop3Dovecot, MailsFromPythonAreRetrievedOverStlsAndParsed) {
    DovecotServer server(true);
    // Port 0 means that the server did not start, and StartError then tells why.
    ASSERT_NE(server.Port(), 0) << server.StartError();
    CPOP3 pop3("127.0.0.1", server.Port(), DovecotServer::kUser, DovecotServer::kPassword);
    // The certificate file must be set before Connect, which already performs the TLS handshake.
    pop3.SetCAFile(server.CertificateFile());
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    EXPECT_FALSE(pop3.IsClearText());
    // Stops here on a wrong count, because the loop asks for each number up to the size of kCases.
    // POP3 numbers messages from 1.
    ASSERT_EQ(pop3.GetMessageCount(), static_cast<int>(kCases.size()));

    std::vector<std::string> seen;
    for (int number = 1; number <= static_cast<int>(kCases.size()); ++number) {
        CMailMessage message;
        ASSERT_TRUE(pop3.RetrieveMessage(number, message)) << pop3.GetStatusText();
        // The mail itself tells which case it is, so the order in which the server lists the mails
        // does not matter.
        const std::string name = CaseOf(message);
        seen.push_back(name);
        EXPECT_EQ(message.m_sender, server.Expected(name, "from")) << name;
        EXPECT_EQ(message.m_subject, server.Expected(name, "subject")) << name;
        EXPECT_EQ(Recipients(message, RECIPIENT_TO), server.Expected(name, "to")) << name;
        EXPECT_EQ(Recipients(message, RECIPIENT_CC), server.Expected(name, "cc")) << name;
        EXPECT_EQ(Normal(message.m_body), Normal(server.Expected(name, "body"))) << name;
        EXPECT_EQ(Normal(message.m_htmlBody), Normal(server.Expected(name, "html"))) << name;
        EXPECT_EQ(message.m_parseStatus, "") << name;
        // Guards the body comparison above, which two empty texts would pass as well.
        EXPECT_FALSE(server.Expected(name, "body").empty()) << name;
        if (name == "folded") {
            // Proves that the raw header really contained a folded line, so that the case tests
            // unfolding.
            EXPECT_NE(message.m_header.find("\r\n "), std::string::npos) << "not folded";
        }
        if (name == "big") {
            EXPECT_GT(message.m_body.size(), 2000000U);
        }
    }
    // Sorting both sides ignores the order but still finds a case that is missing or was delivered
    // twice.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> all = kCases;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all);
    EXPECT_TRUE(pop3.Disconnect()) << pop3.GetStatusText();
}

// In POP3, deletion only marks a message; the server removes it when the session ends with QUIT.
// The first session is therefore closed properly before a second one counts the mails.
TEST_F(Pop3Dovecot, DeletedMailIsGoneAfterQuit) {
    DovecotServer server(true);
    ASSERT_NE(server.Port(), 0) << server.StartError();
    {
        CPOP3 pop3("127.0.0.1", server.Port(), DovecotServer::kUser, DovecotServer::kPassword);
        pop3.SetCAFile(server.CertificateFile());
        ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
        EXPECT_TRUE(pop3.DeleteMessage(1));
        EXPECT_TRUE(pop3.DeleteMessage(2));
        // A message already marked counts as gone within the same session, so deleting it again
        // fails, just like a number that never existed.
        EXPECT_FALSE(pop3.DeleteMessage(1));
        EXPECT_EQ(pop3.GetStatusText(), "Could not DELEte message");
        EXPECT_FALSE(pop3.DeleteMessage(99));
        EXPECT_TRUE(pop3.Disconnect()) << pop3.GetStatusText();
    }
    CPOP3 again("127.0.0.1", server.Port(), DovecotServer::kUser, DovecotServer::kPassword);
    again.SetCAFile(server.CertificateFile());
    ASSERT_TRUE(again.Connect()) << again.GetStatusText();
    // Of eight mails six remain, numbered anew from 1 to 6, so asking for number 8 must fail.
    EXPECT_EQ(again.GetMessageCount(), static_cast<int>(kCases.size()) - 2);
    CMailMessage message;
    EXPECT_FALSE(again.RetrieveMessage(static_cast<int>(kCases.size()), message));
    EXPECT_EQ(again.GetStatusText(), "RETRieve failed");
    // A refused retrieval is an answer like any other and leaves the session open.
    EXPECT_TRUE(again.IsConnected());
}

TEST_F(Pop3Dovecot, WrongPasswordAndUntrustedCertificateAreRefused) {
    DovecotServer server(true);
    ASSERT_NE(server.Port(), 0) << server.StartError();
    CPOP3 wrong("127.0.0.1", server.Port(), DovecotServer::kUser, "falsch");
    // With the certificate accepted, the password is the only thing left that can make Connect
    // fail.
    wrong.SetCAFile(server.CertificateFile());
    EXPECT_FALSE(wrong.Connect());
    EXPECT_EQ(wrong.GetStatusText(), "Invalid username/password combination");
    EXPECT_FALSE(wrong.IsConnected());

    // The system's CA store does not know the test's certificate.
    CPOP3 untrusted("127.0.0.1", server.Port(), DovecotServer::kUser, DovecotServer::kPassword);
    EXPECT_FALSE(untrusted.Connect());
    // rfind with position 0 tests for a prefix only, as the rest of the message depends on the TLS
    // library.
    EXPECT_EQ(untrusted.GetStatusText().rfind("TLS error: ", 0), 0U) << untrusted.GetStatusText();
}

TEST_F(Pop3Dovecot, ServerWithoutStlsIsReadAndReportedAsClearText) {
    DovecotServer server(false);
    ASSERT_NE(server.Port(), 0) << server.StartError();
    CPOP3 pop3("127.0.0.1", server.Port(), DovecotServer::kUser, DovecotServer::kPassword);
    ASSERT_TRUE(pop3.Connect()) << pop3.GetStatusText();
    // Connect succeeds without encryption here, so a caller who cares has to ask IsClearText.
    EXPECT_TRUE(pop3.IsClearText());
    ASSERT_EQ(pop3.GetMessageCount(), static_cast<int>(kCases.size()));
    CMailMessage message;
    ASSERT_TRUE(pop3.RetrieveMessage(1, message)) << pop3.GetStatusText();
    const std::string name = CaseOf(message);
    EXPECT_EQ(message.m_subject, server.Expected(name, "subject"));
    EXPECT_EQ(Normal(message.m_body), Normal(server.Expected(name, "body")));
    EXPECT_TRUE(pop3.Disconnect());
}

} // namespace
