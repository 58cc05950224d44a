// The lifetime is checked on a short timer against the process clock, so a
// test that moves the clock sees the window go without waiting 3 s.
#include "components/panterin/splash_wnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "components/panterin/panterin.h"
#include "platform/tick_count.h"

namespace {
constexpr int kCheckMs = 50;
}

CSplashWnd::CSplashWnd(QImage picture)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_picture(std::move(picture)), m_end(platform::GetTickCount() + kLifetimeMs) {
    // Its code is the library's: the library stays while it lives.
    ++panterin::ModuleReferences();
    setObjectName(QStringLiteral("SplashWnd"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::ArrowCursor);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &CSplashWnd::CheckLifetime);
    m_check.start();
    show();
    raise();
}

CSplashWnd::~CSplashWnd() {
    --panterin::ModuleReferences();
}

void CSplashWnd::CheckLifetime() {
    if (platform::TickReached(platform::GetTickCount(), m_end))
        Finish();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), m_picture);
    // The border of the pop-up.
    painter.setPen(QColor(64, 64, 64));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton ||
        event->button() == Qt::RightButton)
        Finish();
}

void CSplashWnd::keyPressEvent(QKeyEvent*) {
    Finish();
}

void CSplashWnd::Finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_check.stop();
    close();
    // The windows it covered repaint at once.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible())
            window->update();
}
