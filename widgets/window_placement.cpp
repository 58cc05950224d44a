// Window placement on QScreen geometry, with the system icon size as the
// margin, and list filling from the string resources of base.
#include "widgets/window_placement.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "base/resource_texts.h"
#include "base/text.h"

namespace {

// Picks the window that a dialog is placed against. A parent's top-level window wins whatever its
// class; only a parentless window leads to the search for a QMainWindow. The window itself is
// skipped there, so it is never placed relative to itself. Null means there is no reference
// window.
QWidget* FindMainWindow(QWidget* window) {
    if (QWidget* parent = window->parentWidget()) {
        return parent->window();
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != window && qobject_cast<QMainWindow*>(top)) {
            return top;
        }
    }
    return nullptr;
}

QRect ScreenArea(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->geometry() : QRect();
}

// As the frame's client area: without the menu bar.
QRect ClientArea(QWidget* main) {
    QRect area = main->geometry();
    if (auto* frame = qobject_cast<QMainWindow*>(main);
        frame && frame->menuWidget() && frame->menuWidget()->isVisible()) {
        // setTop keeps the bottom edge and shrinks the height, so a 20 pixel bar turns top 100,
        // height 400 into top 120, height 380.
        area.setTop(area.top() + frame->menuWidget()->height());
    }
    return area;
}

// A window not yet shown has no frame yet (and Qt answers a frame one pixel
// short of its size): its own size then.
QSize OuterSize(QWidget* window) {
    return window->isVisible() ? window->frameGeometry().size() : window->size();
}

int IconSize(QWidget* window) {
    return window->style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, window);
}

bool Fits(const QSize& size, const QRect& area) {
    return size.width() <= area.width() && size.height() <= area.height();
}

// Computes the top left corner for a window of this size in the area. Vertical centring is the
// default that only the bottom right case replaces, and an unknown low byte leaves x at the left
// edge. Nothing is clamped: a window larger than the area gets a corner outside it.
QPoint Place(const QRect& area, const QSize& size, unsigned flags, int marginX, int marginY) {
    int x = area.left();
    int y = area.top() + (area.height() - size.height()) / 2;
    // The mask strips the option bits such as kPlaceToFront, which would otherwise keep every case
    // from matching.
    switch (flags & 0xFF) {
    case kPlaceCentre:
        x = area.left() + (area.width() - size.width()) / 2;
        break;
    case kPlaceRight:
        // Left plus width is used because QRect::right() is one pixel less than that sum.
        x = area.left() + area.width() - size.width() - marginX;
        break;
    case kPlaceLeft:
        x = area.left() + marginX;
        break;
    case kPlaceBottomRight:
        x = area.left() + area.width() - size.width() - marginX;
        y = area.top() + area.height() - size.height() - marginY;
        break;
    default:
        break;
    }
    return {x, y};
}

void BringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus();
}

void MakeTopmost(QWidget* window) {
    // Changing a window flag hides a visible widget, so BringToFront has to come afterwards to
    // show it again.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    BringToFront(window);
}

// Asks GetToken for fields 1, 2, 3 and so on, and hands each to the callback. An empty field is
// the only way out of the loop, so a gap between two separators ends the list just as the end of
// the text does. Items are decoded as UTF-8.
template <typename AddItem> void FillFromText(std::string_view text, char separator, AddItem add) {
    for (int field = 1;; ++field) {
        const std::string item = GetToken(text, field, separator);
        if (item.empty()) {
            return;
        }
        add(QString::fromStdString(item));
    }
}

} // namespace

// Tries ever larger areas until the window fits: the main window's client area, its outer
// rectangle, then the screen. The screen is the last resort and is taken even if the window is
// larger. The move comes before the flag handling, which may show the window.
void PositionDialog(QWidget* window, unsigned flags) {
    if (!window) {
        return;
    }
    QWidget* main = FindMainWindow(window);
    // Without a main window this stays an empty rectangle, which no window of real size fits, so
    // both checks below fail and the screen is chosen.
    QRect area;
    if (main && main->isMinimized()) {
        area = ScreenArea(window);
    } else if (main) {
        area = ClientArea(main);
    }
    const QSize size = OuterSize(window);
    if (!Fits(size, area)) {
        area = main ? main->frameGeometry() : QRect();
        if (!Fits(size, area)) {
            area = ScreenArea(window);
        }
    }
    int marginX = IconSize(window);
    // The vertical margin is two icon heights and matters only for the bottom right placement.
    int marginY = 2 * IconSize(window);
    if (flags & kPlaceNoMargins) {
        marginX = 0;
        marginY = 0;
    }
    window->move(Place(area, size, flags, marginX, marginY));
    // The three options exclude each other here, in this order: kPlaceToFront beats kPlaceTopmost
    // and also clears an earlier stay-on-top hint.
    if (flags & kPlaceToFront) {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        BringToFront(window);
    } else if (flags & kPlaceTopmost) {
        MakeTopmost(window);
    } else if (flags & kPlaceRepaint) {
        window->update();
    }
}

// Uses the screen directly, without looking for a main window or checking the fit. The repaint is
// requested on every call, whether or not kPlaceRepaint is set.
void PositionWindow(QWidget* window, unsigned flags) {
    if (!window) {
        return;
    }
    const int margin = (flags & kPlaceNoMargins) ? 0 : IconSize(window);
    window->move(Place(ScreenArea(window), OuterSize(window), flags, margin, margin));
    window->update();
    if (flags & kPlaceToFront) {
        BringToFront(window);
    }
    if (flags & kPlaceTopmost) {
        MakeTopmost(window);
    }
}

// Items are appended to whatever the combo box already holds; a caller wanting a fresh list has to
// clear it first.
void FillComboFromText(QComboBox* combo, std::string_view text, char separator) {
    if (!combo) {
        return;
    }
    FillFromText(text, separator, [combo](const QString& item) { combo->addItem(item); });
}

void FillComboFromResource(QComboBox* combo, unsigned resourceId, char separator) {
    if (const auto text = ResourceTexts::Instance().Find(resourceId)) {
        FillComboFromText(combo, *text, separator);
    }
}

void FillListFromResource(QListWidget* list, unsigned resourceId, char separator) {
    if (!list) {
        return;
    }
    if (const auto text = ResourceTexts::Instance().Find(resourceId)) {
        FillFromText(*text, separator, [list](const QString& item) { list->addItem(item); });
    }
}
