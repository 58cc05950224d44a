// The MIME message byte for byte: the multipart body around a text and an
// attachment, the base64 lines of attachments, parts that cannot be
// written, the line breaking of texts and HTML, charsets and file names.
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/mail/base64.h"
#include "server/mail/mime_message.h"
#include "server/mail/mime_type_manager.h"

namespace {

// The expected texts repeat the boundary and preamble literally, so a change to either in the
// composer has to be made here too.
const std::string kBoundary = "Kelmo_MAIL_PaRt_BoUnDaRy_05151998";
const std::string kPreamble = "This is a multi-part message in MIME format.\r\n\r\n";

std::string WriteFile(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder.Path(name);
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the path is handed on.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Gives a repeatable pattern: 3, 10, 17 and so on, modulo 256. As 7 is odd, no value recurs within
// 256 bytes, so the two halves of a 108-byte file differ and swapped or repeated lines would be
// noticed.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

TEST(MimeMessage, TextAndOneAttachmentComposeToTheMultipartForm) {
    ManualClock clock;
    clock.SetUnixSeconds(1700000000); // Tue, 14 Nov 2023 22:13:20 UTC
    TempFolder folder;
    const std::string path = WriteFile(folder, "report.txt", "abc");
    CMIMEMessage message;
    message.m_sender = "Alarm Server <alarm@plant.test>";
    message.m_subject = "Alarm";
    message.m_body = "Pump 3 stopped.";
    message.AddRecipient("ops@plant.test", "", RECIPIENT_TO);
    // The last argument tells that the content is the path of a file to read; parts given as text
    // pass false.
    message.AddMIMEPart(path, kMimeAppOctetStream, "", kMimeBase64, true);
    message.Compose();
    EXPECT_EQ(message.m_header, "From: Alarm Server <alarm@plant.test>\r\n"
                                "To: <ops@plant.test>\r\n"
                                "Cc: \r\n"
                                "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                                "Subject: Alarm\r\n"
                                "X-Mailer: Valdrin Mail\r\n"
                                "MIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=" +
                                    kBoundary + "\r\n\r\n");
    // Before Compose, m_body holds the plain text; afterwards it holds the whole multipart body,
    // with that text as its first part. The three bytes "abc" become "YWJj" with a line break, and
    // one more line break ends the part.
    EXPECT_EQ(message.m_body, kPreamble + "--" + kBoundary +
                                  "\r\n"
                                  "Content-Type: text/plain\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\n"
                                  "\r\n"
                                  "Pump 3 stopped.\r\n"
                                  "--" +
                                  kBoundary +
                                  "\r\n"
                                  "Content-Type: application/octet-stream; file=\"report.txt\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n"
                                  "Content-Disposition: attachment; filename=\"report.txt\"\r\n"
                                  "\r\n"
                                  "YWJj\r\n"
                                  "\r\n"
                                  "--" +
                                  kBoundary + "--\r\n");
    // An empty error text means that every part was written.
    EXPECT_EQ(message.GetComposeError(), "");
}

// With neither text nor parts there is no opening boundary line, as an empty m_body adds no text
// part.
TEST(MimeMessage, EmptyMessageIsPreambleAndClosingBoundary) {
    CMIMEMessage message;
    message.Compose();
    EXPECT_EQ(message.m_body, kPreamble + "--" + kBoundary + "--\r\n");
}

// 54 bytes are 18 groups of three and so give 72 base64 characters with no padding, which lets
// each block be encoded on its own and the lines still join to one valid text.
TEST(MimeMessage, AttachmentLinesComeFromBlocksOf54Bytes) {
    TempFolder folder;
    CBase64 base64;
    struct Case {
        std::size_t size;
        std::vector<std::string> lines; // of the base64 block, each ended by CR LF
    };
    const std::string b108 = Bytes(108);
    // The block has size / 54 + 1 lines: one for 0 and 1 bytes, two for 54, three for 108. When
    // the size is a multiple of 54, the last line is empty.
    const std::vector<Case> cases = {
        {0, {""}},
        {1, {base64.Encode(Bytes(1))}},
        {54, {base64.Encode(Bytes(54)), ""}},
        {108, {base64.Encode(b108.substr(0, 54)), base64.Encode(b108.substr(54)), ""}},
    };
    for (const Case& c : cases) {
        // Each round overwrites the same file, as opening the stream truncates it.
        const std::string path = WriteFile(folder, "a.bin", Bytes(c.size));
        CMIMEMessage message;
        message.AddMIMEPart(path, kMimeAppOctetStream, "", kMimeBase64, true);
        message.Compose();
        std::string expected;
        for (const std::string& line : c.lines) {
            EXPECT_LE(line.size(), 72u);
            expected += line + "\r\n";
        }
        expected += "\r\n--" + kBoundary + "--\r\n";
        const std::string& body = message.m_body;
        // The first empty line after Content-Disposition ends the part's headers; adding 4 steps
        // over its two line breaks to the first base64 line.
        const std::size_t start = body.find("\r\n\r\n", body.find("Content-Disposition")) + 4;
        EXPECT_EQ(body.substr(start), expected) << c.size << " bytes";
    }
}

// An unreadable file and a part with an unregistered code do not stop Compose: the HTML part after
// them is still written. Together the two leave a single bare boundary line, and the error text
// names only the file.
TEST(MimeMessage, PartsThatCannotBeWrittenAreNamedOrSkipped) {
    CMIMEMessage message;
    message.AddMIMEPart("/nonexistent/folder/plan.pdf", kMimeAppOctetStream, "", kMimeBase64, true);
    message.AddMIMEPart("ignored", 7, "", kMime7Bit, false);
    message.AddMIMEPart("<b>x</b>", kMimeTextHtml, "", kMime7Bit, false);
    message.Compose();
    EXPECT_EQ(message.m_body, kPreamble + "--" + kBoundary + "\r\n--" + kBoundary +
                                  "\r\nContent-Type: text/HTML\r\n"
                                  "Content-Transfer-Encoding: 7Bit\r\n\r\n<b>x</b>\r\n--" +
                                  kBoundary + "--\r\n");
    EXPECT_EQ(message.GetComposeError(),
              "Unable to read the attachment /nonexistent/folder/plan.pdf");
}

// Text parts are inserted at the front, so the one added last leads, while the file and the HTML
// keep their order behind them. Blanks, tabs and line breaks are trimmed from both ends, from a
// path as well. Nothing is composed, so /tmp/a need not exist.
TEST(MimeMessage, TextPartGoesFirstHtmlLastAndPartsAreTrimmed) {
    CMIMEMessage message;
    message.AddMIMEPart("  /tmp/a  ", kMimeAppOctetStream, "", kMimeBase64, true);
    message.AddMIMEPart("\tsecond text\r\n", kMimeTextPlain, "", kMimeQuotedPrintable, false);
    message.AddMIMEPart("<p>", kMimeTextHtml, "", kMime7Bit, false);
    message.AddMIMEPart("first text", kMimeTextPlain, "", kMimeQuotedPrintable, false);
    const auto& parts = message.GetParts();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].m_content, "first text");
    EXPECT_EQ(parts[1].m_content, "second text");
    EXPECT_EQ(parts[2].m_content, "/tmp/a");
    EXPECT_EQ(parts[3].m_content, "<p>");
    message.Clear();
    EXPECT_TRUE(message.GetParts().empty());
}

TEST(MimeMessage, WrapTextBreaksAtBlanksAndBetweenTags) {
    const CTextPlain plain(kMimeTextPlain, 76);
    // 60 characters would fit into 76, yet the line is expected to break at the blank at position
    // 50, and the blank opens the next line. The early blanks of "line one\r\nline two" cause no
    // break. Without any blank the cut is hard, so 100 characters become 76 and 24.
    const std::string sixty = std::string(50, 'a') + " " + std::string(9, 'b');
    EXPECT_EQ(plain.WrapText(sixty, false), std::string(50, 'a') + "\r\n " + std::string(9, 'b'));
    EXPECT_EQ(plain.WrapText("line one\r\nline two", false), "line one\r\nline two");
    EXPECT_EQ(plain.WrapText(std::string(100, 'x'), false),
              std::string(76, 'x') + "\r\n" + std::string(24, 'x'));

    const CTextHTML html(kMimeTextHtml, 72);
    std::string page;
    for (int i = 0; i < 20; ++i) {
        // Ten cells of 10 characters and ten of 11 make 210, so at a width of 72 the page needs at
        // least three lines.
        page += "<td>" + std::to_string(i) + "</td>";
    }
    const std::string wrapped = html.WrapText(page, true);
    // Every line must start with a tag, and all but the last must end with one and fill at least
    // half the width, 36 of 72. The last line takes whatever is left and is exempt.
    std::size_t position = 0;
    while (position < wrapped.size()) {
        std::size_t end = wrapped.find("\r\n", position);
        const std::string line =
            wrapped.substr(position, end == std::string::npos ? std::string::npos : end - position);
        EXPECT_LE(line.size(), 72u) << line;
        EXPECT_EQ(line.front(), '<') << line;
        if (end != std::string::npos) {
            EXPECT_EQ(line.back(), '>') << line;
            EXPECT_GE(line.size(), 36u) << line;
        }
        position = end == std::string::npos ? wrapped.size() : end + 2;
    }
    // The page has no line breaks of its own, so removing all of them must give it back; this
    // shows that wrapping only inserts.
    std::string unwrapped = wrapped;
    for (std::size_t at; (at = unwrapped.find("\r\n")) != std::string::npos;) {
        unwrapped.erase(at, 2);
    }
    EXPECT_EQ(unwrapped, page);
}

TEST(MimeMessage, TextsOutsideAsciiNameTheirCharset) {
    CMIMEMessage message;
    message.AddMIMEPart("Grüße", kMimeTextPlain, "", kMimeQuotedPrintable, false);
    message.AddMIMEPart("<p>Grüße €</p>", kMimeTextHtml, "", kMime7Bit, false);
    message.Compose();
    // All characters of "Grüße" exist in ISO 8859-1, where "ü" is FC and "ß" is DF, so each is
    // written as a single escaped byte.
    EXPECT_NE(
        message.m_body.find("Content-Type: text/plain; charset=iso-8859-1\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe\r\n"),
        std::string::npos)
        << message.m_body;
    // "€" has no place in ISO 8859-1, so this part falls to UTF-8. It was added as 7Bit but goes
    // out as quoted-printable, because its bytes do not fit into seven bits.
    EXPECT_NE(message.m_body.find("Content-Type: text/HTML; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos)
        << message.m_body;
    for (const char c : message.m_body) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // numbers, and they would pass.
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << message.m_body;
    }
}

// An ASCII name is quoted, with a backslash before inner quotes. Any other name takes the extended
// form, marked by the star, with its UTF-8 bytes in percent notation: "ü" becomes %C3%BC and the
// blank %20. Line breaks are dropped, so a name cannot begin a new header line.
TEST(MimeMessage, FileNamesAreQuotedOrEncoded) {
    EXPECT_EQ(FileNameParameter("filename", "my \"plan\".pdf"), "filename=\"my \\\"plan\\\".pdf\"");
    EXPECT_EQ(FileNameParameter("filename", "Grüße 1.txt"),
              "filename*=utf-8''Gr%C3%BC%C3%9Fe%201.txt");
    EXPECT_EQ(FileNameParameter("file", "a\r\nBcc: x.txt"), "file=\"aBcc: x.txt\"");
}

// Four threads compose 50 messages each, and all of them go through the one registry of the
// process. Each message needs the text and the HTML agent, so lookups of both overlap.
TEST(MimeTypeManager, OneAgentPerCodeWhateverTheThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                CMIMEMessage message;
                message.m_body = "text";
                message.AddMIMEPart("<i>x</i>", kMimeTextHtml, "", kMime7Bit, false);
                message.Compose();
                EXPECT_NE(message.m_body.find("<i>x</i>"), std::string::npos);
            }
        });
    }
    // All threads are joined before the registry is queried, so the checks below run alone.
    for (std::thread& thread : threads) {
        thread.join();
    }
    CMIMETypeManager& registry = CMIMETypeManager::Process();
    for (const int code : {kMimeTextPlain, kMimeAppOctetStream, kMimeTextHtml}) {
        ASSERT_NE(registry.FindAgent(code), nullptr);
        EXPECT_EQ(registry.FindAgent(code)->GetContentTypeString().empty(), false);
    }
    // An unregistered code gives a null pointer, which callers have to check before using the
    // agent.
    EXPECT_EQ(registry.FindAgent(7), nullptr);
}

} // namespace
