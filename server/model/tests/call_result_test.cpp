/*
 * Checks the table that gives each result code its class and retry flag, and what builds on it:
 * CCallResult, its archive record, the mapping of automaton outcomes, the texts and the settings.
 * The retry flags are state shared by the whole process, so tests that change them hold a
 * RetryFlagsGuard. A CCallResult takes its flag when it is set, so a later change of the table
 * does not reach it. Texts and the enabled state are looked up through the engine, which is why
 * those tests create a RecordingEngine first.
 */
#include "server/model/call_result.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "base/profile.h"
#include "platform/archive.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

struct ClassRow {
    int resultClass;
    bool retry;
    std::vector<int> codes;
};

// Both ends are included: Range(136, 146) gives 11 codes. It is empty when last is below first.
std::vector<int> Range(int first, int last) {
    std::vector<int> codes;
    for (int code = first; code <= last; ++code) {
        codes.push_back(code);
    }
    return codes;
}

// The result table grouped by class and retry flag, as the system defines it.
std::vector<ClassRow> ClassRows() {
    std::vector<int> class5 = {8,  21, 22, 23, 24, 29, 30, 36, 38, 39, 42, 43,
                               45, 46, 51, 57, 62, 64, 66, 67, 68, 69, 70, 131};
    for (int code : Range(136, 146)) {
        class5.push_back(code);
    }
    for (int code : Range(152, 158)) {
        class5.push_back(code);
    }
    // Classes 3 and 5 have two rows each because their codes differ in the retry flag.
    return {
        {1, false, {0, 1, 2, 31, 50, 56, 59, 60, 99, 100, 101, 102, 128}},
        {2, false, {14, 15, 16, 40, 44, 49, 52, 54, 55, 58, 61, 103, 104}},
        {3, false, {3, 12, 32, 63, 65}},
        {3, true, {9, 10, 11, 19, 28, 34, 35, 37, 129, 130, 132}},
        {4, false, {41, 48, 53, 134, 135, 147, 148, 149, 150, 151}},
        {5, false, class5},
        {5, true, {6, 7, 13, 17, 18, 20, 25, 26, 27, 33, 47, 133}},
        {6, false, {4}},
        {7, false, {5}},
    };
}

// Puts the table's retry flags back after a test that changes them.
class RetryFlagsGuard {
public:
    // Copies the whole table, so the guard must be created before the first change.
    RetryFlagsGuard() {
        for (int i = 0; i < kResultTableSize; ++i) {
            m_saved.push_back(GetResultTableEntry(i));
        }
    }
    // Runs on every way out of the test, also when an ASSERT ends it early.
    ~RetryFlagsGuard() {
        for (const auto& entry : m_saved) {
            SetResultRetryFlag(entry.code, entry.retry);
        }
    }

private:
    std::vector<ResultTableEntry> m_saved;
};

TEST(CallResult, EveryCodeHasTheClassAndRetryFlagOfTheTable) {
    std::set<int> seen;
    for (const auto& row : ClassRows()) {
        for (int code : row.codes) {
            SCOPED_TRACE(code);
            const CCallResult result(code, "info");
            EXPECT_EQ(result.GetClass(), row.resultClass);
            EXPECT_EQ(result.GetRetry(), row.retry);
            // The insert reports false for a code already seen, so a code listed in two rows fails
            // here.
            EXPECT_TRUE(seen.insert(code).second);
        }
    }
    // The table holds exactly these 108 codes, in ascending order.
    std::vector<int> expected = Range(0, 70);
    for (int code : Range(99, 104)) {
        expected.push_back(code);
    }
    for (int code : Range(128, 158)) {
        expected.push_back(code);
    }
    // A std::set iterates in ascending order, so it can be compared directly with the expected
    // list of 71 + 6 + 31 = 108 codes.
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), expected);
    // Fatal, because the loop below uses the table size to index the expected list.
    ASSERT_EQ(kResultTableSize, 108);
    for (int i = 0; i < kResultTableSize; ++i) {
        // The index is a position and not a code: position 71 holds code 99, and position 77 holds
        // code 128.
        EXPECT_EQ(GetResultTableEntry(i).code, expected[static_cast<std::size_t>(i)]);
    }
}

TEST(CallResult, CodesOutsideTheTableAndTheEmptyResult) {
    // Mostly the neighbours of the gaps in the table. Unknown codes get class 1 with retry on, a
    // pair that no code in the table has.
    for (int code : {71, 80, 98, 105, 127, 159, -1, 1000}) {
        SCOPED_TRACE(code);
        const CCallResult result(code, nullptr);
        EXPECT_EQ(result.GetClass(), 1);
        EXPECT_TRUE(result.GetRetry());
    }
    // The default result also has code 0 but is not looked up: its class is 0, while code 0 in the
    // table has class 1.
    const CCallResult empty;
    EXPECT_EQ(empty.GetCode(), 0);
    EXPECT_EQ(empty.GetClass(), 0);
    EXPECT_FALSE(empty.GetRetry());
}

TEST(CallResult, SetKeepsTheInfoTextWhenGivenNone) {
    CCallResult result(12, "line 3");
    // A null text keeps the old one, whereas an empty text replaces it. Class and retry flag
    // follow the new code either way: 12 is class 3 without retry, 13 is class 5 with retry.
    result.Set(13, nullptr);
    EXPECT_EQ(result.GetInfoText(), "line 3");
    EXPECT_EQ(result.GetClass(), 5);
    EXPECT_TRUE(result.GetRetry());
    result.Set(12, "");
    EXPECT_EQ(result.GetInfoText(), "");
}

TEST(CallResult, RetryFlagChangesReachOnlyLaterResults) {
    const RetryFlagsGuard guard;
    const CCallResult before(9, nullptr);
    SetResultRetryFlag(9, false);
    EXPECT_TRUE(before.GetRetry());
    EXPECT_FALSE(CCallResult(9, nullptr).GetRetry());

    // Code 80 has no entry to change, so it keeps the default of retry on.
    SetResultRetryFlag(80, false);
    EXPECT_TRUE(CCallResult(80, nullptr).GetRetry());
}

TEST(CallResult, StatusRecordRoundTripAndRetryByte) {
    std::stringstream stream;
    {
        // The block ends the storing archive before the stream is read back.
        CArchive out(stream, CArchive::Mode::Store);
        StoreCallResult(out, CCallResult(35, "Gerät besetzt"));
    }
    CCallResult read;
    {
        CArchive in(stream, CArchive::Mode::Load);
        LoadCallResult(in, read);
    }
    EXPECT_EQ(read, CCallResult(35, "Gerät besetzt"));

    // Any non-zero retry byte reads as TRUE.
    std::string bytes = stream.str();
    // The retry flag is the last byte of the record. str() still returns the whole record although
    // it has already been read.
    bytes.back() = 2;
    std::stringstream changed(bytes);
    CArchive in(changed, CArchive::Mode::Load);
    LoadCallResult(in, read);
    EXPECT_TRUE(read.GetRetry());
}

TEST(CallResult, TruncatedRecordRaisesTheArchiveError) {
    std::stringstream stream;
    {
        CArchive out(stream, CArchive::Mode::Store);
        StoreCallResult(out, CCallResult(35, "busy"));
    }
    // Cuts off the retry byte and the two bytes before it, so the load runs out of data.
    std::stringstream truncated(stream.str().substr(0, stream.str().size() - 3));
    CArchive in(truncated, CArchive::Mode::Load);
    CCallResult read;
    EXPECT_THROW(LoadCallResult(in, read), CArchiveException);
}

TEST(CallResult, AutomatonOutcomesMapToResultCodes) {
    // Indexed by the outcome, 0 to 20. Several outcomes share a code, for example 7 and 8 both
    // give 20, so the mapping cannot be turned back.
    const int expected[] = {0, 4, 2,  10, 11, 33, 34, 20, 20,  35, 8,
                            7, 9, 19, 28, 6,  6,  35, 11, 134, 47};
    for (int outcome = 0; outcome <= 20; ++outcome) {
        EXPECT_EQ(MapAutomatResult(outcome), expected[outcome]) << outcome;
    }
    // Outcomes on either side of the range give 4, the same code as outcome 1.
    EXPECT_EQ(MapAutomatResult(21), 4);
    EXPECT_EQ(MapAutomatResult(-1), 4);
}

TEST(CallResult, TextsComeFromTheCatalogueGroupSix) {
    RecordingEngine engine;
    // Keyed by group and code. Code 41 has no entry here, so its text is empty.
    engine.codeTexts[{6, 40}] = "Target not found";
    EXPECT_EQ(CCallResult(40, nullptr).GetText(), "Target not found");
    EXPECT_EQ(CCallResult(41, nullptr).GetText(), "");
    // Group and code must both match; the same number in group 5 gives nothing.
    EXPECT_EQ(GetBuiltInCodeText(6, 1000), "Text-to-Speech");
    EXPECT_EQ(GetBuiltInCodeText(5, 1000), "");
    EXPECT_EQ(GetBuiltInCodeText(6, 999), "");
}

TEST(CallResult, SettingsFileOverridesRetryFlagsAndSwitchesCodes) {
    const RetryFlagsGuard guard;
    TempFolder folder;
    const std::string path = folder.Path("Moltrane.cfg");
    std::ofstream(path) << "[Retry]\n"
                           "9=0\n"  // on in the table, switched off
                           "12=1\n" // off in the table, switched on
                           "x=1\n"  // no number: read as code 0
                           "80=0\n" // outside the table: nothing
                           "[Results]\n"
                           "2=0\n"
                           "3=1\n";
    CProfile settings(path);
    ApplyRetryOverrides(settings);
    EXPECT_FALSE(CCallResult(9, nullptr).GetRetry());
    EXPECT_TRUE(CCallResult(12, nullptr).GetRetry());
    // Code 0 has retry off in the table, so this shows that the "x" line reached it.
    EXPECT_TRUE(CCallResult(0, nullptr).GetRetry());
    EXPECT_TRUE(CCallResult(80, nullptr).GetRetry());
    // Not named in the file, so it keeps its flag from the table.
    EXPECT_TRUE(CCallResult(10, nullptr).GetRetry());

    RecordingEngine engine;
    // The engine holds a pointer to the profile, which is declared earlier and so outlives it.
    engine.settingsFile = &settings;
    EXPECT_FALSE(CCallResult(2, nullptr).IsEnabled());
    EXPECT_TRUE(CCallResult(3, nullptr).IsEnabled());
    EXPECT_TRUE(CCallResult(4, nullptr).IsEnabled()); // missing key: on

    CProfile missing(folder.Path("none.cfg"));
    // Without a settings file every key is missing, so the code counts as enabled.
    EXPECT_TRUE(IsResultCodeEnabled(missing, "2"));
}

} // namespace
