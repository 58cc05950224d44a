// The headless server: the application's start-up, the loop that drives
// the engine every 100 ms until a signal or a command ends it, and the
// shut-down. The status document, the idle work and the configuration
// watch are put together here around the application and its engine.
//
// MOLTRANE_SYSTEM_LOG names the system log's socket where it is not
// /dev/log (journald's is /run/systemd/journal/dev-log).
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/file_replace.h"
#include "base/system.h"
#include "platform/system_log.h"
#include "base/files.h"
#include "platform/unique_fd.h"
#include "server/app/command_line.h"
#include "server/app/config_watch.h"
#include "server/app/moltrane_app.h"
#include "server/app/page_engine_turn_steps.h"
#include "server/app/pager_doc.h"
#include "server/engine/page_engine.h"

namespace {

// The journal lives beside the status file, under the same name.
std::string JournalPathBeside(const std::string& statusFile) {
    const std::size_t dot = statusFile.rfind('.');
    const std::size_t slash = statusFile.rfind('/');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? statusFile.substr(0, dot) : statusFile) + ".jnl";
}

// What the status document asks of the application without a window.
class HeadlessHost final : public CPagerDoc::Host {
public:
    explicit HeadlessHost(CMoltraneApp& app) : m_app(app) {}
    [[nodiscard]] bool IsEnding() override {
        return m_app.GetEndingMode() != CMoltraneApp::kEndRunning;
    }
    [[nodiscard]] bool RunsAsService() override { return m_app.IsRunningAsService(); }

private:
    CMoltraneApp& m_app;
};

// The status document and the engine turn's steps, made once the engine runs.
class StatusDocument {
public:
    bool Open(CMoltraneApp& app, const std::string& path) {
        CPageEngine& engine = *app.GetEngine();
        m_steps.emplace(engine);
        m_host.emplace(app);
        m_document.emplace(GetStatusFileLists(engine), *m_steps, *m_host);
        m_document->SetSkipStatusReading(app.GetCommandLineInfo().m_bSkipStatusReading);
        FileReplaceOptions options;
        options.mode = PrivateFileMode();
        m_document->SetStatusFileOptions(options);
        m_document->SetJournal(JournalPathBeside(path),
                               JournalIdentity{app.GetOwnVersion(), GetDataDirectory()});
        app.SetStatusDocument(&*m_document);
        const bool opened = m_document->OpenStatusFile(path);
        engine.SetJobJournal(m_document->GetJobJournal());
        // The writer's word that records are on disk lets held replies go.
        CJournalFile& journal = m_document->GetJournalFile();
        (void)app.GetServerLoop().AddDescriptor(journal.GetWakeDescriptor(), POLLIN,
                                                [&journal, &engine](short) {
                                                    journal.DrainWake();
                                                    (void)engine.GetDurableReplies().Release();
                                                });
        return opened;
    }
    void Close(CMoltraneApp& app) {
        if (!m_document) {
            return;
        }
        app.GetServerLoop().RemoveDescriptor(m_document->GetJournalFile().GetWakeDescriptor());
        (void)m_document->SaveModified();
        if (CPageEngine* engine = app.GetEngine()) {
            engine->SetJobJournal(nullptr);
            (void)engine->GetDurableReplies().Release();
        }
        m_document->OnCloseDocument();
        app.SetStatusDocument(nullptr);
        m_document.reset();
    }
    [[nodiscard]] PageEngineTurnSteps* GetSteps() { return m_steps ? &*m_steps : nullptr; }

private:
    std::optional<PageEngineTurnSteps> m_steps;
    std::optional<HeadlessHost> m_host;
    std::optional<CPagerDoc> m_document;
};

// The idle work's hooks and the configuration watch's loaders.
void ConnectIdleWork(CMoltraneApp& app, StatusDocument& document) {
    CPageEngine& engine = *app.GetEngine();
    IdleHandler::Hooks hooks;
    hooks.fireComEvents = [&app] { app.FireComEvents(); };
    hooks.idleStep = [&document] {
        PageEngineTurnSteps* steps = document.GetSteps();
        return steps != nullptr && steps->IdleStep();
    };
    hooks.statusDocument = [&app] { return app.GetStatusDocument(); };
    hooks.beginEnding = [&engine] { engine.BeginEnding(); };
    hooks.linesCarryCalls = [&engine] { return engine.IsAnyLineCarryingCall(); };
    hooks.deactivateEngine = [&engine] { (void)engine.Activate(false); };
    hooks.stopEngine = [&engine] { engine.Stop(); };
    hooks.leaveLoop = [&app] { app.GetServerLoop().Stop(); };
    // Ending at once still runs the shut-down, which restarts the unit the
    // start stopped: the loop is left and main returns right after it.
    hooks.exitProcess = [](int /*exitCode*/) {};
    app.GetIdleHandler().SetHooks(std::move(hooks));

    CProfile& settings = app.GetSettings();
    CMoltraneConfiguration& configuration = *app.GetConfiguration();
    ConfigurationLoaders loaders;
    loaders.isConfigFileChanged = [&configuration] { return configuration.IsConfigFileChanged(); };
    loaders.updateConfigTimeStamp = [&configuration] { configuration.UpdateConfigTimeStamp(); };
    loaders.applyShiftAndCycleProgram = [&settings, &engine] {
        const ShiftAndCycleProgram values = ReadShiftAndCycleProgram(settings);
        if (values.currentShift != engine.GetCurrentShift()) {
            (void)engine.SetCurrentShift(values.currentShift);
        }
    };
    loaders.loadRights = [&app, &settings, &engine] {
        app.LoadRights(settings, &engine.GetCommandHandler());
    };
    loaders.loadDbConnections = [&app, &settings, &engine] {
        app.LoadDbConnections(settings, engine.GetValueStorage());
    };
    // The whole load holds the targets and the signals.
    loaders.loadConfiguration = [&configuration] { (void)configuration.LoadConfiguration(); };
    loaders.loadDefaultMessages = [&configuration] { configuration.LoadDefaultMessages(); };
    app.GetIdleHandler().GetConfigurationWatch().SetLoaders(std::move(loaders));
    app.GetIdleHandler().StartEngineStep();
}

// The application's own periodic work (the watchdog's ping, answers to
// later starts) on the loop's thread: once a second, or at half the
// watchdog's interval when that is shorter (never below 100 ms).
platform::UniqueFd StartTickTimer(std::chrono::milliseconds interval) {
    using std::chrono::milliseconds;
    if (interval.count() <= 0 || interval > milliseconds(1000)) {
        interval = milliseconds(1000);
    }
    interval = std::max(interval, milliseconds(100));
    platform::UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (timer) {
        itimerspec period{};
        period.it_interval.tv_sec = static_cast<time_t>(interval.count() / 1000);
        period.it_interval.tv_nsec = static_cast<long>(interval.count() % 1000) * 1000000;
        period.it_value.tv_nsec = 1000000;
        (void)::timerfd_settime(timer.Get(), 0, &period, nullptr);
    }
    return timer;
}

} // namespace

int main(int argc, char** argv) {
    // "--help" and "--version" start nothing: not even the own folder is made.
    CPageCommandLineInfo switches;
    switches.ParseCommandLine(argc, argv);
    if (switches.m_bShowHelp || switches.m_bShowVersion) {
        const std::string text = switches.m_bShowHelp ? MoltraneHelpText() : MoltraneVersionText();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0
                   ? EXIT_SUCCESS
                   : EXIT_FAILURE;
    }
    // Where the system log's socket is not /dev/log (a container, a test).
    if (const char* log = std::getenv("MOLTRANE_SYSTEM_LOG"); log != nullptr && *log != '\0') {
        platform::SetSystemLogPath(log);
    }
    StatusDocument document;
    ApplicationParts parts;
    parts.openStatusDocument = [&](CMoltraneApp& app, const std::string& path) {
        return document.Open(app, path);
    };
    parts.closeStatusDocument = [&](CMoltraneApp& app) { document.Close(app); };

    auto app = std::make_unique<CMoltraneApp>(std::move(parts));
    app->InstallSignalHandlers();
    if (app->InitInstance(argc, argv)) {
        ConnectIdleWork(*app, document);
        platform::UniqueFd timer = StartTickTimer(app->GetLoopTickInterval());
        if (timer) {
            (void)app->GetServerLoop().AddDescriptor(timer.Get(), POLLIN, [&](short) {
                std::uint64_t expirations = 0;
                (void)!::read(timer.Get(), &expirations, sizeof expirations);
                app->OnLoopTick();
            });
        }
        app->RunServerLoop();
        if (timer) {
            app->GetServerLoop().RemoveDescriptor(timer.Get());
        }
    }
    const int status = app->ExitInstance();
    app.reset();
    return status;
}
