// CWaveFile: one RIFF WAVE file, open either for reading or for writing.
//
// Reading hands out the first channel's samples on the converter's scale
// (the 16-bit sample times 256) at a requested rate: a running average and
// decimation when the file is faster, linear interpolation over at most 16
// held points when it is slower. The RIFF form is read by our own code:
// the "fmt " chunk (at most 32 bytes) is read whole, other chunks are
// skipped, and a chunk that runs past the end of the file is refused, so a
// damaged file is never read beyond its end.
//
// Writing makes a 16-bit mono PCM file at 8000 samples per second; samples
// that come at another rate are converted by the same interpolation.
// Closing fills in the chunk sizes.
#pragma once

#include <cstdint>
#include <string>

#include "components/ulmora/raw_file.h"

namespace ulmora {

class CWaveFile {
public:
    enum class OpenResult { Opened, AlreadyOpen, CannotOpen, BadFormat };

    // The WAVE format record as the file holds it.
    struct WaveFormat {
        std::uint16_t formatTag = 0;
        std::uint16_t channels = 0;
        std::uint32_t samplesPerSec = 0;
        std::uint32_t avgBytesPerSec = 0;
        std::uint16_t blockAlign = 0;
        std::uint16_t bitsPerSample = 0;
    };

    static constexpr std::uint32_t kMaxFormatChunk = 32;
    static constexpr std::uint32_t kWrittenRate = 8000;
    static constexpr int kMaxPoints = 16;

    CWaveFile() = default;
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;
    ~CWaveFile();

    // CannotOpen when the file does not open, BadFormat when it is not a
    // WAVE form this reads (GetErrorText says why).
    [[nodiscard]] OpenResult OpenRead(const std::string& path, std::uint32_t requestedRate);
    // The next sample; false once the data chunk is used up (the end flag).
    [[nodiscard]] bool ReadSample(std::int32_t& sample);
    [[nodiscard]] bool IsEnd() const { return m_bEnd; }
    [[nodiscard]] const WaveFormat& GetFormat() const { return m_format; }

    // Samples will come at `sampleRate` per second.
    [[nodiscard]] OpenResult OpenWrite(const std::string& path, std::uint32_t sampleRate);
    void WriteSample(std::int32_t sample);
    [[nodiscard]] bool HasWriteFailed() const { return m_writer.HasFailed(); }

    // A written file gets its chunk sizes; false when a write failed.
    [[nodiscard]] bool Close();
    [[nodiscard]] const std::string& GetErrorText() const { return m_errorText; }

private:
    struct Point {
        std::int64_t time = 0;
        std::int32_t value = 0;
    };

    OpenResult Refuse(std::string text);
    bool ReadFrame(std::int32_t& sample);
    bool ReadAveraged(std::int32_t& sample);
    bool ReadInterpolated(std::int32_t& sample);
    void WriteRaw(std::int32_t sample);
    void DropPoint(std::int64_t period);

    std::string m_fileName;
    bool m_bReading = false;
    bool m_bWriting = false;
    bool m_bEnd = false;
    std::uint32_t m_requestedRate = 0;
    RawFileReader m_reader;
    RawFileWriter m_writer;
    WaveFormat m_format;
    std::uint32_t m_dataSize = 0; // left to read, or written
    std::uint32_t m_frameSize = 0;
    // Rate conversion: periods in 100 ns on reading, 1 ns on writing.
    int m_pointCount = 0;
    std::int64_t m_sourcePeriod = 0;
    std::int64_t m_outputPeriod = 0;
    std::int64_t m_sourceClock = 0;
    std::int64_t m_outputClock = 0;
    Point m_points[kMaxPoints];
    std::int64_t m_remainder = 0;
    std::int64_t m_ratio = 1;
    std::int32_t m_lastAverage = 0;
    bool m_bConvertRate = false;
    std::string m_errorText;
};

// The line through the two points around `t` at `t`, in 64 bits, truncated.
[[nodiscard]] std::int64_t Interpolate(std::int64_t t0, std::int64_t y0, std::int64_t t1,
                                       std::int64_t y1, std::int64_t t);
// The compression curve: twice the level up to two thirds of the range,
// then flatter up to the top, clipped at +-16777215.
[[nodiscard]] std::int32_t InterpolateTable(std::int32_t sample);

} // namespace ulmora
