#include "server/model/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/web_text.h"
#include "platform/archive.h"
#include "platform/unique_fd.h"
#include "server/model/page_call_array.h"

namespace {

void StoreCalls(CArchive& archive, CPageCallArray& calls) {
    // The count and the records under one hold of the list's lock, so they agree.
    ScopedLock lock(calls.GetLock());
    std::vector<CCountedObjectPtr<CPageCall>> live;
    for (int i = 0; i < calls.GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = calls.GetAt(i);
        if (IsValidPageCall(call.Get())) {
            live.push_back(call);
        }
    }
    WriteArchiveCount(archive, static_cast<std::uint32_t>(live.size()));
    for (const auto& call : live) {
        call->Store(archive);
    }
}

void LoadCalls(CArchive& archive, CPageCallArray& calls, std::string& highestShortId) {
    const std::uint32_t count = ReadArchiveCount(archive);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* call = new CPageCall;
        try {
            call->Load(archive);
        } catch (...) {
            call->Release(); // a half-read call is dropped, never listed
            throw;
        }
        if (ShortCallIdValue(call->m_shortCallId) > ShortCallIdValue(highestShortId)) {
            highestShortId = call->m_shortCallId;
        }
        calls.Add(call, false); // the list takes over the creator's reference
    }
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string temporary = path + ".tmp-" + CreateGuidString(GuidForm::Plain);
    platform::UniqueFd file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) {
        error = "StoreStatusFile: cannot create " + temporary + ": " + GetLastErrorText();
        return false;
    }
    const auto fail = [&](const char* what) {
        error = std::string("StoreStatusFile: cannot ") + what + " " + temporary + ": " +
                GetLastErrorText();
        ::unlink(temporary.c_str());
        return false;
    };
    if (::fchmod(file.Get(), 0600) != 0) {
        return fail("set the mode of");
    }
    if (!platform::WriteAll(file.Get(), bytes.data(), bytes.size())) {
        return fail("write");
    }
    if (::fsync(file.Get()) != 0) {
        return fail("flush");
    }
    if (!file.Close()) {
        return fail("close");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("rename");
    }
    return true;
}

} // namespace

bool StoreStatusFile(const std::string& path, CPageCallArray& activeCalls,
                     CPageCallArray& doneCalls, std::string& error) {
    std::stringstream stream;
    try {
        CArchive archive(stream, CArchive::Mode::Store);
        archive.WriteString(kStatusFileSignature);
        WriteArchiveCount(archive, 0); // jobs
        WriteArchiveCount(archive, 0); // delivery-tree nodes
        StoreCalls(archive, activeCalls);
        StoreCalls(archive, doneCalls);
    } catch (const std::exception& exception) {
        error = std::string("StoreStatusFile: ") + exception.what();
        return false;
    }
    return WriteWholeFile(path, stream.str(), error);
}

bool LoadStatusFile(const std::string& path, CPageCallArray& activeCalls, CPageCallArray& doneCalls,
                    std::string& error) {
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
        if (ReadArchiveCount(archive) != 0 || ReadArchiveCount(archive) != 0) {
            error = "LoadStatusFile: " + path + " holds jobs, which this server cannot read";
            return false;
        }
        activeCalls.RemoveAll();
        doneCalls.RemoveAll();
        LoadCalls(archive, activeCalls, highestShortId);
        LoadCalls(archive, doneCalls, highestShortId);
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
