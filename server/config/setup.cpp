// The setup object: its defaults, reading it from the settings file, the
// paths and numbers it answers, and its installation.
#include "server/config/setup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

#include "base/files.h"
#include "base/languages.h"
#include "base/password.h"
#include "base/profile.h"
#include "base/trace.h"
#include "server/config/setup_file.h"

namespace {

// Loads the server's settings into one object and makes that object reachable through an atomic
// pointer. Read takes the general values, then the modem-wide ones, then sizes the list of lines
// and lets each line read its own section. The free functions look the pointer up at each call and
// cope with none being installed. Writers of the file share one recursive lock and refresh the
// time stamp after their change, while the standard messages and the blacklist are guarded by a
// separate lock.
std::atomic<CSetup*> g_installedSetup{nullptr};

// The same values are the fallbacks of the "Location" keys in Read; the two places have to be
// changed together.
CPhoneNumber DefaultOwnLocation() {
    CPhoneNumber own("49", "", "", false);
    own.SetTemplates("00EFG", "0FG", "G");
    return own;
}

// Scripts keep their line breaks as "(*nl*)" in the file.
std::string ScriptFromSetting(std::string text) {
    static constexpr std::string_view kLineBreak = "(*nl*)";
    std::size_t at = 0;
    while ((at = text.find(kLineBreak, at)) != std::string::npos) {
        text.replace(at, kLineBreak.size(), "\r\n");
        // Steps over the inserted line break, so the search goes on behind it: "a(*nl*)b" is
        // continued at "b".
        at += 2;
    }
    return text;
}

// Keys and defaults belong together by index. The second set uses the same keys with "2" added, so
// "SendRetryPeriod" falls back to 600 and "SendRetryPeriod2" to 900.
constexpr const char* kCallTimingKeys[4] = {"SendRetryPeriod", "SendRetryInterval",
                                            "SignRetryPeriod", "SignRetryInterval"};
constexpr std::int32_t kCallTimingDefaults[4] = {600, 60, 3600, 900};
constexpr std::int32_t kCallTimingDefaults2[4] = {900, 300, 1800, 600};

} // namespace

SettingsFileState ExamineSettingsFile(const std::string& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        // errno is read right after the failed open, before another call can change it. Only
        // ENOENT means that a new file may be made; a refused permission, for example, is
        // Unreadable.
        return errno == ENOENT ? SettingsFileState::Missing : SettingsFileState::Unreadable;
    }
    struct stat info;
    // A directory can be opened for reading as well, so a successful open alone does not prove
    // that there is a file to read.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return SettingsFileState::Unreadable;
    }
    return SettingsFileState::Readable;
}

// True means that the caller has to go on with its defaults; the reason is already in the trace by
// then.
bool TraceUnusableSettingsFile(const char* routine, const std::string& path) {
    switch (ExamineSettingsFile(path)) {
    case SettingsFileState::Readable:
        return false;
    case SettingsFileState::Missing:
        TracePrintf("%s: the settings file \"%s\" does not exist; the defaults apply", routine,
                    path.c_str());
        return true;
    case SettingsFileState::Unreadable:
        TracePrintf("%s: the settings file \"%s\" cannot be read; the defaults apply", routine,
                    path.c_str());
        return true;
    }
    return true;
}

// Gives a setup that was never read a usable language and own location.
CSetup::CSetup()
    : m_languageId(GetSystemDefaultLanguageId()), m_ownLocation(DefaultOwnLocation()) {}

std::string CSetup::GetSettingsFilePath() const {
    return m_settingsFilePath.empty() ? GetDataConfigPath() : m_settingsFilePath;
}

void CSetup::Read(CProfile& settings, int lineCount) {
    // Remembered first, so that later writes and time stamps go to the file these values came from
    // and not to the default path.
    m_settingsFilePath = settings.GetFileName();
    // The result is not used: reading goes on and the keys yield their defaults. The call is here
    // for its trace.
    TraceUnusableSettingsFile("CSetup::Read", settings.GetFileName());

    const CSection section(settings, "Settings");
    m_language = section.GetInt("Language", -1);
    // Catches the -1 of a missing key as well as an index beyond the language table.
    if (m_language < 0 || m_language >= kLanguageCount) {
        m_language = GetLanguageIndex(GetSystemDefaultLanguageId());
    }
    // The index can still be negative when the system's language has no place in the table; the
    // system's own identifier is used then.
    m_languageId = m_language >= 0 ? GetLanguageId(m_language) : GetSystemDefaultLanguageId();
    m_quickLanguages = section.GetLong("QuickLang", 0);
    m_location = section.GetInt("Location", 45);
    m_gender = section.GetInt("Gender", 2);
    m_dynamicCompression = section.GetInt("UseDynamicCompression", 1) != 0;
    m_dynamicCompressionIsdn = section.GetInt("UseDynamicCompressionISDN", 0) != 0;
    m_name = section.GetString("Name", "");
    m_number = section.GetString("Number", "");
    m_socketPort = section.GetInt("SocketPort", 20000);
    m_costs = section.GetInt("Costs", 0) != 0;
    m_logInOut = section.GetInt("LogInOut", 0) != 0;
    m_signing = section.GetInt("Signing", 0) != 0;
    m_logCommands = section.GetInt("LogCommands", 0) != 0;
    m_initiated = CSection(settings, "Results").GetInt("Initiated", 1) != 0;
    m_createHtmlPages = section.GetInt("CreateHtmlPages", 1) != 0;
    m_controlRasService = section.GetInt("ControlRasService", 0) != 0;
    m_checkPorts = section.GetInt("CheckPorts", 1) != 0;
    m_checkLines = section.GetInt("CheckLines", 0) != 0;

    m_ownLocation = CPhoneNumber(section.GetString("LocationCountry", "49"),
                                 section.GetString("LocationArea", ""),
                                 section.GetString("LocationNumber", ""), false);
    // The assignment above replaced the whole number, templates included, so they have to be set
    // after it.
    m_ownLocation.SetTemplates(section.GetString("LocationDialInternational", "00EFG"),
                               section.GetString("LocationDialLongDistance", "0FG"),
                               section.GetString("LocationDialLocal", "G"));

    m_logCount = section.GetInt("LogCount", 50);
    m_logMaxSize = section.GetLong("LogMaxSize", 16);
    m_logFormat = section.GetInt("LogFormat", 1);
    m_logPath = section.GetString("LogPath", "");
    m_cycle = section.GetInt("Cycle", 1);
    m_checkPortsInterval = section.GetLong("CheckPortsInterval", 120);
    m_checkLinesInterval = section.GetLong("CheckLinesInterval", 1200);
    for (int i = 0; i < 4; ++i) {
        m_callTiming[i] = section.GetLong(kCallTimingKeys[i], kCallTimingDefaults[i]);
        m_callTiming2[i] =
            section.GetLong(std::string(kCallTimingKeys[i]) + "2", kCallTimingDefaults2[i]);
    }
    m_genMsgHdlType = section.GetInt("GenMsgHdlType", 0);
    m_genMsgHdlExpr = ScriptFromSetting(section.GetString("GenMsgHdlExpr", ""));
    m_genMsgDiscardExpr = ScriptFromSetting(section.GetString("GenMsgDiscardExpr", ""));
    m_useValidityPeriod = section.GetInt("UseValidityPeriod", 0);
    m_noCallsIntervalActive = section.GetInt("NoCallsIntervalActive", 0) != 0;
    m_noCallsIntervalFrom = section.GetLong("NoCallsIntervalFrom", 0);
    m_noCallsIntervalTo = section.GetLong("NoCallsIntervalTo", 0);
    m_noCallsIntervalDiscard = section.GetInt("NoCallsIntervalDiscard", 0) != 0;
    m_noCallsMinPriority = section.GetInt("NoCallsMinPriority", 0);
    m_msgLimitGeneralActive = section.GetInt("MsgLimitGeneralActive", 0) != 0;
    m_msgLimitGeneralTime = section.GetLong("MsgLimitGeneralTime", 60);
    m_msgLimitGeneralPriority = section.GetInt("MsgLimitGeneralPriority", -1);
    m_msgLimitMessageActive = section.GetInt("MsgLimitMessageActive", 0) != 0;
    m_msgLimitMessageTime = section.GetLong("MsgLimitMessageTime", 60);
    m_msgLimitMessagePriority = section.GetInt("MsgLimitMessagePriority", -1);
    m_msgLimitMessageFilter = section.GetString("MsgLimitMessageFilter", "");
    m_msgLimitTargetActive = section.GetInt("MsgLimitTargetActive", 0) != 0;
    m_msgLimitTargetTime = section.GetLong("MsgLimitTargetTime", 60);
    m_msgLimitTargetPriority = section.GetInt("MsgLimitTargetPriority", -1);
    m_priorityDefault = section.GetInt("PriorityDefault", 5);
    m_priorityReceiver = section.GetInt("PriorityReceiver", 0);
    m_priorityGroup = section.GetInt("PriorityGroup", 0);
    m_priorityManual = section.GetInt("PriorityManual", 0);
    m_priorityAutomatic = section.GetInt("PriorityAutomatic", 0);
    // The section is handed over along with the text because the scrambler is set up from it.
    m_remoteControlPassword =
        RevealProtectedSetting(section, section.GetString("RemoteControlPassword", ""));
    m_remoteControlDigImpulse = section.GetInt("RemoteControlDigImpulse", 5);
    m_remoteControlTarget = section.GetString("RemoteControlTarget", "");
    m_checkLimitsPeriod = section.GetLong("CheckLimitsPeriod", 10);
    // Fields of their width: a larger value is cut, as the file always was.
    m_groupMinSuccess = static_cast<std::uint16_t>(section.GetInt("GroupMinSuccess", 65535));
    // Only the low eight bits stay: 256 becomes 0 and 257 becomes 1.
    m_groupRevokeOnSuccess = static_cast<std::uint8_t>(section.GetInt("GroupRevokeOnSuccess", 1));
    m_escalationCycles = static_cast<std::uint16_t>(section.GetInt("EscalationCycles", 0));
    m_lockShutdown = section.GetInt("LockShutdown", 1) != 0;
    m_signModeLine = section.GetInt("SignModeLine", 1);
    m_waitRings = section.GetInt("WaitRings", 2);
    m_signPhoneNumber = section.GetString("SignPhoneNumber", "");
    m_signAddMsgCode = section.GetInt("SignAddMsgCode", 0) != 0;
    m_signDelUnsent = section.GetInt("SignDelUnsent", 0) != 0;
    m_signUnsignUnsent = section.GetInt("SignUnsignUnsent", 0) != 0;
    m_signFastAndEasy = section.GetInt("SignFastAndEasy", 0) != 0;
    m_signAllActiveVoice = section.GetInt("SignAllActiveVoice", 1) != 0;
    m_signNotifyScript = ScriptFromSetting(section.GetString("SignNotifyScript", ""));
    m_shiftControlMode = section.GetInt("ShiftControlMode", 0);
    m_shiftCtrlScript = ScriptFromSetting(section.GetString("ShiftCtrlScript", ""));
    m_shiftPollTime = section.GetInt("ShiftPollTime", 10);
    if (!m_shiftCtrlScript.empty() && m_shiftPollTime < 1) {
        m_shiftPollTime = 1; // a script polled without pause would stall the engine
    }
    m_shiftControlBase = section.GetInt("ShiftControlBase", 0);
    for (int i = 0; i < 3; ++i) {
        // The array counts from 0, the keys from 1: element 0 is "ShiftControlInput1".
        m_shiftControlInput[i] = section.GetInt("ShiftControlInput" + std::to_string(i + 1), 0);
    }

    m_incomingCall = CSection(settings, "Events").GetInt("IncommingCall", 0) != 0;

    const CSection modem(settings, "Modem");
    m_dialType = modem.GetInt("DialType", 1);
    m_waitForDialtone = modem.GetInt("WaitForDialtone", 1) != 0;
    m_lineAccess = modem.GetString("LineAccess", "");
    m_lineAccessIsdn = modem.GetString("LineAccessIsdn", "");

    // A negative count must not reach the conversion, where it would become a huge size; it means
    // no lines, like 0.
    const std::size_t count = lineCount > 0 ? static_cast<std::size_t>(lineCount) : 0;
    // Only missing lines are added, each with the current size as its index. Lines that exist keep
    // their run-time state, such as the signal level and a refused PIN, when the settings are read
    // again.
    while (m_lines.size() < count) {
        m_lines.emplace_back(static_cast<std::int32_t>(m_lines.size()));
    }
    // The list has at least the wanted size by now, so this only cuts surplus lines and the fill
    // value is never used. A pointer to a line that is cut is invalid afterwards.
    m_lines.resize(count, CLineSetup(0));
    // Older files kept the ports and usages of lines 2 on in "Modem" as
    // "CommPort%d" and "SignOnly%d"; they are the defaults of the line's own
    // keys, up to the first line without a port.
    for (std::size_t i = 1; i < m_lines.size(); ++i) {
        CLineSetup& line = m_lines[i];
        const std::string number = std::to_string(i + 1);
        line.m_port = modem.GetInt("CommPort" + number, 0);
        line.m_usage = modem.GetInt("SignOnly" + number, 0);
        if (line.m_port == kPortNone) {
            break;
        }
    }
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        CLineSetup& line = m_lines[i];
        // Has to be set before Read, which treats index 0 differently, and before the section
        // number is worked out from it.
        line.m_lineIndex = static_cast<std::int32_t>(i);
        // "Modem" for line 1, then "Modem2", "Modem3" ...
        line.Read(CSection(settings, "Modem", line.m_lineIndex == 0 ? 0 : line.m_lineIndex + 1));
    }
}

const CLineSetup* CSetup::FindLine(int lineIndex) const {
    // The sign is tested first, since a negative index would turn into a large one in the cast.
    // Callers get null for a line that does not exist.
    if (lineIndex < 0 || static_cast<std::size_t>(lineIndex) >= m_lines.size()) {
        return nullptr;
    }
    return &m_lines[static_cast<std::size_t>(lineIndex)];
}

ModemLineSetup* CSetup::GetLine(int lineIndex) {
    // The cast only takes back the const that FindLine added; the object is not const in this
    // method. Null passes through.
    return const_cast<CLineSetup*>(FindLine(lineIndex));
}

std::string CSetup::GetIsdnOwnNumber(int lineIndex) const {
    // One number set for signing wins over the MSN of every line; without it an unknown line gives
    // an empty text.
    if (!m_signPhoneNumber.empty()) {
        return m_signPhoneNumber;
    }
    const CLineSetup* line = FindLine(lineIndex);
    return line != nullptr ? line->m_msn : std::string();
}

std::string CSetup::GetLogFolder() const {
    return m_logPath.empty() ? GetDataDirectory("log") : m_logPath;
}

std::string CSetup::GetLogFilePath() const {
    // The title names the file when one is set, otherwise the program's own file name does. Format
    // 1 is tab-separated, any other value gives "log".
    return CombinePath(GetLogFolder(),
                       m_programTitle.empty() ? GetFileTitle(GetProgramFilePath()) : m_programTitle,
                       m_logFormat == 1 ? "tsv" : "log");
}

std::string CSetup::GetCostFilePath() const {
    return CombinePath(GetLogFolder(), "PageCost", "tsv");
}

std::string CSetup::GetLineAccessPrefix(int lineIndex) const {
    const CLineSetup* line = FindLine(lineIndex);
    if (line == nullptr) {
        return {};
    }
    if (line->m_port == kPortIsdn || line->m_port == kPortIsdnSecond) {
        return m_lineAccessIsdn;
    }
    // IsMobileLine wants a port of at least 1, so the separate TETRA test also covers such a line
    // without a serial port. A GSM line gets no prefix on port 3, but with port 0 it falls through
    // to the general one.
    if (line->m_port == kPortNetwork || line->IsMobileLine() || line->m_tetra) {
        return {};
    }
    return m_lineAccess;
}

// The pointer is only borrowed: nothing is deleted here, the setup must outlive its installation,
// and the previous one goes back to the caller.
CSetup* InstallSetup(CSetup* setup) {
    CSetup* previous = g_installedSetup.exchange(setup);
    if (setup != nullptr) {
        InstallModemSetup(setup);
    } else if (GetInstalledModemSetup() == previous) {
        // Cleared only if the modem layer still uses the setup being removed; one installed there
        // separately stays.
        InstallModemSetup(nullptr);
    }
    return previous;
}

CSetup* GetInstalledSetup() {
    return g_installedSetup.load();
}

CPhoneNumber GetCurrentOwnLocationNumber() {
    const CSetup* setup = GetInstalledSetup();
    // Returned by value, so the caller's copy does not depend on the setup staying installed.
    return setup != nullptr ? setup->GetOwnLocationNumber() : DefaultOwnLocation();
}

CStdMessageArray CSetup::GetStdMessages() const {
    // The copy for the caller is made before the lock is released, so it never shows a
    // half-replaced list.
    std::lock_guard lock(m_listLock);
    return m_stdMessages;
}

void CSetup::SetStdMessages(CStdMessageArray messages) {
    std::lock_guard lock(m_listLock);
    // The swap keeps the locked time short: the old list ends up in the parameter, which is
    // destroyed after the lock is released.
    m_stdMessages.swap(messages);
}

std::vector<std::string> CSetup::GetBlacklist() const {
    std::lock_guard lock(m_listLock);
    return m_blacklist;
}

void CSetup::SetBlacklist(std::vector<std::string> numbers) {
    std::lock_guard lock(m_listLock);
    // Swapped for the same reason as the standard messages, and under the same lock.
    m_blacklist.swap(numbers);
}

std::unique_lock<std::recursive_mutex> LockSettingsWriters() {
    // Created on first use, which the language makes thread-safe. The caller must keep the
    // returned lock in a variable; a discarded one is released at once. Being recursive, it lets a
    // thread that holds it call another writing function.
    static std::recursive_mutex writers;
    return std::unique_lock(writers);
}

std::string RevealProtectedSetting(const CSection& settingsSection, const std::string& stored) {
    if (stored.empty()) {
        return stored;
    }
    CPassword password(PasswordScrambler::FromSettings(settingsSection));
    // A text that does not decode is returned as it stands, which lets settings stored in plain
    // form keep working.
    return password.Decode(stored) ? password.GetPassword() : stored;
}

std::string ProtectSetting(const CSection& settingsSection, const std::string& plain) {
    CPassword password(PasswordScrambler::FromSettings(settingsSection));
    // An empty text, or one that SetPassword does not accept, comes back unchanged. An empty one
    // also passes unchanged through RevealProtectedSetting, so it survives the round trip.
    if (plain.empty() || !password.SetPassword(plain)) {
        return plain;
    }
    password.SetProtectionMask(0);
    return password.Encode();
}

void UpdateConfigTimeStamp() {
    // Does nothing while no setup is installed, so code that writes the file need not check for
    // one.
    if (CSetup* setup = GetInstalledSetup()) {
        setup->UpdateConfigTimeStamp();
    }
}

void SaveCurrentShift(CProfile& settings, std::int32_t shift) {
    {
        // The inner block ends the lock before the stamp is refreshed, so this function itself
        // does not hold it while the stamp listener runs.
        const auto writers = LockSettingsWriters();
        CSection section(settings, "Settings");
        if (!section.WriteIntDefault("CurrentShift", shift, 0)) {
            TracePrintf("SaveCurrentShift: the shift was not written: %s",
                        settings.GetLastErrorText().c_str());
        }
    }
    // Runs even if the write failed. It stamps the installed setup's file, so the profile passed
    // in should be that same file.
    UpdateConfigTimeStamp();
}
