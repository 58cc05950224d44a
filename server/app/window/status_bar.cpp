// The owner-drawn status bar; see the header.
#include "server/app/window/status_bar.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QToolTip>

#include <stdexcept>

namespace {

QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}

// Whole-number halves, so 241 gives 120; the result is opaque, as the alpha value is not carried
// over.
QColor Halved(const QColor& colour) {
    return QColor(colour.red() / 2, colour.green() / 2, colour.blue() / 2);
}

QColor DefaultFg(bool enabled) {
    return enabled ? QApplication::palette().color(QPalette::ButtonText) : Halved(ButtonFace());
}

QColor Highlight() {
    return QApplication::palette().color(QPalette::Light);
}

QColor Shadow() {
    return QApplication::palette().color(QPalette::Dark);
}

// The centre bits are tested before right and bottom, so 0x3 centres. No bits at all mean left and
// top; 0x6 means right and vertically centred.
Qt::Alignment AlignmentOf(std::uint32_t format) {
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    if ((format & 0x1) != 0) {
        alignment = (alignment & ~Qt::AlignHorizontal_Mask) | Qt::AlignHCenter;
    } else if ((format & 0x2) != 0) {
        alignment = (alignment & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight;
    }
    if ((format & 0x4) != 0) {
        alignment = (alignment & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter;
    } else if ((format & 0x8) != 0) {
        alignment = (alignment & ~Qt::AlignVertical_Mask) | Qt::AlignBottom;
    }
    return alignment;
}

// One pixel per paint; past the item's extent it starts again.
int NextOffset(int offset, int extent, bool repeat, int paneExtent) {
    // With an extent of 50 in a pane 100 wide, 50 becomes 51 and wraps. Repeating goes to 1, which
    // looks the same as 51 because the copies lie 50 apart; otherwise -100 puts the content just
    // past the far edge, to move in again.
    ++offset;
    if (offset > extent) {
        offset = repeat ? 1 : -paneExtent;
    }
    return offset;
}

} // namespace

// --- XPaneInfo ---------------------------------------------------------

XPaneInfo::XPaneInfo(XStatusBar* bar) : m_pBar(bar) {
    Reset();
}

XPaneInfo::~XPaneInfo() = default;

// CopyLook takes the mode bits without going through SetMode, so a copy in progress mode still has
// no control; one is made when SetMode is next called with the bit.
XPaneInfo::XPaneInfo(const XPaneInfo& other) : m_pBar(other.m_pBar) {
    CopyLook(other);
}

// The target keeps its own bar and its own command. The self test matters: without it, assigning
// an object to itself would destroy its progress control.
XPaneInfo& XPaneInfo::operator=(const XPaneInfo& other) {
    if (this != &other) {
        m_progress.reset();
        CopyLook(other);
    }
    return *this;
}

// The scroll offsets belong to the look, so a copy goes on scrolling from where its source stood.
// Bar, command and progress control are left out on purpose of both callers.
void XPaneInfo::CopyLook(const XPaneInfo& other) {
    for (int state = 0; state < 2; ++state) {
        m_fg[state] = other.m_fg[state];
        m_bk[state] = other.m_bk[state];
        m_text[state] = other.m_text[state];
    }
    m_font = other.m_font;
    m_mode = other.m_mode;
    m_hOffset = other.m_hOffset;
    m_vOffset = other.m_vOffset;
}

// Index 1 is the enabled state, 0 the disabled one. Defaults are resolved to real colours here, so
// a later palette change reaches the pane only when the colours are set again.
void XPaneInfo::SetFgColor(const QColor& on, const QColor& off) {
    m_fg[1] = on.isValid() ? on : DefaultFg(true);
    m_fg[0] = off.isValid() ? off : DefaultFg(false);
}

void XPaneInfo::SetBkColor(const QColor& on, const QColor& off) {
    m_bk[1] = on.isValid() ? on : ButtonFace();
    m_bk[0] = off.isValid() ? off : ButtonFace();
}

// When the disabled text is left empty, a disabled pane outside bitmap mode falls back to the
// pane's own text in DrawContent.
void XPaneInfo::SetText(const QString& on, const QString& off) {
    m_text[1] = on;
    m_text[0] = off;
}

// The strings are picture paths kept in the text slots. Only kBitmap in the mode makes DrawContent
// load them, so SetMode has to be called as well.
void XPaneInfo::SetBitmap(const QString& on, const QString& off) {
    SetText(on, off);
}

void XPaneInfo::SetNumber(int on, int off) {
    SetText(QString::number(on), QString::number(off));
}

// A value of 85 gives 8.5 points. The size must be above zero, as Qt does not accept others.
void XPaneInfo::SetFont(const QString& face, int pointTenths) {
    m_font = QFont(face);
    m_font.setPointSizeF(pointTenths / 10.0);
}

// The mode is replaced as a whole, so callers pass format, kind and animation bits together. A
// control that already exists is kept, and its value with it; a description without a bar gets
// none.
void XPaneInfo::SetMode(std::uint32_t mode) {
    m_mode = mode;
    if ((mode & kProgress) != 0) {
        if (!m_progress && m_pBar != nullptr) {
            // The control has two owners, the bar as Qt parent and this pointer. The bar's panes
            // are destroyed before its QWidget base, so the control is deleted here first and
            // takes itself off the parent's child list.
            m_progress = std::make_unique<QProgressBar>(m_pBar);
            m_progress->setObjectName(QStringLiteral("c1"));
            m_progress->setTextVisible(false);
            m_progress->show();
        }
        if (m_progress) {
            // A smooth bar fills without the chunks of the platform's style.
            m_progress->setProperty("smooth", (mode & kSmooth) != 0);
        }
    } else {
        m_progress.reset();
    }
}

void XPaneInfo::Reset() {
    SetFgColor(QColor(), QColor());
    SetBkColor(QColor(), QColor());
    m_font = QApplication::font();
    SetMode(kText);
}

// --- XStatusBar --------------------------------------------------------

XStatusBar::XStatusBar(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background, so PaintInto must cover the whole bar.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would arrive only while a button is held, and onMouse would
    // miss plain hovering.
    setMouseTracking(true);
}

XStatusBar::~XStatusBar() = default;

bool XStatusBar::SetIndicators(const std::vector<int>& ids,
                               const std::vector<QString>& widthTexts) {
    m_panes.clear();
    // Saved descriptions are keyed by pane index and would otherwise be restored onto unrelated
    // new panes.
    m_saved.clear();
    m_panes.reserve(ids.size());
    const QFontMetrics metrics(QApplication::font());
    for (std::size_t index = 0; index < ids.size(); ++index) {
        Pane pane;
        pane.id = ids[index];
        // An id without a width text gets width 0; its pane still takes the two border pixels in
        // GetItemRect.
        const QString width = index < widthTexts.size() ? widthTexts[index] : QString();
        pane.width = metrics.horizontalAdvance(width);
        pane.info = XPaneInfo(this);
        // Assignment leaves the target's bar alone, and the pane's description was built without
        // one. Without this line SetMode(kProgress) would find no bar and make no control.
        pane.info.m_pBar = this;
        // XPaneInfo has no move constructor, so moving a pane copies its description and would
        // drop a control or a command. These panes are new and have neither yet.
        m_panes.push_back(std::move(pane));
    }
    updateGeometry();
    update();
    return true;
}

// Callers cast the index to std::size_t right after this check; a negative one would otherwise
// turn into a huge subscript.
void XStatusBar::CheckIndex(int index) const {
    if (index < 0 || index >= GetCount()) {
        throw std::invalid_argument("XStatusBar::GetPaneInfo: pane index out of range");
    }
}

int XStatusBar::GetPaneWidth(int index) const {
    CheckIndex(index);
    return m_panes[static_cast<std::size_t>(index)].width;
}

// The width is that of the content; GetItemRect adds two pixels for the borders. The old width is
// returned so that a caller can put it back.
int XStatusBar::SetPaneWidth(int index, int width) {
    CheckIndex(index);
    const int previous = m_panes[static_cast<std::size_t>(index)].width;
    m_panes[static_cast<std::size_t>(index)].width = width;
    update();
    return previous;
}

std::uint32_t XStatusBar::GetPaneStyle(int index) const {
    CheckIndex(index);
    return m_panes[static_cast<std::size_t>(index)].style;
}

// The whole style word is replaced: setting kStretch alone also enables a disabled pane.
// SetPaneEnabled changes just the one bit.
std::uint32_t XStatusBar::SetPaneStyle(int index, std::uint32_t style) {
    CheckIndex(index);
    const std::uint32_t previous = m_panes[static_cast<std::size_t>(index)].style;
    m_panes[static_cast<std::size_t>(index)].style = style;
    update();
    return previous;
}

int XStatusBar::GetPaneId(int index) const {
    CheckIndex(index);
    return m_panes[static_cast<std::size_t>(index)].id;
}

// The reference points into the pane vector and is void after SetIndicators. Setters called
// through it do not ask the bar to repaint, so a new look shows with the next paint.
XPaneInfo& XStatusBar::GetPaneInfo(int index) {
    CheckIndex(index);
    return m_panes[static_cast<std::size_t>(index)].info;
}

void XStatusBar::SetPaneTip(int index, const QString& text) {
    CheckIndex(index);
    m_panes[static_cast<std::size_t>(index)].tip = text;
}

QString XStatusBar::GetPaneTip(int index) const {
    CheckIndex(index);
    return m_panes[static_cast<std::size_t>(index)].tip;
}

void XStatusBar::SetPaneCommand(int index, int command) {
    GetPaneInfo(index).SetCommand(command);
}

void XStatusBar::SetPaneText(int index, const QString& text) {
    CheckIndex(index);
    Pane& pane = m_panes[static_cast<std::size_t>(index)];
    // An unchanged text asks for no repaint, so frequent status updates with the same words cost
    // little and do not push on a scrolling pane.
    if (pane.text != text) {
        pane.text = text;
        update();
    }
}

QString XStatusBar::GetPaneText(int index) const {
    CheckIndex(index);
    return m_panes[static_cast<std::size_t>(index)].text;
}

void XStatusBar::SetPaneEnabled(int index, bool enabled) {
    CheckIndex(index);
    Pane& pane = m_panes[static_cast<std::size_t>(index)];
    const std::uint32_t style = enabled ? pane.style & ~kDisabled : pane.style | kDisabled;
    if (style != pane.style) {
        pane.style = style;
        update();
    }
}

void XStatusBar::SavePaneInfo(int index) {
    CheckIndex(index);
    // The first save wins until it is restored: after save, change, save again, RestorePaneInfo
    // still brings back the look from before the change.
    if (m_saved.find(index) == m_saved.end()) {
        m_saved.emplace(index, m_panes[static_cast<std::size_t>(index)].info);
    }
}

void XStatusBar::RestorePaneInfo(int index) {
    // An index without a saved description is passed over without an exception, unlike in the
    // other pane methods; the entry is erased after use, so the next save starts afresh.
    if (auto saved = m_saved.find(index); saved != m_saved.end() && index < GetCount()) {
        // The command in force now survives the restore; the saved copy holds 0, because copies
        // carry no command.
        const int command = m_panes[static_cast<std::size_t>(index)].info.GetCommand();
        m_panes[static_cast<std::size_t>(index)].info = saved->second;
        m_panes[static_cast<std::size_t>(index)].info.SetCommand(command);
        m_saved.erase(saved);
    }
    update();
}

// Example: widths 50 and 100, the second stretching, in a bar 300 x 20 with a grip. fixed is 54 +
// 104 = 158 and room is 300 - 2 - 20 - 158 = 120. The first pane starts at 2 and is 52 wide; the
// second starts at 56, is 222 wide and ends at 278, one gap before the grip's square. The sum
// rests on a single stretching pane, since the whole room is added to each.
QRect XStatusBar::GetItemRect(int index) const {
    if (index < 0 || index >= GetCount()) {
        return {};
    }
    // Panes lie left to right, two pixels apart; a stretching pane takes
    // the room the others leave.
    const int gap = 2;
    int fixed = 0;
    for (const Pane& pane : m_panes) {
        fixed += pane.width + 2 + gap;
    }
    const int grip = m_noSizeGrip ? 0 : height();
    // In a bar too narrow for its panes the room is 0: they keep their widths and run past the
    // right edge.
    const int room = std::max(0, width() - gap - grip - fixed);
    int x = gap;
    for (int at = 0; at < GetCount(); ++at) {
        const Pane& pane = m_panes[static_cast<std::size_t>(at)];
        int paneWidth = pane.width + 2;
        if ((pane.style & kStretch) != 0) {
            paneWidth += room;
        }
        if (at == index) {
            // Two rows stay free above and one below. At a height of 3 or less the rectangle is
            // empty, and PaintInto passes over the pane.
            return QRect(x, 2, paneWidth, std::max(0, height() - 3));
        }
        x += paneWidth + gap;
    }
    return {};
}

// A point in the two-pixel gap between panes belongs to neither and gives -1.
int XStatusBar::HitTest(const QPoint& point) const {
    for (int index = 0; index < GetCount(); ++index) {
        if (GetItemRect(index).contains(point)) {
            return index;
        }
    }
    return -1;
}

QSize XStatusBar::sizeHint() const {
    const QFontMetrics metrics(QApplication::font());
    int widthSum = 2;
    for (const Pane& pane : m_panes) {
        // Four is the two border pixels plus the gap, the same sum as in GetItemRect; the two must
        // change together. The grip's square is not counted.
        widthSum += pane.width + 4;
    }
    return {widthSum, metrics.height() + 6};
}

QSize XStatusBar::minimumSizeHint() const {
    // A minimum width of 0 lets the window become narrower than its panes.
    return {0, sizeHint().height()};
}

// Not a pure read: PaintInto moves scrolling panes on by a pixel and may start or stop the
// animation timer.
QImage XStatusBar::Render() {
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    PaintInto(painter);
    return image;
}

void XStatusBar::paintEvent(QPaintEvent* /*event*/) {
    // All panes off screen first, then one copy: the animation does not flicker.
    QPixmap buffer(size());
    {
        // The inner block ends this painter before the buffer is drawn to the screen; a pixmap
        // must not be a source while it is still being painted on.
        QPainter painter(&buffer);
        PaintInto(painter);
    }
    QPainter screen(this);
    screen.drawPixmap(0, 0, buffer);
}

void XStatusBar::PaintInto(QPainter& painter) {
    // Both targets, pixmap and image, start with undefined pixels, so everything between the panes
    // gets its colour here.
    painter.fillRect(rect(), ButtonFace());
    bool animated = false;
    for (int index = 0; index < GetCount(); ++index) {
        Pane& pane = m_panes[static_cast<std::size_t>(index)];
        QRect area = GetItemRect(index);
        if (area.isEmpty()) {
            continue;
        }
        const QRect frame = area.adjusted(0, 0, -1, -1);
        if ((pane.style & kNoBorders) == 0) {
            // A pane looks sunken by default, dark above and left, light below and right; kPopout
            // swaps the two.
            const bool popout = (pane.style & kPopout) != 0;
            const QColor topLeft = popout ? Highlight() : Shadow();
            const QColor bottomRight = popout ? Shadow() : Highlight();
            painter.setPen(topLeft);
            painter.drawLine(frame.topLeft(), frame.topRight());
            painter.drawLine(frame.topLeft(), frame.bottomLeft());
            painter.setPen(bottomRight);
            painter.drawLine(frame.bottomLeft(), frame.bottomRight());
            painter.drawLine(frame.topRight(), frame.bottomRight());
        }
        const bool enabled = (pane.style & kDisabled) == 0;
        const QRect inner = area.adjusted(1, 1, -1, -1);
        painter.fillRect(inner, pane.info.GetBkColor(enabled));
        // Clip, pen and font set for one pane must not reach the next, whose borders lie outside
        // this clip.
        painter.save();
        painter.setClipRect(inner);
        DrawContent(painter, pane, inner, enabled);
        painter.restore();
        animated = animated || pane.info.IsAnimated();
    }
    // The timer follows the panes as painted: a scroll mode set through GetPaneInfo starts it with
    // the next paint. The isActive test keeps each paint from restarting the running 100 ms
    // interval.
    if (animated && !m_animation.isActive()) {
        m_animation.start(kAnimationTimerMs, this);
    } else if (!animated && m_animation.isActive()) {
        m_animation.stop();
    }
    DrawGrip(painter);
}

void XStatusBar::DrawContent(QPainter& painter, Pane& pane, const QRect& rect, bool enabled) {
    XPaneInfo& info = pane.info;
    const std::uint32_t mode = info.GetMode();
    const bool scrollH = (mode & XPaneInfo::kScrollHorizontal) != 0;
    const bool scrollV = (mode & XPaneInfo::kScrollVertical) != 0;
    const bool repeat = (mode & XPaneInfo::kRepeat) != 0;
    if ((mode & XPaneInfo::kProgress) != 0) {
        if (QProgressBar* progress = info.GetProgressCtrl()) {
            // The control paints itself and is only placed here; one pixel more on each side makes
            // it cover the pane's border too.
            progress->setGeometry(rect.adjusted(-1, -1, 1, 1));
        }
        return;
    }
    const bool bitmap = (mode & XPaneInfo::kBitmap) != 0;
    QString text = info.GetText(enabled);
    // In bitmap mode the string is a path, so the pane's own text is no substitute for it.
    if (!bitmap && text.isEmpty()) {
        text = pane.text;
    }
    if (text.isEmpty()) {
        return;
    }
    QPixmap picture;
    QSize extent;
    if (bitmap) {
        picture = QPixmap(text);
        if (picture.isNull()) {
            return;
        }
        extent = picture.size();
    } else {
        if (repeat) {
            // The two blanks part the repeated copies and count in the extent, so the wrap in
            // NextOffset includes them.
            text += QStringLiteral("  ");
        }
        painter.setFont(info.GetFont());
        painter.setPen(info.GetFgColor(enabled));
        const QFontMetrics metrics(info.GetFont());
        extent = QSize(metrics.horizontalAdvance(text), metrics.height());
    }
    std::uint32_t format = mode & XPaneInfo::kFormatMask;
    if (scrollH) {
        // While scrolling sideways the offset alone sets the horizontal place; centring or right
        // alignment would shift the text a second time.
        format &= ~std::uint32_t{0x3};
    }
    if (scrollH) {
        info.m_hOffset = NextOffset(info.m_hOffset, extent.width(), repeat, rect.width());
    }
    if (scrollV) {
        info.m_vOffset = NextOffset(info.m_vOffset, extent.height(), repeat, rect.height());
    }
    const auto drawAt = [&](const QRect& place) {
        if (bitmap) {
            painter.drawPixmap(place.topLeft(), picture);
        } else {
            painter.drawText(place, static_cast<int>(AlignmentOf(format)) | Qt::TextSingleLine,
                             text);
        }
    };
    // A negative offset puts the content right of the pane's left edge, a positive one moves it
    // out on the left, where the clip set in PaintInto cuts it.
    const int left = rect.left() - (scrollH ? info.m_hOffset : 0);
    const int top = rect.top() - (scrollV ? info.m_vOffset : 0);
    // Scrolling one way repeats only that way. Without scrolling, a bitmap fills the pane both
    // ways, while text is drawn once.
    const bool tileX = repeat && (scrollH || (!scrollV && bitmap));
    const bool tileY = repeat && (scrollV || (!scrollH && bitmap));
    if (tileX || tileY) {
        // A direction that does not repeat steps by more than the pane's size, so it runs once.
        // With an extent of 40, a pane 100 wide and offset 15, copies lie at -15, 25 and 65 from
        // the left edge; 105 ends the row.
        for (int y = top; y < rect.bottom() + 1; y += tileY ? extent.height() : rect.height() + 1) {
            for (int x = left; x < rect.right() + 1;
                 x += tileX ? extent.width() : rect.width() + 1) {
                drawAt(QRect(QPoint(x, y),
                             tileX || bitmap ? extent : QSize(rect.width(), extent.height())));
            }
            // With a height of 0, y would not advance and the loop would not end.
            if (extent.height() <= 0) {
                break;
            }
        }
        return;
    }
    if (bitmap && !scrollH && !scrollV) {
        // Stretching ignores the picture's proportions. It is reached only without kRepeat, whose
        // tiling has already returned.
        if ((mode & XPaneInfo::kStretch) != 0) {
            painter.drawPixmap(rect, picture);
            return;
        }
        QPoint at = rect.topLeft();
        if ((format & 0x2) != 0) {
            // QRect::right() is the last column inside, hence the + 1: in columns 3 to 102 a
            // picture 20 wide starts at 83 and ends at 102.
            at.setX(rect.right() + 1 - extent.width());
        } else if ((format & 0x1) != 0) {
            at.setX((rect.left() + rect.right() + 1 - extent.width()) / 2);
        }
        if ((format & 0x8) != 0) {
            at.setY(rect.bottom() + 1 - extent.height());
        } else if ((format & 0x4) != 0) {
            at.setY((rect.top() + rect.bottom() + 1 - extent.height()) / 2);
        }
        painter.drawPixmap(at, picture);
        return;
    }
    QRect place(QPoint(left, top), rect.size());
    if (scrollH) {
        // Text wider than the pane needs its full width here, or drawText would cut off the end
        // that is still to scroll in.
        place.setWidth(std::max(extent.width(), rect.width()));
    }
    drawAt(place);
}

void XStatusBar::DrawGrip(QPainter& painter) {
    const QWidget* window = this->window();
    // A maximized window or one of fixed size cannot be dragged larger, so it shows no grip,
    // though GetItemRect still keeps its square free.
    if (m_noSizeGrip || window == nullptr || window->isMaximized() ||
        window->minimumSize() == window->maximumSize()) {
        return;
    }
    // Six dots, each a highlight square over a shadow square one pixel up
    // and left, from the 2 x 2 square in the very corner.
    const QPoint corner(width() - 2, height() - 2);
    // The dots lie four pixels apart in a triangle: three in the lowest row, two above, one on
    // top.
    static constexpr QPoint kOffsets[] = {{-1, -1}, {-5, -1}, {-9, -1},
                                          {-1, -5}, {-1, -9}, {-5, -5}};
    for (const QPoint& offset : kOffsets) {
        const QPoint dot = corner + offset;
        painter.fillRect(QRect(dot - QPoint(1, 1), QSize(2, 2)), Shadow());
        painter.fillRect(QRect(dot, QSize(2, 2)), Highlight());
    }
}

void XStatusBar::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_animation.timerId()) {
        // An immediate repaint, where update() could merge ticks: each paint moves the content one
        // pixel, so a tick is a step.
        repaint();
        return;
    }
    QWidget::timerEvent(event);
}

bool XStatusBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = HitTest(help->pos());
        if (index >= 0 && !m_panes[static_cast<std::size_t>(index)].tip.isEmpty()) {
            // Given the pane's rectangle, Qt hides the tip once the mouse leaves that pane.
            QToolTip::showText(help->globalPos(), m_panes[static_cast<std::size_t>(index)].tip,
                               this, GetItemRect(index));
        } else {
            QToolTip::hideText();
            // An ignored tooltip event lets Qt offer it to the parent widget.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void XStatusBar::Forward(QMouseEvent* event) {
    if (onMouse) {
        onMouse(event->type(), event->position().toPoint());
    }
}

void XStatusBar::mousePressEvent(QMouseEvent* event) {
    Forward(event);
    QWidget::mousePressEvent(event);
}

void XStatusBar::mouseReleaseEvent(QMouseEvent* event) {
    Forward(event);
    QWidget::mouseReleaseEvent(event);
}

void XStatusBar::mouseMoveEvent(QMouseEvent* event) {
    Forward(event);
    QWidget::mouseMoveEvent(event);
}

void XStatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int index = HitTest(event->position().toPoint());
        if (index >= 0 && onCommand) {
            const Pane& pane = m_panes[static_cast<std::size_t>(index)];
            // Command 0 means none is set, and the pane's id is sent instead. The number is worked
            // out before the call and the pane is not used after it, so the owner may rebuild the
            // panes in its handler.
            onCommand(pane.info.GetCommand() != 0 ? pane.info.GetCommand() : pane.id);
        }
    }
    // The owner gets the command first and the raw double-click, of whichever button, afterwards.
    Forward(event);
    QWidget::mouseDoubleClickEvent(event);
}
