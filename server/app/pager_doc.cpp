// The status document's file, lines and title. The engine turn is in
// engine_turn.cpp.
#include "server/app/pager_doc.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/archive.h"
#include "platform/clock.h"
#include "base/caught_exception.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/model/call_result.h"
#include "server/model/engine_services.h"
#include "server/model/job_array.h"
#include "server/model/page_call.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"

namespace {

// Keeps four lists (jobs, delivery-tree nodes, active calls, done calls) in a status file and
// turns line changes into a status text and title. Opening reads the whole file into memory, fills
// the lists from it and then replays the journal over them. Saving runs either at once in
// OnSaveDocument or as a copy handed to a worker, whose outcome CollectBackgroundSave takes later.
// Both ways note the journal's sequence before copying and, once the file is written, record the
// counters of the copied lists and restart the journal. IsModified compares those counters with
// the live ones.
constexpr std::int32_t kGeneralError = 4;
constexpr std::int32_t kAccessDenied = 46;

void WriteLog(std::int32_t code, const std::string& text) {
    GetEngineServices().WriteLog(CCallResult(code, ""), text);
}

// A read-only file system counts as denied access too, so it is logged with code 46 and not with
// the general 4.
bool IsAccessDenied(int errorNumber) {
    return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS;
}

// The live entries of a list and their records, all under the list's lock,
// written into the memory archive. Returns the list's change counter as it
// was while the lock was held.
template <typename Array, typename Fetch, typename IsLive>
std::int32_t StoreList(CArchive& archive, Array& array, Fetch fetch, IsLive isLive) {
    ScopedLock lock(array.GetLock());
    using Record = decltype(fetch(0));
    // Collected before anything is written, because the count stands ahead of the records: of 5
    // entries with 2 not live, the archive gets the count 3 and then 3 records.
    std::vector<Record> live;
    const int count = array.GetCount();
    live.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Record record = fetch(i);
        if (isLive(record.Get())) {
            live.push_back(std::move(record));
        }
    }
    archive.WriteInt32(static_cast<std::int32_t>(live.size()));
    for (const auto& record : live) {
        record->Store(archive);
    }
    return array.GetChangeCounter();
}

std::int64_t StreamOffset(CArchive& archive) {
    std::iostream& stream = archive.GetFile();
    // After a failed read tellg would answer only -1, so the error flags go first. A position that
    // still cannot be told is logged as -1.
    stream.clear();
    const auto position = stream.tellg();
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

// Where the status file's reading stopped, for the log.
struct ReadPosition {
    const char* list = "";
    std::int64_t record = 0;
    std::int64_t count = 0;
};

// Reads one list: its count, then (the list emptied first) its records,
// each whole one handed to `keep`; a negative count reads until the data
// ends. A half-read record is dropped and the failure goes on up.
template <typename T, typename Empty, typename Keep>
void LoadList(CArchive& archive, ReadPosition& position, const char* list, Empty empty, Keep keep) {
    // Set before the count is read, so a failure there is already charged to this list, with
    // record and count both 0.
    position = {list, 0, 0};
    const std::int32_t count = archive.ReadInt32();
    position.count = count;
    // Emptied only after the count was read: if that read throws, the list keeps what it held.
    empty();
    for (std::int64_t i = 0; count < 0 || i < count; ++i) {
        position.record = i;
        CCountedObjectPtr<T> record = MakeCounted<T>();
        record->Load(archive);
        // Detach gives up the pointer's reference without releasing it, so keep has to take it
        // over. A record whose Load throws is still owned by the pointer and goes with it.
        keep(record.Detach());
    }
}

// Gives, for example, 20240131-235959, which is 15 characters and fits the buffer. Two calls
// within one second give the same text, so KeepForeignFileAside has to tell equal names apart
// itself.
std::string LocalTimeStamp() {
    const std::time_t now = static_cast<std::time_t>(platform::GetWallClockSeconds());
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing. When the call fails for another reason, the answer is false as well.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

CPagerDoc::CPagerDoc(const StatusFileLists& lists, EngineTurnSteps& engine, Host& host)
    : m_lists(lists), m_engine(engine), m_host(host) {
    m_saveDeadline.Start(kSaveCheckMs);
    if (const std::int32_t period = m_engine.GetCyclePeriod(); period > 0) {
        RunCycleProgram(); // starts the cycle deadline, runs nothing yet
    }
    ArmCallCheck();
    // The lists as they stand now count as saved, so IsModified stays false until a counter moves
    // or the flag is set.
    m_savedCounters = ReadListCounters();
    // The handler holds a bare pointer to this document, so the destructor has to take it back;
    // otherwise a later line change would reach a dead object.
    m_engine.SetLineStateHandler(
        [this](int line, int status) { OnLineStateChanged(this, line, status); });
}

CPagerDoc::~CPagerDoc() {
    m_engine.SetLineStateHandler({});
}

// --- the status file -------------------------------------------------------

CPagerDoc::ListCounters CPagerDoc::ReadListCounters() {
    // The order must follow the fields of ListCounters. All four are plain 32-bit numbers, so the
    // compiler would not notice two of them swapped.
    return {m_lists.jobs.GetChangeCounter(), m_lists.nodes.GetChangeCounter(),
            m_lists.activeCalls.GetChangeCounter(), m_lists.doneCalls.GetChangeCounter()};
}

bool CPagerDoc::IsModified() {
    // Tests for any difference, not for a greater value, so a counter that wrapped round still
    // shows a change.
    return m_modified || ReadListCounters() != m_savedCounters;
}

void CPagerDoc::Serialize(CArchive& archive) {
    if (archive.IsStoring()) {
        StoreLists(archive);
    } else {
        LoadLists(archive);
    }
}

// The order of the calls is the file format: LoadLists reads the signature and the lists in the
// same order, and nothing in between names a list. StoreList gives up one list's lock before the
// next is taken, so this code holds no two of them together.
void CPagerDoc::StoreLists(CArchive& archive) {
    archive.WriteString(kStatusFileSignature);
    ListCounters counters;
    counters.jobs = StoreList(
        archive, m_lists.jobs, [this](int i) { return m_lists.jobs.GetAt(i); },
        [](const CPageJob* job) { return IsValidPageJob(job); });
    counters.nodes = StoreList(
        archive, m_lists.nodes, [this](int i) { return m_lists.nodes.GetAt(i); },
        [](const CPageProcessingInfo* node) { return IsValidProcessingInfo(node); });
    counters.activeCalls = StoreList(
        archive, m_lists.activeCalls, [this](int i) { return m_lists.activeCalls.GetSortedAt(i); },
        [](const CPageCall* call) { return IsValidPageCall(call); });
    counters.doneCalls = StoreList(
        archive, m_lists.doneCalls, [this](int i) { return m_lists.doneCalls.GetAt(i); },
        [](const CPageCall* call) { return IsValidPageCall(call); });
    // Set only after all four lists went through. They become the saved counters in
    // OnSaveDocument, once the file is in place.
    m_storedCounters = counters;
}

void CPagerDoc::LoadLists(CArchive& archive) {
    // A fresh outcome stands for Complete; each early end below replaces it, and OnOpenDocument
    // reports it afterwards.
    m_readOutcome = {};
    if (m_skipReading) {
        m_readOutcome.kind = ReadOutcome::Kind::Skipped;
        return;
    }
    std::string signature;
    try {
        signature = archive.ReadString();
    } catch (const std::exception&) {
        // A signature that cannot be read is handled like a foreign one. The lists have not been
        // touched at this point.
        signature.clear();
    }
    if (signature != kStatusFileSignature) {
        m_readOutcome.kind = ReadOutcome::Kind::ForeignSignature;
        return;
    }
    ReadPosition position;
    std::string highestShortId;
    // Serves active and done calls alike, so the highest short id is found across both lists. The
    // id is read before Add, because afterwards the reference belongs to the list.
    const auto keepCall = [&highestShortId](CPageCallArray& calls, CPageCall* call) {
        if (ShortCallIdValue(call->GetShortCallId()) > ShortCallIdValue(highestShortId)) {
            highestShortId = call->GetShortCallId();
        }
        calls.Add(call, false); // the list takes over the creator's reference
    };
    try {
        LoadList<CPageJob>(
            archive, position, "jobs", [this] { m_lists.jobs.RemoveAll(); },
            [this](CPageJob* job) { m_lists.jobs.Append(job); });
        LoadList<CPageProcessingInfo>(
            archive, position, "delivery-tree nodes", [this] { m_lists.nodes.RemoveAll(); },
            [this](CPageProcessingInfo* node) { m_lists.nodes.Append(node); });
        LoadList<CPageCall>(
            archive, position, "active calls", [this] { m_lists.activeCalls.RemoveAll(); },
            [&](CPageCall* call) { keepCall(m_lists.activeCalls, call); });
        LoadList<CPageCall>(
            archive, position, "done calls", [this] { m_lists.doneCalls.RemoveAll(); },
            [&](CPageCall* call) { keepCall(m_lists.doneCalls, call); });
    } catch (const std::exception& exception) {
        // Lists before the failing one stay complete, and the failing one keeps its records up to
        // the damage. Those after it are neither emptied nor read.
        m_readOutcome = {
            ReadOutcome::Kind::Damaged, position.list,   position.record, position.count,
            StreamOffset(archive),      exception.what()};
    } catch (...) {
        TraceCaughtException("CPagerDoc::LoadLists", "the lists end at the damage");
        m_readOutcome = {
            ReadOutcome::Kind::Damaged, position.list,    position.record, position.count,
            StreamOffset(archive),      "unknown failure"};
    }
    // Reached after a damaged read too, since the calls kept up to the damage count towards the
    // highest id.
    if (!highestShortId.empty()) {
        ContinueShortCallIdsAbove(highestShortId);
    }
}

void CPagerDoc::KeepForeignFileAside(const std::string& path, const char* what) {
    const std::string stamp = LocalTimeStamp();
    std::string aside = path + "." + stamp;
    // If the dated name is taken, a number is added: path.20240131-235959 is tried first, then
    // path.20240131-235959-2, then -3 and so on.
    for (int n = 2; Exists(aside) && n < 1000; ++n) {
        aside = FormatText("%s.%s-%d", path.c_str(), stamp.c_str(), n);
    }
    // Only a suffix was added, so the file stays in its directory. A failed rename is logged and
    // does not stop the caller.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        WriteLog(kGeneralError,
                 FormatText("CPagerDoc::OnOpenDocument: \"%s\" is no %s of this server "
                            "and cannot be moved aside (%s); it was not read",
                            path.c_str(), what, std::strerror(errno)));
        return;
    }
    WriteLog(kGeneralError, FormatText("CPagerDoc::OnOpenDocument: \"%s\" is no %s of this server; "
                                       "it was not read and is kept as \"%s\"",
                                       path.c_str(), what, aside.c_str()));
}

void CPagerDoc::SetJournal(const std::string& path, const JournalIdentity& identity) {
    m_journalPath = path;
    m_journalIdentity = identity;
}

// The journal comes second because its records are replayed over the lists just read. The result
// speaks for the status file alone; trouble with the journal is only logged.
bool CPagerDoc::OpenStatusFile(const std::string& path) {
    const bool opened = Exists(path) ? OnOpenDocument(path) : OnNewDocument(path);
    OpenJournal();
    return opened;
}

void CPagerDoc::OpenJournal() {
    // Without a path no journal is kept, and GetJobJournal stays null.
    if (m_journalPath.empty()) {
        return;
    }
    std::vector<std::string> kept;
    // The switch that skips the status file skips the journal as well; kept then stays empty, so
    // the new journal starts with none of the old records.
    if (!m_skipReading) {
        JournalReadBack back = ReadJournalFile(m_journalPath, m_journalIdentity);
        if (back.kind == JournalReadBack::Kind::Foreign) {
            WriteLog(kGeneralError, FormatText("CPagerDoc::OpenJournal: \"%s\" is refused: %s",
                                               m_journalPath.c_str(), back.reason.c_str()));
            KeepForeignFileAside(m_journalPath, "journal");
            // No record of a refused file may reach the replay or the new journal.
            back.records.clear();
        } else if (back.kind == JournalReadBack::Kind::Cut) {
            WriteLog(kGeneralError,
                     FormatText("CPagerDoc::OpenJournal: reading \"%s\" stopped at byte %lld (%s); "
                                "the %zu records before it are kept",
                                m_journalPath.c_str(), static_cast<long long>(back.stopOffset),
                                back.reason.c_str(), back.records.size()));
        }
        // The lists already hold the status file's content here. A counter that the replay moves
        // no longer equals the one saved in OnOpenDocument, so the document then counts as
        // modified.
        const JournalReplayOutcome replayed = ReplayJobJournal(back.records, m_lists);
        // stoppedAt is the zero-based index of the first unreadable record, negative if there was
        // none. With 4, the log names record 5 and the resize keeps the 4 records before it.
        if (replayed.stoppedAt >= 0) {
            WriteLog(kGeneralError,
                     FormatText("CPagerDoc::OpenJournal: record %d of \"%s\" cannot be read (%s); "
                                "the records before it are kept",
                                replayed.stoppedAt + 1, m_journalPath.c_str(),
                                replayed.reason.c_str()));
            back.records.resize(static_cast<std::size_t>(replayed.stoppedAt));
        }
        if (replayed.restored > 0 || replayed.ended > 0) {
            TracePrintf("CPagerDoc::OpenJournal: %d jobs restored and %d ended from \"%s\"\n",
                        replayed.restored, replayed.ended, m_journalPath.c_str());
            AddHints(kHintActiveCalls | kHintDoneCalls);
        }
        kept = std::move(back.records);
    }
    // The new file holds what was read, without a torn tail.
    std::string error;
    if (!m_journalFile.Start(m_journalPath, m_journalIdentity, kept, error)) {
        WriteLog(kGeneralError, FormatText("CPagerDoc::OpenJournal: %s; accepted messages are kept "
                                           "only by the status file",
                                           error.c_str()));
        return;
    }
    // Made only after Start succeeded, so GetJobJournal is null as long as there is no file to
    // write to.
    m_jobJournal.emplace(m_journalFile, m_lists);
}

// Both callers come here only after the status file was written. Restarting the journal any
// earlier would lose its records if that write failed. A new document gets here before OpenJournal
// has started the journal file.
void CPagerDoc::SavedUpTo(CJournalFile::Sequence covered) {
    m_journalFile.StartAnew(covered);
}

bool CPagerDoc::OnNewDocument(const std::string& path) {
    // Set before the write, because SaveModified and StartBackgroundSave do nothing without a path
    // and a failed first write could then not be repeated.
    m_path = path;
    // A file that cannot be written yet is tried again by the minute's check.
    m_modified = !OnSaveDocument(path);
    return true;
}

bool CPagerDoc::OnOpenDocument(const std::string& path) {
    AddHints(kHintActiveCalls | kHintDoneCalls);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        WriteLog(kGeneralError, FormatText("CPagerDoc::OnOpenDocument: cannot read \"%s\": %s",
                                           path.c_str(), std::strerror(errno)));
        // m_path was not set, so SaveModified and StartBackgroundSave will not write over a file
        // that could not be read.
        return false;
    }
    std::stringstream stream;
    stream << file.rdbuf();
    file.close();
    // An empty file fails the signature test too, but holds nothing worth moving aside, so the
    // switch below treats it apart.
    const bool empty = stream.str().empty();
    stream.seekg(0);
    {
        CArchive archive(stream, CArchive::Mode::Load);
        Serialize(archive);
    }
    m_path = path;
    m_modified = false;
    // Filling the lists moves their counters, so they are read anew; with the old values a file
    // just read would count as modified at once.
    m_savedCounters = ReadListCounters();
    switch (m_readOutcome.kind) {
    case ReadOutcome::Kind::Complete:
        break;
    case ReadOutcome::Kind::Skipped:
        TracePrintf("CPagerDoc::OnOpenDocument: \"%s\" not read (start switch NOSTATUS)\n",
                    path.c_str());
        break;
    case ReadOutcome::Kind::ForeignSignature:
        if (!empty) {
            KeepForeignFileAside(path, "status file");
        }
        break;
    case ReadOutcome::Kind::Damaged:
        // The record index is zero-based, so a failure at index 2 of 10 is logged as record 3 of
        // 10. If the count itself could not be read, the text says record 1 of 0.
        WriteLog(kGeneralError,
                 FormatText("CPagerDoc::Serialize: reading \"%s\" stopped in the %s at record "
                            "%lld of %lld (byte %lld): %s; what was read before is kept",
                            path.c_str(), m_readOutcome.list.c_str(),
                            static_cast<long long>(m_readOutcome.record + 1),
                            static_cast<long long>(m_readOutcome.count),
                            static_cast<long long>(m_readOutcome.offset),
                            m_readOutcome.what.c_str()));
        break;
    }
    return true;
}

std::string CPagerDoc::StoreToMemory() {
    // Sized by the last write, so a large file is not copied as it grows
    // while the lists' locks are held.
    std::string buffer;
    // After a file of 8000 bytes this reserves 8000 + 1000 + 64 = 9064, room for some growth; the
    // first write starts with 64.
    buffer.reserve(m_lastFileSize + m_lastFileSize / 8 + 64);
    std::stringstream stream(std::move(buffer));
    CArchive archive(stream, CArchive::Mode::Store);
    Serialize(archive);
    // Moves the bytes out instead of copying them, which leaves the stream spent.
    std::string bytes = std::move(stream).str();
    m_lastFileSize = bytes.size();
    return bytes;
}

// The exact cause goes to the trace alone; the log gets the fixed text. Failures without a system
// error pass 0 and so are logged with code 4.
void CPagerDoc::ReportSaveFailure(const std::string& error, int errorNumber) {
    TracePrintf("CPagerDoc::OnSaveDocument: %s\n", error.c_str());
    WriteLog(IsAccessDenied(errorNumber) ? kAccessDenied : kGeneralError, kStatusFileWriteFailure);
}

bool CPagerDoc::OnSaveDocument(const std::string& path) {
    // A write in the worker's hand must not land after this one.
    FinishBackgroundSave();
    // Noted before the lists are copied. A record added during the copy then has a higher number
    // and stays in the journal, even if the file already holds its change; the other order could
    // drop a record the file lacks.
    const CJournalFile::Sequence covered = m_journalFile.GetLastSequence();
    std::string bytes;
    try {
        bytes = StoreToMemory();
    } catch (const std::exception& exception) {
        ReportSaveFailure(exception.what(), 0);
        return false;
    }
    std::string error;
    int errorNumber = 0;
    if (!ReplaceFileContent(path, bytes, m_fileOptions, error, errorNumber)) {
        ReportSaveFailure(error, errorNumber);
        return false;
    }
    // The counters from the copy, not the present ones: if the jobs stood at 7 when stored and at
    // 8 once the file is in place, 7 is saved and the document still counts as modified.
    m_savedCounters = m_storedCounters;
    m_modified = false;
    SavedUpTo(covered);
    return true;
}

// Writes whether or not anything changed. A failure was already logged by OnSaveDocument and does
// not alter the result.
bool CPagerDoc::SaveModified() {
    if (!m_path.empty()) {
        (void)OnSaveDocument(m_path);
    }
    return true;
}

bool CPagerDoc::StartBackgroundSave() {
    if (m_path.empty() || m_saveWorker.IsBusy()) {
        return false;
    }
    (void)CollectBackgroundSave();
    // Everything the journal holds up to here is in the copy taken now.
    const CJournalFile::Sequence covered = m_journalFile.GetLastSequence();
    CStatusFileSnapshot::Counters counters;
    try {
        counters = m_snapshot.Take(m_lists);
    } catch (const std::exception& exception) {
        ReportSaveFailure(exception.what(), 0);
        return false;
    }
    // Kept apart from m_savedCounters until the worker reports success, so a failed write leaves
    // the lists marked as changed.
    m_backgroundCounters = {counters.jobs, counters.nodes, counters.activeCalls,
                            counters.doneCalls};
    // The worker is idle, so nothing reads the copy while it is taken; the
    // next one is taken only once the worker is done with this one.
    return m_saveWorker.Submit(
        m_path, [this] { return m_snapshot.Store(); }, m_fileOptions, covered);
}

// Once this returns, no write is in the worker's hand and the last outcome has been applied, so
// OnSaveDocument can take its own copy and replace the file.
void CPagerDoc::FinishBackgroundSave() {
    m_saveWorker.WaitIdle();
    (void)CollectBackgroundSave();
}

// True says that an outcome arrived, not that the file was written. After a failure the saved
// counters, the flag and the journal stay as they were, so a later save covers the same changes.
bool CPagerDoc::CollectBackgroundSave() {
    std::optional<CStatusFileWorker::Outcome> outcome = m_saveWorker.TakeOutcome();
    if (!outcome) {
        return false;
    }
    if (!outcome->written) {
        ReportSaveFailure(outcome->error, outcome->errorNumber); // the old file stays
        return true;
    }
    m_savedCounters = m_backgroundCounters;
    m_modified = false;
    SavedUpTo(outcome->tag);
    return true;
}

void CPagerDoc::OnCloseDocument() {
    WriteLog(0, m_host.RunsAsService() ? "Service beendet" : "Programm beendet");
}

// --- lines and title -------------------------------------------------------

void OnLineStateChanged(CPagerDoc* document, int line, int status) {
    if (document == nullptr) {
        return;
    }
    EngineTurnSteps& engine = document->m_engine;
    std::string text = FormatLineStateText(line, status, engine.GetLinePort(line));
    // The remote-access text replaces the line's text only while no call is active. A server that
    // is not running leaves the line's text standing.
    if (engine.ControlsRasService() && document->m_lists.activeCalls.GetCount() == 0) {
        const RasServerState ras = engine.GetRasServerState();
        if (ras != RasServerState::NotRunning) {
            text = ras == RasServerState::InUse ? "RAS aktiv" : "RAS bereit";
        }
    }
    document->m_statusText = text;
    document->UpdateTitle();
    document->AddHints(CPagerDoc::kHintActiveCalls | CPagerDoc::kHintLines);
}

void CPagerDoc::RefreshLineStates() {
    // Each line overwrites the status text, so the highest line decides what remains. With no
    // lines at all, the UpdateTitle below still makes the title.
    for (int line = 0; line < m_engine.GetLineAutomatCount(); ++line) {
        OnLineStateChanged(this, line, m_engine.GetLineRunState(line));
    }
    UpdateTitle();
    m_host.UpdateAllViews(kHintActiveCalls | kHintDoneCalls | kHintLines | kHintRefreshAll);
}

void CPagerDoc::UpdateTitle() {
    const TitleInputs inputs = m_host.GetTitleInputs();
    // The title is kept even without a main window, so GetTitle answers in the headless server
    // too.
    m_title = ComposeTitle(inputs, m_statusText);
    if (inputs.hasMainWindow) {
        m_host.SetWindowTitle(m_title);
    }
}

std::string CPagerDoc::GetLineText(int lineIndex) {
    if (lineIndex < 0 || lineIndex >= m_engine.GetLineAutomatCount()) {
        return {};
    }
    // A failure text takes precedence over the run state.
    if (std::optional<std::string> failure = m_engine.GetLineFailureText(lineIndex)) {
        return *failure;
    }
    return GetLineStatusText(m_engine.GetLineRunState(lineIndex));
}
