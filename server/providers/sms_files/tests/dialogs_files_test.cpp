// The gateway's file formats as tables, byte for byte: the international
// number, the command data file of both protocols, the validity, the cut
// to 160 characters, the status words and bits, the received entries and
// the name prefixes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/providers/sms_files/dialogs_files.h"

namespace {

using namespace dialogs;

// Blanks are dropped, a leading 00 is kept as it is, and a single leading 0 gives way to 00 and
// the country code, so 089 1234 with 49 becomes 0049891234. A number without a zero just gets the
// prefix, and a lone 0 leaves only 0049.
TEST(DialogsFiles, NumbersInInternationalForm) {
    struct Case {
        const char* number;
        const char* country;
        const char* expected;
    };
    for (const Case& c : {Case{"089 1234", "49", "0049891234"}, Case{"00431 234", "49", "00431234"},
                          Case{"1234", "49", "00491234"}, Case{"030 12 34", "41", "0041301234"},
                          Case{"0", "49", "0049"}}) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ToInternational(c.number, c.country), c.expected);
    }
}

TEST(DialogsFiles, TheCommandDataFileByteForByte) {
    CommandFields fields;
    fields.ownNumber = "0049301234";
    fields.recipient = "0049891234";
    fields.message = "Boiler \xC3\xA4 3";
    // NC counts characters, not UTF-8 bytes: "Boiler ä 3" has 10 characters in 11 bytes, and the ä
    // goes out as the single byte E4.
    EXPECT_EQ(BuildCommandData(fields),
              "OAdC=0049301234\r\nAdC=0049891234\r\nNT=0\r\nMT=3\r\nNC=10\r\n"
              "AMsg=Boiler \xE4 3\r\n");
    fields.urgent = true;
    fields.flash = true;
    fields.validity = "30";
    // With no own number the OAdC line is left out altogether instead of being written empty.
    fields.ownNumber.clear();
    EXPECT_EQ(BuildCommandData(fields), "AdC=0049891234\r\nNT=0\r\nMT=3\r\nNC=10\r\n"
                                        "AMsg=Boiler \xE4 3\r\nPR=1\r\nMCLs=0\r\nVP=30\r\n");
    // Urgent, flash and validity are still set here, yet protocol 2 writes only the recipient and
    // the text, each on its own line.
    fields.protocol = 2;
    EXPECT_EQ(BuildCommandData(fields), "0049891234\r\nBoiler \xE4 3\r\n");
}

TEST(DialogsFiles, TextsAreCutToCharactersAndLoseTheirControls) {
    const std::string text(200, 'x');
    EXPECT_EQ(FirstCharacters(text, kMaxMessageCharacters), std::string(160, 'x'));
    std::string umlauts;
    for (int i = 0; i < 200; ++i) {
        umlauts += "\xC3\xBC";
    }
    // 200 two-byte characters take 400 bytes. The cut has to fall after 320 bytes; cutting after
    // 160 bytes would leave only 80 characters.
    EXPECT_EQ(CountCharacters(FirstCharacters(umlauts, 160)), 160U);
    EXPECT_EQ(FirstCharacters("short", 160), "short");
    // CR and LF have to go because the command file is made of lines: left in, this text would add
    // a second AdC line. Tab and 7F count as controls too.
    EXPECT_EQ(RemoveControlCharacters("A\r\nAdC=666\t\x7F!"), "AAdC=666!");
}

TEST(DialogsFiles, TheValidityInMinutes) {
    const COleDateTime now(2026, 3, 2, 12, 0, 0);
    struct Case {
        COleDateTime deadline;
        const char* expected;
    };
    // Whole minutes count and seconds are dropped, so 12:30:59 still gives 30 and 59 seconds give
    // nothing. From 2 March 12:00 to 5 March 23:19 is 4320 + 679 = 4999 minutes, the longest
    // validity written; one minute more, or a deadline in the past, gives an empty text.
    for (const Case& c : {Case{COleDateTime(2026, 3, 2, 12, 30, 0), "30"},
                          Case{COleDateTime(2026, 3, 2, 12, 30, 59), "30"},
                          Case{COleDateTime(2026, 3, 2, 12, 0, 59), ""},
                          Case{COleDateTime(2026, 3, 5, 23, 19, 0), "4999"},
                          Case{COleDateTime(2026, 3, 5, 23, 20, 0), ""},
                          Case{COleDateTime(2026, 3, 2, 11, 0, 0), ""}}) {
        EXPECT_EQ(ValidityText(now, c.deadline), c.expected) << c.deadline.GetValue();
    }
}

TEST(DialogsFiles, StatusWordsAndBits) {
    struct Case {
        int protocol;
        const char* text;
        std::int32_t result;
        const char* errorText;
    };
    // Protocol 2 goes by the words at the start and drops a number after GSM ERROR. Protocol 3
    // reads Dst as bits, in decimal or hexadecimal: 20 is 16 + 4 and gives 18, so 16 outranks 4,
    // which alone gives 50. A missing Dst gives 5 with just the file name.
    for (const Case& c :
         {Case{2, "OK 4711\r\n", 0, ""}, Case{2, "GSM ERROR 21\r\n", 40, "GSM ERROR"},
          Case{2, "SMSC ERROR", 18, "SMSC ERROR"},
          Case{2, "UNKNOWN ERROR", 18, "Invalid file format"},
          Case{2, "PROTOCOL ERROR", 18, "Invalid server configuration"},
          Case{2, "ERROR 7", 4, "CServiceProviderDIALOGS::WaitState: Unexpected response: ERROR 7"},
          Case{3, "Dst=2\r\n", 0, ""}, Case{3, "x\r\nDst=32\r\n", 0, ""},
          Case{3, "Dst=20", 18, "Dst = 20"}, Case{3, "Dst=4", 50, "Dst = 4"},
          Case{3, "Dst=0", 5, "/s/D_00001.dat, Dst = 0"}, Case{3, "Dst=0x08", 0, ""},
          Case{3, "Status=1", 5, "/s/D_00001.dat"},
          Case{7, "Dst=2", 5, "CServiceProviderDIALOGS::WaitState: Invalid protocol type."}}) {
        SCOPED_TRACE(c.text);
        const StatusOutcome outcome = EvaluateStatus(c.protocol, c.text, "/s/D_00001.dat");
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.errorText, c.errorText);
    }
}

TEST(DialogsFiles, TheReceivedEntries) {
    struct Case {
        const char* bytes;
        bool hasSender;
        const char* sender;
        bool hasMessage;
        const char* message;
    };
    // Blanks and tabs around the sender are trimmed, those inside it stay. An empty AMsg still
    // counts as present, which is why the flags are checked apart from the texts. The last line
    // needs no line end, and single-byte text comes back as UTF-8.
    for (const Case& c :
         {Case{"OAdC=0171 1111\r\nAMsg=LOGIN\r\n", true, "0171 1111", true, "LOGIN"},
          Case{"X=1\r\nOAdC= \t+491711111\t \r\nAMsg=ok 12", true, "+491711111", true, "ok 12"},
          Case{"OAdC=1\r\nAMsg=\r\n", true, "1", true, ""},
          Case{"AMsg=Gr\xFC\xDF", false, "", true, "Gr\xC3\xBC\xC3\x9F"},
          Case{"OAdC=5\r\n", true, "5", false, ""}}) {
        SCOPED_TRACE(c.bytes);
        const ReceivedEntries entries = ParseReceivedData(c.bytes);
        EXPECT_EQ(entries.hasSender, c.hasSender);
        EXPECT_EQ(entries.sender, c.sender);
        EXPECT_EQ(entries.hasMessage, c.hasMessage);
        EXPECT_EQ(entries.message, c.message);
    }
}

TEST(DialogsFiles, PrefixesNamesAndPathLists) {
    // The first character names semaphore files and the second data files. One character serves
    // for both, and an empty setting falls back to S and D.
    EXPECT_EQ(MakePrefixes("").semaphore, "S_");
    EXPECT_EQ(MakePrefixes("").data, "D_");
    EXPECT_EQ(MakePrefixes("X").semaphore, "X_");
    EXPECT_EQ(MakePrefixes("X").data, "X_");
    EXPECT_EQ(MakePrefixes("AB").data, "B_");
    const Prefixes sd = MakePrefixes("SD");
    EXPECT_EQ(CommandNumberOf("D_00017.dat", sd), 17);
    EXPECT_EQ(CommandNumberOf("S_99999.sem", sd), 99999);
    // The number must have exactly five digits and one of the two prefixes; otherwise the result
    // is -1, so that foreign files don't count as commands.
    EXPECT_EQ(CommandNumberOf("D_0017.dat", sd), -1);
    EXPECT_EQ(CommandNumberOf("D_0001x.dat", sd), -1);
    EXPECT_EQ(CommandNumberOf("Q_00017.dat", sd), -1);
    EXPECT_EQ(JoinPath("/srv/to/", "D_1.dat"), "/srv/to/D_1.dat");
    EXPECT_EQ(JoinPath("/srv/to", "D_1.dat"), "/srv/to/D_1.dat");
    EXPECT_TRUE(IsSharePath("\\\\server\\sms"));
    EXPECT_FALSE(IsSharePath("/mnt/sms"));
    // Semicolons separate the paths except inside quotes, and blanks around an entry and the
    // quotes themselves are removed.
    EXPECT_EQ(SplitPathList(" /a ; \"/b;c\";/d"), (std::vector<std::string>{"/a", "/b;c", "/d"}));
    EXPECT_TRUE(SplitPathList("").empty());
}

} // namespace
