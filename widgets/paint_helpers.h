// Drawing helpers over QPainter: an off-screen image that is copied to its
// target in one block when it closes (so a moving highlight does not
// flicker), and scoped selectors that put a pen, a brush or a font into a
// painter and give the previous one back.
#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRect>

class CBufferDC {
public:
    // An empty rectangle means the target's clip box (its whole device
    // without clipping). Drawing goes into Painter(), at the target's own
    // coordinates, clipped to the rectangle.
    CBufferDC(QPainter& target, QRect rect);
    ~CBufferDC();
    CBufferDC(const CBufferDC&) = delete;
    CBufferDC& operator=(const CBufferDC&) = delete;

    [[nodiscard]] QPainter& Painter() { return *m_painter; }
    [[nodiscard]] QRect Rect() const { return m_rect; }

private:
    QPainter& m_target;
    QRect m_rect;
    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
};

class CPenSelector {
public:
    // A solid pen of width 1.
    CPenSelector(QPainter& painter, const QColor& color);
    ~CPenSelector();
    CPenSelector(const CPenSelector&) = delete;
    CPenSelector& operator=(const CPenSelector&) = delete;

    void SetColor(const QColor& color);
    [[nodiscard]] QColor GetColor() const { return m_color; }

private:
    QPainter& m_painter;
    QPen m_old;
    QColor m_color;
};

class CBrushSelector {
public:
    // No colour selects the hollow brush.
    CBrushSelector(QPainter& painter, std::optional<QColor> color);
    ~CBrushSelector();
    CBrushSelector(const CBrushSelector&) = delete;
    CBrushSelector& operator=(const CBrushSelector&) = delete;

    void SetColor(std::optional<QColor> color);
    [[nodiscard]] std::optional<QColor> GetColor() const { return m_color; }

private:
    QPainter& m_painter;
    QBrush m_old;
    std::optional<QColor> m_color;
};

enum class FontWeight { Normal, Bold };

class CFontSelector {
public:
    // Only the weight 700 counts as bold; a font that already has the
    // wanted weight (700 or 400) is left alone.
    CFontSelector(QPainter& painter, FontWeight weight);
    ~CFontSelector();
    CFontSelector(const CFontSelector&) = delete;
    CFontSelector& operator=(const CFontSelector&) = delete;

    [[nodiscard]] bool HasSelected() const { return m_old.has_value(); }

private:
    QPainter& m_painter;
    std::optional<QFont> m_old;
};

// The Windows rectangle: the outline in the pen's colour on the edges of
// the rectangle (right and bottom edge inside it), the inside in the brush.
void DrawFramedRect(QPainter& painter, const QRect& rect);
