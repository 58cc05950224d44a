// The engine's setup object (`CSetup`): the values of the settings file's
// section "Settings" that the engine and its lines work with, the own
// location number, the line setups, the standard messages, and the
// accessors through which every provider reads and writes its own settings.
//
// The engine owns one and installs it (InstallSetup), which stands in for
// the engine's global pointer: telephone numbers dial from its own location,
// and the modem automaton reads its lines. Provider settings are not kept
// here: every access opens the settings file anew, in the section named by
// the provider's short name, so every read sees the file as it is now; a
// write equal to the default removes the key, and every write and delete
// records the file's new modification time (UpdateConfigTimeStamp), so
// that the file watch does not take the server's own write for an outside
// change.
//
// The file holds secrets ("PIN", "RemoteControlPassword", the providers'
// codes): a write keeps the file's mode and creates a missing file 0600,
// and no value read or written here reaches a trace.
//
// Used on the user-interface thread only; no lock is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/lines/modem_setup.h"
#include "server/config/line_setup.h"
#include "server/config/phone_number.h"

class CProfile;
class CSection;

// A standard message: number, file text and text.
struct CStdMessage {
    std::uint32_t m_number = 0;
    std::string m_fileText;
    std::string m_text;
    // Text, number and file text of `other`.
    void Copy(const CStdMessage& other) {
        m_text = other.m_text;
        m_number = other.m_number;
        m_fileText = other.m_fileText;
    }
    bool operator==(const CStdMessage&) const = default;
};
using CStdMessageArray = std::vector<CStdMessage>;
using CLineSetupArray = std::vector<CLineSetup>;

// The settings file's modification time as the server last saw it.
// Time and size together: an outside edit within the nanosecond of our own
// write still changes the size, or the other way round.
struct ConfigTimeStamp {
    bool valid = false;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::int64_t size = 0;
    bool operator==(const ConfigTimeStamp&) const = default;
};

// The settings file's status now (not valid when it cannot be examined).
[[nodiscard]] ConfigTimeStamp ReadConfigFileStamp(const std::string& path);

// Every writer of the settings file holds this one process-wide lock for
// its whole run, so that two writers of the same sections (a setup command
// on the user-interface thread, a target command on a command thread) never
// interleave their deletes and writes. It is recursive: a list writer calls
// the writers of its records.
[[nodiscard]] std::unique_lock<std::recursive_mutex> LockSettingsWriters();

// Secrets of the settings file ("RemoteControlPassword", a line's "PIN")
// are kept in the password scrambling of the class library. A value that is
// not in that form is an older plain one and is taken as it stands.
[[nodiscard]] std::string RevealProtectedSetting(const CSection& settingsSection,
                                                 const std::string& stored);
// The stored form; an empty value stays empty, and one the scrambling
// cannot keep whole is returned unchanged.
[[nodiscard]] std::string ProtectSetting(const CSection& settingsSection, const std::string& plain);

class CSetup final : public ModemSetup {
public:
    // Every member at its default.
    CSetup();

    // Reads the section "Settings", the own location, the dialling settings
    // of section "Modem" and `lineCount` lines (existing line records stay,
    // so that what the modem automaton keeps about a line survives a
    // reload). A missing or unreadable file gives the defaults and a trace
    // line; nothing is written. The profile's file becomes the one the
    // provider settings are read from and written to.
    void Read(CProfile& settings, int lineCount);

    // The file of the provider settings and of the time stamp; empty for
    // the program's own settings file.
    void SetSettingsFilePath(std::string path) { m_settingsFilePath = std::move(path); }
    [[nodiscard]] std::string GetSettingsFilePath() const;

    [[nodiscard]] CPhoneNumber GetOwnLocationNumber() const { return m_ownLocation; }
    // "SignPhoneNumber" when set, else the line's "MSN".
    [[nodiscard]] std::string GetIsdnOwnNumber(int lineIndex) const;
    // "LogPath", the own folder's "log" when it is empty (beside the status file).
    [[nodiscard]] std::string GetLogFolder() const;
    // The log folder, the program's name and "tsv" for log format 1, else "log".
    [[nodiscard]] std::string GetLogFilePath() const;
    // The call log's name in place of the program file's title.
    void SetProgramTitle(const std::string& title) { m_programTitle = title; }
    // The log folder, "PageCost" and "tsv".
    [[nodiscard]] std::string GetCostFilePath() const;
    // The outside-line access prefix: "LineAccessIsdn" for the ISDN ports,
    // nothing for the network port and for mobile and TETRA lines,
    // "LineAccess" for the others.
    [[nodiscard]] std::string GetLineAccessPrefix(int lineIndex) const;
    [[nodiscard]] const CLineSetup* FindLine(int lineIndex) const;

    // Provider settings. Numbers are decimal text when written and read by
    // TextToLong with radix 0 ("0x" hexadecimal, a leading 0 octal).
    [[nodiscard]] std::string GetServiceSetting(std::string_view provider, std::string_view key,
                                                std::string_view defaultValue) const;
    [[nodiscard]] std::int32_t GetServiceSettingLong(std::string_view provider,
                                                     std::string_view key,
                                                     std::int32_t defaultValue) const;
    [[nodiscard]] bool GetServiceSettingBool(std::string_view provider, std::string_view key,
                                             bool defaultValue) const;
    // False when the file could not be written (traced without the value).
    bool SetServiceSetting(std::string_view provider, std::string_view key, std::string_view value,
                           std::string_view defaultValue);
    bool SetServiceSettingLong(std::string_view provider, std::string_view key, std::int32_t value,
                               std::int32_t defaultValue);
    bool SetServiceSettingBool(std::string_view provider, std::string_view key, bool value,
                               bool defaultValue);
    bool DeleteServiceSetting(std::string_view provider, std::string_view key);

    // Records the settings file's modification time and size (not valid
    // when the file cannot be examined), then tells the stamp listener.
    void UpdateConfigTimeStamp();
    // A copy: the settings writer's thread stamps too.
    [[nodiscard]] ConfigTimeStamp GetConfigTimeStamp() const {
        std::lock_guard lock(m_stampLock);
        return m_configTimeStamp;
    }
    // Called after every stamp (the engine's "LastChange" item); none at first.
    void SetStampListener(std::function<void(const ConfigTimeStamp&)> listener) {
        m_stampListener = std::move(listener);
    }

    // The standard messages, read and replaced whole under their own lock:
    // a reload builds the new list aside and swaps it in.
    [[nodiscard]] CStdMessageArray GetStdMessages() const;
    void SetStdMessages(CStdMessageArray messages);
    // The list of blacklisted call numbers, likewise.
    [[nodiscard]] std::vector<std::string> GetBlacklist() const;
    void SetBlacklist(std::vector<std::string> numbers);

    // The modem automaton's view.
    [[nodiscard]] ModemLineSetup* GetLine(int lineIndex) override;
    [[nodiscard]] std::int32_t GetDialType() const override { return m_dialType; }
    [[nodiscard]] bool GetWaitForDialtone() const override { return m_waitForDialtone; }
    [[nodiscard]] std::string GetStationNumber() const override { return m_number; }

    ConfigTimeStamp m_configTimeStamp; // under m_stampLock
    mutable std::mutex m_stampLock;
    std::int32_t m_language = -1;             // "Language"; -1 the user's locale
    std::uint32_t m_languageId = 0;           // the language id of the index
    std::int32_t m_quickLanguages = 0;        // "QuickLang"
    std::int32_t m_location = 45;             // "Location"
    CPhoneNumber m_ownLocation;               // "LocationNumber", "LocationArea", ...
    std::int32_t m_gender = 2;                // "Gender"
    bool m_dynamicCompression = true;         // "UseDynamicCompression"
    bool m_dynamicCompressionIsdn = false;    // "UseDynamicCompressionISDN"
    std::string m_name;                       // "Name"
    std::string m_number;                     // "Number"
    std::int32_t m_socketPort = 20000;        // "SocketPort"
    std::int32_t m_priorityDefault = 5;       // "PriorityDefault"
    std::int32_t m_priorityReceiver = 0;      // "PriorityReceiver"
    std::int32_t m_priorityGroup = 0;         // "PriorityGroup"
    std::int32_t m_priorityManual = 0;        // "PriorityManual"
    std::int32_t m_priorityAutomatic = 0;     // "PriorityAutomatic"
    std::int32_t m_logCount = 50;             // "LogCount"
    std::int32_t m_logMaxSize = 16;           // "LogMaxSize", KB
    std::int32_t m_logFormat = 1;             // "LogFormat"
    std::string m_logPath;                    // "LogPath"; empty: the own folder
    std::int32_t m_cycle = 1;                 // "Cycle"
    std::int32_t m_checkPortsInterval = 120;  // "CheckPortsInterval"
    std::int32_t m_checkLinesInterval = 1200; // "CheckLinesInterval"
    std::int32_t m_checkLimitsPeriod = 10;    // "CheckLimitsPeriod"
    // "SendRetryPeriod", "SendRetryInterval", "SignRetryPeriod",
    // "SignRetryInterval" (seconds), and the same with "2".
    std::int32_t m_callTiming[4] = {600, 60, 3600, 900};
    std::int32_t m_callTiming2[4] = {900, 300, 1800, 600};
    std::int32_t m_genMsgHdlType = 0;                // "GenMsgHdlType"
    std::string m_genMsgHdlExpr;                     // "GenMsgHdlExpr"
    std::string m_genMsgDiscardExpr;                 // "GenMsgDiscardExpr"
    std::int32_t m_useValidityPeriod = 0;            // "UseValidityPeriod"
    std::int32_t m_noCallsIntervalFrom = 0;          // "NoCallsIntervalFrom"
    std::int32_t m_noCallsIntervalTo = 0;            // "NoCallsIntervalTo"
    std::int32_t m_noCallsMinPriority = 0;           // "NoCallsMinPriority"
    std::int32_t m_msgLimitGeneralTime = 60;         // "MsgLimitGeneralTime"
    std::int32_t m_msgLimitGeneralPriority = -1;     // "MsgLimitGeneralPriority"
    std::int32_t m_msgLimitMessageTime = 60;         // "MsgLimitMessageTime"
    std::int32_t m_msgLimitMessagePriority = -1;     // "MsgLimitMessagePriority"
    std::string m_msgLimitMessageFilter;             // "MsgLimitMessageFilter"
    std::int32_t m_msgLimitTargetTime = 60;          // "MsgLimitTargetTime"
    std::int32_t m_msgLimitTargetPriority = -1;      // "MsgLimitTargetPriority"
    std::string m_remoteControlPassword;             // "RemoteControlPassword"
    std::int32_t m_remoteControlDigImpulse = 5;      // "RemoteControlDigImpulse"
    std::string m_remoteControlTarget;               // "RemoteControlTarget"
    std::int32_t m_signModeLine = 1;                 // "SignModeLine"
    std::int32_t m_waitRings = 2;                    // "WaitRings"
    std::string m_signPhoneNumber;                   // "SignPhoneNumber"
    std::string m_signNotifyScript;                  // "SignNotifyScript", line breaks CR LF
    std::int32_t m_shiftControlMode = 0;             // "ShiftControlMode"
    std::int32_t m_shiftPollTime = 10;               // "ShiftPollTime", seconds
    std::string m_shiftCtrlScript;                   // "ShiftCtrlScript", line breaks CR LF
    std::int32_t m_shiftControlBase = 0;             // "ShiftControlBase"
    std::int32_t m_shiftControlInput[3] = {0, 0, 0}; // "ShiftControlInput1" to "3"
    // Engine switches of section "Settings" (and "Results", "Events").
    bool m_costs = false;                    // "Costs"
    bool m_logInOut = false;                 // "LogInOut"
    bool m_signing = false;                  // "Signing"
    bool m_logCommands = false;              // "LogCommands"
    bool m_initiated = true;                 // "Initiated" of section "Results"
    bool m_createHtmlPages = true;           // "CreateHtmlPages"
    bool m_controlRasService = false;        // "ControlRasService"
    bool m_checkPorts = true;                // "CheckPorts"
    bool m_checkLines = false;               // "CheckLines"
    bool m_noCallsIntervalActive = false;    // "NoCallsIntervalActive"
    bool m_noCallsIntervalDiscard = false;   // "NoCallsIntervalDiscard"
    bool m_msgLimitGeneralActive = false;    // "MsgLimitGeneralActive"
    bool m_msgLimitMessageActive = false;    // "MsgLimitMessageActive"
    bool m_msgLimitTargetActive = false;     // "MsgLimitTargetActive"
    std::uint16_t m_groupMinSuccess = 65535; // "GroupMinSuccess"
    std::uint8_t m_groupRevokeOnSuccess = 1; // "GroupRevokeOnSuccess"
    std::uint16_t m_escalationCycles = 0;    // "EscalationCycles"
    bool m_lockShutdown = true;              // "LockShutdown"
    bool m_signAddMsgCode = false;           // "SignAddMsgCode"
    bool m_signDelUnsent = false;            // "SignDelUnsent"
    bool m_signUnsignUnsent = false;         // "SignUnsignUnsent"
    bool m_signFastAndEasy = false;          // "SignFastAndEasy"
    bool m_signAllActiveVoice = true;        // "SignAllActiveVoice"
    bool m_incomingCall = false;             // "IncommingCall" of section "Events"
    std::int32_t m_dialType = 1;             // "DialType" of section "Modem"
    bool m_waitForDialtone = true;           // "WaitForDialtone" of section "Modem"
    std::string m_lineAccess;                // "LineAccess" of section "Modem"
    std::string m_lineAccessIsdn;            // "LineAccessIsdn" of section "Modem"
    CLineSetupArray m_lines;

private:
    std::string m_programTitle;
    std::string m_settingsFilePath;
    std::function<void(const ConfigTimeStamp&)> m_stampListener;
    mutable std::mutex m_listLock;
    CStdMessageArray m_stdMessages;
    std::vector<std::string> m_blacklist;
};

// The setup the engine works with (none at first); it is also the modem
// automaton's setup while installed. Returns the one installed before.
CSetup* InstallSetup(CSetup* setup);
[[nodiscard]] CSetup* GetInstalledSetup();
// The installed setup's own location number, else the default one.
[[nodiscard]] CPhoneNumber GetCurrentOwnLocationNumber();
// Stamps the installed setup; nothing without one.
void UpdateConfigTimeStamp();
// The writer of the current shift: "CurrentShift" of section "Settings"
// (0, no shift, removes the key), under the writers' lock, then the stamp.
void SaveCurrentShift(CProfile& settings, std::int32_t shift);

// Installs a setup for one scope (a test, the engine's lifetime).
class ScopedSetup {
public:
    explicit ScopedSetup(CSetup& setup) : m_previous(InstallSetup(&setup)) {}
    ScopedSetup(const ScopedSetup&) = delete;
    ScopedSetup& operator=(const ScopedSetup&) = delete;
    ~ScopedSetup() { InstallSetup(m_previous); }

private:
    CSetup* m_previous;
};
