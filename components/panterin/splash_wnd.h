// The start window: a topmost pop-up of 500 by 400 pixels with the picture
// stretched over it, centred, shown at once; it closes itself after 3000 ms
// of the process clock or at the first mouse button or key press (a
// character alone does not count) and deletes itself when closed.
#pragma once

#include <cstdint>
#include <string>

#include <QImage>
#include <QTimer>
#include <QWidget>

class CSplashWnd : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 400;
    static constexpr std::uint32_t kLifetimeMs = 3000;

    // Made on the heap; it owns itself from then on.
    explicit CSplashWnd(QImage picture);
    ~CSplashWnd() override;

    [[nodiscard]] const QImage& Picture() const { return m_picture; }
    // The timer step: closes once the clock has reached the end.
    void CheckLifetime();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Finish();

    QImage m_picture;
    std::uint32_t m_end;
    QTimer m_check;
    bool m_finished = false;
};
