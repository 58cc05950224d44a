// The start window: its size and flags, its picture, and its end on the
// moved clock, at a key press (not at a character alone) and at a click.
#include <QInputMethodEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include "components/panterin/panterin.h"
#include "components/panterin/pictures.h"
#include "components/panterin/splash_wnd.h"
#include "components/panterin/tests/panterin_test_support.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

using panterin::DialogMethods;
using panterin::Environment;

// The window destroys itself, so a test holds it in a QPointer, which turns null at that moment.
// qWaitFor keeps the event loop running meanwhile, so the window's timer and deferred deletion can
// work; false means it still exists after 2000 ms.
bool Gone(const QPointer<CSplashWnd>& window) {
    return QTest::qWaitFor([&] { return window.isNull(); }, 2000);
}

TEST(SplashWnd, ShowsTopmost500By400AndGoesAfter3000MsOfTheClock) {
    ManualClock clock;
    QPointer<CSplashWnd> window = new CSplashWnd(panterin::OwnPicture(1));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(500, 400));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(ScreenshotWriter::Write(*window, QStringLiteral("splash_own_picture")).isEmpty());
    // One millisecond short of the 3000. CheckLifetime is called directly, so the check has surely
    // run at this time and the test need not wait for the window's timer.
    clock.Advance(2999);
    window->CheckLifetime();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    clock.Advance(1);
    // The window's own check timer sees the clock.
    EXPECT_TRUE(Gone(window));
}

TEST(SplashWnd, AKeyPressEndsItButACharacterAloneDoesNot) {
    QPointer<CSplashWnd> window = new CSplashWnd(panterin::OwnPicture(1));
    // A committed string arrives as an input method event, with no key press behind it, so this is
    // a character alone.
    QInputMethodEvent character;
    character.setCommitString(QStringLiteral("a"));
    QCoreApplication::sendEvent(window, &character);
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    QTest::keyClick(window.data(), Qt::Key_Space);
    EXPECT_TRUE(Gone(window));
}

TEST(SplashWnd, EachMouseButtonEndsIt) {
    // A click ends its window, so each button needs a new one; the streamed button tells which
    // round failed.
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
        QPointer<CSplashWnd> window = new CSplashWnd(panterin::OwnPicture(1));
        QTest::mouseClick(window.data(), button);
        EXPECT_TRUE(Gone(window)) << button;
    }
}

TEST(SplashWnd, PictureFromTheSplashFileTheResourceOrTheOwnOne) {
    TempFolder folder;
    ::mkdir(folder.Path("bin").c_str(), 0700);
    panterin_test::WriteText(folder.Path("bin/prog"), "x");
    const DialogMethods methods(Environment::ForLibrary(folder.Path("lib")), false);
    // "#" with no number and "#0" give the default resource 1, which the test
    // program lacks: the own picture 1.
    EXPECT_EQ(methods.SplashPicture(folder.Path("bin/prog"), "#"), panterin::OwnPicture(1));
    EXPECT_EQ(methods.SplashPicture(folder.Path("bin/prog"), "#0"), panterin::OwnPicture(1));
    // Compared with what the loader itself gives for 2, so the expectation does not depend on how
    // that resource looks.
    EXPECT_EQ(methods.SplashPicture(folder.Path("bin/prog"), "#2"),
              panterin::LoadResourcePicture(2));
    // The call below repeats the arguments of the one above; only the file beside the program is
    // new, so the changed result shows that the file goes before the number.
    panterin_test::WriteText(folder.Path("bin/SPLASH.BMP"),
                             panterin_test::MakeBitmap(50, 40, 10, 200, 10));
    const QImage file = methods.SplashPicture(folder.Path("bin/prog"), "#2");
    EXPECT_EQ(file.size(), QSize(50, 40));
    EXPECT_EQ(file.pixelColor(5, 5), QColor(10, 200, 10));
}

TEST(SplashWnd, SplashMethodReturnsAtOnceAndTheWindowEndsOnTheClock) {
    ManualClock clock;
    CPanterin* panterin = new CPanterin(Environment::ForLibrary("/nonexistent"));
    EXPECT_EQ(panterin->Splash("/nonexistent/prog", "#2"), S_OK);
    // The component is released while the window still shows: the window must not depend on the
    // object that opened it.
    panterin->Release();
    QPointer<CSplashWnd> window;
    // Splash hands out no pointer to its window, so the test looks for it among the application's
    // top-level widgets.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* splash = qobject_cast<CSplashWnd*>(top))
            window = splash;
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->Picture(), panterin::LoadResourcePicture(2));
    clock.Advance(3000);
    EXPECT_TRUE(Gone(window));
}

} // namespace
