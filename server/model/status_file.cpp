#include "server/model/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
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
