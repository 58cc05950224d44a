// A pop-up with one item of each kind the flat menus draw, for the menu
// tests and the screenshots.
#pragma once

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionMenuItem>

#include "widgets/owner_draw_menu.h"

class SampleMenu : public QMenu {
public:
    SampleMenu() {
        open = addAction("&Öffnen\tStrg+O");
        save = addAction(Picture(), "&Speichern\tStrg+S");
        save->setEnabled(false);
        addSeparator();
        lines = addAction("&Leitungen");
        lines->setCheckable(true);
        lines->setChecked(true);
        print = addAction("&&Drucken");
        single = addAction("X\tF5");
        exit = addAction("Be&enden");
        setDefaultAction(exit);
    }

    // A toolbar-like picture: a framed square with a diagonal, on transparency.
    static QIcon Picture() {
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(QRect(2, 2, 12, 12), QColor(200, 40, 40));
        painter.fillRect(QRect(4, 4, 8, 8), QColor(250, 220, 60));
        for (int i = 4; i < 12; ++i) {
            painter.fillRect(QRect(i, i, 1, 1), QColor(30, 60, 160));
        }
        painter.end();
        return QIcon(QPixmap::fromImage(image));
    }

    // Every item drawn by the menu's style, not selected on the left and
    // selected on the right.
    QImage DrawAllItems() {
        const int width = OwnerDrawMenu::ItemWidth(*this);
        int height = 0;
        for (QAction* action : actions()) {
            height += actionGeometry(action).height();
        }
        QImage image(2 * width, height, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        int y = 0;
        for (QAction* action : actions()) {
            const int itemHeight = actionGeometry(action).height();
            for (int column = 0; column < 2; ++column) {
                QStyleOptionMenuItem option;
                initStyleOption(&option, action);
                option.rect = QRect(column * width, y, width, itemHeight);
                option.state &= ~QStyle::State_Selected;
                if (column == 1) {
                    option.state |= QStyle::State_Selected;
                }
                style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);
            }
            y += itemHeight;
        }
        return image;
    }

    QAction* open;
    QAction* save;
    QAction* lines;
    QAction* print;
    QAction* single;
    QAction* exit;
};
