#include "server/model/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <fstream>
#include <numeric>
#include <sstream>

#include "base/caught_exception.h"
#include "base/file_replace.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "platform/archive.h"
#include "platform/unique_fd.h"
#include "server/model/job_array.h"
#include "server/model/page_call_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"

namespace {

// The count and the live records under one hold of the list's lock, so they agree.
template <typename Array, typename IsLive>
void StoreLive(CArchive& archive, Array& array, IsLive isLive) {
    ScopedLock lock(array.GetLock());
    std::vector<decltype(array.GetAt(0))> live;
    for (int i = 0; i < array.GetCount(); ++i) {
        auto record = array.GetAt(i);
        if (isLive(record.Get())) {
            live.push_back(record);
        }
    }
    WriteArchiveCount(archive, static_cast<std::uint32_t>(live.size()));
    for (const auto& record : live) {
        record->Store(archive);
    }
}

// Reads `count` records of T, handing each whole one to `keep`.
template <typename T, typename Keep> void LoadRecords(CArchive& archive, Keep keep) {
    const std::uint32_t count = ReadArchiveCount(archive);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A half-read record is dropped with its pointer, never listed.
        CCountedObjectPtr<T> record = MakeCounted<T>();
        record->Load(archive);
        keep(record.Detach());
    }
}

void LoadCalls(CArchive& archive, CPageCallArray& calls, std::string& highestShortId) {
    LoadRecords<CPageCall>(archive, [&](CPageCall* call) {
        if (ShortCallIdValue(call->m_shortCallId) > ShortCallIdValue(highestShortId)) {
            highestShortId = call->m_shortCallId;
        }
        calls.Add(call, false); // the list takes over the creator's reference
    });
}

void StoreJobs(CArchive& archive, CPageJobArray& jobs) {
    const std::vector<CCountedObjectPtr<CPageJob>> live = jobs.Snapshot();
    WriteArchiveCount(archive, static_cast<std::uint32_t>(live.size()));
    for (const auto& job : live) {
        job->Store(archive);
    }
}

// The status file holds the receivers' service passwords: mode 0600.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
    if (!ReplaceFileContent(path, bytes, FileReplaceOptions{}, error)) {
        error = "StoreStatusFile: " + error;
        return false;
    }
    return true;
}

} // namespace

bool StoreStatusFile(const std::string& path, const StatusFileLists& lists, std::string& error) {
    std::stringstream stream;
    try {
        CArchive archive(stream, CArchive::Mode::Store);
        archive.WriteString(kStatusFileSignature);
        StoreJobs(archive, lists.jobs);
        StoreLive(archive, lists.nodes, IsValidProcessingInfo);
        StoreLive(archive, lists.activeCalls, IsValidPageCall);
        StoreLive(archive, lists.doneCalls, IsValidPageCall);
    } catch (const std::exception& exception) {
        error = std::string("StoreStatusFile: ") + exception.what();
        return false;
    }
    return WriteWholeFile(path, stream.str(), error);
}

bool LoadStatusFile(const std::string& path, const StatusFileLists& lists, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "LoadStatusFile: cannot open " + path;
        return false;
    }
    std::stringstream stream;
    stream << file.rdbuf();
    stream.seekg(0);
    std::string highestShortId;
    bool loaded = false;
    try {
        CArchive archive(stream, CArchive::Mode::Load);
        if (archive.ReadString() != kStatusFileSignature) {
            error = "LoadStatusFile: " + path + " is no status file of this server";
            return false;
        }
        lists.jobs.RemoveAll();
        lists.nodes.RemoveAll();
        lists.activeCalls.RemoveAll();
        lists.doneCalls.RemoveAll();
        LoadRecords<CPageJob>(archive, [&](CPageJob* job) { lists.jobs.Append(job); });
        LoadRecords<CPageProcessingInfo>(
            archive, [&](CPageProcessingInfo* node) { lists.nodes.Append(node); });
        LoadCalls(archive, lists.activeCalls, highestShortId);
        LoadCalls(archive, lists.doneCalls, highestShortId);
        loaded = true;
    } catch (const CArchiveException& exception) {
        error = std::string("LoadStatusFile: ") + path + ": " + exception.what();
    } catch (const std::exception& exception) {
        error = std::string("LoadStatusFile: ") + path + ": " + exception.what();
    }
    if (!highestShortId.empty()) {
        ContinueShortCallIdsAbove(highestShortId);
    }
    return loaded;
}

// --- the snapshot ----------------------------------------------------------

namespace {

CCountedObjectPtr<CPageJob> MakeCopyHolder(const CPageJob*) {
    return MakeCounted<CPageJob>();
}
CCountedObjectPtr<CPageProcessingInfo> MakeCopyHolder(const CPageProcessingInfo*) {
    return MakeCounted<CPageProcessingInfo>();
}
CCountedObjectPtr<CPageCall> MakeCopyHolder(const CPageCall*) {
    return MakeCounted<CPageCall>(CPageCall::NoIds{}); // takes no short id from the calls
}

// Every member the record stores.
void CopyRecord(CPageJob& copy, const CPageJob& original) {
    copy.Copy(original);
}
void CopyRecord(CPageProcessingInfo& copy, const CPageProcessingInfo& original) {
    copy = original;
}
void CopyRecord(CPageCall& copy, const CPageCall& original) {
    copy.Copy(original);
}

} // namespace

CStatusFileSnapshot::CStatusFileSnapshot() = default;
CStatusFileSnapshot::~CStatusFileSnapshot() = default;

namespace {

// One record to copy: the original, still in its list, and its copy.
template <typename T> struct PendingCopy {
    const T* original;
    T* copy;
};

// Copies the records of [begin, end), fetching those a few places ahead
// meanwhile: the copying waits on memory more than it works.
template <typename T> void CopyRange(PendingCopy<T>* begin, PendingCopy<T>* end) {
    constexpr std::ptrdiff_t kAhead = 4;
    for (PendingCopy<T>* at = begin; at != end; ++at) {
        if (end - at > kAhead) {
            const char* original = reinterpret_cast<const char*>(at[kAhead].original);
            const char* copy = reinterpret_cast<const char*>(at[kAhead].copy);
            for (std::size_t line = 0; line < sizeof(T); line += 64) {
                __builtin_prefetch(original + line, 0);
                __builtin_prefetch(copy + line, 1);
            }
        }
        CopyRecord(*at->copy, *at->original);
    }
}

// Many records are copied by a few threads at once, in chunks that each
// thread takes in turn; the calling thread takes chunks too, so a helper
// that starts late only finds the work done. The caller holds the list's
// lock throughout, so no original changes or goes meanwhile.
template <typename T> void CopyAll(std::vector<PendingCopy<T>>& pending) {
    constexpr std::size_t kChunk = 256;
    constexpr std::size_t kMostHelpers = 3;
    const std::size_t chunks = (pending.size() + kChunk - 1) / kChunk;
    if (chunks <= 1) {
        CopyRange(pending.data(), pending.data() + pending.size());
        return;
    }
    struct Work {
        PendingCopy<T>* items = nullptr;
        std::size_t count = 0;
        std::size_t chunks = 0;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0;
        std::exception_ptr failure;
    };
    const auto work = std::make_shared<Work>();
    work->items = pending.data();
    work->count = pending.size();
    work->chunks = chunks;
    const auto run = [](Work& shared) {
        for (;;) {
            const std::size_t chunk = shared.next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= shared.chunks) {
                return;
            }
            PendingCopy<T>* begin = shared.items + chunk * kChunk;
            PendingCopy<T>* end = shared.items + std::min(shared.count, (chunk + 1) * kChunk);
            std::exception_ptr failure;
            try {
                CopyRange(begin, end);
            } catch (...) {
                TraceCaughtException("CStatusFileSnapshot::Take", "the copy is not written");
                failure = std::current_exception();
            }
            const std::lock_guard lock(shared.mutex);
            if (failure && !shared.failure) {
                shared.failure = failure;
            }
            if (++shared.done == shared.chunks) {
                shared.finished.notify_all();
            }
        }
    };
    // Helpers that outlive the copy find no chunk left and hold only `work`.
    for (std::size_t helper = 0; helper < std::min(kMostHelpers, chunks - 1); ++helper) {
        try {
            std::thread([work, run] { run(*work); }).detach();
        } catch (const std::system_error&) {
            break; // no thread to be had: the calling thread copies the rest
        }
    }
    run(*work);
    std::unique_lock lock(work->mutex);
    work->finished.wait(lock, [&] { return work->done == work->chunks; });
    if (work->failure) {
        std::rethrow_exception(work->failure);
    }
}

} // namespace

// Refills one list's copies in the list's order from the copies of the last
// taking: the copy of the same original is looked for first where the last
// taking had it next, else by its serial. Copies left over are dropped. The
// members are copied at the end, several records at once.
template <typename T> class CStatusFileSnapshot::Taker {
public:
    explicit Taker(std::vector<Slot<T>>& slots) : m_slots(slots), m_last(std::move(slots)) {
        m_slots.clear();
        m_slots.reserve(m_last.size() + m_last.size() / 8 + 16);
        m_pending.reserve(m_slots.capacity());
    }

    void Copy(const T& original) {
        const std::uint64_t serial = original.GetObjectSerial();
        Slot<T> slot{serial, Reuse(serial)};
        if (!slot.copy) {
            slot.copy = MakeCopyHolder(&original);
        }
        m_pending.push_back({&original, slot.copy.Get()});
        m_slots.push_back(std::move(slot));
    }

    // Before the list's lock is left.
    void Finish() { CopyAll(m_pending); }

private:
    CCountedObjectPtr<T> Reuse(std::uint64_t serial) {
        if (m_next < m_last.size() && m_last[m_next].serial == serial) {
            return std::move(m_last[m_next++].copy);
        }
        if (!m_indexed) {
            for (std::size_t i = 0; i < m_last.size(); ++i) {
                m_where.emplace(m_last[i].serial, i); // a repeated original keeps its first
            }
            m_indexed = true;
        }
        const auto found = m_where.find(serial);
        if (found == m_where.end()) {
            return {};
        }
        m_next = found->second + 1;
        return std::move(m_last[found->second].copy); // empty when taken already
    }

    std::vector<Slot<T>>& m_slots;
    std::vector<Slot<T>> m_last;
    std::vector<PendingCopy<T>> m_pending;
    std::size_t m_next = 0;
    bool m_indexed = false;
    std::unordered_map<std::uint64_t, std::size_t> m_where;
};

CStatusFileSnapshot::Counters CStatusFileSnapshot::Take(const StatusFileLists& lists) {
    Counters counters;
    {
        ScopedLock lock(lists.jobs.GetLock()); // the counter read with the records
        Taker<CPageJob> taker(m_jobs);
        lists.jobs.VisitInOrder([&taker](const CPageJob& job) { taker.Copy(job); });
        taker.Finish();
        counters.jobs = lists.jobs.GetChangeCounter();
    }
    {
        ScopedLock lock(lists.nodes.GetLock());
        Taker<CPageProcessingInfo> taker(m_nodes);
        lists.nodes.VisitInOrder([&taker](const CPageProcessingInfo& node) { taker.Copy(node); });
        taker.Finish();
        counters.nodes = lists.nodes.GetChangeCounter();
    }
    {
        ScopedLock lock(lists.activeCalls.GetLock());
        Taker<CPageCall> taker(m_activeCalls);
        m_activePlaces.clear();
        lists.activeCalls.VisitWithSortedPlaces(
            [&](const CPageCall& call, const CPageCallArray::SortedPlace& place) {
                taker.Copy(call);
                m_activePlaces.push_back(place);
            });
        taker.Finish();
        counters.activeCalls = lists.activeCalls.GetChangeCounter();
    }
    {
        ScopedLock lock(lists.doneCalls.GetLock());
        Taker<CPageCall> taker(m_doneCalls);
        lists.doneCalls.VisitInOrder([&taker](const CPageCall& call) { taker.Copy(call); });
        taker.Finish();
        counters.doneCalls = lists.doneCalls.GetChangeCounter();
    }
    return counters;
}

namespace {

template <typename Copies, typename Order>
void StoreCopies(CArchive& archive, const Copies& copies, const Order& order) {
    archive.WriteInt32(static_cast<std::int32_t>(order.size()));
    for (const std::size_t at : order) {
        copies[at].copy->Store(archive);
    }
}

std::vector<std::size_t> ListOrder(std::size_t count) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}

} // namespace

std::string CStatusFileSnapshot::Store() {
    std::vector<std::size_t> sorted = ListOrder(m_activeCalls.size());
    std::sort(sorted.begin(), sorted.end(), [this](std::size_t first, std::size_t second) {
        return m_activePlaces[first] < m_activePlaces[second];
    });
    // Sized by the last write, so a large file is not copied as it grows.
    std::string buffer;
    buffer.reserve(m_lastSize + m_lastSize / 8 + 64);
    std::stringstream stream(std::move(buffer));
    {
        CArchive archive(stream, CArchive::Mode::Store);
        archive.WriteString(kStatusFileSignature);
        StoreCopies(archive, m_jobs, ListOrder(m_jobs.size()));
        StoreCopies(archive, m_nodes, ListOrder(m_nodes.size()));
        StoreCopies(archive, m_activeCalls, sorted);
        StoreCopies(archive, m_doneCalls, ListOrder(m_doneCalls.size()));
    }
    std::string bytes = std::move(stream).str();
    m_lastSize = bytes.size();
    return bytes;
}
