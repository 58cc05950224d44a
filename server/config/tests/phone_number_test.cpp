// Telephone numbers: dial strings and the canonical form relative to an own
// location in Berlin, and the status-file record.
#include "server/config/phone_number.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/archive.h"
#include "server/config/setup.h"

namespace {

CPhoneNumber Berlin() {
    CPhoneNumber own("49", "30", "", false);
    own.SetTemplates("00EFG", "0FG", "G");
    return own;
}

TEST(PhoneNumber, DialStringsAndCanonicalFormFromTheOwnLocation) {
    const CPhoneNumber berlin = Berlin();
    const struct {
        CPhoneNumber number;
        int mode;
        const char* prefix;
        const char* dial;
    } cases[] = {
        {{"41", "44", "12", false}, 0, "", "00414412"},
        {{"49", "89", "5", false}, 0, "", "0895"},
        {{"49", "89", "5", false}, 0, "0", "00895"},
        {{"49", "30", "555", false}, 0, "", "555"},
        {{"49", "30", "555", false}, 1, "0", "0555"},
        // Without an area code a foreign number is not dialled abroad.
        {{"41", "", "12", false}, 0, "", "12"},
        // An internal number takes no prefix.
        {{"41", "44", "77", true}, 0, "0", "77"},
        {{"49", "30", "55-1 2", false}, 0, "", "55-1 2"},
        {{"49", "30", "55-1 2", false}, 1, "", "5512"},
        {{"49", "30", "55,W12", false}, 1, "", "55,W12"},
        {{"49", "30", "55,W12", false}, 2, "", "5512"},
        {{"41", "44", "1 2,W3", false}, 2, "0,", "0004144123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dial);
        EXPECT_EQ(c.number.GetDialString(c.mode, c.prefix, berlin), c.dial);
    }

    const struct {
        const char* text;
        const char* canonical;
    } canonical[] = {
        {"00414412", "+414412"}, {"0895", "+49895"}, {"555", "555"}, {"+4930", "+4930"}, {"", ""},
    };
    for (const auto& c : canonical) {
        EXPECT_EQ(CanonicalizeNumber(c.text, &berlin), c.canonical) << c.text;
    }
    // Templates without placeholders have no prefix to take away.
    CPhoneNumber bare("41", "", "", false);
    bare.SetTemplates("00", "0", "G");
    EXPECT_EQ(CanonicalizeNumber("0041", &bare), "0041");
}

TEST(PhoneNumber, WithoutAnArgumentTheInstalledSetupIsTheOwnLocation) {
    const CPhoneNumber zurich("41", "44", "12", false);
    // The built-in own location: Germany without an area.
    EXPECT_EQ(zurich.GetDialString(0, ""), "00414412");
    EXPECT_EQ(CanonicalizeNumber("089"), "+4989");

    CSetup setup;
    setup.m_ownLocation = CPhoneNumber("41", "44", "", false);
    setup.m_ownLocation.SetTemplates("00EFG", "0FG", "G");
    const ScopedSetup installed(setup);
    EXPECT_EQ(zurich.GetDialString(0, ""), "12");
    EXPECT_EQ(CanonicalizeNumber("044 12"), "+4144 12");
}

TEST(PhoneNumber, TemplatesEmptinessAndEmpty) {
    // Placeholders are replaced one kind after the other: an "F" that the
    // country code brought in is replaced in turn.
    const CPhoneNumber odd("1F", "2G", "3", false);
    EXPECT_EQ(odd.ApplyTemplate("E-F-G"), "123-23-3");

    EXPECT_TRUE(CPhoneNumber("-", "", "-", false).IsEmpty());
    EXPECT_TRUE(CPhoneNumber().IsEmpty());
    EXPECT_FALSE(CPhoneNumber("", "", "0", false).IsEmpty());
    CPhoneNumber number("49", "30", "1", true);
    number.SetTemplates("I", "N", "L");
    number.Empty();
    EXPECT_EQ(number, CPhoneNumber());
}

// A record written by hand in the field order of the status file: an 8-bit
// text, wide texts, a flag byte of 2.
TEST(PhoneNumber, StatusRecordReadsFromBytesAndRoundTrips) {
    const auto wide = [](const std::string& text) {
        std::string bytes = "\xFF\xFE\xFF";
        bytes += static_cast<char>(text.size());
        for (const char c : text) {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    };
    std::string record = std::string("\x04") + "1234"; // subscriber, 8-bit form
    record += wide("30") + wide("49");
    record += '\x02'; // any byte above 0 is set
    record += wide("00EFG") + wide("0FG") + wide("G");

    std::stringstream in(record);
    CArchive loading(in, CArchive::Mode::Load);
    CPhoneNumber read;
    read.Load(loading);
    CPhoneNumber expected("49", "30", "1234", true);
    expected.SetTemplates("00EFG", "0FG", "G");
    EXPECT_EQ(read, expected);

    std::stringstream out;
    {
        CArchive storing(out, CArchive::Mode::Store);
        read.Store(storing);
    }
    EXPECT_EQ(out.str(), wide("1234") + wide("30") + wide("49") + '\x01' + wide("00EFG") +
                             wide("0FG") + wide("G"));

    std::stringstream again(out.str());
    CArchive reloading(again, CArchive::Mode::Load);
    CPhoneNumber reread;
    reread.Load(reloading);
    EXPECT_EQ(reread, expected);
}

TEST(PhoneNumber, ATruncatedRecordIsAnError) {
    std::stringstream in(std::string("\x04"
                                     "12"));
    CArchive loading(in, CArchive::Mode::Load);
    CPhoneNumber read;
    EXPECT_THROW(read.Load(loading), CArchiveException);
}

} // namespace
