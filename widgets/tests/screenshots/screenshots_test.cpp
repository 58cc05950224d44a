// Screenshots of the drawn controls for a person to look at (CTest label
// "screenshots"); they check only that the files were written.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "widgets/owner_draw_menu.h"
#include "widgets/syntax_colored_edit.h"
#include "widgets/tests/owner_draw_menu_support.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

TEST(Screenshots, OwnerDrawMenuPopup) {
    // Declared before the menu it prepares, so it outlives that menu.
    OwnerDrawMenu style;
    SampleMenu menu;
    style.Prepare(menu);
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Makes the checked item the highlighted one; the events are then processed before the picture
    // is taken.
    menu.setActiveAction(menu.lines);
    QApplication::processEvents();
    const QImage popup = menu.grab().toImage();
    EXPECT_FALSE(ScreenshotWriter::Write(popup, "owner_draw_menu_popup").isEmpty());
    // Fast transformation repeats each pixel as a 3 by 3 block, so single pixels stay sharp;
    // smooth scaling would blend them.
    EXPECT_FALSE(ScreenshotWriter::Write(
                     popup.scaled(popup.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                     "owner_draw_menu_popup_x3")
                     .isEmpty());
    const QImage items = menu.DrawAllItems();
    EXPECT_FALSE(ScreenshotWriter::Write(
                     items.scaled(items.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                     "owner_draw_menu_items_x3")
                     .isEmpty());
}

TEST(Screenshots, SyntaxColoredScript) {
    CSyntaxColoredEdit edit(nullptr, 1114);
    edit.Initialize();
    // Initialize has set the keywords by now. The script mixes the token kinds, and the comment
    // opened in its sixth line is never closed: it runs to that line's end only, so ELSE below is
    // a keyword again.
    edit.setPlainText("(* Zyklusprogramm: Pegel prüfen *)\n"
                      "IF %I1 AND NOT %I2 THEN\n"
                      "\tx := LEN('Pegel hoch');\n"
                      "\tQIMPULSE(%Q3, 50);\n"
                      "ELSIF y = 16#FF THEN\n"
                      "\tz := FILETEXT('C:\\log.txt', FT_FirstLine); (* offen\n"
                      "ELSE\n"
                      "\tok := FALSE;\n"
                      "END_IF");
    edit.resize(520, 200);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    EXPECT_FALSE(ScreenshotWriter::Write(edit, "syntax_colored_edit").isEmpty());
}

} // namespace
