// Placement on a screen of a known size (1280 by 1024 under run-under-xvfb,
// no window manager, so outer and inner rectangles of a window agree), and
// list filling from string resources.
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "base/resource_texts.h"
#include "widgets/window_placement.h"

namespace {

// Each test gets a freshly built and shown main window at (100, 100), 600 by 400, so the expected
// points can be worked out by hand. The tests add their own dialogs as locals, which are destroyed
// before the fixture's window and so are never deleted by their parent.
class PositionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed fatal assertion in SetUp keeps the test body from running, so a different
        // screen is reported once here and not as a series of wrong positions.
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 1024));
        main.setGeometry(100, 100, 600, 400);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        // The window system applies geometry asynchronously, so the comparison is retried until
        // the rectangle has arrived. Placement reads it straight away.
        QTRY_COMPARE(main.geometry(), QRect(100, 100, 600, 400));
    }

    QMainWindow main;
};

TEST_F(PositionDialogTest, PlacesInTheMainWindowsClientArea) {
    struct Case {
        unsigned flags;
        QSize size;
        QPoint expected;
    };
    // Every dialog with 200 by 100 fits the client area. For the right edge, x is 100 + 600 - 200
    // - 32 = 468 and the centred y is 100 + (400 - 100) / 2 = 250. At the bottom, y is 100 + 400 -
    // 100 - 64 = 336. The 600 by 400 case shows that an exact fit still counts as fitting.
    const Case cases[] = {
        {kPlaceCentre, {200, 100}, {300, 250}},
        {kPlaceRight, {200, 100}, {468, 250}}, // one icon width (32) inside
        {kPlaceLeft, {200, 100}, {132, 250}},
        {kPlaceBottomRight, {200, 100}, {468, 336}}, // two icon heights above the bottom
        {kPlaceBottomRight | kPlaceNoMargins, {200, 100}, {500, 400}},
        {7, {200, 100}, {100, 250}}, // another low byte: the area's left edge
        {kPlaceCentre | kPlaceRepaint, {600, 400}, {100, 100}},
        {kPlaceCentre, {700, 300}, {290, 362}}, // larger than the main window: the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.flags << " " << c.size.width() << "x" << c.size.height());
        QDialog dialog(&main);
        dialog.resize(c.size);
        PositionDialog(&dialog, c.flags);
        EXPECT_EQ(dialog.pos(), c.expected);
    }
}

TEST_F(PositionDialogTest, FallsBackToTheOuterRectangleThenTheScreen) {
    QMenuBar* bar = main.menuBar();
    bar->addMenu("&Datei");
    bar->show();
    QTRY_VERIFY(bar->height() > 0);
    const int clientHeight = 400 - bar->height();
    QDialog dialog(&main);
    dialog.resize(200, clientHeight + 10); // taller than the client area, not than the window
    PositionDialog(&dialog, kPlaceCentre);
    // The dialog is now centred in the full 400 pixel height, so the bar's height no longer shifts
    // its top edge down.
    EXPECT_EQ(dialog.pos(), QPoint(300, 100 + (400 - clientHeight - 10) / 2));
    // Placing the same dialog again works from its new size. It fits below the menu bar now, so
    // the client area is used once more.
    dialog.resize(200, 100);
    PositionDialog(&dialog, kPlaceCentre);
    EXPECT_EQ(dialog.pos(), QPoint(300, 100 + bar->height() + (clientHeight - 100) / 2));
}

TEST_F(PositionDialogTest, MinimisedMainWindowCentresOnTheScreen) {
    main.showMinimized();
    QDialog dialog(&main);
    dialog.resize(200, 100);
    PositionDialog(&dialog, kPlaceCentre);
    // Centred on the screen, this is (1280 - 200) / 2 = 540 and (1024 - 100) / 2 = 462.
    EXPECT_EQ(dialog.pos(), QPoint(540, 462));
}

TEST_F(PositionDialogTest, FrontAndTopmostShowTheWindow) {
    QDialog front(&main);
    front.resize(200, 100);
    PositionDialog(&front, kPlaceToFront);
    EXPECT_TRUE(front.isVisible());
    EXPECT_FALSE(front.windowFlags() & Qt::WindowStaysOnTopHint);
    QDialog topmost(&main);
    topmost.resize(200, 100);
    PositionDialog(&topmost, kPlaceTopmost);
    EXPECT_TRUE(topmost.isVisible());
    EXPECT_TRUE(topmost.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(PositionWindowTest, PlacesOnTheWholeScreen) {
    struct Case {
        unsigned flags;
        QPoint expected;
    };
    // Unlike a dialog, the window keeps the same margin on both axes: y is 1024 - 100 - 32 = 892
    // at the bottom right.
    const Case cases[] = {
        {kPlaceCentre, {540, 462}},
        {kPlaceRight, {1048, 462}},
        {kPlaceLeft, {32, 462}},
        {kPlaceBottomRight, {1048, 892}}, // one icon width from each edge
        {kPlaceBottomRight | kPlaceNoMargins, {1080, 924}},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(200, 100);
        PositionWindow(&window, c.flags);
        EXPECT_EQ(window.pos(), c.expected) << std::hex << c.flags;
    }
}

TEST(FillFromResourceTest, StopsAtTheFirstEmptyItem) {
    ResourceTexts::Instance().AddModule("widgets-test",
                                        {{5001, "a;b;;c"}, {5002, "Rot|Grün|Blau"}});
    QComboBox combo;
    // Field 3 of "a;b;;c" is empty and ends the filling, so "c" is never added.
    FillComboFromResource(&combo, 5001, ';');
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), "a");
    EXPECT_EQ(combo.itemText(1), "b");
    FillComboFromResource(&combo, 4999, ';'); // no such resource: nothing added
    EXPECT_EQ(combo.count(), 2);
    QListWidget list;
    FillListFromResource(&list, 5002, '|');
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(1)->text(), QString::fromUtf8("Grün"));
    QComboBox fromText;
    FillComboFromText(&fromText, "x,y", ',');
    EXPECT_EQ(fromText.count(), 2);
    // The resource table is a shared instance that outlives this test, so the module is taken out
    // again.
    ResourceTexts::Instance().RemoveModule("widgets-test");
}

} // namespace
