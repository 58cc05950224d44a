// The scrolling view of a stream document: draws the ring's rows in their
// line colours (marked lines on yellow, inverted ones in the window colour
// on their colour), repaints only the changed part of a row, runs one
// scroll update per burst of writes, and always follows the end.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QRegion>

#include <cstdint>

#include "tools/tracer/stream_doc.h"

class CStreamView : public QAbstractScrollArea, public CStreamDoc::Observer {
    Q_OBJECT

public:
    explicit CStreamView(CStreamDoc& document, QWidget* parent = nullptr);
    ~CStreamView() override;

    [[nodiscard]] CStreamDoc& Document() const { return m_document; }

    // First and last display row in the client area, the last at most L-1.
    void GetVisibleRows(int& first, int& last) const;
    [[nodiscard]] int LineHeight() const { return m_lineHeight; }
    [[nodiscard]] int CharWidth() const { return m_charWidth; }
    [[nodiscard]] int VisibleLines() const { return m_visibleLines; }

    // The buffer commands the view handles.
    void CopyScreen();
    void CopyBuffer();
    void ClearScreen();

    // What the tests look at: the scroll updates run, the last painted region.
    [[nodiscard]] int ScrollUpdates() const { return m_scrollUpdates; }
    [[nodiscard]] const QRegion& LastPaintedRegion() const { return m_lastPainted; }

    void OnDocumentUpdate(std::uint32_t hint, int row) override;

protected:
    virtual void UpdateScrollSizes();
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void CreateFont();
    void RunScrollUpdate();
    void InvalidateRow(int row, int start, int end);
    [[nodiscard]] int TopRow() const;

    CStreamDoc& m_document;
    QFont m_font;
    int m_lineHeight = 1;
    int m_charWidth = 1;
    int m_visibleLines = 0;
    int m_visibleColumns = 0;
    bool m_scrollPending = false;
    bool m_posted = false;
    int m_movedLines = 0;
    bool m_ownScroll = false;
    int m_scrollUpdates = 0;
    QRegion m_lastPainted;
};
