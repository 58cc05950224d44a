// The texts of the UCP dialogue byte for byte: the character table, the
// message reference, the operations, and the readers of the centre's
// answers, with the cases of the design and the mended points (characters
// above U+00FF by their low byte, an acknowledgement without time stamp).
#include <gtest/gtest.h>

#include <string>

#include "platform/text_encoding.h"
#include "server/providers/ucp/ucp_text.h"

namespace {

std::u32string Points(std::string_view utf8) {
    std::u32string points;
    for (std::size_t pos = 0; pos < utf8.size();) {
        points += platform::DecodeUtf8(utf8, pos);
    }
    return points;
}

std::string Field(std::string_view utf8) {
    std::u32string text = Points(utf8);
    MapUcpText(text);
    return UcpMessageField(text);
}

TEST(UcpText, MessageFieldsOfTheTable) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"Grüße (1)", "47727D7E6520283129"},
        // Outside the table and outside 0x20 to 0x7F: a blank.
        {"5°C", "352043"},
        // The tilde is no row: sent as it is, the same byte as "ß".
        {"~", "7E"},
        {"@£$¥èéùìòÇØøÅå", "400102030405060708090B0C0E0F"},
        {"_ÆæÉ¤¡ÄÖÑÜ§¿äöñüà", "111C1D1F24A15B5C5F5D5E607B7C1E7D7F"},
        {"|\\«»[]{}<>!", "212F3C3E282928293C3E21"},
        {"\x10\x12\x1A\x1B\t\r", "10121A202020"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Field(c.text), c.field) << c.text;
    }
}

// A character above U+00FF is looked up, and sent, by its low byte; the
// message reference counts the 16-bit unit that stays.
TEST(UcpFaultyFrames, CharactersAboveU00FFGoByTheirLowByte) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"\u01C6", "1C"}, // the row of "Æ" (0xC6)
        {"\u2018", "18"}, // the row of the control 0x18
        {"\u0141", "41"}, // no row, 0x41 kept: an "A"
        {"\u20AC", "20"}, // no row, 0xAC is above 0x7F: a blank
        {"\u201Cok\u201D", "206F6B20"},
        // Beyond U+FFFF: the surrogates D83D and DE00, "=" and a blank.
        {"\U0001F600", "3D20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Field(c.text), c.field) << c.text;
    }
    std::u32string kept = Points("\u0141");
    MapUcpText(kept);
    EXPECT_EQ(kept, std::u32string(1, U'\u0141'));
    EXPECT_EQ(MakeUcpMessageReference(kept, COleDateTime(2024, 3, 5, 14, 7, 33)),
              "0003600305140733"); // 13 * 3 + 0x141
}

TEST(UcpText, ReadBackByTheTable) {
    std::string text = "\x81\x82\x8A\xA3\x24\x11\xC6\xA7\xE0\x7E\x41";
    UnmapUcpText(text);
    // The first row whose read-back byte matches gives the character.
    EXPECT_EQ(text, "\x10\x12\x1A\xA3$_\xC6\xA7\xE0\xDF"
                    "A");
}

TEST(UcpText, MessageReference) {
    const COleDateTime now(2024, 3, 5, 14, 7, 33);
    const auto reference = [&](std::string_view utf8) {
        std::u32string text = Points(utf8);
        MapUcpText(text);
        return MakeUcpMessageReference(text, now);
    };
    EXPECT_EQ(reference("A"), "0001040305140733");
    EXPECT_EQ(reference("Fire"), "0043310305140733");
    EXPECT_EQ(reference("Alarm hall 2"), "2775665903051407");
    // The hash wraps to a negative value: its sign counts, and the whole is
    // cut to 16 characters.
    EXPECT_EQ(reference("Door 4 open at gate"), "-193986960103051");
    EXPECT_EQ(reference(""), "0000130305140733");
}

TEST(UcpText, OperationsOfTheExamples) {
    UcpOperationFields fields;
    fields.recipient = "079";
    fields.originator = ChooseUcpOriginator("", "");
    fields.message = Field("A");
    EXPECT_EQ(BuildUcpOperation51(fields), "O/51/079/0//0///////////////3//41////////////");
    UcpOperationFields plain = fields;
    plain.originator = "";
    EXPECT_EQ(BuildUcpOperation01(plain), "O/01/079///3/41");
    EXPECT_EQ(BuildUcpOperation55(fields), "O/55/079/0/" + std::string(30, '/'));

    fields.validity = FormatUcpValidity(COleDateTime(2024, 3, 5, 14, 7, 0));
    EXPECT_EQ(fields.validity, "0503241407");
    fields.flash = true;
    fields.originator = ChooseUcpOriginator("", "4930123");
    fields.authCode = "4711";
    EXPECT_EQ(BuildUcpOperation51(fields),
              "O/51/079/4930123/4711/0/////////0503241407//////3//41////0////////");
    EXPECT_EQ(ChooseUcpOriginator("SENDER", "4930123"), "SENDER");

    // A field never brings a separator or frame character of its own.
    std::string telegram;
    AppendUcpField(telegram, "O");
    AppendUcpField(telegram, "07/9\x02\x03");
    AppendUcpField(telegram, "");
    AppendUcpField(telegram, "ä");
    EXPECT_EQ(telegram, "O/079//\xE4");
}

TEST(UcpText, AnswersToASubmission) {
    struct Case {
        const char* text;
        const char* operation;
        UcpAnswer::Kind kind;
        int code;
        const char* errorText;
    };
    using K = UcpAnswer::Kind;
    const Case cases[] = {
        {"R/01/N/02/ Syntax error ", "01", K::Negative, 2, "Syntax error"},
        {"R/51/N/02/Syntax error", "51", K::Negative, 2, "Syntax error"},
        {"R/51/N/08/x", "51", K::Negative, 8, "x"},
        {"R/01/N/01/Checksum", "01", K::Negative, 1, "Checksum"},
        {"R/55/N/24/Message too long", "55", K::Negative, 24, "Message too long"},
        {"R/51/N/", "51", K::Negative, 0, ""},
        {"R/51/N/7", "51", K::Negative, 7, ""},
        {"R/51/A//079:050324140733", "51", K::Positive, 0, ""},
        {"R/01/A/079:050324140733", "01", K::Positive, 0, ""},
        {"R/01/A/079:050324140733", "51", K::Other, 0, ""},
        {"O/57/079", "55", K::Other, 0, ""},
    };
    for (const Case& c : cases) {
        const UcpAnswer answer = ReadUcpAnswer(c.text, c.operation);
        EXPECT_EQ(answer.kind, c.kind) << c.text;
        EXPECT_EQ(answer.errorCode, c.code) << c.text;
        EXPECT_EQ(answer.errorText, c.errorText) << c.text;
    }
}

TEST(UcpText, ServiceCallIdFromTheTimeStamp) {
    EXPECT_EQ(UcpServiceCallId("R/51/A//079:050324140733"), "240305140733");
    EXPECT_EQ(UcpServiceCallId("R/01/A/079:311299235959"), "991231235959");
    // No time stamp at the end: no id, rather than whatever ends the text.
    EXPECT_EQ(UcpServiceCallId("R/51/A//079"), std::nullopt);
    EXPECT_EQ(UcpServiceCallId("R/51/A//Message accepted"), std::nullopt);
    EXPECT_EQ(UcpServiceCallId("R/51/A//079:0503241407ab"), std::nullopt);
    EXPECT_EQ(UcpServiceCallId("05032414"), std::nullopt);
}

TEST(UcpText, OperationFiftySevenDecodedToItsEnd) {
    const std::string listing = "Message for 079, with identification 240305140733 has been "
                                "buffered";
    std::string hex;
    for (const char c : listing) {
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    // The message field followed by further fields, and at the very end.
    EXPECT_EQ(ReadUcpOperation57("O/57/079//////////////050324140733////3//" + hex + "/////"),
              listing);
    EXPECT_EQ(ReadUcpOperation57("O/57/079/3//" + hex), listing);
    // Read back through the table: 0x81 is U+0010, 0x24 stays "$".
    EXPECT_EQ(ReadUcpOperation57("O/57/079/3//8124"), "\x10$");
    // An odd digit or a bad pair ends the message.
    EXPECT_EQ(ReadUcpOperation57("O/57/079/3//41424"), "AB");
    EXPECT_EQ(ReadUcpOperation57("O/57/079/3//41XY42"), "A");
    EXPECT_EQ(ReadUcpOperation57("O/57/079/2//41"), std::nullopt);
    EXPECT_EQ(ReadUcpOperation57("R/55/A//3//41"), std::nullopt);
}

} // namespace
