// The setup object read from a settings file, what it answers, and its
// part as the modem automaton's setup.
#include "server/config/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/languages.h"
#include "base/profile.h"
#include "base/tests/support/test_trace_viewer.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

namespace {

// Fills a CSetup from a settings file through CProfile and compares its members with what the file
// holds, or with the defaults where it holds nothing usable. A test writes the text, opens a
// profile on the path and calls Read with the number of lines it wants; several then check that
// the file is unchanged. The last two tests read no file: they fill the setup by hand and check
// the prefixes, numbers and paths it derives, and how it serves the modem code while installed.
// The locale is fixed for each test, because the default language depends on it.
class SetupReadTest : public ::testing::Test {
protected:
    void WriteFile(const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    TempFolder folder;
    std::string path = folder.Path("Moltrane.cfg");
    // LC_ALL overrides the other locale variables, so the default language is the same on any
    // machine. It stands before setup so that it is in place when the setup is constructed.
    ScopedEnvironmentVariable lcAll{"LC_ALL", "fr_FR.UTF-8"};
    CSetup setup;
};

TEST_F(SetupReadTest, AMissingFileGivesTheDefaultsATraceAndNoFile) {
    ProcessTraceViewer viewer;
    CProfile profile(path);
    setup.Read(profile, 2);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(1));
    EXPECT_EQ(viewer.Texts().at(0).rfind("CSetup::Read: the settings file", 0), 0u);

    EXPECT_EQ(setup.m_language, 2); // the locale's language: French
    EXPECT_EQ(setup.m_languageId, GetLanguageId(2));
    EXPECT_EQ(setup.m_socketPort, 20000);
    EXPECT_EQ(setup.m_logCount, 50);
    EXPECT_EQ(setup.m_location, 45);
    EXPECT_EQ(setup.m_msgLimitTargetPriority, -1);
    EXPECT_EQ(setup.m_msgLimitTargetTime, 60);
    EXPECT_EQ(setup.m_callTiming2[3], 600);
    EXPECT_EQ(setup.m_remoteControlDigImpulse, 5);
    EXPECT_EQ(setup.m_shiftPollTime, 10);
    EXPECT_EQ(setup.m_useValidityPeriod, 0);
    EXPECT_TRUE(setup.m_waitForDialtone);
    // Reading a missing file must leave the same own location as a setup that was never read.
    EXPECT_EQ(setup.GetOwnLocationNumber(), CSetup().GetOwnLocationNumber());
    const CPhoneNumber own = setup.GetOwnLocationNumber();
    EXPECT_EQ(own.GetCountryCode(), "49");
    // The three templates joined: 00EFG, 0FG and G.
    EXPECT_EQ(own.GetInternationalTemplate() + own.GetNationalTemplate() + own.GetLocalTemplate(),
              "00EFG0FGG");
    // The number of lines comes from the second argument of Read, not from the file. The assertion
    // guards the indexing below.
    ASSERT_EQ(setup.m_lines.size(), 2u);
    EXPECT_EQ(setup.m_lines[1].m_lineIndex, 1);
    EXPECT_EQ(setup.m_lines[1].m_init, "AT S0=0 E1 V1 Q0");
    EXPECT_EQ(setup.m_lines[1].m_escape, "~+++~");
    EXPECT_EQ(setup.m_lines[1].m_maxBaudRate, 57600);
    EXPECT_EQ(setup.m_lines[1].m_port, 0);
}

TEST_F(SetupReadTest, ValuesComeFromTheirSectionsAsTheFileHoldsThem) {
    WriteFile("[Settings]\nLanguage=1\nQuickLang=0x3\nSocketPort=20002\nLocationCountry=41\n"
              "LocationArea=44\nLocationDialInternational=00EFG\nLogFormat=2\n"
              "UseValidityPeriod=1\nSignNotifyScript=A:=1;(*nl*)B:=2;\nShiftCtrlScript=X\n"
              "ShiftPollTime=0\nRemoteControlPassword=pw\nMsgLimitGeneralTime=0x10\n"
              "SendRetryInterval2=30\n"
              "[Modem]\nDialType=2\nWaitForDialtone=0\nLineAccess=0;ATH\nLineAccessIsdn=9\n"
              "CommPort=3\nSignOnly=1\nGSM=1\nPIN=1234\nInit=ATZ\nMSN=111\n"
              "[Modem2]\nCommPort=-1\nSignOnly=2\nController=2\nMaxBaudrate=0x100\n");
    CProfile profile(path);
    setup.Read(profile, 2);
    EXPECT_EQ(setup.m_language, 1);
    // Hexadecimal is accepted here too: 0x3 is 3, and further down 0x10 is 16 and 0x100 is 256.
    EXPECT_EQ(setup.m_quickLanguages, 3);
    EXPECT_EQ(setup.m_socketPort, 20002);
    EXPECT_EQ(setup.GetOwnLocationNumber().GetAreaCode(), "44");
    EXPECT_EQ(setup.m_useValidityPeriod, 1);
    // A value takes a single line in the file, so the marker (*nl*) stands for a line break and is
    // read as CR LF.
    EXPECT_EQ(setup.m_signNotifyScript, "A:=1;\r\nB:=2;");
    EXPECT_EQ(setup.m_shiftPollTime, 1); // a script is polled at least every second
    EXPECT_EQ(setup.m_remoteControlPassword, "pw");
    EXPECT_EQ(setup.m_msgLimitGeneralTime, 16);
    // SendRetryInterval2 lands in element 1, as the array counts from 0.
    EXPECT_EQ(setup.m_callTiming2[1], 30);
    EXPECT_EQ(setup.m_dialType, 2);
    EXPECT_FALSE(setup.m_waitForDialtone);
    EXPECT_EQ(setup.m_lineAccess, "0;ATH"); // kept; the dial check refuses it later
    const CLineSetup& first = setup.m_lines[0];
    EXPECT_EQ(first.m_port, 3);
    EXPECT_EQ(first.m_usage, 0); // line 1 is never acknowledge-only
    EXPECT_TRUE(first.m_gsm);
    EXPECT_EQ(first.m_pin, "1234");
    EXPECT_EQ(first.m_init, "ATZ");
    const CLineSetup& second = setup.m_lines[1];
    EXPECT_EQ(second.m_port, -1);
    // The second line reads section "Modem2" and keeps its SignOnly of 2, whereas the 1 of the
    // first line was turned into 0.
    EXPECT_EQ(second.m_usage, 2);
    EXPECT_EQ(second.m_controller, 2);
    EXPECT_EQ(second.m_maxBaudRate, 256);
    // The fixture never sets a path on the setup, so it must have come from the profile given to
    // Read.
    EXPECT_EQ(setup.GetSettingsFilePath(), path);
    // Reads never write.
    EXPECT_EQ(ReadFile(path).find("Language=1\nQuickLang"), std::string("[Settings]\n").size());
}

TEST_F(SetupReadTest, AMangledFileGivesWhatItHoldsAndStaysAsItIs) {
    // "[Settings" lacks its bracket and opens no section, so the SocketPort=1 below it must not
    // count; the 20003 in the proper section does.
    std::string content = "stray text before any section\n[Settings\nSocketPort=1\n"
                          "[Settings]\nSocketPort=20003\nLogCount=fifty\nLanguage=77\n"
                          "Name=";
    content += std::string(100000, 'x');
    content += "\n[Modem]\nCommPort=\nMaxBaudrate=99999999999\nInit";
    // Appended as a single character, because a string literal appended with += would end at the
    // null byte.
    content += '\0';
    content += "=ATZ\n\xFF\xFE garbage\n[Modem2";
    WriteFile(content);
    CProfile profile(path);
    setup.Read(profile, 2);
    EXPECT_EQ(setup.m_socketPort, 20003);
    EXPECT_EQ(setup.m_logCount, 0);         // no digits
    EXPECT_EQ(setup.m_language, 2);         // no such language: the locale's
    EXPECT_LE(setup.m_name.size(), 59999u); // values are bounded
    EXPECT_EQ(setup.m_lines[0].m_port, 0);
    // 99999999999 does not fit an int and is held at the largest one instead of wrapping round.
    EXPECT_EQ(setup.m_lines[0].m_maxBaudRate, 2147483647);
    EXPECT_EQ(setup.m_lines[1].m_init, "AT S0=0 E1 V1 Q0");
    EXPECT_EQ(ReadFile(path), content);
}

TEST_F(SetupReadTest, AReloadKeepsWhatTheModemAutomatonLearntAndOlderPortValues) {
    WriteFile("[Modem]\nCommPort=1\nGSM=1\nPIN=1111\n");
    CProfile profile(path);
    setup.Read(profile, 1);
    // These three values are set at run time and are not in the file, so a reload could only lose
    // them.
    setup.m_lines[0].SetRefusedPin("1111");
    setup.m_lines[0].SetSignalQuality(20);
    setup.m_lines[0].SetFullInitRequest(false);

    // Line 2's port from the older key of section "Modem".
    WriteFile("[Modem]\nCommPort=1\nGSM=1\nPIN=2222\nCommPort2=5\n");
    setup.Read(profile, 2);
    const CLineSetup& line = setup.m_lines[0];
    // Refusal belongs to the PIN's value: 1111 stays refused after the reload, while the new 2222
    // may be tried.
    EXPECT_TRUE(line.IsRefusedPin("1111"));
    EXPECT_FALSE(line.IsRefusedPin("2222"));
    EXPECT_EQ(line.GetSignalQuality(), 20);
    EXPECT_FALSE(line.GetFullInitRequest());
    EXPECT_EQ(setup.m_lines[1].m_port, 5);
    // Asking for fewer lines than before drops the surplus.
    setup.Read(profile, 1);
    EXPECT_EQ(setup.m_lines.size(), 1u);
}

TEST_F(SetupReadTest, NumbersPathsAndPrefixesOfTheLines) {
    // Ports from 0 up take the "0" of m_lineAccess unless the line is GSM or Tetra. Ports -1 and
    // -2 take the "9" of m_lineAccessIsdn, even with the GSM flag set, and -99 takes nothing.
    const struct {
        int port;
        bool gsm;
        bool tetra;
        const char* prefix;
    } lines[] = {
        {1, false, false, "0"},  {-1, false, false, "9"}, {-2, true, false, "9"},
        {-99, false, false, ""}, {2, true, false, ""},    {0, false, true, ""},
        {0, false, false, "0"},
    };
    setup.m_lineAccess = "0";
    setup.m_lineAccessIsdn = "9";
    for (const auto& l : lines) {
        // The index is the list's size before the push, so line i belongs to row i of the table,
        // and its MSN is "10" followed by i.
        CLineSetup line(static_cast<int>(setup.m_lines.size()));
        line.m_port = l.port;
        line.m_gsm = l.gsm;
        line.m_tetra = l.tetra;
        line.m_msn = "10" + std::to_string(line.m_lineIndex);
        setup.m_lines.push_back(line);
    }
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(setup.GetLineAccessPrefix(static_cast<int>(i)), lines[i].prefix) << i;
    }
    // An index past the end gives an empty answer instead of reading outside the list.
    EXPECT_EQ(setup.GetLineAccessPrefix(99), "");

    EXPECT_EQ(setup.GetIsdnOwnNumber(0), "100");
    EXPECT_EQ(setup.GetIsdnOwnNumber(1), "101");
    EXPECT_EQ(setup.GetIsdnOwnNumber(99), "");
    // Once set, this number goes before the MSN of the lines.
    setup.m_signPhoneNumber = "555";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(setup.GetIsdnOwnNumber(i), "555");
    }

    // The log file is named after the running program, here the test binary, so the name is looked
    // up rather than written out.
    const std::string program = GetFileTitle(GetProgramFilePath());
    setup.m_logPath = "/var/log/moltrane";
    EXPECT_EQ(setup.GetLogFilePath(), "/var/log/moltrane/" + program + ".tsv");
    setup.m_logFormat = 2;
    EXPECT_EQ(setup.GetLogFilePath(), "/var/log/moltrane/" + program + ".log");
    // The log format is still 2 here: it changes the extension of the log file but not that of the
    // cost file.
    EXPECT_EQ(setup.GetCostFilePath(), "/var/log/moltrane/PageCost.tsv");
    SetDataDirectory(folder.Root());
    setup.m_logPath.clear(); // the own folder's log folder
    EXPECT_EQ(setup.GetCostFilePath(), folder.Path("log/PageCost.tsv"));
    // The data directory is not part of the setup and would outlast this test, so the temporary
    // folder must not stay in it.
    SetDataDirectory("");
}

TEST_F(SetupReadTest, InstalledItIsTheModemAutomatonsSetup) {
    setup.m_lines.emplace_back(0);
    setup.m_lines[0].m_init = "ATZ1";
    setup.m_lines[0].m_isdn = true;
    setup.m_number = "+49301234";
    {
        const ScopedSetup installed(setup);
        EXPECT_EQ(GetInstalledSetup(), &setup);
        // Installing once serves both lookups, which return the same object.
        EXPECT_EQ(GetInstalledModemSetup(), &setup);
        EXPECT_EQ(GetModemLineSetup(0).GetModemText(ModemText::Init), "ATZ1");
        EXPECT_TRUE(GetModemLineSetup(0).HasModemFlag(ModemFlag::Isdn));
        EXPECT_EQ(GetInstalledModemSetup()->GetStationNumber(), "+49301234");
        // Written through the returned line and read back from setup, which shows that the modem
        // code works on the setup's own lines and not on copies.
        GetModemLineSetup(0).SetRefusedPin("9999");
        EXPECT_TRUE(setup.m_lines[0].IsRefusedPin("9999"));
        // A line the setup does not have gets the built-in defaults.
        EXPECT_EQ(GetModemLineSetup(1).GetModemText(ModemText::Init), "AT S0=0 E1 V1 Q0");
    }
    // Leaving the block ends the installation for both lookups. The fixture's setup outlives it,
    // so neither pointer is left dangling.
    EXPECT_EQ(GetInstalledSetup(), nullptr);
    EXPECT_EQ(GetInstalledModemSetup(), nullptr);
}

} // namespace
