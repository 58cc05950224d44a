// The headless server: the application's start-up, the loop that drives
// the engine every 100 ms until a signal or a command ends it, and the
// shut-down. Where the application's own parts are not built yet, the
// narrow steps here stand in for them: a status document that keeps the
// four lists in the status file, and a loop of the engine's command and
// job steps.
//
// MOLTRANE_SYSTEM_LOG names the system log's socket where it is not
// /dev/log (journald's is /run/systemd/journal/dev-log).
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/files.h"
#include "platform/system_log.h"
#include "server/app/moltrane_app.h"
#include "server/engine/page_engine.h"
#include "server/model/call_result.h"
#include "server/model/status_file.h"

namespace {

constexpr int kTickMs = 100;

// The status file of the four lists: read at start, written at the end.
class StatusFileDocument {
public:
    bool Open(CMoltraneApp& app, const std::string& path) {
        m_path = path;
        m_open = true;
        std::string error;
        CPageEngine& engine = *app.GetEngine();
        const StatusFileLists lists{engine.GetJobArray(), engine.GetProcessingInfoArray(),
                                    engine.GetActiveCalls(), engine.GetDoneCalls()};
        if (!FileExists(path)) {
            return StoreStatusFile(path, lists, error); // the first start
        }
        if (LoadStatusFile(path, lists, error)) {
            return true;
        }
        // Kept aside, so that the next save does not overwrite it unseen.
        const std::string aside = path + ".unreadable";
        (void)std::rename(path.c_str(), aside.c_str());
        engine.WriteLog(CCallResult(0, ""),
                        "StatusFileDocument::Open: " + error + "; kept as " + aside);
        return false;
    }
    void Close(CMoltraneApp& app) {
        if (!m_open) {
            return;
        }
        m_open = false;
        CPageEngine& engine = *app.GetEngine();
        std::string error;
        if (!StoreStatusFile(m_path,
                             {engine.GetJobArray(), engine.GetProcessingInfoArray(),
                              engine.GetActiveCalls(), engine.GetDoneCalls()},
                             error)) {
            engine.WriteLog(CCallResult(46, error), "StatusFileDocument::Close: " + m_path);
        }
        engine.WriteLog(CCallResult(0, ""),
                        app.IsRunningAsService() ? "Service beendet" : "Programm beendet");
    }

private:
    std::string m_path;
    bool m_open = false;
};

} // namespace

int main(int argc, char** argv) {
    // Where the system log's socket is not /dev/log (a container, a test).
    if (const char* log = std::getenv("MOLTRANE_SYSTEM_LOG"); log != nullptr && *log != '\0') {
        platform::SetSystemLogPath(log);
    }
    StatusFileDocument document;
    ApplicationParts parts;
    parts.openStatusDocument = [&](CMoltraneApp& app, const std::string& path) {
        return document.Open(app, path);
    };
    parts.closeStatusDocument = [&](CMoltraneApp& app) { document.Close(app); };

    auto app = std::make_unique<CMoltraneApp>(std::move(parts));
    app->InstallSignalHandlers();
    if (app->InitInstance(argc, argv)) {
        // Until the idle work's own loop: the engine's command and job
        // steps every 100 ms, asleep in poll between them.
        CPageEngine& engine = *app->GetEngine();
        for (;;) {
            pollfd wakeup{app->GetWakeupDescriptor(), POLLIN, 0};
            (void)::poll(&wakeup, wakeup.fd >= 0 ? 1 : 0, kTickMs);
            if (app->GetEndingMode() != CMoltraneApp::kEndRunning) {
                break;
            }
            (void)engine.GetCommandQueue().DoCommandHandling();
            (void)engine.DoJobHandling();
            (void)engine.MoveDoneCallsToLog();
            app->OnLoopTick();
        }
    }
    const int status = app->ExitInstance();
    app.reset();
    return status;
}
