// The wiring both programs share around the application; see the header.
#include "server/app/application_wiring.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/file_replace.h"
#include "base/files.h"
#include "base/system.h"
#include "server/app/config_watch.h"
#include "server/app/moltrane_app.h"
#include "server/engine/page_engine.h"

namespace {

// The journal lives beside the status file, under the same name.
std::string JournalPathBeside(const std::string& statusFile) {
    // A dot counts as the start of an extension only after the last slash, so a dot in a folder
    // name cuts nothing off: "/data/status.dat" gives "/data/status.jnl", but "/data.d/status"
    // gives "/data.d/status.jnl".
    const std::size_t dot = statusFile.rfind('.');
    const std::size_t slash = statusFile.rfind('/');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? statusFile.substr(0, dot) : statusFile) + ".jnl";
}

} // namespace

bool HeadlessHost::IsEnding() {
    return m_app.GetEndingMode() != CMoltraneApp::kEndRunning;
}

bool HeadlessHost::RunsAsService() {
    return m_app.IsRunningAsService();
}

bool HeadlessHost::IsQuickConfigurationRunning() {
    return m_app.IsQuickConfigurationRunning();
}

// Needs a running engine, since its pointer is used untested. The steps and the host are built
// first because the document is constructed with references to both. The reading switch, the file
// options and the journal are set before the status file is opened, so that they already apply to
// that opening.
bool StatusDocument::Open(CMoltraneApp& app, const std::string& path) {
    CPageEngine& engine = *app.GetEngine();
    m_steps.emplace(engine);
    CPagerDoc::Host* host = m_pHost;
    // Without a host from the shell, the headless one is made here and kept as a member, so it
    // lives as long as the document that refers to it.
    if (host == nullptr) {
        host = &m_headlessHost.emplace(app);
    }
    m_document.emplace(GetStatusFileLists(engine), *m_steps, *host);
    m_document->SetSkipStatusReading(app.GetCommandLineInfo().m_bSkipStatusReading);
    FileReplaceOptions options;
    options.mode = PrivateFileMode();
    m_document->SetStatusFileOptions(options);
    m_document->SetJournal(JournalPathBeside(path),
                           JournalIdentity{app.GetOwnVersion(), GetDataDirectory()});
    // The application can reach the document while the status file is still being opened, and
    // keeps it even if that fails; Close takes it back.
    app.SetStatusDocument(&*m_document);
    const bool opened = m_document->OpenStatusFile(path);
    engine.SetJobJournal(m_document->GetJobJournal());
    // The writer's word that records are on disk lets held replies go.
    CJournalFile& journal = m_document->GetJournalFile();
    (void)app.GetLoop().WatchDescriptor(journal.GetWakeDescriptor(), POLLIN,
                                        [&journal, &engine](short) {
                                            // The wake is drained before the replies are released,
                                            // so a signal arriving during the release is kept for
                                            // another run of the handler.
                                            journal.DrainWake();
                                            (void)engine.GetDurableReplies().Release();
                                        });
    return opened;
}

// Takes down in reverse what Open connected. Without a document it does nothing, so a second call
// is harmless.
void StatusDocument::Close(CMoltraneApp& app) {
    if (!m_document) {
        return;
    }
    // The watch's handler holds a reference to the journal inside the document, so it has to go
    // before the document is destroyed.
    app.GetLoop().UnwatchDescriptor(m_document->GetJournalFile().GetWakeDescriptor());
    (void)m_document->SaveModified();
    // The engine may already be gone. If it is there, it must drop its journal pointer before the
    // document that supplied it is reset; the replies still held are then released, as no later
    // wake would do it.
    if (CPageEngine* engine = app.GetEngine()) {
        engine->SetJobJournal(nullptr);
        (void)engine->GetDurableReplies().Release();
    }
    m_document->OnCloseDocument();
    app.SetStatusDocument(nullptr);
    m_document.reset();
}

// Both functions capture this object's address, so it must stay in place for as long as the
// application may call them.
ApplicationParts StatusDocument::MakeParts() {
    ApplicationParts parts;
    parts.openStatusDocument = [this](CMoltraneApp& app, const std::string& path) {
        return Open(app, path);
    };
    parts.closeStatusDocument = [this](CMoltraneApp& app) { Close(app); };
    return parts;
}

// Call it once the engine and the configuration exist, as both pointers are used untested. The
// hooks and loaders keep references to the application, the document, the engine, the settings and
// the configuration, which therefore must outlive their last use.
void ConnectIdleWork(CMoltraneApp& app, StatusDocument& document) {
    CPageEngine& engine = *app.GetEngine();
    IdleHandler::Hooks hooks;
    hooks.fireComEvents = [&app] { app.FireComEvents(); };
    hooks.isQuickConfigurationRunning = [&app] { return app.IsQuickConfigurationRunning(); };
    // The steps are looked up at each call instead of being captured, so before the document is
    // opened the hook just returns false.
    hooks.idleStep = [&document] {
        PageEngineTurnSteps* steps = document.GetSteps();
        return steps != nullptr && steps->IdleStep();
    };
    hooks.statusDocument = [&app] { return app.GetStatusDocument(); };
    hooks.beginEnding = [&engine] { engine.BeginEnding(); };
    hooks.linesCarryCalls = [&engine] { return engine.IsAnyLineCarryingCall(); };
    hooks.deactivateEngine = [&engine] { (void)engine.Activate(false); };
    hooks.stopEngine = [&engine] { engine.Stop(); };
    hooks.leaveLoop = [&app] { app.GetLoop().Stop(); };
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
        // The engine is told only of a real change, so a reload with the same shift does not set
        // it again.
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

// Without this the loop would go on watching a descriptor that the member's destruction closes.
LoopTickTimer::~LoopTickTimer() {
    Stop();
}

void LoopTickTimer::Start(CMoltraneApp& app) {
    using std::chrono::milliseconds;
    Stop();
    // The result lies between 100 and 1000 ms: 0 or 15000 becomes 1000, 400 stays 400, and 40 is
    // raised to 100.
    milliseconds interval = app.GetLoopTickInterval();
    if (interval.count() <= 0 || interval > milliseconds(1000)) {
        interval = milliseconds(1000);
    }
    interval = std::max(interval, milliseconds(100));
    m_timer = platform::UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!m_timer) {
        return;
    }
    itimerspec period{};
    // Seconds and nanoseconds are split because timerfd_settime rejects a nanosecond part of a
    // full second: 1000 ms is 1 s and 0 ns, 250 ms is 0 s and 250000000 ns.
    period.it_interval.tv_sec = static_cast<time_t>(interval.count() / 1000);
    period.it_interval.tv_nsec = static_cast<long>(interval.count() % 1000) * 1000000;
    // The first tick comes after 1 ms instead of a whole interval. The value may not be zero,
    // since that would leave the timer disarmed.
    period.it_value.tv_nsec = 1000000;
    (void)::timerfd_settime(m_timer.Get(), 0, &period, nullptr);
    m_pApp = &app;
    const int fd = m_timer.Get();
    (void)app.GetLoop().WatchDescriptor(fd, POLLIN, [fd, &app](short) {
        // Reading the count clears the descriptor's readiness; left unread, it would report ready
        // again at once. The count itself is not used, so several expirations missed during a long
        // turn lead to one tick.
        std::uint64_t expirations = 0;
        (void)!::read(fd, &expirations, sizeof expirations);
        app.OnLoopTick();
    });
}

// Unwatches before closing, because a closed descriptor's number can be reused for something else
// while the loop still polls it. Start calls this first, so starting twice leaves one timer.
void LoopTickTimer::Stop() {
    if (m_pApp != nullptr && m_timer) {
        m_pApp->GetLoop().UnwatchDescriptor(m_timer.Get());
    }
    m_pApp = nullptr;
    m_timer = platform::UniqueFd();
}
