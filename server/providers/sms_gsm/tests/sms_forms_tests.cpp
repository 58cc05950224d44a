// The message forms of the SMS providers: septet packing against the
// figures of 3GPP TS 23.038 6.1.2.1.1 and against gammu's PDU decoder, the
// UCS-2 form against Python's UTF-16-BE codec, the TETRA short-data forms
// byte for byte, and the text-mode and destination rules.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex_codec.h"
#include "platform/tests/support/temp_folder.h"

#include "base/charset.h"

#include "server/providers/sms_gsm/sms_forms.h"

namespace {

using namespace sms_forms;

// ---------------------------------------------------------------------------
// Septet packing against the standard's figures.

// 3GPP TS 23.038 6.1.2.1.1, the figure for eight characters in seven
// octets: each octet from bit 7 down to bit 0, "2g" being bit b1 (g) of
// character 2 and "1a" bit b7 (a) of character 1. The figures for fewer
// characters are the same octets "completed with zeros on the left", and
// only as many octets as hold a bit.
const char* const kEightCharacterFigure[7][8] = {
    {"2g", "1a", "1b", "1c", "1d", "1e", "1f", "1g"},
    {"3f", "3g", "2a", "2b", "2c", "2d", "2e", "2f"},
    {"4e", "4f", "4g", "3a", "3b", "3c", "3d", "3e"},
    {"5d", "5e", "5f", "5g", "4a", "4b", "4c", "4d"},
    {"6c", "6d", "6e", "6f", "6g", "5a", "5b", "5c"},
    {"7b", "7c", "7d", "7e", "7f", "7g", "6a", "6b"},
    {"8a", "8b", "8c", "8d", "8e", "8f", "8g", "7a"},
};

// The bit a cell names: character 1 to 8, letter a (b7) to g (b1).
int FigureBit(const std::string& septets, const char* cell) {
    const std::size_t character = static_cast<std::size_t>(cell[0] - '1');
    if (character >= septets.size()) {
        return 0; // zeros on the left
    }
    const int bit = 6 - (cell[1] - 'a'); // a = b7 = bit 6 of the septet
    return (static_cast<unsigned char>(septets[character]) >> bit) & 1;
}

TEST(SeptetPacking, FollowsTheFiguresOf23038ForOneToEightCharacters) {
    std::mt19937 random(38); // fixed seed: the case is reported on failure
    for (int round = 0; round < 50; ++round) {
        for (std::size_t n = 1; n <= 8; ++n) {
            std::string septets;
            for (std::size_t i = 0; i < n; ++i) {
                septets += static_cast<char>(random() & 0x7F);
            }
            const std::string packed = PackSeptets(septets);
            ASSERT_EQ(packed.size(), (n * 7 + 7) / 8) << n << " characters";
            for (std::size_t octet = 0; octet < packed.size(); ++octet) {
                for (int column = 0; column < 8; ++column) {
                    const int bit = 7 - column;
                    const int expected = FigureBit(septets, kEightCharacterFigure[octet][column]);
                    const int actual = (static_cast<unsigned char>(packed[octet]) >> bit) & 1;
                    ASSERT_EQ(actual, expected) << n << " characters, " << EncodeHex(septets)
                                                << ", octet " << octet + 1 << " bit " << bit;
                }
            }
        }
    }
}

TEST(SeptetPacking, NineCharactersStartTheNextGroupOfSevenOctets) {
    // The ninth character starts at bit 56, the first bit of octet 8.
    EXPECT_EQ(EncodeHex(PackSeptets("hellohello")), "E8329BFD4697D9EC37");
    EXPECT_EQ(EncodeHex(PackSeptets(std::string(8, '\x7F') + "\x01")), "FFFFFFFFFFFFFF01");
    EXPECT_EQ(PackSeptets(""), "");
}

// ---------------------------------------------------------------------------
// The independent decoders: gammu's PDU decoder and Python's codec.

class IndependentDecoders {
public:
    // Each request is one line of independent_decoders.py; the answers in order.
    std::vector<std::string> Run(const std::vector<std::string>& requests) {
        const std::string input = m_folder.Path("requests.txt");
        {
            std::ofstream out(input);
            for (const std::string& r : requests) {
                out << r << "\n";
            }
        }
        const std::string command = std::string("/usr/bin/python3 ") + MOLTRANE_SOURCE_DIR +
                                    "/server/providers/sms_gsm/tests/independent_decoders.py < " +
                                    input + " 2>&1";
        std::vector<std::string> answers;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return answers;
        }
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string answer(line);
            while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
                answer.pop_back();
            }
            answers.push_back(answer);
        }
        ::pclose(pipe);
        return answers;
    }

private:
    TempFolder m_folder;
};

struct GsmTextCase {
    const char* utf8;
    const char* expected; // what the GSM alphabet gives back (look-alikes)
};

TEST(SeptetPacking, GammuDecodesThePackedSeptetsToTheText) {
    const std::vector<GsmTextCase> cases = {
        {"a", "a"},
        {"abc", "abc"},
        {"Alarm", "Alarm"},
        {"1234567", "1234567"},   // 7 characters: 7 spare bits in the last octet
        {"12345678", "12345678"}, // 8 characters: no spare bit
        {"hellohello", "hellohello"},
        {"Kessel 3: Übertemperatur @ 95°C",
         "Kessel 3: Übertemperatur @ 95oC"}, // "°" has no GSM code
        {"Straße Ä Ö Ü ä ö ü é è à ñ ø å Æ ß £ ¥ § ¿ ¡",
         "Straße Ä Ö Ü ä ö ü é è à ñ ø å Æ ß £ ¥ § ¿ ¡"},
        {"[Pumpe] {A} 50€ ~ | \\", "(Pumpe) (A) 50E - / /"},
        {"$ _ ! \" # % & ' ( ) * + , - . / : ; < = > ?",
         "$ _ ! \" # % & ' ( ) * + , - . / : ; < = > ?"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
    };
    std::vector<std::string> requests;
    for (const GsmTextCase& c : cases) {
        const GsmTextForm form = BuildGsmText(c.utf8);
        requests.push_back("gsm7 " + std::to_string(form.bytes.size()) + " " +
                           EncodeHex(PackSeptets(form.bytes)));
    }
    const std::vector<std::string> answers = IndependentDecoders().Run(requests);
    ASSERT_EQ(answers.size(), cases.size()) << (answers.empty() ? "" : answers.front());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i], EncodeHex(cases[i].expected)) << cases[i].utf8;
    }
}

TEST(Ucs2Form, MatchesPythonsUtf16BigEndianCodec) {
    const std::vector<std::string> texts = {
        "Kesselhaus: Überdruck, Störung, Fühler äöüß",
        "Kosten 120 €",
        "Grinning \xF0\x9F\x98\x80 face",  // U+1F600, outside the BMP
        "\xF0\x9D\x84\x9E Notenschlüssel", // U+1D11E first
        "ÄÖÜ€",
    };
    std::vector<std::string> requests;
    for (const std::string& t : texts) {
        requests.push_back("utf16be " + EncodeHex(t));
    }
    const std::vector<std::string> answers = IndependentDecoders().Run(requests);
    ASSERT_EQ(answers.size(), texts.size()) << (answers.empty() ? "" : answers.front());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Ucs2Form form = BuildUcs2Text(texts[i]);
        EXPECT_FALSE(form.cut) << texts[i];
        EXPECT_EQ(form.hex, answers[i]) << texts[i];
        EXPECT_EQ(form.units * 4, form.hex.size());
    }
}

// ---------------------------------------------------------------------------
// The UCS-2 cut.

TEST(Ucs2Form, TheLetterAUmlautIs00C4) {
    EXPECT_EQ(BuildUcs2Text("Ä").hex, "00C4");
}

TEST(Ucs2Form, CutsAtSeventyUnits) {
    const Ucs2Form form = BuildUcs2Text(std::string(200, 'x'));
    EXPECT_TRUE(form.cut);
    EXPECT_EQ(form.units, 70u);
    EXPECT_EQ(form.hex.size(), 280u); // 140 octets: one message
    const Ucs2Form exact = BuildUcs2Text(std::string(70, 'x'));
    EXPECT_FALSE(exact.cut);
    EXPECT_EQ(exact.units, 70u);
}

TEST(Ucs2Form, KeepsASurrogatePairWhole) {
    // 69 units, then a pair that would need units 70 and 71.
    const std::string text = std::string(69, 'x') + "\xF0\x9F\x98\x80" + "y";
    const Ucs2Form form = BuildUcs2Text(text);
    EXPECT_TRUE(form.cut);
    EXPECT_EQ(form.units, 69u);
    EXPECT_EQ(form.hex.substr(form.hex.size() - 4), "0078");
    // 68 units and the pair: exactly 70.
    const Ucs2Form fits = BuildUcs2Text(std::string(68, 'x') + "\xF0\x9F\x98\x80");
    EXPECT_FALSE(fits.cut);
    EXPECT_EQ(fits.units, 70u);
    EXPECT_EQ(fits.hex.substr(fits.hex.size() - 8), "D83DDE00");
}

// ---------------------------------------------------------------------------
// The GSM text form never carries Ctrl-Z or ESC.

TEST(GsmText, NoWindows1252ByteBecomesCtrlZOrEscape) {
    for (int b = 0; b < 256; ++b) {
        const unsigned char gsm =
            ConvertCharsetChar(CHARSET_ANSI, CHARSET_GSM, static_cast<unsigned char>(b));
        EXPECT_NE(gsm, 0x1A) << b;
        EXPECT_NE(gsm, 0x1B) << b;
    }
}

TEST(GsmText, ControlsAndExtensionCharactersAreReplacedAndCounted) {
    const GsmTextForm form = BuildGsmText("a\x1A"
                                          "b\x1B"
                                          "c[€]");
    EXPECT_EQ(form.replaced, 5u);
    EXPECT_EQ(form.bytes.find('\x1A'), std::string::npos);
    EXPECT_EQ(form.bytes.find('\x1B'), std::string::npos);
    EXPECT_EQ(form.bytes.size(), 8u);
    const GsmTextForm plain = BuildGsmText("Alarm Halle 2");
    EXPECT_EQ(plain.replaced, 0u);
    EXPECT_EQ(plain.bytes, "Alarm Halle 2");
}

TEST(GsmText, TheLastGuardReplacesStrayBytes) {
    std::string payload = "ab\x1A"
                          "cd\x1B";
    EXPECT_EQ(RemoveTextModeControls(payload), 2u);
    EXPECT_EQ(payload, "ab?cd?");
    std::string pdu = "82040101";
    EXPECT_EQ(RemoveTextModeControls(pdu), 0u);
}

TEST(GsmText, AtSignIsTheByteZero) {
    const GsmTextForm form = BuildGsmText("a@b");
    ASSERT_EQ(form.bytes.size(), 3u);
    EXPECT_EQ(form.bytes[1], '\0');
}

// ---------------------------------------------------------------------------
// Characters, not bytes.

TEST(Characters, CutCountsCodePoints) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "ä";
    }
    EXPECT_TRUE(CutToCharacters(text, 160));
    EXPECT_EQ(CountCharacters(text), 160u);
    EXPECT_EQ(text.size(), 320u);
    EXPECT_FALSE(CutToCharacters(text, 160));
    std::string shortText = "abc";
    EXPECT_FALSE(CutToCharacters(shortText, 160));
    EXPECT_EQ(shortText, "abc");
}

TEST(Characters, BrokenUtf8CountsOneCharacterPerByte) {
    EXPECT_EQ(CountCharacters("a\xC3"), 2u);
    EXPECT_EQ(CountCharacters("\xED\xA0\x80"), 3u); // an encoded surrogate is no character
}

// ---------------------------------------------------------------------------
// The TETRA short-data forms, byte for byte.

TEST(TetraForms, DestinationPortFormStartsWithItsHeader) {
    const std::string pdu = BuildTetraPortForm("abcdefgh", 0x1234, 0xFFFF);
    EXPECT_EQ(pdu.substr(0, 12), "04241234FFFF");
    EXPECT_EQ(pdu.substr(12), EncodeHex(PackSeptets("abcdefgh")));
    EXPECT_EQ(HexLengthInBits(pdu), static_cast<std::int32_t>(pdu.size() * 4));
}

TEST(TetraForms, SevenCharactersGetALeadingBlank) {
    const std::string pdu = BuildTetraPortForm("abcdefg", 0x1234, 0xFFFF);
    EXPECT_EQ(pdu.substr(12), EncodeHex(PackSeptets(" abcdefg")));
    EXPECT_EQ(pdu.size(), 12u + 14u); // 8 septets in 7 octets
    const std::string fifteen = BuildTetraPortForm("abcdefghijklmno", 1, 2);
    EXPECT_EQ(fifteen.substr(0, 12), "042400010002");
    EXPECT_EQ(fifteen.substr(12), EncodeHex(PackSeptets(" abcdefghijklmno")));
    const std::string six = BuildTetraPortForm("abcdef", 1, 2);
    EXPECT_EQ(six.substr(12), EncodeHex(PackSeptets("abcdef")));
}

TEST(TetraForms, TextFormOfAbcAsTheFirstMessage) {
    ResetMessageReference();
    const std::string pdu = BuildTetraTextForm("abc", NextMessageReference());
    EXPECT_EQ(pdu, "82040101616263");
    EXPECT_EQ(HexLengthInBits(pdu), 56);
}

TEST(TetraForms, TextFormCarriesWindows1252Bytes) {
    EXPECT_EQ(BuildTetraTextForm(ConvertUtf8ToCharset(CHARSET_ANSI, "Ä€"), 7), "82040701C480");
}

TEST(TetraForms, MessageReferenceWrapsAfter255) {
    ResetMessageReference();
    EXPECT_EQ(NextMessageReference(), 1);
    for (int i = 2; i <= 255; ++i) {
        (void)NextMessageReference();
    }
    EXPECT_EQ(NextMessageReference(), 0);
    EXPECT_EQ(NextMessageReference(), 1);
    ResetMessageReference();
}

TEST(TetraForms, PortValuesReadWithCRules) {
    EXPECT_EQ(ReadPortValue("0x1234", 0), 0x1234);
    EXPECT_EQ(ReadPortValue("4660", 0), 0x1234);
    EXPECT_EQ(ReadPortValue("011064", 0), 0x1234); // octal
    EXPECT_EQ(ReadPortValue("-1", 0), 0xFFFF);
    EXPECT_EQ(ReadPortValue("0x12345", 0), 0x2345);
    EXPECT_EQ(ReadPortValue("port", 0xFFFF), 0xFFFF);
    EXPECT_EQ(ReadPortValue("", 0), 0);
}

// ---------------------------------------------------------------------------
// The destination inside AT+CMGS="...".

TEST(Destination, OnlyDigitsALeadingPlusStarAndHash) {
    for (const char* good : {"01711234567", "+491711234567", "*100#", "#31#0171", "1", "+1*2#3"}) {
        EXPECT_TRUE(IsValidDestination(good)) << good;
    }
    for (const char* bad :
         {"", "+", "0171 123", "0171\"", "0171\";+CMGD=1", "0171\r", "++49", "49+1", "0171-123",
          "abc", "0171\x1A", "012345678901234567890123456789012"}) {
        EXPECT_FALSE(IsValidDestination(bad)) << bad;
    }
}

// ---------------------------------------------------------------------------
// The e-mail SMS text.

TEST(EmailText, AddressEndingInHashIsFollowedDirectlyByTheText) {
    EXPECT_EQ(BuildEmailText("max@example.org#", "Alarm"), "max@example.org#Alarm");
    EXPECT_EQ(BuildEmailText("max@example.org", "Alarm"), "max@example.org Alarm");
}

} // namespace
