// Deliveries to real servers: aiosmtpd on loopback records the mails as it
// received them and Python's email package reads them back; the scripted
// stand-in plays what aiosmtpd will not (refused recipients, late replies).
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "base/tests/support/test_trace_viewer.h"
#include "platform/tests/support/temp_folder.h"
#include "server/mail/base64.h"
#include "server/mail/mime_message.h"
#include "server/mail/smtp.h"
#include "server/mail/tests/support/scripted_smtp_server.h"
#include "server/mail/tests/support/smtp_peers.h"

using namespace smtp_script;

namespace {

// Gives the digest as 64 lowercase hex digits, the form in which the sink's summary lists
// attachments.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // High half first: 0x3c gives 3 and then 12, so "3c".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// The summary lists texts in base64, which lets a text with line breaks be compared as one line.
// The TLS test also uses it to look for the login in the form AUTH sends.
std::string Base64(const std::string& text) {
    return CBase64().Encode(text);
}

::testing::AssertionResult Contains(const std::vector<std::string>& lines,
                                    const std::string& line) {
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
        return ::testing::AssertionSuccess();
    }
    // A failed search prints all the lines, since the missing one alone would not show what
    // arrived instead.
    std::string all;
    for (const std::string& l : lines) {
        all += "\n  " + l;
    }
    return ::testing::AssertionFailure() << "no line \"" << line << "\" in" << all;
}

// Adds one recipient of each kind. The order To, Cc, Bcc matters: the scripts answer RCPT commands
// in this order, and the expected envelopes and error texts list the addresses in it. The body
// stays unset, so each test supplies its own where it needs one.
void Fill(CMailMessage& message) {
    message.m_sender = "Alarm Server <alarm@plant.test>";
    message.m_subject = "Boiler 2";
    message.AddRecipient("ops@plant.test", "Ops", RECIPIENT_TO);
    message.AddRecipient("chief@plant.test", "", RECIPIENT_CC);
    message.AddRecipient("audit@plant.test", "", RECIPIENT_BCC);
}

TEST(SmtpAiosmtpd, PlainMailArrivesAsSentWithBccOnlyInTheEnvelope) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    CSMTP smtp("127.0.0.1", sink.Port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.IsClearText());
    CMailMessage message;
    Fill(message);
    // Three of these lines begin with a dot. Without dot stuffing the line with the single dot
    // would end the mail early, and the other two would each lose a dot at the receiver.
    const std::string body = "Pressure high.\r\n.\r\n..two dots\r\n.lead\r\nend";
    message.m_body = body;
    ASSERT_TRUE(smtp.SendMessage(&message)) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect()) << smtp.GetErrorText();
    ASSERT_TRUE(sink.WaitForMail(1));
    // The byte form: the header, the body with its dots restored, and the
    // empty line before the final dot.
    EXPECT_EQ(sink.Data(1), message.m_header + body + "\r\n\r\n");
    const auto envelope = sink.Envelope(1);
    // The envelope holds bare addresses, so the sender's display name is gone. The Bcc recipient
    // gets its own RCPT like the others.
    EXPECT_EQ(envelope,
              (std::vector<std::string>{"from alarm@plant.test", "rcpt ops@plant.test",
                                        "rcpt chief@plant.test", "rcpt audit@plant.test"}));
    const auto summary = sink.Summary(1);
    // A recipient with a name appears as name and address; one with an empty name, like the Cc
    // below, as the bare address.
    EXPECT_TRUE(Contains(summary, "header To Ops <ops@plant.test>"));
    EXPECT_TRUE(Contains(summary, "header Cc chief@plant.test"));
    EXPECT_TRUE(Contains(summary, "header Subject Boiler 2"));
    // The Bcc address may stand in the envelope but nowhere in the mail, so no line of the summary
    // may mention it.
    for (const std::string& line : summary) {
        EXPECT_EQ(line.find("audit"), std::string::npos) << line;
    }
}

// Sends a text, an HTML part and six attachments in one mail and compares each as Python's parser
// reads it back.
TEST(SmtpAiosmtpd, MimeMailCarriesTextHtmlAndAttachmentsIntact) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    TempFolder folder;
    struct File {
        std::string name;
        std::string bytes;
    };
    std::vector<File> files;
    // The sizes cover every remainder of base64's groups of three bytes: 0, 54 and 108 leave none,
    // 1 leaves one byte and 5 MiB (5242880) leaves two, so each form of padding occurs. Size 0 is
    // the empty attachment.
    for (const std::size_t size : {0, 1, 54, 108, 5 * 1024 * 1024}) {
        std::string bytes(size, '\0');
        // The seed depends only on the size, so each run sends the same bytes and a failure can be
        // repeated.
        std::uint32_t seed = static_cast<std::uint32_t>(size) + 1;
        for (char& byte : bytes) {
            seed = seed * 1103515245u + 12345u;
            // Takes the top byte, because the low bits of such a generator repeat after a short
            // period. The unsigned multiplication above wraps modulo 2^32, which is well defined.
            byte = static_cast<char>(seed >> 24);
        }
        files.push_back({"file" + std::to_string(size) + ".bin", bytes});
    }
    // A file name outside ASCII must be encoded in the part's header; the summary has to show it
    // decoded again.
    files.push_back({"Grüße.txt", "umlaut name"});
    CMIMEMessage message;
    Fill(message);
    const std::string text = "Kessel 2: Druck zu hoch, Temperatur 95 °C.\r\n.\r\nEnde";
    message.m_body = text;
    for (const File& file : files) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the message gets its path.
        std::ofstream(folder.Path(file.name), std::ios::binary) << file.bytes;
        message.AddMIMEPart(folder.Path(file.name), kMimeAppOctetStream, "", kMimeBase64, true);
    }
    const std::string html = "<html><body><p>Kessel 2 – Druck</p></body></html>";
    // Here the last argument is false and the first is the content itself; for the files above it
    // is true and the first is a path. The HTML holds a dash outside ASCII although 7 bit is asked
    // for, and it must still arrive unchanged.
    message.AddMIMEPart(html, kMimeTextHtml, "", kMime7Bit, false);

    CSMTP smtp("127.0.0.1", sink.Port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    ASSERT_TRUE(smtp.SendMessage(&message)) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect());
    ASSERT_TRUE(sink.WaitForMail(1));
    const auto summary = sink.Summary(1);
    EXPECT_TRUE(Contains(summary, "text text/plain " + Base64(text))) << text;
    EXPECT_TRUE(Contains(summary, "text text/html " + Base64(html)));
    for (const File& file : files) {
        // Name, size and hash stand in one line, so a change in any of them makes the line
        // missing, and a failure does not print 5 MiB of data.
        EXPECT_TRUE(Contains(summary, "part application/octet-stream " + file.name + " " +
                                          std::to_string(file.bytes.size()) + " " +
                                          Sha256(file.bytes)))
            << file.name;
    }
}

TEST(SmtpAiosmtpd, LoginOverPlainConnectionIsReportedAsClearText) {
    AiosmtpdSink sink({"operator", "Plain-Pa55", {}});
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    CSMTP smtp("127.0.0.1", sink.Port());
    smtp.SetLogin("operator", "Plain-Pa55");
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.IsClearText());
    CMailMessage message;
    Fill(message);
    message.m_body = "logged in";
    EXPECT_TRUE(smtp.SendMessage(&message)) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_TRUE(sink.WaitForMail(1));

    // A second client with a wrong password against the same sink: the server's 535 must make
    // Connect fail and must be the start of the error text.
    CSMTP wrong("127.0.0.1", sink.Port());
    wrong.SetLogin("operator", "wrong");
    EXPECT_FALSE(wrong.Connect());
    EXPECT_EQ(wrong.GetErrorText().substr(0, 4), "535 ") << wrong.GetErrorText();
}

// The relay between client and sink records what the client puts on the wire, so the test can look
// at the bytes themselves and not just at what the client reports.
TEST(SmtpAiosmtpd, LoginAfterStartTlsNeverCrossesTheWireInClear) {
    TempFolder folder;
    const TestCertificate certificate = MakeTestCertificate(folder.Root());
    ASSERT_FALSE(certificate.certificate.empty());
    AiosmtpdSink sink({"operator", "Tls-Pa55word", certificate});
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    RecordingRelay relay(sink.Port());
    CSMTP smtp("127.0.0.1", relay.Port());
    smtp.SetLogin("operator", "Tls-Pa55word");
    // The certificate is handed over as its own CA file, which is what lets the client accept it.
    // The next test leaves this call out and must fail.
    smtp.SetCAFile(certificate.certificate);
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    EXPECT_FALSE(smtp.IsClearText());
    CMailMessage message;
    Fill(message);
    message.m_body = "over TLS";
    ASSERT_TRUE(smtp.SendMessage(&message)) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect());
    ASSERT_TRUE(sink.WaitForMail(1));
    // Shows that the text did arrive. Its absence from the recorded bytes below is therefore due
    // to the encryption and not to a mail that was never sent.
    EXPECT_NE(sink.Data(1).find("over TLS"), std::string::npos);
    const std::string wire = relay.ClientBytes();
    // STARTTLS comes before the handshake and so must be readable. It also proves that the relay
    // recorded this session.
    EXPECT_NE(wire.find("STARTTLS\r\n"), std::string::npos);
    // AUTH sends base64, so looking for the plain password alone would prove little. Both forms of
    // it, the encoded user name and the mail's text are searched for.
    for (const std::string& secret : {std::string("Tls-Pa55word"), Base64("Tls-Pa55word"),
                                      Base64("operator"), std::string("over TLS")}) {
        EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
    }
}

TEST(SmtpAiosmtpd, CertificateNotTrustedEndsTheConnectBeforeTheLogin) {
    TempFolder folder;
    const TestCertificate certificate = MakeTestCertificate(folder.Root());
    ASSERT_FALSE(certificate.certificate.empty());
    AiosmtpdSink sink({"operator", "Tls-Pa55word", certificate});
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    RecordingRelay relay(sink.Port());
    // The system's CA store does not know the test's certificate; nor does
    // "localhost" stand in it under another name than the one connected to.
    CSMTP smtp("127.0.0.1", relay.Port());
    smtp.SetLogin("operator", "Tls-Pa55word");
    EXPECT_FALSE(smtp.Connect());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(smtp.GetErrorText().rfind("TLS error: ", 0), 0u) << smtp.GetErrorText();
    EXPECT_FALSE(smtp.IsConnected());
    // The failure must come before the login: no AUTH command may have gone out in clear after the
    // handshake broke off.
    EXPECT_EQ(relay.ClientBytes().find("AUTH"), std::string::npos);
}

TEST(SmtpAiosmtpd, UnreadableAttachmentFailsTheMailBeforeAnythingIsSent) {
    AiosmtpdSink sink;
    ASSERT_NE(sink.Port(), 0) << sink.StartError();
    RecordingRelay relay(sink.Port());
    CSMTP smtp("127.0.0.1", relay.Port());
    // The connection stands before the message is built, so the failure below can come only from
    // the attachment.
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    CMIMEMessage message;
    Fill(message);
    message.m_body = "see attachment";
    message.AddMIMEPart("/nonexistent/plan.pdf", kMimeAppOctetStream, "", kMimeBase64, true);
    EXPECT_FALSE(smtp.SendMessage(&message));
    EXPECT_EQ(smtp.GetErrorText(), "Unable to read the attachment /nonexistent/plan.pdf");
    // The failed mail must leave the session usable: QUIT still gets its answer.
    EXPECT_TRUE(smtp.Disconnect());
    // The search is case sensitive and uses the client's own spelling, the same as in Transaction.
    EXPECT_EQ(relay.ClientBytes().find("MAIL From"), std::string::npos);
}

// Frames `middle` with the opening, the MAIL command for the sender that Fill sets, and the QUIT.
// `middle` starts with the first RCPT and must contain the replies to all it reads, because the
// client waits for each of them before it goes on.
std::vector<SmtpStep> Transaction(const std::vector<SmtpStep>& middle) {
    std::vector<SmtpStep> script = Opening();
    script.push_back(Read("MAIL From: <alarm@plant.test>"));
    script.push_back(Say("250 sender ok\r\n"));
    script.insert(script.end(), middle.begin(), middle.end());
    script.push_back(Read("QUIT"));
    script.push_back(Say("221 bye\r\n"));
    return script;
}

// One refusal does not stop the mail. SendMessage returns true and still leaves the refused
// address with the server's reply in the error text, so a caller has to read that text after a
// success as well.
TEST(SmtpStandIn, OneRefusedRecipientOfThreeStillDelivers) {
    ScriptedSmtpServer server(Transaction(
        {Read("RCPT TO: <ops@plant.test>"), Say("250 ok\r\n"), Read("RCPT TO: <chief@plant.test>"),
         Say("550 no such user\r\n"), Read("RCPT TO: <audit@plant.test>"), Say("250 ok\r\n"),
         Read("DATA"), Say("354 go on\r\n"), ReadData(), Say("250 queued\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    CMailMessage message;
    Fill(message);
    message.m_body = "text";
    EXPECT_TRUE(smtp.SendMessage(&message));
    EXPECT_EQ(smtp.GetErrorText(), "Recipient refused: chief@plant.test (550 no such user)");
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// With all three refused, the client must send RSET in place of DATA and report failure. The three
// codes differ, so the joined text shows that each address is paired with its own reply.
TEST(SmtpStandIn, NoRecipientAcceptedResetsAndFails) {
    ScriptedSmtpServer server(
        Transaction({Read("RCPT TO: "), Say("550 no\r\n"), Read("RCPT TO: "), Say("551 no\r\n"),
                     Read("RCPT TO: "), Say("552 no\r\n"), Read("RSET"), Say("250 reset\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    CMailMessage message;
    Fill(message);
    EXPECT_FALSE(smtp.SendMessage(&message));
    EXPECT_EQ(smtp.GetErrorText(),
              "Recipient refused: ops@plant.test (550 no); chief@plant.test (551 no); "
              "audit@plant.test (552 no)");
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// Both replies arrive together after DATA. The client must pass over the stray 250 and begin the
// body only at the 354; taking the 250 for the answer would make it fail or send too early.
TEST(SmtpStandIn, LateReplyBeforeTheDataGoAhead) {
    ScriptedSmtpServer server(
        Transaction({Read("RCPT TO: "), Say("250 ok\r\n"), Read("RCPT TO: "), Say("250 ok\r\n"),
                     Read("RCPT TO: "), Say("250 ok\r\n"), Read("DATA"),
                     Say("250 late\r\n354 go on\r\n"), ReadData(), Say("250 queued\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    CMailMessage message;
    Fill(message);
    message.m_body = ".";
    EXPECT_TRUE(smtp.SendMessage(&message)) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect());
    // Read from the left: the end of the header, the body "." doubled to "..", its line end, the
    // empty line, and the single dot that ends the mail.
    EXPECT_NE(server.Received().find("\r\n\r\n..\r\n\r\n.\r\n"), std::string::npos);
}

// The connection is checked before the recipients, so the same message gives two different errors.
// Cc and Bcc alone do not count as recipients.
TEST(SmtpStandIn, MessageWithoutToRecipientSendsNothing) {
    ScriptedSmtpServer server(Join(Opening(), {Read("QUIT"), Say("221 bye\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    CMailMessage message;
    message.m_sender = "alarm@plant.test";
    message.AddRecipient("chief@plant.test", "", RECIPIENT_CC);
    message.AddRecipient("audit@plant.test", "", RECIPIENT_BCC);
    EXPECT_FALSE(smtp.SendMessage(&message));
    EXPECT_EQ(smtp.GetErrorText(), "Must be connected");
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    EXPECT_FALSE(smtp.SendMessage(&message));
    EXPECT_EQ(smtp.GetErrorText(), "No Recipients");
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_EQ(server.Received().find("MAIL"), std::string::npos);
}

// Only a dot at the start of a line is doubled: "." becomes "..", ".." becomes "...", and "x."
// stays. An empty body stays empty.
TEST(SmtpStandIn, StuffedBodyDoublesLeadingDots) {
    EXPECT_EQ(CSMTP::BuildStuffedBody(".\r\n.x\r\nx.\r\n..\r\n"), "..\r\n..x\r\nx.\r\n...\r\n");
    EXPECT_EQ(CSMTP::BuildStuffedBody(""), "");
}

} // namespace

namespace {

// What the client sends is traced with its first 1000 characters, what it
// receives with its first 200, both under user trace 4.
TEST(SmtpStandIn, TracesAreCutAt1000And200Characters) {
    ProcessTraceViewer viewer;
    // 4 + 400 + 2 characters for the first line and 8 for the second make 414 in all, well over
    // the 200 that are traced.
    const std::string longReply = "250-" + std::string(400, 'r') + "\r\n250 ok\r\n";
    ScriptedSmtpServer server(
        Transaction({Read("RCPT TO: "), Say(longReply), Read("RCPT TO: "), Say("250 ok\r\n"),
                     Read("RCPT TO: "), Say("250 ok\r\n"), Read("DATA"), Say("354 go on\r\n"),
                     ReadData(), Say("250 queued\r\n")}));
    CSMTP smtp("127.0.0.1", server.Port());
    ASSERT_TRUE(smtp.Connect()) << smtp.GetErrorText();
    CMailMessage message;
    Fill(message);
    message.m_body = std::string(3000, 'b');
    ASSERT_TRUE(smtp.SendMessage(&message)) << smtp.GetErrorText();
    EXPECT_TRUE(smtp.Disconnect());
    ASSERT_TRUE(viewer.Settle());
    bool sentSeen = false;
    bool receivedSeen = false;
    for (const std::string& text : viewer.Texts()) {
        // The number in brackets is the full length, 3000 characters and a line end, while the
        // text stops after 1000. The comparison covers the whole trace, so one character more or
        // less fails.
        sentSeen |= text == "SMTP TX(3002): " + std::string(1000, 'b') + "\n";
        // "250-" takes 4 of the 200 characters, which leaves 196 of the r's.
        receivedSeen |= text == "SMTP RX(" + std::to_string(longReply.size()) + "): 250-" +
                                    std::string(196, 'r') + "\n";
    }
    EXPECT_TRUE(sentSeen);
    EXPECT_TRUE(receivedSeen);
}

} // namespace
