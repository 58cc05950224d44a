// The off-screen buffer and the scoped painter selectors. The buffer is
// copied to its target with the source mode, as a plain block copy.
#include "widgets/paint_helpers.h"

// Buffers painting in an off-screen image and changes painter settings for the length of a scope.
// The buffer's constructor sets up an image painter with the target's font, pen and brush, and its
// destructor copies the rectangle back, so the target must outlive the buffer. The selectors keep
// the old setting and restore it when destroyed, so nested ones of one kind must end in reverse
// order. DrawFramedRect takes its colours from the pen and brush the painter then holds.
CBufferDC::CBufferDC(QPainter& target, QRect rect) : m_target(target), m_rect(rect) {
    if (m_rect.isEmpty()) {
        m_rect = target.hasClipping()
                     ? target.clipBoundingRect().toAlignedRect()
                     : QRect(0, 0, target.device()->width(), target.device()->height());
    }
    // Covers the rectangle at the target's own coordinates; only the
    // rectangle is copied back.
    m_image = QImage(m_rect.right() + 1, m_rect.bottom() + 1, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, and those left unpainted are copied to the target
    // too.
    m_image.fill(Qt::transparent);
    m_painter = std::make_unique<QPainter>(&m_image);
    m_painter->setClipRect(m_rect);
    m_painter->setFont(target.font());
    m_painter->setPen(target.pen());
    m_painter->setBrush(target.brush());
}

CBufferDC::~CBufferDC() {
    m_painter->end();
    const QPainter::CompositionMode oldMode = m_target.compositionMode();
    // Source mode replaces the target's pixels instead of blending, even where the image is
    // transparent.
    m_target.setCompositionMode(QPainter::CompositionMode_Source);
    m_target.drawImage(m_rect.topLeft(), m_image, m_rect);
    m_target.setCompositionMode(oldMode);
}

CPenSelector::CPenSelector(QPainter& painter, const QColor& color)
    : m_painter(painter), m_old(painter.pen()), m_color(color) {
    m_painter.setPen(QPen(color, 1, Qt::SolidLine));
}

CPenSelector::~CPenSelector() {
    m_painter.setPen(m_old);
}

void CPenSelector::SetColor(const QColor& color) {
    m_color = color;
    m_painter.setPen(QPen(color, 1, Qt::SolidLine));
}

CBrushSelector::CBrushSelector(QPainter& painter, std::optional<QColor> color)
    : m_painter(painter), m_old(painter.brush()) {
    SetColor(color);
}

CBrushSelector::~CBrushSelector() {
    m_painter.setBrush(m_old);
}

void CBrushSelector::SetColor(std::optional<QColor> color) {
    m_color = color;
    m_painter.setBrush(color ? QBrush(*color) : QBrush(Qt::NoBrush));
}

CFontSelector::CFontSelector(QPainter& painter, FontWeight weight) : m_painter(painter) {
    const QFont current = painter.font();
    const QFont::Weight wanted = weight == FontWeight::Bold ? QFont::Bold : QFont::Normal;
    // Leaves m_old empty, so the destructor does nothing.
    if (current.weight() == wanted) {
        return;
    }
    m_old = current;
    QFont changed = current;
    changed.setWeight(wanted);
    m_painter.setFont(changed);
}

CFontSelector::~CFontSelector() {
    if (m_old) {
        m_painter.setFont(*m_old);
    }
}

void DrawFramedRect(QPainter& painter, const QRect& rect) {
    if (rect.isEmpty()) {
        return;
    }
    if (painter.brush().style() != Qt::NoBrush) {
        // Leaves one pixel on each side for the outline: a 10 by 6 rectangle gets an 8 by 4
        // inside.
        painter.fillRect(rect.adjusted(1, 1, -1, -1), painter.brush());
    }
    if (painter.pen().style() == Qt::NoPen) {
        return;
    }
    const QColor edge = painter.pen().color();
    // Filled strips instead of a stroke, so the pen's width and dashes have no effect.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), edge);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), edge);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), edge);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), edge);
}
