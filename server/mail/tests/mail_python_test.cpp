// The codecs and the composed mail against Python's own: base64, quopri,
// email.header and the email parser (policy default) on the far side, fed
// random blocks of a fixed seed and the texts that matter.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex_codec.h"
#include "platform/clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/mail/base64.h"
#include "server/mail/header_words.h"
#include "server/mail/mail_message.h"
#include "server/mail/quoted_printable.h"

namespace {

// One answer line of the peer as its fields, each decoded from hex.
using Answer = std::vector<std::string>;

// Sends every request to the Python peer in one run and returns its answers in output order. A
// request is one line of kind, blank and hex, so payload bytes such as line feeds cannot break the
// framing. Callers match answers to requests by index, so they must compare the counts first.
std::vector<Answer> AskPython(const std::vector<std::pair<std::string, std::string>>& requests) {
    TempFolder folder;
    const std::string input = folder.Path("requests");
    {
        // The inner scope closes the stream, and with it flushes the file, before the shell opens
        // it as the peer's input.
        std::ofstream out(input, std::ios::binary);
        for (const auto& [kind, bytes] : requests) {
            out << kind << ' ' << EncodeHex(bytes) << '\n';
        }
    }
    const char* python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Standard error is joined to the output, so a Python traceback arrives as answer lines and
    // shows up in the failure text instead of getting lost.
    const std::string command = std::string(python) + " " + MOLTRANE_SOURCE_DIR +
                                "/server/mail/tests/python_mail_peer.py < " + input + " 2>&1";
    std::vector<Answer> answers;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // An empty result never equals the number of requests, so the callers' size check stops
        // the test.
        return answers;
    }
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        Answer answer;
        std::size_t start = 0;
        // Splits the line at its tabs. A line without a tab still gives one field, which is why
        // callers may read answer[0] of any answer, and a tab at the very end gives a last field
        // made from no characters.
        while (true) {
            const std::size_t tab = line.find('\t', start);
            std::string bytes;
            const std::string field =
                line.substr(start, tab == std::string::npos ? tab : tab - start);
            if (!DecodeHex(field, bytes)) {
                // The whole line takes the place of the bad field, so the mismatch prints what the
                // peer really said.
                bytes = "undecodable answer: " + line;
            }
            answer.push_back(bytes);
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        answers.push_back(answer);
        line.clear();
    }
    ::pclose(pipe);
    return answers;
}

// Random blocks of 0 to 5000 bytes: every byte value, and text-like bytes
// (blanks and tabs before line ends, "=", "_", umlauts) that the codecs
// treat specially.
std::vector<std::string> RandomBlocks() {
    // The fixed seed gives both codec tests the same blocks, and a failing block index can be
    // reproduced by running again.
    std::mt19937 random(20240305);
    // Lengths 1, 2 and 3 cover the base64 endings: two padding signs, one, and none. The 5000
    // bytes of 0xFF each need three characters in quoted-printable ("=FF"), which forces many soft
    // line breaks.
    std::vector<std::string> blocks = {"", "a", "ab", "abc", std::string(5000, '\xFF')};
    const std::string textLike = " \t\r\n=_.aZ09\xE4?";
    std::uniform_int_distribution<int> length(0, 5000);
    std::uniform_int_distribution<int> byte(0, 255);
    // The bounds of uniform_int_distribution are inclusive, hence size() - 1.
    std::uniform_int_distribution<std::size_t> pick(0, textLike.size() - 1);
    for (int i = 0; i < 40; ++i) {
        std::string block(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : block) {
            // Even rounds draw from all 256 values, odd rounds from the text-like set, 20 blocks
            // of each kind.
            c = i % 2 == 0 ? static_cast<char>(byte(random)) : textLike[pick(random)];
        }
        blocks.push_back(block);
    }
    return blocks;
}

// Encoding must equal Python's text exactly, while decoding is checked as a round trip through our
// own output.
TEST(Base64PythonTest, EncodesAsPythonAndDecodesItsOwn) {
    const std::vector<std::string> blocks = RandomBlocks();
    std::vector<std::pair<std::string, std::string>> requests;
    for (const std::string& block : blocks) {
        requests.emplace_back("b64", block);
    }
    const std::vector<Answer> answers = AskPython(requests);
    ASSERT_EQ(answers.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        CBase64 codec;
        const std::string ours = codec.Encode(blocks[i]);
        // Exactly one field is expected; with more, the first one is printed as the explanation.
        ASSERT_EQ(answers[i].size(), 1u) << answers[i][0];
        EXPECT_EQ(ours, answers[i][0]) << "block " << i;
        // The buffer has exactly the size of the block, so the returned count and the content
        // together prove that nothing is missing or added.
        std::string back(blocks[i].size(), '\0');
        EXPECT_EQ(codec.Decode(ours, reinterpret_cast<unsigned char*>(back.data()), back.size()),
                  blocks[i].size());
        EXPECT_EQ(back, blocks[i]) << "block " << i;
    }
}

// Decodes quoted-printable text to plain bytes. Decoding never lengthens the text, so one unit per
// input character is room enough; the vector is then cut to the count Decode returns, and each
// unit is narrowed to one byte.
std::string DecodeBodyBytes(std::string_view text) {
    std::vector<DecodedUnit> units(text.size());
    units.resize(CQuotedPrintable().Decode(text, units.data(), units.size()));
    std::string bytes;
    for (const DecodedUnit unit : units) {
        bytes += static_cast<char>(unit.GetValue());
    }
    return bytes;
}

// Quoted-printable allows several encodings of the same bytes, so the encoded texts are not
// compared; each side decodes what the other wrote. Every block makes two requests: answer 2 * i
// is Python's decoding of our text, answer 2 * i + 1 Python's own encoding.
TEST(QuotedPrintablePythonTest, EachSideDecodesTheOther) {
    const std::vector<std::string> blocks = RandomBlocks();
    std::vector<std::pair<std::string, std::string>> requests;
    std::vector<std::string> ours;
    for (const std::string& block : blocks) {
        ours.push_back(CQuotedPrintable().Encode(block));
        requests.emplace_back("qpdecode", ours.back());
        requests.emplace_back("qpencode", block);
    }
    const std::vector<Answer> answers = AskPython(requests);
    ASSERT_EQ(answers.size(), 2 * blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Our text ends with a line break of its own.
        EXPECT_EQ(answers[2 * i][0], blocks[i] + "\r\n") << "block " << i;
        // Finds the longest line without its CR LF. The walk relies on the text ending with a line
        // break, as the comparison above expects.
        std::size_t longest = 0;
        for (std::size_t start = 0; start < ours[i].size();) {
            const std::size_t end = ours[i].find("\r\n", start);
            longest = std::max(longest, end - start);
            start = end + 2;
        }
        // 76 characters is the limit the MIME standard sets for a quoted-printable line, a soft
        // break's "=" included.
        EXPECT_LE(longest, 76u) << "block " << i;
        // The peer answers with two fields, its encoded text and the bytes that text stands for;
        // our decoder is measured against the second.
        ASSERT_EQ(answers[2 * i + 1].size(), 2u) << answers[2 * i + 1][0];
        EXPECT_EQ(DecodeBodyBytes(answers[2 * i + 1][0]), answers[2 * i + 1][1]) << "block " << i;
    }
}

TEST(HeaderWordPythonTest, SubjectsComeBackExact) {
    // 200 characters with "ä" at every multiple of 7 and a blank at the remaining multiples of 11:
    // 0 is "ä", 11 a blank, 77 "ä" again because 7 is tested first. With 29 two-byte characters
    // that makes 229 bytes, too long for one encoded word.
    std::string long200;
    for (int i = 0; i < 200; ++i) {
        long200 += i % 7 == 0 ? "\xC3\xA4" : (i % 11 == 0 ? " " : "x");
    }
    // Every third character is a three-byte "€", 67 of them in 334 bytes, so a cut between encoded
    // words can easily land next to or inside one.
    std::string longEuro;
    for (int i = 0; i < 200; ++i) {
        longEuro += i % 3 == 0 ? "\xE2\x82\xAC" : "e";
    }
    // Some literals are split because a hex escape takes in all hex digits that follow: "\x9F"
    // directly before "e" would read as one oversized escape. The last subject is plain ASCII with
    // no blank before position 200, so it cannot be folded at a blank within the limit.
    const std::vector<std::string> subjects = {
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln",
        "Alarm 3",
        "Preis: 5 \xE2\x82\xAC",
        "\xE8\xAD\xA6\xE6\x8A\xA5 \xE7\x81\xAB\xE7\x81\xBE", // CJK
        "Smile \xF0\x9F\x98\x80 _under_score = x?",
        long200,
        longEuro,
        std::string(200, 'y') + " z",
    };
    std::vector<std::pair<std::string, std::string>> requests;
    std::vector<std::string> encoded;
    for (const std::string& subject : subjects) {
        std::string text = subject;
        // Encodes in place, so it works on a copy and the subject stays for the comparison.
        EncodeHeaderText(text);
        encoded.push_back(text);
        requests.emplace_back("header", text);
    }
    const std::vector<Answer> answers = AskPython(requests);
    ASSERT_EQ(answers.size(), subjects.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        EXPECT_EQ(answers[i][0], subjects[i]) << encoded[i];
        // Folded lines are joined by CR LF and a tab. Each piece is measured without these three
        // characters and must stay within 75, the limit for an encoded word. After the last piece,
        // start lies past the end and the loop stops.
        for (std::size_t start = 0; start < encoded[i].size();) {
            std::size_t end = encoded[i].find("\r\n\t", start);
            end = end == std::string::npos ? encoded[i].size() : end;
            EXPECT_LE(end - start, 75u) << encoded[i];
            start = end + 3;
        }
        std::string decoded = encoded[i];
        DecodeHeaderWords(decoded);
        EXPECT_EQ(decoded, subjects[i]) << "our own decoder";
    }
}

// Pins the time to 2024-03-05 07:08:09 UTC, the value the expected Date field names.
class FixedClock : public platform::ClockSource {
public:
    std::int64_t UnixMilliseconds() const noexcept override { return 1709622489000; }
    std::uint32_t TickCount() const noexcept override { return 0; }
};

// Holds what is set on the message, then the peer's reading of it. Addresses are expected as
// "name|address", several of them joined by ";", and a missing name leaves the part before "|"
// empty.
struct ComposedCase {
    std::string sender, replyTo, subject, body;
    std::vector<CRecipient> to, cc, bcc;
    // What Python is to read.
    std::string from, replyToRead, toRead, ccRead, subjectRead;
};

TEST(MailMessagePythonTest, PythonReadsWhatWasSetAndNoInjectedHeader) {
    FixedClock clock;
    platform::SetClockSource(&clock);
    const std::vector<ComposedCase> cases = {
        {"Alarm Server <alarm@example.org>",
         "Desk <desk@example.org>",
         "Pumpe 3 steht",
         "Pumpe 3 steht.\r\nBitte quittieren.",
         {{"ops@example.org", ""}, {"chef@example.org", "Der Chef"}},
         {{"cc@example.org", "Copy"}},
         {{"hidden@example.org", "Hidden"}},
         "Alarm Server|alarm@example.org",
         "Desk|desk@example.org",
         "|ops@example.org;Der Chef|chef@example.org",
         "Copy|cc@example.org",
         "Pumpe 3 steht"},
        {"J\xC3\xBCrgen M\xC3\xBCller <jm@example.org>",
         "",
         "K\xC3\xBChlraum 5 \xE2\x82\xAC",
         "Temperatur \xC3\xBC"
         "ber 5 \xC2\xB0"
         "C \r\nKosten 5 \xE2\x82\xAC",
         {{"a@example.org", "Meier, Hans"}},
         {{"b@example.org", "\xE7\x81\xAB Team"}},
         {},
         "J\xC3\xBCrgen M\xC3\xBCller|jm@example.org",
         "",
         "Meier, Hans|a@example.org",
         "\xE7\x81\xAB Team|b@example.org",
         "K\xC3\xBChlraum 5 \xE2\x82\xAC"},
        {"Evil\r\nBcc: x@evil.example <e@example.org>",
         "r@example.org\r\nBcc: w@evil.example",
         "Hi\r\nBcc: z@evil.example",
         "text",
         {{"t@example.org", "x\r\nBcc: y@evil.example"}},
         {},
         {},
         "EvilBcc: x@evil.example|e@example.org",
         "|r@example.orgBcc",
         "xBcc: y@evil.example|t@example.org",
         "",
         "HiBcc: z@evil.example"},
    };
    std::vector<std::pair<std::string, std::string>> requests;
    for (const ComposedCase& c : cases) {
        CMailMessage message;
        message.m_sender = c.sender;
        message.m_replyTo = c.replyTo;
        message.m_subject = c.subject;
        message.m_body = c.body;
        for (const CRecipient& r : c.to) {
            message.AddRecipient(r.m_address, r.m_displayName, RECIPIENT_TO);
        }
        for (const CRecipient& r : c.cc) {
            message.AddRecipient(r.m_address, r.m_displayName, RECIPIENT_CC);
        }
        for (const CRecipient& r : c.bcc) {
            message.AddRecipient(r.m_address, r.m_displayName, RECIPIENT_BCC);
        }
        message.Compose();
        // Header and body are joined with nothing between them, so the composed header must itself
        // end with the empty line.
        requests.emplace_back("message", message.m_header + message.m_body);
    }
    // The source points to a local object, so it is taken out as soon as composing is done, before
    // an assertion can leave the test.
    platform::SetClockSource(nullptr);
    const std::vector<Answer> answers = AskPython(requests);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ComposedCase& c = cases[i];
        // Python reports the body with LF and one closing line end. Erasing one character at each
        // CR LF removes only the CR.
        std::string body = c.body + "\n";
        for (std::size_t at = body.find("\r\n"); at != std::string::npos;
             at = body.find("\r\n", at)) {
            body.erase(at, 1);
        }
        // Fields starting with "#" count how often a header occurs. Cc is expected once even
        // without a copy recipient, because the header is written empty; Reply-To is left out when
        // not set. Comparing whole vectors also fixes the number and order of the fields.
        const Answer expected = {"#From=1",
                                 "#Reply-To=" + std::string(c.replyTo.empty() ? "0" : "1"),
                                 "#To=1",
                                 "#Cc=1",
                                 "#Bcc=0",
                                 "#Date=1",
                                 "#Subject=1",
                                 "From=" + c.from,
                                 "Reply-To=" + c.replyToRead,
                                 "To=" + c.toRead,
                                 "Cc=" + c.ccRead,
                                 "Date=2024-03-05T07:08:09+00:00",
                                 "Subject=" + c.subjectRead,
                                 "Body=" + body,
                                 "Defects=0"};
        EXPECT_EQ(answers[i], expected) << requests[i].second;
    }
}

} // namespace
