// Settings are read with their defaults at each use, so a read of one key
// from a large settings file must stay cheap; a write replaces the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/peer_ratio.h"

#include "base/profile.h"
#include "base/text.h"

namespace {

// A settings file of 200 receivers with 20 keys each.
class LargeSettingsFile {
public:
    LargeSettingsFile() {
        m_path = (std::filesystem::temp_directory_path() /
                  ("moltrane-bench-" + std::to_string(::getpid()) + ".cfg"))
                     .string();
        std::string content;
        for (int receiver = 1; receiver <= 200; ++receiver) {
            content += FormatText("[Receiver%d]\n", receiver);
            for (int key = 1; key <= 20; ++key) {
                content += FormatText("Key%d=value %d of receiver %d\n", key, key, receiver);
            }
            content += "\n";
        }
        FILE* file = std::fopen(m_path.c_str(), "w");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    ~LargeSettingsFile() { std::filesystem::remove(m_path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_ReadOneKey(benchmark::State& state) {
    const LargeSettingsFile file;
    CProfile profile(file.Path());
    CSection section(profile, "Receiver", 150);
    for (auto _ : state) {
        benchmark::DoNotOptimize(section.GetString("Key17"));
    }
}
BENCHMARK(BM_ReadOneKey);

void BM_WriteOneKey(benchmark::State& state) {
    const LargeSettingsFile file;
    CProfile profile(file.Path());
    CSection section(profile, "Receiver", 150);
    int value = 0;
    for (auto _ : state) {
        section.WriteInt("Key17", ++value);
    }
}
BENCHMARK(BM_WriteOneKey)->Unit(benchmark::kMicrosecond);

// Saving a receiver's 20 keys in one batch: one replacement of the file.
void BM_WriteReceiverInABatch(benchmark::State& state) {
    const LargeSettingsFile file;
    CProfile profile(file.Path());
    int value = 0;
    for (auto _ : state) {
        ProfileWriteBatch batch(profile);
        CSection section(profile, "Receiver", 150);
        for (int key = 1; key <= 20; ++key) {
            section.WriteInt(FormatText("Key%d", key), ++value);
        }
    }
}
BENCHMARK(BM_WriteReceiverInABatch)->Unit(benchmark::kMicrosecond);

// A section of `keys` keys between two small ones, as a large receivers or
// signals section stands in a real file.
std::string SectionFile(int keys) {
    std::string content = "[Before]\nA=1\n\n[Signals]\n";
    for (int key = 1; key <= keys; ++key) {
        content += FormatText("Signal%d=input %d of the plant\n", key, key);
    }
    return content + "\n[After]\nB=2\n";
}

class SettingsFile {
public:
    explicit SettingsFile(const std::string& content) {
        m_path = (std::filesystem::temp_directory_path() /
                  ("moltrane-bench-s-" + std::to_string(::getpid()) + ".cfg"))
                     .string();
        FILE* file = std::fopen(m_path.c_str(), "w");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    ~SettingsFile() { std::filesystem::remove(m_path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void ReadLastKeyOurs(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const SettingsFile file(SectionFile(keys));
    CProfile profile(file.Path());
    const CSection section(profile, "Signals");
    const std::string key = FormatText("Signal%d", keys);
    for (auto _ : state) {
        benchmark::DoNotOptimize(section.GetString(key));
    }
}
BENCHMARK(ReadLastKeyOurs)->Name("ReadLastKey/ours")->Arg(20)->Arg(200)->Arg(1000)->Arg(4000);

// The peer: a parsed key file's lookup plus the stat that tells whether the
// file changed, as our reader checks before every read.
void ReadLastKeyPeer(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const SettingsFile file(SectionFile(keys));
    GKeyFile* keyFile = g_key_file_new();
    g_key_file_load_from_file(keyFile, file.Path().c_str(), G_KEY_FILE_NONE, nullptr);
    const std::string key = FormatText("Signal%d", keys);
    for (auto _ : state) {
        struct stat info;
        benchmark::DoNotOptimize(::stat(file.Path().c_str(), &info));
        gchar* value = g_key_file_get_string(keyFile, "Signals", key.c_str(), nullptr);
        benchmark::DoNotOptimize(value);
        g_free(value);
    }
    g_key_file_free(keyFile);
}
BENCHMARK(ReadLastKeyPeer)->Name("ReadLastKey/peer")->Arg(20)->Arg(200)->Arg(1000)->Arg(4000);

// A settings file of 10,000 lines: 500 receivers of 18 keys, a comment
// and a blank line each.
std::string TenThousandLines() {
    std::string content;
    for (int receiver = 1; receiver <= 500; ++receiver) {
        content += FormatText("[Receiver%d]\n# pager of hall %d\n", receiver, receiver);
        for (int key = 1; key <= 17; ++key) {
            content += FormatText("Key%d=value %d of receiver %d\n", key, key, receiver);
        }
        content += "\n";
    }
    return content;
}

// The first read of a file the process has not parsed yet: read, parse and
// index the whole file, look up one key, drop the document again.
void ColdParseOurs(benchmark::State& state) {
    const SettingsFile file(TenThousandLines());
    CProfile profile(file.Path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(profile.GetString("Receiver250", "Key9", ""));
        profile.Flush();
    }
}
BENCHMARK(ColdParseOurs)->Name("ColdParse10000/ours")->Unit(benchmark::kMicrosecond);

void ColdParsePeer(benchmark::State& state) {
    const SettingsFile file(TenThousandLines());
    for (auto _ : state) {
        GKeyFile* keyFile = g_key_file_new();
        g_key_file_load_from_file(keyFile, file.Path().c_str(), G_KEY_FILE_NONE, nullptr);
        gchar* value = g_key_file_get_string(keyFile, "Receiver250", "Key9", nullptr);
        if (value == nullptr) {
            state.SkipWithError("the peer did not read the file");
        }
        benchmark::DoNotOptimize(value);
        g_free(value);
        g_key_file_free(keyFile);
    }
}
BENCHMARK(ColdParsePeer)->Name("ColdParse10000/peer")->Unit(benchmark::kMicrosecond);

void WriteBatchOurs(benchmark::State& state) {
    const SettingsFile file(SectionFile(0));
    CProfile profile(file.Path());
    // The names are the caller's, as the peer's content is.
    std::vector<std::string> names;
    for (int key = 1; key <= 1000; ++key) {
        names.push_back(FormatText("Signal%d", key));
    }
    int round = 0;
    for (auto _ : state) {
        ++round;
        ProfileWriteBatch batch(profile);
        CSection section(profile, "Signals");
        for (int key = 1; key <= 1000; ++key) {
            section.WriteInt(names[static_cast<std::size_t>(key - 1)], key + round);
        }
    }
}
BENCHMARK(WriteBatchOurs)->Name("WriteBatch1000/ours")->Unit(benchmark::kMillisecond);

// The peer: the same file written once with fwrite, fsync and rename, and
// the folder synced as ours is, so that the rename is on disk too.
void WriteBatchPeer(benchmark::State& state) {
    const SettingsFile file(SectionFile(0));
    const std::string content = SectionFile(1000);
    const std::string temporary = file.Path() + ".tmp";
    for (auto _ : state) {
        FILE* out = std::fopen(temporary.c_str(), "w");
        std::fwrite(content.data(), 1, content.size(), out);
        std::fflush(out);
        ::fsync(::fileno(out));
        std::fclose(out);
        std::rename(temporary.c_str(), file.Path().c_str());
        const int folder = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY);
        ::fsync(folder);
        ::close(folder);
    }
}
BENCHMARK(WriteBatchPeer)->Name("WriteBatch1000/peer")->Unit(benchmark::kMillisecond);

void BM_GetToken(benchmark::State& state) {
    const std::string command = "send(\"Gruppe 7\",\"Alarm in Halle 3, Tor 2\",5,\"x;y\")";
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetToken(command, 2, ',', Quotes::On));
    }
}
BENCHMARK(BM_GetToken);

// Every real a script reads goes through this: no locale look-up per call.
void BM_TextToDouble(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextToDouble("273.15"));
    }
}
BENCHMARK(BM_TextToDouble);

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_INTERLEAVED_RATIOS({"ReadLastKey", 1.5}, {"WriteBatch1000", 2.0},
                                                {"ColdParse10000", 1.0})
