// The WAVE reader and writer. Little-endian fields are taken byte by byte,
// so nothing depends on the host's order or alignment.
#include "components/ulmora/wave_file.h"

#include <climits>
#include <cstring>
#include <utility>

namespace ulmora {

namespace {

// Reads a RIFF WAVE file as a stream of samples at the rate the caller asks for, and writes
// samples back out as a new file. OpenRead checks the header, leaves the reader at the first data
// byte and resets the clocks; ReadSample then passes frames through, averages them or interpolates
// between them. OpenWrite puts down a header with zero sizes, WriteSample converts and appends,
// and Close fills the sizes in. Both directions share the clocks, the held points and the byte
// count, so an object works one way at a time and must be closed before it is opened again.
constexpr std::int64_t kReadTimeUnits = 10'000'000;     // 100 ns
constexpr std::int64_t kWriteTimeUnits = 1'000'000'000; // 1 ns
constexpr std::uint32_t kMaxRate = 10'000'000;

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign. The bytes 40 1F 00 00 give 0x1F40, which is 8000.
std::uint32_t Little32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::uint16_t Little16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void PutLittle32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutLittle16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

struct ChunkHeader {
    // The copy fills four bytes, so the fifth stays zero and ends the id as a string.
    char id[5] = {};
    std::uint32_t size = 0;
    std::uint64_t body = 0; // offset of the chunk's first byte
};

// The chunk at the reader's position inside [.., limit).
bool ReadChunkHeader(RawFileReader& reader, std::uint64_t limit, ChunkHeader& chunk) {
    std::uint8_t header[8];
    // Only the eight header bytes are checked against the limit here. The body may still run past
    // it, so callers compare body + size themselves before they read.
    if (reader.GetPosition() + 8 > limit || reader.Read(header, 8) != 8) {
        return false;
    }
    std::memcpy(chunk.id, header, 4);
    chunk.size = Little32(header + 4);
    chunk.body = reader.GetPosition();
    return true;
}

// Finds the next chunk `id` from the reader's position; the reader stands
// at its body afterwards. False at the end of the form.
bool FindChunk(RawFileReader& reader, std::uint64_t limit, const char* id, ChunkHeader& chunk) {
    while (ReadChunkHeader(reader, limit, chunk)) {
        if (std::memcmp(chunk.id, id, 4) == 0) {
            return true;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of size 5
        // takes 6 bytes. The sum is made in 64 bits, so a size near 4 GB cannot wrap round and
        // send the search backwards.
        const std::uint64_t next = chunk.body + chunk.size + (chunk.size & 1U);
        if (next >= limit || !reader.Seek(next)) {
            return false;
        }
    }
    return false;
}

} // namespace

// Multiplies before dividing, since (t - t0) / (t1 - t0) alone would truncate to 0 between the
// points. From (0, 0) to (3, 10), t = 1 gives 10 * 1 / 3 = 3. Two points at the same time give the
// first value instead of a division by zero.
std::int64_t Interpolate(std::int64_t t0, std::int64_t y0, std::int64_t t1, std::int64_t y1,
                         std::int64_t t) {
    if (t1 == t0) {
        return y0;
    }
    return y0 + (y1 - y0) * (t - t0) / (t1 - t0);
}

// Walks the points upwards, so the first one not below the sample closes its segment. 1000 lies
// between 0 and 5592405 and becomes 2000; 11184810 lies in the flatter top segment and becomes
// 11184810 + 2796202 = 13981012.
std::int32_t InterpolateTable(std::int32_t sample) {
    static constexpr std::int64_t kCurve[][2] = {{-16777215, -16777215},
                                                 {-5592406, -11184811},
                                                 {0, 0},
                                                 {5592405, 11184810},
                                                 {16777215, 16777215}};
    constexpr int kPoints = static_cast<int>(std::size(kCurve));
    if (sample <= kCurve[0][0]) {
        return static_cast<std::int32_t>(kCurve[0][1]);
    }
    for (int i = 1; i < kPoints; ++i) {
        if (sample <= kCurve[i][0]) {
            return static_cast<std::int32_t>(Interpolate(kCurve[i - 1][0], kCurve[i - 1][1],
                                                         kCurve[i][0], kCurve[i][1], sample));
        }
    }
    return static_cast<std::int32_t>(kCurve[kPoints - 1][1]);
}

// A destructor cannot report a failed write, so a caller who needs to know calls Close first; the
// second Close then finds nothing open.
CWaveFile::~CWaveFile() {
    (void)Close();
}

// Ends a failed OpenRead. The reader is closed and the reading flag dropped so that the object can
// be opened again; m_fileName must already be set, as it starts the message.
CWaveFile::OpenResult CWaveFile::Refuse(std::string text) {
    m_errorText = m_fileName + ": " + std::move(text);
    m_reader.Close();
    m_bReading = false;
    return OpenResult::BadFormat;
}

CWaveFile::OpenResult CWaveFile::OpenRead(const std::string& path, std::uint32_t requestedRate) {
    if (m_bReading || m_bWriting) {
        m_errorText = "CWaveFile::OpenRead: already open";
        return OpenResult::AlreadyOpen;
    }
    m_fileName = path;
    m_errorText.clear();
    if (!m_reader.Open(path, m_errorText)) {
        return OpenResult::CannotOpen;
    }
    m_bReading = true;
    m_bEnd = false;
    const std::uint64_t fileSize = m_reader.GetSize();
    std::uint8_t form[12];
    // The form begins with "RIFF", a size and "WAVE". That size does not count the first eight
    // bytes, which is why 8 is added to it for the limit below.
    if (m_reader.Read(form, 12) != 12 || std::memcmp(form, "RIFF", 4) != 0 ||
        std::memcmp(form + 8, "WAVE", 4) != 0) {
        return Refuse("not a RIFF WAVE form");
    }
    // A form that claims more than the file holds ends with the file.
    const std::uint64_t limit =
        std::min<std::uint64_t>(8 + std::uint64_t{Little32(form + 4)}, fileSize);
    ChunkHeader chunk;
    if (!FindChunk(m_reader, limit, "fmt ", chunk)) {
        return Refuse("no \"fmt \" chunk");
    }
    // Keeps the read below inside the fixed format buffer.
    if (chunk.size > kMaxFormatChunk) {
        return Refuse("a \"fmt \" chunk of " + std::to_string(chunk.size) + " bytes");
    }
    // Fields that a short chunk does not reach stay zero: with 14 bytes, bitsPerSample is 0 and
    // the check further down refuses the file.
    std::uint8_t format[kMaxFormatChunk] = {};
    if (chunk.body + chunk.size > limit || m_reader.Read(format, chunk.size) != chunk.size) {
        return Refuse("the \"fmt \" chunk is cut short");
    }
    m_format.formatTag = Little16(format);
    m_format.channels = Little16(format + 2);
    m_format.samplesPerSec = Little32(format + 4);
    m_format.avgBytesPerSec = Little32(format + 8);
    m_format.blockAlign = Little16(format + 12);
    m_format.bitsPerSample = Little16(format + 14);
    // The seek must come first, while chunk still describes "fmt "; FindChunk overwrites it. The
    // search only goes forward, so "data" has to follow "fmt ".
    if (!m_reader.Seek(chunk.body + chunk.size + (chunk.size & 1U)) ||
        !FindChunk(m_reader, limit, "data", chunk)) {
        return Refuse("no \"data\" chunk");
    }
    if (chunk.size == 0) {
        return Refuse("an empty \"data\" chunk");
    }
    // Measured against the file and not the form's limit, so a form size that is too small does
    // not by itself refuse data that is really there.
    if (chunk.body + chunk.size > fileSize) {
        return Refuse("the \"data\" chunk runs past the end of the file");
    }
    if (m_format.channels == 0 || m_format.channels > 2) {
        return Refuse(std::to_string(m_format.channels) + " channels");
    }
    if (m_format.bitsPerSample != 8 && m_format.bitsPerSample != 16) {
        return Refuse(std::to_string(m_format.bitsPerSample) + " bits per sample");
    }
    // Above 10 MHz the source period would be 0.
    if (m_format.samplesPerSec == 0 || m_format.samplesPerSec > kMaxRate || requestedRate == 0 ||
        requestedRate > kMaxRate) {
        return Refuse("a sample rate of " + std::to_string(m_format.samplesPerSec));
    }
    m_dataSize = chunk.size;
    // Worked out from channels and bits, not taken from blockAlign. After the checks above it is
    // 1, 2 or 4 bytes, which fits the buffer in ReadFrame.
    m_frameSize = std::uint32_t{m_format.channels} * (m_format.bitsPerSample / 8U);
    m_requestedRate = requestedRate;
    // Whole-number periods: a 44100 Hz file read at 8000 Hz has a source period of 226, an output
    // period of 1250 and a ratio of 5.
    m_sourcePeriod = kReadTimeUnits / m_format.samplesPerSec;
    m_outputPeriod = kReadTimeUnits / requestedRate;
    m_ratio = m_outputPeriod / m_sourcePeriod;
    // A file slower than the requested rate gives 0, which must not become a divisor.
    if (m_ratio < 1) {
        m_ratio = 1;
    }
    m_sourceClock = 0;
    m_outputClock = 0;
    m_pointCount = 0;
    m_remainder = 0;
    m_lastAverage = 0;
    return OpenResult::Opened;
}

// Takes one frame and keeps its first channel. A tail shorter than a frame counts as the end, and
// once m_bEnd is set every later call fails without touching the reader.
bool CWaveFile::ReadFrame(std::int32_t& sample) {
    std::uint8_t frame[4];
    if (m_bEnd || m_dataSize < m_frameSize || !m_reader.ReadExact(frame, m_frameSize)) {
        m_bEnd = true;
        return false;
    }
    m_dataSize -= m_frameSize;
    if (m_format.bitsPerSample == 16) {
        // Both widths land on one scale: 16-bit 16384 and 8-bit 192, which is 64 above the middle
        // value 128, each become 4194304.
        sample = static_cast<std::int16_t>(Little16(frame)) * 256;
    } else {
        // 8-bit samples carry the same level as 16-bit ones.
        sample = (static_cast<std::int32_t>(frame[0]) - 128) * 65536;
    }
    return true;
}

bool CWaveFile::ReadSample(std::int32_t& sample) {
    if (!m_bReading) {
        return false;
    }
    if (m_format.samplesPerSec == m_requestedRate) {
        return ReadFrame(sample);
    }
    // The clock moves before the sample is made, so the first converted sample lies one output
    // period into the file. Equal rates have returned above and use no clock.
    m_outputClock += m_outputPeriod;
    return m_sourcePeriod < m_outputPeriod ? ReadAveraged(sample) : ReadInterpolated(sample);
}

// Takes in source frames until their clock reaches the output clock; at 44100 to 8000 Hz that is
// five or six frames a call. Each frame is added to the remainder, and the result is the sum
// divided by the ratio. With ratio 5 and a steady input of 1000 the results run 200, 360, 488 and
// climb towards 1000. A ratio of 1 leaves no remainder, so the last frame taken is returned
// unchanged.
bool CWaveFile::ReadAveraged(std::int32_t& sample) {
    std::int32_t result = m_lastAverage;
    while (m_sourceClock < m_outputClock) {
        m_sourceClock += m_sourcePeriod;
        std::int32_t x = 0;
        if (!ReadFrame(x)) {
            return false;
        }
        const std::int64_t a = m_remainder + x;
        // A 32-bit division where the sum fits, as it does for every usual rate.
        result = a >= INT32_MIN && a <= INT32_MAX && m_ratio <= INT32_MAX
                     ? static_cast<std::int32_t>(a) / static_cast<std::int32_t>(m_ratio)
                     : static_cast<std::int32_t>(a / m_ratio);
        m_remainder = a - result;
    }
    m_lastAverage = result;
    sample = result;
    return true;
}

// Removes the oldest point and moves the remaining times and both clocks back by one period.
// Distances in time stay the same, the new first point sits at 0, and the clocks do not grow with
// the length of the file. At least one point must be held.
void CWaveFile::DropPoint(std::int64_t period) {
    for (int i = 1; i < m_pointCount; ++i) {
        m_points[i - 1] = m_points[i];
        m_points[i - 1].time -= period;
    }
    --m_pointCount;
    m_sourceClock -= period;
    m_outputClock -= period;
}

bool CWaveFile::ReadInterpolated(std::int32_t& sample) {
    // Reads until the newest point reaches the output time. At 4000 to 8000 Hz the periods are
    // 2500 and 1250, so the first call loads points at 0 and 2500 and returns the value halfway
    // between them.
    while (m_pointCount < kMaxPoints &&
           (m_pointCount == 0 ? m_sourceClock : m_points[m_pointCount - 1].time) < m_outputClock) {
        std::int32_t x = 0;
        if (!ReadFrame(x)) {
            return false;
        }
        m_points[m_pointCount++] = {m_sourceClock, x};
        m_sourceClock += m_sourcePeriod;
    }
    if (m_pointCount == 0) {
        return false;
    }
    // Finds the segment that holds the output time; stopping at the last but one point keeps i + 1
    // inside the held points.
    int i = 0;
    while (i + 2 < m_pointCount && m_points[i + 1].time < m_outputClock) {
        ++i;
    }
    sample = m_pointCount == 1
                 ? m_points[0].value
                 : static_cast<std::int32_t>(Interpolate(m_points[i].time, m_points[i].value,
                                                         m_points[i + 1].time,
                                                         m_points[i + 1].value, m_outputClock));
    // Two points are kept, since the next output time may still lie between them.
    while (m_pointCount > 2 && m_points[1].time < m_outputClock) {
        DropPoint(m_sourcePeriod);
    }
    return true;
}

CWaveFile::OpenResult CWaveFile::OpenWrite(const std::string& path, std::uint32_t sampleRate) {
    if (m_bReading || m_bWriting) {
        m_errorText = "CWaveFile::OpenWrite: already open";
        return OpenResult::AlreadyOpen;
    }
    m_fileName = path;
    m_errorText.clear();
    // Refused before Create, so a bad rate does not touch a file at that path.
    if (sampleRate == 0 || sampleRate > kMaxRate) {
        m_errorText = path + ": a sample rate of " + std::to_string(sampleRate);
        return OpenResult::CannotOpen;
    }
    if (!m_writer.Create(path, m_errorText)) {
        return OpenResult::CannotOpen;
    }
    m_bWriting = true;
    m_format = {1, 1, kWrittenRate, kWrittenRate * 2, 2, 16};
    // The size fields at offsets 4 and 40 stay zero until Close patches them.
    std::uint8_t header[44] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLittle32(header + 16, 16);
    PutLittle16(header + 20, m_format.formatTag);
    PutLittle16(header + 22, m_format.channels);
    PutLittle32(header + 24, m_format.samplesPerSec);
    PutLittle32(header + 28, m_format.avgBytesPerSec);
    PutLittle16(header + 32, m_format.blockAlign);
    PutLittle16(header + 34, m_format.bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    m_writer.Write(header, sizeof header);
    m_dataSize = 0;
    m_bConvertRate = sampleRate != kWrittenRate;
    m_sourcePeriod = kWriteTimeUnits / sampleRate;
    m_outputPeriod = kWriteTimeUnits / kWrittenRate;
    m_sourceClock = 0;
    m_outputClock = 0;
    m_pointCount = 0;
    return OpenResult::Opened;
}

void CWaveFile::WriteRaw(std::int32_t sample) {
    // The largest data chunk whose RIFF size still fits in 32 bits.
    if (m_dataSize > 0xFFFFFFFFU - 64) {
        return;
    }
    std::uint8_t bytes[2];
    // Undoes the factor of 256 from reading: 256000 is stored as 1000. Only the low 16 bits of the
    // result are kept, so samples must stay within 24 signed bits.
    PutLittle16(bytes, static_cast<std::uint16_t>(sample >> 8));
    m_writer.Write(bytes, 2);
    m_dataSize += 2;
}

void CWaveFile::WriteSample(std::int32_t sample) {
    if (!m_bWriting) {
        return;
    }
    if (!m_bConvertRate) {
        WriteRaw(sample);
        return;
    }
    if (m_pointCount == kMaxPoints) {
        DropPoint(m_sourcePeriod);
    }
    m_points[m_pointCount++] = {m_sourceClock, sample};
    m_sourceClock += m_sourcePeriod;
    // Writes each output sample that falls due up to the newest point, so one call may write none,
    // one or several. At 4000 Hz the periods are 250000 and 125000: the second sample first writes
    // the midpoint, then itself.
    while (m_outputClock <= m_points[m_pointCount - 1].time) {
        int i = 0;
        while (i + 1 < m_pointCount && m_points[i + 1].time < m_outputClock) {
            ++i;
        }
        const std::int64_t value =
            i + 1 < m_pointCount
                ? Interpolate(m_points[i].time, m_points[i].value, m_points[i + 1].time,
                              m_points[i + 1].value, m_outputClock)
                : m_points[i].value;
        WriteRaw(static_cast<std::int32_t>(value));
        m_outputClock += m_outputPeriod;
    }
    // The output clock now lies past the newest point, so everything older goes and that point
    // alone stays as the start of the next segment.
    while (m_pointCount > 1 && m_points[1].time <= m_outputClock) {
        DropPoint(m_sourcePeriod);
    }
}

bool CWaveFile::Close() {
    bool ok = true;
    if (m_bWriting) {
        // Patched while the writer is still open. The RIFF size is the 44-byte header less its
        // first 8 bytes, plus the data: one second of sound, 16000 bytes, gives 16036 at offset 4
        // and 16000 at offset 40.
        std::uint8_t size[4];
        PutLittle32(size, 36 + m_dataSize);
        m_writer.Patch(4, size, 4);
        PutLittle32(size, m_dataSize);
        m_writer.Patch(40, size, 4);
        ok = m_writer.Close();
        if (!ok) {
            m_errorText = m_writer.GetErrorText();
        }
    }
    m_reader.Close();
    m_bReading = false;
    m_bWriting = false;
    m_pointCount = 0;
    return ok;
}

} // namespace ulmora
