// The flat pop-up menus: metrics from the menu font, the drawing pixel by
// pixel against a golden image, and the mnemonics.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "widgets/color_adjust.h"
#include "widgets/owner_draw_menu.h"
#include "widgets/tests/owner_draw_menu_support.h"
#include "widgets/tests/support/golden_image.h"

namespace {

TEST(OwnerDrawMenuTest, HeightsFromTheCharacterHeight) {
    struct Case {
        int characterHeight, item, separator;
    };
    // The rows fit max(20, h + 6) for an item and h / 2 + 2, in integers, for a separator: height
    // 13 gives 19, raised to 20, and 6 + 2 = 8; height 16 gives 22 and 10.
    for (const Case& c : {Case{13, 20, 8}, Case{16, 22, 10}, Case{8, 20, 6}, Case{14, 20, 9}}) {
        const OwnerDrawMenu::Heights heights = OwnerDrawMenu::MeasureHeights(c.characterHeight);
        EXPECT_EQ(heights.item, c.item) << c.characterHeight;
        EXPECT_EQ(heights.separator, c.separator) << c.characterHeight;
    }
}

// Real fonts of character heights 13 and 16 laid out by QMenu itself.
TEST(OwnerDrawMenuTest, QMenuLaysOutTheItemsWithTheseMetrics) {
    // Declared before the menus it prepares, so it outlives them.
    OwnerDrawMenu style;
    for (const auto& [characterHeight, item, separator] :
         {std::tuple{13, 20, 8}, std::tuple{16, 22, 10}}) {
        QFont font("DejaVu Sans");
        int pixelSize = 6;
        // A font's pixel size is not its character height, so the sizes from 6 to 39 are tried
        // until the metrics give the wanted height. If none fits, the ASSERT below ends the test.
        for (; pixelSize < 40; ++pixelSize) {
            font.setPixelSize(pixelSize);
            if (QFontMetrics(font).height() == characterHeight) {
                break;
            }
        }
        ASSERT_EQ(QFontMetrics(font).height(), characterHeight);
        QMenu menu;
        menu.setFont(font);
        QAction* open = menu.addAction("&Open\tCtrl+O");
        QAction* rule = menu.addSeparator();
        QAction* exit = menu.addAction("E&xit");
        style.Prepare(menu);
        // The menu is never shown, so it is polished and asked for its size hint before the item
        // rectangles are read.
        menu.ensurePolished();
        (void)menu.sizeHint();
        EXPECT_EQ(menu.actionGeometry(open).height(), item);
        EXPECT_EQ(menu.actionGeometry(rule).height(), separator);
        // Every item as wide as the widest label and accelerator + 42.
        const QFontMetrics metrics(font);
        // The label and accelerator maxima are taken separately, so Exit gets room for Ctrl+O
        // although it has no accelerator. The & markers and the tab take no width.
        const int width =
            std::max(metrics.horizontalAdvance("Open"), metrics.horizontalAdvance("Exit")) +
            metrics.horizontalAdvance("Ctrl+O") + 42;
        EXPECT_EQ(OwnerDrawMenu::ItemWidth(menu), width);
        EXPECT_EQ(menu.actionGeometry(open).width(), width);
        EXPECT_EQ(menu.actionGeometry(exit).width(), width);
    }
}

TEST(OwnerDrawMenuTest, DefaultItemMeasuresBold) {
    QMenu menu;
    menu.addAction("Ab");
    QAction* wide = menu.addAction("Wwwwwwww");
    const int normal = OwnerDrawMenu::ItemWidth(menu);
    menu.setDefaultAction(wide);
    EXPECT_GT(OwnerDrawMenu::ItemWidth(menu), normal);
}

TEST(OwnerDrawMenuTest, GoldenPopup) {
    OwnerDrawMenu style;
    SampleMenu menu;
    style.Prepare(menu);
    EXPECT_TRUE(OwnerDrawMenu::IsOwnerDrawn(menu));
    (void)menu.sizeHint();
    // DrawAllItems takes the row heights from the laid-out menu, so a change in the metrics shows
    // up here too, as a size difference.
    EXPECT_TRUE(GoldenImage::Matches(menu.DrawAllItems(), "owner_draw_menu_items"));
}

TEST(OwnerDrawMenuTest, DrawingFollowsTheColourRules) {
    SampleMenu menu;
    const QPalette palette = menu.palette();
    const QColor face = palette.color(QPalette::Button);
    const QColor highlight = palette.color(QPalette::Highlight);
    const QRect rect(0, 0, 120, 20);
    QImage image(rect.size(), QImage::Format_RGB32);
    {
        // The block ends the painter before the pixels are read and before the next painter opens
        // on the same image.
        QPainter painter(&image);
        OwnerDrawMenuItem item;
        item.label = "&Open";
        OwnerDrawMenu::DrawItem(painter, rect, item, false, palette);
    }
    EXPECT_EQ(QColor(image.pixel(0, 0)), AdjustColor(face, 20, 0));
    // Columns 0 to 21 form the strip on the left; from column 22 on, the lighter background
    // begins.
    EXPECT_EQ(QColor(image.pixel(21, 19)), AdjustColor(face, 20, 0));
    EXPECT_EQ(QColor(image.pixel(22, 0)), AdjustColor(face, 75, 0));
    {
        QPainter painter(&image);
        OwnerDrawMenuItem item;
        // No label is set, so the pixel at (60, 10) shows the bare highlight fill.
        item.checked = true;
        OwnerDrawMenu::DrawItem(painter, rect, item, true, palette);
    }
    EXPECT_EQ(QColor(image.pixel(0, 0)), highlight); // the highlight's frame
    EXPECT_EQ(QColor(image.pixel(119, 19)), highlight);
    EXPECT_EQ(QColor(image.pixel(60, 10)), AdjustColor(highlight, 70, -57));
    EXPECT_EQ(QColor(image.pixel(1, 1)), highlight); // the check box's frame, (1, 1) to (19, 18)
    EXPECT_EQ(QColor(image.pixel(19, 1)), highlight);
    EXPECT_EQ(QColor(image.pixel(1, 18)), highlight);
    EXPECT_EQ(QColor(image.pixel(2, 2)), AdjustColor(highlight, 50, -50));
    {
        QPainter painter(&image);
        OwnerDrawMenuItem item;
        item.separator = true;
        OwnerDrawMenu::DrawItem(painter, QRect(0, 0, 120, 8), item, false, palette);
    }
    // The rule runs from x 30 to 118 in row 4 of 8; 29 and 119 are the pixels just outside it.
    // Rows from 8 down still hold the previous drawing.
    EXPECT_EQ(QColor(image.pixel(30, 4)), AdjustColor(face, -18, 0));
    EXPECT_EQ(QColor(image.pixel(118, 4)), AdjustColor(face, -18, 0));
    EXPECT_EQ(QColor(image.pixel(29, 4)), AdjustColor(face, 75, 0));
    EXPECT_EQ(QColor(image.pixel(119, 4)), AdjustColor(face, 75, 0));
}

TEST(OwnerDrawMenuTest, Mnemonics) {
    SampleMenu menu;
    struct Case {
        QChar character;
        unsigned answer;
    };
    // A hit has 2 in the high word and the item's position in the low one. The separator counts as
    // position 2, so Leitungen is 3, and the disabled Speichern still answers. Case is ignored: ö
    // finds Öffnen.
    const Case cases[] = {
        {u'ö', (2U << 16) | 0},
        {u'S', (2U << 16) | 1},
        {u'l', (2U << 16) | 3},
        {u'd', 0}, // "&&Drucken" has none
        {u'x', 0}, // "X" has no marker
        {u'e', (2U << 16) | 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnerDrawMenu::OnMenuChar(menu, c.character), c.answer)
            << QString(c.character).toStdString();
    }
}

TEST(OwnerDrawMenuTest, TypedMnemonicRunsItsItem) {
    OwnerDrawMenu style;
    SampleMenu menu;
    style.Prepare(menu);
    QSignalSpy print(menu.print, &QAction::triggered);
    QSignalSpy exit(menu.exit, &QAction::triggered);
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(&menu, Qt::Key_D);
    // The doubled ampersand is a literal one, so D matches no mnemonic and the menu stays open for
    // the next key.
    EXPECT_EQ(print.count(), 0);
    EXPECT_TRUE(menu.isVisible());
    QTest::keyClick(&menu, Qt::Key_E);
    EXPECT_EQ(exit.count(), 1);
    EXPECT_FALSE(menu.isVisible());
}

} // namespace
