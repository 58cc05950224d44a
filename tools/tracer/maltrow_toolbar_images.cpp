// Plain pixel pictures without antialiasing, so that they stay sharp at
// 16 pixels and the flat menu's silhouette of them keeps its outline.
#include "tools/tracer/maltrow_toolbar_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace {

// All pictures draw with these eight opaque colours; pixels that no shape touches stay
// transparent.
const QColor kInk(0, 0, 0);
const QColor kPaper(255, 255, 255);
const QColor kGrey(128, 128, 128);
const QColor kLight(192, 192, 192);
const QColor kRed(192, 0, 0);
const QColor kBlue(0, 0, 160);
const QColor kGreen(0, 144, 0);
const QColor kYellow(255, 232, 0);

// The frame lies inside `rect`. QPainter's drawRect with a one-pixel pen covers one pixel more
// than the given width and height, so the size is cut by one: QRect(1, 1, 14, 14) is framed along
// rows and columns 1 and 14. The pen and the empty brush stay set on the painter afterwards.
void Box(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& frame = kInk) {
    painter.fillRect(rect, fill);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

// Both end points are painted. The pen keeps `color` afterwards, so a caller that goes on to draw
// an outline has to set its own pen again.
void Line(QPainter& painter, int x1, int y1, int x2, int y2, const QColor& color) {
    painter.setPen(color);
    painter.drawLine(x1, y1, x2, y2);
}

// A sheet with a folded corner and text lines.
void Page(QPainter& painter, int left, int lines) {
    // The sheet takes eleven columns, from `left` to `left` + 10, and rows 1 to 14. Text lines
    // fall on rows 6, 8, 10 and 12; a fifth would land on the bottom edge at row 14.
    const QPolygon sheet({{left, 1}, {left + 7, 1}, {left + 10, 4}, {left + 10, 14}, {left, 14}});
    painter.setPen(kInk);
    painter.setBrush(kPaper);
    painter.drawPolygon(sheet);
    // These two strokes close the cut corner into a small triangle, which reads as the fold.
    Line(painter, left + 7, 1, left + 7, 4, kInk);
    Line(painter, left + 7, 4, left + 10, 4, kInk);
    for (int n = 0; n < lines; ++n) {
        Line(painter, left + 2, 6 + 2 * n, left + 8, 6 + 2 * n, kGrey);
    }
}

// A window with a title bar.
void Window(QPainter& painter, const QRect& rect, const QColor& title) {
    Box(painter, rect, kPaper);
    // The title strip is inset by one pixel to spare the frame: for QRect(1, 1, 10, 9) it fills
    // columns 2 to 9 of rows 2 and 3.
    painter.fillRect(QRect(rect.left() + 1, rect.top() + 1, rect.width() - 2, 2), title);
}

// Coordinates are pixels of a 16 by 16 picture and do not scale. Later shapes cover earlier ones,
// so the order inside a case is part of the picture. Helpers leave their pen and brush behind,
// which is why cases set these again before drawing shapes directly.
void Draw(QPainter& painter, MaltrowImage image) {
    switch (image) {
    case MaltrowImage::LogToFile:
        Page(painter, 1, 4);
        painter.setPen(kInk);
        painter.setBrush(kRed);
        painter.drawEllipse(QRect(9, 9, 6, 6));
        break;
    case MaltrowImage::SaveAs:
        Box(painter, QRect(1, 1, 14, 14), kBlue);
        Box(painter, QRect(4, 2, 8, 5), kPaper);
        painter.fillRect(QRect(4, 10, 8, 4), kLight);
        painter.fillRect(QRect(9, 11, 2, 2), kBlue);
        break;
    case MaltrowImage::Print:
        Box(painter, QRect(4, 1, 8, 6), kPaper);
        Box(painter, QRect(1, 6, 14, 7), kLight);
        painter.fillRect(QRect(11, 8, 2, 1), kGreen);
        // Drawn after the body, so this sheet hides the body's lower edge at row 12 and hangs out
        // of it down to row 14.
        Box(painter, QRect(4, 11, 8, 4), kPaper);
        break;
    case MaltrowImage::Stop: {
        const QPolygon octagon(
            {{5, 1}, {10, 1}, {14, 5}, {14, 10}, {10, 14}, {5, 14}, {1, 10}, {1, 5}});
        painter.setPen(kInk);
        painter.setBrush(kRed);
        painter.drawPolygon(octagon);
        painter.fillRect(QRect(5, 7, 6, 2), kPaper);
        break;
    }
    case MaltrowImage::Clear:
        Page(painter, 1, 4);
        // Each diagonal is drawn twice, one column apart, to make it two pixels thick. The second
        // pass ends in column 15, the last one of the picture.
        for (int width = 0; width < 2; ++width) {
            Line(painter, 7 + width, 8, 14 + width, 15, kRed);
            Line(painter, 14 + width, 8, 7 + width, 15, kRed);
        }
        break;
    case MaltrowImage::Mark:
        Page(painter, 1, 4);
        // The band covers the page's text line at row 8, so that line is drawn again on top of it,
        // now in black.
        painter.fillRect(QRect(2, 7, 9, 3), kYellow);
        Line(painter, 3, 8, 9, 8, kInk);
        painter.setPen(kInk);
        painter.setBrush(kYellow);
        painter.drawPolygon(QPolygon({{11, 3}, {14, 6}, {9, 11}, {6, 11}, {6, 8}}));
        break;
    case MaltrowImage::SerialData: {
        // A nine-pin plug seen from the front.
        painter.setPen(kInk);
        painter.setBrush(kLight);
        painter.drawPolygon(QPolygon({{0, 4}, {15, 4}, {13, 11}, {2, 11}}));
        // Five pins at columns 3 to 11 and four below at columns 4 to 10, each two apart; the
        // lower row sits in the gaps of the upper one.
        for (int pin = 0; pin < 5; ++pin) {
            painter.fillRect(QRect(3 + 2 * pin, 6, 1, 1), kInk);
        }
        for (int pin = 0; pin < 4; ++pin) {
            painter.fillRect(QRect(4 + 2 * pin, 9, 1, 1), kInk);
        }
        break;
    }
    case MaltrowImage::Modem:
        Box(painter, QRect(1, 6, 14, 7), kLight);
        Line(painter, 2, 13, 13, 13, kGrey);
        // The lamps start at columns 3, 6 and 9, and the middle one is red.
        for (int lamp = 0; lamp < 3; ++lamp) {
            painter.fillRect(QRect(3 + 3 * lamp, 9, 2, 2), lamp == 1 ? kRed : kGreen);
        }
        Line(painter, 12, 1, 12, 6, kInk);
        break;
    case MaltrowImage::Isdn:
        // A network socket with its eight contacts.
        Box(painter, QRect(1, 1, 14, 14), kLight);
        Box(painter, QRect(3, 4, 10, 8), kInk);
        painter.fillRect(QRect(6, 11, 4, 2), kInk);
        for (int contact = 0; contact < 8; ++contact) {
            painter.fillRect(QRect(4 + contact, 5, 1, 3), kYellow);
        }
        break;
    case MaltrowImage::ProtocolStates:
        // Three states and the transitions between them.
        Box(painter, QRect(1, 1, 5, 5), kBlue);
        Box(painter, QRect(10, 1, 5, 5), kGreen);
        Box(painter, QRect(5, 10, 6, 5), kRed);
        // The connecting lines start and stop one pixel outside the boxes, so they leave the
        // frames whole: the first runs from column 6 to 9 between boxes that end at 5 and begin at
        // 10.
        Line(painter, 6, 3, 9, 3, kInk);
        Line(painter, 12, 6, 10, 9, kInk);
        Line(painter, 5, 9, 3, 6, kInk);
        break;
    case MaltrowImage::ProtocolUser:
        painter.setPen(kInk);
        painter.setBrush(kYellow);
        painter.drawEllipse(QRect(5, 1, 6, 6));
        painter.setBrush(kBlue);
        painter.drawPolygon(QPolygon({{3, 15}, {3, 11}, {6, 8}, {10, 8}, {13, 11}, {13, 15}}));
        break;
    case MaltrowImage::SmallFont:
        // A large and a small letter A.
        painter.setPen(kInk);
        // A polyline is neither closed nor filled, so the feet of the letter stay open and the
        // brush does not matter here.
        painter.drawPolyline(QPolygon({{1, 14}, {5, 2}, {9, 14}}));
        painter.drawLine(3, 9, 7, 9);
        painter.setPen(kBlue);
        painter.drawPolyline(QPolygon({{10, 14}, {12, 8}, {14, 14}}));
        painter.drawLine(11, 12, 13, 12);
        break;
    case MaltrowImage::LongLines:
        for (int row = 0; row < 3; ++row) {
            Line(painter, 1, 3 + 4 * row, 10, 3 + 4 * row, kInk);
        }
        painter.setPen(kBlue);
        painter.setBrush(kBlue);
        // The arrow starts at the right end of the middle row, row 7, and its head reaches column
        // 15.
        painter.drawLine(10, 7, 13, 7);
        painter.drawPolygon(QPolygon({{12, 4}, {15, 7}, {12, 10}}));
        break;
    case MaltrowImage::Timestamps:
        painter.setPen(kInk);
        painter.setBrush(kPaper);
        painter.drawEllipse(QRect(1, 1, 13, 13));
        Line(painter, 8, 3, 8, 8, kInk);
        Line(painter, 8, 8, 11, 10, kRed);
        break;
    case MaltrowImage::AutoOnTop:
        Window(painter, QRect(1, 4, 11, 11), kGrey);
        painter.setPen(kGreen);
        painter.setBrush(kGreen);
        painter.drawPolygon(QPolygon({{12, 1}, {15, 5}, {9, 5}}));
        painter.fillRect(QRect(11, 5, 3, 5), kGreen);
        break;
    case MaltrowImage::AlwaysOnTop:
        Window(painter, QRect(1, 1, 10, 9), kGrey);
        // The second window overlaps the first and has to come after it to appear in front.
        Window(painter, QRect(5, 5, 11, 11), kBlue);
        break;
    case MaltrowImage::About:
        painter.setPen(kInk);
        painter.setBrush(kBlue);
        painter.drawEllipse(QRect(1, 1, 13, 13));
        painter.fillRect(QRect(7, 3, 2, 2), kPaper);
        painter.fillRect(QRect(7, 6, 2, 6), kPaper);
        painter.fillRect(QRect(6, 11, 4, 1), kPaper);
        break;
    // Not a picture but the number of pictures; asking for it yields a fully transparent icon.
    case MaltrowImage::Count:
        break;
    }
}

} // namespace

// Draws the picture anew on each call. QPixmap needs a running QGuiApplication, so this cannot be
// used to initialise a global.
QIcon MaltrowToolbarImage(MaltrowImage image) {
    QPixmap pixmap(kMaltrowImageSide, kMaltrowImageSide);
    // A new pixmap has undefined contents; without the fill, stray pixels could show around the
    // shapes.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap goes into the icon, since a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        Draw(painter, image);
    }
    return QIcon(pixmap);
}
