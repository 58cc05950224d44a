// The viewer's settings file, its command-line letters and the user-trace
// names.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "tools/tracer/maltrow_app.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the caller loads it. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(MaltrowApp, CommandLineLettersBuildTheMask) {
    struct Case {
        const char* line;
        // No value means the line chose no mask, which is not the same as a chosen mask of 0.
        std::optional<std::uint32_t> mask;
    };
    // A digit d from 1 to 9 sets bit 15 + d and 0 sets bit 25: in "SM3" the letters give 0x3 and
    // the 3 gives 0x40000. Letters count in upper case only, so "s" yields 0, and "-x 19 0" keeps
    // just its three digits.
    const std::vector<Case> cases = {
        {"", std::nullopt}, {"SM3", 0x40003u}, {"s", 0u},
        {"MS", 0x3u},       {"STUXCM", 0x3Fu}, {"-x 19 0", 0x2000000u | 0x10000u | 0x1000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMaltrowApp::MaskFromCommandLine(c.line), c.mask) << c.line;
    }
}

TEST(MaltrowApp, SettingsAreWrittenInOrderAndReadBack) {
    TempFolder folder;
    const std::string path = folder.Path("maltrow.cfg");
    struct Case {
        std::uint32_t mask;
        const char* state; // nullptr: no key
    };
    // 42 is the mask that loading without a file gives, so no key is stored for it. Other masks
    // are stored in decimal: 0x40003 is 4 * 65536 + 3 = 262147.
    for (const Case& c : std::vector<Case>{{42, nullptr}, {3, "3"}, {0x40003, "262147"}}) {
        CMaltrowApp app(path);
        app.mask = c.mask;
        app.doc.logFilePath = "/var/log/x.txt";
        app.doc.markers = {"ALARM", "FAULT"};
        app.doc.stopOnMark = true;
        app.SaveSettings();
        const CProfile profile(path);
        // The fallback "none" can't be a stored number, so getting it back proves that the key is
        // absent.
        EXPECT_EQ(profile.GetString("Settings", "State", "none"), c.state ? c.state : "none");
        CMaltrowApp again(path);
        again.LoadSettings();
        EXPECT_EQ(again.mask, c.mask);
        EXPECT_EQ(again.doc.markers, app.doc.markers);
        EXPECT_TRUE(again.doc.stopOnMark);
    }
    const std::string text = ReadFile(path);
    const std::vector<const char*> order = {
        "AlwaysOnTop=", "AutoOnTop=",   "ShowTimeStamps=", "UseSmallFont=",    "UseLongLines=",
        "FormatXML=",   "LogFilePath=", "LogFileDaily=",   "SaveTriggerText=", "SaveTriggerClear=",
        "StopOnMark=1", "M1=ALARM",     "M2=FAULT"};
    std::size_t at = 0;
    for (const char* key : order) {
        // The search starts at the top each time, so a key written too early gives a smaller
        // offset and fails the comparison below instead of seeming to be missing.
        const std::size_t next = text.find(key);
        ASSERT_NE(next, std::string::npos) << key << "\n" << text;
        EXPECT_GT(next, at) << key << "\n" << text;
        at = next;
    }
    // A shorter marker list leaves no old keys behind.
    CMaltrowApp app(path);
    app.LoadSettings();
    app.doc.markers = {"ONE"};
    app.SaveSettings();
    EXPECT_EQ(CProfile(path).GetString("Marker", "M2", "gone"), "gone");
}

TEST(MaltrowApp, DefaultsAndHostileValues) {
    TempFolder folder;
    const std::string path = folder.Path("maltrow.cfg");
    {
        CMaltrowApp app(path);
        app.LoadSettings();
        EXPECT_EQ(app.mask, 42u);
        EXPECT_TRUE(app.options.showTimeStamps);
        EXPECT_FALSE(app.options.formatXml);
        EXPECT_TRUE(app.options.newLine);
        // A bottom of 0 stands for no stored window place.
        EXPECT_EQ(app.startRect.bottom, 0);
    }
    // State is also read in hexadecimal. The empty M2 ends the marker list, so M3 is not reached,
    // and the name of 1 << 20 characters must be cut to the limit.
    WriteText(path, "[Settings]\nState=0x40003\nNewLine=0\nWindowX=-900000\nWindowB=0\n"
                    "[Marker]\nM1=a\nM2=\nM3=c\n[UserTrace]\nTrace1=" +
                        std::string(1 << 20, 'n') + "\n");
    CMaltrowApp app(path);
    app.LoadSettings();
    app.LoadUserTraceNames();
    EXPECT_EQ(app.mask, 0x40003u);
    EXPECT_FALSE(app.options.newLine);
    EXPECT_EQ(app.doc.markers, std::vector<std::string>{"a"});
    EXPECT_EQ(app.userTraceNames[0].size(), CMaltrowApp::kMaxUserTraceName);
    // Names are numbered from 1 but indexed from 0, so index 1 falls back to "Trace 2".
    EXPECT_EQ(app.userTraceNames[1], "Trace 2");
    // "&New line when changing direction" cleared survives a restart.
    app.options.newLine = false;
    app.SaveSerialOptions();
    CMaltrowApp restarted(path);
    restarted.LoadSettings();
    EXPECT_FALSE(restarted.options.newLine);
}

TEST(MaltrowApp, UserTraceNamesAreImportedUnlessTheUserSetThem) {
    TempFolder folder;
    const std::string beside = folder.Path("program.cfg");
    const std::string own = folder.Path("own.cfg");
    WriteText(beside, "[UserTrace]\nTrace1=Pager\nTrace2=Trace 2\nTrace3=Fax\nTrace20=Late\n");
    // An own name equal to its default counts as not set: Trace1 takes "Pager", while Trace3 keeps
    // "Mine" over "Fax".
    WriteText(own, "[UserTrace]\nTrace1=Trace 1\nTrace3=Mine\nTrace4=Trace 4\n");
    CMaltrowApp app(own);
    // The import changes the settings file, not the names in memory, so the load has to come after
    // it.
    app.ImportUserTraceNames(beside);
    app.LoadUserTraceNames();
    EXPECT_EQ(app.userTraceNames[0], "Pager");
    EXPECT_EQ(app.userTraceNames[1], "Trace 2");
    EXPECT_EQ(app.userTraceNames[2], "Mine");
    EXPECT_EQ(app.userTraceNames[3], "Trace 4"); // removed, so the default again
    const CProfile profile(own);
    EXPECT_EQ(profile.GetString("UserTrace", "Trace4", "gone"), "gone");
    EXPECT_EQ(profile.GetString("UserTrace", "Trace20"), "Late");
    // No file beside the program: nothing changes.
    app.ImportUserTraceNames(folder.Path("missing.cfg"));
    app.userTraceNames[4] = "Voice";
    app.SaveUserTraceNames();
    CMaltrowApp again(own);
    again.LoadUserTraceNames();
    EXPECT_EQ(again.userTraceNames[4], "Voice");
    EXPECT_EQ(again.userTraceNames[2], "Mine");
}
