// A sound device of the test's own: ALSA_CONFIG_PATH names a configuration
// whose "default" is the file plugin over the null device, with an input
// file for recording and an output file that collects what is played.
#pragma once

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

class SoundDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override { WriteConfig(FileDevice(false)); }
    // The file plugin's configuration; without `truncate` a second opening
    // writes to a new file beside the output (a pipe needs `truncate`).
    [[nodiscard]] std::string FileDevice(bool truncate) const {
        return "pcm.!default {\n  type file\n  slave.pcm \"silent\"\n  file \"" + OutputPath() +
               "\"\n  infile \"" + InputPath() + "\"\n  format \"raw\"\n  truncate " +
               (truncate ? "true" : "false") + "\n}\npcm.silent { type null }\n";
    }
    void TearDown() override { snd_config_update_free_global(); }

    void WriteConfig(const std::string& text) {
        std::ofstream(folder.Path("asound.conf")) << text;
        environment.Set(folder.Path("asound.conf"));
        snd_config_update_free_global();
    }
    [[nodiscard]] std::string InputPath() const { return folder.Path("device-in.raw"); }
    [[nodiscard]] std::string OutputPath() const { return folder.Path("device-out.raw"); }
    void WriteInput(const std::string& bytes) const {
        std::ofstream(InputPath(), std::ios::binary) << bytes;
    }

    // `count` 8-bit samples of a pattern that differs by `seed`.
    static std::string Samples(std::size_t count, unsigned seed) {
        std::string bytes(count, '\0');
        for (std::size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<char>((i * (seed + 1) + seed * 37 + (i >> 7)) & 0xFF);
        }
        return bytes;
    }
    // A WAV file of 8000 Hz, 8 bits, mono (an odd size gets its pad byte).
    static std::string MakeWave(const std::string& samples) {
        auto u32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                               static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
        };
        const std::string format = std::string("\x01\x00\x01\x00", 4) + u32(8000) + u32(8000) +
                                   std::string("\x01\x00\x08\x00", 4);
        std::string body = "WAVEfmt " + u32(16) + format + "data" +
                           u32(static_cast<std::uint32_t>(samples.size())) + samples;
        if (samples.size() % 2 != 0) {
            body.push_back('\0');
        }
        return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
    }
    static void WriteWave(const std::string& path, const std::string& samples) {
        std::ofstream(path, std::ios::binary) << MakeWave(samples);
    }

    TempFolder folder;
    ScopedEnvironmentVariable environment{"ALSA_CONFIG_PATH"};
};
