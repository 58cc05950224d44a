// The line settings the modem automaton reads, from a real settings file.
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include "base/profile.h"

#include "base/dial_string.h"
#include "server/lines/modem_setup.h"

namespace {

// A line's index is one less than the number in its section name, so GetLine(1) reads "Modem2".
// Both lines are fetched before anything is written, which means the later checks also prove that
// a new value reaches references already held.
TEST(ProfileModemSetup, ReadsEachLinesSectionWithTheDefaults) {
    TempFolder folder;
    CProfile profile(folder.Path("moltrane.cfg"));
    ProfileModemSetup setup(profile);
    ModemLineSetup& line1 = *setup.GetLine(0);
    ModemLineSetup& line2 = *setup.GetLine(1);
    EXPECT_EQ(line1.GetModemText(ModemText::Init), "AT S0=0 E1 V1 Q0");
    EXPECT_EQ(line1.GetModemText(ModemText::Escape), "~+++~");
    EXPECT_EQ(line1.GetModemText(ModemText::Pin), "");
    EXPECT_EQ(setup.GetDialType(), 1);
    EXPECT_TRUE(setup.GetWaitForDialtone());
    EXPECT_EQ(setup.GetStationNumber(), "");
    EXPECT_EQ(setup.GetLine(-1), nullptr);

    ASSERT_TRUE(profile.WriteString("Modem2", "HangUp", "ATH0"));
    ASSERT_TRUE(profile.WriteString("Modem2", "TETRA", "1"));
    ASSERT_TRUE(profile.WriteString("Modem", "DialType", "2"));
    ASSERT_TRUE(profile.WriteString("Modem", "WaitForDialtone", "0"));
    ASSERT_TRUE(profile.WriteString("Settings", "Number", "+49 30 1234"));
    EXPECT_EQ(line2.GetModemText(ModemText::HangUp), "ATH0");
    // The "HangUp" entry was written for the second line alone, so the first must still give the
    // default.
    EXPECT_EQ(line1.GetModemText(ModemText::HangUp), "ATH");
    EXPECT_EQ(setup.GetDialType(), 2);
    EXPECT_FALSE(setup.GetWaitForDialtone());
    EXPECT_EQ(setup.GetStationNumber(), "+49 30 1234");
    // The "TETRA" entry set above is not enough for a mobile line; the answer turns true once
    // "CommPort" is there as well.
    EXPECT_FALSE(line2.IsMobileLine()) << "no COM port";
    ASSERT_TRUE(profile.WriteString("Modem2", "CommPort", "3"));
    EXPECT_TRUE(line2.IsMobileLine());
    EXPECT_FALSE(line1.IsMobileLine());

    EXPECT_TRUE(line1.GetFullInitRequest());
    line1.SetFullInitRequest(false);
    line1.SetSignalQuality(17);
    line1.SetRefusedPin("1234");
    EXPECT_FALSE(setup.GetLine(0)->GetFullInitRequest());
    EXPECT_EQ(setup.GetLine(0)->GetSignalQuality(), 17);
    EXPECT_TRUE(line1.IsRefusedPin("1234"));
    EXPECT_FALSE(line1.IsRefusedPin("4321"));
    EXPECT_FALSE(line2.IsRefusedPin("1234"));
}

TEST(ProfileModemSetup, WithoutAnInstalledSetupTheBuiltInDefaultsApply) {
    // The installed setup is shared beyond this test, so the previous one is kept and put back at
    // the end.
    ModemSetup* previous = InstallModemSetup(nullptr);
    ModemLineSetup& line = GetModemLineSetup(0);
    EXPECT_EQ(line.GetModemText(ModemText::Reset), "AT &F Z");
    EXPECT_TRUE(line.GetFullInitRequest());
    EXPECT_FALSE(line.IsMobileLine());
    InstallModemSetup(previous);
}

TEST(DialString, TheDialAlphabetAndALengthBound) {
    EXPECT_TRUE(IsValidDialString("+4930,W123*#PT!@"));
    // The bound is inclusive: exactly kMaxDialStringLength digits pass, and one more is among the
    // refused strings below.
    EXPECT_TRUE(IsValidDialString(std::string(kMaxDialStringLength, '9')));
    EXPECT_TRUE(IsValidDialString("0301234;"));
    EXPECT_FALSE(IsValidDialString("0301234;", DialAlphabet::Isdn));
    // A semicolon counts only as the single last character after a number, and letters are case
    // sensitive: "W" passes above, "0w1" does not.
    const std::string refused[] = {
        "",     "12^M", "1~2", ";",   "12;;", "1;2",
        "12;H", "1 2",  "0w1", "\"1", "1\r",  std::string(kMaxDialStringLength + 1, '9')};
    for (const std::string& number : refused) {
        EXPECT_FALSE(IsValidDialString(number)) << number;
    }
}

} // namespace
