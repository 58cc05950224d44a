// The test dialog of one service, opened with "&Test" from the settings
// dialog: counts and slider, the refresh, outputs set and pulsed, and the
// messages of a service that does not load or open.
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include <atomic>

#include "comm/tambrel_testing.h"

#include "iomanager/dialogs/dialog_texts.h"
#include "iomanager/dialogs/tests/dialog_fixture.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace pivdex_dialogs_test {
namespace {

namespace texts = pivdex_dialogs::texts;

// Drives the test dialog of a service inside a modal run: RunTest clicks c7 in the settings
// dialog, hands the test dialog to the lambda of the test, closes it with c1 and leaves the
// settings with Escape. Refresh and impulse steps are called by name, and the library's clock
// reads the counter below, so impulse time passes when a test adds to it. The last two tests
// script their own steps, because a message box comes up there in place of the test dialog.
std::atomic<std::uint32_t> g_ticks{1000000};

// The count starts far from zero and is not reset between tests; the impulse test leaves it 1200
// higher.
std::uint32_t TestTicks() {
    return g_ticks.load();
}

class IoServiceDialog : public DialogFixture {
protected:
    // The base fixture is built before the source is set and torn down after it is withdrawn, so
    // TestTicks is not left installed for tests outside this fixture.
    IoServiceDialog() { TambrelTestingSetTickSource(&TestTicks); }
    ~IoServiceDialog() override { TambrelTestingSetTickSource(nullptr); }

    void LoadAlpha(int inputs, int outputs) {
        Configure({"ALPHA"});
        alpha = copy.Simulator("ALPHA");
        // The counts are set before Load because the manager keeps a count once it has asked for
        // it; a later change could go unseen.
        alpha.SetCounts(inputs, outputs);
        Load();
    }

    // "&Test" on the first service, `act` on its test dialog, then both close.
    void RunTest(const std::function<void(QWidget&)>& act) {
        ModalDriver driver;
        driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c7"); })
            .On("IoServiceTestDialog",
                [&](QWidget& test) {
                    // A failing ASSERT in act leaves only act itself. c1 is still clicked, so the
                    // nested dialog ends and RunConfig can return.
                    act(test);
                    Click(test, "c1");
                })
            .On("IoServicesDialog",
                [](QWidget& settings) { QTest::keyClick(&settings, Qt::Key_Escape); });
        RunConfig(driver);
    }

    // The slot is found by its name at run time. If it is renamed, invokeMethod returns false,
    // nothing is refreshed, and the failure shows only in the checks that follow.
    static void Tick(QWidget& test) { QMetaObject::invokeMethod(&test, "OnTimer"); }
    // A click on the box itself, where its indicator is.
    static void ClickOutput(QWidget& test, const char* id) {
        // QCheckBox reacts only inside its click rectangle, so the centre of a box much wider than
        // its text could miss it.
        auto& box = Child<QCheckBox>(test, id);
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(6, box.height() / 2));
    }

    // Not bound to a simulator until LoadAlpha or the test itself assigns it.
    pivdex_test::SimulatorControl alpha;
};

// The larger count decides the slider: 24 outputs less 16 visible rows leave 8 as the last
// position.
TEST_F(IoServiceDialog, FourInputsAndTwentyFourOutputsSlideZeroToEight) {
    LoadAlpha(4, 24);
    RunTest([](QWidget& test) {
        EXPECT_EQ(test.windowTitle(), QString::fromUtf8(texts::kTestCaption));
        EXPECT_EQ(Child<QLabel>(test, "c1018").text(), "4");
        EXPECT_EQ(Child<QLabel>(test, "c1019").text(), "24");
        // No refresh has run yet, so the state is still unknown here.
        EXPECT_EQ(Child<QLabel>(test, "c1016").text(), QString::fromUtf8(texts::kUnknownState));
        auto& slider = Child<QSlider>(test, "c1038");
        EXPECT_TRUE(slider.isEnabled());
        EXPECT_EQ(slider.minimum(), 0);
        EXPECT_EQ(slider.maximum(), 8);
        ScreenshotWriter::Write(test, "pivdex_test_dialog");
    });
}

TEST_F(IoServiceDialog, SixteenRowsOrFewerNeedNoSlider) {
    LoadAlpha(16, 8);
    RunTest([](QWidget& test) { EXPECT_FALSE(Child<QSlider>(test, "c1038").isEnabled()); });
}

TEST_F(IoServiceDialog, RefreshRenumbersAndShowsInputsOutputsAndState) {
    LoadAlpha(30, 30);
    RunTest([this](QWidget& test) {
        alpha.SetInput(9, 1);
        Child<QSlider>(test, "c1038").setValue(8);
        EXPECT_EQ(Child<QLabel>(test, "c1039").text(), "1"); // not before the refresh
        Tick(test);
        // Labels count from one, channels from zero. With the slider at 8 the first row shows 8 +
        // 1 = 9 and the last, row 15, shows 8 + 15 + 1 = 24.
        EXPECT_EQ(Child<QLabel>(test, "c1039").text(), "9");
        EXPECT_EQ(Child<QCheckBox>(test, "c1036").text(), "24");
        // Row 1 is input 9 (the tenth); the second block starts at id 1021.
        EXPECT_TRUE(Child<QRadioButton>(test, "c1009").isChecked());
        EXPECT_FALSE(Child<QRadioButton>(test, "c1008").isChecked());
        EXPECT_EQ(Child<QLabel>(test, "c1016").text(), "bereit");
        // An output set elsewhere shows on its box.
        pivdex->SetOutput(10, 1);
        Tick(test);
        // ALPHA is the only service, so global output 10 is also its channel 10, which lies in row
        // 10 - 8 = 2.
        EXPECT_TRUE(Child<QCheckBox>(test, "c1002").isChecked());
        alpha.ForceState(1);
        Tick(test);
        EXPECT_EQ(Child<QLabel>(test, "c1016").text(), "initialisieren");
        // A state without a text of its own appears as its number.
        alpha.ForceState(7);
        Tick(test);
        EXPECT_EQ(Child<QLabel>(test, "c1016").text(), "7");
        // Ends the forcing, so the dialogs close with the service's own state.
        alpha.ForceState(-1);
    });
}

TEST_F(IoServiceDialog, ClickingAnOutputSetsIt) {
    LoadAlpha(8, 8);
    RunTest([this](QWidget& test) {
        ClickOutput(test, "c1003");
        EXPECT_EQ(alpha.Output(3), 1);
        ClickOutput(test, "c1003");
        EXPECT_EQ(alpha.Output(3), 0);
    });
}

TEST_F(IoServiceDialog, AutomaticCopiesAnInputToItsOutputOnTheNextTick) {
    LoadAlpha(8, 8);
    RunTest([this](QWidget& test) {
        Child<QCheckBox>(test, "c1017").setChecked(true);
        alpha.SetInput(2, 1);
        // Setting the input alone copies nothing; the copy is made by the tick, which also has to
        // show the new output on its box.
        EXPECT_EQ(alpha.Output(2), 0);
        Tick(test);
        EXPECT_EQ(alpha.Output(2), 1);
        EXPECT_TRUE(Child<QCheckBox>(test, "c1002").isChecked());
        alpha.SetInput(2, 0);
        Tick(test);
        EXPECT_EQ(alpha.Output(2), 0);
    });
}

TEST_F(IoServiceDialog, AnImpulseEndsAfterOneSecond) {
    LoadAlpha(8, 8);
    RunTest([this](QWidget& test) {
        Child<QCheckBox>(test, "c1020").setChecked(true);
        ClickOutput(test, "c1000");
        EXPECT_EQ(alpha.Output(0), 1);
        auto advance = [&](std::uint32_t ms) {
            // Steps of 50 ms are shorter than the 100 ms tick on which impulses end, so no tick is
            // jumped over.
            for (std::uint32_t step = 0; step < ms; step += 50) {
                g_ticks += 50;
                QMetaObject::invokeMethod(&test, "OnImpulseTick");
            }
        };
        advance(1000);
        EXPECT_EQ(alpha.Output(0), 1) << "ended early";
        advance(200); // the 55 ms the timer adds, up to the next 100 ms tick
        EXPECT_EQ(alpha.Output(0), 0);
    });
}

TEST_F(IoServiceDialog, AServiceThatDoesNotStartSaysSo) {
    struct Case {
        int state; // forced after the failed open; -1: as the open leaves it
        QString text;
    };
    const QString cannotStart = QString::fromUtf8(texts::kCannotStart);
    const std::vector<Case> cases{
        {-1, cannotStart},
        {4, cannotStart + "\n" + QString::fromUtf8(texts::kInvalidConfiguration)},
    };
    Configure({"ALPHA"});
    alpha = copy.Simulator("ALPHA");
    Load();
    for (const Case& item : cases) {
        // The open fails in both cases; only a forced state that has a text of its own adds a
        // second line to the message.
        alpha.SetOpenResult(5);
        alpha.ForceState(item.state);
        QString message;
        ModalDriver driver;
        driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c7"); })
            .On("QMessageBox",
                [&](QWidget& box) {
                    // Checked before Answer, which takes the text and ends the box.
                    EXPECT_EQ(static_cast<QMessageBox&>(box).icon(), QMessageBox::Critical);
                    Answer(message, QMessageBox::Ok)(box);
                })
            .On("IoServicesDialog",
                [](QWidget& settings) { QTest::keyClick(&settings, Qt::Key_Escape); });
        RunConfig(driver);
        EXPECT_EQ(message, item.text);
    }
}

// No file stands behind MISSING, so the failure comes at loading and has another text than a
// failed open.
TEST_F(IoServiceDialog, AServiceThatDoesNotLoadSaysSo) {
    copy.WriteConfiguration("[Pivdex]\nService1=MISSING\n");
    Load();
    QString message;
    ModalDriver driver;
    driver.On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c7"); })
        .On("QMessageBox", Answer(message, QMessageBox::Ok))
        .On("IoServicesDialog",
            [](QWidget& settings) { QTest::keyClick(&settings, Qt::Key_Escape); });
    RunConfig(driver);
    EXPECT_EQ(message, QString::fromUtf8(texts::kCannotLoad));
}

} // namespace
} // namespace pivdex_dialogs_test
