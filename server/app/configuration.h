// The server's whole configuration in its settings file: loading it into the
// engine, the setup object, the target list, the signal and remote-query
// lists and the value store; the configuration time stamp with the watch's
// change test; and the writers of the record lists, the modem command sets
// and the current shift.
//
// A reload builds the targets, the signals and the standard messages aside
// and puts each in place under its list's lock, so a command thread that
// resolves a target meanwhile finds the old list or the new one, never an
// empty one. Every writer holds the one process-wide writers' lock
// (LockSettingsWriters) for its whole run and replaces the file once,
// atomically (a write batch of the settings layer), then records the stamp
// so that the watch does not take the server's own write for an outside
// change.
//
// Secrets ("RemoteControlPassword", a line's "PIN") are kept scrambled in
// the file and never reach a trace or log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/engine/engine_neighbours.h"
#include "server/model/signal.h"
#include "server/config/setup.h"

class CPageEngine;
class CProfile;
class CReceiver;
class CGroup;
class CLineSetup;

// A remote query (section "Query%d"): a code and its answer text.
struct RemoteQuery {
    std::string code;
    std::string text; // line breaks CR LF
    bool operator==(const RemoteQuery&) const = default;
};

class CRemoteQueryList {
public:
    [[nodiscard]] std::vector<RemoteQuery> GetAll() const;
    void Append(RemoteQuery query);
    void ReplaceAll(std::vector<RemoteQuery> queries);
    // The answer of the first query that matches the keyed text, by the
    // model's rules (CQuery), and only for an allowed sender.
    bool Answer(const std::string& received, const RemoteSender& sender, std::string& answer) const;

private:
    mutable std::mutex m_lock;
    std::vector<RemoteQuery> m_queries;
};

// The older shift notation: "Miller.12" is the name "Miller" with the
// shift default "12"; "Mr.X" is "Mr" with none. The name is cut in place.
[[nodiscard]] std::string SplitShiftSuffix(std::string& name);

// "(*nl*)" and CR LF, the file's and the program's form of a line break.
[[nodiscard]] std::string LineBreaksFromSetting(std::string text);
[[nodiscard]] std::string LineBreaksToSetting(std::string text);

// While it lives it is the engine's target writer.
class CMoltraneConfiguration final : public IEngineTargetWriter {
public:
    // Receiver flags of SaveTargets.
    static constexpr int kSaveReceivers = 1;
    static constexpr int kSaveGroups = 2;
    static constexpr int kMaxGroups = 10000;
    static constexpr int kMaxLines = 64;

    // All three outlive the object; the setup's stamp is published as the
    // engine's "LastChange" item of topic "Setup" while it lives.
    CMoltraneConfiguration(CPageEngine& engine, CSetup& setup, CProfile& settings);
    ~CMoltraneConfiguration() override;
    CMoltraneConfiguration(const CMoltraneConfiguration&) = delete;
    CMoltraneConfiguration& operator=(const CMoltraneConfiguration&) = delete;

    // The whole load (with the targets and the signals). True when line 1
    // has no port: it gets port 1 in memory and the quick configuration is
    // wanted.
    bool LoadConfiguration();
    // What a reload reads: the whole load, then the standard messages. The
    // targets are read once.
    bool Reload();
    void LoadTargets();
    bool LoadReceiver(CReceiver& receiver, CProfile& settings, int number);
    bool LoadGroup(CGroup& group, CProfile& settings, int number);
    void LoadSignals();
    bool LoadSignal(CSignal& signal, CProfile& settings, int number);
    void LoadResultRetryFlags();
    [[nodiscard]] bool IsResultCodeEnabled(const std::string& key) const;
    void LoadDefaultMessages();
    void LoadRemoteQueries();
    bool LoadRemoteQuery(RemoteQuery& query, CProfile& settings, int number);
    // The number of lines the file configures: line 1, then each line k
    // that has a section "Modem%d" or a port in the older key "CommPort%d"
    // (without gaps), at most kMaxLines.
    [[nodiscard]] int CountConfiguredLines() const;

    // The stamp and the watch's change test.
    void UpdateConfigTimeStamp() override;
    // The second settings file ("CfgPath2"; empty: none), and the user the
    // server runs as. The second file replaces ours only when it and its
    // folder belong to that user or root and neither is writable by group
    // or others; otherwise that is logged (once) and ours stays.
    void SetSecondConfigPath(std::string path) { m_secondPath = std::move(path); }
    void SetServerUser(uid_t user) { m_serverUser = user; }
    [[nodiscard]] bool IsConfigFileChanged();

    // Writers.
    bool SaveTargets(int flags);
    // Receivers and groups.
    bool SaveTargets() override { return SaveTargets(kSaveReceivers | kSaveGroups); }
    bool SaveReceiver(CReceiver& receiver, CProfile& settings, int number);
    bool SaveGroup(CGroup& group, CProfile& settings, int number);
    void RenameGroupMember(const std::string& oldName, const std::string& newName) override;
    void SaveSignals();
    void SaveSignal(const CSignal& signal, CProfile& settings, int number);
    void SaveDefaultMessages();
    void SaveRemoteQueries();
    void SaveRemoteQuery(const RemoteQuery& query, CProfile& settings, int number);
    void SaveModemCommandSet(const CLineSetup& line);
    void SaveCurrentShift(std::int32_t shift);
    // "Language" (-1, the default, removes the key).
    void SaveLanguage(std::int32_t language);
    // The language choice's keys in one batch: "Language" (default -1) and
    // "QuickLang" (long, default 0), then one stamp.
    void SaveLanguageChoice(std::int32_t language, std::int32_t languages);

    // The engine's signal list, which the load fills.
    [[nodiscard]] CSignalList& GetSignals();
    [[nodiscard]] CRemoteQueryList& GetRemoteQueries() { return m_queries; }

private:
    void ConvertSignNotification();
    void ConvertShiftControl();
    void PublishStdMessages(const CStdMessageArray& messages);
    void PublishStamp(const ConfigTimeStamp& stamp);
    void WriteRemoteQuery(const RemoteQuery& query, CProfile& settings, int number);
    void LogOnce(std::string& last, const std::string& text);
    void LogConversion(const std::string& text);
    // The writers' lock, with the file's secrets mode settled under it.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> BeginWrite();

    CPageEngine& m_engine;
    CSetup& m_setup;
    CProfile& m_settings;
    CRemoteQueryList m_queries;
    std::string m_secondPath;
    uid_t m_serverUser;
    // What was logged last, so a lasting condition is logged once.
    std::string m_lastFileLog;
    std::string m_lastSecondLog;
    std::set<std::string> m_loggedConversions;
};
