/*
 * Checks log files in a real temporary folder: how a file is named after its period, when writing
 * moves on to the next file, how the size is limited and what XML logs leave on disk. The fixture
 * owns the folder and a settable time, m_now, which a log sees only after UseClock; a test crosses
 * a period boundary by assigning m_now between two calls. Tests close a log before comparing its
 * content, because the trimming and the closing XML tag come with the close. Python parses some of
 * the XML results, so the format is judged by a second implementation.
 */
#include "base/log_file.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Converts calendar numbers to tm's offsets: Local(2024, 3, 5, 14) stores year 124, month 2, day
// 5, hour 14. The weekday and the day of the year stay zero, so a week number expected from such a
// value has to be worked out from the date itself.
std::tm Local(int year, int month, int day, int hour = 12) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return t;
}

class LogFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }
    // The lambda holds the fixture's this pointer and reads m_now when called, so a later
    // assignment to m_now changes the time for a log already set up. The log must not outlive the
    // fixture; logs local to a test body meet that.
    void UseClock(CLogFile& log) {
        log.SetClock([this] { return m_now; });
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator returns entries in no fixed order; sorting makes the list
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder m_temp;
    // Initialised from m_temp, so it has to stay declared after it: members are constructed in the
    // order of their declaration.
    const fs::path m_folder{m_temp.Root()};
    std::tm m_now = Local(2024, 3, 5, 14);
};

TEST_F(LogFileTest, PeriodFileNames) {
    struct Case {
        const char* base;
        std::int32_t mode;
        const char* expected;
    };
    // The period goes in front of the extension. A base without one still gets the dot, hence
    // "calls_240305.", and the dated modes drop percent signs that mode 1 keeps. Week 10 follows
    // from 5 March 2024 being a Tuesday with 64 days before it: (64 + 7 - 1) / 7 = 10.
    const Case cases[] = {
        {"calls.txt", 0, "calls.txt"},           {"calls.txt", 1, "calls.txt"},
        {"calls.txt", 2, "calls_240305.txt"},    {"calls.txt", 3, "calls_2024W10.txt"},
        {"calls.txt", 4, "calls_202403.txt"},    {"calls.txt", 5, "calls_2024.txt"},
        {"calls.txt", 6, "calls_240305_14.txt"}, {"calls", 2, "calls_240305."},
        {"c%al%ls.txt", 2, "calls_240305.txt"},  {"c%al%ls.txt", 1, "c%al%ls.txt"},
    };
    for (const auto& c : cases) {
        CTxtLogFile log;
        UseClock(log);
        log.Init(Path(c.base), 0, c.mode);
        EXPECT_EQ(log.GetPeriodFileName(), Path(c.expected)) << c.base << " mode " << c.mode;
    }
}

// Week number = (days since 1 January + 7 - days since Monday) / 7, rounded down. Monday 30
// December 2024 gives (364 + 7 - 0) / 7 = 53, and Wednesday 1 January 2025 gives (0 + 7 - 2) / 7 =
// 0.
TEST_F(LogFileTest, WeeksBeginOnMondayAndTheYearsFirstDaysAreWeekZero) {
    CTxtLogFile log;
    UseClock(log);
    log.Init(Path("w.log"), 0, CLogFile::kPeriodWeekly);
    // Around the turn of a year, then against the C library's "%W" for every day of twelve years.
    const std::pair<std::tm, const char*> turns[] = {
        {Local(2024, 12, 29), "w_2024W52.log"}, // Sunday
        {Local(2024, 12, 30), "w_2024W53.log"}, // Monday
        {Local(2024, 12, 31), "w_2024W53.log"},
        {Local(2025, 1, 1), "w_2025W00.log"}, // Wednesday, before the first Monday
        {Local(2025, 1, 5), "w_2025W00.log"},
        {Local(2025, 1, 6), "w_2025W01.log"},
        {Local(2024, 1, 1), "w_2024W01.log"}, // the year begins on a Monday
        {Local(2023, 1, 1), "w_2023W00.log"}, // Sunday
    };
    // One log serves all dates, so the name has to follow the clock on each call and must not be
    // fixed by Init.
    for (const auto& [when, expected] : turns) {
        m_now = when;
        EXPECT_EQ(log.GetPeriodFileName(), Path(expected));
    }
    // Steps of 86400 seconds combined with gmtime_r hit each date once; local time could skip or
    // repeat one at a daylight saving change. The end value is the first second of 2032 and is
    // excluded.
    for (std::time_t day = 1577836800; day < 1956528000; day += 86400) { // 2020 to 2031
        std::tm parts{};
        ::gmtime_r(&day, &parts);
        m_now = parts;
        char expected[32];
        std::strftime(expected, sizeof(expected), "w_%YW%W.log", &parts);
        // ASSERT stops at the first wrong day, where EXPECT could report thousands of them.
        ASSERT_EQ(log.GetPeriodFileName(), Path(expected)) << expected;
    }
}

// Each case writes one entry on either side of a boundary without closing in between, so Write
// itself has to notice the new period, leave the old file and open the next.
TEST_F(LogFileTest, EntryAfterAPeriodBoundaryGoesToTheNewFile) {
    struct Case {
        std::int32_t mode;
        std::tm before;
        std::tm after;
        const char* oldName;
        const char* newName;
    };
    const Case cases[] = {
        {CLogFile::kPeriodHourly, Local(2024, 3, 5, 14), Local(2024, 3, 5, 15), "log_240305_14.tsv",
         "log_240305_15.tsv"},
        {CLogFile::kPeriodDaily, Local(2024, 3, 5, 23), Local(2024, 3, 6, 0), "log_240305.tsv",
         "log_240306.tsv"},
        {CLogFile::kPeriodWeekly, Local(2024, 3, 10, 23), Local(2024, 3, 11, 0), "log_2024W10.tsv",
         "log_2024W11.tsv"},
        {CLogFile::kPeriodWeekly, Local(2024, 12, 31, 23), Local(2025, 1, 1, 0), "log_2024W53.tsv",
         "log_2025W00.tsv"},
        {CLogFile::kPeriodMonthly, Local(2024, 1, 31, 23), Local(2024, 2, 1, 0), "log_202401.tsv",
         "log_202402.tsv"},
        {CLogFile::kPeriodYearly, Local(2024, 12, 31, 23), Local(2025, 1, 1, 0), "log_2024.tsv",
         "log_2025.tsv"},
        // The same day of another month is another period too.
        {CLogFile::kPeriodDaily, Local(2024, 2, 5), Local(2024, 3, 5), "log_240205.tsv",
         "log_240305.tsv"},
        {CLogFile::kPeriodHourly, Local(2024, 3, 5, 14), Local(2024, 3, 6, 14), "log_240305_14.tsv",
         "log_240306_14.tsv"},
    };
    for (const auto& c : cases) {
        // Starting from an empty folder makes the count of two files at the end meaningful for
        // each case.
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        CTxtLogFile log;
        UseClock(log);
        log.Init(Path("log.tsv"), 0, c.mode);
        // Set after Init on purpose: the first file is named after the time of the first write,
        // whatever the clock said during Init.
        m_now = c.before;
        ASSERT_TRUE(log.Write("first"));
        ASSERT_TRUE(log.IsOpen());
        EXPECT_FALSE(log.IsPeriodChanged());
        m_now = c.after;
        EXPECT_TRUE(log.IsPeriodChanged());
        ASSERT_TRUE(log.Write("second"));
        log.Close();
        EXPECT_EQ(ReadFile(Path(c.oldName)), "first\r\n") << c.oldName;
        EXPECT_EQ(ReadFile(Path(c.newName)), "second\r\n") << c.newName;
        // A third file would mean that a name was also derived from some other moment, such as
        // Init.
        EXPECT_EQ(Files().size(), 2u);
    }
}

TEST_F(LogFileTest, WritesLinesWithCrLfAndClosesWhenAsked) {
    CTxtLogFile log;
    log.Init(Path("calls.tsv"), 0, CLogFile::kPeriodOneFile);
    EXPECT_FALSE(log.FileExists());
    // IsEmpty is false for a missing file as well, so it means "exists and has no content"; a
    // caller cannot use it to test for absence.
    EXPECT_FALSE(log.IsEmpty());
    ASSERT_TRUE(log.Create());
    EXPECT_TRUE(log.FileExists());
    EXPECT_TRUE(log.IsEmpty());
    ASSERT_TRUE(log.Write("one"));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_FALSE(log.IsEmpty());
    // The entry is written before the file closes, and the next Write opens the file again and
    // appends. That is why "three" follows "two" below.
    ASSERT_TRUE(log.Write("two", CLogFile::CloseAfter::Yes));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.IsEmpty());
    ASSERT_TRUE(log.Write("three", CLogFile::CloseAfter::Yes));
    EXPECT_EQ(ReadFile(Path("calls.tsv")), "one\r\ntwo\r\nthree\r\n");

    struct stat info {};
    ASSERT_EQ(::stat(Path("calls.tsv").c_str(), &info), 0);
    // The mask leaves only the permission bits; 0600 means that the owner alone may read and
    // write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, ModeOffWritesNothingAndAMissingFolderFails) {
    CTxtLogFile off;
    off.Init(Path("off.log"), 0, CLogFile::kPeriodOff);
    // A log that is switched off reports success, so callers can write without asking for the mode
    // first.
    EXPECT_TRUE(off.Write("nothing"));
    EXPECT_TRUE(Files().empty());

    CTxtLogFile missing;
    missing.Init(Path("none/calls.log"), 0, CLogFile::kPeriodOneFile);
    // The folder "none" does not exist, and the failure reaches the caller as false, with no file
    // left open.
    EXPECT_FALSE(missing.Write("lost"));
    EXPECT_FALSE(missing.IsOpen());
}

// Lines of 100 bytes with their CR LF, numbered.
std::string Line(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04d", i);
    // Four digits and 94 dots are 98 bytes, and the CR LF added by Write makes 100. The size sums
    // below depend on this, and it holds for numbers up to 9999.
    return text + std::string(94, '.');
}

TEST_F(LogFileTest, TextLogKeepsTheLinesThatStartInItsLastBytes) {
    CTxtLogFile log;
    UseClock(log);
    log.Init(Path("calls.log"), 1000, CLogFile::kPeriodDaily);
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(log.Write(Line(i)));
    log.Close(); // 1500 bytes: the cut at byte 500 is a line start, dropped with its line
    std::string expected;
    for (int i = 6; i < 15; ++i)
        expected += Line(i) + "\r\n";
    EXPECT_EQ(ReadFile(Path("calls_240305.log")), expected);

    // Entries written one by one, each closing the file, never exceed the limit.
    for (int i = 15; i < 40; ++i) {
        ASSERT_TRUE(log.Write(Line(i), CLogFile::CloseAfter::Yes));
        // A trimmed file of 900 bytes takes one more line and stands at exactly 1000, which is
        // still allowed; the line after that forces another cut.
        EXPECT_LE(fs::file_size(Path("calls_240305.log")), 1000u);
    }
    EXPECT_TRUE(ReadFile(Path("calls_240305.log")).ends_with(Line(39) + "\r\n"));

    // At a period change the file just closed is the one cut.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(log.Write(Line(i)));
    m_now = Local(2024, 3, 6);
    ASSERT_TRUE(log.Write("next day"));
    // Measured before Close is called, so the old day's file must have been trimmed inside the
    // Write that moved to the new day.
    EXPECT_LE(fs::file_size(Path("calls_240305.log")), 1000u);
    log.Close();
    EXPECT_EQ(ReadFile(Path("calls_240306.log")), "next day\r\n");
}

// Eight threads share one log object. Each line names its thread and number and carries a payload
// that can be computed from both, so a torn, mixed, lost or reordered line shows when the file is
// read back.
TEST_F(LogFileTest, ConcurrentWritersNeverTearALine) {
    CTxtLogFile log;
    log.Init(Path("shared.log"), 0, CLogFile::kPeriodOneFile);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                // Payload lengths vary from 50 to 449 and the letter tells the thread: t = 1, i =
                // 2 gives 50 + (74 + 11) % 400 = 135 times "b".
                const std::string text =
                    "T" + std::to_string(t) + " L" + std::to_string(i) + " " +
                    std::string(static_cast<std::size_t>(50 + (i * 37 + t * 11) % 400), 'a' + t);
                (void)log.Write(text,
                                i % 3 == 0 ? CLogFile::CloseAfter::Yes : CLogFile::CloseAfter::No);
            }
        });
    // All writers must have ended before Close, or a late entry would open the file again while it
    // is being read.
    for (auto& thread : threads)
        thread.join();
    log.Close();

    std::istringstream lines(ReadFile(Path("shared.log")));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // getline removes the LF only, so the CR of an intact line is still at its end and has to
        // be taken off before the payload is compared.
        ASSERT_TRUE(line.ends_with('\r')) << line;
        line.pop_back();
        int t = -1;
        int i = -1;
        int payloadStart = 0;
        // "%n" stores how many characters were consumed and does not count as a conversion, hence
        // 2. The blank before it skips the separator, so payloadStart points at the first payload
        // letter.
        ASSERT_EQ(std::sscanf(line.c_str(), "T%d L%d %n", &t, &i, &payloadStart), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Threads may interleave freely, but within one thread the numbers have to run 0, 1, 2
        // without a gap.
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "order of thread " << t;
        const std::string payload = line.substr(static_cast<std::size_t>(payloadStart));
        EXPECT_EQ(payload, std::string(static_cast<std::size_t>(50 + (i * 37 + t * 11) % 400),
                                       static_cast<char>('a' + t)));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(TabSeparatedLine, FieldsNeverShiftTheColumns) {
    // Each tab, CR or LF inside a field becomes one space, so CR LF gives two. The empty third
    // field keeps its place between two tabs: four fields, three tabs.
    EXPECT_EQ(MakeTabSeparatedLine({"a\tb", "c\r\nd", "", "e"}), "a b\tc  d\t\te");
    EXPECT_EQ(MakeTabSeparatedLine({}), "");
}

// ---- XML logs ----

class XmlLogFileTest : public LogFileTest {
protected:
    // Values are matched to columns by position, so every session on the same document adds the
    // same columns in the same order.
    void InitCallLog(CXmlLogFile& log) {
        log.Init(Path("calls.xml"), "Calls", "Call", CLogFile::kPeriodOneFile);
        log.AddColumn("Time");
        log.AddColumn("Text");
    }

    // The records as a real XML parser reads them, one line per record,
    // fields joined by "|"; the parser's error text when the file is not XML.
    std::string ParseWithPython() const {
        // Debian's interpreter, not a shim that wraps it.
        const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        // Error output is merged into the result, so a parse failure appears as text in the failed
        // comparison. Python writes UTF-8 bytes directly, which keeps the result independent of
        // the locale, and empty elements count as empty text.
        const std::string command =
            python +
            " -c \"import sys, xml.etree.ElementTree as E\n"
            "root = E.parse(sys.argv[1]).getroot()\n"
            "out = [root.tag] + ['|'.join((f.text or '') for f in r) for r in root]\n"
            "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\" " +
            Path("calls.xml") + " 2>&1";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t got = 0;
            // A pipe may deliver its data in pieces; reading goes on until the end of the stream.
            while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                output.append(buffer, got);
            ::pclose(pipe);
        }
        return output;
    }
};

TEST_F(XmlLogFileTest, DocumentHoldsHeaderRecordsAndOneClosingTag) {
    CXmlLogFile log;
    InitCallLog(log);
    ASSERT_TRUE(log.WriteRecord({"10:00", "first"}));
    // The third value has no column and is left out, while the record itself is still written and
    // reported as a success.
    ASSERT_TRUE(log.WriteRecord({"10:01", "second", "no column for this"}));
    log.Close();
    EXPECT_EQ(ReadFile(Path("calls.xml")),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\r\n"
              "\r\n"
              "<Calls>\r\n"
              "\t<Call>\r\n\t\t<Time>10:00</Time>\r\n\t\t<Text>first</Text>\r\n\t</Call>\r\n"
              "\t<Call>\r\n\t\t<Time>10:01</Time>\r\n\t\t<Text>second</Text>\r\n\t</Call>\r\n"
              "</Calls>\r\n");

    // A later session continues the document in front of its closing tag.
    CXmlLogFile later;
    InitCallLog(later);
    ASSERT_TRUE(later.WriteRecord({"10:02", "third"}, CLogFile::CloseAfter::Yes));
    EXPECT_EQ(ParseWithPython(), "Calls\n10:00|first\n10:01|second\n10:02|third");
}

TEST_F(XmlLogFileTest, ValuesAreEscapedAndReadBackWhole) {
    CXmlLogFile log;
    InitCallLog(log);
    log.SetStylesheet("text/xsl", "calls.xsl");
    // If the markup in this value were written as it stands, it would end the record and open a
    // forged one; the parser would then see three records instead of two.
    const std::string hostile = "</Text></Call><Call><Text>forged & \"quoted\" 'x' <b>";
    // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would
    // be read as a single escape. The euro sign does not exist in Latin-1 and is expected as the
    // reference 8364.
    ASSERT_TRUE(log.WriteRecord({"Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC",
                                 hostile}));
    // XML 1.0 forbids the character 0x01, so it reads back as U+FFFD. A raw CR would be turned
    // into LF by the parser; reading back CR shows that it was written as a reference.
    ASSERT_TRUE(log.WriteRecord({"bad \x01 control\r", "tab\tand\nline"}));
    log.Close();

    const std::string file = ReadFile(Path("calls.xml"));
    EXPECT_NE(file.find("<?xml-stylesheet type=\"text/xsl\" href=\"calls.xsl\" ?>\r\n"),
              std::string::npos);
    EXPECT_NE(file.find("Gr\xFC\xDF"
                        "e &#8364;"),
              std::string::npos)
        << "Latin-1 bytes";
    EXPECT_EQ(ParseWithPython(), "Calls\nGr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC|" +
                                     hostile + "\nbad \xEF\xBF\xBD control\r|tab\tand\nline");
}

TEST_F(XmlLogFileTest, CreatedFileTakesRecordsInFrontOfTheClosingTag) {
    CXmlLogFile log;
    InitCallLog(log);
    ASSERT_TRUE(log.WriteRecord({"1", "old"}, CLogFile::CloseAfter::Yes));
    ASSERT_TRUE(log.Create()); // empties the file
    ASSERT_TRUE(log.WriteRecord({"2", "new"}, CLogFile::CloseAfter::Yes));
    EXPECT_EQ(ParseWithPython(), "Calls\n2|new");
}

TEST_F(XmlLogFileTest, FileThatLostItsClosingTagLosesNoRecord) {
    {
        CXmlLogFile log;
        InitCallLog(log);
        ASSERT_TRUE(log.WriteRecord({"1", "kept"}, CLogFile::CloseAfter::Yes));
    }
    // As after a crash before the close: the closing tag is missing.
    const std::string path = Path("calls.xml");
    // Cuts exactly the last 10 bytes, the 8 of the tag and its CR LF. The log above had to be
    // destroyed first so that nothing writes to the file afterwards.
    fs::resize_file(path, fs::file_size(path) - std::string("</Calls>\r\n").size());

    CXmlLogFile log;
    InitCallLog(log);
    ASSERT_TRUE(log.WriteRecord({"2", "next"}, CLogFile::CloseAfter::Yes));
    // The parser accepts the document only if the new record was appended after the old one and a
    // closing tag was written again.
    EXPECT_EQ(ParseWithPython(), "Calls\n1|kept\n2|next");
}

// Here the destructor has to finish the document, because neither Close nor CloseAfter::Yes is
// used.
TEST_F(XmlLogFileTest, DestroyingAnOpenLogClosesTheDocument) {
    {
        CXmlLogFile log;
        InitCallLog(log);
        ASSERT_TRUE(log.WriteRecord({"1", "open"}));
    }
    EXPECT_EQ(ParseWithPython(), "Calls\n1|open");

    CXmlLogFile off;
    off.Init(Path("off.xml"), "Calls", "Call", CLogFile::kPeriodOff);
    EXPECT_TRUE(off.WriteRecord({"x"}));
    EXPECT_FALSE(fs::exists(Path("off.xml")));
}

} // namespace
