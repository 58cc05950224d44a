#include "server/model/call_timing.h"

#include <istream>

#include "platform/archive.h"

namespace {

constexpr std::uint16_t kLongCount = 0xFFFF;
constexpr std::uint32_t kTimingBlockSize = 16;

// Bytes left to read, or a large number when the stream cannot tell.
std::uint64_t BytesLeft(CArchive& archive) {
    std::istream& stream = archive.GetFile();
    const auto here = stream.tellg();
    if (here < 0) {
        return UINT64_MAX;
    }
    stream.seekg(0, std::ios::end);
    const auto end = stream.tellg();
    stream.seekg(here);
    return end < here ? 0 : static_cast<std::uint64_t>(end - here);
}

} // namespace

void WriteArchiveCount(CArchive& archive, std::uint32_t count) {
    if (count < kLongCount) {
        archive.WriteUInt16(static_cast<std::uint16_t>(count));
    } else {
        archive.WriteUInt16(kLongCount);
        archive.WriteUInt32(count);
    }
}

std::uint32_t ReadArchiveCount(CArchive& archive) {
    const std::uint16_t shortCount = archive.ReadUInt16();
    return shortCount != kLongCount ? shortCount : archive.ReadUInt32();
}

void StoreCallTimingArray(CArchive& archive, const CCallTimingArray& timing) {
    WriteArchiveCount(archive, static_cast<std::uint32_t>(timing.size()));
    for (const auto& entry : timing) {
        archive.WriteInt32(entry.sendRetryPeriod);
        archive.WriteInt32(entry.sendRetryInterval);
        archive.WriteInt32(entry.signRetryPeriod);
        archive.WriteInt32(entry.signRetryInterval);
    }
}

void LoadCallTimingArray(CArchive& archive, CCallTimingArray& timing) {
    const std::uint32_t count = ReadArchiveCount(archive);
    if (static_cast<std::uint64_t>(count) * kTimingBlockSize > BytesLeft(archive)) {
        throw CArchiveException(CArchiveException::Cause::EndOfFile,
                                "LoadCallTimingArray: the count runs past the end of the file");
    }
    timing.clear();
    timing.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        CCallTiming entry;
        entry.sendRetryPeriod = archive.ReadInt32();
        entry.sendRetryInterval = archive.ReadInt32();
        entry.signRetryPeriod = archive.ReadInt32();
        entry.signRetryInterval = archive.ReadInt32();
        timing.push_back(entry);
    }
}
