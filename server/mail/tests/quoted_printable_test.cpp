// Quoted-printable bodies and encoded words, byte for byte, and the stream
// forms over memory streams.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/mail/quoted_printable.h"

namespace {

// Decodes in one call. A buffer as long as the text is enough, because an escape turns three
// characters into one unit and a copied character stays one; the returned count then trims it.
std::vector<DecodedUnit> DecodeUnits(std::string_view text,
                                     QuotedPrintableForm form = QuotedPrintableForm::kBody) {
    CQuotedPrintable codec(form);
    std::vector<DecodedUnit> units(text.size());
    units.resize(codec.Decode(text, units.data(), units.size()));
    return units;
}

// Carried bytes as "b" and two digits, copied bytes as themselves: "GrbFC".
std::string Describe(const std::vector<DecodedUnit>& units) {
    // The notation does not mark where a unit ends: "a=3Db" becomes "ab3Db", which is the copied
    // a, the carried byte 3D and a copied b. Read expected values with the input beside them.
    std::string text;
    for (const DecodedUnit unit : units) {
        if (unit.IsByte()) {
            char hex[12];
            std::snprintf(hex, sizeof hex, "b%02X", static_cast<unsigned>(unit.GetValue()));
            text += hex;
        } else {
            text += static_cast<char>(unit.GetValue());
        }
    }
    return text;
}

TEST(QuotedPrintableTest, EncodesBodies) {
    const std::string letters80(80, 'x');
    // A line holds at most 75 characters before the "=" of a soft break. So 72 letters and an
    // escape of 3 stay together at 75, while 73 and 3 would make 76 and the escape moves on. Each
    // result ends with a line break, even that of the empty input.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"a=b", "a=3Db\r\n"},
        {"Preis: 5$", "Preis: 5=24\r\n"},
        {"\xE4", "=E4\r\n"},
        {letters80, std::string(75, 'x') + "=\r\n" + std::string(5, 'x') + "\r\n"},
        {std::string(75, 'x'), std::string(75, 'x') + "\r\n"},
        {std::string(75, 'x') + "\r\nab", std::string(75, 'x') + "\r\nab\r\n"},
        // An escape that would pass the limit goes onto the next line whole.
        {std::string(73, 'x') + "\xE4", std::string(73, 'x') + "=\r\n=E4\r\n"},
        {std::string(72, 'x') + "\xE4", std::string(72, 'x') + "=E4\r\n"},
        // A blank or tab that ends a line is escaped; one inside stays.
        {"a \r\nb\t\r\nc d", "a=20\r\nb=09\r\nc d\r\n"},
        {"end ", "end=20\r\n"},
        {"a\rb\nc\n\r", "a=0Db=0Ac=0A=0D\r\n"}, // only CR LF breaks a line
        {"?!\"#@[\\]^`{|}~_", "=3F=21=22=23=40=5B=5C=5D=5E=60=7B=7C=7D=7E_\r\n"},
        {"", "\r\n"},
    };
    // One codec serves all cases, so nothing of one text may carry over into the next, least of
    // all the line length.
    CQuotedPrintable codec;
    for (const auto& c : cases) {
        EXPECT_EQ(codec.Encode(c.bytes), c.text) << c.bytes;
    }
}

TEST(QuotedPrintableTest, DecodesBodiesAndHeaderWords) {
    // The form decides only about "_": a carried byte 20 in a header word, a plain underscore in a
    // body. Soft breaks vanish with CR LF and with LF alone. An escape cut off by the end of the
    // text loses its "=" but keeps what follows, so "end=4" gives "end4".
    const struct {
        const char* text;
        QuotedPrintableForm form;
        const char* units;
    } cases[] = {
        {"Gr=FC=DFe_und=\r\nmehr", QuotedPrintableForm::kHeaderWord, "GrbFCbDFeb20undmehr"},
        {"Gr=FC=DFe_und=\r\nmehr", QuotedPrintableForm::kBody, "GrbFCbDFe_undmehr"},
        {"a=3Db", QuotedPrintableForm::kBody, "ab3Db"},
        {"soft=\nbreak", QuotedPrintableForm::kBody, "softbreak"},
        {"low=e4case", QuotedPrintableForm::kBody, "lowbE4case"},
        {"a=ZZb", QuotedPrintableForm::kBody, "a=ZZb"}, // no escape: the "=" stays
        {"end=", QuotedPrintableForm::kBody, "end"},    // cut within an escape
        {"end=4", QuotedPrintableForm::kBody, "end4"},
        {"end=\r", QuotedPrintableForm::kBody, "end\r"},
        {"\xC3\xBC", QuotedPrintableForm::kBody, "\xC3\xBC"}, // the text's bytes are copied
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(DecodeUnits(c.text, c.form)), c.units) << c.text;
    }
    // 20 characters give 13 units: each of the two escapes saves two, and the soft break drops
    // three.
    EXPECT_EQ(DecodeUnits("Gr=FC=DFe_und=\r\nmehr", QuotedPrintableForm::kHeaderWord).size(), 13u);
}

TEST(QuotedPrintableTest, DecodeCountsSkipsTheMarkerAndKeepsToTheCapacity) {
    CQuotedPrintable codec;
    // With no buffer and capacity 0 the call only counts, so a caller can ask for the size first:
    // a, the byte 3D, b and c make 4.
    EXPECT_EQ(codec.Decode("a=3Db=\r\nc", nullptr, 0), 4u);
    // The marker is what stands between two adjacent encoded words: the end of one and the start
    // of the next. It is passed over without giving a unit, so "cd" follows "ab" directly. It
    // stays set for the later calls on this codec.
    codec.SetSkipMarker("?==?iso-8859-1?Q?");
    DecodedUnit units[8];
    ASSERT_EQ(codec.Decode("ab?==?iso-8859-1?Q?cd", units, 8), 4u);
    EXPECT_EQ(units[2], DecodedUnit::Copied('c'));
    // With a buffer the result is what was written, not what the text would need: the fourth
    // escape is left out at capacity 3.
    ASSERT_EQ(codec.Decode("=41=42=43=44", units, 3), 3u);
    EXPECT_EQ(units[2], DecodedUnit::Byte('C'));
}

TEST(QuotedPrintableTest, DecodeInPlaceStopsAtAZeroUnit) {
    CQuotedPrintable codec;
    std::string text = "Gr=FC=DFe";
    // The result counts units, not bytes of the new text. The 9 characters give 5 units, but the
    // string then holds 7 bytes, as FC and DF each take two in UTF-8.
    EXPECT_EQ(codec.DecodeInPlace(text), 5u);
    // The literal is split because a hex escape in C++ takes in each hex digit that follows, and
    // the "e" is one.
    EXPECT_EQ(text, "Gr\xC3\xBC\xC3\x9F"
                    "e");
    text = "ab=00cd";
    // The count still covers the units behind the zero: a, b, 00, c and d make 5, though the
    // string ends after "ab".
    EXPECT_EQ(codec.DecodeInPlace(text), 5u);
    EXPECT_EQ(text, "ab");
}

TEST(QuotedPrintableTest, HexDigitValuesAndHeaderEncodingNeed) {
    EXPECT_EQ(CQuotedPrintable::HexDigitValue('0'), 0);
    EXPECT_EQ(CQuotedPrintable::HexDigitValue('9'), 9);
    EXPECT_EQ(CQuotedPrintable::HexDigitValue('B'), 11);
    EXPECT_EQ(CQuotedPrintable::HexDigitValue('f'), 15);
    // A character that is no hex digit is not refused: 'G' gives 71 - 48 = 23, beyond the highest
    // digit value of 15.
    EXPECT_EQ(CQuotedPrintable::HexDigitValue('G'), 'G' - '0');
    // Letters, digits and the underscore pass as they are. Blanks, the punctuation listed here and
    // bytes above ASCII call for encoding.
    const struct {
        const char* text;
        bool needs;
    } cases[] = {{"Alarm_3", false},
                 {"", false},
                 {"Alarm 3", true},
                 {"a.b", true},
                 {"a-b", true},
                 {"a:b", true},
                 {"a=b", true},
                 {"Gr\xC3\xBC\xC3\x9F"
                  "e",
                  true}};
    for (const auto& c : cases) {
        EXPECT_EQ(CQuotedPrintable::NeedsHeaderEncoding(c.text), c.needs) << c.text;
    }
}

TEST(QuotedPrintableTest, EncodesHeaderWordsOfAtMost75Characters) {
    CQuotedPrintable codec;
    EXPECT_EQ(codec.EncodeHeaderWord("Alarm 3"), "=?iso-8859-1?Q?Alarm_3?=");
    EXPECT_EQ(codec.EncodeHeaderWord("a.b"), "=?iso-8859-1?Q?a=2Eb?=");
    EXPECT_EQ(codec.EncodeHeaderWord("\xFC", "utf-8"), "=?utf-8?Q?=FC?=");
    // 58 characters of text fill a Latin-1 word to 75.
    const std::string word = codec.EncodeHeaderWord(std::string(58, 'x') + "y");
    // "=?iso-8859-1?Q?" takes 15 characters and "?=" takes 2, which leaves 58 of the 75. The 59th
    // opens a new word on a folded line that starts with a tab.
    EXPECT_EQ(word, "=?iso-8859-1?Q?" + std::string(58, 'x') + "?=\r\n\t=?iso-8859-1?Q?y?=");
    // An escape is never split: 57 letters leave room for 1, not 3.
    EXPECT_EQ(codec.EncodeHeaderWord(std::string(57, 'x') + "."),
              "=?iso-8859-1?Q?" + std::string(57, 'x') + "?=\r\n\t=?iso-8859-1?Q?=2E?=");
    // Nor a UTF-8 character: "€" is three escapes in one word.
    std::string many;
    // 30 characters of 9 each make 270, far more than one word can hold. With utf-8 the frame
    // takes 12, so 63 are left, which is seven whole characters.
    for (int i = 0; i < 30; ++i) {
        many += "\xE2\x82\xAC";
    }
    const std::string folded = codec.EncodeHeaderWord(many, "utf-8");
    std::size_t start = 0;
    while (start < folded.size()) {
        // Cuts the result at its folds, which are 3 characters long. For the last word `end`
        // becomes the size, so the next start lies behind it and the loop ends.
        std::size_t end = folded.find("\r\n\t", start);
        if (end == std::string::npos) {
            end = folded.size();
        }
        const std::string piece = folded.substr(start, end - start);
        EXPECT_LE(piece.size(), 75u);
        // Whole characters only: every word's text is a run of "=E2=82=AC".
        const std::string text = piece.substr(10, piece.size() - 12);
        // What is measured is the word without its 10 leading characters "=?utf-8?Q?" and the
        // closing "?=".
        EXPECT_EQ(text.size() % 9, 0u) << piece;
        start = end + 3;
    }
}

// A stream over strings that moves at most `piece` bytes a call, so the codec has to cope with
// short reads and writes. With the default of 3, "Gr=FC=DFe" arrives as "Gr=", "FC=" and "DFe",
// which cuts both escapes.
class MemoryStream : public SequentialStream {
public:
    explicit MemoryStream(std::string input = {}, std::size_t piece = 3)
        : m_input(std::move(input)), m_piece(piece) {}
    bool Read(void* buffer, std::size_t count, std::size_t& read) override {
        // At the end of the input this gives 0 while the call still returns true; that is how the
        // reader learns of the end.
        read = std::min({count, m_piece, m_input.size() - m_position});
        std::memcpy(buffer, m_input.data() + m_position, read);
        m_position += read;
        return true;
    }
    bool Write(const void* buffer, std::size_t count, std::size_t& written) override {
        // Takes only part of a longer buffer. A writer that ignores `written` would lose the rest,
        // and the comparison of the output would show it.
        written = std::min(count, m_piece);
        m_output.append(static_cast<const char*>(buffer), written);
        return true;
    }
    [[nodiscard]] const std::string& Output() const { return m_output; }

private:
    std::string m_input;
    std::size_t m_piece;
    // Never passes the input's size, or the unsigned subtraction in Read would wrap.
    std::size_t m_position = 0;
    std::string m_output;
};

TEST(QuotedPrintableTest, StreamForms) {
    // The stream form has rules of its own: "$" stays, a line that is only a dot becomes "=2E",
    // and empty input gives no output at all, where Encode gives a line break. Text without a
    // final line break gets one.
    const struct {
        std::string bytes;
        std::string text;
    } encodeCases[] = {
        {"a=b$", "a=3Db$\r\n"},
        {"line \r\n.\r\nnext\t\r\n", "line=20\r\n=2E\r\nnext=09\r\n"},
        {"x\x01\x7F\xE4\n", "x=01=7F=E4=0A\r\n"},
        {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x') + "\r\n"},
        {"", ""},
    };
    for (const auto& c : encodeCases) {
        MemoryStream input(c.bytes);
        MemoryStream output;
        CQuotedPrintable().EncodeStream(input, output);
        EXPECT_EQ(output.Output(), c.text) << c.bytes;
    }
    // The stream form writes the carried bytes as they are, FC as one byte, where DecodeInPlace
    // makes UTF-8 of them. The underscore stays, as in a body.
    const struct {
        std::string text;
        std::string bytes;
    } decodeCases[] = {
        {"Gr=FC=DFe_und=\r\nmehr", "Gr\xFC\xDF"
                                   "e_undmehr"},
        {"a=\nb=ZZ", "ab=ZZ"},
        {"cut=4", "cut4"},
        {"cut=", "cut"},
    };
    for (const auto& c : decodeCases) {
        MemoryStream input(c.text);
        MemoryStream output;
        CQuotedPrintable().DecodeStream(input, output);
        EXPECT_EQ(output.Output(), c.bytes) << c.text;
    }
}

} // namespace
