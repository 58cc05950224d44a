// The status document: it keeps the engine's work across a restart in the
// status file, owns the engine turn, gathers what changed in a turn as
// update hints for the views, and keeps the status text of the line that
// changed last with the title made from it. The server has one, made at
// start-up; it lives without a window, and a view or main window, where
// there is one, hears from it through its host.
//
// The status file is one archive stream: the signature "vask750", then the
// jobs, the delivery-tree nodes, the active calls (in their sorted order)
// and the done calls, each list as a 32-bit count and its records. Each
// list is written into memory under its own lock, so its count matches its
// records and no other thread waits for the disk (the minute's write only
// copies the records under the locks and leaves the writing to a worker);
// the file is then replaced
// whole (temporary file, fsync, rename), so a crash leaves the old file or
// the new one. It is written at the first start, when the program ends, and
// every 60 s while any of the four lists changed since the last write; the
// minute's write goes to a worker thread, so the turn never waits for the
// disk.
//
// Beside it the journal keeps what changed since (server/model/job_journal.h):
// opening reads the status file, then replays the journal over it; after
// every write of the status file the journal starts anew with only the
// records the new file does not hold.
//
// Everything here runs on the engine's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_replace.h"
#include "comm/timeout.h"
#include "server/app/engine_turn_steps.h"
#include "server/app/line_texts.h"
#include "server/app/status_file_worker.h"
#include "server/model/job_journal.h"
#include "server/model/journal_file.h"
#include "server/model/status_file.h"

class CArchive;

class CPagerDoc {
public:
    // Update hints: which lists the views rebuild.
    static constexpr std::uint32_t kHintActiveCalls = 1;
    static constexpr std::uint32_t kHintDoneCalls = 2;
    static constexpr std::uint32_t kHintLines = 4;
    static constexpr std::uint32_t kHintRefreshAll = 8; // no effect of its own

    static constexpr std::uint32_t kSaveCheckMs = 60000;
    // Time-outs and the move to the log wait for idle lines, but not longer.
    static constexpr std::uint32_t kCallCheckMs = 1000;
    static constexpr int kMaxRefreshCountdown = 100;

    // What the document asks of the application around it; each answer has
    // the headless default.
    class Host {
    public:
        virtual ~Host() = default;
        // The turn does nothing while either holds.
        [[nodiscard]] virtual bool IsQuickConfigurationRunning() { return false; }
        [[nodiscard]] virtual bool IsEnding() { return false; }
        [[nodiscard]] virtual TitleInputs GetTitleInputs() { return {}; }
        virtual void SetWindowTitle(const std::string& /*title*/) {}
        virtual void UpdateAllViews(std::uint32_t /*hints*/) {}
        // Started as a system service: the end is logged as the service's.
        [[nodiscard]] virtual bool RunsAsService() { return false; }
    };

    // Registers the line-state routine with the engine; the lists, the
    // engine and the host outlive the document.
    CPagerDoc(const StatusFileLists& lists, EngineTurnSteps& engine, Host& host);
    CPagerDoc(const CPagerDoc&) = delete;
    CPagerDoc& operator=(const CPagerDoc&) = delete;
    ~CPagerDoc();

    // The status file.
    // Mode and owner of the written file (0600; 0640 with the service's group).
    void SetStatusFileOptions(const FileReplaceOptions& options) { m_fileOptions = options; }
    // The start switch "NOSTATUS": the file is not read, so the next write
    // replaces it with the lists as they are.
    void SetSkipStatusReading(bool skip) { m_skipReading = skip; }
    // The journal's file and whose it is; before OpenStatusFile.
    void SetJournal(const std::string& path, const JournalIdentity& identity);
    // Once OpenStatusFile started it, else null.
    [[nodiscard]] CJobJournal* GetJobJournal() { return m_jobJournal ? &*m_jobJournal : nullptr; }
    [[nodiscard]] CJournalFile& GetJournalFile() { return m_journalFile; }
    // Opens the file when it exists, else makes a new document, which
    // writes a file of four empty lists at once; then the journal.
    bool OpenStatusFile(const std::string& path);
    bool OnNewDocument(const std::string& path);
    // True when the file could be read, also when reading stopped at a
    // damaged record. A file of another signature is moved aside under a
    // dated name, so no later write replaces it unseen.
    bool OnOpenDocument(const std::string& path);
    // False, logged with code 46 (access denied) or 4, when the file could
    // not be replaced; the old file stays and the document stays modified.
    bool OnSaveDocument(const std::string& path);
    // Writes to the document's path without asking, at once (after a write
    // the worker has in hand); never holds up closing.
    bool SaveModified();
    // The minute's write: a copy of the lists taken now under their locks,
    // its bytes made and the file written by the worker; false when the
    // worker is still busy or nothing could be taken.
    bool StartBackgroundSave();
    // Takes the worker's outcome when there is one: true when it arrived.
    bool CollectBackgroundSave();
    // Waits for the write the worker has in hand and takes its outcome
    // (the shut-down; tests that look at the file).
    void FinishBackgroundSave();
    // The entry that the program or the service ended.
    void OnCloseDocument();
    void Serialize(CArchive& archive);
    // The file's bytes, each list written under its lock; the file itself
    // is written outside them.
    [[nodiscard]] std::string StoreToMemory();
    // Set by hand, or because a list changed since the last write or read.
    [[nodiscard]] bool IsModified();
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    [[nodiscard]] const std::string& GetPathName() const { return m_path; }

    // One engine turn; true when a line automaton reported itself active.
    bool EngineTurn();
    // True when a turn has work now that waits for no line or deadline;
    // false while turns do nothing (quick configuration, ending).
    [[nodiscard]] bool HasWorkWaiting();
    // The line steps alone (the end lets the lines finish their attempts
    // while no other step runs).
    void StepLines();
    // The end, once the lines are done: the finished calls to the log list,
    // logged once here, so the status file carries none of them as active.
    void MoveDoneCallsToLog() { (void)m_engine.MoveDoneCallsToLog(); }
    // The longest turn so far, in microseconds; each new longest is traced
    // (category 0x40000).
    [[nodiscard]] std::int64_t GetLongestTurnUs() const { return m_longestTurnUs; }

    // Lines, title and hints.
    void RefreshLineStates();
    void UpdateTitle();
    // The failure text of the line, else its status text; empty outside.
    [[nodiscard]] std::string GetLineText(int lineIndex);
    [[nodiscard]] const std::string& GetStatusText() const { return m_statusText; }
    [[nodiscard]] const std::string& GetTitle() const { return m_title; }
    [[nodiscard]] std::uint32_t GetPendingHints() const { return m_pendingHints; }
    void AddHints(std::uint32_t hints) { m_pendingHints |= hints; }

private:
    friend void OnLineStateChanged(CPagerDoc* document, int line, int status);

    // The change counters of the four lists, in the file's order.
    struct ListCounters {
        std::int32_t jobs = 0;
        std::int32_t nodes = 0;
        std::int32_t activeCalls = 0;
        std::int32_t doneCalls = 0;
        bool operator==(const ListCounters&) const = default;
    };
    // How the last reading ended.
    struct ReadOutcome {
        enum class Kind { Complete, Skipped, ForeignSignature, Damaged } kind = Kind::Complete;
        std::string list;
        std::int64_t record = 0;
        std::int64_t count = 0;
        std::int64_t offset = 0;
        std::string what;
    };

    [[nodiscard]] ListCounters ReadListCounters();
    void StoreLists(CArchive& archive);
    void LoadLists(CArchive& archive);
    void KeepForeignFileAside(const std::string& path, const char* what);
    void OpenJournal();
    void SavedUpTo(CJournalFile::Sequence covered);
    void ReportSaveFailure(const std::string& error, int errorNumber);
    bool RunTurn();
    void RunCycleProgram();
    void RunLineSteps(bool& lineActive);
    void ArmCallCheck();
    void RefreshViews();

    StatusFileLists m_lists;
    EngineTurnSteps& m_engine;
    Host& m_host;

    std::string m_path;
    FileReplaceOptions m_fileOptions;
    bool m_skipReading = false;
    bool m_modified = false;
    ListCounters m_savedCounters;
    ListCounters m_storedCounters;
    std::size_t m_lastFileSize = 0;
    ReadOutcome m_readOutcome;

    std::string m_journalPath;
    JournalIdentity m_journalIdentity;
    // The worker goes before the journal file, the journal before the file.
    CJournalFile m_journalFile;
    std::optional<CJobJournal> m_jobJournal;
    // The copy the worker makes the minute's bytes from; it outlives the worker.
    CStatusFileSnapshot m_snapshot;
    CStatusFileWorker m_saveWorker;
    ListCounters m_backgroundCounters;

    CTimeout m_saveDeadline;
    std::uint32_t m_cycleDeadline = 0;
    CTimeout m_callCheckDeadline;
    bool m_inLineStep = false;
    std::string m_statusText;
    std::string m_title;
    std::int32_t m_seenActiveCount = -1;
    std::int32_t m_seenDoneCount = -1;
    std::uint32_t m_pendingHints = 0;
    std::int32_t m_refreshCountdown = 0;
    std::int64_t m_longestTurnUs = 0;
};

// The engine's line-state slot: the status text of the line that changed
// (or "RAS aktiv"/"RAS bereit" while the remote-access server is watched and
// no call is active), the title, hints 1 and 4. Nothing without a document.
void OnLineStateChanged(CPagerDoc* document, int line, int status);

// The start switch that skips reading the status file (the command line
// gives it as "-NOSTATUS" or "/NOSTATUS", in any case).
inline constexpr const char* kNoStatusSwitch = "NOSTATUS";

// The text logged when the status file cannot be written.
inline constexpr const char* kStatusFileWriteFailure =
    "Die Datei Moltrane.STS konnte nicht geschrieben werden.";
