// The owner-drawn status bar of the main frame: every pane has a
// description (colours of its enabled and disabled state, texts, font and
// drawing mode), the bar paints all panes off screen in one go, shows a
// tooltip per pane, draws its own six-dot size grip and turns a double-click
// on a pane into a command for its owner.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QProgressBar;
class XStatusBar;

class XPaneInfo {
public:
    // The mode: the low 20 bits are the text format (0x1 centre, 0x2 right,
    // 0x4 vertical centre, 0x8 bottom), then the kind and the animation.
    static constexpr std::uint32_t kFormatMask = 0x000FFFFF;
    static constexpr std::uint32_t kText = 0x00100000;
    static constexpr std::uint32_t kNumber = 0x00200000;
    static constexpr std::uint32_t kBitmap = 0x00400000;
    static constexpr std::uint32_t kProgress = 0x00800000;
    static constexpr std::uint32_t kScrollHorizontal = 0x01000000;
    static constexpr std::uint32_t kScrollVertical = 0x02000000;
    static constexpr std::uint32_t kAnimationMask = 0x0F000000;
    static constexpr std::uint32_t kRepeat = 0x10000000;
    static constexpr std::uint32_t kStretch = 0x20000000;
    static constexpr std::uint32_t kSmooth = 0x40000000;

    // `bar`: the bar whose child a progress control becomes.
    explicit XPaneInfo(XStatusBar* bar = nullptr);
    ~XPaneInfo();
    // A copy owns no progress control and has no double-click command.
    XPaneInfo(const XPaneInfo& other);
    XPaneInfo& operator=(const XPaneInfo& other);

    // An invalid colour selects the state's default.
    void SetFgColor(const QColor& on, const QColor& off = QColor());
    void SetBkColor(const QColor& on, const QColor& off = QColor());
    void SetText(const QString& on, const QString& off = QString());
    void SetBitmap(const QString& on, const QString& off = QString());
    void SetNumber(int on, int off);
    // The size in tenths of a point.
    void SetFont(const QString& face, int pointTenths);
    // With the progress bit a progress control is made; without it one goes.
    void SetMode(std::uint32_t mode);
    // Default colours, font and mode; texts, offsets and command stay.
    void Reset();

    [[nodiscard]] const QString& GetText(bool enabled) const { return m_text[enabled ? 1 : 0]; }
    [[nodiscard]] const QColor& GetFgColor(bool enabled) const { return m_fg[enabled ? 1 : 0]; }
    [[nodiscard]] const QColor& GetBkColor(bool enabled) const { return m_bk[enabled ? 1 : 0]; }
    [[nodiscard]] const QFont& GetFont() const { return m_font; }
    [[nodiscard]] std::uint32_t GetMode() const { return m_mode; }
    [[nodiscard]] bool IsAnimated() const { return (m_mode & kAnimationMask) != 0; }
    [[nodiscard]] QProgressBar* GetProgressCtrl() const { return m_progress.get(); }
    [[nodiscard]] int GetCommand() const { return m_command; }
    void SetCommand(int command) { m_command = command; }

    int m_hOffset = 0;
    int m_vOffset = 0;

private:
    friend class XStatusBar;
    void CopyLook(const XPaneInfo& other);

    XStatusBar* m_pBar;
    QColor m_fg[2];
    QColor m_bk[2];
    QString m_text[2];
    std::unique_ptr<QProgressBar> m_progress;
    int m_command = 0;
    QFont m_font;
    std::uint32_t m_mode = kText;
};

class XStatusBar : public QWidget {
public:
    // Pane styles, as the frame sets them.
    static constexpr std::uint32_t kNoBorders = 0x0100;
    static constexpr std::uint32_t kPopout = 0x0200;
    static constexpr std::uint32_t kDisabled = 0x04000000;
    static constexpr std::uint32_t kStretch = 0x08000000;
    static constexpr int kAnimationTimerMs = 100;

    explicit XStatusBar(QWidget* parent = nullptr);
    ~XStatusBar() override;

    // Before the panes are set: the bar draws no size grip.
    void SetNoSizeGrip(bool noGrip) { m_noSizeGrip = noGrip; }
    // The panes by id; each is sized by its width text, and gets a default
    // description and a tooltip.
    bool SetIndicators(const std::vector<int>& ids, const std::vector<QString>& widthTexts);
    [[nodiscard]] int GetCount() const { return static_cast<int>(m_panes.size()); }

    int GetPaneWidth(int index) const;
    int SetPaneWidth(int index, int width);
    std::uint32_t GetPaneStyle(int index) const;
    std::uint32_t SetPaneStyle(int index, std::uint32_t style);
    int GetPaneId(int index) const;
    // Throws std::invalid_argument outside the panes.
    XPaneInfo& GetPaneInfo(int index);
    void SetPaneTip(int index, const QString& text);
    [[nodiscard]] QString GetPaneTip(int index) const;
    void SetPaneCommand(int index, int command);
    // The pane's own text, drawn where its description has none.
    void SetPaneText(int index, const QString& text);
    [[nodiscard]] QString GetPaneText(int index) const;
    void SetPaneEnabled(int index, bool enabled);
    void SavePaneInfo(int index);
    void RestorePaneInfo(int index);

    // Where the pane lies; an empty rectangle outside.
    [[nodiscard]] QRect GetItemRect(int index) const;
    // The pane under the point, -1 outside all.
    [[nodiscard]] int HitTest(const QPoint& point) const;
    [[nodiscard]] bool IsAnimationTimerRunning() const { return m_animation.isActive(); }
    // The bar as it paints itself.
    [[nodiscard]] QImage Render();

    // A double-click on a pane sends its command; every mouse event goes on
    // to the owner with the point in the bar's coordinates.
    std::function<void(int command)> onCommand;
    std::function<void(QEvent::Type type, const QPoint& point)> onMouse;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Pane {
        int id = 0;
        std::uint32_t style = 0;
        int width = 0;
        QString text;
        QString tip;
        XPaneInfo info;
    };

    void CheckIndex(int index) const;
    void PaintInto(QPainter& painter);
    void DrawContent(QPainter& painter, Pane& pane, const QRect& rect, bool enabled);
    void DrawGrip(QPainter& painter);
    void Forward(QMouseEvent* event);

    std::vector<Pane> m_panes;
    std::map<int, XPaneInfo> m_saved;
    QBasicTimer m_animation;
    bool m_noSizeGrip = false;
};
