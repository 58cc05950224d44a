/*
 * Checks how a finished call is written as a call log line, a charge line and readable text, and
 * how CCallTextLogs puts the two line forms into files. FillCall supplies a call whose texts hold
 * tabs, line breaks and quotes. The format tests compare single columns, while the file tests
 * mostly compare file content with the formatters' own output, so a wrong column shows up in the
 * former. The formatters take code texts from the RecordingEngine without being handed it, so an
 * engine must exist before a call is formatted.
 */
#include "server/model/call_text_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/date_format.h"
#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/page_call.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

// std::getline yields no field after a final tab, so that empty field is added by hand: "a\t"
// gives "a" and "". Without this, a call log line with an empty message would count 12 columns
// instead of 13. An empty line gives no fields.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// Binary mode keeps "\r\n" as it stands in the file. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const COleDateTime kDone(2024, 3, 5, 14, 7, 9);

// A finished call to a named receiver through a group.
void FillCall(CPageCall& call) {
    // This receiver is gone when FillCall returns, yet the tests read its name and cost centre
    // from the call afterwards. They rely on SetReceiver leaving the call with its own values.
    CReceiver receiver;
    receiver.m_name = "Smith";
    receiver.m_providerType = 3;
    receiver.m_costCentre = "CC-7";
    call.SetReceiver(&receiver);
    call.m_groupName = "Boiler";
    // The tab here and the tabs and line breaks in the result and message below would split a
    // column or a line if they were written unchanged.
    call.m_source = "Plant\tA";
    call.m_priority = 2;
    call.m_escalationLevel = 1;
    call.m_escalationText = "second";
    call.m_clientId = "C9";
    call.m_jobId = "J1";
    call.m_state = kCallFailed;
    call.m_result = CCallResult(9, "no\tanswer\r\n");
    call.m_messageText = "Pressure \"high\"\tin\r\nboiler 'B'";
    call.m_doneTime = kDone;
    call.m_chargeUnits = 4;
    call.m_onlineTime = 37;
}

// In the log line a tab, a carriage return and a line feed become one space apiece. So
// "no\tanswer\r\n" ends in two spaces, and the line break before "boiler" leaves two as well. The
// dates are expected through FormatLocaleDateTime rather than as fixed text, which keeps the test
// independent of the locale's date form.
TEST(CallTextLog, CallLogLineHasThirteenColumnsWhateverTheTexts) {
    RecordingEngine engine;
    CPageCall call;
    FillCall(call);
    const auto fields = SplitTabs(FormatCallLogLine(call));
    const std::vector<std::string> expected = {
        FormatLocaleDateTime(kDone, 7),
        FormatLocaleDateTime(kDone, 0xE0),
        "Plant A",
        "2",
        "1",
        "second",
        "Boiler/Smith",
        "C9",
        call.GetJobCallId(),
        "5",
        "9",
        "no answer  ",
        "Pressure \"high\" in  boiler 'B'", // quotes kept whole
    };
    EXPECT_EQ(fields, expected);
    // The header is a separate constant, so a column added to the line must be added there too.
    EXPECT_EQ(SplitTabs(kCallLogHeader).size(), expected.size());
}

// An empty source takes the code text for 1 and -1, and stays empty without a dash if there is
// none. The target is group and receiver joined by "/", whichever of the two is set, or a dash.
// For group type 0xFFFF the receiver is left out even when it has a name.
TEST(CallTextLog, EmptyFieldsGetADashAndTheTriggerFallsBackToTheCodeText) {
    struct Case {
        const char* name;
        std::string source, group, receiverName;
        std::uint16_t groupType;
        bool codeText;
        std::string trigger, target;
    };
    const std::vector<Case> cases = {
        {"no source, no code text", "", "", "", 0, false, "", "-"},
        {"no source, code text", "", "", "", 0, true, "Unknown", "-"},
        {"receiver only", "S", "", "Smith", 0, false, "S", "Smith"},
        {"group without receiver name", "S", "Boiler", "", 0, false, "S", "Boiler"},
        {"engine log entry", "S", "<ErrorLog>", "Smith", 0xFFFF, false, "S", "<ErrorLog>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        if (c.codeText)
            engine.codeTexts[{1, -1}] = "Unknown";
        CPageCall call(c.group, c.groupType);
        CReceiver receiver;
        receiver.m_name = c.receiverName;
        call.SetReceiver(&receiver);
        call.m_source = c.source;
        call.m_doneTime = kDone;
        const auto fields = SplitTabs(FormatCallLogLine(call));
        // This must stop the test on failure, since the checks below index up to field 12.
        ASSERT_EQ(fields.size(), 13U);
        EXPECT_EQ(fields[2], c.trigger);
        EXPECT_EQ(fields[5], "-"); // escalation text
        EXPECT_EQ(fields[6], c.target);
        EXPECT_EQ(fields[7], "-");  // client id
        EXPECT_EQ(fields[11], "-"); // result info
        EXPECT_EQ(fields[12], "");  // message text: no dash
    }
}

// A text of 251 characters loses just its last one, and no dots mark the cut.
TEST(CallTextLog, LongTextsAreCutTo250Characters) {
    RecordingEngine engine;
    CPageCall call;
    FillCall(call);
    call.m_messageText = std::string(300, 'm');
    call.m_result = CCallResult(9, std::string(251, 'i'));
    const auto fields = SplitTabs(FormatCallLogLine(call));
    EXPECT_EQ(fields[11], std::string(250, 'i'));
    EXPECT_EQ(fields[12], std::string(250, 'm'));
}

TEST(CallTextLog, TheReadableFormTellsTheCallInLines) {
    RecordingEngine engine;
    // Code texts are looked up by two numbers: 1 with the call state, 6 with the result code.
    engine.codeTexts[{1, kCallFailed}] = "failed";
    engine.codeTexts[{1, kCallSent}] = "sent";
    engine.codeTexts[{6, 9}] = "no answer";
    CPageCall call;
    FillCall(call);
    call.m_callId = "0123456789ABCDEF";
    call.m_sendTime = kDone;
    const std::string when = FormatLocaleDateTime(kDone, kDatePartDayTime);
    const std::string message = "Pressure \"high\"\tin\r\nboiler 'B'";
    // Unlike the log line, this form keeps tabs and line breaks and joins group and receiver with
    // a dot. "/CDEF" is the last four characters of the call id, and result 9 is padded to "0009".
    // The closing line break belongs to the result's info text.
    EXPECT_EQ(FormatCallLogText(call), when + " Plant\tA: " + message + "\r\n\tBoiler.Smith (" +
                                           when +
                                           "/CDEF) failed\r\n\t0009:no answer, no\tanswer\r\n");

    // A result 0 or 1 adds no result line; a sent call to a receiver with a
    // remote number adds the ">>" line.
    call.m_state = kCallSent;
    call.m_result = CCallResult(0, "");
    call.m_receiver.m_remoteNumber = "0171";
    call.m_receiver.m_remoteId = "R-7";
    // The message is cut to 60 characters here, not to 250 as in the log line.
    call.m_messageText = std::string(70, 'x');
    EXPECT_EQ(FormatCallLogText(call), when + " Plant\tA: " + std::string(60, 'x') +
                                           "\r\n\tBoiler.Smith (" + when +
                                           "/CDEF) sent\r\n\t>>0171    R-7");

    // An engine log entry: its group name and state text, no message part.
    CPageCall entry("Error log", 0xFFFF);
    entry.m_source = "Engine";
    entry.m_messageText = "disk full";
    entry.m_state = kCallFailed;
    entry.m_doneTime = kDone;
    // The entry's state follows its group name directly, without the bracketed time and id of an
    // ordinary call.
    EXPECT_EQ(FormatCallLogText(entry), when + " Engine\r\n\tError log failed");
}

// The "3" is the receiver's provider type, and the last two columns are charge units and online
// time. An empty cost centre becomes a dash, so the columns after it stay in place.
TEST(CallTextLog, ChargeLineColumns) {
    RecordingEngine engine;
    CPageCall call;
    FillCall(call);
    std::vector<std::string> expected = {FormatLocaleDateTime(kDone, 7),
                                         FormatLocaleDateTime(kDone, 0xE0),
                                         "Plant A",
                                         "Boiler/Smith",
                                         "3",
                                         "CC-7",
                                         "4",
                                         "37"};
    EXPECT_EQ(SplitTabs(FormatChargeLogLine(call)), expected);
    EXPECT_EQ(SplitTabs(kChargeLogHeader).size(), expected.size());

    call.m_receiver.m_costCentre.clear();
    expected[5] = "-";
    EXPECT_EQ(SplitTabs(FormatChargeLogLine(call)), expected);
}

// The log files lie in a temporary folder. The tests ask the logs for the file names instead of
// repeating the configured paths.
class CallTextLogsTest : public ::testing::Test {
protected:
    CCallTextLogs MakeLogs() {
        CallTextLogSettings settings;
        settings.callLogPath = folder.Path("Moltrane.tsv");
        settings.chargeLogPath = folder.Path("PageCost.tsv");
        return CCallTextLogs(settings);
    }

    RecordingEngine engine;
    TempFolder folder;
};

// The header depends on the file and not on what the object wrote before: after the file is
// removed, the same logs object begins the new one with a header again.
TEST_F(CallTextLogsTest, HeaderComesFirstAndAgainAfterTheFileWasRemoved) {
    CCallTextLogs logs = MakeLogs();
    CPageCall call;
    FillCall(call);
    const std::string line = FormatCallLogLine(call);
    ASSERT_TRUE(logs.LogCall(call));
    ASSERT_TRUE(logs.LogCall(call));
    const std::string path = logs.GetCallLogFileName();
    EXPECT_EQ(ReadFile(path), std::string(kCallLogHeader) + "\r\n" + line + "\r\n" + line + "\r\n");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The new file may be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    std::remove(path.c_str());
    ASSERT_TRUE(logs.LogCall(call));
    EXPECT_EQ(ReadFile(path), std::string(kCallLogHeader) + "\r\n" + line + "\r\n");

    ASSERT_TRUE(logs.LogCosts(call, true));
    EXPECT_EQ(ReadFile(logs.GetChargeLogFileName()),
              std::string(kChargeLogHeader) + "\r\n" + FormatChargeLogLine(call) + "\r\n");
}

TEST_F(CallTextLogsTest, AFileCutToItsMaximumKeepsItsHeaderFirst) {
    CallTextLogSettings settings;
    settings.callLogPath = folder.Path("Moltrane.tsv");
    settings.chargeLogPath = folder.Path("PageCost.tsv");
    // The limit is 1024 bytes. A charge line takes 34 bytes even without its date and time
    // columns, so 40 of them come to at least 1360 and force a cut; call lines are longer still.
    settings.maxSizeKb = 1;
    CCallTextLogs logs(settings);
    CPageCall call;
    FillCall(call);
    const std::string line = FormatCallLogLine(call) + "\r\n";
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(logs.LogCall(call));
        ASSERT_TRUE(logs.LogCosts(call, true));
    }
    const struct {
        std::string path;
        std::string header;
    } files[] = {{logs.GetCallLogFileName(), kCallLogHeader},
                 {logs.GetChargeLogFileName(), kChargeLogHeader}};
    for (const auto& file : files) {
        const std::string content = ReadFile(file.path);
        EXPECT_LE(content.size(), 1024U);
        // Searching backwards from position 0 can match at the start alone, so this tests that the
        // file begins with the header line.
        ASSERT_EQ(content.rfind(file.header + "\r\n", 0), 0U) << content;
        // Only whole lines after it, and no second header.
        EXPECT_EQ(content.find(file.header, 1), std::string::npos);
        EXPECT_TRUE(content.ends_with("\r\n"));
    }
    const std::string calls = ReadFile(logs.GetCallLogFileName());
    // The logged lines are identical, so what remains after the header and its two-byte line end
    // must be a multiple of one line. A remainder would mean that a line was cut in the middle.
    EXPECT_EQ((calls.size() - std::string(kCallLogHeader).size() - 2) % line.size(), 0U);
}

TEST_F(CallTextLogsTest, SwitchedOffResultsAndCostsWriteNothing) {
    const std::string cfg = folder.Path("Moltrane.cfg");
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before CProfile opens the file. The entry switches off result 9, the one FillCall sets.
    std::ofstream(cfg) << "[Results]\n9=0\n";
    CProfile settings(cfg);
    engine.settingsFile = &settings;
    CCallTextLogs logs = MakeLogs();
    CPageCall call;
    FillCall(call);
    // A call that is switched off still returns true: writing nothing on purpose does not count as
    // a failure. The same holds for costs when the second argument is false.
    EXPECT_TRUE(logs.LogCall(call));
    EXPECT_TRUE(logs.LogCosts(call, false));
    struct stat info {};
    EXPECT_NE(::stat(logs.GetCallLogFileName().c_str(), &info), 0);
    EXPECT_NE(::stat(logs.GetChargeLogFileName().c_str(), &info), 0);
}

// Reads the files with a separate parser, so that a mistake shared by the formatter and SplitTabs
// would still show.
TEST_F(CallTextLogsTest, AnOrdinaryTsvReaderSeesTheRightColumns) {
    if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with its csv module is not installed";
    CCallTextLogs logs = MakeLogs();
    CPageCall call;
    FillCall(call);
    ASSERT_TRUE(logs.LogCall(call));
    ASSERT_TRUE(logs.LogCall(call));
    ASSERT_TRUE(logs.LogCosts(call, true));

    const std::string script = folder.Path("read.py");
    // The script finds its column by header name, which ties the header's order to that of the
    // data. Quote handling is off because the logs write quotes as plain characters. A failed
    // assert ends Python with a non-zero status, which the last check sees.
    std::ofstream(script)
        << "import csv, sys\n"
           "def check(path, width, column, want):\n"
           "    with open(path, newline='', encoding='latin-1') as f:\n"
           "        rows = list(csv.reader(f, delimiter='\\t', quoting=csv.QUOTE_NONE))\n"
           "    assert all(len(r) == width for r in rows), rows\n"
           "    assert len(rows) >= 2, rows\n"
           "    for r in rows[1:]:\n"
           "        assert r[rows[0].index(column)] == want, r\n"
           "check(sys.argv[1], 13, 'TEXT', 'Pressure \"high\" in  boiler \\'B\\'')\n"
           "check(sys.argv[2], 8, 'TARGET', 'Boiler/Smith')\n";
    const std::string command =
        "python3 " + script + " " + logs.GetCallLogFileName() + " " + logs.GetChargeLogFileName();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
