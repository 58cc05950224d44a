// What the dialogs' tests share: a modal dialog worked on from the event
// loop once it shows, and its controls found by their ids.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace setup_test {

// Runs `work` on the next modal dialog once it shows (the call that opens
// it follows); `work` closes it or leaves it open for the next step.
inline void WhenModalShows(std::function<void(QDialog&)> work) {
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, work] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        work(*dialog);
    });
    poll->start();
}

template <typename Control> Control* Find(QWidget& dialog, const char* name) {
    return dialog.findChild<Control*>(QString::fromLatin1(name));
}

} // namespace setup_test
