// The dialog library's one export. Widgets live on the GUI thread: a call
// from another thread is handed to it by a queued call and waits for the
// dialog's end, or for the application to drop the call unrun (quitting).
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/trace.h"

#include "iomanager/dialog_host.h"
#include "iomanager/dialogs/settings_dialog.h"

namespace pivdex_dialogs {

namespace {

int ShowOnThisThread(const PivdexDialogHost& host, QWidget* parent) {
    CPivdexDialog dialog(host, parent);
    return dialog.exec() == QDialog::Accepted ? PIVDEX_DIALOG_CLOSED : PIVDEX_DIALOG_CANCELLED;
}

// The answer of the GUI thread. A call that Qt destroys unrun answers
// "not shown" from its destructor, so the waiting thread never hangs.
struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    int result = PIVDEX_DIALOG_NOT_SHOWN;

    void Set(int value) {
        {
            const std::lock_guard lock(mutex);
            if (done) {
                return;
            }
            done = true;
            result = value;
        }
        ready.notify_all();
    }
};

class AnswerGuard {
public:
    explicit AnswerGuard(std::shared_ptr<Answer> answer) : m_answer(std::move(answer)) {}
    AnswerGuard(AnswerGuard&&) noexcept = default;
    AnswerGuard(const AnswerGuard&) = delete;
    AnswerGuard& operator=(const AnswerGuard&) = delete;
    ~AnswerGuard() {
        if (m_answer) {
            m_answer->Set(PIVDEX_DIALOG_NOT_SHOWN);
        }
    }
    void Set(int value) const { m_answer->Set(value); }

private:
    std::shared_ptr<Answer> m_answer;
};

int ShowOnGuiThread(QApplication& application, const PivdexDialogHost& host, QWidget* parent) {
    auto answer = std::make_shared<Answer>();
    QPointer<QWidget> guardedParent(parent);
    auto guard = std::make_shared<AnswerGuard>(answer);
    QMetaObject::invokeMethod(
        &application,
        [guard, &host, guardedParent, hadParent = parent != nullptr] {
            if (hadParent && guardedParent.isNull()) {
                return; // the host's window went meanwhile
            }
            guard->Set(ShowOnThisThread(host, guardedParent.data()));
        },
        Qt::QueuedConnection);
    guard.reset();
    std::unique_lock lock(answer->mutex);
    answer->ready.wait(lock, [&] { return answer->done; });
    return answer->result;
}

} // namespace

} // namespace pivdex_dialogs

extern "C" __attribute__((visibility("default"))) int32_t
PivdexDialogsShowSettings(const PivdexDialogHost* host, void* parentWindow) noexcept {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (host == nullptr || host->version != PIVDEX_DIALOG_HOST_VERSION || application == nullptr) {
        return PIVDEX_DIALOG_NOT_SHOWN;
    }
    auto* parent = static_cast<QWidget*>(parentWindow);
    try {
        if (QThread::currentThread() == application->thread()) {
            return pivdex_dialogs::ShowOnThisThread(*host, parent);
        }
        return pivdex_dialogs::ShowOnGuiThread(*application, *host, parent);
    } catch (...) {
        TraceText("CPivdexDialog::Show: the dialog failed with an exception\n");
        return PIVDEX_DIALOG_CANCELLED;
    }
}
