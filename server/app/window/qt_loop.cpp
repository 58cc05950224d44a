// The window program's loop; see the header.
#include "server/app/window/qt_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "base/caught_exception.h"

// Builds the wake path: a write to the event descriptor makes the read notifier fire OnWake on the
// GUI thread. If the descriptor can't be created there is no notifier, and Wake does nothing.
QtApplicationLoop::QtApplicationLoop() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { RunTick(); });
    if (m_wakeFd) {
        m_wakeNotifier = std::make_unique<QSocketNotifier>(m_wakeFd.Get(), QSocketNotifier::Read);
        QObject::connect(m_wakeNotifier.get(), &QSocketNotifier::activated, [this] { OnWake(); });
    }
}

// Members go in reverse order of declaration, so the wake notifier is gone before its descriptor
// closes.
QtApplicationLoop::~QtApplicationLoop() = default;

// Refuses a negative descriptor and one already watched, so a change of events needs
// UnwatchDescriptor first. With POLLIN and POLLOUT both asked for, the handler is called
// separately for each, with one bit at a time.
bool QtApplicationLoop::WatchDescriptor(int fd, short events, DescriptorHandler handler) {
    if (fd < 0 || m_watched.count(fd) != 0) {
        return false;
    }
    Watched& watched = m_watched[fd];
    watched.handler = std::move(handler);
    const auto run = [this, fd](short ready) {
        // A handler may stop watching its own descriptor.
        const auto found = m_watched.find(fd);
        if (found != m_watched.end()) {
            // Called through a copy: unwatching inside the handler erases the map entry, and with
            // it the stored function.
            DescriptorHandler handler = found->second.handler;
            handler(ready);
        }
    };
    if ((events & POLLIN) != 0) {
        watched.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(watched.read.get(), &QSocketNotifier::activated, [run] { run(POLLIN); });
    }
    if ((events & POLLOUT) != 0) {
        watched.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(watched.write.get(), &QSocketNotifier::activated, [run] { run(POLLOUT); });
    }
    return true;
}

// Disabling silences the notifiers at once; their deletion waits for the event loop, after the
// running signal has returned.
void QtApplicationLoop::UnwatchDescriptor(int fd) {
    const auto found = m_watched.find(fd);
    if (found == m_watched.end()) {
        return;
    }
    // The notifier may be the one whose signal runs now.
    for (auto* notifier : {found->second.read.release(), found->second.write.release()}) {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_watched.erase(found);
}

void QtApplicationLoop::Wake() noexcept {
    if (m_wakeFd) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd.Get(), &one, sizeof one);
    }
}

void QtApplicationLoop::Stop() noexcept {
    // The flag comes before the wake, so OnWake finds it set.
    m_stop.store(true);
    Wake();
}

void QtApplicationLoop::SetNextTickIn(std::uint32_t ms) {
    // Only shortens the wait: 250, 20 and 50 asked for in one tick give 20, and 250 alone leaves
    // 100.
    m_nextTickMs = std::min(m_nextTickMs, ms);
}

void QtApplicationLoop::OnWake() {
    // One read sets the counter back to zero, so several wakes in a row cost one tick.
    std::uint64_t count = 0;
    (void)!::read(m_wakeFd.Get(), &count, sizeof count);
    if (m_stop.load()) {
        m_timer.stop();
        QCoreApplication::exit(0);
        return;
    }
    // An event loop nested in a tick can deliver a wake here; starting the timer then would nest
    // ticks.
    if (!m_inTick && m_running) {
        m_timer.start(0);
    }
}

void QtApplicationLoop::RunTick() {
    if (m_stop.load()) {
        return;
    }
    m_inTick = true;
    // Reset before the tick, so that its SetNextTickIn requests count from the default.
    m_nextTickMs = kTickMs;
    ++m_ticks;
    try {
        if (m_tick) {
            m_tick();
        }
    } catch (...) {
        TraceCaughtException("QtApplicationLoop::RunTick", "the tick failed");
    }
    m_inTick = false;
    // Counted from the end of this tick, so a long one never piles up ticks.
    if (!m_stop.load()) {
        m_timer.start(static_cast<int>(m_nextTickMs));
    }
}

void QtApplicationLoop::Run() {
    // A Stop that came before Run is used up here, and the loop never starts.
    if (m_stop.exchange(false)) {
        return;
    }
    m_running = true;
    m_timer.start(0);
    (void)QCoreApplication::exec();
    m_running = false;
    m_timer.stop();
}
