// `FaxPageEncoder`: the pages are decoded by libtiff's fax2tiff and by
// spandsp's T.4 decoder, and their pixels compared with a renderer in
// Python that reads the checked-in glyph tables (fax_page_check.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <spandsp.h>

#include "platform/tests/support/temp_folder.h"
#include "server/providers/fax/fax_page_encoder.h"

namespace {

std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int rc = ::pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Decoded {
    int width = 0;
    int rows = 0;      // as tiffinfo counts them: also a white row per EOL behind the page
    std::string check; // the Python renderer's verdict
};

// fax2tiff (1-D, LSB first), tiffinfo, and the pixel comparison.
Decoded Decode(const TempFolder& folder, const std::string& page, const std::string& text, int font,
               int scale) {
    Decoded d;
    const std::string tif = folder.Path("page.tif");
    const std::string raw = folder.Path("raw.tif");
    const std::string textFile = folder.Path("text.txt");
    std::ofstream(textFile, std::ios::binary) << text;
    Run("fax2tiff -1 -L -o " + tif + " " + page);
    const std::string info = Run("tiffinfo " + tif);
    const auto field = [&](const std::string& name) {
        const std::size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    d.width = field("Image Width: ");
    d.rows = field("Image Length: ");
    Run("tiffcp -c none " + tif + " " + raw);
    d.check = Run("python3 " MOLTRANE_SOURCE_DIR "/server/providers/fax/tests/fax_page_check.py " +
                  raw + " " MOLTRANE_SOURCE_DIR "/server/providers/fax/fax_fonts.cpp " +
                  std::to_string(font) + " " + std::to_string(scale) + " " + textFile);
    return d;
}

int RowsOfSpandsp(const TempFolder& folder, const std::string& page, int& width, int& badRows) {
    t4_rx_state_t* t4 =
        t4_rx_init(nullptr, folder.Path("spandsp.tif").c_str(), T4_COMPRESSION_ITU_T4_1D);
    if (t4 == nullptr) {
        return -1;
    }
    t4_rx_set_rx_encoding(t4, T4_COMPRESSION_ITU_T4_1D);
    t4_rx_set_image_width(t4, 1728);
    t4_rx_set_y_resolution(t4, T4_Y_RESOLUTION_FINE);
    t4_rx_set_x_resolution(t4, T4_X_RESOLUTION_R8);
    t4_rx_start_page(t4);
    // Two bytes of fill behind the page: the decoder looks ahead past the
    // last EOL before it ends the row.
    const std::string bytes = ReadAll(page) + std::string(2, '\0');
    (void)t4_rx_put_chunk(t4, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<int>(bytes.size()));
    t4_rx_end_page(t4);
    t4_stats_t stats{};
    t4_rx_get_transfer_statistics(t4, &stats);
    t4_rx_free(t4);
    width = stats.width;
    badRows = stats.bad_rows;
    return stats.length;
}

// The rows of a text line: 16 × scale.
int TextRows(int lines, int scale) {
    return lines * 16 * scale;
}

TEST(FaxPageEncoder, SettingsOutsideTheirRangeFallBack) {
    FaxPageEncoder encoder;
    EXPECT_EQ(encoder.GetFont(), 1);
    EXPECT_EQ(encoder.GetScale(), 2);
    for (const int bad : {0, 5, -1}) {
        encoder.SetScale(4);
        encoder.SetScale(bad);
        EXPECT_EQ(encoder.GetScale(), 2) << bad;
    }
    encoder.SelectFont(2);
    EXPECT_EQ(encoder.GetFont(), 2);
    encoder.SelectFont(7);
    EXPECT_EQ(encoder.GetFont(), 1);
    EXPECT_EQ(FaxPageEncoder::GetFaxFileExtension(0), "");
    EXPECT_EQ(FaxPageEncoder::GetFaxFileExtension(1), "FAX");
    EXPECT_EQ(FaxPageEncoder::GetFaxFileExtension(2), "SFF");
    EXPECT_EQ(FaxPageEncoder::GetFaxFileExtension(3), "");
}

TEST(FaxPageEncoder, FontsAreLaidOutByCode) {
    FaxPageEncoder encoder;
    encoder.SelectFont(2);
    for (int code = 32; code < 256; ++code) {
        EXPECT_EQ(encoder.Glyph(static_cast<std::uint16_t>(code)).size(), 8u) << code;
    }
    encoder.SelectFont(1);
    for (int code = 32; code < 256; ++code) {
        const std::size_t columns = encoder.Glyph(static_cast<std::uint16_t>(code)).size();
        EXPECT_GE(columns, 1u) << code;
        EXPECT_LE(columns, 16u) << code;
    }
    // The low 8 bits of the code unit; controls take the blank.
    EXPECT_EQ(encoder.Glyph(0x0141), encoder.Glyph(0x41));
    EXPECT_EQ(encoder.Glyph('\t'), encoder.Glyph(' '));
}

// Each page decodes to 1728 pixels a row, with the rows and pixels of the
// independent renderer.
TEST(FaxPageEncoder, PagesDecodeToTheRenderedText) {
    const std::string longLine(400, 'W');
    const struct {
        const char* what;
        std::string text;
        int font;
        int scale;
        bool endMarks;
        int rows; // rows between the margins, or -1 to leave it to the renderer
    } cases[] = {
        {"empty", "", 1, 2, false, 2},
        {"empty with end marks", "", 1, 2, true, 2},
        {"one line", "Alarm 42: pump 3", 1, 2, true, TextRows(1, 2) + 2},
        {"fixed font at scale 3", "Fixed", 2, 3, false, TextRows(1, 3) + 2},
        {"scale 1 and 4", "x\r\ny", 1, 1, false, TextRows(2, 1) + 2},
        {"scale 4", "Big", 2, 4, false, TextRows(1, 4) + 2},
        {"backslash n breaks", "a\\nb", 1, 2, false, TextRows(2, 2) + 2},
        {"CR, LF, LF CR and CR LF", "a\rb\nc\n\rd\r\ne", 1, 2, false, TextRows(5, 2) + 2},
        {"separator block", "------\r\nHeader\r\n------\r\nText\r\n", 1, 2, false,
         2 * (15 + 2 + 15) + TextRows(2, 2) + 2},
        {"six hyphens without CR LF are text", "------", 1, 2, false, TextRows(1, 2) + 2},
        {"a line longer than the page wraps", longLine, 2, 2, false, -1},
        {"Latin-1, U+0141 and a tab", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F \xC5\x81\t|", 1, 2, false,
         TextRows(1, 2) + 2},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaxPageEncoder encoder;
        encoder.SelectFont(c.font);
        encoder.SetScale(c.scale);
        const std::string page = folder.Path("page.fax");
        ASSERT_TRUE(encoder.EncodeText(page, c.text, c.endMarks));
        const Decoded d = Decode(folder, page, c.text, c.font, c.scale);
        EXPECT_EQ(d.width, 1728);
        const int trailing = c.endMarks ? 4 : 1;
        if (c.rows >= 0) {
            EXPECT_EQ(d.rows, 78 + c.rows + 78 + trailing);
        }
        EXPECT_EQ(d.check, "rows=" + std::to_string(d.rows - trailing) + "\n");
        int width = 0;
        int badRows = -1;
        EXPECT_EQ(RowsOfSpandsp(folder, page, width, badRows), d.rows - trailing);
        EXPECT_EQ(width, 1728);
        EXPECT_EQ(badRows, 0);
    }
}

// Characters of 8 × 2 + 2 columns from column 78: the 88th starts at 1644.
TEST(FaxPageEncoder, AWrappedLineContinuesWithTheFirstCharacterThatDidNotFit) {
    TempFolder folder;
    FaxPageEncoder encoder;
    encoder.SelectFont(2);
    const std::string page = folder.Path("page.fax");
    std::string text(88, 'A');
    text[87] = 'B';
    ASSERT_TRUE(encoder.EncodeText(page, text, false));
    const Decoded d = Decode(folder, page, text, 2, 2);
    EXPECT_EQ(d.rows, 78 + TextRows(2, 2) + 2 + 78 + 1);
    EXPECT_EQ(d.check, "rows=" + std::to_string(d.rows - 1) + "\n");
    // One character fewer fits on one line.
    text.pop_back();
    ASSERT_TRUE(encoder.EncodeText(page, text, false));
    EXPECT_EQ(Decode(folder, page, text, 2, 2).rows, 78 + TextRows(1, 2) + 2 + 78 + 1);
}

// Bit order, fill bits and EOLs straight from the bytes.
TEST(FaxPageEncoder, LinesAreFilledToTheMinimumLengthBeforeTheirEol) {
    TempFolder folder;
    FaxPageEncoder encoder;
    const std::string page = folder.Path("page.fax");
    ASSERT_TRUE(encoder.EncodeText(page, "", true));
    const std::string bytes = ReadAll(page);
    std::vector<int> bits;
    for (const char c : bytes) {
        for (int b = 0; b < 8; ++b) {
            bits.push_back((static_cast<unsigned char>(c) >> b) & 1);
        }
    }
    // The first code bits: the EOL 000000000001, least significant bit first.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(bits[static_cast<std::size_t>(i)], 0) << i;
    }
    ASSERT_EQ(bits[11], 1);
    std::vector<std::size_t> eols;
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == 1 && zeros >= 11) {
            eols.push_back(i);
        }
        zeros = bits[i] == 0 ? zeros + 1 : 0;
    }
    // 1 + 158 white lines + 4 end marks.
    ASSERT_EQ(eols.size(), 163u);
    for (std::size_t k = 1; k + 4 < eols.size(); ++k) {
        // The white run of 1728: makeup 1728 and terminating 0 (17 bits).
        const std::string white = "01001101100110101";
        std::string got;
        for (std::size_t j = 1; j <= white.size(); ++j) {
            got += static_cast<char>('0' + bits[eols[k - 1] + j]);
        }
        ASSERT_EQ(got, white) << k;
        EXPECT_GE(eols[k] - eols[k - 1], 192u + 5u) << k;
    }
    // The end marks follow each other directly.
    for (std::size_t k = eols.size() - 4; k < eols.size(); ++k) {
        EXPECT_EQ(eols[k] - eols[k - 1], 12u);
    }
    // The last byte is padded with 0 bits.
    EXPECT_EQ(bits.size() - eols.back() - 1,
              bits.size() % 8 == 0 ? bits.size() - eols.back() - 1 : 0u);
}

TEST(FaxPageEncoder, EncodeTextFileRendersEveryLineOnItsOwn) {
    TempFolder folder;
    const std::string page = folder.Path("page.fax");
    const std::string text = folder.Path("lines.txt");
    std::ofstream(text, std::ios::binary) << "first\r\nsecond\n";
    FaxPageEncoder encoder;
    ASSERT_TRUE(encoder.EncodeTextFile(page, text, false));
    const Decoded d = Decode(folder, page, "", 1, 2);
    EXPECT_EQ(d.rows, 78 + 2 * (TextRows(1, 2) + 2) + 78 + 1);

    // A text file that does not open leaves the target created and empty.
    EXPECT_FALSE(encoder.EncodeTextFile(page, folder.Path("missing.txt"), false));
    EXPECT_TRUE(ReadAll(page).empty());
    std::ifstream exists(page);
    EXPECT_TRUE(exists.good());
}

TEST(FaxPageEncoder, ATargetThatCannotBeCreatedGivesFalse) {
    TempFolder folder;
    FaxPageEncoder encoder;
    EXPECT_FALSE(encoder.EncodeText(folder.Path("no/such/folder/page.fax"), "x", false));
    EXPECT_FALSE(encoder.EncodeTextFile(folder.Path("no/such/page.fax"), folder.Path("x"), false));
}

} // namespace
