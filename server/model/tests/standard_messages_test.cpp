// Standard messages and remote queries: the look-ups the voice and fax
// providers make, the published lists, and the queries' patterns.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/remote_query.h"
#include "server/model/standard_messages.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

// Moves the voice files into a temporary folder, so that a test decides by writing a file whether
// a recording exists.
class VoiceFolderEngine : public RecordingEngine {
public:
    std::string GetSignFileName(std::int32_t number) override {
        // The cast prints a negative number in two's complement: -5 becomes "FFFFFFFB.spc".
        return folder.Path(FormatText("%08X.spc", static_cast<unsigned>(number)));
    }
    TempFolder folder;
};

TEST(StandardMessages, TheLongestBeginningWinsAndNumberZeroIsNone) {
    VoiceFolderEngine engine;
    const CStdMessageArray messages = {{0, "", "Fire"},
                                       {12, "fire.tif", "Fire in hall"},
                                       {7, "", "Fire in"},
                                       {0, "gas.tif", "Gas"}};
    struct Case {
        const char* text;
        int found;
    };
    // The result is an index, so 0 is a hit and -1 means none. "Fire in hall 3" begins with three
    // of the texts, and the longest wins regardless of order. Case matters.
    const Case cases[] = {
        {"Fire in hall 3", 1}, {"Fire in the yard", 2}, {"Fire", 0},
        {"Fir", -1},           {"fire in hall", -1},    {"Gas leak", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindStdMessage(messages, c.text), c.found);
    }
    EXPECT_EQ(GetStdMessageNumber(messages, "Fire in hall 3", true), 12);
    EXPECT_EQ(GetStdMessageFileText(messages, "Fire in hall 3"), "fire.tif");
    EXPECT_EQ(GetStdMessageFileText(messages, "Fir"), "");
    // Found with number 0, or not found: the default recording only when
    // asked for and present.
    EXPECT_EQ(GetStdMessageNumber(messages, "Gas leak", true), 0);
    EXPECT_EQ(GetStdMessageNumber(messages, "Fir", false), 0);
    // Creates the default recording. The temporary stream closes at the end of the statement, so
    // the file is there for the next look-up.
    std::ofstream(engine.folder.Path("FFFFFFFB.spc")) << "voice";
    EXPECT_EQ(GetStdMessageNumber(messages, "Gas leak", true), kDefaultVoiceMessage);
    EXPECT_EQ(GetStdMessageNumber(messages, "Fir", true), kDefaultVoiceMessage);
    EXPECT_EQ(GetStdMessageNumber(messages, "Fir", false), 0);
}

TEST(StandardMessages, CopyTakesTextNumberAndFileText) {
    const CStdMessage source{12, "fire.tif", "Fire in hall"};
    CStdMessage copy{3, "old.tif", "Old"};
    copy.Copy(source);
    EXPECT_EQ(copy, source);
    EXPECT_TRUE(IsValidStdMessage(&copy));
    // A null pointer is answered with false and not dereferenced.
    EXPECT_FALSE(IsValidStdMessage(nullptr));
}

TEST(StandardMessages, PublishedListsSeparateEntriesOnly) {
    RecordingEngine engine;
    // The separator stands between entries, so empty texts at the ends show as a leading and a
    // trailing "|". VoiceMessages takes only entries with a number other than 0: "Voice" and the
    // empty last one give "Voice|".
    PublishStdMessages({{0, "", ""}, {3, "", "Voice"}, {0, "", "Plain"}, {4, "", ""}});
    EXPECT_EQ(engine.GetDdeItem("Setup", "Messages"), "|Voice|Plain|");
    EXPECT_EQ(engine.GetDdeItem("Setup", "VoiceMessages"), "Voice|");
    // An empty list must overwrite the items published before, or clients would keep seeing old
    // entries.
    PublishStdMessages({});
    EXPECT_EQ(engine.GetDdeItem("Setup", "Messages"), "");
    EXPECT_EQ(engine.GetDdeItem("Setup", "VoiceMessages"), "");
}

TEST(RemoteQueries, PatternsMatchAndSetTheParameter) {
    RecordingEngine engine;
    struct Case {
        const char* pattern;
        const char* received;
        bool matches;
        const char* parameter;
    };
    // The rules are those of the signals' remote control codes. "&" alone has an empty beginning,
    // so it matches and passes on the whole text. A blank in front is not skipped, so " 12 7"
    // fails against "12".
    const Case cases[] = {
        {"12&", "1234", true, "34"}, {"12&", "12", true, ""},  {"12&", "1", false, ""},
        {"12", "12 7", true, "7"},   {"12", "123", false, ""}, {"&", "99 1", true, "99 1"},
        {"12", " 12 7", false, ""},  {"", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.received);
        engine.GetValueStorage().SetValue("$PARAMETER", "before");
        // A query that does not match must leave the caller's answer as it was.
        std::string answer = "unchanged";
        const CQuery query(c.pattern, "answer");
        EXPECT_EQ(query.Matches(c.received, answer), c.matches);
        EXPECT_EQ(answer, c.matches ? "answer" : "unchanged");
        std::string parameter;
        (void)engine.GetValueStorage().GetValue("$PARAMETER", parameter);
        EXPECT_EQ(parameter, c.matches ? c.parameter : "before");
    }
    // The list shows the answer as configured, with its placeholder not yet replaced.
    EXPECT_EQ(CQuery("12&", "Level {{$PARAMETER}}").GetListText(), "12&\tLevel {{$PARAMETER}}");
}

TEST(RemoteQueries, TheFirstMatchAnswersOnlyForTheCalledReceiver) {
    RecordingEngine engine;
    CQueryList queries;
    std::string answer = "unchanged";
    EXPECT_FALSE(queries.Answer("1", answer));
    queries.Append(CQuery("1&", "first"));
    queries.Append(CQuery("12&", "second"));
    // Both patterns match "123". The order of the list decides, not the length as with standard
    // messages.
    EXPECT_TRUE(queries.Answer("123", answer));
    EXPECT_EQ(answer, "first");
    answer = "unchanged";
    EXPECT_FALSE(queries.Answer("123", {"+4930123", "+4940999"}, answer));
    EXPECT_EQ(answer, "unchanged");
    EXPECT_TRUE(queries.Answer("123", {"+4930123", "+4930123"}, answer));
    // Without a sender only the patterns decide, and neither begins with 9.
    EXPECT_FALSE(queries.Answer("9", {"+4930123", ""}, answer));
}

} // namespace
