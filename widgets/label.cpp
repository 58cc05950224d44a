// The label control: the look is held in the fields and put into the
// widget's palette, font and frame; blinking and links follow the fields.
#include "widgets/label.h"

#include <cctype>

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "base/system.h"
#include "platform/tick_count.h"

namespace {

// How often the blink timer looks at the clock; a flip is late by at most this.
constexpr int kBlinkCheckMs = 50;

// Red sits in the lowest byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33. The top byte
// is dropped.
QColor ToQColor(ColorRef color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

ColorRef FromQColor(const QColor& color) {
    return MakeColorRef(static_cast<std::uint8_t>(color.red()),
                        static_cast<std::uint8_t>(color.green()),
                        static_cast<std::uint8_t>(color.blue()));
}

// Only the text is folded to lower case, so the prefix must be passed in lower case. A text
// shorter than the prefix does not match.
bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

bool DefaultOpener(const std::string& target) {
    return DesktopShell().StartExecuteFile(target, 0, nullptr) == kShellSuccess;
}

} // namespace

CLabel::CLabel(QWidget* parent) : CLabel(QString(), parent) {}

// The second background copies the first, which relies on m_background being declared before it.
// SetBkColor later changes the first alone, and the difference between the two is what a
// background blink shows.
CLabel::CLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), m_textColor(FromQColor(QPalette().color(QPalette::WindowText))),
      m_background(FromQColor(QPalette().color(QPalette::Button))),
      m_secondBackground(m_background), m_opener(DefaultOpener) {
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    m_blinkCheck.setInterval(kBlinkCheckMs);
    connect(&m_blinkCheck, &QTimer::timeout, this, &CLabel::CheckBlink);
    ApplyColors();
}

CLabel::~CLabel() = default;

CLabel& CLabel::SetTextColor(ColorRef color) {
    m_textColor = color;
    ApplyColors();
    return *this;
}

// Passing kHollow makes paintEvent skip the fill in both blink phases.
CLabel& CLabel::SetBkColor(ColorRef color) {
    m_background = color;
    ApplyColors();
    return *this;
}

CLabel& CLabel::SetFontBold(bool bold) {
    QFont changed = font();
    changed.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(changed);
    ApplyFont();
    return *this;
}

CLabel& CLabel::SetFontItalic(bool italic) {
    QFont changed = font();
    changed.setItalic(italic);
    setFont(changed);
    ApplyFont();
    return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline) {
    QFont changed = font();
    changed.setUnderline(underline);
    setFont(changed);
    ApplyFont();
    return *this;
}

// Zero or a negative size leaves the font unchanged.
CLabel& CLabel::SetFontSize(int size) {
    if (size > 0) {
        QFont changed = font();
        // The character height in pixels, as a negative height asks.
        changed.setPixelSize(size);
        setFont(changed);
        ApplyFont();
    }
    return *this;
}

CLabel& CLabel::SetFontName(const QString& name) {
    QFont changed = font();
    changed.setFamily(name);
    setFont(changed);
    ApplyFont();
    return *this;
}

CLabel& CLabel::SetSunken(bool sunken) {
    setFrameShadow(sunken ? QFrame::Sunken : QFrame::Plain);
    // Switching sunken off keeps a box frame that SetBorder has set, while switching it on
    // replaces the box by the panel.
    setFrameShape(sunken ? QFrame::Panel
                         : (frameShape() == QFrame::Box ? QFrame::Box : QFrame::NoFrame));
    if (sunken)
        setLineWidth(1);
    update();
    return *this;
}

CLabel& CLabel::SetBorder(bool border) {
    if (border) {
        setFrameShape(QFrame::Box);
        setFrameShadow(QFrame::Plain);
        setLineWidth(1);
    } else if (frameShape() == QFrame::Box) {
        setFrameShape(QFrame::NoFrame);
    }
    update();
    return *this;
}

CLabel& CLabel::FlashText(bool flash) {
    // Stopping first puts the full text back. Otherwise a restart during the off phase would save
    // the blanked text, and the label would stay empty.
    StopBlink();
    if (flash) {
        m_savedText = text();
        StartBlink(BlinkMode::Text);
    }
    return *this;
}

CLabel& CLabel::FlashBackground(bool flash) {
    StopBlink();
    if (flash)
        StartBlink(BlinkMode::Background);
    return *this;
}

CLabel& CLabel::SetLink(bool link, const QString& target) {
    m_link = link;
    // An empty target makes GetOpenTarget fall back to the label's own text.
    m_linkTarget = link ? target : QString();
    return *this;
}

CLabel& CLabel::SetLinkCursor(const QCursor& cursor) {
    m_cursor = cursor;
    setCursor(cursor);
    return *this;
}

std::optional<std::string> CLabel::GetOpenTarget() const {
    // During a text blink text() may be blank, so the saved text stands in for it and a click
    // works in either phase.
    const QString& source = m_linkTarget.isEmpty()
                                ? (m_blinkMode == BlinkMode::Text ? m_savedText : text())
                                : m_linkTarget;
    std::string target = source.trimmed().toStdString();
    if (!IsOpenableAddress(target))
        return std::nullopt;
    return target;
}

// Blanks and control bytes are refused anywhere in the address, while bytes from 0x80 up, as in
// UTF-8 text, pass. An empty string fails because it has no known scheme.
bool CLabel::IsOpenableAddress(const std::string& target) {
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    if (StartsWithIgnoringCase(target, "http://") || StartsWithIgnoringCase(target, "https://"))
        return target.find_first_not_of('/', target.find(':') + 1) != std::string::npos;
    if (StartsWithIgnoringCase(target, "mailto:"))
        return target.size() > 7;
    return false;
}

bool CLabel::OpenLink() {
    if (!m_link)
        return false;
    const auto target = GetOpenTarget();
    // An empty std::function would throw when called, so a label without an opener reports false
    // instead.
    if (!target || !m_opener)
        return false;
    return m_opener(*target);
}

void CLabel::CheckBlink() {
    if (!m_blinking)
        return;
    const std::uint32_t now = platform::GetTickCount();
    if (!platform::TickReached(now, m_nextFlip))
        return;
    // The next flip counts from now, not from the time that was due. A check at 1030 for a flip
    // due at 1000 sets 1530, so a stalled event loop causes one flip and not a burst.
    m_nextFlip = now + kBlinkIntervalMs;
    m_phase = !m_phase;
    // The saved text is the source while the text blinks: a setText from outside lasts only until
    // the next flip to the on phase or StopBlink.
    if (m_blinkMode == BlinkMode::Text)
        setText(m_phase ? QString() : m_savedText);
    update();
}

void CLabel::paintEvent(QPaintEvent* event) {
    // The fill comes before QLabel's painting, which draws the frame and the text on top of it.
    if (!IsHollow()) {
        QPainter painter(this);
        const bool second = m_blinkMode == BlinkMode::Background && m_phase;
        painter.fillRect(rect(), ToQColor(second ? m_secondBackground : m_background));
    }
    QLabel::paintEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OpenLink();
    QLabel::mousePressEvent(event);
}

void CLabel::ApplyFont() {
    update();
}

void CLabel::ApplyColors() {
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, ToQColor(m_textColor));
    colors.setColor(QPalette::Text, ToQColor(m_textColor));
    setPalette(colors);
    // The background is painted by paintEvent, or not at all when hollow.
    setAutoFillBackground(false);
    update();
}

void CLabel::StopBlink() {
    if (!m_blinking)
        return;
    m_blinkCheck.stop();
    m_blinking = false;
    // The mode is still needed here, so it is reset only afterwards. A background blink never
    // saved a text and must not write one back.
    if (m_blinkMode == BlinkMode::Text)
        setText(m_savedText);
    m_blinkMode = BlinkMode::None;
    m_phase = false;
    update();
}

void CLabel::StartBlink(BlinkMode mode) {
    m_blinkMode = mode;
    m_blinking = true;
    // A blink begins in the on phase, so the label looks unchanged until the first interval has
    // passed.
    m_phase = false;
    m_nextFlip = platform::GetTickCount() + kBlinkIntervalMs;
    m_blinkCheck.start();
}
