// The flat menu style: QMenu lays out and paints, this style gives every
// item the sizes and the drawing of the flat menus. The item width is the
// pop-up's widest label and accelerator; QMenu adds its own column for the
// texts after a tab, so the item size handed to it leaves that out.
#include "widgets/owner_draw_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <algorithm>

#include "widgets/color_adjust.h"
#include "widgets/paint_helpers.h"

namespace {

constexpr int kIconColumn = 22;
constexpr int kTextLeft = 30;
constexpr int kAcceleratorGap = 12;
// Equals kTextLeft plus kAcceleratorGap, 30 + 12: the room left of the label and right of the
// accelerator. It has to change together with them.
constexpr int kExtraWidth = 42;
constexpr int kImageSide = 16;

// The first tab divides the text; later tabs stay in the accelerator. Without a tab the
// accelerator is empty.
void SplitText(const QString& text, QString& label, QString& accelerator) {
    const auto tab = text.indexOf(u'\t');
    label = tab < 0 ? text : text.left(tab);
    accelerator = tab < 0 ? QString() : text.mid(tab + 1);
}

// For measuring only: "&Save" is measured as "Save", and "R&&D" as "R&D", since the marker itself
// takes no room when drawn.
QString WithoutFirstMarker(QString label) {
    const auto marker = label.indexOf(u'&');
    if (marker >= 0) {
        label.remove(marker, 1);
    }
    return label;
}

int TextWidth(const QFont& base, bool bold, const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    QFont font = base;
    // Default items are drawn bold, so they must be measured bold as well or their text could be
    // wider than the column.
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return QFontMetrics(font).horizontalAdvance(text);
}

// What QMenu adds to the widest item on its own: the widest text after a tab.
int MenuTabWidth(const QMenu& menu) {
    int width = 0;
    for (const QAction* action : menu.actions()) {
        if (!action->isVisible() || action->isSeparator()) {
            continue;
        }
        const OwnerDrawMenuItem item = OwnerDrawMenuItem::FromAction(menu, *action);
        if (!item.accelerator.isEmpty()) {
            // Measured in the menu's plain font, even for the default item, unlike ItemWidth,
            // because this stands for QMenu's own sum and not for what DrawItem paints.
            width = std::max(width, menu.fontMetrics().horizontalAdvance(item.accelerator));
        }
    }
    return width;
}

// A one-colour silhouette of the image.
QImage Silhouette(const QIcon& icon, const QColor& color) {
    const QImage source = icon.pixmap(kImageSide, kImageSide)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage shape(source.size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(color);
    QPainter painter(&shape);
    // DestinationIn keeps the filled colour only where the picture is opaque, scaled by its alpha,
    // so soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, source);
    return shape;
}

// The check mark of an item without picture: a tick on the check box's colour.
void DrawCheckMark(QPainter& painter, const QRect& square, const QColor& background,
                   const QColor& mark) {
    painter.fillRect(square, background);
    const int side = square.width();
    const QPoint origin = square.topLeft();
    // The corners are given in sixteenths of the side. For 16 pixels they are (4,7), (6,9) and
    // (11,4), a short stroke down and a longer one up.
    const QPoint points[] = {origin + QPoint(side * 4 / 16, side * 7 / 16),
                             origin + QPoint(side * 6 / 16, side * 9 / 16),
                             origin + QPoint(side * 11 / 16, side * 4 / 16)};
    // The same line is drawn three times, each one pixel lower, which makes the tick three pixels
    // thick.
    for (int offset = 0; offset < 3; ++offset) {
        for (int segment = 0; segment < 2; ++segment) {
            const QPoint from = points[segment] + QPoint(0, offset);
            const QPoint to = points[segment + 1] + QPoint(0, offset);
            // One step per pixel of the longer axis leaves no gaps: from (6,9) to (11,4) there are
            // 5 steps and 6 pixels. In a tiny square the corners can coincide, and the later
            // max(steps, 1) then prevents a division by zero.
            const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
            for (int step = 0; step <= steps; ++step) {
                const int x = from.x() + (to.x() - from.x()) * step / std::max(steps, 1);
                const int y = from.y() + (to.y() - from.y()) * step / std::max(steps, 1);
                painter.fillRect(QRect(x, y, 1, 1), mark);
            }
        }
    }
}

} // namespace

// The painting side of the item: QMenu has already put everything into the option. FromAction
// builds the same fields for measuring, when there is no option, so the two must agree or items
// are drawn at a width measured for something else.
OwnerDrawMenuItem OwnerDrawMenuItem::FromOption(const QStyleOptionMenuItem& option) {
    OwnerDrawMenuItem item;
    item.separator = option.menuItemType == QStyleOptionMenuItem::Separator;
    item.checked = option.checkType != QStyleOptionMenuItem::NotCheckable && option.checked;
    item.disabled = !(option.state & QStyle::State_Enabled);
    item.isDefault = option.menuItemType == QStyleOptionMenuItem::DefaultItem;
    // A separator keeps its label, accelerator and picture empty.
    if (!item.separator) {
        SplitText(option.text, item.label, item.accelerator);
        item.image = option.icon;
    }
    return item;
}

OwnerDrawMenuItem OwnerDrawMenuItem::FromAction(const QMenu& menu, const QAction& action) {
    OwnerDrawMenuItem item;
    item.separator = action.isSeparator();
    item.checked = action.isCheckable() && action.isChecked();
    item.disabled = !action.isEnabled();
    item.isDefault = menu.defaultAction() == &action;
    if (item.separator) {
        return item;
    }
    SplitText(action.text(), item.label, item.accelerator);
    // QMenu shows an action's shortcut after a tab when its text has none.
    if (!action.text().contains(u'\t') && !action.shortcut().isEmpty()) {
        item.accelerator = action.shortcut().toString(QKeySequence::NativeText);
    }
    item.image = action.icon();
    return item;
}

OwnerDrawMenu::Heights OwnerDrawMenu::MeasureHeights(int characterHeight) {
    // A character height of 15 gives an item of max(17, 16) + 4 = 21 and a separator of 15 / 2 + 2
    // = 9. Small fonts do not bring an item below 20.
    return {std::max(characterHeight + 2, 16) + 4, characterHeight / 2 + 2};
}

// The proxy style takes ownership of the Fusion style, which handles whatever the overrides pass
// on.
OwnerDrawMenu::OwnerDrawMenu() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void OwnerDrawMenu::Prepare(QMenu& menu) {
    if (menu.style() == this) {
        return;
    }
    // setStyle does not take ownership, so this object must outlive the menus prepared with it.
    menu.setStyle(this);
    menu.installEventFilter(this);
}

bool OwnerDrawMenu::IsOwnerDrawn(const QMenu& menu) {
    return qobject_cast<OwnerDrawMenu*>(menu.style()) != nullptr;
}

// The high word of a match is 2, the low word its position, so a match at position 0 gives 0x20000
// and stays distinct from 0, no match. Positions count hidden items and separators too, because
// eventFilter looks them up in the same unfiltered list.
unsigned OwnerDrawMenu::OnMenuChar(const QMenu& menu, QChar character) {
    const QChar wanted = character.toUpper();
    const QList<QAction*> actions = menu.actions();
    for (int position = 0; position < actions.size(); ++position) {
        QString label;
        QString accelerator;
        SplitText(actions[position]->text(), label, accelerator);
        label = label.toUpper();
        // Starting at the last but one character keeps index + 1 inside the label; labels shorter
        // than two characters skip the loop. A marker right after another is a literal ampersand,
        // so "A&&B" does not answer to B.
        for (auto index = label.size() - 2; index >= 0; --index) {
            if (label[index] == u'&' && label[index + 1] == wanted &&
                (index == 0 || label[index - 1] != u'&')) {
                return (2U << 16) | static_cast<unsigned>(position);
            }
        }
    }
    return 0;
}

int OwnerDrawMenu::ItemWidth(const QMenu& menu) {
    int labelWidth = 0;
    int acceleratorWidth = 0;
    for (const QAction* action : menu.actions()) {
        if (!action->isVisible() || action->isSeparator()) {
            continue;
        }
        const OwnerDrawMenuItem item = OwnerDrawMenuItem::FromAction(menu, *action);
        labelWidth = std::max(
            labelWidth, TextWidth(menu.font(), item.isDefault, WithoutFirstMarker(item.label)));
        acceleratorWidth =
            std::max(acceleratorWidth, TextWidth(menu.font(), item.isDefault, item.accelerator));
    }
    // The two columns are maximised separately so that they line up across items. Labels of 80 and
    // 50 with accelerators of 10 and 40 give 80 + 40 + 42 = 162, though neither item needs that
    // much alone.
    return labelWidth + acceleratorWidth + kExtraWidth;
}

QSize OwnerDrawMenu::sizeFromContents(ContentsType type, const QStyleOption* option,
                                      const QSize& size, const QWidget* widget) const {
    const auto* menu = qobject_cast<const QMenu*>(widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !menu || !item) {
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    const Heights heights = MeasureHeights(QFontMetrics(menu->font()).height());
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        return {ItemWidth(*menu) - MenuTabWidth(*menu), heights.separator};
    }
    // QMenu adds its own tab column to the widest item afterwards.
    return {ItemWidth(*menu) - MenuTabWidth(*menu), heights.item};
}

void OwnerDrawMenu::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    const auto* itemOption = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // Anything but a menu item inside a QMenu is left to the base style.
    if (element != CE_MenuItem || !itemOption || !qobject_cast<const QMenu*>(widget)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    CBufferDC buffer(*painter, option->rect);
    // The text has to be drawn in the menu's font, since that is the one ItemWidth measured with.
    buffer.Painter().setFont(widget->font());
    DrawItem(buffer.Painter(), option->rect, OwnerDrawMenuItem::FromOption(*itemOption),
             (option->state & State_Selected) != 0, option->palette);
}

void OwnerDrawMenu::DrawItem(QPainter& painter, const QRect& rect, const OwnerDrawMenuItem& item,
                             bool selected, const QPalette& palette) {
    // All colours come from the active group, so the look does not depend on the window's
    // activation; disabled items get their shades from item.disabled instead.
    const QColor face = palette.color(QPalette::Active, QPalette::Button);
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor menuText = palette.color(QPalette::Active, QPalette::WindowText);
    const int left = rect.left();
    const int top = rect.top();
    const int height = rect.height();

    // An unselected item has two bands, the icon column and the text area. The selection frame
    // covers both, so it is drawn over the full rectangle.
    if (!selected) {
        painter.fillRect(QRect(left, top, kIconColumn, height), AdjustColor(face, 20, 0));
        painter.fillRect(QRect(left + kIconColumn, top, rect.width() - kIconColumn, height),
                         AdjustColor(face, 75, 0));
    } else {
        CPenSelector pen(painter, highlight);
        CBrushSelector brush(painter, item.disabled ? AdjustColor(face, 73, 0)
                                                    : AdjustColor(highlight, 70, -57));
        DrawFramedRect(painter, rect);
    }

    if (item.separator) {
        const int middle = top + height / 2;
        // The line runs from the text column to one pixel short of the right edge: at a width of
        // 200 it is 169 pixels long. The lower bound of 0 covers rectangles narrower than the text
        // column.
        painter.fillRect(
            QRect(left + kTextLeft, middle, std::max(0, rect.width() - 1 - kTextLeft), 1),
            AdjustColor(face, -18, 0));
        return;
    }

    if (!item.label.isEmpty()) {
        CPenSelector pen(painter, item.disabled ? AdjustColor(face, -18, 0) : menuText);
        CFontSelector font(painter, item.isDefault ? FontWeight::Bold : FontWeight::Normal);
        const QRect textRect(left + kTextLeft, top, rect.width() - kTextLeft, height);
        // The label keeps its ampersand here because TextShowMnemonic turns it into the underline.
        // The accelerator below is drawn without that flag, so an ampersand in it is shown as it
        // is.
        painter.drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
            item.label);
        if (!item.accelerator.isEmpty()) {
            painter.drawText(textRect.adjusted(0, 0, -kAcceleratorGap, 0),
                             Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                             item.accelerator);
        }
    }

    // Declared outside the block because the tick further down is painted on the same colour; it
    // is set only for checked items, the only ones that use it.
    QColor checkColor;
    if (item.checked) {
        checkColor = item.disabled ? AdjustColor(face, 73, 0)
                     : selected    ? AdjustColor(highlight, 50, -50)
                                   : AdjustColor(highlight, 70, -57);
        CPenSelector pen(painter, highlight);
        CBrushSelector brush(painter, checkColor);
        // Both corners belong to the rectangle, so the box is 19 pixels wide within the column of
        // 22, and at an item height of 21 it is 19 high, a square.
        DrawFramedRect(painter,
                       QRect(QPoint(left + 1, top + 1), QPoint(left + 19, top + height - 2)));
    }

    if (!item.image.isNull()) {
        // A disabled item shows only the silhouette. A selected, unchecked one looks raised: the
        // shadow lies at offset 4 and the picture at 2. In the remaining cases the picture lies
        // flat at 3.
        if (item.disabled || (selected && !item.checked)) {
            const QColor shadow =
                item.disabled ? AdjustColor(face, -27, 0) : AdjustColor(highlight, 50, -66);
            const QPoint at = item.disabled ? QPoint(left + 3, top + 3) : QPoint(left + 4, top + 4);
            painter.drawImage(at, Silhouette(item.image, shadow));
        }
        if (!item.disabled) {
            const QPoint at =
                selected && !item.checked ? QPoint(left + 2, top + 2) : QPoint(left + 3, top + 3);
            painter.drawPixmap(at, item.image.pixmap(kImageSide, kImageSide));
        }
    } else if (item.checked) {
        const int side = std::min(height, kImageSide);
        DrawCheckMark(painter, QRect(left + 4, top + 3, side, side), checkColor, menuText);
    }
}

bool OwnerDrawMenu::eventFilter(QObject* watched, QEvent* event) {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || event->type() != QEvent::KeyPress) {
        return QProxyStyle::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Arrows, Return, Escape, Space and Ctrl or Meta combinations go on to QMenu, which handles
    // navigation itself. Alt is not excluded, so Alt with a letter is treated as a mnemonic as
    // well.
    if (text.size() != 1 || !text[0].isPrint() || text[0].isSpace() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        return QProxyStyle::eventFilter(watched, event);
    }
    const unsigned answer = OnMenuChar(*menu, text[0]);
    // A character without a match is consumed, so QMenu does not run its own search for it.
    if (answer == 0) {
        return true;
    }
    QAction* action = menu->actions().value(static_cast<int>(answer & 0xFFFF));
    // A disabled match does nothing, yet the key still counts as handled.
    if (action && action->isEnabled()) {
        // Return acts on the active item, so the item must be made active first. The synthetic key
        // has no text and therefore passes this same filter on its way to QMenu, which then
        // triggers the item or opens its submenu.
        menu->setActiveAction(action);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
    }
    return true;
}
