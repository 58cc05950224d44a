// One editor per user takes the files of later starts: the first start
// holds the lock "wrenfold" in the user's run-time folder and listens; a
// later start with files hands them over as one message ("open" and the
// absolute paths, each after a zero byte) and ends, and the running editor
// opens them and comes to the front. A later start without files runs on
// its own, as does every start when the folder cannot hold the lock.
//
// Thread contract: the GUI thread.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "base/single_instance.h"

class CWrenfoldApp;
class QSocketNotifier;
class QTimer;

class CWrenfoldInstance : public QObject {
    Q_OBJECT

public:
    enum class Start { Run, HandedOver };

    // `folder`: where the lock and its socket live.
    explicit CWrenfoldInstance(std::string folder);
    ~CWrenfoldInstance() override;

    // $XDG_RUNTIME_DIR/wrenfold, else a folder of the user's own under the
    // temporary folder; empty when neither is the user's alone.
    [[nodiscard]] static std::string DefaultFolder();
    // The message for the files, relative paths made absolute; none for a
    // path with a line end, which the message cannot carry.
    [[nodiscard]] static std::optional<std::string> MakeMessage(const QStringList& files);
    [[nodiscard]] static QStringList ParseMessage(const std::string& message);

    // HandedOver when a running editor took `files` (none: never).
    Start Begin(const QStringList& files);
    // While this start holds the lock: what later starts hand over opens in `app`.
    void Serve(CWrenfoldApp& app);
    [[nodiscard]] bool IsHolding() const { return m_holding; }

private:
    void OnReady();

    SingleInstanceLock m_lock;
    bool m_holding = false;
    CWrenfoldApp* m_pApp = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_again;
};
