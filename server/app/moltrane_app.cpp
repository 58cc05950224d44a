// Start-up and shut-down of the server, its offered provider types, the
// call-log hooks and the signals that end it. Start-up works out the own
// folder and the settings file first, so that one server runs per own
// folder, then loads the configuration into the engine, starts it and
// tells the service manager it is ready; shut-down undoes it in reverse and
// restarts the system's unit when start-up stopped it.
#include "server/app/moltrane_app.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <strings.h>

#include "base/files.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/version.h"
#include "comm/tambrel.h"
#include "platform/com_class_registry.h"
#include "platform/odbc.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "script/database/db_connection.h"
#include "server/app/app_services.h"
#include "server/app/application_log.h"
#include "server/app/moltrane_com.h"
#include "server/app/pager_doc.h"
#include "base/single_instance.h"
#include "server/engine/message_link.h"
#include "server/engine/page_engine.h"
#include "server/engine/pipe_server.h"
#include "server/engine/socket_server.h"
#include "server/model/call_log_database.h"
#include "server/model/call_result.h"
#include "server/model/call_text_log.h"
#include "server/model/page_call.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"

CPageEngine* g_pEngine = nullptr;

namespace {

constexpr const char* kSystemLogIdent = "moltrane";
constexpr const char* kTambrelFile = "libtambrel.so";
constexpr const char* kCallLogDatabaseFile = "PageCalls.db";
constexpr const char* kCallLogQueueFile = "PageCalls.queue";
constexpr const char* kCallLogConnectionKey = "CallLogConnection";
constexpr std::uint32_t kIdleMs = 100;
constexpr std::uint32_t kWatchMs = 60000;

// The types every server offers; "company.inf" can still take any out.
// 114 and 115 have providers and belong here too.
constexpr std::int32_t kAlwaysOffered[] = {
    1,  2,  3,  4,  6,   7,   8,   9,   14,  16,  17,  18,  19,  21,  22,  23,  24,  25, 26, 27, 28,
    31, 32, 34, 35, 36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  51, 52, 53, 54,
    59, 60, 61, 62, 63,  64,  65,  70,  71,  72,  79,  80,  81,  83,  84,  86,  88,  89, 93, 94, 95,
    96, 97, 98, 99, 100, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 119, 114, 115};
constexpr std::int32_t kIsdnOffered[] = {66, 67, 68, 69, 73, 74, 75,  76,
                                         82, 85, 87, 90, 91, 92, 101, 113};
constexpr std::int32_t kIsdnFaxType = 20;
// Offered on every system this server runs on.
constexpr std::int32_t kSystemVersionType = 78;

// The application the end signals go to.
std::atomic<CMoltraneApp*> g_signalledApp{nullptr};

void OnEndSignal(int /*signal*/) {
    const int saved = errno;
    if (CMoltraneApp* app = g_signalledApp.load()) {
        app->SetEndingMode(CMoltraneApp::kEndProgram);
    }
    errno = saved;
}

std::string Format1034(const std::string& file, double found, double needed) {
    return FormatText("Die Version der benötigten Bibliothek %s ist nicht passend zu dieser "
                      "Version von Moltrane.\nEs ist Version %g installiert - benötigt wird "
                      "jedoch mindestens Version %g.\nBitte installieren Sie das Programm neu "
                      "um die Bibliothek zu aktualisieren.",
                      file.c_str(), found, needed);
}

// Why nothing listens on the port: asked the system once more, to say it plainly.
std::string DescribePortFailure(std::uint16_t port, const std::string& settingsFile) {
    platform::UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) {
        probe.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    int error = 0;
    if (probe) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        if (::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            error = errno;
        }
    }
    if (error == EADDRINUSE) {
        return FormatText("CMoltraneApp::InitInstance: TCP port %u is already in use by another "
                          "program; the TCP command server does not run, the server runs on "
                          "without it (the setting SocketPort in %s chooses the port).",
                          port, settingsFile.c_str());
    }
    return FormatText("CMoltraneApp::InitInstance: the TCP command server could not listen on "
                      "port %u (%s); it does not run, the server runs on without it (the setting "
                      "SocketPort in %s chooses the port).",
                      port, error != 0 ? std::strerror(error) : "unknown reason",
                      settingsFile.c_str());
}

// The lines of the file that open a section header and never close it
// ("[Settings"): the keys below such a line belong to no section read.
std::vector<std::string> FindBrokenSectionHeaders(const std::string& file) {
    std::vector<std::string> broken;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string trimmed = line;
        TrimText(trimmed);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.find(']') == std::string::npos) {
            broken.push_back(FormatText("line %d (\"%s\")", number, trimmed.c_str()));
        }
    }
    return broken;
}

// The host's addresses, all of them and those other than loopback.
struct LocalAddresses {
    std::string all;
    std::string others;
};

LocalAddresses GetLocalAddresses() {
    LocalAddresses found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        found.all = "(the addresses cannot be listed)";
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            entry->ifa_addr->sa_family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        if (::inet_ntop(entry->ifa_addr->sa_family, address, text, sizeof text) == nullptr) {
            continue;
        }
        const std::string item = std::string(entry->ifa_name) + " " + text;
        found.all += (found.all.empty() ? "" : ", ") + item;
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0) {
            found.others += (found.others.empty() ? "" : ", ") + item;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// What a line runs on, as its settings and Tambrel's ports name it.
std::string DescribeLineDevice(const CLineSetup& line) {
    const char* kind = line.m_gsm       ? "GSM modem"
                       : line.m_tetra   ? "TETRA modem"
                       : line.m_davedez ? "DAVedez gateway"
                       : line.m_isdn    ? "ISDN modem"
                                        : "modem";
    if (line.m_port == kPortNone) {
        return "no port (\"CommPort\" is 0)";
    }
    if (line.m_port == kPortIsdn || line.m_port == kPortIsdnSecond) {
        return FormatText("ISDN (CAPI) controller %d", line.m_controller);
    }
    if (line.m_port >= 1 && line.m_port <= 32) {
        const char* settings = std::getenv("TAMBREL_SYSTEM_INI");
        const CProfile ports(settings != nullptr && *settings != '\0' ? settings
                                                                      : "/etc/moltrane/SYSTEM.INI");
        const std::string device =
            ports.GetString("Ports", FormatText("COM%d", line.m_port).c_str(),
                            FormatText("/dev/ttyS%d", line.m_port - 1).c_str());
        return FormatText("%s on serial port %d, %s", kind, line.m_port, device.c_str());
    }
    return FormatText("%s on port %d", kind, line.m_port);
}

// Standard error goes to /dev/null while it lives, when `quiet`.
class QuietStandardError {
public:
    explicit QuietStandardError(bool quiet) {
        if (!quiet) {
            return;
        }
        std::fflush(stderr);
        m_saved.Reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (m_saved && null) {
            (void)::dup2(null.Get(), STDERR_FILENO);
        }
    }
    ~QuietStandardError() {
        if (m_saved) {
            std::fflush(stderr);
            (void)::dup2(m_saved.Get(), STDERR_FILENO);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    platform::UniqueFd m_saved;
};

// "SocketPort" holds a port number, or is missing.
bool IsPortNumberText(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return port > 0 && port <= 0xFFFF;
}

// The file the communication library was loaded from, found by one of its
// exports; empty when it cannot be told.
std::string GetLoadedTambrelFile() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&TambrelGetDllInfo), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

} // namespace

// --- Start-up, shut-down, log writers and application services ---

CMoltraneApp::CMoltraneApp(ApplicationParts parts, ServiceControl services)
    : m_parts(std::move(parts)), m_services(std::move(services)),
      // Named at start-up, once the folders are known: naming the default
      // file now would make the own folder before the umask is set.
      m_settings(std::string()), m_nWatchDeadline(TimerStart(kWatchMs)) {}

CMoltraneApp::~CMoltraneApp() {
    CMoltraneApp* self = this;
    if (g_signalledApp.compare_exchange_strong(self, nullptr)) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
    if (m_pEngine) {
        (void)ExitInstance();
    }
}

void CMoltraneApp::SayOnTerminal(const std::string& text) {
    // Once the log writer runs, its echo keeps the order and never blocks.
    if (TerminalEcho* echo = m_pLogWriter ? m_pLogWriter->GetEcho() : nullptr) {
        echo->Say(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void CMoltraneApp::ReportFailure(const std::string& text, bool toShell) {
    SayOnTerminal(text);
    (void)platform::WriteSystemLog(platform::SystemLogPriority::Error, kSystemLogIdent, text);
    if (m_failureReporter && toShell) {
        m_failureReporter(text);
    }
}

void CMoltraneApp::ReportWarning(const std::string& text) {
    SayOnTerminal(text);
    (void)platform::WriteSystemLog(platform::SystemLogPriority::Warning, kSystemLogIdent, text);
}

void CMoltraneApp::LogStartSummary() {
    const auto say = [this](const std::string& text) {
        m_pLogWriter->WriteLog(CCallResult(), "CMoltraneApp::InitInstance: " + text);
    };
    say("own folder " + m_strDataFolder + ", settings " + m_strSettingsFile + ", status file " +
        m_strStatusFile);
    if (m_pEngine->GetSocketServer().IsRunning()) {
        const std::uint16_t port = ReadSocketServerSettings(m_settings).port;
        const LocalAddresses addresses = GetLocalAddresses();
        say(FormatText("TCP command port %u on every interface: %s", port, addresses.all.c_str()));
        if (!addresses.others.empty() && !GetUserRights().HasPassword()) {
            ReportWarning(FormatText(
                "CMoltraneApp::InitInstance: the TCP command port %u is open on %s, not only on "
                "loopback, and no command password is set: whoever reaches the port may send "
                "every command. Set a command password, or restrict the port (the unit's "
                "IPAddressAllow=/IPAddressDeny=, a firewall; see the README).",
                port, addresses.others.c_str()));
        }
    }
    for (const CLineSetup& line : m_setup.m_lines) {
        say(FormatText("line %d: %s", line.m_lineIndex + 1, DescribeLineDevice(line).c_str()));
    }
}

void CMoltraneApp::WriteEngineLog(const std::string& text) {
    if (m_pEngine) {
        m_pEngine->WriteLog(CCallResult(0, ""), text);
    }
}

void CMoltraneApp::StopOwnService() {
    if (IsRunningAsSystem()) {
        m_bRunningAsService = true;
        return;
    }
    if (m_services.GetServiceState(kServiceName) != kServiceRunning) {
        return;
    }
    (void)m_services.StopServiceAndWait(kServiceName, kServiceWaitMs);
    if (m_services.GetServiceState(kServiceName) == kServiceRunning) {
        // No right to stop it: it keeps running, and start-up goes on.
        ReportWarning(FormatText(
            "CMoltraneApp::InitInstance: could not stop %s (no privilege?); it keeps running.",
            kServiceName));
        return;
    }
    m_bServiceStopped = true;
}

void CMoltraneApp::MoveFromProgramFolder(const std::string& programFolder,
                                         const std::string& oldSettings,
                                         const std::string& standardFolder,
                                         const std::string& standardSettings) {
    if (!FileExists(oldSettings) || FileExists(standardSettings)) {
        return;
    }
    if (CopyFileKeepTimes(oldSettings, standardSettings)) {
        (void)DeleteFileSafe(oldSettings);
    }
    const std::string speech = AppendPath(standardFolder, "Speech");
    CreateDirectories(speech);
    std::vector<std::string> files;
    FindFiles(AppendPath(AppendPath(programFolder, "Speech"), "*"), files, kFindWithPath);
    for (const std::string& source : files) {
        const std::string name = GetFileNamePart(source);
        if (!CopyFileKeepTimes(source, AppendPath(speech, name))) {
            continue;
        }
        // Recordings beginning with FFFFFF are the delivered prompts: they stay.
        if (::strncasecmp(name.c_str(), "FFFFFF", 6) != 0) {
            (void)DeleteFileSafe(source);
        }
    }
}

void CMoltraneApp::ReadBootstrapSettings(const std::string& bootstrapFile,
                                         const std::string& standardFolder,
                                         const std::string& programTitle) {
    const CProfile bootstrap(bootstrapFile);
    m_strDataFolder = bootstrap.GetString("Settings", "CfgPath", standardFolder.c_str());
    const std::string second = bootstrap.GetString("Settings", "CfgPath2", "");
    m_strSecondSettingsFile =
        second.empty() ? std::string() : CombinePath(second, programTitle, "cfg");
    m_pEngine->SetRemoteServer(bootstrap.GetString("Settings", "RemoteMoltrane", ""),
                               bootstrap.GetInt("Settings", "RemotePagePort", 20000));
}

void CMoltraneApp::CreateFirstStartSettings() {
    // A fresh own folder: the keys an operator edits first, the call log
    // in an SQLite database beside them.
    const std::string database = AppendPath(m_strDataFolder, kCallLogDatabaseFile);
    const std::string connection = "Driver=SQLite3;Database=" + database;
    m_settings.BeginWriteBatch();
    (void)m_settings.WriteString("Settings", "SocketPort", "20000");
    (void)m_settings.WriteString("Settings", kCallLogConnectionKey, connection.c_str());
    if (!m_settings.EndWriteBatch()) {
        ReportFailure("CMoltraneApp::InitInstance: cannot write " + m_strSettingsFile + ": " +
                      m_settings.GetLastErrorText());
        return;
    }
}

void CMoltraneApp::CreateCallLogTables() {
    // An SQLite call-log database is a file beside the settings: one the
    // operator named but never made, or made empty, gets its tables here,
    // or every call's rows would be refused. Other databases are the
    // operator's to set up.
    const std::string connection = m_settings.GetString("Settings", kCallLogConnectionKey, "");
    std::string lower = connection;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    lower.erase(std::remove(lower.begin(), lower.end(), ' '), lower.end());
    if (lower.find("driver=sqlite3") == std::string::npos) {
        return;
    }
    platform::OdbcConnection odbc;
    if (const platform::Status status = odbc.Connect(connection); !status) {
        ReportFailure("CMoltraneApp::InitInstance: cannot open the call-log database of the "
                      "setting CallLogConnection in " +
                      m_strSettingsFile + ": " + MaskConnectionSecrets(status.error(), connection) +
                      "; its tables are not made, the server runs on without it.");
        return;
    }
    auto tables = odbc.Query("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables) {
        ReportFailure("CMoltraneApp::InitInstance: call-log database: " + tables.error());
        return;
    }
    for (const std::string& statement : CCallLogDatabase::GetCreateTableStatements(false)) {
        // "CREATE TABLE <name> (...": made only where missing.
        const std::size_t begin = std::string_view("CREATE TABLE ").size();
        const std::string name = statement.substr(begin, statement.find(' ', begin) - begin);
        const bool present = std::any_of(tables->begin(), tables->end(), [&](const auto& row) {
            return !row.empty() && row[0].value_or("") == name;
        });
        if (present) {
            continue;
        }
        if (const platform::Status status = odbc.Execute(statement); !status) {
            ReportFailure("CMoltraneApp::InitInstance: call-log database: " + status.error());
            return;
        }
    }
}

void CMoltraneApp::ReadStartSettings() {
    LoadDbConnections(m_settings, m_pEngine->GetValueStorage());
    m_pEngine->SetCallLogConnection(m_settings.GetString("Settings", kCallLogConnectionKey, ""));
    m_pEngine->SetIsdnFlags(m_settings.GetInt("Settings", "DisableISDN", 0) != 0,
                            m_settings.GetInt("Settings", "ForceISDN", 0) != 0);
}

void CMoltraneApp::ApplyCurrentVersion() {
    const int shift = m_settings.GetInt("Settings", "CurrentShift", 0);
    if (shift != 0) {
        (void)m_pEngine->SetCurrentShift(shift);
    }
    const std::string stored = m_settings.GetString("Settings", "CurrentVersion", "");
    // A file with a broken section header stays as the operator left it.
    if (stored == m_strOwnVersion || m_bSettingsBroken) {
        return;
    }
    (void)m_settings.WriteString("Settings", "CurrentVersion", m_strOwnVersion.c_str());
    m_pConfiguration->UpdateConfigTimeStamp();
}

void CMoltraneApp::InitializeLogs() {
    SetUpTextLogsAgain();
    m_pEngine->SetCallLogHandler(
        [this](const CCountedObjectPtr<CPageCall>& call) { WriteCallLog(*call); });
    m_pEngine->SetCostLogHandler(
        [this](const CCountedObjectPtr<CPageCall>& call) { WriteChargeLog(*call); });
}

void CMoltraneApp::SetUpTextLogsAgain() {
    if (!m_pLogWriter) {
        return; // before start-up: the start sets them up
    }
    const CSetup* setup = &m_setup;
    CallTextLogSettings settings;
    settings.callLogPath = setup->GetLogFilePath();
    settings.chargeLogPath = setup->GetCostFilePath();
    settings.logFormat = setup->m_logFormat;
    settings.cycle = setup->m_cycle;
    settings.maxSizeKb = static_cast<std::uint32_t>(std::max(0, setup->m_logMaxSize));
    m_pLogWriter->SetTextLogs(settings);
}

bool CMoltraneApp::InitInstance(int argc, const char* const* argv) {
    // Settings, status file and logs hold secrets and call data: only the
    // server's user (and under the unit its group) reads what it makes.
    ::umask(IsRunningAsSystem() ? 0027 : 0077);

    StopOwnService();

    const std::string tambrelFile = GetLoadedTambrelFile();
    const double tambrel = m_parts.tambrelVersion
                               ? m_parts.tambrelVersion()
                               : static_cast<double>(GetFileVersion(tambrelFile.c_str()));
    if (std::lround(tambrel * 100) < std::lround(kRequiredTambrelVersion * 100)) {
        ReportFailure(Format1034(tambrelFile.empty() ? kTambrelFile : GetFileNamePart(tambrelFile),
                                 tambrel, kRequiredTambrelVersion));
        m_bStartupFailed = true;
        return false;
    }

    if (m_pEngine == nullptr) {
        m_pEngine = std::make_unique<CPageEngine>();
        g_pEngine = m_pEngine.get();
        PublishPageEngine(g_pEngine);
    }
    m_pLogWriter = std::make_unique<CApplicationLogWriter>(!m_bRunningAsService);
    m_pEngine->SetLogWriter(m_pLogWriter.get());
    m_pEngine->SetCallLogDatabase(&m_pLogWriter->GetDatabase());

    // A client that hangs up must not end the server with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // Folders.
    const std::string programFile = GetProgramFilePath();
    const std::string programFolder = GetDirectoryPart(programFile);
    const std::string programTitle =
        m_strProgramTitle.empty() ? GetFileTitle(programFile) : m_strProgramTitle;
    const std::string oldSettings = ChangeFileExtension(programFile, "cfg");
    const std::string standardFolder = GetDataDirectory();
    const std::string standardSettings = CombinePath(standardFolder, programTitle, "cfg");
    MoveFromProgramFolder(programFolder, oldSettings, standardFolder, standardSettings);
    ReadBootstrapSettings(standardSettings, standardFolder, programTitle);

    m_commandLine = CPageCommandLineInfo();
    m_commandLine.ParseCommandLine(argc, argv);
    for (const std::string& warning : m_commandLine.m_warnings) {
        ReportWarning(warning);
    }
    if (!m_commandLine.m_strDataFolder.empty()) {
        m_strDataFolder = m_commandLine.m_strDataFolder;
        SetDataDirectory(m_strDataFolder);
    }
    if (m_commandLine.m_bRemoteGiven) {
        const CProfile bootstrap(standardSettings);
        m_pEngine->SetRemoteServer(m_commandLine.m_strRemoteServer,
                                   bootstrap.GetInt("Settings", "RemotePagePort", 20000));
    }
    m_strStartingProgram = m_commandLine.m_strStartingProgram;
    m_bHiddenStart = m_commandLine.m_bHiddenStart;

    // One server per own folder.
    m_pInstanceLock = std::make_unique<SingleInstanceLock>(GetDataDirectory());
    if (m_raiseHandler) {
        m_pInstanceLock->SetSendRaise(true);
        m_pInstanceLock->SetRaiseHandler(m_raiseHandler);
    }
    switch (m_pInstanceLock->Acquire()) {
    case SingleInstanceLock::Outcome::Acquired:
        break;
    case SingleInstanceLock::Outcome::HeldByOther:
        ReportFailure(FormatText("CMoltraneApp::InitInstance: Moltrane already runs for the "
                                 "folder %s (pid %d); this start ends.",
                                 GetDataDirectory().c_str(),
                                 static_cast<int>(m_pInstanceLock->GetOtherPid())),
                      // A running window program raises its window instead.
                      m_raiseHandler == nullptr);
        m_pInstanceLock.reset();
        m_bStartupFailed = true;
        return false;
    case SingleInstanceLock::Outcome::Failed:
        ReportFailure(m_pInstanceLock->GetError());
        m_pInstanceLock.reset();
        m_bStartupFailed = true;
        return false;
    }

    m_strStatusFile = CombinePath(GetDataDirectory("log"), kApplicationName, "sts");
    CreateDirectories(AppendPath(m_strDataFolder, "Speech"));
    m_strSettingsFile = CombinePath(m_strDataFolder, programTitle, "cfg");
    m_settings.SetFileName(m_strSettingsFile);
    m_settings.SetHoldsSecrets(true);
    // A settings file without its section "Settings" (none yet, or one
    // that only `make run MODEM=...` began) is a first start; one with a
    // broken section header is a mistake, said and left as it is.
    const std::vector<std::string> broken = FindBrokenSectionHeaders(m_strSettingsFile);
    m_bSettingsBroken = !broken.empty();
    for (const std::string& where : broken) {
        ReportFailure("CMoltraneApp::InitInstance: " + where + " of " + m_strSettingsFile +
                      " is no section header (its \"]\" is missing): the keys below it up to the "
                      "next section are not read and their defaults apply; the file is left as "
                      "it is.");
    }
    std::vector<std::string> keys;
    if (broken.empty() &&
        (!FileExists(m_strSettingsFile) || m_settings.GetKeyNames("Settings", keys) == 0)) {
        CreateFirstStartSettings();
    }
    m_pLogWriter->SetCallLogSource("the setting CallLogConnection in " + m_strSettingsFile);
    CreateCallLogTables();
    // The call-log rows not yet written when the server last ended go first.
    m_pEngine->GetCallLogWriter().SetSpoolFile(AppendPath(m_strDataFolder, kCallLogQueueFile));
    m_pEngine->SetSettingsFile(&m_settings);
    m_pEngine->SetProgramFolder(programFolder);
    m_pConfiguration = std::make_unique<CMoltraneConfiguration>(*m_pEngine, m_setup, m_settings);
    m_pConfiguration->SetSecondConfigPath(m_strSecondSettingsFile);
    InstallSetup(&m_setup);
    ReadStartSettings();

    const std::string logFolder = [&] {
        const std::string path = m_settings.GetString("Settings", "LogPath", "");
        return path.empty() ? GetDataDirectory("log") : path;
    }();
    for (const char* image : {"Moltrane.gif", "MoltraneLogo.gif"}) {
        const std::string source = AppendPath(programFolder, image);
        const std::string target = AppendPath(logFolder, image);
        if (FileExists(source) && !FileExists(target)) {
            (void)CopyFileKeepTimes(source, target);
        }
    }

    m_strOwnVersion = GetVersionString(programFile.c_str(), "FileVersion");

    LoadRights(m_settings, &m_pEngine->GetCommandHandler());
    m_pEngine->SetCommandRights(&GetUserRights());
    const bool quickConfiguration = m_pConfiguration->LoadConfiguration();
    m_bQuickConfigurationAsked = quickConfiguration;
    m_pConfiguration->UpdateConfigTimeStamp();
    m_pConfiguration->LoadDefaultMessages();
    m_pConfiguration->LoadRemoteQueries();
    ApplyCurrentVersion();

    m_pEngine->SetEngineName(kApplicationName);
    m_pMessageLink = std::make_unique<CEngineMessageLink>();
    m_pEngine->SetMessageLink(m_pMessageLink.get());
    // Exit, reloadsettings, setlang, the setup commands and the shift's
    // settings write reach the application through its hook.
    m_pEngine->SetApplication(&m_applicationHook);
    StartCommandPipe();
    // The network providers' listeners hand their elements over here; they
    // run between ticks too.
    (void)m_serverLoop.AddDescriptor(
        m_pEngine->GetWorkQueue().GetWakeDescriptor(), POLLIN,
        [this](short) { (void)m_pEngine->GetWorkQueue().RunPending(); });
    if (m_parts.prepareEngine) {
        m_parts.prepareEngine(*this, *m_pEngine);
    }
    const std::uint16_t port = ReadSocketServerSettings(m_settings).port;
    if (const std::string text = m_settings.GetString("Settings", "SocketPort", "20000");
        !IsPortNumberText(text)) {
        ReportWarning(FormatText("CMoltraneApp::InitInstance: the setting SocketPort=%s in %s is "
                                 "no port number (1 to 65535); the TCP command server listens "
                                 "on port %u instead.",
                                 text.c_str(), m_strSettingsFile.c_str(), port));
    }
    {
        // The CAPI library reports its search for a driver on standard
        // error: not worth a word where no line uses ISDN.
        const bool isdnLine =
            std::any_of(m_setup.m_lines.begin(), m_setup.m_lines.end(), [](const CLineSetup& line) {
                return line.m_port == kPortIsdn || line.m_port == kPortIsdnSecond;
            });
        const QuietStandardError quiet(!isdnLine &&
                                       m_settings.GetInt("Settings", "ForceISDN", 0) == 0);
        (void)m_pEngine->Start();
    }
    if (!m_pEngine->GetSocketServer().IsRunning()) {
        ReportWarning(DescribePortFailure(port, m_strSettingsFile));
    }
    (void)m_pEngine->Activate(true);

    InitializeLogs();
    SelectProviderTypes();

    m_bDocumentOpen = true;
    if (m_parts.openStatusDocument && !m_parts.openStatusDocument(*this, m_strStatusFile)) {
        WriteEngineLog("CMoltraneApp::InitInstance: the status file " + m_strStatusFile +
                       " could not be opened; the server starts with empty lists.");
    }

    const std::string startEntry =
        std::string(m_bRunningAsService ? "Service gestartet" : "Systemstart") + " " +
        m_strOwnVersion;
    WriteEngineLog(startEntry);
    LogStartSummary();

    m_nIdleDeadline = TimerStart(kIdleMs);
    m_pConfiguration->UpdateConfigTimeStamp();
    if (!StartComServer()) {
        // Registering or unregistering ends the program, successfully
        // when the files were written or removed.
        m_bStartupFailed = m_bRegistrationFailed;
        return false;
    }
    if (quickConfiguration) {
        TracePrintf("CMoltraneApp::InitInstance: line 1 has no port; set it up in %s.\n",
                    m_strSettingsFile.c_str());
    }

    if (m_parts.showMainWindow) {
        m_parts.showMainWindow(*this);
    }
    m_pEngine->MarkStartupComplete();
    m_pEngine->ActivateProviders();

    (void)m_notifier.NotifyStatus(startEntry);
    (void)m_notifier.NotifyReady();
    return true;
}

void CMoltraneApp::StartCommandPipe() {
    if (m_pPipeServer) {
        return;
    }
    m_pPipeServer = std::make_unique<CPipeServer>(*m_pEngine);
    m_pPipeServer->SetSettings(ReadPipeServerSettings(m_settings));
    m_pEngine->SetCommandPipe(m_pPipeServer.get());
    // Pipe commands run on the loop's thread between its ticks, so never
    // inside an engine turn.
    (void)m_pLoop->WatchDescriptor(m_pPipeServer->GetWakeDescriptor(), POLLIN,
                                   [this](short) { (void)m_pPipeServer->RunPendingCommands(); });
}

bool CMoltraneApp::StartComServer() {
    const platform::ComRegistrationPlace place =
        platform::DefaultComRegistrationPlace(m_bRunningAsService);
    const std::string line = m_commandLine.m_strCommandLine;
    for (std::string::size_type at = FindOneOf(line, "-/"); at != std::string::npos;
         at = FindOneOf(line, "-/", at)) {
        // The rest of the line counts whole: only the last item registers.
        const std::string rest = line.substr(at);
        const bool unregister = ::strcasecmp(rest.c_str(), "UnregServer") == 0;
        if (!unregister && ::strcasecmp(rest.c_str(), "RegServer") != 0) {
            continue;
        }
        const platform::Status done =
            unregister ? CMoltraneComServer::Unregister(place)
                       : CMoltraneComServer::Register(GetProgramFilePath(), place);
        if (!done) {
            m_bRegistrationFailed = true;
            ReportFailure(
                std::string(unregister ? "UnregisterServer failed: " : "RegisterServer failed: ") +
                done.error());
        }
        return false;
    }
    const std::string bus = m_settings.GetString("Settings", "MessageBus", "");
    auto server = std::make_unique<CMoltraneComServer>(*m_pEngine);
    if (const platform::Status opened = server->Open(platform::ChooseBus(bus, m_bRunningAsService));
        !opened) {
        const std::string& error = opened.error();
        if (error.find("no session bus") != std::string::npos ||
            error.find("connecting to the") != std::string::npos) {
            // A server without a desktop: nothing wrong with its calls.
            m_pLogWriter->WriteLog(CCallResult(),
                                   "CMoltraneApp::StartComServer: no message bus for the "
                                   "automation class (" +
                                       error +
                                       "); it is not offered, the other command roads "
                                       "serve.");
        } else {
            WriteEngineLog("COM-Error: " + error);
        }
        m_bComStarted = false;
        return true;
    }
    m_pComServer = std::move(server);
    m_bComStarted = true;
    // Calls run on the loop's thread between its ticks, never in a turn.
    (void)m_pLoop->WatchDescriptor(m_pComServer->GetBusServer().GetDescriptor(), POLLIN,
                                   [this](short) { (void)m_pComServer->Process(64); });
    return true;
}

void CMoltraneApp::FireComEvents() {
    if (!m_pComServer) {
        // Without COM the events are dropped all the same.
        while (m_pEngine && !m_pEngine->GetEventQueue().Pop().Text.empty()) {
        }
        return;
    }
    (void)m_pComServer->FireComEvents();
    // Sends what is queued and takes what arrived meanwhile.
    (void)m_pComServer->Process(64);
}

std::vector<std::int32_t> CMoltraneApp::BuildOfferedProviderTypes(bool isdn, bool isdnFax,
                                                                  const std::string& companyInf) {
    std::vector<std::int32_t> offered(std::begin(kAlwaysOffered), std::end(kAlwaysOffered));
    if (isdn) {
        offered.insert(offered.end(), std::begin(kIsdnOffered), std::end(kIsdnOffered));
        if (isdnFax) {
            offered.push_back(kIsdnFaxType);
        }
    }
    offered.push_back(kSystemVersionType);
    const CProfile company(companyInf);
    std::vector<std::string> disabled;
    (void)company.GetKeyNames("DisableServices", disabled);
    for (const std::string& key : disabled) {
        const std::int32_t id = TextToLong(key);
        std::erase(offered, id);
    }
    return offered;
}

void CMoltraneApp::SelectProviderTypes() {
    const bool forced = m_settings.GetInt("Settings", "ForceISDN", 0) != 0;
    const std::string companyInf =
        AppendPath(GetDirectoryPart(GetProgramFilePath()), "company.inf");
    m_pEngine->RegisterProviderTypes(BuildOfferedProviderTypes(
        m_pEngine->HasCapi() || forced, m_pEngine->HasCapiFax(), companyInf));
}

int CMoltraneApp::ExitInstance() {
    (void)m_notifier.NotifyStopping();
    if (m_pStatusDocument != nullptr || m_bDocumentOpen) {
        if (m_parts.closeStatusDocument) {
            m_parts.closeStatusDocument(*this);
        }
        m_bDocumentOpen = false;
    }
    if (m_pComServer) {
        m_pLoop->UnwatchDescriptor(m_pComServer->GetBusServer().GetDescriptor());
        m_pComServer.reset();
        m_bComStarted = false;
    }
    if (m_pEngine && m_pEngine->IsStarted()) {
        m_pEngine->Stop();
    }
    if (m_bServiceStopped) {
        if (!m_services.StartServiceAndWait(kServiceName, kServiceWaitMs)) {
            ReportFailure(
                FormatText("CMoltraneApp::ExitInstance: could not start %s again.", kServiceName));
        }
        m_bServiceStopped = false;
    }
    if (m_pEngine) {
        m_serverLoop.RemoveDescriptor(m_pEngine->GetWorkQueue().GetWakeDescriptor());
        m_pEngine->GetWorkQueue().Close();
        m_pEngine->SetCallLogHandler({});
        m_pEngine->SetCostLogHandler({});
        m_pEngine->SetCallLogDatabase(nullptr);
        m_pEngine->SetLogWriter(nullptr);
        m_pEngine->SetCommandRights(nullptr);
        m_pEngine->SetApplication(nullptr);
        // What the commands asked to write is written while the
        // configuration still exists.
        m_applicationHook.Stop();
        if (GetPageEngine() == m_pEngine.get()) {
            PublishPageEngine(nullptr);
        }
        g_pEngine = nullptr;
        m_pConfiguration.reset();
        if (GetInstalledSetup() == &m_setup) {
            InstallSetup(nullptr);
        }
        m_pEngine.reset();
    }
    m_pMessageLink.reset();
    if (m_pPipeServer) {
        m_pLoop->UnwatchDescriptor(m_pPipeServer->GetWakeDescriptor());
        m_pPipeServer.reset();
    }
    m_pLogWriter.reset();
    m_pInstanceLock.reset();
    return m_bStartupFailed ? EXIT_FAILURE : EXIT_SUCCESS;
}

void CMoltraneApp::WriteCallLog(CPageCall& call) {
    if (!m_pLogWriter) {
        return;
    }
    (void)m_pLogWriter->WriteCallLog(call);
    // A line per call started and ended; the engine's own entries (group
    // type -1) were said when they were written.
    if (static_cast<std::int16_t>(call.m_groupType) != -1) {
        std::string line = "CMoltraneApp::WriteCallLog: call " + call.GetJobCallId() + " to " +
                           GetCallLogTarget(call) + " (" + GetCallLogTrigger(call) +
                           "): " + call.GetStateText(false);
        if (call.m_state != kCallStarted && call.m_result.GetCode() > 1) {
            line += FormatText(", result %d", call.m_result.GetCode());
            if (const std::string info = call.m_result.GetInfoText(); !info.empty()) {
                line += ": " + info;
            }
        }
        m_pLogWriter->WriteLog(CCallResult(), line);
    }
}

void CMoltraneApp::WriteChargeLog(CPageCall& call) {
    if (m_pLogWriter) {
        (void)m_pLogWriter->WriteChargeLog(call);
    }
}

std::string CMoltraneApp::GetCallLogFileName() {
    CCallTextLogs* logs = m_pLogWriter ? m_pLogWriter->GetTextLogs() : nullptr;
    return logs != nullptr ? logs->GetCallLogFileName() : std::string();
}

void CMoltraneApp::InstallSignalHandlers() {
    g_signalledApp.store(this);
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void CMoltraneApp::OnLoopTick() {
    (void)m_notifier.PingWatchdogIfDue(std::chrono::steady_clock::now());
    // The line that changed last, as the status bar would show it.
    if (m_pStatusDocument != nullptr && !m_pStatusDocument->GetStatusText().empty()) {
        (void)m_notifier.NotifyStatus(m_pStatusDocument->GetStatusText());
    }
    if (m_pInstanceLock) {
        m_pInstanceLock->ServeWaiting();
    }
}

void CMoltraneApp::SetServiceStatus(const std::string& text) {
    (void)m_notifier.NotifyStatus(text);
}
