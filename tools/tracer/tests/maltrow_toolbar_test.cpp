// The toolbar's pictures on its buttons and in the flat menus beside the
// same commands.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

#include "tools/tracer/maltrow_toolbar_images.h"
#include "tools/tracer/tests/maltrow_fixture.h"
#include "widgets/owner_draw_menu.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Brings an icon to the toolbar's size and one fixed pixel format. Images made here can then be
// compared with == or pixel by pixel.
QImage Picture(const QIcon& icon) {
    return icon.pixmap(kMaltrowImageSide, kMaltrowImageSide)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Whether the menu's item shows `picture` with its top left at (3, 3) of
// the item, comparing the picture's opaque pixels.
bool ItemShows(const QImage& menuImage, const QRect& item, const QImage& picture) {
    int opaque = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            // Pixels that are partly transparent mix with the menu's background, so their final
            // colour cannot be foretold and they are left out.
            if (qAlpha(pixel) != 255) {
                continue;
            }
            ++opaque;
            if (menuImage.pixel(item.left() + 3 + x, item.top() + 3 + y) != pixel) {
                return false;
            }
        }
    }
    // A picture without a single opaque pixel would match any background, so it counts as not
    // shown.
    return opaque > 0;
}

// Compares the raw menu text, so the caller has to include the ampersand, as in "&File". Gives
// null if no entry has that text.
QMenu* TopMenu(CMaltrowFrame& frame, const QString& text) {
    for (QAction* action : frame.menuBar()->actions()) {
        if (action->text() == text) {
            return action->menu();
        }
    }
    return nullptr;
}

} // namespace

TEST(MaltrowApp, EveryToolbarCommandCarriesItsOwnPicture) {
    TempFolder folder;
    // The settings file lies in a temporary folder, so the user's own settings neither change the
    // result nor get changed.
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    CMaltrowFrame frame(settings);
    // The order is part of the test: the n-th entry here must be the n-th button from the left.
    const std::vector<std::pair<QString, MaltrowImage>> commands = {
        {"Log To File...", MaltrowImage::LogToFile},
        {"Save As...", MaltrowImage::SaveAs},
        {"Print", MaltrowImage::Print},
        {"Stop Display", MaltrowImage::Stop},
        {"Clear Screen", MaltrowImage::Clear},
        {"Mark...", MaltrowImage::Mark},
        {"Serial Data", MaltrowImage::SerialData},
        {"Modem", MaltrowImage::Modem},
        {"ISDN", MaltrowImage::Isdn},
        {"Protocol States", MaltrowImage::ProtocolStates},
        {"Protocol User", MaltrowImage::ProtocolUser},
        {"Small Font", MaltrowImage::SmallFont},
        {"Long Lines", MaltrowImage::LongLines},
        {"Timestamps", MaltrowImage::Timestamps},
        {"Automatic On Top", MaltrowImage::AutoOnTop},
        {"Always On Top", MaltrowImage::AlwaysOnTop},
        {"About Maltrow...", MaltrowImage::About},
    };
    auto* toolbar = frame.findChild<QToolBar*>(QStringLiteral("toolbar"));
    ASSERT_NE(toolbar, nullptr);
    std::vector<QAction*> buttons;
    for (QAction* action : toolbar->actions()) {
        // Separators are actions of the toolbar too and would shift the count.
        if (!action->isSeparator()) {
            buttons.push_back(action);
        }
    }
    // Has to be an ASSERT, because the loop indexes both lists with the same number.
    ASSERT_EQ(buttons.size(), commands.size());
    for (std::size_t n = 0; n < commands.size(); ++n) {
        const auto& [name, image] = commands[n];
        QAction* action = frame.FindAction(name);
        ASSERT_NE(action, nullptr) << name.toStdString();
        // Compares pointers: the button and the menu entry must be one and the same action, so
        // that checked and enabled states cannot drift apart.
        EXPECT_EQ(buttons[n], action) << name.toStdString();
        EXPECT_EQ(Picture(action->icon()), Picture(MaltrowToolbarImage(image)))
            << name.toStdString();
        auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_FALSE(button->icon().isNull()) << name.toStdString();
        QImage drawn = Picture(action->icon());
        // Compares each picture with all the earlier ones, so every pair is covered once; 17
        // commands make 136 comparisons.
        for (std::size_t other = 0; other < n; ++other) {
            EXPECT_NE(drawn, Picture(MaltrowToolbarImage(commands[other].second)))
                << name.toStdString() << " looks like " << commands[other].first.toStdString();
        }
    }
    // The pictures four times enlarged, for the eye.
    QImage strip(static_cast<int>(commands.size()) * 72, 72, QImage::Format_ARGB32);
    strip.fill(Qt::lightGray);
    {
        // The block ends the painter before the image is written, since an image should not be
        // used elsewhere while a painter is active on it.
        QPainter painter(&strip);
        for (std::size_t n = 0; n < commands.size(); ++n) {
            painter.drawImage(QRect(static_cast<int>(n) * 72 + 4, 4, 64, 64),
                              Picture(MaltrowToolbarImage(commands[n].second)));
        }
    }
    EXPECT_FALSE(
        ScreenshotWriter::Write(strip, QStringLiteral("maltrow_toolbar_images")).isEmpty());
    // A command without a button has no picture.
    EXPECT_TRUE(frame.FindAction(QStringLiteral("Copy Screen"))->icon().isNull());
}

TEST(MaltrowApp, TheFlatMenusDrawTheToolbarPictures) {
    TempFolder folder;
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    CMaltrowFrame frame(settings);
    frame.resize(800, 500);
    frame.show();
    // Goes through the menu bar and one level of submenus, so a menu added later without the flat
    // drawing fails here.
    for (QAction* top : frame.menuBar()->actions()) {
        ASSERT_NE(top->menu(), nullptr);
        EXPECT_TRUE(OwnerDrawMenu::IsOwnerDrawn(*top->menu())) << top->text().toStdString();
        for (QAction* item : top->menu()->actions()) {
            if (item->menu()) {
                EXPECT_TRUE(OwnerDrawMenu::IsOwnerDrawn(*item->menu()))
                    << item->text().toStdString();
            }
        }
    }
    QMenu* file = TopMenu(frame, QStringLiteral("&File"));
    ASSERT_NE(file, nullptr);
    // popup returns at once, unlike exec, so the test can go on. Processing the events then lets
    // the menu be laid out and painted before it is grabbed.
    file->popup(frame.mapToGlobal(QPoint(0, 0)));
    QApplication::processEvents();
    const QImage drawn = file->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // An unchecked item with a button and a checkable one, both unselected.
    for (const char* name : {"Log To File...", "Stop Display", "Save As...", "Print"}) {
        QAction* action = frame.FindAction(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        // The item's rectangle and the grabbed image use the same coordinates, those of the menu,
        // so no conversion is needed.
        EXPECT_TRUE(ItemShows(drawn, file->actionGeometry(action), Picture(action->icon())))
            << name;
    }
    // Without a button the icon column stays one colour.
    const QRect copy = file->actionGeometry(frame.FindAction(QStringLiteral("Copy Screen")));
    // The column is 22 pixels wide: a picture of 16 with 3 pixels on each side. A set keeps each
    // colour once, so a size of 1 means that nothing was drawn there.
    std::set<QRgb> column;
    for (int y = copy.top(); y <= copy.bottom(); ++y) {
        for (int x = copy.left(); x < copy.left() + 22; ++x) {
            column.insert(drawn.pixel(x, y));
        }
    }
    EXPECT_EQ(column.size(), 1u);
    EXPECT_FALSE(
        ScreenshotWriter::Write(frame, QStringLiteral("maltrow_toolbar_window")).isEmpty());
    EXPECT_FALSE(ScreenshotWriter::Write(drawn, QStringLiteral("maltrow_file_menu")).isEmpty());
    // The selected item and the checked ones of the view menu, for the eye.
    file->setActiveAction(frame.FindAction(QStringLiteral("Stop Display")));
    QApplication::processEvents();
    EXPECT_FALSE(
        ScreenshotWriter::Write(*file, QStringLiteral("maltrow_file_menu_selected")).isEmpty());
    file->hide();
    QMenu* view = TopMenu(frame, QStringLiteral("&View"));
    ASSERT_NE(view, nullptr);
    view->popup(frame.mapToGlobal(QPoint(100, 0)));
    QApplication::processEvents();
    EXPECT_FALSE(ScreenshotWriter::Write(*view, QStringLiteral("maltrow_view_menu")).isEmpty());
    view->hide();
}

TEST(MaltrowApp, TheViewsPopUpIsFlatWithThePictures) {
    TempFolder folder;
    MaltrowSettings settings(folder.Path("maltrow.cfg"));
    settings.LoadSettings();
    CMaltrowFrame frame(settings);
    frame.resize(800, 500);
    frame.show();
    QStringList items;
    bool flat = false;
    bool pictured = false;
    // The timer has to be set before the signal is emitted: the pop-up runs its own event loop
    // inside that call, and the timer fires there. Without it nothing would close the menu.
    QTimer::singleShot(0, &frame, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // With no pop-up open, the flags stay false and the checks at the end fail, instead of a
        // null pointer being used.
        if (!popup) {
            return;
        }
        flat = OwnerDrawMenu::IsOwnerDrawn(*popup);
        for (QAction* action : popup->actions()) {
            items << action->text();
        }
        const QImage drawn = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QAction* stop = frame.FindAction(QStringLiteral("Stop Display"));
        // The rectangle is looked up in the pop-up by the frame's own action, so this also depends
        // on the pop-up using that action and not a copy.
        pictured = ItemShows(drawn, popup->actionGeometry(stop), Picture(stop->icon()));
        // Closing ends the inner event loop and lets the emit below return. Until then the
        // captured locals stay alive.
        popup->close();
    });
    emit frame.View().customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(flat);
    EXPECT_TRUE(pictured);
    // The texts hold the shortcut behind a tab, and the ampersand marks the access key. The order
    // of the entries is compared too.
    EXPECT_EQ(items, (QStringList{"&Stop Display\tF9", "C&opy Screen\tCtrl+C", "Copy &Buffer",
                                  "&Clear Screen\tDel"}));
}
