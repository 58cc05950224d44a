// ColorValue against the rules of its conversions, against Qt's CSS colour
// names and against Python's colorsys on random colours of a fixed seed.
#include <QColor>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

#include "widgets/color_value.h"

namespace {

// Checks ColorValue's conversions between RGB and hue, luminance and saturation, its hex texts and
// its table of named colours. Tables of cases drive several of the tests, with SCOPED_TRACE naming
// the row, so a failure shows its input. Expected values come from literals, from QColor's names
// and from a python3 process whose output ColorsysRows parses. That last comparison therefore
// fails on a machine where python3 cannot be run.
TEST(ColorValueTest, ConversionEdgeCases) {
    struct Case {
        ColorRef rgb;
        float hue, luminance, saturation;
    };
    const Case cases[] = {
        {MakeColorRef(0, 0, 0), 0, 0, 0},          {MakeColorRef(255, 255, 255), 0, 1, 0},
        {MakeColorRef(255, 0, 0), 360, 0.5F, 1},  // red's hue is 360, not 0
        {MakeColorRef(255, 255, 0), 60, 0.5F, 1}, // of equal maxima the later test decides
        {MakeColorRef(0, 255, 255), 180, 0.5F, 1}, {MakeColorRef(255, 0, 255), 300, 0.5F, 1},
        {MakeColorRef(0, 0, 255), 240, 0.5F, 1},
    };
    for (const Case& c : cases) {
        ColorValue value(c.rgb);
        SCOPED_TRACE(value.GetString());
        EXPECT_FLOAT_EQ(value.GetHue(), c.hue);
        EXPECT_FLOAT_EQ(value.GetLuminance(), c.luminance);
        EXPECT_FLOAT_EQ(value.GetSaturation(), c.saturation);
        ColorValue back;
        // Starts from the table's numbers instead of value's getters, so errors in the two
        // directions cannot cancel out.
        back.SetHLS(c.hue, c.luminance, c.saturation);
        EXPECT_EQ(static_cast<ColorRef>(back), c.rgb);
    }
}

TEST(ColorValueTest, GreyIsCutNotRounded) {
    ColorValue grey;
    grey.SetHLS(0, 0.5F, 0);
    // 0.5 times 255 is 127.5, which is cut to 127, hex 7F; rounding would give 80.
    EXPECT_EQ(grey.GetString(), "7F7F7F");
}

TEST(ColorValueTest, SettersKeepOneFormCurrent) {
    ColorValue value(MakeColorRef(255, 0, 0));
    EXPECT_TRUE(value.IsRgbValid());
    EXPECT_FALSE(value.IsHlsValid());
    value.SetLuminance(0.25F);
    // Checked before GetString, which needs the RGB form.
    EXPECT_FALSE(value.IsRgbValid());
    // At full saturation and luminance 0.25 the largest component is 0.5, so red is 127.5, cut to
    // 7F, while green and blue are 0.
    EXPECT_EQ(value.GetString(), "7F0000");
    value.SetGreen(0x80);
    EXPECT_FALSE(value.IsHlsValid());
    // Red stays at the 7F left by the luminance change; only green is replaced.
    EXPECT_EQ(value.GetString(), "7F8000");
}

TEST(ColorValueTest, HexTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* result;
    };
    const Case cases[] = {
        {"FF8000", true, "FF8000"},
        {"ff8000", true, "FF8000"},
        {"FF80", false, "000000"}, // two fields: black and false
        {"F", false, "000000"},
        {"ZZ8000", false, "000000"},
        {"FF8000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true, "FF8000"}, // the rest is not read
        {"F F 8", true, "0F0F08"}, // blanks before a field are skipped
        {"FF80\0"
         "00",
         false, "000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a colour that is not black, so the expected 000000 shows that a failed parse
        // overwrites the value.
        ColorValue value(MakeColorRef(1, 2, 3));
        // The text is passed as a plain pointer, so the row with an embedded null arrives as
        // "FF80". Its literal is written in two pieces because "\000" would be read as one octal
        // escape.
        EXPECT_EQ(value.SetString(c.text), c.ok);
        EXPECT_EQ(value.GetString(), c.result);
    }
    // An empty text also fails but, unlike the failures above, leaves the old colour in place.
    ColorValue unchanged(MakeColorRef(1, 2, 3));
    EXPECT_FALSE(unchanged.SetString(""));
    EXPECT_EQ(unchanged.GetString(), "010203");
    // A text that ends inside a field: nothing past the view is read.
    const std::string buffer = "FF80001122";
    // The buffer holds valid digits behind the four-character view, so a parser running past its
    // end would find a third field and return true.
    EXPECT_FALSE(ColorValue().SetString(std::string_view(buffer).substr(0, 4)));
    EXPECT_EQ(ColorValue::FromString(std::string_view(buffer).substr(0, 6)).GetString(), "FF8000");
}

TEST(ColorValueTest, NamesAndIndexes) {
    EXPECT_EQ(ColorValue(MakeColorRef(0x9A, 0xCD, 0x32)).GetName(), "yellowgreen");
    EXPECT_EQ(ColorValue(MakeColorRef(0x12, 0x34, 0x56)).GetName(), "#123456");
    EXPECT_EQ(ColorValue(MakeColorRef(0, 255, 255)).GetName(), "cyan"); // searched from the end
    EXPECT_EQ(ColorValue(MakeColorRef(255, 0, 255)).GetName(), "magenta");
    // 140 and -1 lie just outside the table at either end: they give black here and an empty name
    // below.
    EXPECT_EQ(ColorValue::FromIndex(140).GetString(), "000000");
    EXPECT_EQ(ColorValue::FromIndex(-1).GetString(), "000000");
    EXPECT_EQ(ColorValue::GetNameByIndex(-1), "");
    EXPECT_EQ(ColorValue::GetNameByIndex(140), "");
    EXPECT_EQ(ColorValue::GetNameByIndex(67), "lightgreen");
    EXPECT_EQ(ColorValue::GetNameByIndex(68), "lightgray");
}

// Every row against Qt's CSS colour keywords; the two rows that are not the
// keyword's value are the exceptions.
TEST(ColorValueTest, AllRowsAgainstQtCssNames) {
    for (int index = 0; index < ColorValue::kNamedColorCount; ++index) {
        const std::string name = ColorValue::GetNameByIndex(index);
        SCOPED_TRACE(name);
        ColorValue value = ColorValue::FromIndex(index);
        // Not a CSS keyword, so QColor cannot look the name up; the value is compared with
        // cornflowerblue instead.
        if (name == "cornflower") {
            EXPECT_EQ(value.GetString(), "6495ED");
            EXPECT_EQ(QColor(QStringLiteral("cornflowerblue")).name().toUpper().toStdString(),
                      "#6495ED");
            continue;
        }
        // The row's blue is 8B where Qt has 8F. Both are pinned, so a change on either side shows
        // up.
        if (name == "darkseagreen") {
            EXPECT_EQ(value.GetString(), "8FBC8B");
            EXPECT_EQ(QColor(QStringLiteral("darkseagreen")).name().toUpper().toStdString(),
                      "#8FBC8F");
            continue;
        }
        const QColor css(QString::fromStdString(name));
        // An invalid QColor gives "#000000" as its name, so an unknown name on a black row would
        // otherwise pass.
        ASSERT_TRUE(css.isValid());
        EXPECT_EQ("#" + value.GetString(), css.name().toUpper().toStdString());
    }
}

struct ColorsysRow {
    int red, green, blue;
    double hue, luminance, saturation; // hue in [0, 1)
    int backRed, backGreen, backBlue;  // hls_to_rgb of the row's HLS, times 255, cut
};

// Python's colorsys on 10,000 colours of a fixed seed, and back.
std::vector<ColorsysRow> ColorsysRows() {
    // repr writes enough digits for each double to read back unchanged, so the text between the
    // processes costs no precision.
    const char* script = "import colorsys, random\n"
                         "r = random.Random(97)\n"
                         "for _ in range(10000):\n"
                         "    c = [r.randrange(256) for _ in range(3)]\n"
                         "    h, l, s = colorsys.rgb_to_hls(*[v / 255 for v in c])\n"
                         "    b = [int(v * 255) for v in colorsys.hls_to_rgb(h, l, s)]\n"
                         "    print(*c, repr(h), repr(l), repr(s), *b)\n";
    // The shell gets the script in single quotes, so the script itself must not contain any.
    const std::string command = "python3 -c '" + std::string(script) + "'";
    std::vector<ColorsysRow> rows;
    // The deleter closes the pipe on every return and is not run for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return rows;
    }
    ColorsysRow row{};
    // popen can succeed without python3, since it only starts a shell; the first read then fails
    // and the result is empty. Reading also stops at the first line that does not give all nine
    // fields.
    while (std::fscanf(pipe.get(), "%d %d %d %lf %lf %lf %d %d %d", &row.red, &row.green, &row.blue,
                       &row.hue, &row.luminance, &row.saturation, &row.backRed, &row.backGreen,
                       &row.backBlue) == 9) {
        rows.push_back(row);
    }
    return rows;
}

TEST(ColorValueTest, AgainstPythonColorsys) {
    const std::vector<ColorsysRow> rows = ColorsysRows();
    // Stops the test here, as the loop below would pass without checking anything if there were no
    // rows.
    ASSERT_EQ(rows.size(), 10000U) << "python3 did not answer";
    for (const ColorsysRow& row : rows) {
        ColorValue value(MakeColorRef(static_cast<std::uint8_t>(row.red),
                                      static_cast<std::uint8_t>(row.green),
                                      static_cast<std::uint8_t>(row.blue)));
        SCOPED_TRACE(value.GetString());
        // colorsys gives red's hue as 0 where ours is 360.
        EXPECT_NEAR(std::fmod(value.GetHue(), 360.0F), row.hue * 360, 1e-3);
        EXPECT_NEAR(value.GetLuminance(), row.luminance, 1e-6);
        EXPECT_NEAR(value.GetSaturation(), row.saturation, 1e-5);
        ColorValue back;
        // Fed with Python's figures, not value's, so the way back is judged apart from the way
        // there.
        back.SetHLS(static_cast<float>(row.hue * 360), static_cast<float>(row.luminance),
                    static_cast<float>(row.saturation));
        // Both cut toward zero; 32-bit floats may land one below.
        EXPECT_NEAR(back.GetRed(), row.backRed, 1);
        EXPECT_NEAR(back.GetGreen(), row.backGreen, 1);
        EXPECT_NEAR(back.GetBlue(), row.backBlue, 1);
    }
}

} // namespace
