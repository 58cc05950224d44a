// The received-mail parser on hand-made mails: header fields wherever they
// stand, encoded words, byte-stuffing, the transfer encodings and charsets,
// multipart bodies, and hostile mails that hit the parser's bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/mail/mail_message.h"
#include "server/mail/received_mail.h"

namespace {

// The header goes first, because the body is decoded by the type and transfer encoding named
// there. The body is parsed whatever ParseHeader returned, so a test can look at both after an
// incomplete header.
CMailMessage Parsed(std::string header, std::string body, int* headerResult = nullptr) {
    CMailMessage message;
    message.m_header = std::move(header);
    message.m_body = std::move(body);
    const int result = message.ParseHeader();
    if (headerResult != nullptr) {
        *headerResult = result;
    }
    message.ParseBody();
    return message;
}

// Lists the recipients of one kind in order, as "name <address>" or as the bare address if there
// is no name, so that a test can compare the whole list at once.
std::vector<std::string> Addresses(const CMailMessage& message, int kind) {
    std::vector<std::string> texts;
    for (int i = 0; i < message.GetRecipientCount(kind); ++i) {
        std::string address;
        std::string name;
        message.GetRecipient(address, name, i, kind);
        texts.push_back(name.empty() ? address : name + " <" + address + ">");
    }
    return texts;
}

TEST(ReceivedMailHeader, FieldsAreFoundOnAnyLineInAnyCaseAndUnfolded) {
    // Starts with the opposite of the expected value, so a result that is never stored fails the
    // test.
    int result = 0;
    const CMailMessage message = Parsed("FROM: Leitstand <leit@plant.test>\r\n"
                                        "received: by relay\r\n"
                                        "to: a@x.test,\r\n \"Meier, Jo\" <jo@x.test>; c@x.test\r\n"
                                        "Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
                                        "CC: \"Kurz\" <k@x.test>\r\n"
                                        "Subject: Pumpe 3\r\n\tausgefallen\r\n"
                                        "content-transfer-encoding: 7bit",
                                        "Text\r\n", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(message.m_sender, "Leitstand <leit@plant.test>");
    // Commas and semicolons both separate recipients, but the comma inside the quoted name does
    // not. The quotes themselves are dropped.
    EXPECT_EQ(Addresses(message, RECIPIENT_TO),
              (std::vector<std::string>{"a@x.test", "Meier, Jo <jo@x.test>", "c@x.test"}));
    EXPECT_EQ(Addresses(message, RECIPIENT_CC), (std::vector<std::string>{"Kurz <k@x.test>"}));
    // Unfolding removes only the line break; the tab that began the next line stays.
    EXPECT_EQ(message.m_subject, "Pumpe 3\tausgefallen");
    // This field is the last of the header and has no line break behind it, yet it is read.
    EXPECT_EQ(message.m_transferEncoding, "7bit");
    EXPECT_TRUE(message.m_date.GetStatus() == COleDateTime::valid);
    // A COleDateTime that was never set is valid as well and has the value 0, so the status alone
    // would not prove that the date was read.
    EXPECT_NE(message.m_date.GetValue(), 0.0);
    EXPECT_EQ(message.m_body, "Text\r\n");
}

TEST(ReceivedMailHeader, AMissingFieldGivesZeroAndTheOthersStay) {
    int result = 1;
    // The header lacks a Subject, and that alone turns the result to 0. The fields that are there
    // are still taken over.
    const CMailMessage message = Parsed("From: a@x.test\r\nTo: b@x.test\r\nDate: now", "", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.m_sender, "a@x.test");
    EXPECT_EQ(Addresses(message, RECIPIENT_TO), (std::vector<std::string>{"b@x.test"}));
}

TEST(ReceivedMailHeader, EncodedWords) {
    struct Case {
        const char* subject;
        const char* decoded;
    };
    // The results are UTF-8 whatever charset the word names: B1 in iso-8859-2 becomes C4 85. The
    // letter for the encoding counts in either case. In the folded pair the one blank that remains
    // comes from the "_" inside the second word, not from the fold.
    const Case cases[] = {
        {"=?iso-8859-1?Q?Gr=FC=DFe?= aus Halle", "Gr\xC3\xBC\xC3\x9F"
                                                 "e aus Halle"},
        {"=?utf-8?b?R3LDvMOfZQ==?=", "Gr\xC3\xBC\xC3\x9F"
                                     "e"},
        // Folded between two words: the blank between them goes.
        {"=?utf-8?q?Alarm_K=C3=BChlung?=\r\n =?utf-8?q?_Halle_2?=", "Alarm K\xC3\xBChlung Halle 2"},
        {"=?iso-8859-2?q?=B1?=", "\xC4\x85"},
        // No words: left as they stand.
        {"=?utf-8?x?abc?= and =?broken", "=?utf-8?x?abc?= and =?broken"},
        {"100% \"quoted\" =?", "100% \"quoted\" =?"},
    };
    for (const Case& c : cases) {
        const CMailMessage message = Parsed(
            std::string("From: a@x.test\r\nTo: b@x.test\r\nDate: x\r\nSubject: ") + c.subject, "");
        EXPECT_EQ(message.m_subject, c.decoded) << c.subject;
    }
    const CMailMessage named =
        Parsed("From: =?utf-8?q?J=C3=BCrgen?= <j@x.test>\r\nTo: =?utf-8?q?M=C3=BCller=2C_H?= "
               "<m@x.test>\r\nDate: x\r\nSubject: s",
               "");
    EXPECT_EQ(named.m_sender, "J\xC3\xBCrgen <j@x.test>");
    // The "=2C" in the encoded name is a comma, yet it does not split the recipient in two.
    EXPECT_EQ(Addresses(named, RECIPIENT_TO),
              (std::vector<std::string>{"M\xC3\xBCller, H <m@x.test>"}));
}

TEST(ReceivedMailBody, ByteStuffingGoesFromEveryLine) {
    // Exactly one leading dot goes from each line, the first line included: ".." becomes "." and
    // "...x" becomes "..x". A dot elsewhere in the line stays.
    const CMailMessage message =
        Parsed("From: a\r\nTo: b\r\nDate: c\r\nSubject: d", "..\r\n...x\r\n.y\r\nz.\r\n");
    EXPECT_EQ(message.m_body, ".\r\n..x\r\ny\r\nz.\r\n");
}

TEST(ReceivedMailBody, TransferEncodingsAndCharsets) {
    struct Case {
        const char* name;
        const char* fields;
        const char* body;
        const char* text;
    };
    // The soft break keeps the blank that follows it, and the two base64 lines are decoded as one
    // run. The "*" is outside the base64 alphabet, so that body stays whole. Byte 80 is the euro
    // sign in Windows-1252 but a control character in Latin-1, so the last case tells the two
    // fallbacks apart.
    const Case cases[] = {
        {"quoted-printable latin-1",
         "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
         "Content-Transfer-Encoding: quoted-printable",
         "Gr=FC=DFe=\r\n und mehr\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e und mehr\r\n"},
        {"base64 utf-8, any case",
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: BASE64",
         "R3LDvMOfZSB1bmQg\r\nbWVocg0K\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e und mehr\r\n"},
        {"8bit iso-8859-2 through iconv", "Content-Type: text/plain; charset=iso-8859-2",
         "\xB1\r\n", "\xC4\x85\r\n"},
        {"base64 that is none stays", "Content-Transfer-Encoding: base64", "no*base64!\r\n",
         "no*base64!\r\n"},
        {"unknown charset read as Windows-1252",
         "Content-Type: text/plain; charset=x-no-such//TRANSLIT\r\n"
         "Content-Transfer-Encoding: quoted-printable",
         "=80\r\n", "\xE2\x82\xAC\r\n"},
    };
    for (const Case& c : cases) {
        const CMailMessage message =
            Parsed(std::string("From: a\r\nTo: b\r\nDate: c\r\nSubject: d\r\n") + c.fields, c.body);
        EXPECT_EQ(message.m_body, c.text) << c.name;
        // Neither the undecodable base64 nor the unknown charset is reported; the status stays
        // empty.
        EXPECT_EQ(message.m_parseStatus, "") << c.name;
    }
}

// Holds the fields a complete header needs and ends with a line break, so a test can append its
// Content-Type directly.
const char* const kHeader = "From: a\r\nTo: b\r\nDate: c\r\nSubject: d\r\nMIME-Version: 1.0\r\n";

TEST(ReceivedMailMultipart, PlainHtmlAttachmentsAndNesting) {
    // The boundary holds a blank and equal signs and stands on a folded line, so it is found only
    // after unfolding and with its quotes respected. The two parts differ in charset and encoding,
    // and each has to be decoded by its own header.
    const CMailMessage alternative = Parsed(
        std::string(kHeader) + "Content-Type: multipart/alternative;\r\n boundary=\"==b 1==\"",
        "preamble\r\n"
        "--==b 1==\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        "R3LDvMOfZQ==\r\n"
        "--==b 1==\r\n"
        "content-type: TEXT/HTML; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        "<p>Gr=FC=DFe</p>\r\n"
        "--==b 1==--\r\n"
        "epilogue\r\n");
    // The line break before a boundary line belongs to the boundary, so the body ends without one.
    // The text before the first and after the last boundary line is dropped.
    EXPECT_EQ(alternative.m_body, "Gr\xC3\xBC\xC3\x9F"
                                  "e");
    EXPECT_EQ(alternative.m_htmlBody, "<p>Gr\xC3\xBC\xC3\x9F"
                                      "e</p>");
    EXPECT_EQ(alternative.m_parseStatus, "");

    // The body text sits one level down. The second outer part is plain text too, but its
    // disposition makes it an attachment, and the third is no text at all.
    const CMailMessage mixed =
        Parsed(std::string(kHeader) + "Content-Type: multipart/mixed; boundary=outer",
               "--outer\r\n"
               "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
               "--inner\r\n"
               "Content-Type: text/plain\r\n\r\n"
               "Zeile 1\r\n\r\nZeile 3\r\n"
               "--inner--\r\n"
               "--outer\r\n"
               "Content-Type: text/plain; name=log.txt\r\n"
               "Content-Disposition: attachment; filename=\"log.txt\"\r\n\r\n"
               "not the body\r\n"
               "--outer\r\n"
               "Content-Type: application/octet-stream\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n"
               "AAEC\r\n"
               "--outer--\r\n");
    // Only the last line break goes; the blank line inside the text stays.
    EXPECT_EQ(mixed.m_body, "Zeile 1\r\n\r\nZeile 3");
    // This multipart mail has no HTML part, so the plain text stands in for it.
    EXPECT_EQ(mixed.m_htmlBody, mixed.m_body);
    EXPECT_EQ(mixed.m_parseStatus, "");
}

TEST(ReceivedMailMultipart, TakeLineNeedsALineEnd) {
    // A line is taken off the front together with its line break. Without a line break the call
    // fails and leaves both strings as they were, so a caller may append more text and try again.
    std::string text = "eins\r\nzwei";
    std::string line;
    ASSERT_TRUE(TakeLine(text, line));
    EXPECT_EQ(line, "eins");
    EXPECT_FALSE(TakeLine(text, line));
    EXPECT_EQ(text, "zwei");
    EXPECT_EQ(line, "eins");
}

// Hostile mails: each is parsed as far as it is whole; the rest stays as
// text and the status names the bound.
TEST(ReceivedMailHostile, BoundsKeepTheRestAsText) {
    // Builds multiparts nested a hundred deep, each announced in a part of the one around it. The
    // opening lines run from b0 up to b99, the text sits within b100, and the closing lines run
    // back down from b100 to b0.
    std::string deep;
    std::string type = "Content-Type: multipart/mixed; boundary=b0";
    for (int i = 1; i <= 100; ++i) {
        deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                std::to_string(i) + "\r\n\r\n";
    }
    deep += "--b100\r\nContent-Type: text/plain\r\n\r\ndeep text\r\n";
    for (int i = 100; i >= 0; --i) {
        deep += "--b" + std::to_string(i) + "--\r\n";
    }

    std::string manyParts;
    // 1200 parts are 200 more than the bound allows. Part 1100 lies beyond it, so finding its text
    // in the body shows that the remainder was kept.
    for (int i = 0; i < 1200; ++i) {
        manyParts += "--p\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
    }
    manyParts += "--p--\r\n";

    struct Case {
        const char* name;
        std::string type;
        std::string body;
        const char* status;
        const char* kept; // text that must survive in the body
    };
    // In the second case the first part is whole and the second lacks its closing line, and the
    // text of the cut part must survive. In the third the part never gets the blank line that ends
    // its header, so the header lines themselves are kept as text.
    const std::vector<Case> cases = {
        {"nested too deep", type, deep, "nested deeper than 8", "deep text"},
        {"boundary never closes", "Content-Type: multipart/mixed; boundary=x",
         "--x\r\nContent-Type: text/plain\r\n\r\nwhole\r\n--x\r\nContent-Type: text/plain\r\n\r\n"
         "cut off",
         "closing boundary line never came", "cut off"},
        {"part header without end", "Content-Type: multipart/mixed; boundary=x",
         "--x\r\nContent-Type: text/plain\r\nX-Long: " + std::string(200000, 'h') + "\r\n--x--\r\n",
         "part header without end", "X-Long: hhhh"},
        {"no boundary line", "Content-Type: multipart/mixed; boundary=x", "only text\r\n",
         "No boundary line", "only text"},
        {"too many parts", "Content-Type: multipart/mixed; boundary=p", manyParts,
         "More than 1000 parts", "part 1100"},
    };
    for (const Case& c : cases) {
        const CMailMessage message = Parsed(std::string(kHeader) + c.type, c.body);
        // The status is searched, not compared, so its wording around the named bound may change
        // without breaking the table.
        EXPECT_NE(message.m_parseStatus.find(c.status), std::string::npos)
            << c.name << ": " << message.m_parseStatus;
        EXPECT_NE(message.m_body.find(c.kept), std::string::npos) << c.name;
    }

    // A header line of a megabyte: the fields before it are read, the
    // header text stays whole.
    int result = 1;
    // The big field has 1048576 characters, far beyond the bound of 65536. It stands in the middle
    // on purpose: From comes before it and is read, while Date and Subject come after it and are
    // missing from the result.
    const std::string longHeader =
        "From: a@x.test\r\nTo: b@x.test\r\nX-Big: " + std::string(1 << 20, 'x') +
        "\r\nDate: c\r\nSubject: d";
    const CMailMessage big = Parsed(longHeader, "body\r\n", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(big.m_sender, "a@x.test");
    EXPECT_EQ(big.m_header, longHeader);
    EXPECT_NE(big.m_parseStatus.find("longer than 65536 bytes"), std::string::npos);
    // An overlong header does not stop the body from being parsed.
    EXPECT_EQ(big.m_body, "body\r\n");

    // Words that never close, and blanks in place of a body, stay as they are.
    std::string open;
    // 9000 times 7 characters make 63000, just below the 65536 bytes a header line may have. With
    // many more the field would hit that bound, and the unclosed words would never reach the
    // decoder.
    for (int i = 0; i < 9000; ++i) {
        open += "=?a?Q?x";
    }
    const CMailMessage unclosed = Parsed("From: a\r\nTo: b\r\nDate: c\r\nSubject: " + open +
                                             "\r\nContent-Transfer-Encoding: base64",
                                         " \r\n\t\r\n");
    EXPECT_EQ(unclosed.m_subject, open);
    // Here nothing is left of the body: blanks, tabs and line breaks carry no base64 data, so it
    // decodes to an empty text.
    EXPECT_EQ(unclosed.m_body, "");
}

} // namespace
