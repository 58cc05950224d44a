// Test files of the voice converter's tests: WAVE files made byte by byte
// (so that a damaged one can be made as easily), raw sample files, and the
// outside tools the tests check against (sox, Python with numpy, the
// reference model of the codec).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace voice_test {

// Appends the lowest `size` bytes of the value, least significant first, and drops the rest: 8000
// in 4 bytes is 40 1F 00 00. The size may be at most 4, the width of the value.
inline void PutLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The tests fill this by position, as in {8000, 1, 16, 3}, so the order of the fields must stay.
struct WaveLayout {
    std::uint32_t rate = 8000;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    std::uint16_t formatTag = 1;
};

// The "fmt " chunk's 16 bytes.
inline std::string FormatChunkBody(const WaveLayout& layout) {
    std::string body;
    PutLittle(body, layout.formatTag, 2);
    PutLittle(body, layout.channels, 2);
    PutLittle(body, layout.rate, 4);
    // Bytes per second, then bytes per frame: 16000 and 2 for 8000 Hz, mono, 16 bits. They follow
    // from the layout even when it is an impossible one.
    PutLittle(body, layout.rate * layout.channels * layout.bits / 8U, 4);
    PutLittle(body, static_cast<std::uint32_t>(layout.channels * layout.bits / 8U), 2);
    PutLittle(body, layout.bits, 2);
    return body;
}

// The size field counts the body without the padding byte: a body of "x" has size 1 but the chunk
// takes 10 bytes.
inline std::string Chunk(const std::string& id, const std::string& body) {
    std::string chunk = id;
    PutLittle(chunk, static_cast<std::uint32_t>(body.size()), 4);
    chunk += body;
    if (body.size() % 2 != 0) {
        chunk += '\0';
    }
    return chunk;
}

// The size covers "WAVE" and the chunks, not the 8 bytes before them; with no chunks it is 4.
inline std::string RiffForm(const std::string& chunks) {
    std::string form = "RIFF";
    PutLittle(form, static_cast<std::uint32_t>(4 + chunks.size()), 4);
    return form + "WAVE" + chunks;
}

// Samples interleaved by channel; 8-bit ones are stored as (v >> 8) + 128.
inline std::string SampleBytes(const std::vector<std::int16_t>& samples, std::uint16_t bits) {
    std::string data;
    for (const std::int16_t sample : samples) {
        if (bits == 8) {
            // The shift gives -128 to 127, so the sum fits a byte: 0 is stored as 128 and 1000 as
            // 131.
            data += static_cast<char>((sample >> 8) + 128);
        } else {
            PutLittle(data, static_cast<std::uint16_t>(sample), 2);
        }
    }
    return data;
}

// Nothing is checked, so a layout no reader accepts can be written too. The data starts at 12 + 24
// + 8 = 44.
inline std::string WaveBytes(const WaveLayout& layout, const std::vector<std::int16_t>& samples) {
    return RiffForm(Chunk("fmt ", FormatChunkBody(layout)) +
                    Chunk("data", SampleBytes(samples, layout.bits)));
}

// The stream is a temporary and closes at the end of the statement, so another program can read
// the whole file right after.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened gives an empty string, just like an empty file.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteSamples(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string bytes;
    for (const std::int16_t sample : samples) {
        PutLittle(bytes, static_cast<std::uint16_t>(sample), 2);
    }
    WriteFile(path, bytes);
}

inline std::vector<std::int16_t> ReadSamples(const std::string& path, std::size_t skip = 0) {
    const std::string bytes = ReadFile(path);
    std::vector<std::int16_t> samples;
    for (std::size_t i = skip; i + 1 < bytes.size(); i += 2) {
        // The bytes are made unsigned first; otherwise one of 0x80 or more would extend its sign
        // over the other half.
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    }
    return samples;
}

// The data of a WAVE file this converter wrote (its data starts at 44).
inline std::vector<std::int16_t> ReadWrittenWave(const std::string& path) {
    return ReadSamples(path, 44);
}

inline std::vector<std::int16_t> Tone(double frequency, std::uint32_t rate, std::size_t count,
                                      double amplitude) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate)));
    }
    return samples;
}

// The system's interpreter is preferred to the one on the path. Going through here keeps the numpy
// check and the scripts on the same interpreter.
inline std::string Python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline bool HasNumpy() {
    return std::system((Python() + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0;
}

inline bool HasSox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

// The beginning of a shell command, to which callers add a blank and the arguments. The source
// folder must be defined as a string literal, since it is joined at compile time.
inline std::string ReferenceModel() {
    return Python() + " " MOLTRANE_SOURCE_DIR
                      "/components/ulmora/tests/support/rockwell_reference.py";
}

} // namespace voice_test
