#include "base/log_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/ole_date.h"
#include "platform/system_log.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/system_log_sink.h"
#include "platform/tests/support/temp_folder.h"

#include "base/date_format.h"
#include "base/trace.h"
#include "base/trace_record.h"
#include "support/test_trace_viewer.h"

namespace fs = std::filesystem;

namespace {

class LogChannelTest : public ::testing::Test {
protected:
    void SetUp() override { m_logPath = (m_folder / "engine.log").string(); }
    // Runs after the test body's locals are gone, among them the list a presenter writes to, so
    // the presenter has to be dropped before anything else logs. The trace client is configured
    // anew only once viewer and runtime folder are gone, so that it does not hold on to either.
    void TearDown() override {
        SetMessageBoxPresenter({});
        platform::SetSystemLogPath("/dev/log");
        if (m_viewer) {
            m_viewer.reset();
            m_runtimeDir.reset();
            TraceClient::Process().Configure({});
        }
    }

    // The runtime folder is set before the pipe's address is worked out. Call this before the
    // first traced entry, or that entry cannot reach the viewer.
    TestTraceViewer& StartViewer() {
        m_runtimeDir.emplace("MOLTRANE_RUNTIME_DIR", (m_folder / "run").string());
        m_viewer = std::make_unique<TestTraceViewer>(
            platform::PipeAddress::Local(trace::kTracePipeName).value());
        m_viewer->SetMask(0xFFFFFFFF);
        // Forget what an earlier test learnt: the next trace asks this viewer.
        TraceClient::Process().Configure({});
        return *m_viewer;
    }

    // The lines of the log, each checked to begin with a time stamp of the
    // test's run and two blanks, which are cut off.
    std::vector<std::string> LoggedTexts() const {
        // Only the length of this stamp is compared, so a clock that moves on between write and
        // check does no harm.
        const std::string now = FormatLocaleTime(CTime::GetCurrentTime(), kDatePartDateTime);
        std::vector<std::string> texts;
        std::istringstream lines(ReadFile(m_logPath));
        std::string line;
        while (std::getline(lines, line)) {
            // Lines end in CR LF; getline takes the LF and leaves the CR, which is cut off here.
            EXPECT_TRUE(line.ends_with('\r'));
            line.pop_back();
            // The first pair of blanks ends the stamp, so later pairs stay part of the text.
            const auto gap = line.find("  ");
            EXPECT_NE(gap, std::string::npos) << line;
            if (gap == std::string::npos)
                continue;
            // Within a second or two of the write.
            EXPECT_EQ(line.substr(0, gap).size(), now.size()) << line;
            texts.push_back(line.substr(gap + 2));
        }
        return texts;
    }

    // Declared first because the folder path is built from it, and destroyed last, after the
    // viewer that works inside it.
    TempFolder m_temp;
    const fs::path m_folder{m_temp.Root()};
    // Optional, so that the variable is changed only in tests that start a viewer.
    std::optional<ScopedEnvironmentVariable> m_runtimeDir;
    std::string m_logPath;
    std::unique_ptr<TestTraceViewer> m_viewer;
};

TEST_F(LogChannelTest, CategoryMaskSelectsTheEntries) {
    struct Case {
        std::uint32_t mask;
        std::vector<std::uint32_t> written;
        std::vector<std::uint32_t> dropped;
    };
    // An entry is written when its category shares a bit with the mask: mask 2 takes 3 but not 4.
    // Category 0 shares no bit with a mask, so 2 and 0x11 drop it, yet 255 lets it through.
    const Case cases[] = {
        {2, {2, 3}, {0, 1, 4}},
        {255, {0, 1, 2, 16, 300}, {}},
        {0x11, {1, 16, 17}, {0, 2}},
    };
    for (const auto& c : cases) {
        // Each row starts without a file, or the entries of the row before would be counted again.
        fs::remove(m_logPath);
        CLogChannel channel;
        channel.Open(CLogChannel::kOutputLogFile, c.mask, CLogChannel::kFileText, "");
        channel.SetTextFile(m_logPath, 0, CLogFile::kPeriodOneFile);
        std::vector<std::string> expected;
        for (auto category : c.written) {
            channel.Write("entry " + std::to_string(category), category);
            expected.push_back("entry " + std::to_string(category));
        }
        for (auto category : c.dropped)
            channel.Write("dropped " + std::to_string(category), category);
        EXPECT_EQ(LoggedTexts(), expected) << "mask " << c.mask;
    }
}

TEST_F(LogChannelTest, FileAndViewerGetEachEntryAndTheFileIsClosedAfterIt) {
    TestTraceViewer& viewer = StartViewer();
    CLogChannel channel;
    // Output 3 combines the file with the trace viewer.
    ASSERT_TRUE(channel.Open(3, 255, CLogChannel::kFileText, "Engine"));
    channel.SetTextFile(m_logPath, 0, CLogFile::kPeriodOneFile);
    channel.Write("database gone", 1);
    // Between entries the file is closed, which lets the test read it while the channel is still
    // in use.
    EXPECT_FALSE(channel.GetFile()->IsOpen());
    channel.Write("retrying", 2);
    channel.Write("back", 4);

    EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"Engine: database gone", "Engine: retrying",
                                                       "Engine: back"}));

    // Each of the three entries sends two records, a colour and then a text. They arrive from
    // another process end, so the test waits for all six before it reads them.
    ASSERT_TRUE(viewer.WaitForRecords(6));
    const auto records = viewer.Records();
    // In the order of the entries above: categories 1, 2 and 4.
    const std::uint32_t colors[] = {0x800000FF, 255, 0};
    const char* texts[] = {"Engine: database gone\n", "Engine: retrying\n", "Engine: back\n"};
    for (int i = 0; i < 3; ++i) {
        const std::string& color = records[static_cast<std::size_t>(2 * i)];
        const std::string& text = records[static_cast<std::size_t>(2 * i + 1)];
        // One byte for the kind of record and four for the colour.
        ASSERT_EQ(color.size(), 5u);
        EXPECT_EQ(color[0], 0x05);
        // The colour is sent low byte first, so 0x800000FF arrives as FF 00 00 80. The cast to
        // unsigned char keeps FF from being widened to a negative number that would set all higher
        // bits.
        std::uint32_t value = 0;
        for (int b = 0; b < 4; ++b)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(color[1 + b]))
                     << (8 * b);
        EXPECT_EQ(value, colors[i]);
        // After the kind byte comes the stamped line; its end is compared together with the
        // closing zero byte, as the stamp varies.
        EXPECT_EQ(text[0], 0x04);
        EXPECT_TRUE(text.ends_with(std::string("  ") + texts[i] + '\0')) << text;
    }
}

TEST_F(LogChannelTest, EmptyNameWritesNoPrefixAndXmlFilesGetNoEntries) {
    CLogChannel channel;
    // With an empty name the separating colon is left out too.
    channel.Open(1, 255, CLogChannel::kFileText, "");
    channel.SetTextFile(m_logPath, 0, CLogFile::kPeriodOneFile);
    channel.Write("plain", 0);
    EXPECT_EQ(LoggedTexts(), (std::vector<std::string>{"plain"}));

    CLogChannel xml;
    xml.Open(1, 255, CLogChannel::kFileXml, "X");
    xml.SetXmlFile((m_folder / "x.xml").string(), "Log", "Entry", CLogFile::kPeriodOneFile);
    xml.SetTextFile(m_logPath, 0, CLogFile::kPeriodOneFile); // not a text channel: ignored
    xml.Write("not written", 1);
    // The channel is open for XML and its category passes, yet Write does not even create the
    // file.
    EXPECT_FALSE(fs::exists(m_folder / "x.xml"));

    // Closing drops the file object and resets the kind; a later Write must cope with having no
    // file.
    xml.CloseFile();
    EXPECT_EQ(xml.GetFile(), nullptr);
    EXPECT_EQ(xml.GetFileKind(), CLogChannel::kFileNone);
    xml.Write("still nothing", 1);
}

TEST_F(LogChannelTest, MessageBoxGoesToThePresenterAndTheWriterGoesOn) {
    std::vector<std::pair<std::string, MessageBoxIcon>> shown;
    SetMessageBoxPresenter(
        [&shown](const std::string& text, MessageBoxIcon icon) { shown.emplace_back(text, icon); });
    CLogChannel channel;
    channel.Open(CLogChannel::kOutputMessageBox, 255, CLogChannel::kFileNone, "Engine");
    // The category picks the icon: 1 and 16 are errors, 2 is a warning, 0 and 8 are information,
    // and 32 gets none. All six are shown, as mask 255 lets 0 through as well.
    const std::pair<std::uint32_t, MessageBoxIcon> cases[] = {
        {1, MessageBoxIcon::Error},       {16, MessageBoxIcon::Error},
        {2, MessageBoxIcon::Warning},     {0, MessageBoxIcon::Information},
        {8, MessageBoxIcon::Information}, {32, MessageBoxIcon::None},
    };
    for (const auto& [category, icon] : cases)
        channel.Write("text " + std::to_string(category), category);
    // Stops the test on a wrong count, since the loop uses the same index for both lists.
    ASSERT_EQ(shown.size(), std::size(cases));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].first, "Engine: text " + std::to_string(cases[i].first) + "\n");
        EXPECT_EQ(shown[i].second, cases[i].second);
    }
}

TEST_F(LogChannelTest, HeadlessMessageBoxGoesToTheSystemLog) {
    // No presenter is set here, so the message box text falls through to the system log. The sink
    // must be bound before the path is pointed at it.
    SystemLogSink sink((m_folder / "log").string());
    ASSERT_TRUE(sink.IsBound());
    platform::SetSystemLogPath(sink.Path());
    CLogChannel channel;
    channel.Open(CLogChannel::kOutputMessageBox, 255, CLogChannel::kFileNone, "Engine");
    // A syslog priority is facility times 8 plus severity. With the user facility, 1, an error of
    // severity 3 gives 11, a warning 12, a notice 13 and information 14.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "<11>"}, {2, "<12>"}, {4, "<14>"}, {64, "<13>"}};
    for (const auto& [category, priority] : cases) {
        channel.Write("call log database failed", category);
        const auto entry = sink.Next(1000);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->starts_with(priority)) << *entry;
        // The text ends without the line break that the presenter receives.
        EXPECT_TRUE(entry->ends_with("]: Engine: call log database failed")) << *entry;
    }
}

} // namespace
