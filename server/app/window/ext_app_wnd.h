// The small status window of the server (id 1000: red while the engine has
// a failure, else green) or of a companion program (ids 1001 to 1004: not
// installed, installed without a check-in, check-in period run out, checked
// in). It shows a framed 16 x 16 picture and its title as the tooltip, and
// repaints only when its state changed; a click sends its id as a command.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <functional>

class CExtAppWnd : public QAbstractButton {
public:
    static constexpr int kServerId = 1000;
    static constexpr int kFirstCompanionId = 1001;
    static constexpr int kSize = 18;
    static constexpr int kSpacing = 24;
    static constexpr int kPictureSize = 16;

    // The state of the picture index (the id less 1000): index 0 the
    // server, index n companion n - 1.
    using StateSource = std::function<int(int pictureIndex)>;
    using CommandSink = std::function<void(int command)>;

    CExtAppWnd(int id, const QString& title, StateSource state, CommandSink command,
               QWidget* parent);

    // Takes the state again; true (and a repaint) only when it changed.
    bool UpdateState();
    [[nodiscard]] int GetState() const { return m_state; }
    [[nodiscard]] int GetId() const { return m_id; }
    // Paints so far (tests: an unchanged state paints nothing).
    [[nodiscard]] int GetPaintCount() const { return m_paints; }
    // The ten pictures: five pale for "not installed", five coloured.
    [[nodiscard]] static QPixmap MakePictureStrip();
    [[nodiscard]] static QColor FrameColour(int state);

    [[nodiscard]] QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_id;
    int m_pictureIndex;
    int m_state = -1;
    int m_paints = 0;
    StateSource m_source;
    QPixmap m_strip;
};
