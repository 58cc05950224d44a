// The page encoder: rendering into a column array, scan lines as runs, and
// the Modified Huffman code words of ITU-T T.4.
#include "server/providers/fax/fax_page_encoder.h"

#include <fstream>

#include "base/files.h"
#include "server/providers/fax/fax_fonts.h"

namespace {

// Turns text into one fax page of T.4 run-length code and writes it to a file. RenderText draws a
// row of characters into an array of column words, WriteLine cuts each pixel row into white and
// black runs, PutRun looks up their code words and PutBits packs them into bytes. The bytes gather
// in m_line until EndLine pads the line, adds the EOL and flushes it; bits that fill no whole byte
// wait in m_partial and run on into the next line. Create has to come first, and Close last,
// because it writes the final partial byte.
struct Code {
    std::uint32_t bits; // first bit sent in bit 0
    int length;
};

// The character at index n becomes bit n, so PutBits can send the lowest bit first. "0111" gives
// bits 14 (binary 1110) and length 4; the length is kept because leading zeros are part of a code
// word.
constexpr Code MakeCode(const char* text) {
    Code code{0, 0};
    for (; text[code.length] != '\0'; ++code.length) {
        if (text[code.length] == '1') {
            code.bits |= 1u << code.length;
        }
    }
    return code;
}

// T.4 table 2: terminating codes 0 to 63.
constexpr Code kWhiteTerminating[64] = {
    MakeCode("00110101"), MakeCode("000111"),   MakeCode("0111"),     MakeCode("1000"),
    MakeCode("1011"),     MakeCode("1100"),     MakeCode("1110"),     MakeCode("1111"),
    MakeCode("10011"),    MakeCode("10100"),    MakeCode("00111"),    MakeCode("01000"),
    MakeCode("001000"),   MakeCode("000011"),   MakeCode("110100"),   MakeCode("110101"),
    MakeCode("101010"),   MakeCode("101011"),   MakeCode("0100111"),  MakeCode("0001100"),
    MakeCode("0001000"),  MakeCode("0010111"),  MakeCode("0000011"),  MakeCode("0000100"),
    MakeCode("0101000"),  MakeCode("0101011"),  MakeCode("0010011"),  MakeCode("0100100"),
    MakeCode("0011000"),  MakeCode("00000010"), MakeCode("00000011"), MakeCode("00011010"),
    MakeCode("00011011"), MakeCode("00010010"), MakeCode("00010011"), MakeCode("00010100"),
    MakeCode("00010101"), MakeCode("00010110"), MakeCode("00010111"), MakeCode("00101000"),
    MakeCode("00101001"), MakeCode("00101010"), MakeCode("00101011"), MakeCode("00101100"),
    MakeCode("00101101"), MakeCode("00000100"), MakeCode("00000101"), MakeCode("00001010"),
    MakeCode("00001011"), MakeCode("01010010"), MakeCode("01010011"), MakeCode("01010100"),
    MakeCode("01010101"), MakeCode("00100100"), MakeCode("00100101"), MakeCode("01011000"),
    MakeCode("01011001"), MakeCode("01011010"), MakeCode("01011011"), MakeCode("01001010"),
    MakeCode("01001011"), MakeCode("00110010"), MakeCode("00110011"), MakeCode("00110100"),
};

// The index is the run length. Entry 0 is needed as well: a black run of 64 goes out as the makeup
// code for 64 followed by the code for 0.
constexpr Code kBlackTerminating[64] = {
    MakeCode("0000110111"),   MakeCode("010"),          MakeCode("11"),
    MakeCode("10"),           MakeCode("011"),          MakeCode("0011"),
    MakeCode("0010"),         MakeCode("00011"),        MakeCode("000101"),
    MakeCode("000100"),       MakeCode("0000100"),      MakeCode("0000101"),
    MakeCode("0000111"),      MakeCode("00000100"),     MakeCode("00000111"),
    MakeCode("000011000"),    MakeCode("0000010111"),   MakeCode("0000011000"),
    MakeCode("0000001000"),   MakeCode("00001100111"),  MakeCode("00001101000"),
    MakeCode("00001101100"),  MakeCode("00000110111"),  MakeCode("00000101000"),
    MakeCode("00000010111"),  MakeCode("00000011000"),  MakeCode("000011001010"),
    MakeCode("000011001011"), MakeCode("000011001100"), MakeCode("000011001101"),
    MakeCode("000001101000"), MakeCode("000001101001"), MakeCode("000001101010"),
    MakeCode("000001101011"), MakeCode("000011010010"), MakeCode("000011010011"),
    MakeCode("000011010100"), MakeCode("000011010101"), MakeCode("000011010110"),
    MakeCode("000011010111"), MakeCode("000001101100"), MakeCode("000001101101"),
    MakeCode("000011011010"), MakeCode("000011011011"), MakeCode("000001010100"),
    MakeCode("000001010101"), MakeCode("000001010110"), MakeCode("000001010111"),
    MakeCode("000001100100"), MakeCode("000001100101"), MakeCode("000001010010"),
    MakeCode("000001010011"), MakeCode("000000100100"), MakeCode("000000110111"),
    MakeCode("000000111000"), MakeCode("000000100111"), MakeCode("000000101000"),
    MakeCode("000001011000"), MakeCode("000001011001"), MakeCode("000000101011"),
    MakeCode("000000101100"), MakeCode("000001011010"), MakeCode("000001100110"),
    MakeCode("000001100111"),
};

// T.4 table 3: makeup codes 64 to 1728 (index n for 64 × (n + 1)), then the
// extended makeup codes 1792 to 2560 that both colours share.
constexpr Code kWhiteMakeup[27] = {
    MakeCode("11011"),     MakeCode("10010"),     MakeCode("010111"),    MakeCode("0110111"),
    MakeCode("00110110"),  MakeCode("00110111"),  MakeCode("01100100"),  MakeCode("01100101"),
    MakeCode("01101000"),  MakeCode("01100111"),  MakeCode("011001100"), MakeCode("011001101"),
    MakeCode("011010010"), MakeCode("011010011"), MakeCode("011010100"), MakeCode("011010101"),
    MakeCode("011010110"), MakeCode("011010111"), MakeCode("011011000"), MakeCode("011011001"),
    MakeCode("011011010"), MakeCode("011011011"), MakeCode("010011000"), MakeCode("010011001"),
    MakeCode("010011010"), MakeCode("011000"),    MakeCode("010011011"),
};

// Same layout as the white table: a run of 1536 uses index 1536 / 64 - 1 = 23.
constexpr Code kBlackMakeup[27] = {
    MakeCode("0000001111"),    MakeCode("000011001000"),  MakeCode("000011001001"),
    MakeCode("000001011011"),  MakeCode("000000110011"),  MakeCode("000000110100"),
    MakeCode("000000110101"),  MakeCode("0000001101100"), MakeCode("0000001101101"),
    MakeCode("0000001001010"), MakeCode("0000001001011"), MakeCode("0000001001100"),
    MakeCode("0000001001101"), MakeCode("0000001110010"), MakeCode("0000001110011"),
    MakeCode("0000001110100"), MakeCode("0000001110101"), MakeCode("0000001110110"),
    MakeCode("0000001110111"), MakeCode("0000001010010"), MakeCode("0000001010011"),
    MakeCode("0000001010100"), MakeCode("0000001010101"), MakeCode("0000001011010"),
    MakeCode("0000001011011"), MakeCode("0000001100100"), MakeCode("0000001100101"),
};

// Index n stands for 1792 + 64 × n, so index 12, the last, is 2560.
constexpr Code kExtendedMakeup[13] = {
    MakeCode("00000001000"),  MakeCode("00000001100"),  MakeCode("00000001101"),
    MakeCode("000000010010"), MakeCode("000000010011"), MakeCode("000000010100"),
    MakeCode("000000010101"), MakeCode("000000010110"), MakeCode("000000010111"),
    MakeCode("000000011100"), MakeCode("000000011101"), MakeCode("000000011110"),
    MakeCode("000000011111"),
};

// Eleven zeros and a one: bits 2048, length 12. Valid T.4 line data holds no such row of zeros, so
// a receiver can find the line boundary here even after an error.
constexpr Code kEol = MakeCode("000000000001");
constexpr int kEndMarks = 4;
// With the two black lines between them this gives 15 + 2 + 15 = 32 lines, the height of a text
// row (16 pixel rows) at scale 2.
constexpr int kSeparatorWhiteLines = 15;
constexpr int kTextEndWhiteLines = 2;

// Records differ in length, so their starts are found by walking the table once. This needs
// exactly one terminator per glyph, and no glyph may hold a fully black column, since that word
// equals the terminator.
void IndexFont(const std::uint16_t* words, std::array<const std::uint16_t*, 224>& starts) {
    for (auto& start : starts) {
        start = words;
        while (*words != fax_fonts::kEndOfGlyph) {
            ++words;
        }
        ++words;
    }
}

// UTF-8 into UTF-16 code units; a byte that starts no valid sequence
// stands for itself.
std::vector<std::uint16_t> ToUnits(std::string_view text) {
    std::vector<std::uint16_t> units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Number of continuation bytes the lead byte calls for: 0 for ASCII, 1 to 3 for a
        // sequence, and -1 below for bytes that cannot start one (0x80 to 0xC1, 0xF8 and up).
        int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
        if (lead >= 0xF8 || (lead >= 0x80 && lead < 0xC2)) {
            extra = -1;
        }
        std::uint32_t cp = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : lead & 0x1Fu;
        // The last continuation byte must still lie inside the text; a sequence cut off at the end
        // is treated as invalid instead of being read past the end.
        bool valid = extra > 0 && i + static_cast<std::size_t>(extra) < text.size() + 0;
        for (int k = 1; valid && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (c & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 BC starts with 3 and becomes 3 × 64 + 0x3C
            // = 0xFC.
            cp = cp << 6 | (c & 0x3Fu);
        }
        // On a broken sequence just the lead byte is consumed, and the bytes after it are tried
        // again on their own. A lone 0xFC from an 8-bit text thus still becomes unit 0xFC.
        if (extra == 0 || !valid) {
            units.push_back(lead);
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600 and gives D83D and DE00. RenderText later
            // draws each of the two units as a character of its own.
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return units;
}

} // namespace

FaxPageEncoder::FaxPageEncoder() {
    m_line.reserve(3456);
    IndexFont(fax_fonts::kProportional, m_proportional);
    IndexFont(fax_fonts::kFixed, m_fixed);
}

FaxPageEncoder::~FaxPageEncoder() {
    Close();
}

void FaxPageEncoder::SelectFont(int font) {
    m_nFont = font == 2 ? 2 : 1;
}

void FaxPageEncoder::SetScale(int scale) {
    // The upper limit of 4 also protects the column array in RenderText; see the wrap test there
    // before raising it.
    m_nScale = scale >= 1 && scale <= 4 ? scale : 2;
}

std::string FaxPageEncoder::GetFaxFileExtension(int index) {
    switch (index) {
    case 1:
        return "FAX";
    case 2:
        return "SFF";
    default:
        return "";
    }
}

std::vector<std::uint16_t> FaxPageEncoder::Glyph(std::uint16_t unit) const {
    int code = unit & 0xFF;
    // The tables begin at code 32, so control codes are mapped to the blank before the subtraction
    // below would go negative.
    if (code < fax_fonts::kFirstCode) {
        code = fax_fonts::kFirstCode;
    }
    const auto& starts = m_nFont == 2 ? m_fixed : m_proportional;
    std::vector<std::uint16_t> words;
    for (const std::uint16_t* w = starts[static_cast<std::size_t>(code - fax_fonts::kFirstCode)];
         *w != fax_fonts::kEndOfGlyph; ++w) {
        words.push_back(*w);
    }
    return words;
}

bool FaxPageEncoder::Create(const std::string& path) {
    // Finishes a page still open, then resets the bit state so that the new file starts on a byte
    // boundary.
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    m_nBitCount = 0;
    m_partial = 0;
    m_line.clear();
    return m_file != nullptr;
}

void FaxPageEncoder::Close() {
    if (m_file == nullptr) {
        return;
    }
    // Up to 7 bits may still wait here. They go out as one last byte whose unused high bits are
    // zero, and this must happen before the flush.
    if (m_nBitCount > 0) {
        m_line.push_back(m_partial);
        m_nBitCount = 0;
        m_partial = 0;
    }
    FlushLine();
    std::fclose(m_file);
    m_file = nullptr;
}

bool FaxPageEncoder::EncodeText(const std::string& path, std::string_view text, bool addEndMarks) {
    if (!Create(path)) {
        return false;
    }
    // This EOL stays in m_line until the first white line is flushed with it, so its one whole
    // byte counts towards that line's minimum length.
    PutEol();
    WriteWhiteLines(kMargin);
    RenderText(text);
    WriteWhiteLines(kMargin);
    for (int i = 0; addEndMarks && i < kEndMarks; ++i) {
        PutEol();
    }
    Close();
    return true;
}

bool FaxPageEncoder::EncodeTextFile(const std::string& path, const std::string& textPath,
                                    bool addEndMarks) {
    // The target is opened before the source, which is why a missing text file leaves an empty
    // target behind.
    if (!Create(path)) {
        return false;
    }
    std::ifstream input(textPath, std::ios::binary);
    if (!input) {
        Close();
        return false;
    }
    PutEol();
    WriteWhiteLines(kMargin);
    std::string line;
    while (ReadTextLine(input, line)) {
        // Each call ends with two white lines of its own, so lines from a file stand a little
        // further apart than lines within one text. An empty line adds just those two.
        RenderText(line);
    }
    WriteWhiteLines(kMargin);
    for (int i = 0; addEndMarks && i < kEndMarks; ++i) {
        PutEol();
    }
    Close();
    return true;
}

void FaxPageEncoder::RenderText(std::string_view text) {
    const std::vector<std::uint16_t> units = ToUnits(text);
    std::array<std::uint16_t, kLineWidth> columns{};
    const auto& starts = m_nFont == 2 ? m_fixed : m_proportional;
    static constexpr std::uint16_t kSeparator[] = {'-', '-', '-', '-', '-', '-', '\r', '\n'};
    std::size_t i = 0;
    while (i < units.size()) {
        // Tested at the start of each output row, so six dashes count as a separator only when
        // they begin a row and CR LF follows directly. The length test comes first to keep the
        // comparison inside the text.
        if (units.size() - i >= 8 && std::equal(std::begin(kSeparator), std::end(kSeparator),
                                                units.begin() + static_cast<std::ptrdiff_t>(i))) {
            i += 8;
            WriteWhiteLines(kSeparatorWhiteLines);
            WriteSeparatorLine();
            WriteSeparatorLine();
            WriteWhiteLines(kSeparatorWhiteLines);
            continue;
        }
        int position = kMargin;
        std::fill(columns.begin(), columns.begin() + kMargin, 0);
        // Wrapping is by character, not by word. A glyph may start at column 1633 at the latest
        // and takes at most 16 × 4 + 2 = 66 columns, so it ends at 1699 and stays inside the 1728
        // columns. Wider glyphs, a larger scale or a later wrap column need this sum done again.
        while (i < units.size() && position < kWrapColumn) {
            const std::uint16_t unit = units[i];
            if (unit == '\r' || unit == '\n') {
                ++i;
                // CR LF and LF CR count as one break, while CR CR counts as two and leaves a blank
                // row.
                const std::uint16_t pair = unit == '\r' ? '\n' : '\r';
                if (i < units.size() && units[i] == pair) {
                    ++i;
                }
                break;
            }
            // A backslash followed by the letter n, as two typed characters, also breaks the row.
            if (unit == '\\' && i + 1 < units.size() && units[i + 1] == 'n') {
                i += 2;
                break;
            }
            ++i;
            int code = unit & 0xFF;
            if (code < fax_fonts::kFirstCode) {
                code = fax_fonts::kFirstCode;
            }
            for (const std::uint16_t* w =
                     starts[static_cast<std::size_t>(code - fax_fonts::kFirstCode)];
                 *w != fax_fonts::kEndOfGlyph; ++w) {
                // Widens the glyph by repeating each column; the loop over the rows below repeats
                // each line as often, so the proportions stay.
                for (int s = 0; s < m_nScale; ++s) {
                    columns[static_cast<std::size_t>(position++)] = *w;
                }
            }
            // Two blank columns separate characters at every scale.
            columns[static_cast<std::size_t>(position++)] = 0;
            columns[static_cast<std::size_t>(position++)] = 0;
        }
        // The array is reused for the next row, so whatever a longer row left to the right must be
        // wiped.
        std::fill(columns.begin() + position, columns.end(), 0);
        for (int row = 0; row < kRows; ++row) {
            for (int s = 0; s < m_nScale; ++s) {
                WriteLine(columns, row);
            }
        }
    }
    WriteWhiteLines(kTextEndWhiteLines);
}

void FaxPageEncoder::WriteLine(const std::array<std::uint16_t, kLineWidth>& columns, int row) {
    // Bit r of each column word is the pixel of row r, so one mask picks a whole horizontal line
    // out of the columns.
    const auto mask = static_cast<std::uint16_t>(1u << row);
    // A T.4 line begins with a white run, and the receiver takes colours in turn from there. A
    // black first pixel would therefore put out a white run of length 0.
    bool black = false;
    int run = 0;
    for (const std::uint16_t column : columns) {
        const bool pixel = (column & mask) != 0;
        if (pixel != black) {
            PutRun(run, black);
            black = pixel;
            run = 0;
        }
        ++run;
    }
    // The loop writes a run only when the colour changes, so the last one is still open. All runs
    // together make 1728 pixels.
    PutRun(run, black);
    EndLine();
}

void FaxPageEncoder::WriteWhiteLines(int count) {
    for (int i = 0; i < count; ++i) {
        PutRun(kLineWidth, false);
        EndLine();
    }
}

void FaxPageEncoder::WriteSeparatorLine() {
    // 78 + 1556 + 94 = 1728; the black bar runs from the left margin to the wrap column, 1634.
    // Change these numbers together with the two constants.
    PutRun(kMargin, false);
    PutRun(1556, true);
    PutRun(94, false);
    EndLine();
}

void FaxPageEncoder::EndLine() {
    // 20 ms × 1000 / 104 gives 192 bits.
    const int minimumBits = m_nMinLineTimeMs * 1000 / 104;
    // Counts whole bytes only. Up to 7 bits in m_partial are left out, so a line may become
    // slightly longer than the minimum but not shorter.
    const int haveBits = static_cast<int>(m_line.size()) * 8;
    if (haveBits < minimumBits) {
        int fill = minimumBits - haveBits;
        while (fill > 0) {
            // Fill is zeros ahead of the EOL, which T.4 allows in any number. Pieces of 24 bits
            // fit PutBits: with 7 bits waiting they need 31 of its 32.
            const int n = fill > 24 ? 24 : fill;
            PutBits(0, n);
            fill -= n;
        }
    }
    PutEol();
    FlushLine();
}

void FaxPageEncoder::PutRun(int length, bool black) {
    const Code* makeup = black ? kBlackMakeup : kWhiteMakeup;
    // Makeup codes take off multiples of 64 until less than 64 is left. A black run of 1556 uses
    // index 23 (1536) and leaves 20; a white line of 1728 uses index 26 and leaves 0.
    while (length >= 64) {
        if (length >= 1792) {
            const int index = length >= 2560 ? 12 : (length - 1792) / 64;
            PutBits(kExtendedMakeup[index].bits, kExtendedMakeup[index].length);
            length -= 1792 + index * 64;
        } else {
            const int index = length / 64 - 1;
            PutBits(makeup[index].bits, makeup[index].length);
            length -= (index + 1) * 64;
        }
    }
    // Sent even for a remainder of 0, because a run is complete only with its terminating code.
    const Code& code = black ? kBlackTerminating[length] : kWhiteTerminating[length];
    PutBits(code.bits, code.length);
}

void FaxPageEncoder::PutEol() {
    PutBits(kEol.bits, kEol.length);
}

void FaxPageEncoder::PutBits(std::uint32_t code, int length) {
    // The new bits go above those still waiting. The code must have no bits set beyond its length,
    // or they would mix with the next code. The first EOL on an empty state puts out one zero byte
    // and leaves 4 bits with value 8.
    std::uint32_t acc = m_partial | (code << m_nBitCount);
    int count = m_nBitCount + length;
    while (count >= 8) {
        m_line.push_back(static_cast<std::uint8_t>(acc & 0xFF));
        acc >>= 8;
        count -= 8;
    }
    m_partial = static_cast<std::uint8_t>(acc & 0xFF);
    m_nBitCount = count;
}

void FaxPageEncoder::FlushLine() {
    if (m_file != nullptr && !m_line.empty()) {
        (void)std::fwrite(m_line.data(), 1, m_line.size(), m_file);
    }
    // Emptied even without an open file. m_partial is left alone, since its bits belong in front
    // of the next line.
    m_line.clear();
}
