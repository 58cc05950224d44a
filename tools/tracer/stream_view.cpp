/*
 * Draws a stream document as a grid of equal cells and keeps the scroll position at its end while
 * lines arrive. Hints from the document reach OnDocumentUpdate, which marks the changed cells for
 * repainting and, for new lines, queues one scroll update for a whole burst. RunScrollUpdate then
 * sets the scroll bars and moves the pixels by all lines gathered in m_movedLines. paintEvent
 * reads the rows from the document again, so no text is kept here. The vertical scroll bar's value
 * is the top display row, and the horizontal one's the first column.
 */
#include "tools/tracer/stream_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// The lowest byte is red: 0x0000FF gives pure red. The marked and inverted bits lie above the
// three colour bytes and are ignored.
QColor FromColorRef(std::uint32_t color) {
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

} // namespace

CStreamView::CStreamView(CStreamDoc& document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    // Gives m_lineHeight and m_charWidth their values before hints or resizes use them. The
    // document is held by reference and must outlive the view, whose destructor takes it off the
    // observer list.
    CreateFont();
    m_document.AddObserver(this);
}

CStreamView::~CStreamView() {
    m_document.RemoveObserver(this);
}

void CStreamView::CreateFont() {
    m_font = QFont(QString::fromStdString(m_document.FontName()));
    m_font.setStyleHint(QFont::TypeWriter);
    m_font.setFixedPitch(true);
    m_font.setWeight(QFont::Normal);
    m_font.setPointSize(std::max(m_document.FontSize(), 1));
    const QFontMetrics metrics(m_font, viewport());
    // At least 1, as is the cell width, because resizeEvent and paintEvent divide by them.
    m_lineHeight = std::max(metrics.height() + metrics.leading(), 1);
    m_charWidth = std::max(metrics.horizontalAdvance(QLatin1Char('M')), 1);
    viewport()->update();
}

int CStreamView::TopRow() const {
    return verticalScrollBar()->value();
}

void CStreamView::GetVisibleRows(int& first, int& last) const {
    first = TopRow();
    // The last row is included: top row 90 with 25 visible lines gives 114, which the next line
    // cuts to 99 when 100 lines are in use.
    last = std::min(first + std::max(m_visibleLines, 1) - 1, m_document.Lines() - 1);
    last = std::min(last, m_document.LinesInUse() - 1);
}

void CStreamView::InvalidateRow(int row, int start, int end) {
    const int x0 = (start - horizontalScrollBar()->value()) * m_charWidth;
    // `end` is the column after the last changed one, and an empty range still covers one cell.
    // With cells 8 pixels wide and no horizontal scroll, columns 3 to 5 become pixels 24 to 40.
    const int x1 = (std::max(end, start + 1) - horizontalScrollBar()->value()) * m_charWidth;
    const int y = (row - TopRow()) * m_lineHeight;
    if (start == 0 && end == 0) {
        viewport()->update(0, y, viewport()->width(), m_lineHeight);
    } else {
        viewport()->update(x0, y, x1 - x0, m_lineHeight);
    }
}

void CStreamView::OnDocumentUpdate(std::uint32_t hint, int row) {
    // This and the font hint are compared as whole values before any decoding, since their bits
    // are not a kind and columns. A pending scroll runs first, so that the immediate repaint shows
    // the rows in their final places.
    if (hint == CStreamDoc::kHintPaint) {
        if (m_scrollPending || m_movedLines > 0) {
            RunScrollUpdate();
        }
        viewport()->repaint();
        return;
    }
    if (hint == CStreamDoc::kHintFont) {
        CreateFont();
        UpdateScrollSizes();
        viewport()->update();
        return;
    }
    const std::uint32_t kind = hint & 0xFF;
    const int end = int((hint >> 16) & 0xFF);
    const int start = int((hint >> 24) & 0xFF);
    const bool wasPending = m_scrollPending || m_movedLines > 0;
    if (kind == CStreamDoc::kHintRedraw) {
        // One more than fits the window stands for "everything changed": the rows are then
        // repainted as a whole and not one by one.
        m_movedLines = m_visibleLines + 1;
        viewport()->update();
    } else {
        if (kind == CStreamDoc::kHintRingMoved) {
            // In a full ring the row numbers shift while the scroll bar stays at its maximum, so
            // the bar cannot show this movement and it is counted here. The cap is the
            // "everything" value.
            m_movedLines = std::min(m_movedLines + 1, m_visibleLines + 1);
        }
        if (m_movedLines > m_visibleLines) {
            viewport()->update();
        } else {
            // The pixels move up by the lines moved so far when the scroll
            // update runs; the row's place is where it will be then.
            InvalidateRow(row + m_movedLines, start, end);
        }
    }
    if (kind > 0) {
        m_scrollPending = true;
    }
    // Only the first hint of a burst queues the update; later ones add to the counters it will
    // read. With the view as its context, the queued call is dropped if the view is destroyed
    // first.
    if (!wasPending && (m_scrollPending || m_movedLines > 0) && !m_posted) {
        m_posted = true;
        QMetaObject::invokeMethod(
            this, [this] { RunScrollUpdate(); }, Qt::QueuedConnection);
    }
}

void CStreamView::RunScrollUpdate() {
    m_posted = false;
    // A paint hint may have done the work already; the queued call then finds nothing left.
    if (!m_scrollPending && m_movedLines == 0) {
        return;
    }
    ++m_scrollUpdates;
    const int before = TopRow();
    if (m_scrollPending) {
        // Keeps scrollContentsBy from moving the pixels as well, since the whole distance is moved
        // once below.
        m_ownScroll = true;
        UpdateScrollSizes();
        m_ownScroll = false;
    }
    // Adds the ring's movement to the scroll bar's. Three new lines give 3 either way: in a full
    // ring from m_movedLines, otherwise from the top row going, say, from 10 to 13. A negative or
    // too large distance repaints everything.
    const int moved = m_movedLines + (TopRow() - before);
    if (moved > 0 && moved <= m_visibleLines) {
        viewport()->scroll(0, -moved * m_lineHeight);
    } else if (moved != 0) {
        viewport()->update();
    }
    m_scrollPending = false;
    m_movedLines = 0;
}

void CStreamView::UpdateScrollSizes() {
    const int lines = m_document.LinesInUse();
    const int width = m_document.Width();
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    // With 100 lines and 25 visible the maximum is 75, which puts rows 75 to 99 in the window.
    vertical->setRange(0, std::max(lines - m_visibleLines, 0));
    // One line less than the window, so that a page step keeps one line in sight.
    vertical->setPageStep(std::max(m_visibleLines - 1, 1));
    vertical->setSingleStep(1);
    horizontal->setRange(0, std::max(width - m_visibleColumns, 0));
    horizontal->setPageStep(10);
    horizontal->setSingleStep(1);
    horizontal->setValue(0);
    // The view always follows the end.
    vertical->setValue(vertical->maximum());
}

void CStreamView::scrollContentsBy(int dx, int dy) {
    if (m_ownScroll) {
        return; // moved by the scroll update itself
    }
    // Qt passes the old value minus the new one, in rows and columns here: going from row 10 to 12
    // gives dy -2 and moves the pixels up by two lines.
    viewport()->scroll(dx * m_charWidth, dy * m_lineHeight);
}

void CStreamView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Counts whole lines only; a line partly visible at the bottom is not included.
    m_visibleLines = viewport()->height() / m_lineHeight;
    m_visibleColumns = viewport()->width() / m_charWidth;
    UpdateScrollSizes();
    viewport()->update();
}

void CStreamView::paintEvent(QPaintEvent* event) {
    m_lastPainted = event->region();
    QPainter painter(viewport());
    painter.setFont(m_font);
    const QRect area = event->rect();
    const int top = TopRow();
    const int firstRow = top + std::max(area.top(), 0) / m_lineHeight;
    // Rows past the last line in use are left out and show the viewport's automatic background.
    const int lastRow = std::min(
        {top + area.bottom() / m_lineHeight, m_document.Lines() - 1, m_document.LinesInUse() - 1});
    const int xOffset = -horizontalScrollBar()->value() * m_charWidth;
    const QColor window = palette().color(QPalette::Base);
    const QFontMetrics metrics(m_font);
    for (int row = firstRow; row <= lastRow; ++row) {
        const std::uint32_t color = m_document.RowColor(row);
        const std::u32string_view text = m_document.RowText(row);
        const QString line = QString::fromUcs4(text.data(), qsizetype(text.size()));
        const int y = (row - top) * m_lineHeight;
        const int lineWidth = int(text.size()) * m_charWidth;
        QColor foreground = FromColorRef(color);
        // Inverted goes before marked, so a line with both bits gets no yellow. The fill is as
        // wide as the row's text, not the window.
        if (color & CStreamDoc::kColorInverted) {
            painter.fillRect(xOffset, y, lineWidth, m_lineHeight, FromColorRef(color));
            foreground = window;
        } else if (color & CStreamDoc::kColorMarked) {
            painter.fillRect(xOffset, y, lineWidth, m_lineHeight, QColor(255, 255, 0));
        }
        painter.setPen(foreground);
        // One cell per character, so that columns stay aligned.
        for (int i = 0; i < line.size(); ++i) {
            painter.drawText(xOffset + i * m_charWidth, y + metrics.ascent(), QString(line[i]));
        }
    }
}

void CStreamView::keyPressEvent(QKeyEvent* event) {
    // Combinations with Alt are left to the base class, even for the keys handled below.
    if (event->modifiers() & Qt::AltModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const bool canVertical = vertical->maximum() > 0;
    const bool canHorizontal = horizontal->maximum() > 0;
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (canVertical) {
            const int key = event->key();
            const int value = key == Qt::Key_PageUp     ? vertical->value() - vertical->pageStep()
                              : key == Qt::Key_PageDown ? vertical->value() + vertical->pageStep()
                              : key == Qt::Key_Home     ? 0
                              : key == Qt::Key_End      ? vertical->maximum()
                              : key == Qt::Key_Up       ? vertical->value() - 1
                                                        : vertical->value() + 1;
            // setValue keeps the value within the range, so a page up from row 3 stops at 0.
            vertical->setValue(value);
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (canHorizontal) {
            horizontal->setValue(horizontal->value() + (event->key() == Qt::Key_Left ? -1 : 1));
        }
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void CStreamView::CopyScreen() {
    int first = 0;
    int last = 0;
    // Both ends are included, which is how CopyText reads them.
    GetVisibleRows(first, last);
    QApplication::clipboard()->setText(QString::fromStdString(m_document.CopyText(first, last)));
}

void CStreamView::CopyBuffer() {
    QApplication::clipboard()->setText(QString::fromStdString(m_document.CopyText(-1, -1)));
}

void CStreamView::ClearScreen() {
    // Reset sends no hint while the display is stopped and leaves the snapshot in place.
    // Stop(false) then releases the display and asks for a redraw, which finds the emptied buffer.
    m_document.Reset(0);
    m_document.Stop(false);
}
