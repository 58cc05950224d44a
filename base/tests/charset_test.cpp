// The code-set conversions against independent tables: glibc's iconv for
// code page 437 and Windows-1252, the published GSM 03.38 default alphabet
// and extension table, and the published German positions of DIN 66003.
#include "base/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// One character through iconv; nothing when the target set lacks it.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv has no table " << from << " -> " << to;
        return std::nullopt;
    }
    std::string input = in;
    char out[16] = {};
    char* inPtr = input.data();
    size_t inLeft = input.size();
    char* outPtr = out;
    size_t outLeft = sizeof out;
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || rc > 0) { // failure or an inexact fallback
        return std::nullopt;
    }
    return std::string(out, sizeof out - outLeft);
}

std::optional<int> IconvByte(const char* to, const char* from, int byte) {
    auto out = Iconv(to, from, std::string(1, static_cast<char>(byte)));
    if (!out || out->size() != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>((*out)[0]);
}

// A Unicode character in Windows-1252, through iconv.
std::optional<int> UnicodeToAnsi(char32_t cp) {
    std::string utf32(4, '\0');
    for (int i = 0; i < 4; ++i) {
        utf32[i] = static_cast<char>((cp >> (8 * i)) & 0xFF);
    }
    auto out = Iconv("CP1252", "UTF-32LE", utf32);
    if (!out || out->size() != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>((*out)[0]);
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

// GSM 03.38 default alphabet, code 0x00..0x7F, as published (0x1B is the escape).
constexpr char32_t kGsmDefault[128] = {
    U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç',  U'\n', U'Ø', U'ø', U'\r', U'Å',
    U'å', U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ',  U'Θ',  U'Ξ', 0x1B, U'Æ',  U'æ',
    U'ß', U'É', U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(',  U')', U'*', U'+',  U',',
    U'-', U'.', U'/', U'0', U'1', U'2', U'3', U'4', U'5', U'6',  U'7',  U'8', U'9', U':',  U';',
    U'<', U'=', U'>', U'?', U'¡', U'A', U'B', U'C', U'D', U'E',  U'F',  U'G', U'H', U'I',  U'J',
    U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R', U'S', U'T',  U'U',  U'V', U'W', U'X',  U'Y',
    U'Z', U'Ä', U'Ö', U'Ñ', U'Ü', U'§', U'¿', U'a', U'b', U'c',  U'd',  U'e', U'f', U'g',  U'h',
    U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'p', U'q', U'r',  U's',  U't', U'u', U'v',  U'w',
    U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à'};

struct GsmExtension {
    int code;
    char32_t character;
};
constexpr GsmExtension kGsmExtension[] = {{0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'},
                                          {0x2F, U'\\'}, {0x3C, U'['}, {0x3D, U'~'}, {0x3E, U']'},
                                          {0x40, U'|'},  {0x65, U'€'}};

} // namespace

TEST(Charset, IbmPcToAnsiMatchesIconvWhereBothSetsHaveTheCharacter) {
    for (int ibm = 0x80; ibm < 0x100; ++ibm) {
        const auto exact = IconvByte("CP1252", "CP437", ibm);
        if (!exact) {
            continue; // box drawing, Greek: a look-alike by design
        }
        EXPECT_EQ(ConvertCharsetChar(CHARSET_IBMPC, CHARSET_ANSI, ibm), *exact)
            << "IBM-PC byte 0x" << std::hex << ibm;
    }
    // Below 0x80 iconv reads control codes where the IBM-PC set shows the
    // sun, pilcrow and section sign.
    for (int ibm = 0; ibm < 0x80; ++ibm) {
        const int expected = ibm == 0x0F ? 0xA4 : ibm == 0x14 ? 0xB6 : ibm == 0x15 ? 0xA7 : ibm;
        EXPECT_EQ(ConvertCharsetChar(CHARSET_IBMPC, CHARSET_ANSI, ibm), expected);
    }
}

TEST(Charset, AnsiToIbmPcMatchesIconvForEveryCharacterCodePage437Has) {
    for (int ansi = 0; ansi < 0x100; ++ansi) {
        if (ansi == 0x0F || ansi == 0x14 || ansi == 0x15) {
            continue; // those IBM-PC positions hold graphic characters
        }
        const auto exact = IconvByte("CP437", "CP1252", ansi);
        const unsigned char got = ConvertCharsetChar(CHARSET_ANSI, CHARSET_IBMPC, ansi);
        if (exact) {
            EXPECT_EQ(got, *exact) << "ANSI byte 0x" << std::hex << ansi;
        } else {
            // No such character: a look-alike that reads back as the same
            // ANSI byte, or a blank.
            EXPECT_TRUE(got == 0x20 || ConvertCharsetChar(CHARSET_IBMPC, CHARSET_ANSI, got) == ansi)
                << "ANSI byte 0x" << std::hex << ansi;
        }
    }
    EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, CHARSET_IBMPC, 0xA6), 0xB0);
    EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, CHARSET_IBMPC, 0xC0), 0x20);
    EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, CHARSET_IBMPC, '+'), '+');
}

TEST(Charset, GsmToAnsiFollowsThePublishedDefaultAlphabet) {
    for (int code = 0; code < 0x80; ++code) {
        const auto ansi = UnicodeToAnsi(kGsmDefault[code]);
        // Characters Windows-1252 lacks (Greek capitals, the escape) are blanks.
        const int expected = (code == 0x1B || !ansi) ? 0x20 : *ansi;
        EXPECT_EQ(ConvertCharsetChar(CHARSET_GSM, CHARSET_ANSI, code), expected)
            << "GSM code 0x" << std::hex << code;
        EXPECT_EQ(ConvertCharsetString(CHARSET_GSM, CHARSET_ANSI, std::string(1, char(code))),
                  std::string(1, static_cast<char>(expected)));
    }
}

TEST(Charset, GsmTextReadsTheExtensionTable) {
    for (const auto& ext : kGsmExtension) {
        const auto ansi = UnicodeToAnsi(ext.character);
        ASSERT_TRUE(ansi);
        EXPECT_EQ(
            ConvertCharsetString(CHARSET_GSM, CHARSET_ANSI, Bytes({'a', 0x1B, ext.code, 'b'})),
            Bytes({'a', *ansi, 'b'}))
            << "extension code 0x" << std::hex << ext.code;
    }
    // An escape before a code without extension reads as that code; a
    // trailing escape is a blank.
    EXPECT_EQ(ConvertCharsetString(CHARSET_GSM, CHARSET_ANSI, Bytes({0x1B, 'A', 0x1B})), "A ");
    EXPECT_EQ(ConvertCharsetString(CHARSET_GSM, CHARSET_ANSI, Bytes({0x1B, 0x1B, 0x65})), "\x80");
    // A single byte knows no escape sequence.
    EXPECT_EQ(ConvertCharsetChar(CHARSET_GSM, CHARSET_ANSI, 0x1B), 0x20);
}

TEST(Charset, AnsiToGsmGivesTheAlphabetsOwnCodeForEveryCharacterItHas) {
    for (int ansi = 0x20; ansi < 0x100; ++ansi) {
        const auto cp = Iconv("UTF-32LE", "CP1252", std::string(1, static_cast<char>(ansi)));
        if (!cp) {
            continue; // unassigned in Windows-1252
        }
        const char32_t ch = static_cast<unsigned char>((*cp)[0]) |
                            static_cast<unsigned char>((*cp)[1]) << 8 |
                            static_cast<unsigned char>((*cp)[2]) << 16;
        for (int code = 0; code < 0x80; ++code) {
            if (code != 0x1B && kGsmDefault[code] == ch) {
                EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, CHARSET_GSM, ansi), code)
                    << "ANSI byte 0x" << std::hex << ansi;
            }
        }
    }
    // Look-alikes for what only the extension table (or nothing) has, and
    // blanks for control codes.
    const struct {
        int ansi, gsm;
    } lookAlikes[] = {{0xFC, 0x7E}, {0xDF, 0x1E}, {0x40, 0x00}, {0x80, 0x45}, {'[', '('},
                      {'{', '('},   {'\\', '/'},  {'|', '/'},   {'~', '-'},   {'^', 0x10},
                      {'\n', 0x20}, {0x7F, 0x20}, {0xE7, 'c'}};
    for (const auto& c : lookAlikes) {
        EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, CHARSET_GSM, c.ansi), c.gsm);
    }
}

TEST(Charset, GsmAtSignIsTheByteZeroAndNeverEndsAText) {
    const std::string gsm = ConvertCharsetString(CHARSET_ANSI, CHARSET_GSM, "a@b\xFC\xDF\x80");
    EXPECT_EQ(gsm, Bytes({'a', 0x00, 'b', 0x7E, 0x1E, 0x45}));
    EXPECT_EQ(gsm.size(), 6u);
    EXPECT_EQ(ConvertCharsetString(CHARSET_GSM, CHARSET_ANSI, gsm), "a@b\xFC\xDF"
                                                                    "E");
    EXPECT_EQ(ConvertCharsetString(CHARSET_GSM, CHARSET_ANSI, Bytes({0x40})), "\xA1");
}

TEST(Charset, DinPutsUmlautsAndSharpSAtThePublishedPositions) {
    // DIN 66003 German reference version: Ä Ö Ü ä ö ü ß at [ \ ] { | } ~.
    const struct {
        int din;
        char32_t character;
    } published[] = {{0x5B, U'Ä'}, {0x5C, U'Ö'}, {0x5D, U'Ü'}, {0x7B, U'ä'},
                     {0x7C, U'ö'}, {0x7D, U'ü'}, {0x7E, U'ß'}};
    for (const auto& p : published) {
        const auto ansi = UnicodeToAnsi(p.character);
        ASSERT_TRUE(ansi);
        EXPECT_EQ(ConvertCharsetChar(CHARSET_DIN, CHARSET_ANSI, p.din), *ansi);
        EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, CHARSET_DIN, *ansi), p.din);
    }
    // This system's form keeps "@" and carries "§" at 0x60; the brackets
    // the set gives up become round ones.
    EXPECT_EQ(ConvertCharsetChar(CHARSET_DIN, CHARSET_ANSI, 0x40), 0x40);
    EXPECT_EQ(ConvertCharsetChar(CHARSET_DIN, CHARSET_ANSI, 0x60), 0xA7);
    EXPECT_EQ(ConvertCharsetString(CHARSET_ANSI, CHARSET_DIN, "[x]{y}|\\\xAB\xBB\xE9"),
              "(x)(y)!/<>\xE9");
    EXPECT_EQ(ConvertCharsetString(CHARSET_DIN, CHARSET_ANSI, Bytes({0x5B, 0x7E})), "\xC4\xDF");
}

TEST(Charset, ConversionsBetweenTwoDevicesSetsGoThroughTheHub) {
    EXPECT_EQ(ConvertCharsetChar(CHARSET_IBMPC, CHARSET_DIN, 0x8E), 0x5B);
    EXPECT_EQ(ConvertCharsetString(CHARSET_IBMPC, CHARSET_ANSI, "\x81\x84\x94"), "\xFC\xE4\xF6");
    EXPECT_EQ(ConvertCharsetString(CHARSET_GSM, CHARSET_IBMPC, Bytes({0x7E, 0x00})),
              Bytes({0x81, '@'}));
    // The same set or an unknown one leaves every byte alone.
    for (int byte : {0x00, 0x5B, 0x80, 0xFF}) {
        EXPECT_EQ(ConvertCharsetChar(CHARSET_GSM, CHARSET_GSM, byte), byte);
        EXPECT_EQ(ConvertCharsetChar(4, CHARSET_GSM, byte), byte);
        EXPECT_EQ(ConvertCharsetChar(CHARSET_ANSI, -1, byte), byte);
    }
    EXPECT_EQ(ConvertCharsetString(7, CHARSET_ANSI, Bytes({0x00, 'x'})), Bytes({0x00, 'x'}));
}

TEST(Charset, Utf8TextsEnterAndLeaveThroughTheHub) {
    EXPECT_EQ(ConvertUtf8ToCharset(CHARSET_GSM, "Grüße @ 5€"),
              Bytes({'G', 'r', 0x7E, 0x1E, 'e', ' ', 0x00, ' ', '5', 0x45}));
    EXPECT_EQ(ConvertCharsetToUtf8(CHARSET_GSM, Bytes({'G', 'r', 0x7E, 0x1E, 0x00, 0x1B, 0x65})),
              "Grüß@€");
    EXPECT_EQ(ConvertCharsetToUtf8(CHARSET_IBMPC, "\x8E\xE1"), "Äß");
    // A character Windows-1252 lacks cannot reach a device set.
    EXPECT_EQ(ConvertUtf8ToCharset(CHARSET_DIN, "Ωa"), "?a");
}
