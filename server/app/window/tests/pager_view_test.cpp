// The main view over a real engine: its lists, variables and selections,
// the tick by the idle rule, the header switches under the settings stamp,
// the column widths and the filled window in German and English.
#include <QByteArray>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/profile.h"
#include "base/resource_texts.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "script/value_storage.h"
#include "server/app/config_watch.h"
#include "server/app/configuration.h"
#include "server/app/idle_loop.h"
#include "server/app/page_engine_turn_steps.h"
#include "server/app/pager_doc.h"
#include "server/app/window/main_frame.h"
#include "server/app/window/pager_view.h"
#include "server/engine/engine_neighbours.h"
#include "server/engine/moltrane_message.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Tests the main view and its list builder against a real engine instead of a mock. Calls go
// straight into the engine's active and done lists; OnUpdate with hint bits, or
// UpdateMessageVariables, then turns them into rows and $ variables, which the helpers here read
// back. What the view asks of the program goes through the hooks in PagerViewServices, which the
// tests fill with counters and recorders. Ticks are made by calling OnTimer directly, and the tick
// tests pass them on to the idle handler with a manual clock, so that time moves just when a test
// moves it.
std::string Variable(CPageEngine& engine, const std::string& name) {
    // The marker survives when no value is found, which lets a test tell a removed variable from
    // one that is there but empty.
    std::string value = "<unset>";
    (void)engine.GetValueStorage().GetValue(name, value);
    return value;
}

int Rows(const QTreeView& list) {
    return list.model()->rowCount();
}

// Goes through the model, so the text is checked without painting; an index outside the model
// yields an empty string.
QString Cell(const QTreeView& list, int row, int column) {
    return list.model()->index(row, column).data().toString();
}

void Select(QTreeView& list, int row) {
    list.setCurrentIndex(list.model()->index(row, 0));
}

// Counts separators plus one: "a\r\nb" is 2 lines and an empty text is 0. A separator at the very
// end would count as one more line.
int Lines(const std::string& text) {
    int lines = text.empty() ? 0 : 1;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// The engine is declared first because the driver and the lists are built from it and must be
// destroyed before it.
class ViewFixture : public ::testing::Test {
protected:
    CCountedObjectPtr<CPageCall> AddCall(const std::string& receiver, const std::string& text,
                                         bool done = false) {
        auto* call = new CPageCall;
        CReceiver target;
        target.m_name = receiver;
        target.m_providerType = 7;
        call->SetReceiver(&target);
        // One serial serves both lists, so a call's id stays unique within a test even when active
        // and done calls are mixed.
        call->m_callId = std::to_string(++m_serial);
        call->m_jobId = "JOB";
        call->m_messageText = text;
        // Fixed times keep the rows, and with them the screenshots, the same from run to run.
        call->m_sendTime = COleDateTime(2026, 3, 2, 12, 0, 5);
        call->m_nextActionTime = COleDateTime(2026, 3, 2, 12, 0, 5);
        call->m_doneTime = COleDateTime(2026, 3, 2, 12, 10, 9);
        call->m_state = done ? kCallProcessDone : kCallWaitingForSign;
        // Returning the counted pointer lets a test hold on to the call and later compare it by
        // identity with the selected one.
        CCountedObjectPtr<CPageCall> held(call);
        (done ? engine.GetDoneCalls() : engine.GetActiveCalls()).Add(held, false);
        return held;
    }

    CPageEngine engine;
    engine_test::TurnDriver driver{engine};
    PagerViewLists lists{engine.GetActiveCalls(), engine.GetDoneCalls(), engine.GetValueStorage()};
    int m_serial = 0;
};

TEST_F(ViewFixture, PagerViewSendListAndJobListCountRule) {
    for (int index = 0; index < 25; ++index) {
        (void)AddCall("R" + std::to_string(index), "text " + std::to_string(index));
    }
    (void)driver.Turn();
    // No hooks are set here: filling the lists from the engine needs none of them.
    CPagerView view(lists, {});
    view.OnUpdate(CPagerDoc::kHintActiveCalls);
    EXPECT_EQ(Rows(view.GetSendList()), 25);
    EXPECT_EQ(view.GetSendList().model()->columnCount(), 4);
    // The view shows all 25 calls, while the texts of both variables stop at 19 lines.
    EXPECT_EQ(Lines(Variable(engine, "$JOBLIST")), 19);
    EXPECT_EQ(Lines(Variable(engine, "$MSGLIST")), 19);
}

TEST_F(ViewFixture, PagerViewMessageCountPerTargetAndRemovalWhenGone) {
    for (int index = 0; index < 25; ++index) {
        (void)AddCall("Anna", "alarm " + std::to_string(index));
    }
    (void)AddCall("Bert", "one");
    lists.UpdateMessageVariables();
    EXPECT_EQ(Variable(engine, "$MSGCOUNT[Anna]"), "25");
    // The count stays exact at 25, but the text is cut at 20 lines, one more than the 19 of the
    // overall $MSGLIST.
    EXPECT_EQ(Lines(Variable(engine, "$MSGLIST[Anna]")), 20);
    EXPECT_EQ(Variable(engine, "$MSGCOUNT[Bert]"), "1");
    EXPECT_EQ(Variable(engine, "$MSGLIST[Bert]"), "one");

    engine.GetActiveCalls().RemoveAll();
    // The second pass has to notice targets that had calls before and have none now; otherwise
    // scripts would go on reading old counts.
    lists.UpdateMessageVariables();
    EXPECT_EQ(Variable(engine, "$MSGCOUNT[Anna]"), "<unset>");
    EXPECT_EQ(Variable(engine, "$MSGLIST[Bert]"), "<unset>");
    // The overall list is treated differently from the ones per target: it stays defined and
    // becomes empty.
    EXPECT_EQ(Variable(engine, "$MSGLIST"), "");
}

TEST_F(ViewFixture, PagerViewSelectionsSurviveRebuilds) {
    (void)AddCall("Anna", "a");
    // Kept so that the checks below can ask for this very call and not just for one with the same
    // text.
    const CCountedObjectPtr<CPageCall> second = AddCall("Bert", "b");
    (void)AddCall("Carl", "c");
    (void)AddCall("Dora", "old", true);
    (void)AddCall("Emil", "older", true);
    CPagerView view(lists, {});
    view.OnUpdate(CPagerDoc::kHintActiveCalls | CPagerDoc::kHintDoneCalls);
    QTreeView& send = view.GetSendList();
    // The row is looked up by its receiver, so the test does not depend on the order in which the
    // list shows the calls.
    int secondRow = -1;
    for (int row = 0; row < Rows(send); ++row) {
        if (Cell(send, row, 1) == "Bert") {
            secondRow = row;
        }
    }
    ASSERT_GE(secondRow, 0);
    Select(send, secondRow);
    // Row 1 of the log is Emil, the second of the two done calls.
    Select(view.GetLogList(), 1);

    // A new call first in the list, two new done calls before the others.
    auto* first = new CPageCall;
    first->m_state = kCallWaitingForSign;
    // True puts the call at the front, where AddCall's false appends it. That moves the existing
    // rows down, so a selection kept by row number would land on another call.
    engine.GetActiveCalls().Add(first, true);
    engine.GetDoneCalls().Add(new CPageCall, true);
    engine.GetDoneCalls().Add(new CPageCall, true);
    view.OnUpdate(CPagerDoc::kHintActiveCalls | CPagerDoc::kHintDoneCalls);
    EXPECT_EQ(view.GetSelectedCall(send).Get(), second.Get());
    const int logRow = CPagerView::GetSelectedRow(view.GetLogList());
    // Two done calls were put in front, so the selection moves from row 1 to row 3 and still names
    // Emil.
    EXPECT_EQ(logRow, 3);
    EXPECT_EQ(Cell(view.GetLogList(), logRow, 1), "Emil");

    // The message list keeps its call too.
    ASSERT_TRUE(view.OnCommand(CPagerView::kShowMessageList));
    QTreeView& messages = view.GetMessageList();
    for (int row = 0; row < Rows(messages); ++row) {
        // In the message list column 1 holds the message text, not the receiver as in the send
        // list.
        if (Cell(messages, row, 1) == "b") {
            Select(messages, row);
        }
    }
    view.OnUpdate(CPagerDoc::kHintActiveCalls);
    EXPECT_EQ(view.GetSelectedCall(messages).Get(), second.Get());
}

TEST_F(ViewFixture, PagerViewLinesRowsNameTheirLine) {
    // The part before the tab names the line and its port, the part after it is the status. The
    // second entry has neither port nor tab and gets no row.
    const std::vector<ViewRow> rows =
        PagerViewLists::BuildLinesList({"1 SMS COM1\tBereit", "2 Fax", "3 Pager COM3\tBelegt"});
    // The row number and the line number differ from here on: row 1 stands for entry 2 of the
    // input. Code that acts on a selected row must therefore use lineIndex.
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].lineIndex, 0);
    EXPECT_EQ(rows[1].lineIndex, 2); // after a line without a port
    EXPECT_EQ(rows[1].fields[1], "Belegt");
}

TEST_F(ViewFixture, PagerViewTickInsideItsTurnsDoesNothing) {
    int turns = 0;
    int statusUpdates = 0;
    // The hook needs the view before it exists, so it goes through this pointer, which is set
    // before the first tick.
    CPagerView* pView = nullptr;
    PagerViewServices services;
    services.runTurns = [&] {
        ++turns;
        pView->OnTimer(); // a tick arriving while the turns run
    };
    services.updateStatusWindows = [&] { ++statusUpdates; };
    CPagerView view(lists, services);
    pView = &view;
    // Starts the tick; the checks below count on it running before OnTimer is called by hand.
    view.OnInitialUpdate();
    EXPECT_TRUE(view.IsTickRunning());
    view.OnTimer();
    // OnTimer was entered twice, but the inner call returned at once: it ran no turns, or this
    // hook would call itself without end, and it updated no status windows.
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(statusUpdates, 1);
    EXPECT_TRUE(view.IsTickRunning()); // started again after the turns
}

TEST_F(ViewFixture, PagerViewHeaderSwitchesStoreTheChoiceWithChecks) {
    std::map<int, int> stored;
    std::vector<int> commands;
    PagerViewServices services;
    // The first argument says which header, 1 for the upper and 2 for the lower; the second is the
    // list chosen for it.
    services.storeChoice = [&](int which, int value) { stored[which] = value; };
    services.command = [&](int command) { commands.push_back(command); };
    CPagerView view(lists, services);
    EXPECT_TRUE(view.IsChecked(CPagerView::kShowSendList));
    EXPECT_EQ(view.GetUpperHeaderText(), " Sendeaufträge");
    // A click on the lower header changes between the log, stored as 2, and the lines, stored as
    // 4. The log is the one shown at the start.
    ASSERT_TRUE(view.OnCommand(CPagerView::kLowerHeader));
    EXPECT_EQ(stored[2], 4);
    EXPECT_EQ(view.GetLowerHeaderText(), " Leitungen");
    EXPECT_TRUE(view.IsChecked(CPagerView::kShowLinesList));
    ASSERT_TRUE(view.OnCommand(CPagerView::kLowerHeader));
    EXPECT_EQ(stored[2], 2);
    ASSERT_TRUE(view.OnCommand(CPagerView::kShowLogList)); // shown already: no write
    // So far just the lower header's choice has been written; the upper one follows with the next
    // command.
    EXPECT_EQ(stored.size(), 1U);
    ASSERT_TRUE(view.OnCommand(CPagerView::kShowMessageList));
    EXPECT_EQ(stored[1], 8);
    // The view itself is never shown in this test, so isVisible would be false for both lists;
    // isVisibleTo tells what would be seen if it were.
    EXPECT_FALSE(view.GetSendList().isVisibleTo(&view));
    EXPECT_TRUE(view.GetMessageList().isVisibleTo(&view));
    EXPECT_TRUE(view.OnCommand(CPagerView::kToggleToolBar));
    // The view does not switch the tool bar itself: it hands the id on to the command hook and
    // still reports it as handled.
    EXPECT_EQ(commands, std::vector<int>{CPagerView::kToggleToolBar});
    // For an id it does not know the view returns false, so the caller can tell that nothing took
    // the command.
    EXPECT_FALSE(view.OnCommand(4711));
}

// The header's choice goes into the settings file under the configuration's
// stamp: the watch sees no change, while an outside edit is reloaded.
TEST(PagerView, TwoLowerHeaderClicksLeaveShowList2AtTwoWithoutAReload) {
    ManualClock clock;
    TambrelFollowsClock tambrel;
    TempFolder folder;
    const std::string path = folder.Path("Moltrane.cfg");
    std::ofstream(path) << "[Settings]\nShowList2=2\n";
    CPageEngine engine;
    CSetup setup;
    CProfile settings(path);
    CMoltraneConfiguration configuration(engine, setup, settings);
    // Takes the stamp of the file just written, so that the watch starts from a known state and
    // does not count the file's creation as a change.
    configuration.UpdateConfigTimeStamp();
    ConfigurationWatch watch;
    int reloads = 0;
    ConfigurationLoaders loaders;
    loaders.isConfigFileChanged = [&] { return configuration.IsConfigFileChanged(); };
    loaders.updateConfigTimeStamp = [&] { configuration.UpdateConfigTimeStamp(); };
    // The reload is just counted; the configuration is not really loaded again.
    loaders.loadConfiguration = [&] { ++reloads; };
    watch.SetLoaders(std::move(loaders));
    const auto runMinutes = [&](int minutes) {
        // 600 steps of 100 ms make one minute. The 20 extra steps add 2 seconds, so a check due
        // right at the end of the last minute still falls inside: 2 minutes are 1220 steps, or 122
        // seconds.
        for (int step = 0; step < minutes * 600 + 20; ++step) {
            clock.Advance(100);
            watch.Step();
        }
    };

    PagerViewLists lists(engine.GetActiveCalls(), engine.GetDoneCalls(), engine.GetValueStorage());
    PagerViewServices services;
    std::vector<int> written;
    services.storeChoice = [&](int which, int value) {
        StoreListChoice(settings, &configuration, which, value);
        // A new profile reads the value back from the path, which shows that each choice has
        // reached the file by the time the hook returns.
        written.push_back(CProfile(path).GetInt("Settings", "ShowList2", 0));
    };
    CPagerView view(lists, services);
    ASSERT_TRUE(view.OnCommand(CPagerView::kLowerHeader));
    ASSERT_TRUE(view.OnCommand(CPagerView::kLowerHeader));
    EXPECT_EQ(written, (std::vector<int>{4, 2}));
    EXPECT_TRUE(view.GetLogList().isVisibleTo(&view));
    runMinutes(2);
    // The file was written twice, but through the configuration, which renewed its stamp along
    // with it.
    EXPECT_EQ(reloads, 0);

    // The same file edited by another program is reloaded.
    std::ofstream(path, std::ios::app) << "CurrentShift=3\n";
    // Access and modification time are set to a fixed moment in the past. The edit then differs in
    // time from the view's own writes, however quickly the test gets here.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    runMinutes(2);
    // Exactly one: the reload must also renew the stamp, or the same edit would be loaded again at
    // later checks.
    EXPECT_EQ(reloads, 1);
}

TEST_F(ViewFixture, PagerViewStatusWindowsInARowTakeTheirStatesEachTick) {
    int companion = 0;
    std::vector<int> commands;
    PagerViewServices services;
    // The companion variable is captured by reference, so a new value is seen as soon as the view
    // asks again.
    services.statusState = [&](int index) { return index == 0 ? 3 : (index == 2 ? companion : 0); };
    services.statusTitles = {"moltrane", "AControl", "BControl", "CControl", "DControl"};
    services.command = [&](int command) { commands.push_back(command); };
    CPagerView view(lists, services);
    view.resize(656, 544);
    view.OnInitialUpdate();
    const std::vector<CExtAppWnd*>& windows = view.GetStatusWindows();
    ASSERT_EQ(windows.size(), 5U);
    for (std::size_t index = 0; index < windows.size(); ++index) {
        EXPECT_EQ(windows[index]->GetId(), 1000 + static_cast<int>(index));
        // The windows stand 24 pixels apart, level with the top of the logo; the last of the five
        // is 96 pixels to the right of the first.
        EXPECT_EQ(windows[index]->x() - windows[0]->x(), 24 * static_cast<int>(index));
        EXPECT_EQ(windows[index]->y(), view.GetLogo().y());
    }
    EXPECT_EQ(windows[2]->toolTip(), "BControl");
    // No tick has been made by hand yet: the initial update has already asked for the states.
    EXPECT_EQ(windows[0]->GetState(), 3);
    companion = 2;
    view.OnTimer();
    EXPECT_EQ(windows[2]->GetState(), 2);
    windows[3]->click();
    // A click sends the window's own id as a command, so index 3 arrives as 1003.
    EXPECT_EQ(commands, std::vector<int>{1003});
}

// While a line is busy every paint takes the next of 35 frames; idle, the
// idle picture with the version text.
TEST_F(ViewFixture, PagerViewActivityPictureCyclesWhileALineIsBusy) {
    bool busy = true;
    PagerViewServices services;
    services.anyLineBusy = [&] { return busy; };
    CPagerView view(lists, services);
    view.resize(656, 544);
    view.OnInitialUpdate();
    CLogoButton& logo = view.GetLogo();
    std::vector<int> frames;
    // There are 35 frames, 142 to 176, and a busy paint steps on before it draws. After n paints
    // the frame is 142 plus n modulo 35: paint 34 shows 176, paint 35 is back at 142 and paint 36
    // at 143.
    for (int paint = 0; paint < 36; ++paint) {
        (void)logo.grab();
        frames.push_back(logo.GetFrame());
    }
    EXPECT_EQ(frames.front(), 143);
    EXPECT_EQ(frames[33], 176);
    EXPECT_EQ(frames[34], 142); // wrapped
    EXPECT_EQ(frames[35], 143);
    // A set keeps equal pictures once, so 35 entries prove that no two frames have the same
    // pixels.
    std::set<QByteArray> pictures;
    for (int id = CLogoButton::kFirstFrame; id <= CLogoButton::kLastFrame; ++id) {
        const QImage picture = CLogoButton::MakePicture(id, logo.size());
        pictures.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                                   static_cast<qsizetype>(picture.sizeInBytes())));
    }
    EXPECT_EQ(pictures.size(), 35U);

    busy = false;
    const QImage idle = logo.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(logo.GetFrame(), 143); // idle paints do not advance
    // The logo must not equal the bare idle picture, because more than that picture is drawn when
    // no line is busy.
    EXPECT_NE(idle, CLogoButton::MakePicture(CLogoButton::kIdlePicture, logo.size()));
}

// The English strings of the view, as a language module brings them.
class EnglishTexts {
public:
    EnglishTexts() {
        // Tabs separate the column titles within one string, so their order has to match the
        // columns: in text 42, "Result" is column 3, which the screenshot test reads from the
        // log's header.
        ResourceTexts::Instance().AddModule(kModule,
                                            {{24, " Message list"},
                                             {25, " Send jobs"},
                                             {38, "Prio\tRecipient\tDate/Time\tStatus"},
                                             {39, "Date/Time\tMessage\tStatus"},
                                             {40, " Log"},
                                             {41, " Lines"},
                                             {42, "Prio\tRecipient/Message\tDate/Time\tResult"},
                                             {43, "Line\tStatus"}});
        ResourceTexts::Instance().SetCurrentModule(kModule);
    }
    // Works in the reverse order of the constructor: the module stops being the current one before
    // its texts are removed.
    ~EnglishTexts() {
        ResourceTexts::Instance().SetCurrentModule("");
        ResourceTexts::Instance().RemoveModule(kModule);
    }
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

private:
    static constexpr const char* kModule = "pager_view_test_en";
};

TEST_F(ViewFixture, PagerViewFilledMainWindowScreenshots) {
    for (int index = 0; index < 6; ++index) {
        (void)AddCall(index % 2 == 0 ? "Anna" : "Pumpe", "Störung Halle " + std::to_string(index));
    }
    for (int index = 0; index < 4; ++index) {
        (void)AddCall("Bert", "Alarm " + std::to_string(index), true);
    }
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "de");
        // Declared before the frame, so the texts are removed after the frame is gone. At the end
        // of the pass they are taken out again, and German comes first with no module added.
        std::optional<EnglishTexts> texts;
        if (english) {
            texts.emplace();
        }
        PagerViewServices services;
        services.statusState = [](int index) { return index == 0 ? 3 : index; };
        services.statusTitles = {"moltrane", "AControl", "BControl", "CControl", "DControl"};
        // The test does not delete the view; it is handed to the frame by SetView.
        auto* view = new CPagerView(lists, services);
        CMainFrame frame{FrameServices()};
        frame.SetView(view);
        frame.resize(900, 700);
        view->OnInitialUpdate();
        frame.show();
        // Waits for the window system to expose the window, so the picture is not taken of a
        // window that has not come up yet.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        EXPECT_EQ(Rows(view->GetSendList()), 6);
        EXPECT_EQ(Rows(view->GetLogList()), 4);
        EXPECT_EQ(view->GetUpperHeaderText(), english ? " Send jobs" : " Sendeaufträge");
        EXPECT_EQ(view->GetSendList().model()->headerData(1, Qt::Horizontal).toString(),
                  english ? "Recipient" : "Empfänger");
        EXPECT_EQ(view->GetLogList().model()->headerData(3, Qt::Horizontal).toString(),
                  english ? "Result" : "Ergebnis");
        // The stretching columns follow the width.
        EXPECT_GT(view->GetSendList().columnWidth(1), 200);
        EXPECT_FALSE(ScreenshotWriter::Write(frame, english ? QStringLiteral("main_view_en")
                                                            : QStringLiteral("main_view_de"))
                         .isEmpty());
    }
}

// A line whose every step takes its time on the test clock; it steps once
// a turn, so its steps count the turns.
class ClockedLine : public IEngineLine {
public:
    explicit ClockedLine(ManualClock& clock) : m_clock(clock) {}
    void StartLine(int) override {}
    void ReleaseCurrentCall() override {}
    bool IsValid() const override { return true; }
    const CPageCall* GetCurrentCall() const override { return nullptr; }
    int GetStatus() const override { return 0; }
    std::uint32_t GetLineKind() const override { return 0; }
    // The clock moves on before the hook runs, so a nested tick already sees the time this step
    // has used.
    bool Run() override {
        ++steps;
        m_clock.Advance(msPerStep);
        if (duringStep) {
            duringStep();
        }
        return false;
    }
    bool IsActive() override { return active; }
    int GetRunCondition() override { return -1; }

    int steps = 0;
    int msPerStep = 0;
    bool active = false;
    // Empty by default; a test sets it to run code in the middle of an engine turn.
    std::function<void()> duringStep;

private:
    ManualClock& m_clock;
};

// The view's tick over the idle handler's turn rule, the status document
// and a real engine on the test clock.
class PagerViewTick : public ::testing::Test {
protected:
    PagerViewTick() {
        // The order matters: the port and the factory have to be known before CreateLines, which
        // calls the factory and so fills pLine. With one port there is one line, and its step
        // count is the turn count.
        EngineSetup setup;
        setup.linePorts = {3};
        engine.SetSetup(setup);
        engine.SetLineFactory([this] {
            auto line = std::make_unique<ClockedLine>(clock);
            // The engine gets the ownership and the test keeps a plain pointer, which is valid as
            // long as the engine keeps the line.
            pLine = line.get();
            return line;
        });
        steps.CreateLines(1);
        engine.SetStartupComplete();
        IdleHandler::Hooks hooks;
        hooks.statusDocument = [this] { return &doc; };
        idle.SetHooks(std::move(hooks));
        idle.StartEngineStep();
        // Puts the idle handler behind the view's tick and keeps its outcome, which OnTimer does
        // not return.
        services.runTurns = [this] { outcome = idle.ServerTick(); };
    }
    void InsertCommands(int count) {
        for (int index = 0; index < count; ++index) {
            // Ids run from 1 within each call of this helper; a count of 0 inserts nothing.
            CMoltraneMessage command(static_cast<std::uint32_t>(index + 1), "NET:test");
            command.Text = "[nothing()]";
            ASSERT_TRUE(engine.GetCommandQueue().InsertCommand(command));
        }
    }

    // The members depend on those above them: the line holds a reference to the clock, so the
    // clock must outlive the engine, and the document is built from the lists and steps.
    ManualClock clock;
    CPageEngine engine;
    PageEngineTurnSteps steps{engine};
    StatusFileLists statusLists = GetStatusFileLists(engine);
    CPagerDoc::Host host;
    CPagerDoc doc{statusLists, steps, host};
    IdleHandler idle;
    PagerViewLists lists{engine.GetActiveCalls(), engine.GetDoneCalls(), engine.GetValueStorage()};
    PagerViewServices services;
    IdleHandler::TickOutcome outcome = IdleHandler::TickOutcome::kIdle;
    ClockedLine* pLine = nullptr;
};

TEST_F(PagerViewTick, PagerViewTurnsByTheIdleRuleOnARealEngine) {
    using Outcome = IdleHandler::TickOutcome;
    ASSERT_NE(pLine, nullptr);
    // Each row gives the load and what one tick must make of it. In the last one a turn takes one
    // command and 1 ms, so after 20 turns the slice is used up, 80 of the 100 commands are left
    // and the outcome says that work is waiting.
    const struct {
        const char* name;
        int commands;
        bool lineActive;
        int msPerTurn;
        int turns;
        std::uint32_t commandsLeft;
        Outcome outcome;
    } cases[] = {
        {"idle: one turn a tick", 0, false, 0, 1, 0, Outcome::kIdle},
        {"a busy line: ten in a row", 0, true, 0, 10, 0, Outcome::kLineActive},
        {"50 commands back to back", 50, false, 0, 50, 0, Outcome::kIdle},
        {"100 commands: up to the 20 ms slice", 100, false, 1, 20, 80, Outcome::kWorkWaiting},
    };
    CPagerView view(lists, services);
    view.OnInitialUpdate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertCommands(c.commands);
        pLine->active = c.lineActive;
        pLine->msPerStep = c.msPerTurn;
        // The line lives through all the cases, so its count is set back to hold the turns of this
        // tick alone.
        pLine->steps = 0;
        view.OnTimer();
        EXPECT_EQ(pLine->steps, c.turns);
        EXPECT_EQ(engine.GetCommandQueue().GetPendingCount(), c.commandsLeft);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_TRUE(view.IsTickRunning());
        // What a slice left waits for the next tick.
        while (engine.GetCommandQueue().GetPendingCount() > 0) {
            // Turns that take no time do not use up the slice, so the rest drains quickly and the
            // next case starts with an empty queue.
            pLine->msPerStep = 0;
            view.OnTimer();
        }
    }

    // A tick from inside a turn (a modal loop in a line's step) does nothing.
    int nested = 0;
    pLine->active = false;
    pLine->steps = 0;
    pLine->duringStep = [&] {
        ++nested;
        view.OnTimer();
    };
    InsertCommands(3);
    view.OnTimer();
    // Three commands make three turns, each with one nested tick. Had a nested tick run turns of
    // its own, the steps would exceed 3.
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(pLine->steps, 3);
    EXPECT_EQ(engine.GetCommandQueue().GetPendingCount(), 0U);
    // The hook refers to local variables of this test, while the line lives on with the fixture,
    // so it is cleared before they go.
    pLine->duringStep = {};
}

// At a client width of 900 the send list ends mx short of the right edge
// and its second column takes the list's width less a scroll bar, two 3-D
// edges and 260.
TEST_F(ViewFixture, PagerViewWidth900SendListColumn) {
    CPagerView view(lists, {});
    view.resize(900, 600);
    view.OnInitialUpdate();
    const QTreeView& send = view.GetSendList();
    const int mx = QFontMetrics(view.font()).averageCharWidth() / 2;
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1 next to the margin
    // of half an average character.
    EXPECT_EQ(send.geometry().right(), 900 - mx - 1);
    const int scrollBar = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The 2 * 2 stands for two edges of 2 pixels; the 260 is what remains for the other columns.
    EXPECT_EQ(send.columnWidth(1), send.width() - scrollBar - 2 * 2 - 260);
    // The lines list is measured by the send list's width too, but keeps just 120 for its other
    // column.
    EXPECT_EQ(view.GetLinesList().columnWidth(0), send.width() - scrollBar - 2 * 2 - 120);
}

TEST(PagerView, StretchColumnsAtWidth900) {
    // The scroll bar of 16 and two edges of 2 leave 880 of the 900. Each list then takes off its
    // fixed part: 260 gives 620, 220 gives 660, 300 gives 580 and 120 gives 760.
    const ViewStretchWidths widths = ComputeStretchWidths(900, 16, 2);
    EXPECT_EQ(widths.send, 620);
    EXPECT_EQ(widths.message, 660);
    EXPECT_EQ(widths.log, 580);
    EXPECT_EQ(widths.lines, 760);
}

} // namespace
