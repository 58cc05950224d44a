// The trace document on a clock the tests move: stamps and date lines, the
// daily log files, markers and the stop countdown, saves on trigger.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "comm/tambrel_testing.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tick_count.h"
#include "tools/tracer/maltrow_doc.h"

namespace {

// Forwards to the platform's tick count, so code that asks Tambrel for the time and code that asks
// the platform read the same count.
std::uint32_t HostTicks() {
    return platform::GetTickCount();
}

// Routes Tambrel's ticks through HostTicks for the length of one test. The destructor's body runs
// before the member clock is destroyed, so the source is unhooked while the clock still exists.
// Each test declares it ahead of its document, which therefore dies first. Copying is barred
// because a copy's destructor would unhook the source too early.
class DocClock {
public:
    DocClock() { TambrelTestingSetTickSource(&HostTicks); }
    ~DocClock() { TambrelTestingSetTickSource(nullptr); }
    DocClock(const DocClock&) = delete;
    DocClock& operator=(const DocClock&) = delete;
    ManualClock clock;
};

// Includes the row still being written, so text that ends in a line feed gives a last entry of "".
std::vector<std::string> Rows(const CStreamDoc& doc) {
    std::vector<std::string> rows;
    for (int row = 0; row < doc.LinesInUse(); ++row) {
        rows.push_back(doc.RowUtf8(row));
    }
    return rows;
}

// The iterator's order is unspecified, hence the sort before names are compared. It throws when
// the folder doesn't exist, which fails the test.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(DailyLog, NamesCarryTodaysDate) {
    DocClock time;
    time.clock.SetLocalTime(2024, 3, 5, 12, 0, 0);
    TempFolder data;
    SetDataDirectory(data.Root());
    struct Case {
        std::string path;
        std::string expected;
    };
    // A date at the end of the name is replaced, so X_20240101 becomes X_20240305 and not a name
    // with two dates. Any other tail, such as the _b of a_b, stays and the date goes in before the
    // extension. A name without an extension gets .txt, and a bare name such as "own" goes to the
    // log folder of the data directory.
    const std::vector<Case> cases = {
        {"/var/x/X_20240101.txt", "/var/x/X_20240305.txt"},
        {"/var/x/trace", "/var/x/trace_20240305.txt"},
        {"/var/x/a.log", "/var/x/a_20240305.log"},
        {"/var/x/a_b.log", "/var/x/a_b_20240305.log"},
        {"", data.Path("log/MaltrowLOG_20240305.txt")},
        {"own", data.Path("log/own_20240305.txt")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMaltrowDoc::MakeDailyLogName(c.path), c.expected) << c.path;
    }
    // The data directory is not tied to this test's objects, so it is reset here for the tests
    // that follow.
    SetDataDirectory("");
}

TEST(DailyLog, TheDayChangeSwitchesTheFileWithOrWithoutStamps) {
    struct Case {
        bool stamps;
        std::vector<std::string> rows;
        std::string firstFile;
        std::string secondFile;
    };
    // With stamps on, the date line is written again at the day change and is the first line of
    // the new file. With stamps off, the file still changes though no row shows it.
    const std::vector<Case> cases = {
        {true,
         {"<TRACEDATE:01.01.2024>", "23:59:59.250 a", "<TRACEDATE:02.01.2024>", "00:00:01.250 b",
          ""},
         "<TRACEDATE:01.01.2024>\r\n23:59:59.250 a\r\n",
         "<TRACEDATE:02.01.2024>\r\n00:00:01.250 b\r\n"},
        {false, {"a", "b", ""}, "a\r\n", "b\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamps ? "stamps" : "no stamps");
        DocClock time;
        time.clock.SetLocalTime(2024, 1, 1, 23, 59, 59);
        // The first line falls at 23:59:59.250; the 2000 ms added after it bring the second to
        // 00:00:01.250 on the next day.
        time.clock.Advance(250);
        TempFolder folder;
        MaltrowDocSettings settings;
        settings.showTimeStamps = c.stamps;
        settings.logFilePath = folder.Path("t_20231231.txt");
        settings.logFileDaily = true;
        CMaltrowDoc doc(settings, 50);
        ASSERT_TRUE(doc.OnNewDocument());
        // Opening the document doesn't date the name yet; that happens with the first line
        // written.
        EXPECT_EQ(doc.LogFile(), folder.Path("t_20231231.txt"));
        doc.Write("a\n");
        time.clock.Advance(2000);
        doc.Write("b\n");
        EXPECT_EQ(Rows(doc), c.rows);
        if (c.stamps) {
            EXPECT_EQ(doc.RowColor(0), CMaltrowDoc::kColorNotice);
            EXPECT_EQ(doc.RowColor(1), 0u);
            EXPECT_EQ(doc.RowColor(2), CMaltrowDoc::kColorNotice);
        }
        // The configured file got nothing: the first line is already dated.
        EXPECT_EQ(ReadFile(folder.Path("t_20231231.txt")), "");
        // Rows end in a line feed when written but in CR LF in the file.
        EXPECT_EQ(ReadFile(folder.Path("t_20240101.txt")), c.firstFile);
        EXPECT_EQ(ReadFile(folder.Path("t_20240102.txt")), c.secondFile);
        EXPECT_EQ(doc.LogFile(), folder.Path("t_20240102.txt"));
        struct stat info {};
        ASSERT_EQ(::stat(folder.Path("t_20240102.txt").c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(MaltrowDoc, TheTitleComesFromTheDatedLogName) {
    DocClock time;
    time.clock.SetLocalTime(2025, 7, 9, 8, 0, 0);
    TempFolder folder;
    MaltrowDocSettings settings;
    settings.logFilePath = folder.Path("X_20240101.txt");
    CMaltrowDoc doc(settings, 50);
    ASSERT_TRUE(doc.OnNewDocument());
    // The title takes its date from the clock even when the log file keeps its configured name.
    EXPECT_EQ(doc.Title(), "X_20250709");
    // The configured path itself, undated, with daily files off.
    EXPECT_EQ(doc.LogFile(), folder.Path("X_20240101.txt"));
    doc.Write("a\n");
    EXPECT_EQ(ReadFile(folder.Path("X_20240101.txt")), "a\r\n");

    CMaltrowDoc empty;
    ASSERT_TRUE(empty.OnNewDocument());
    EXPECT_EQ(empty.Title(), "MaltrowLOG_20250709");
    EXPECT_FALSE(empty.IsLogging());
}

TEST(MaltrowDoc, AClearedScreenGetsADateLineAgain) {
    DocClock time;
    time.clock.SetLocalTime(2024, 1, 1, 10, 0, 0);
    MaltrowDocSettings settings;
    settings.showTimeStamps = true;
    CMaltrowDoc doc(settings, 50);
    doc.Write("a\nb\n");
    EXPECT_EQ(Rows(doc), (std::vector<std::string>{"<TRACEDATE:01.01.2024>", "10:00:00.000 a",
                                                   "10:00:00.000 b", ""}));
    // The day is still the same, so only the clearing can bring the date line back. Without it the
    // stamps left on the screen would have no date.
    doc.ClearScreen();
    doc.Write("c\n");
    EXPECT_EQ(Rows(doc),
              (std::vector<std::string>{"<TRACEDATE:01.01.2024>", "10:00:00.000 c", ""}));
}

TEST(MaltrowDoc, AMarkerStopsTheDisplayAfterFiveLinesOrFiveSeconds) {
    struct Case {
        const char* name;
        std::int64_t advanceAfterMark;
        // The second marked line is the first of the five counted lines, so four plain ones
        // remain. In the timed case 5100 ms have passed the five-second limit, and the next line
        // stops the display although the countdown has not run out.
        int plainLinesBeforeStop; // plain lines after the two marked ones
    };
    // The first marked line starts the countdown, the second does not
    // restart it: the fifth line after the first one stops.
    const std::vector<Case> cases = {
        {"five lines", 0, 4},
        {"five seconds", 5100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocClock time;
        MaltrowDocSettings settings;
        settings.markers = {"ALARM", "FAULT"};
        settings.stopOnMark = true;
        CMaltrowDoc doc(settings, 50);
        doc.Write("ALARM 1\nALARM 2\n");
        EXPECT_EQ(doc.RowColor(0), CMaltrowDoc::kColorMarked);
        EXPECT_EQ(doc.RowColor(1), CMaltrowDoc::kColorMarked);
        // The first marked line sets the countdown to 5 and the second takes it to 4. Had the
        // second restarted it, this would be 5.
        EXPECT_EQ(doc.StopCountdown(), 4);
        time.clock.Advance(c.advanceAfterMark);
        // Runs for all but the last plain line: three times in the first case, not at all in the
        // second.
        for (int line = 1; line < c.plainLinesBeforeStop; ++line) {
            doc.Write("x\n");
            EXPECT_FALSE(doc.IsStopped()) << line;
        }
        doc.Write("x\n");
        EXPECT_TRUE(doc.IsStopped());
        // A line written while the display is stopped must add no row.
        const int frozen = doc.LinesInUse();
        doc.Write("y\n");
        EXPECT_EQ(doc.LinesInUse(), frozen);
        // Released: countdown and deadline are gone.
        doc.Stop(false);
        // Ten seconds and eight lines both go beyond the limits, so a leftover deadline or
        // countdown would stop the display again.
        time.clock.Advance(10000);
        for (int line = 0; line < 8; ++line) {
            doc.Write("z\n");
        }
        EXPECT_FALSE(doc.IsStopped());
    }
}

TEST(MaltrowDoc, MarkersWithoutStopOnlyHighlight) {
    DocClock time;
    MaltrowDocSettings settings;
    settings.markers = {"FAULT"};
    CMaltrowDoc doc(settings, 50);
    doc.SetColor(0x00FF00);
    doc.Write("ok\nFAULT here\n");
    EXPECT_EQ(doc.RowColor(0), 0x00FF00u);
    // The mark is a flag OR-ed onto the line's own colour, which stays readable underneath.
    EXPECT_EQ(doc.RowColor(1), 0x00FF00u | CMaltrowDoc::kColorMarked);
    EXPECT_EQ(doc.StopCountdown(), 0);
}

TEST(SaveTrigger, EveryLaterTriggerLineSavesToANewPrivateFile) {
    DocClock time;
    time.clock.SetLocalTime(2024, 2, 3, 4, 5, 6);
    TempFolder temp;
    // No save folder is set in this test, so the document makes its own below TMPDIR, which points
    // into the test's folder.
    ScopedEnvironmentVariable tmpdir("TMPDIR", temp.Root());
    MaltrowDocSettings settings;
    settings.saveTriggerText = "<SAVETRACE>";
    settings.useLongLines = true; // the notice in one row
    CMaltrowDoc doc(settings, 50);
    // A trigger on the document's very first line saves nothing. The tests below have theirs on
    // the second line, and there the first one already saves.
    doc.Write("first <SAVETRACE>\n");
    EXPECT_EQ(doc.LastSavePath(), "");
    EXPECT_EQ(FilesIn(temp.Root()).size(), 0u);
    doc.Write("second <SAVETRACE>\nthird <SAVETRACE>\n");
    const std::vector<std::string> folders = FilesIn(temp.Root());
    // Both saves share one folder, made at the first of them.
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = temp.Path(folders[0]);
    struct stat info {};
    // lstat doesn't follow a symbolic link, so the check below holds only for a real directory.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The clock stands still, so both saves fall in the same second and the later one gets the
    // suffix _2.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"MaltrowLOG_20240203_040506.txt",
                                                         "MaltrowLOG_20240203_040506_2.txt"}));
    ASSERT_EQ(::stat((folder + "/MaltrowLOG_20240203_040506.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The save runs as soon as its line is complete, in the middle of the Write, so the third line
    // is not in this file. The last CR LF belongs to the empty row that was current at that
    // moment.
    EXPECT_EQ(ReadFile(folder + "/MaltrowLOG_20240203_040506.txt"),
              "first <SAVETRACE>\r\nsecond <SAVETRACE>\r\n\r\n");
    const std::vector<std::string> rows = Rows(doc);
    // Row 6 is the highest one read below. Each notice is preceded by an empty row: 2 and 3 belong
    // to the first save, 5 and 6 to the second.
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "Trace saved to: " + folder + "/MaltrowLOG_20240203_040506.txt");
    EXPECT_EQ(doc.RowColor(3), CMaltrowDoc::kColorNotice);
    EXPECT_EQ(rows[4], "third <SAVETRACE>");
    EXPECT_EQ(rows[6], "Trace saved to: " + folder + "/MaltrowLOG_20240203_040506_2.txt");
}

TEST(SaveTrigger, TheNoticeNeverTriggersAgain) {
    DocClock time;
    TempFolder temp;
    MaltrowDocSettings settings;
    // The notice "Trace saved to:" contains this trigger text, so a notice that was checked like
    // other lines would start another save.
    settings.saveTriggerText = "saved";
    CMaltrowDoc doc(settings, 50);
    // With a folder set, the files go straight into it, so counting its entries counts the saves.
    doc.SetSaveFolder(temp.Root());
    doc.Write("x\nsaved\ny\n");
    EXPECT_EQ(FilesIn(temp.Root()).size(), 1u);
}

TEST(SaveTrigger, ClearingLeavesAnEmptyLineAndTheNotice) {
    DocClock time;
    TempFolder temp;
    MaltrowDocSettings settings;
    settings.saveTriggerText = "TRIG";
    settings.saveTriggerClear = true;
    settings.useLongLines = true;
    CMaltrowDoc doc(settings, 50);
    doc.SetSaveFolder(temp.Root());
    doc.SetColor(0x0000FF);
    doc.Write("a\nb TRIG\nc\n");
    ASSERT_FALSE(doc.LastSavePath().empty());
    // The file is written before the screen is cleared: "a" and "b TRIG" are gone here but stand
    // in the file. The rest of the same Write, "c", follows the notice.
    EXPECT_EQ(Rows(doc),
              (std::vector<std::string>{"", "Trace saved to: " + doc.LastSavePath(), "c", ""}));
    EXPECT_EQ(doc.RowColor(1), CMaltrowDoc::kColorNotice);
    // The notice's colour applies to its own row only; the colour set before is back for the next
    // line.
    EXPECT_EQ(doc.RowColor(2), 0x0000FFu);
    EXPECT_EQ(ReadFile(doc.LastSavePath()), "a\r\nb TRIG\r\n\r\n");
}

TEST(SaveTrigger, AFailedSaveSaysWhyAndClearsNothing) {
    DocClock time;
    TempFolder temp;
    // A plain file stands where the folder should be, so a file can't be created below it and the
    // system's reason is "Not a directory".
    const std::string notFolder = temp.Path("plain-file");
    { std::ofstream(notFolder) << "x"; }
    MaltrowDocSettings settings;
    settings.saveTriggerText = "TRIG";
    settings.saveTriggerClear = true;
    settings.useLongLines = true;
    CMaltrowDoc doc(settings, 50);
    doc.SetSaveFolder(notFolder);
    doc.Write("a\nb TRIG\n");
    const std::vector<std::string> rows = Rows(doc);
    // The two written lines, an empty row, the notice and the empty current row. Clearing is
    // switched on, yet the lines stay, since without a saved file they would be lost.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "a");
    EXPECT_EQ(rows[1], "b TRIG");
    // rfind with position 0 can match only at the start, so this tests a prefix; the time in the
    // file name is left open.
    EXPECT_EQ(rows[3].rfind("Trace not saved to: " + notFolder + "/MaltrowLOG_", 0), 0u) << rows[3];
    EXPECT_NE(rows[3].find("(Not a directory)"), std::string::npos) << rows[3];
    EXPECT_EQ(doc.LastSavePath(), "");
}

TEST(MaltrowDoc, CommandsChangeAndSaveTheSettings) {
    DocClock time;
    TempFolder folder;
    // Declared before the document because the callback holds a reference to it.
    int saves = 0;
    CMaltrowDoc doc({}, 50);
    doc.SetSaveSettings([&saves] { ++saves; });
    doc.SetTrigger("  <SAVETRACE> \t", true);
    EXPECT_EQ(doc.Settings().saveTriggerText, "<SAVETRACE>");
    EXPECT_TRUE(doc.Settings().saveTriggerClear);
    doc.SetTrigger("   ", false);
    EXPECT_EQ(doc.Settings().saveTriggerText, "");
    doc.SetMarkers({"a", "", "b"}, true);
    // Empty markers are dropped, and the order of the others is kept.
    EXPECT_EQ(doc.Settings().markers, (std::vector<std::string>{"a", "b"}));
    doc.ToggleLogging(folder.Path("l.txt"), true);
    EXPECT_TRUE(doc.IsLogging());
    EXPECT_TRUE(doc.Settings().logFileDaily);
    // Switching logging off also clears the stored path, unlike the failed open below, which keeps
    // it.
    doc.ToggleLogging("", false);
    EXPECT_FALSE(doc.IsLogging());
    EXPECT_EQ(doc.Settings().logFilePath, "");
    // A file that cannot be opened: logging stays off, the path is kept.
    doc.ToggleLogging(folder.Path("no/such/l.txt"), false);
    EXPECT_FALSE(doc.IsLogging());
    EXPECT_EQ(doc.Settings().logFilePath, folder.Path("no/such/l.txt"));
    doc.Write("abc");
    doc.ToggleLongLines();
    EXPECT_EQ(doc.Width(), 160);
    // Changing the row width empties the document, so the unfinished "abc" is gone.
    EXPECT_EQ(doc.RowUtf8(0), "");
    doc.ToggleSmallFont();
    EXPECT_EQ(doc.FontSize(), 8);
    // One save for each command: two SetTrigger, one SetMarkers, three ToggleLogging and the two
    // other toggles. The failed open counts as well.
    EXPECT_EQ(saves, 8);
}
