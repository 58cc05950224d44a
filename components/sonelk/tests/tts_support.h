// What the converter's tests share: a WAVE file's samples read by chunk
// (the library's program writes its sizes only at the end), and a text run
// through a converter object on the bus.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct WaveSamples {
    bool ok = false;
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    std::vector<std::int16_t> samples;
};

inline std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

inline WaveSamples ReadWaveSamples(const std::string& path) {
    WaveSamples wave;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return wave;
    }
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = LittleEndianAt(bytes, at + 4, 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            wave.channels = static_cast<int>(LittleEndianAt(bytes, at + 10, 2));
            wave.sampleRate = static_cast<int>(LittleEndianAt(bytes, at + 12, 4));
            wave.bits = static_cast<int>(LittleEndianAt(bytes, at + 22, 2));
        } else if (id == "data") {
            // To the end of the file, whatever the size says.
            for (std::size_t i = at + 8; i + 1 < bytes.size(); i += 2) {
                wave.samples.push_back(static_cast<std::int16_t>(LittleEndianAt(bytes, i, 2)));
            }
            wave.ok = wave.channels == 1 && wave.bits == 16;
            return wave;
        }
        at += 8 + size + (size & 1U);
    }
    return wave;
}
