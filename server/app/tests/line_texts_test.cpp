// The line texts, the title and the panes, and the document's line-state
// routine that makes its status text from them.
#include "server/app/line_texts.h"

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "server/app/tests/support/document_under_test.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

TEST(LineTexts, EachStatusHasItsTextAndAPortPutsTheLineNumberInFront) {
    const struct {
        int line;
        int status;
        std::int32_t port;
        const char* text;
    } cases[] = {
        {2, 8, 2, "3:Warten auf Quittung"},
        {2, 8, 0, "Warten auf Quittung"},
        {0, 0, 1, "1:Bereit"},
        {0, 12, 0, "Bereit"},
        {0, 13, 0, "RAS beenden"},
        {0, 6, 0, "Statusprüfung"},
        {0, 14, 0, ""},
        {0, -2, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatLineStateText(c.line, c.status, c.port), c.text);
    }
}

TEST(LineTexts, TheTitleNamesTheRemoteServerAndWithAWindowTheStatusOrTheStartingProgram) {
    const struct {
        TitleInputs inputs;
        const char* title;
    } cases[] = {
        {{}, "Moltrane"},
        {{"central", false, true, "plant"}, "Moltrane -> central"}, // headless: no window parts
        {{"", true, true, "plant"}, "Moltrane - 1:Bereit"},
        {{"central", true, false, "plant"}, "Moltrane -> central - plant"},
        {{"", true, false, ""}, "Moltrane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ComposeTitle(c.inputs, "1:Bereit"), c.title);
    }
}

TEST(LineTexts, ThePanesCountAndTheStatusPaneBlinksWhileAFailureIsSet) {
    EXPECT_EQ(GetSendJobsPaneText(0).text, " Keine Sendeaufträge ");
    EXPECT_FALSE(GetSendJobsPaneText(0).enabled);
    EXPECT_EQ(GetSendJobsPaneText(1).text, "   1 Sendeauftrag ");
    EXPECT_TRUE(GetSendJobsPaneText(1).enabled);
    EXPECT_EQ(GetSendJobsPaneText(12).text, "   12 Sendeaufträge ");
    EXPECT_EQ(GetShiftPaneText(0), " Keine Schicht ");
    EXPECT_EQ(GetShiftPaneText(3), " Schicht 3 ");
    EXPECT_EQ(GetMessageLimitsPaneText(0), " Keine Meldesperren");
    EXPECT_EQ(GetMessageLimitsPaneText(1), " 1 Meldesperre");
    EXPECT_EQ(GetMessageLimitsPaneText(4), " 4 Meldesperren");

    const PaneText quiet = GetStatusPaneText(false, "Modem fault", "Bereit", 1400);
    EXPECT_EQ(quiet.text, "Bereit");
    EXPECT_TRUE(quiet.enabled);
    EXPECT_EQ(GetStatusPaneText(true, "Modem fault", "Bereit", 1400).text, "Modem fault");
    EXPECT_FALSE(GetStatusPaneText(true, "Modem fault", "Bereit", 1400).enabled);
    EXPECT_TRUE(GetStatusPaneText(true, "Modem fault", "Bereit", 1600).enabled);
}

class LineStateTest : public ::testing::Test {
protected:
    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine services;
    DocumentUnderTest under;
};

TEST_F(LineStateTest, TheEnginesLineStateSlotSetsTheStatusTextTitleAndHints) {
    under.engine.lines.resize(3);
    under.engine.lines[2].port = 2;
    under.host.title.hasMainWindow = true;
    under.host.title.minimised = true;
    ASSERT_TRUE(under.engine.lineStateHandler);
    under.engine.lineStateHandler(2, 8);
    EXPECT_EQ(under.doc.GetStatusText(), "3:Warten auf Quittung");
    EXPECT_EQ(under.host.windowTitles.back(), "Moltrane - 3:Warten auf Quittung");
    EXPECT_EQ(under.doc.GetPendingHints(), CPagerDoc::kHintActiveCalls | CPagerDoc::kHintLines);
    // Outside the lines: the text alone.
    under.engine.lineStateHandler(7, 1);
    EXPECT_EQ(under.doc.GetStatusText(), "Verbindungsaufbau");
    OnLineStateChanged(nullptr, 0, 0); // no document: nothing
}

TEST_F(LineStateTest, AWatchedRemoteAccessServerNamesItsStateWhileNoCallIsActive) {
    under.engine.lines.resize(1);
    under.engine.controlsRas = true;
    const struct {
        RasServerState state;
        bool callActive;
        const char* text;
    } cases[] = {
        {RasServerState::InUse, false, "RAS aktiv"},
        {RasServerState::Ready, false, "RAS bereit"},
        {RasServerState::NotRunning, false, "Bereit"},
        {RasServerState::InUse, true, "Bereit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        under.active.RemoveAll();
        if (c.callActive) {
            DocumentUnderTest::AddCall(under.active, "call");
        }
        under.engine.rasState = c.state;
        OnLineStateChanged(&under.doc, 0, 0);
        EXPECT_EQ(under.doc.GetStatusText(), c.text);
    }
}

TEST_F(LineStateTest, RefreshingTheLineStatesAndTheLinesListTexts) {
    under.engine.lines = {RecordingTurnSteps::MakeLine(0), RecordingTurnSteps::MakeLine(-4),
                          RecordingTurnSteps::MakeLine(7)};
    under.engine.lines[1].failureText = "Modem antwortet nicht";
    under.engine.lines[2].port = 3;
    under.doc.RefreshLineStates();
    EXPECT_EQ(under.doc.GetStatusText(), "3:Verbunden"); // the last line's
    EXPECT_EQ(under.host.viewUpdates, std::vector<std::uint32_t>{15});

    EXPECT_EQ(under.doc.GetLineText(0), "Bereit");
    EXPECT_EQ(under.doc.GetLineText(1), "Modem antwortet nicht");
    EXPECT_EQ(under.doc.GetLineText(2), "Verbunden");
    EXPECT_EQ(under.doc.GetLineText(3), "");
    EXPECT_EQ(under.doc.GetLineText(-1), "");
}

TEST_F(LineStateTest, TheDocumentLeavesTheSlotWhenItGoes) {
    RecordingTurnSteps engine;
    {
        RecordingDocHost host;
        CPagerDoc doc(under.lists, engine, host);
        EXPECT_TRUE(engine.lineStateHandler);
    }
    EXPECT_FALSE(engine.lineStateHandler);
}

} // namespace
