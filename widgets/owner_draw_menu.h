// The flat pop-up menus of the main windows: a style for the frame's
// pop-ups that draws a light icon column with the picture of the toolbar's
// action of the same command, a lighter text area, a framed highlight,
// framed check boxes, thin separators and a right-aligned accelerator
// column. Texts and pictures come from the QActions the menus share with
// the toolbars. Colours are lightened and darkened from the palette's
// button, highlight and menu-text colours.
#pragma once

#include <QIcon>
#include <QProxyStyle>
#include <QString>

class QAction;
class QMenu;
class QStyleOptionMenuItem;

// One item as it is drawn.
struct OwnerDrawMenuItem {
    bool separator = false;
    bool checked = false;
    bool disabled = false;
    bool isDefault = false;
    // The text before the first tab (with its "&" marker) and after it.
    QString label;
    QString accelerator;
    QIcon image;

    [[nodiscard]] static OwnerDrawMenuItem FromOption(const QStyleOptionMenuItem& option);
    [[nodiscard]] static OwnerDrawMenuItem FromAction(const QMenu& menu, const QAction& action);
};

class OwnerDrawMenu : public QProxyStyle {
    Q_OBJECT

public:
    struct Heights {
        int item;
        int separator;
    };
    // From the character height of the menu font.
    [[nodiscard]] static Heights MeasureHeights(int characterHeight);

    OwnerDrawMenu();

    // Called for every pop-up about to open: the pop-up is drawn by this
    // style from then on and answers its mnemonics by OnMenuChar.
    void Prepare(QMenu& menu);
    [[nodiscard]] static bool IsOwnerDrawn(const QMenu& menu);
    // The item whose label has "&" and the character (case ignored), the
    // last such "&" of the label counting, "&&" none: 2 in the high word
    // and its position in the low word; 0 when there is none.
    [[nodiscard]] static unsigned OnMenuChar(const QMenu& menu, QChar character);

    // Width of every item of the pop-up: widest label + widest accelerator + 42.
    [[nodiscard]] static int ItemWidth(const QMenu& menu);
    static void DrawItem(QPainter& painter, const QRect& rect, const OwnerDrawMenuItem& item,
                         bool selected, const QPalette& palette);

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
