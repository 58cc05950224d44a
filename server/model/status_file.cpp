#include "server/model/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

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

// Refills one list's copies in the list's order from the copies of the last
// taking: the copy of the same original is looked for first where the last
// taking had it next, else by its serial. Copies left over are dropped.
template <typename T> class CStatusFileSnapshot::Taker {
public:
    explicit Taker(std::vector<Slot<T>>& slots) : m_slots(slots), m_last(std::move(slots)) {
        m_slots.clear();
        m_slots.reserve(m_last.size() + m_last.size() / 8 + 16);
    }

    void Copy(const T& original) {
        // The copies a few places ahead are fetched for writing meanwhile.
        if (const std::size_t ahead = m_next + kAhead; ahead < m_last.size()) {
            const char* copy = reinterpret_cast<const char*>(m_last[ahead].copy.Get());
            for (std::size_t line = 0; copy != nullptr && line < sizeof(T); line += 64) {
                __builtin_prefetch(copy + line, 1);
            }
        }
        const std::uint64_t serial = original.GetObjectSerial();
        Slot<T> slot{serial, Reuse(serial)};
        if (!slot.copy) {
            slot.copy = MakeCopyHolder(&original);
        }
        CopyRecord(*slot.copy, original);
        m_slots.push_back(std::move(slot));
    }

private:
    static constexpr std::size_t kAhead = 4;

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
        counters.jobs = lists.jobs.GetChangeCounter();
    }
    {
        ScopedLock lock(lists.nodes.GetLock());
        Taker<CPageProcessingInfo> taker(m_nodes);
        lists.nodes.VisitInOrder([&taker](const CPageProcessingInfo& node) { taker.Copy(node); });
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
        counters.activeCalls = lists.activeCalls.GetChangeCounter();
    }
    {
        ScopedLock lock(lists.doneCalls.GetLock());
        Taker<CPageCall> taker(m_doneCalls);
        lists.doneCalls.VisitInOrder([&taker](const CPageCall& call) { taker.Copy(call); });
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
