// The plain mail: addresses, recipient lists, and the composed text byte for
// byte on a clock the test sets.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "server/mail/mail_message.h"

// Checks how a plain mail is put together: addresses are parsed and formatted, recipients are
// collected by kind, and Compose turns the fields into m_header and m_body. The fixture puts a
// fixed clock under Compose, so the Date line can be compared literally. Several tests compose
// twice, because Compose rewrites the body it reads and must accept its own output. This printer
// shows recipients in failure messages and has to stay outside the unnamed namespace, where the
// test library's lookup by argument type would not find it.
void PrintTo(const CRecipient& recipient, std::ostream* out) {
    *out << '"' << recipient.m_displayName << "\" <" << recipient.m_address << '>';
}

namespace {

// Time stands still here, and the tick count stays 0, so code that waits for either to advance
// would not finish under this clock.
class FixedClock : public platform::ClockSource {
public:
    explicit FixedClock(std::int64_t unixSeconds) : m_milliseconds(unixSeconds * 1000) {}
    std::int64_t UnixMilliseconds() const noexcept override { return m_milliseconds; }
    std::uint32_t TickCount() const noexcept override { return 0; }

private:
    std::int64_t m_milliseconds;
};

// The clock is a member, so it exists before the constructor body hands out its address, and the
// destructor body withdraws that address before the member is destroyed. Tests that compose a mail
// need this fixture; the address test does without it.
class MailMessageTest : public ::testing::Test {
protected:
    // Tuesday, 5 March 2024 07:08:09 UTC.
    MailMessageTest() { platform::SetClockSource(&m_clock); }
    ~MailMessageTest() override { platform::SetClockSource(nullptr); }

private:
    FixedClock m_clock{1709622489};
};

// Parse takes the address from between "<" and ">", trims the blanks around the name and drops
// what follows. Without a proper pair the whole text, blanks included, is the address. Format
// quotes a name with special characters such as a comma, but not one already in quotes, and
// encodes a name outside ASCII. It also removes CR and LF, so a name cannot start a header line of
// its own.
TEST(MailAddressTest, ParseAndFormat) {
    const struct {
        const char* text;
        const char* name;
        const char* address;
        const char* formatted;
    } cases[] = {
        {"  Hans Meier   <hm@example.org>  trailing", "Hans Meier", "hm@example.org",
         "Hans Meier <hm@example.org>"},
        {" plain@example.org ", "", " plain@example.org ", " plain@example.org "},
        {"<only@example.org>", "", "only@example.org", "only@example.org"},
        {"wrong >order< x", "", "wrong >order< x", "wrong >order< x"},
        {"no closing <a@b", "", "no closing <a@b", "no closing <a@b"},
        {"Meier, Hans <hm@example.org>", "Meier, Hans", "hm@example.org",
         "\"Meier, Hans\" <hm@example.org>"},
        {"\"Meier, Hans\" <hm@example.org>", "\"Meier, Hans\"", "hm@example.org",
         "\"Meier, Hans\" <hm@example.org>"},
        {"Say \"hi\". <s@example.org>", "Say \"hi\".", "s@example.org",
         "\"Say \\\"hi\\\".\" <s@example.org>"},
        {"J\xC3\xBCrgen <j@example.org>", "J\xC3\xBCrgen", "j@example.org",
         "=?iso-8859-1?Q?J=FCrgen?= <j@example.org>"},
        {"Evil\r\nBcc: x <e@example.org>", "Evil\r\nBcc: x", "e@example.org",
         "\"EvilBcc: x\" <e@example.org>"},
    };
    for (const auto& c : cases) {
        CMailAddress address;
        address.Parse(c.text);
        EXPECT_EQ(address.m_displayName, c.name) << c.text;
        EXPECT_EQ(address.m_address, c.address) << c.text;
        EXPECT_EQ(address.Format(), c.formatted) << c.text;
    }
}

// Each kind has its own list. A kind that does not exist, like 5 here, is still answered with 1,
// but its count stays 0.
TEST_F(MailMessageTest, RecipientsByKindAndList) {
    CMailMessage message;
    EXPECT_EQ(message.AddRecipient("a@x", "A", RECIPIENT_TO), 1);
    EXPECT_EQ(message.AddRecipient("b@x", {}, RECIPIENT_BCC), 1);
    EXPECT_EQ(message.AddRecipient("lost@x", "L", 5), 1);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_TO), 1);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_BCC), 1);
    EXPECT_EQ(message.GetRecipientCount(5), 0);
    // Preset so that a refused index can be seen to leave the output alone. With one recipient
    // stored, both -1 and 1 are out of range.
    std::string address = "unchanged";
    std::string name = "unchanged";
    EXPECT_EQ(message.GetRecipient(address, name, -1, RECIPIENT_TO), 0);
    EXPECT_EQ(message.GetRecipient(address, name, 1, RECIPIENT_TO), 0);
    EXPECT_EQ(address, "unchanged");
    EXPECT_EQ(message.GetRecipient(address, name, 0, RECIPIENT_TO), 1);
    EXPECT_EQ(address, "a@x");
    EXPECT_EQ(name, "A");

    // The list is split at ";" and every piece counts, so "a@x;" gives a second, empty recipient.
    // Unlike CMailAddress::Parse, blanks in the name are kept, as in "Bob ". A piece with unpaired
    // or reversed brackets ends the work with 0: the recipients before it stay, and the ones after
    // it are not added.
    const struct {
        const char* list;
        int result;
        std::vector<CRecipient> added;
    } cases[] = {
        {"", 1, {{"", ""}}},
        {"a@x;", 1, {{"a@x", ""}, {"", ""}}},
        {"a@x;;Bob <b@x>", 1, {{"a@x", ""}, {"", ""}, {"b@x", "Bob "}}},
        {"c@x; D<d@x>tail", 1, {{"c@x", ""}, {"d@x", " D"}}},
        {"a@x;Bad <b@x;c@x", 0, {{"a@x", ""}}},
        {"a@x;x>y<z;c@x", 0, {{"a@x", ""}}},
    };
    for (const auto& c : cases) {
        CMailMessage lists;
        EXPECT_EQ(lists.AddRecipientList(c.list, RECIPIENT_CC), c.result) << c.list;
        EXPECT_EQ(lists.m_cc, c.added) << c.list;
    }
}

// A recipient without a name is written as "<address>", and entries are joined by a comma without
// a blank. The Cc line appears even when its list is empty. The Bcc recipient must not show up in
// any line, since every receiver can read the header.
TEST_F(MailMessageTest, ComposesThePlainHeaderInItsOrder) {
    CMailMessage message;
    message.m_sender = "  Alarm Server   <alarm@example.org>  ";
    message.AddRecipient("ops@example.org", {}, RECIPIENT_TO);
    message.AddRecipient("Chef", "Der Chef", RECIPIENT_TO);
    message.AddRecipient("hidden@example.org", "Hidden", RECIPIENT_BCC);
    message.m_subject = "Pumpe3";
    message.m_body = "Pumpe 3 steht.";
    message.Compose();
    EXPECT_EQ(message.m_header, "From: Alarm Server <alarm@example.org>\r\n"
                                "To: <ops@example.org>,Der Chef<Chef>\r\n"
                                "Cc: \r\n"
                                "Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n"
                                "Subject: Pumpe3\r\n"
                                "X-Mailer: Valdrin Mail\r\n"
                                "\r\n");
    EXPECT_EQ(message.m_body, "Pumpe 3 steht.\r\n");
    EXPECT_EQ(message.m_date.GetYear(), 2024);
    const std::string first = message.m_header;
    // A second run on the same clock must change nothing; in particular the body, which already
    // ends in CR LF, must not get another one.
    message.Compose();
    EXPECT_EQ(message.m_header, first);
    EXPECT_EQ(message.m_body, "Pumpe 3 steht.\r\n");
}

// A blank is enough to have the subject encoded, while "Alarm_3" goes out as it is. Line breaks
// are removed before that choice, so "Alarm_3" with a trailing CR LF still counts as plain, and a
// break in the middle cannot open a new header line.
TEST_F(MailMessageTest, ReplyToSubjectsAndTheEmptyLists) {
    const struct {
        const char* replyTo;
        const char* subject;
        const char* lines; // the lines between Cc and X-Mailer, Date left out
    } cases[] = {
        {"", "", "Subject: \r\n"},
        {"", "Alarm_3", "Subject: Alarm_3\r\n"},
        {"", "Alarm 3", "Subject: =?iso-8859-1?Q?Alarm_3?=\r\n"},
        {"", "Alarm\r\nBcc: x@y", "Subject: =?iso-8859-1?Q?AlarmBcc=3A_x=40y?=\r\n"},
        {"", "5 \xE2\x82\xAC", "Subject: =?utf-8?Q?5_=E2=82=AC?=\r\n"},
        {"", "Alarm_3\r\n", "Subject: Alarm_3\r\n"},
        {"Desk <desk@example.org>", "x", "Reply-To: Desk <desk@example.org>\r\nSubject: x\r\n"},
    };
    for (const auto& c : cases) {
        CMailMessage message;
        message.m_sender = "a@example.org";
        message.m_replyTo = c.replyTo;
        message.m_subject = c.subject;
        message.AddRecipient("cc@example.org", "", RECIPIENT_CC);
        message.Compose();
        std::string header = message.m_header;
        const std::size_t date = header.find("Date: ");
        // The length runs from the "D" of Date to behind its CR LF, hence the + 2, so the lines
        // around it close up without a gap.
        header.erase(date, header.find("\r\n", date) + 2 - date);
        const std::size_t replyTo = header.find("Reply-To: ");
        if (replyTo != std::string::npos) {
            // Reply-To stands before To; move it to the compared block.
            const std::size_t end = header.find("\r\n", replyTo) + 2;
            const std::string line = header.substr(replyTo, end - replyTo);
            header.erase(replyTo, end - replyTo);
            header.insert(header.find("Subject: "), line);
            // Looks at the untouched header, since the copy has been rearranged: Reply-To must
            // start right behind the CR LF of the first line, which is From.
            EXPECT_EQ(message.m_header.find("Reply-To: "), message.m_header.find("\r\n") + 2);
        }
        EXPECT_EQ(header, std::string("From: a@example.org\r\nTo: \r\nCc: <cc@example.org>\r\n") +
                              c.lines + "X-Mailer: Valdrin Mail\r\n\r\n")
            << c.subject;
    }
}

// "ü" and "ß" fit ISO-8859-1 and become =FC and =DF, while "€" needs UTF-8 and three escapes. A
// blank at the end of a line is sent as =20 because transport may strip it there; the one inside
// "5 €" stays. The line end is added only where the body has none.
TEST_F(MailMessageTest, BodyOutsideAsciiGoesQuotedPrintableWithItsCharset) {
    const struct {
        const char* body;
        const char* charset;
        const char* sent;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e \r\n",
         "iso-8859-1", "Gr=FC=DFe=20\r\n"},
        {"5 \xE2\x82\xAC", "utf-8", "5 =E2=82=AC\r\n"},
    };
    for (const auto& c : cases) {
        CMailMessage message;
        message.m_sender = "a@example.org";
        message.m_body = c.body;
        message.Compose();
        const std::string declaration =
            std::string("X-Mailer: Valdrin Mail\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=") +
            c.charset + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
        EXPECT_TRUE(message.m_header.ends_with(declaration)) << message.m_header;
        EXPECT_EQ(message.m_body, c.sent);
        // After the first run the body is pure ASCII. Judged afresh it would seem to need no
        // encoding, and the header would lose the declaration without which a reader shows "=FC"
        // literally.
        message.Compose();
        EXPECT_TRUE(message.m_header.ends_with(declaration)) << "composed twice";
        EXPECT_EQ(message.m_body, c.sent) << "composed twice";
    }
}

// Clear empties what belongs to one mail, meaning sender, subject, texts, date and recipients, and
// keeps the settings a sender reuses for the next. A new member has to be put into one of these
// two groups.
TEST_F(MailMessageTest, ClearKeepsReplyToMailerEncodingAndLineLength) {
    CMailMessage message;
    message.m_sender = "a@x";
    message.m_replyTo = "r@x";
    message.m_subject = "s";
    message.m_body = "b";
    message.m_htmlBody = "<p>";
    message.m_transferEncoding = "base64";
    message.m_mailer = "Other";
    message.SetLineLength(60);
    message.AddRecipient("t@x", "", RECIPIENT_TO);
    message.AddRecipient("c@x", "", RECIPIENT_CC);
    message.AddRecipient("b@x", "", RECIPIENT_BCC);
    // Fills the header and the date first; otherwise the checks after Clear would pass on fields
    // that had never been set.
    message.Compose();
    CMailMessage copy;
    // Assigns to an object that already exists, so this covers the assignment operator and not the
    // copy constructor.
    copy = message;
    EXPECT_EQ(copy.m_header, message.m_header);
    EXPECT_EQ(copy.m_bcc, message.m_bcc);
    EXPECT_EQ(copy.GetLineLength(), 60);
    EXPECT_EQ(copy.m_date.GetValue(), message.m_date.GetValue());

    message.Clear();
    EXPECT_EQ(message.m_sender, "");
    EXPECT_EQ(message.m_subject, "");
    EXPECT_EQ(message.m_header, "");
    EXPECT_EQ(message.m_body, "");
    EXPECT_EQ(message.m_htmlBody, "");
    EXPECT_EQ(message.m_date.GetValue(), 0.0);
    // The value 0.0 is itself a real date on the OLE scale, midnight of 30 December 1899, so a
    // cleared date still has the status valid.
    EXPECT_EQ(message.m_date.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_TO) + message.GetRecipientCount(RECIPIENT_CC) +
                  message.GetRecipientCount(RECIPIENT_BCC),
              0);
    EXPECT_EQ(message.m_replyTo, "r@x");
    EXPECT_EQ(message.m_mailer, "Other");
    EXPECT_EQ(message.m_transferEncoding, "base64");
    EXPECT_EQ(message.GetLineLength(), 60);
    // The mailer name goes through the same treatment as a subject: CR LF is dropped, "Ü" becomes
    // =DC, and the colon and "@" are escaped, so all of it stays within the X-Mailer line.
    message.m_mailer = "Leitstelle \xC3\x9C\r\nBcc: x@y";
    message.Compose();
    // The body was emptied by Clear, and composing an empty body yields a single line end.
    EXPECT_EQ(message.m_body, "\r\n");
    EXPECT_NE(
        message.m_header.find("\r\nX-Mailer: =?iso-8859-1?Q?Leitstelle_=DCBcc=3A_x=40y?=\r\n"),
        std::string::npos)
        << message.m_header;
    // New objects show the defaults, which the changed settings of the message above must not
    // affect.
    EXPECT_EQ(CMailMessage().m_mailer, "Valdrin Mail");
    EXPECT_EQ(CMailMessage().GetLineLength(), 76);
}

} // namespace
