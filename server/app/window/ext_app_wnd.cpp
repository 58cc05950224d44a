/*
 * Draws a small status button whose look follows a number fetched through a callback. The
 * constructor builds the picture strip once and takes the first state; later calls of UpdateState
 * fetch it again and ask for a repaint only on a difference. Painting uses just the stored state
 * and the strip, so a repaint never calls the source. A click passes the id on, if a command
 * callback was given.
 */
#include "server/app/window/ext_app_wnd.h"

#include <QPainter>

#include <utility>

namespace {

// One picture: the server a tower, a companion a numbered screen.
void DrawPicture(QPainter& painter, int index, bool coloured) {
    const QColor ink = coloured ? QColor(0, 0, 128) : QColor(160, 160, 160);
    const QColor fill = coloured ? QColor(96, 160, 224) : QColor(224, 224, 224);
    painter.setPen(ink);
    painter.setBrush(fill);
    if (index == 0) {
        painter.drawRect(5, 1, 6, 13);
        painter.drawLine(7, 4, 9, 4);
        painter.drawLine(7, 6, 9, 6);
    } else {
        painter.drawRect(1, 2, 13, 9);
        painter.drawLine(5, 14, 10, 14);
        painter.drawLine(7, 11, 7, 14);
        // Index 4 puts dots at x = 3, 6, 9 and 12, each two pixels wide, so the last one stays
        // inside the screen's right edge at 14.
        for (int dot = 0; dot < index; ++dot) {
            painter.fillRect(3 + dot * 3, 6, 2, 2, ink);
        }
    }
}

} // namespace

CExtAppWnd::CExtAppWnd(int id, const QString& title, StateSource state, CommandSink command,
                       QWidget* parent)
    : QAbstractButton(parent), m_id(id), m_pictureIndex(id - kServerId), m_source(std::move(state)),
      m_strip(MakePictureStrip()) {
    setText(title);
    setToolTip(title);
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(this, &QAbstractButton::clicked, this, [this, sink = std::move(command)] {
        if (sink) {
            sink(m_id);
        }
    });
    (void)UpdateState();
}

bool CExtAppWnd::UpdateState() {
    const int state = m_source ? m_source(m_pictureIndex) : 0;
    // m_state starts at -1, so the constructor's call takes even a 0 as a change and stores it.
    if (state == m_state) {
        return false;
    }
    m_state = state;
    update();
    return true;
}

QColor CExtAppWnd::FrameColour(int state) {
    switch (state) {
    case 1:
        return {255, 255, 0};
    case 2:
        return {255, 0, 0};
    case 3:
        return {0, 192, 0};
    default:
        return {0, 0, 0};
    }
}

QPixmap CExtAppWnd::MakePictureStrip() {
    QImage strip(10 * kPictureSize, kPictureSize, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    for (int set = 0; set < 2; ++set) {
        for (int index = 0; index < 5; ++index) {
            painter.save();
            painter.translate((set * 5 + index) * kPictureSize, 0);
            DrawPicture(painter, index, set == 1);
            painter.restore();
        }
    }
    painter.end();
    return QPixmap::fromImage(strip);
}

void CExtAppWnd::paintEvent(QPaintEvent* /*event*/) {
    ++m_paints;
    QPainter painter(this);
    if (m_state != 0) {
        painter.setPen(FrameColour(m_state));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
    // The coloured set starts five pictures in: index 2 reads from x = 32 in state 0, and from 32
    // + 80 = 112 in any other state.
    const int source = m_pictureIndex * kPictureSize + (m_state != 0 ? 5 * kPictureSize : 0);
    painter.drawPixmap(1, 1, m_strip, source, 0, kPictureSize, kPictureSize);
}
