// The label control of the standard dialogs and the group tool: a QLabel
// with its own text colour, background (or none, so the parent shows
// through), font, frame, text or background blinking and a link that a
// click opens.
//
// Blinking toggles every 500 ms of the process clock (platform/clock.h): a
// short check timer compares the tick count with the next flip, so a test
// that moves the clock sees the flip without waiting. A click opens only
// http, https and mailto targets, the link target or else the label's own
// text, through the opener that SetOpener installs (by default the desktop's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <QString>
#include <QTimer>

#include "widgets/color_value.h"

class CLabel : public QLabel {
    Q_OBJECT

public:
    static constexpr std::uint32_t kBlinkIntervalMs = 500;
    // The background value that means hollow.
    static constexpr ColorRef kHollow = 0xFFFFFFFF;

    enum class BlinkMode { None, Text, Background };

    // Opens a link target; true when it was handed on.
    using Opener = std::function<bool(const std::string& target)>;

    explicit CLabel(QWidget* parent = nullptr);
    explicit CLabel(const QString& text, QWidget* parent = nullptr);
    ~CLabel() override;

    CLabel& SetTextColor(ColorRef color);
    CLabel& SetBkColor(ColorRef color);
    CLabel& SetFontBold(bool bold);
    CLabel& SetFontItalic(bool italic);
    CLabel& SetFontUnderline(bool underline);
    CLabel& SetFontSize(int size);
    CLabel& SetFontName(const QString& name);
    CLabel& SetSunken(bool sunken);
    CLabel& SetBorder(bool border);
    CLabel& FlashText(bool flash);
    CLabel& FlashBackground(bool flash);
    CLabel& SetLink(bool link, const QString& target = {});
    CLabel& SetLinkCursor(const QCursor& cursor);

    [[nodiscard]] ColorRef GetTextColor() const { return m_textColor; }
    [[nodiscard]] ColorRef GetBkColor() const { return m_background; }
    [[nodiscard]] bool IsHollow() const { return m_background == kHollow; }
    [[nodiscard]] BlinkMode GetBlinkMode() const { return m_blinkMode; }
    [[nodiscard]] bool IsBlinking() const { return m_blinking; }
    // True in the off phase of a blink (text blanked, second brush shown).
    [[nodiscard]] bool IsBlinkPhaseOff() const { return m_phase; }
    [[nodiscard]] bool IsLink() const { return m_link; }
    [[nodiscard]] const QString& GetLinkTarget() const { return m_linkTarget; }
    // What a click opens: the target, else the own text; none when that is
    // no http, https or mailto address.
    [[nodiscard]] std::optional<std::string> GetOpenTarget() const;

    void SetOpener(Opener opener) { m_opener = std::move(opener); }
    // The blink step: flips when the clock has reached the next flip.
    void CheckBlink();
    // What a left click does.
    bool OpenLink();

    // True when `target` is an http, https or mailto address without
    // control characters or blanks.
    [[nodiscard]] static bool IsOpenableAddress(const std::string& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ApplyFont();
    void ApplyColors();
    void StopBlink();
    void StartBlink(BlinkMode mode);

    ColorRef m_textColor;
    ColorRef m_background;
    ColorRef m_secondBackground;
    QString m_savedText;
    QString m_linkTarget;
    bool m_phase = false;
    bool m_blinking = false;
    bool m_link = true;
    BlinkMode m_blinkMode = BlinkMode::None;
    std::optional<QCursor> m_cursor;
    std::uint32_t m_nextFlip = 0;
    QTimer m_blinkCheck;
    Opener m_opener;
};
