// The application object: it owns the server's start-up and shut-down, its
// idle loop, the configuration watch and the user rights. One exists per
// process; the headless server creates it in main.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/profile.h"
#include "base/system.h"
#include "platform/com_panterin.h"
#include "platform/service_notify.h"
#include "platform/unique_fd.h"
#include "server/app/application_parts.h"
#include "server/app/command_line.h"
#include "server/app/configuration.h"
#include "server/app/db_connections.h"
#include "server/app/headless_application.h"
#include "server/app/rights.h"
#include "server/app/idle_loop.h"
#include "server/app/server_loop.h"

class CPageCall;
class CPageEngine;
class CPagerDoc;
class CPipeServer;
class CMoltraneComServer;
class CApplicationLogWriter;
class CApplicationServices;
class CEngineMessageLink;
class SingleInstanceLock;
class LanguageLibraryHost;

// The one engine of the process: set by start-up, cleared at exit.
extern CPageEngine* g_pEngine;

class CMoltraneApp {
public:
    CMoltraneApp(const CMoltraneApp&) = delete;
    CMoltraneApp& operator=(const CMoltraneApp&) = delete;

    // --- Start-up, shut-down, log writers and application services ---

    static constexpr const char* kApplicationName = "Moltrane";
    // The unit a server started by hand stops while it runs.
    static constexpr const char* kServiceName = "moltrane.service";
    static constexpr int kServiceWaitMs = 5000;
    static constexpr double kRequiredTambrelVersion = 6.3;
    static constexpr int kEndRunning = 0;
    static constexpr int kEndProgram = 1;
    static constexpr int kEndAndTerminate = 2;
    // The loop's next tick while only a line has work: its modem's answer
    // is looked at within a millisecond, without a busy loop.
    static constexpr std::uint32_t kActiveLineTickMs = 1;

    // `parts`: what start-up asks of the other parts of the application;
    // `services`: the service manager's client.
    explicit CMoltraneApp(ApplicationParts parts = {}, ServiceControl services = ServiceControl());
    ~CMoltraneApp();

    // True: the server runs (the loop follows); false: end at once. Either
    // way ExitInstance follows.
    bool InitInstance(int argc, const char* const* argv);
    // The exit status of the process.
    int ExitInstance();

    // False when the program is to end: "RegServer" or "UnregServer" as
    // the last item of the command line wrote or removed the class's files.
    // Otherwise the automation class is served on the bus (a bus that
    // cannot be reached is logged, and the server runs without it).
    bool StartComServer();
    // The engine's events to the automation objects, at most 10 per call;
    // on every idle call.
    void FireComEvents();
    // Null until StartComServer served the class.
    [[nodiscard]] CMoltraneComServer* GetComServer() const { return m_pComServer.get(); }
    // The offered provider types into the engine.
    void SelectProviderTypes();
    // The offered set for the engine's ISDN findings, with the ids that the
    // section "DisableServices" of `companyInf` names taken out.
    [[nodiscard]] static std::vector<std::int32_t>
    BuildOfferedProviderTypes(bool isdn, bool isdnFax, const std::string& companyInf);

    // The one-time move of a settings file beside the program into the
    // standard own folder, with the voice files of its "Speech" folder
    // (those beginning with "FFFFFF" are copied and stay).
    static void MoveFromProgramFolder(const std::string& programFolder,
                                      const std::string& oldSettings,
                                      const std::string& standardFolder,
                                      const std::string& standardSettings);

    // The engine's two call-log hooks.
    void WriteCallLog(CPageCall& call);
    void WriteChargeLog(CPageCall& call);
    [[nodiscard]] std::string GetCallLogFileName();

    // --- Help, diagnosis and the call log's display (CApplicationServices) ---

    // True only when the page was opened.
    bool OpenHelp(const std::string& path, bool showErrors);
    bool ShowHelpTopic(const std::string& topic);
    void OnHelpIndex();
    void OnDiagnosis();
    // Started, not waited for; kShellNotFound while the file is missing.
    int OnShowLog();
    int OnPrintLog();
    [[nodiscard]] bool IsLogCommandEnabled();
    // The shell shows the help's messages by string number (4119, 4120);
    // without one they are traced.
    void SetHelpMessageHandler(std::function<void(int text)> handler) {
        m_helpMessageHandler = std::move(handler);
    }

    // The status document, registered by the part that opens it.
    [[nodiscard]] CPagerDoc* GetStatusDocument() const { return m_pStatusDocument; }
    void SetStatusDocument(CPagerDoc* document) { m_pStatusDocument = document; }

    // SIGTERM and SIGINT end the program: their handler calls
    // SetEndingMode(1) of this application, until it is destroyed.
    void InstallSignalHandlers();

    // Once per loop tick: the watchdog ping when due, and answers to later
    // starts that asked who runs.
    void OnLoopTick();
    // How often OnLoopTick must run at least: half the service manager's
    // watchdog interval; zero when nothing watches.
    [[nodiscard]] std::chrono::milliseconds GetLoopTickInterval() const {
        return m_notifier.GetWatchdogInterval() / 2;
    }
    // "STATUS=" for the service manager.
    void SetServiceStatus(const std::string& text);

    [[nodiscard]] CPageEngine* GetEngine() const { return m_pEngine.get(); }
    // The loaded configuration and the setup object it fills; the
    // configuration exists from the settings file's naming to the exit.
    [[nodiscard]] CMoltraneConfiguration* GetConfiguration() const {
        return m_pConfiguration.get();
    }
    [[nodiscard]] CSetup& GetSetup() { return m_setup; }
    // The call and charge text logs set up again from the setup's log
    // path, format, cycle and size (after the general settings changed them).
    void SetUpTextLogsAgain();
    [[nodiscard]] CProfile& GetSettings() { return m_settings; }
    [[nodiscard]] const std::string& GetDataFolder() const { return m_strDataFolder; }
    [[nodiscard]] const std::string& GetSettingsFilePath() const { return m_strSettingsFile; }
    [[nodiscard]] const std::string& GetSecondSettingsFilePath() const {
        return m_strSecondSettingsFile;
    }
    [[nodiscard]] const std::string& GetStatusFilePath() const { return m_strStatusFile; }
    [[nodiscard]] const std::string& GetStartingProgram() const { return m_strStartingProgram; }
    [[nodiscard]] bool IsHiddenStart() const { return m_bHiddenStart; }
    [[nodiscard]] bool IsRunningAsService() const { return m_bRunningAsService; }
    [[nodiscard]] bool HasStoppedService() const { return m_bServiceStopped; }
    [[nodiscard]] const CPageCommandLineInfo& GetCommandLineInfo() const { return m_commandLine; }
    [[nodiscard]] const std::string& GetOwnVersion() const { return m_strOwnVersion; }

    // --- Idle loop, configuration watch and reload ---

    // The framework's idle call (a window program); true for more idle time.
    bool OnIdle();
    // Reloads the configuration once the settings file has stayed unchanged
    // for a second; the engine turns go on meanwhile.
    void ReloadConfiguration();
    // Network operation: the settings file in use becomes the program's
    // file in `folder` (the own data folder's when empty), the second one
    // the file in `second`, or none when empty. The caller reloads.
    void SetSettingsFolders(const std::string& folder, const std::string& second);
    // The own data folder's settings file, which names the folders.
    [[nodiscard]] std::string GetOwnSettingsFilePath() const;
    // Ends the program by the ending mode.
    void EndApplication();
    // The headless server: ticks every 100 ms, sooner while work waits,
    // until the application ends; a queued command wakes it.
    void RunServerLoop();
    // 1 end the program, 2 end it at once; only the first request counts.
    // Safe in a signal handler: it also wakes the loop.
    void SetEndingMode(int mode) noexcept;
    [[nodiscard]] int GetEndingMode() const noexcept { return m_idle.GetEndingMode(); }
    // Start-up hands the idle work what it drives and arms the engine step.
    [[nodiscard]] IdleHandler& GetIdleHandler() { return m_idle; }
    // Other parts add their descriptors here, or wake it: the headless
    // loop unless a shell set its own before InitInstance.
    [[nodiscard]] ApplicationLoop& GetLoop() { return *m_pLoop; }
    // The window program's loop; it outlives the application.
    void SetLoop(ApplicationLoop& loop) { m_pLoop = &loop; }
    // The name the settings file and the logs take in place of the
    // program file's title (the window program names the server's own).
    void SetProgramTitle(const std::string& title) {
        m_strProgramTitle = title;
        m_setup.SetProgramTitle(title);
    }
    // The window program: a later start asks the running one to raise its
    // window, and this one does so when asked.
    void SetRaiseHandler(std::function<void()> handler) { m_raiseHandler = std::move(handler); }
    // The configuration load found no port for line 1 (start-up's answer).
    [[nodiscard]] bool IsQuickConfigurationAsked() const { return m_bQuickConfigurationAsked; }
    // The main window's answer whether its quick configuration runs; the
    // engine turn and the idle work pause while it does.
    void SetQuickConfigurationProbe(std::function<bool()> probe) {
        m_quickConfigurationProbe = std::move(probe);
    }
    // An ending is not held up by it.
    [[nodiscard]] bool IsQuickConfigurationRunning() const {
        return GetEndingMode() == kEndRunning && m_quickConfigurationProbe &&
               m_quickConfigurationProbe();
    }
    // A start-up failure is also shown by the shell (a message box).
    void SetFailureReporter(std::function<void(const std::string&)> reporter) {
        m_failureReporter = std::move(reporter);
    }

    // --- User rights and database connections ---

    // Every operating and setup command asks first.
    [[nodiscard]] bool CheckRight(int right, bool prompt) const {
        return m_userRights.CheckRight(right, prompt);
    }
    // At start-up and on every reload; `handler` gets the password copy.
    void LoadRights(CProfile& settings, CCommandHandler* handler) {
        m_userRights.LoadRights(settings, handler);
    }
    void LoadDbConnections(CProfile& settings, CDataValueStorage& values) {
        ::LoadDbConnections(settings, values);
    }
    // Also the engine's command rights (CPageEngine::SetCommandRights).
    [[nodiscard]] CUserRights& GetUserRights() { return m_userRights; }
    // The engine's application hook, which the window program fills with
    // its setup operations.
    [[nodiscard]] CHeadlessApplication& GetApplicationHook() { return m_applicationHook; }

    // --- Language files, about box and system information ---
    // The speech converter's part in a language switch; without one there
    // is no speech.
    struct SpeechHooks {
        std::function<bool()> isAvailable;
        std::function<void(int languageId, int gender)> setLanguage;
        // "espeak-ng" and its version.
        std::function<std::string()> engineText;
    };
    // The window program's language files and frame; null: none. With one,
    // the engine's language hook ("setlang") runs SetLanguage.
    void SetLanguageHost(LanguageLibraryHost* host);
    // The engine's hook to the application ("setlang" and the others).
    [[nodiscard]] IEngineApplication& GetEngineApplication() { return m_applicationHook; }
    void SetSpeechHooks(SpeechHooks hooks) { m_speech = std::move(hooks); }
    // The dialogs component; tests put a stand-in here.
    void SetPanterinFactory(std::function<HRESULT(IPanterin** object)> factory) {
        m_panterinFactory = std::move(factory);
    }
    // Where the language files lie; by default "translations" beside the program.
    void SetLanguageFolder(const std::string& folder) { m_strLanguageFolder = folder; }
    [[nodiscard]] std::string GetLanguageFolder() const;
    void LoadLanguageLibrary();
    void SetLanguage(int index);
    void ApplyLanguage();
    // Command 32802: `fromMenu` always opens the choice; the toolbar and
    // Ctrl+L take the next language of the quick set.
    void OnLanguage(bool fromMenu);
    void ChooseLanguage();
    [[nodiscard]] bool IsLanguageCommandEnabled() const { return m_bLanguageLibraries; }
    [[nodiscard]] const std::string& GetLoadedLanguageFile() const { return m_strLanguageFile; }
    void OnAppAbout();
    void OnSystemInfo();
    // The text OnSystemInfo hands to the dialogs component.
    [[nodiscard]] std::string ComposeSystemInformation();

    // A warning on the terminal and in the system log; a line on the
    // terminal; a line of the engine's log (once the engine runs).
    void ReportWarning(const std::string& text);
    void SayOnTerminal(const std::string& text);
    void WriteEngineLog(const std::string& text);

private:
    // --- Start-up, shut-down, log writers and application services ---

    void StopOwnService();
    void ReadBootstrapSettings(const std::string& bootstrapFile, const std::string& standardFolder,
                               const std::string& programTitle);
    void CreateFirstStartSettings();
    void CreateCallLogTables();
    void ReadStartSettings();
    // The command pipe, handed to the engine before its start.
    void StartCommandPipe();
    void ApplyCurrentVersion();
    void InitializeLogs();
    // A failure of start-up: standard error and the system log.
    void ReportFailure(const std::string& text, bool toShell = true);
    // What the server runs with, said once at start: the own folder, the
    // command port and the addresses it is open on (a warning when others
    // than loopback are open and no command password is set), each line
    // and its device.
    void LogStartSummary();
    // The settings file has a section header without its "]": start-up
    // writes nothing into it.
    bool m_bSettingsBroken = false;

    ApplicationParts m_parts;
    ServiceControl m_services;
    platform::ServiceNotifier m_notifier;
    CPageCommandLineInfo m_commandLine;
    // The engine's application hook with its settings writer; it outlives
    // the engine.
    CHeadlessApplication m_applicationHook{*this};
    // The command pipe; it outlives the engine, whose Stop joins its thread.
    std::unique_ptr<CPipeServer> m_pPipeServer;
    std::unique_ptr<CPageEngine> m_pEngine;
    // Its objects are engine clients: it goes before the engine.
    std::unique_ptr<CMoltraneComServer> m_pComServer;
    CSetup m_setup;
    std::unique_ptr<CMoltraneConfiguration> m_pConfiguration;
    std::unique_ptr<CApplicationLogWriter> m_pLogWriter;
    CApplicationServices& GetAppServices();
    // Made at the first help or log command.
    std::unique_ptr<CApplicationServices> m_pAppServices;
    std::function<void(int text)> m_helpMessageHandler;
    // The message link's pipe server; stopped by the engine's Stop.
    std::unique_ptr<CEngineMessageLink> m_pMessageLink;
    std::unique_ptr<SingleInstanceLock> m_pInstanceLock;
    CProfile m_settings;
    CPagerDoc* m_pStatusDocument = nullptr;
    std::string m_strOwnVersion;
    std::string m_strProgramTitle;
    std::string m_strStatusFile;
    std::string m_strDataFolder;
    std::string m_strSettingsFile;
    std::string m_strSecondSettingsFile;
    std::string m_strStartingProgram;
    bool m_bHiddenStart = false;
    bool m_bRunningAsService = false;
    bool m_bServiceStopped = false;
    bool m_bComStarted = false;
    bool m_bRegistrationFailed = false;
    bool m_bStartupFailed = false;
    bool m_bDocumentOpen = false;
    std::uint32_t m_nIdleDeadline = 0;
    std::uint32_t m_nWatchDeadline = 0;

    // --- Idle loop, configuration watch and reload ---
    IdleHandler m_idle;
    ServerLoop m_serverLoop;
    ApplicationLoop* m_pLoop = &m_serverLoop;
    std::function<void(const std::string&)> m_failureReporter;
    std::function<void()> m_raiseHandler;
    bool m_bQuickConfigurationAsked = false;
    std::function<bool()> m_quickConfigurationProbe;

    // --- User rights and database connections ---
    CUserRights m_userRights;

    // --- Language files, about box and system information ---
    HRESULT CreatePanterin(IPanterin** object);
    LanguageLibraryHost* m_pLanguageHost = nullptr;
    SpeechHooks m_speech;
    std::function<HRESULT(IPanterin** object)> m_panterinFactory;
    std::string m_strLanguageFolder;
    std::string m_strLanguageFile;
    bool m_bLanguageLibraries = false;
    // ChooseLanguage stores the switch with its own keys.
    bool m_bLanguageChoiceWrite = false;
};
