// Random texts of random lengths (fixed seed) through every decoder, built
// from the pieces the parsers react to, so that broken escapes, broken
// encoded words and stray quotes meet every state. Each output buffer has a
// guard behind its capacity; the sanitizers watch the rest.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/mail/base64.h"
#include "server/mail/header_words.h"
#include "server/mail/quoted_printable.h"

namespace {

// Feeds generated texts to the Base64, quoted-printable and header word codecs and checks bounds
// and round trips instead of fixed results. RandomText strings these pieces together,
// GuardedBuffer shows writes behind a capacity, and StringStream lets the stream functions run in
// memory. The decoder test compares counting, writing and both decoding paths on the same text.
// The encoder test sends any bytes out and back. Both draw from one generator in sequence, so an
// added draw changes every later round.
const std::vector<std::string> kPieces = {
    "=",   "?",     "=?", "?=", "?Q?", "?q?",  "?B?",  "utf-8", "iso-8859-1", "koi8",
    "_",   "\"",    "\\", "\r", "\n",  "\r\n", " ",    "\t",    "A",          "f",
    "0",   "9",     "Z",  "/",  "+",   "\xC3", "\xBC", "\xFF",  "\x80",       std::string(1, '\0'),
    "*de", "=\r\n", "=4", "=E4"};

// Up to 300 parts, and none at all gives the empty text. Parts 4, 9, 14 and so on are one random
// byte, so values outside the piece list turn up between the syntax pieces too.
std::string RandomText(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> count(0, 300);
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    const std::size_t pieces = count(random);
    for (std::size_t i = 0; i < pieces; ++i) {
        if (i % 5 == 4) {
            text += static_cast<char>(byte(random));
        } else {
            text += kPieces[pick(random)];
        }
    }
    return text;
}

// Holds 16 more units than the capacity it is tested with, all preset to the guard value. A write
// just behind the capacity changes one of them, unless it happens to write the guard value itself.
template <typename Unit> class GuardedBuffer {
public:
    GuardedBuffer(std::size_t capacity, Unit guard)
        : m_units(capacity + kGuard, guard), m_capacity(capacity), m_guard(guard) {}
    Unit* Data() { return m_units.data(); }
    [[nodiscard]] bool GuardIntact() const {
        return std::all_of(m_units.begin() + static_cast<std::ptrdiff_t>(m_capacity), m_units.end(),
                           [this](const Unit& unit) { return unit == m_guard; });
    }

private:
    static constexpr std::size_t kGuard = 16;
    std::vector<Unit> m_units;
    std::size_t m_capacity;
    Unit m_guard;
};

// Input and output are separate strings, so one object can serve as source or as sink. The end of
// the input shows as a read of 0 bytes that still answers true.
class StringStream : public SequentialStream {
public:
    explicit StringStream(std::string input = {}) : m_input(std::move(input)) {}
    bool Read(void* buffer, std::size_t count, std::size_t& read) override {
        // The position never passes the size, so the subtraction cannot wrap, and the last read is
        // simply shorter than asked for.
        read = std::min(count, m_input.size() - m_position);
        std::copy_n(m_input.data() + m_position, read, static_cast<char*>(buffer));
        m_position += read;
        return true;
    }
    bool Write(const void* buffer, std::size_t count, std::size_t& written) override {
        m_output.append(static_cast<const char*>(buffer), count);
        written = count;
        return true;
    }
    std::string m_output;

private:
    std::string m_input;
    std::size_t m_position = 0;
};

TEST(HostileInputTest, DecodersStayWithinTheirCapacity) {
    std::mt19937 random(7001);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = RandomText(random);
        // From 0 to two more than the text length: most rounds cut the output short, while a few
        // leave room to spare.
        std::uniform_int_distribution<std::size_t> capacities(0, text.size() + 2);
        const std::size_t capacity = capacities(random);
        SCOPED_TRACE(testing::Message() << "round " << round << " capacity " << capacity);

        GuardedBuffer<unsigned char> bytes(capacity, 0xA5);
        EXPECT_LE(CBase64().Decode(text, bytes.Data(), capacity), capacity);
        EXPECT_TRUE(bytes.GuardIntact());
        const DecodedUnit guard = DecodedUnit::Copied(0xA5);
        GuardedBuffer<DecodedUnit> units(capacity, guard);
        EXPECT_LE(CBase64().Decode(text, units.Data(), capacity), capacity);
        EXPECT_TRUE(units.GuardIntact());

        for (const auto form : {QuotedPrintableForm::kBody, QuotedPrintableForm::kHeaderWord}) {
            CQuotedPrintable codec(form);
            if (round % 3 == 0) {
                codec.SetSkipMarker("?==?utf-8?Q?");
            }
            // Without a buffer Decode only counts. An escape such as "=E4" takes three characters
            // for one unit, so the count cannot exceed the text length.
            const std::size_t counted = codec.Decode(text, nullptr, 0);
            EXPECT_LE(counted, text.size());
            GuardedBuffer<DecodedUnit> decoded(capacity, guard);
            const std::size_t written = codec.Decode(text, decoded.Data(), capacity);
            // The counting and the writing call must agree: with 10 units counted and a capacity
            // of 7, exactly 7 are written.
            EXPECT_EQ(written, std::min(counted, capacity));
            EXPECT_TRUE(decoded.GuardIntact());
            // Rounds with the real marker are left out, because the reference codec is set to a
            // different one and its units could rightly differ.
            if (round % 3 != 0) {
                // A marker that never occurs takes the careful path: the
                // same units as the quick one.
                CQuotedPrintable careful(form);
                careful.SetSkipMarker("<never in these texts>");
                GuardedBuffer<DecodedUnit> reference(capacity, guard);
                EXPECT_EQ(careful.Decode(text, reference.Data(), capacity), written);
                // Only the units reported as written are compared; what stands behind them is no
                // part of the result.
                EXPECT_TRUE(std::equal(decoded.Data(), decoded.Data() + written, reference.Data()));
            }
        }

        std::string inPlace = text;
        EXPECT_LE(CQuotedPrintable().DecodeInPlace(inPlace), text.size());
        StringStream input(text);
        StringStream output;
        CQuotedPrintable().DecodeStream(input, output);
        EXPECT_LE(output.m_output.size(), text.size());

        // Each function rewrites its argument, so each gets a fresh copy. The first two results
        // are not compared with anything; these calls only have to get through the text.
        std::string word = text;
        DecodeHeaderWord(word);
        std::string once = text;
        DecodeHeaderWordsOnce(once);
        std::string all = text;
        DecodeHeaderWords(all);
        // A stray 8-bit byte may widen to three bytes of UTF-8, no more.
        EXPECT_LE(all.size(), 3 * text.size());
    }
}

// What is encoded must come back unchanged for arbitrary bytes, including NUL and broken UTF-8.
// The Base64 buffer has exactly the original size, so a decoder that needed spare room would fail
// here.
TEST(HostileInputTest, EncodersTakeAnyBytes) {
    std::mt19937 random(7002);
    for (int round = 0; round < 500; ++round) {
        const std::string bytes = RandomText(random);
        std::string back(bytes.size(), '\0');
        CBase64 base64;
        EXPECT_EQ(base64.Decode(base64.Encode(bytes), reinterpret_cast<unsigned char*>(back.data()),
                                back.size()),
                  bytes.size());
        EXPECT_EQ(back, bytes);
        StringStream input(bytes);
        StringStream output;
        CQuotedPrintable().EncodeStream(input, output);
        StringStream encoded(output.m_output);
        StringStream decoded;
        CQuotedPrintable().DecodeStream(encoded, decoded);
        // Compares only the first part, so bytes added at the end by the round trip are tolerated.
        // Lost bytes still fail, since the shorter string no longer equals the original.
        EXPECT_EQ(decoded.m_output.substr(0, bytes.size()), bytes) << "round " << round;
        std::string text = bytes;
        EncodeHeaderText(text);
        // The explicit length 3 keeps the leading NUL in the set of searched characters; without
        // it the literal would end at once and the search would find nothing.
        EXPECT_EQ(text.find_first_of(std::string("\0 \"", 3)), std::string::npos) << text;
    }
}

} // namespace
