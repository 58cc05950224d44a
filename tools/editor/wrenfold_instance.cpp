/*
 * Decides at start whether this process runs on or leaves its files to an editor already running,
 * and lets the holder of the lock take such files in. Begin packs the files with MakeMessage and
 * tries for the lock; Serve does something only after Begin has taken it, so it has to be called
 * second. From then on a ready socket leads through OnReady and the lock to the handler, which
 * unpacks the message with ParseMessage and opens the files.
 */
#include "tools/editor/wrenfold_instance.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"

namespace {

constexpr const char* kOpen = "open";

// The folder exists, is no link, and is the user's alone.
bool IsOwnFolder(const std::string& folder) {
    // An entry that already exists is no failure here, since each later start finds the folder
    // made; the check below judges it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    // lstat looks at the entry itself, so a link fails S_ISDIR even when it leads to a folder.
    // Mode 0700 passes; 0750 is refused because 0750 & 077 leaves 050.
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

CWrenfoldInstance::CWrenfoldInstance(std::string folder) : m_lock(std::move(folder), "wrenfold") {}

CWrenfoldInstance::~CWrenfoldInstance() = default;

std::string CWrenfoldInstance::DefaultFolder() {
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        folder = std::string(runtime) + "/wrenfold";
    } else {
        const char* temporary = std::getenv("TMPDIR");
        folder = std::string(temporary != nullptr && *temporary ? temporary : "/tmp") +
                 "/wrenfold-" + std::to_string(::geteuid());
    }
    return IsOwnFolder(folder) ? folder : std::string();
}

std::optional<std::string> CWrenfoldInstance::MakeMessage(const QStringList& files) {
    std::string message = kOpen;
    for (const QString& file : files) {
        const std::string path = QFileInfo(file).absoluteFilePath().toStdString();
        // One such path gives up the whole message, so Begin keeps all the files in this start
        // instead of handing over a part.
        if (path.find('\n') != std::string::npos) {
            return std::nullopt;
        }
        message += '\0';
        message += path;
    }
    return message;
}

QStringList CWrenfoldInstance::ParseMessage(const std::string& message) {
    QStringList files;
    std::size_t at = message.find('\0');
    if (message.substr(0, at) != kOpen) {
        return files;
    }
    while (at != std::string::npos) {
        const std::size_t next = message.find('\0', at + 1);
        // In "open", zero, "/a", zero, "/b" the first zero is at 4 and the next at 7, so the path
        // is the 2 bytes from 5. The last path has no zero after it and takes the rest.
        const std::string path =
            message.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        // A relative path would be resolved against this process's working folder, not the
        // sender's, so it is dropped.
        if (!path.empty() && path.front() == '/') {
            files << QString::fromStdString(path);
        }
        at = next;
    }
    return files;
}

CWrenfoldInstance::Start CWrenfoldInstance::Begin(const QStringList& files) {
    const std::optional<std::string> message = files.isEmpty() ? std::nullopt : MakeMessage(files);
    if (message) {
        // Must come before Acquire, which is where the message goes out when another process holds
        // the lock.
        m_lock.SetSendMessage(*message);
    }
    switch (m_lock.Acquire()) {
    case SingleInstanceLock::Outcome::Acquired:
        m_holding = true;
        return Start::Run;
    case SingleInstanceLock::Outcome::HeldByOther:
        // Unless the message was sent this start runs on, because ending now would lose the files.
        return message && m_lock.WasMessageSent() ? Start::HandedOver : Start::Run;
    case SingleInstanceLock::Outcome::Failed:
        break;
    }
    return Start::Run;
}

void CWrenfoldInstance::Serve(CWrenfoldApp& app) {
    if (!m_holding || m_lock.GetSocket() < 0) {
        return;
    }
    // Only the address is kept, so `app` must live as long as messages can arrive.
    m_pApp = &app;
    m_lock.SetMessageHandler([this](const std::string& message) {
        const QStringList files = ParseMessage(message);
        for (const QString& file : files) {
            (void)m_pApp->OpenDocument(file);
        }
        if (!files.isEmpty()) {
            m_pApp->Frame().raise();
            m_pApp->Frame().activateWindow();
        }
    });
    m_notifier = std::make_unique<QSocketNotifier>(m_lock.GetSocket(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReady(); });
    // A message that came in parts is read again a moment later.
    m_again = std::make_unique<QTimer>();
    m_again->setSingleShot(true);
    m_again->setInterval(20);
    connect(m_again.get(), &QTimer::timeout, this, [this] { OnReady(); });
}

void CWrenfoldInstance::OnReady() {
    m_lock.ServeWaiting();
    // Each pass starts the single-shot timer again while something waits, so the polling ends by
    // itself once the lock has nothing left.
    if (m_lock.HasWaiting()) {
        m_again->start();
    }
}
