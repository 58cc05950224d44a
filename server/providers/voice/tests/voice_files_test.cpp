// The voice-file vocabulary and ConvertVoiceFile through the real voice
// converter (libulmora.so, registered in a private class folder): every
// route, the cases that convert nothing, the temporary WAVE file of the
// Rockwell to A-law route, the class not registered, the play times, and
// the conversion worker that keeps all of it off the engine thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_in_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include "server/providers/voice/voice_conversion_worker.h"
#include "server/providers/voice/voice_files.h"

namespace {

using platform::ComInProcessLibrary;
using platform::ComInProcessLoader;

// Appends the low `size` bytes of `value`, least significant first, the order in which a WAVE
// header stores its numbers: 16036 with size 4 becomes A4 3E 00 00. `size` must stay at 4 or
// below, because shifting a 32-bit value by 32 or more is undefined.
void PutLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A second of a 16-bit mono tone at `rate`.
std::string ToneWave(std::uint32_t rate) {
    // The samples come first because two header fields depend on their length. The tone is a
    // square wave with a period of 16 samples, so it sounds at 500 Hz when `rate` is 8000.
    std::string data;
    for (std::uint32_t i = 0; i < rate; ++i) {
        // The cast keeps the two's complement bits of a negative sample: -6000 becomes 0xE890 and
        // is stored as 90 E8.
        PutLittle(data, static_cast<std::uint16_t>((i % 16 < 8 ? 6000 : -6000)), 2);
    }
    std::string form = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples. At 8000 Hz that is 36 + 16000 = 16036.
    PutLittle(form, static_cast<std::uint32_t>(36 + data.size()), 4);
    form += "WAVEfmt ";
    PutLittle(form, 16, 4);
    // The fmt fields in their fixed order: PCM, one channel, samples per second, bytes per second,
    // bytes per sample frame, bits per sample. With 16-bit mono a frame is 2 bytes, hence `rate *
    // 2`.
    PutLittle(form, 1, 2);
    PutLittle(form, 1, 2);
    PutLittle(form, rate, 4);
    PutLittle(form, rate * 2, 4);
    PutLittle(form, 2, 2);
    PutLittle(form, 16, 2);
    form += "data";
    PutLittle(form, static_cast<std::uint32_t>(data.size()), 4);
    return form + data;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before a converter opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
// Assert that the files were made before comparing them through this.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Names in `folder` that begin with "CVT" or "moltrane-voice".
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as a folder without
    // temporaries. SetUp creates `m_tmp` for that reason.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // `rfind` with position 0 can match at the very start only, which makes it a prefix
            // test.
            if (name.rfind("CVT", 0) == 0 || name.rfind("moltrane-voice", 0) == 0) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// Gives each test its own folder with a registered converter and the same second of tone as
// tone.WAV, tone.RW4 and tone.ALW. A failed ASSERT in SetUp makes gtest skip the test body, so the
// tests can rely on the three files.
class VoiceFileConversion : public ::testing::Test {
protected:
    void SetUp() override {
        m_bus.Unset();
        ::mkdir(m_tmp.c_str(), 0700);
        // The registration has to precede the conversions below, which reach the converter through
        // `m_loader` and fail when its class is not registered.
        auto library = ComInProcessLibrary::Load(ULMORA_LIBRARY);
        ASSERT_TRUE(library.ok()) << (library.ok() ? "" : library.error());
        ASSERT_EQ(library.value()->RegisterServer(), S_OK);
        WriteFile(Path("tone.WAV"), ToneWave(8000));
        ASSERT_TRUE(ConvertVoiceFile(m_loader, Path("tone.WAV"), Path("tone.RW4"),
                                     kVoiceFileRockwell, false, false));
        ASSERT_TRUE(ConvertVoiceFile(m_loader, Path("tone.WAV"), Path("tone.ALW"), kVoiceFileALaw,
                                     false, false));
    }

    std::string Path(const std::string& name) const { return m_folder.Path(name); }

    // Members are initialised in the order of declaration: the folder must stay above the
    // variables and paths built from it, and `m_tmp` above `m_tmpdir`.
    TempFolder m_folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", m_folder.Root()};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    std::string m_tmp = m_folder.Path("tmp");
    ScopedEnvironmentVariable m_tmpdir{"TMPDIR", m_tmp};
    ComInProcessLoader m_loader{false};
};

TEST_F(VoiceFileConversion, EachRouteOfTheTableAndTheOnesThatDoNotExist) {
    // The same Rockwell bytes under two more extensions, so a difference in the outcome can come
    // from the name alone.
    WriteFile(Path("speech.ICS"), ReadFile(Path("tone.RW4")));
    WriteFile(Path("00001A2B.spc"), ReadFile(Path("tone.RW4")));
    WriteFile(Path("other.TXT"), "text");
    struct Case {
        const char* source;
        const char* target;
        int type;
        bool converted;
    };
    // The targets all differ and none exists beforehand. The loop converts without overwrite, and
    // a target left by an earlier row would then count as converted without any work.
    const Case cases[] = {
        {"tone.WAV", "a.RW4", kVoiceFileRockwell, true},
        {"tone.WAV", "a.ALW", kVoiceFileALaw, true},
        {"tone.WAV", "a.WAV", kVoiceFileWave, false},
        {"tone.RW4", "b.WAV", kVoiceFileWave, true},
        {"speech.ICS", "c.WAV", kVoiceFileWave, true},
        {"00001A2B.spc", "00001A2B.wav", kVoiceFileWave, true}, // upper-cased for routing
        {"00001A2B.spc", "00001A2B.alw", kVoiceFileALaw, true}, // through a temporary WAVE
        {"tone.RW4", "b.RW4x", kVoiceFileRockwell, false},
        {"tone.ALW", "d.WAV", kVoiceFileWave, true},
        {"tone.ALW", "d.RW4", kVoiceFileRockwell, false},
        {"tone.ALW", "d2.ALW", kVoiceFileALaw, false},
        {"other.TXT", "e.WAV", kVoiceFileWave, false},
        {"tone.WAV", "f.X", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(ConvertVoiceFile(m_loader, Path(c.source), Path(c.target), c.type, false, true),
                  c.converted);
        // A row that returns false must also leave no target behind.
        EXPECT_EQ(Exists(Path(c.target)), c.converted);
    }
    // Rockwell to A-law through WAVE is the same as the two steps by hand.
    ASSERT_TRUE(
        ConvertVoiceFile(m_loader, Path("tone.RW4"), Path("g.ALW"), kVoiceFileALaw, false, false));
    // h.WAV plays the part of the temporary file here, so both ways run the same two conversions
    // and must give identical bytes.
    ASSERT_TRUE(VoiceConvertRockwellToWave(m_loader, Path("tone.RW4"), Path("h.WAV")));
    ASSERT_TRUE(VoiceConvertWaveToALaw(m_loader, Path("h.WAV"), Path("h.ALW")));
    EXPECT_EQ(ReadFile(Path("g.ALW")), ReadFile(Path("h.ALW")));
    EXPECT_TRUE(Temporaries(m_tmp).empty());
}

TEST_F(VoiceFileConversion, CasesThatConvertNothing) {
    // The same path: true, nothing touched (not even a missing source).
    EXPECT_TRUE(
        ConvertVoiceFile(m_loader, Path("x.WAV"), Path("x.WAV"), kVoiceFileALaw, true, false));
    // An existing target without overwrite counts as converted.
    WriteFile(Path("kept.ALW"), "old");
    // The source does not exist, yet the result is true: the check for an existing target comes
    // before the source is needed.
    EXPECT_TRUE(ConvertVoiceFile(m_loader, Path("missing.WAV"), Path("kept.ALW"), kVoiceFileALaw,
                                 false, false));
    EXPECT_EQ(ReadFile(Path("kept.ALW")), "old");
    // With overwrite it is replaced; a missing source then leaves none.
    EXPECT_TRUE(ConvertVoiceFile(m_loader, Path("tone.WAV"), Path("kept.ALW"), kVoiceFileALaw, true,
                                 false));
    // A-law takes one byte per sample, so the 8000 samples of tone.WAV become 8000 bytes in place
    // of the 3 bytes of "old".
    EXPECT_EQ(ReadFile(Path("kept.ALW")).size(), 8000U);
    // Overwriting deletes the old target before the conversion starts, so a failing conversion
    // costs the old file as well.
    EXPECT_FALSE(ConvertVoiceFile(m_loader, Path("missing.WAV"), Path("kept.ALW"), kVoiceFileALaw,
                                  true, false));
    EXPECT_FALSE(Exists(Path("kept.ALW")));
    // A target that cannot be deleted for overwriting: false, no exception.
    ASSERT_EQ(::mkdir(Path("folder.ALW").c_str(), 0700), 0);
    EXPECT_FALSE(ConvertVoiceFile(m_loader, Path("tone.WAV"), Path("folder.ALW"), kVoiceFileALaw,
                                  true, false));
    // No dot anywhere: false before any file is looked at.
    WriteFile(Path("nodot"), ToneWave(8000));
    // Source and target are equal, which would give true by the same-path rule, so the false shows
    // that the test for a dot runs first. The bare name is used because `Path` would put a folder
    // in front, and its name could contain a dot.
    EXPECT_FALSE(ConvertVoiceFile(m_loader, "nodot", "nodot", kVoiceFileALaw, false, false));
}

TEST_F(VoiceFileConversion, NoTemporaryIsLeftWhenTheSecondStepFails) {
    // The target's folder is missing, so the A-law step cannot create it.
    EXPECT_FALSE(ConvertVoiceFile(m_loader, Path("tone.RW4"), Path("none/x.ALW"), kVoiceFileALaw,
                                  false, false));
    // A source that is no stream at all fails the first step.
    EXPECT_FALSE(ConvertVoiceFile(m_loader, Path("missing.RW4"), Path("y.ALW"), kVoiceFileALaw,
                                  false, false));
    // Checked after both failures: the first call gets as far as a finished temporary WAVE file,
    // the second fails while making one.
    EXPECT_TRUE(Temporaries(m_tmp).empty());
}

// SetUp has made the tone files while the class was still registered, so a missing source cannot
// be the cause of the failures here.
TEST_F(VoiceFileConversion, TheClassNotRegisteredGivesFalse) {
    auto library = ComInProcessLibrary::Load(ULMORA_LIBRARY);
    ASSERT_TRUE(library.ok());
    ASSERT_EQ(library.value()->UnregisterServer(), S_OK);
    EXPECT_FALSE(VoiceConvertWaveToALaw(m_loader, Path("tone.WAV"), Path("z.ALW")));
    EXPECT_FALSE(
        ConvertVoiceFile(m_loader, Path("tone.RW4"), Path("z.WAV"), kVoiceFileWave, false, false));
    EXPECT_FALSE(Exists(Path("z.ALW")) || Exists(Path("z.WAV")));
}

TEST_F(VoiceFileConversion, ConvertVoiceFileToNamesTheTargetByTheType) {
    // The target is the source path with its extension swapped, tone.WAV, which already exists
    // from SetUp.
    EXPECT_TRUE(ConvertVoiceFileTo(m_loader, Path("tone.ALW"), kVoiceFileWave, true, false));
    EXPECT_TRUE(Exists(Path("tone.WAV")));
    // No tone.xyz exists. The argument supplies the base name, and the files with the known
    // extensions next to it are deleted.
    DeleteVoiceFileVariants(Path("tone.xyz"));
    for (const char* name : {"tone.WAV", "tone.RW4", "tone.ALW"}) {
        EXPECT_FALSE(Exists(Path(name))) << name;
    }
}

TEST(VoiceFileNames, ExtensionsAndTypes) {
    EXPECT_EQ(GetVoiceFileExtension(kVoiceFileNone), "");
    EXPECT_EQ(GetVoiceFileExtension(kVoiceFileRockwell), "RW4");
    EXPECT_EQ(ChangeVoiceFileExtension("/speech/00001A2B.spc", kVoiceFileALaw),
              "/speech/00001A2B.ALW");
    // The dot in the folder name does not count as an extension, so ".WAV" is appended instead of
    // replacing "b/name".
    EXPECT_EQ(ChangeVoiceFileExtension("/a.b/name", kVoiceFileWave), "/a.b/name.WAV");
    struct Case {
        const char* path;
        int type;
    };
    // Types go by the exact letter case, and SPC has no type in either case, although
    // ConvertVoiceFile accepts an .spc file as Rockwell.
    for (const Case& c : {Case{"a.WAV", 1}, Case{"a.RW4", 2}, Case{"a.ICS", 2}, Case{"a.ALW", 3},
                          Case{"a.SPC", 0}, Case{"a.spc", 0}, Case{"a.wav", 0}, Case{"a", 0}}) {
        EXPECT_EQ(GetVoiceFileType(c.path), c.type) << c.path;
    }
}

TEST(VoiceFilePlayTime, MinutesAndRoundedSecondsByTheExtensionsRate) {
    TempFolder folder;
    struct Case {
        const char* name;
        off_t length;
        std::uint32_t time;
    };
    // The time holds minutes in the high byte and seconds in the low byte. A second is 11025 bytes
    // of WAV, 3600 of RW4 or ICS and 8192 of ALW. Thus b.WAV is one minute and 11024 bytes,
    // rounded to one second: 0x0101. c.WAV lies just under 59.5 seconds and gives 59, 0x003B.
    // g.ALW lies just over 59.5 and gives 0x003C: 60 seconds that are not carried into a minute.
    for (const Case& c : {Case{"a.WAV", 661500, 0x0100}, Case{"b.WAV", 661500 + 11024, 0x0101},
                          Case{"c.WAV", 661500 - 5513, 0x003B}, Case{"d.RW4", 216000 * 3, 0x0300},
                          Case{"e.ICS", 3600 * 90, 0x011E}, Case{"f.ALW", 491520 + 4096, 0x0101},
                          Case{"g.ALW", 491520 - 4095, 0x003C}, Case{"h.wav", 661500, 0},
                          Case{"i.SPC", 216000, 0}}) {
        const std::string path = folder.Path(c.name);
        WriteFile(path, "");
        // Extends the empty file to the wanted length with zeros, so there is no header to read
        // and the length and extension alone decide the time.
        ASSERT_EQ(::truncate(path.c_str(), c.length), 0);
        EXPECT_EQ(GetVoiceFilePlayTime(path), c.time) << c.name;
    }
    EXPECT_EQ(GetVoiceFilePlayTime(folder.Path("missing.WAV")), 0U);
    // Held by a writer's lock: noted as in use.
    const std::string held = folder.Path("a.WAV");
    const int fd = ::open(held.c_str(), O_RDONLY);
    // A flock lock belongs to the open file description, so it also conflicts with another open of
    // the file within this same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The play time 0x0100 is still reported, with the bit 0x8000 added as the mark for in use.
    EXPECT_EQ(GetVoiceFilePlayTime(held), 0x8100U);
    ::close(fd);
}

class VoiceConvertWorker : public VoiceFileConversion {};

TEST_F(VoiceConvertWorker, ConvertsOffTheCallersThreadAndHandsEachResultOutOnce) {
    CVoiceConversionWorker worker(false);
    const std::uint64_t good =
        worker.Start({Path("tone.WAV"), Path("w.RW4"), kVoiceFileRockwell, false, true});
    const std::uint64_t bad =
        worker.Start({Path("missing.WAV"), Path("w.ALW"), kVoiceFileALaw, false, false});
    const std::uint64_t forgotten =
        worker.Start({Path("tone.WAV"), Path("v.ALW"), kVoiceFileALaw, false, false});
    ASSERT_NE(good, 0U);
    ASSERT_NE(bad, 0U);
    worker.Forget(forgotten);
    std::optional<bool> goodResult;
    std::optional<bool> badResult;
    // Polled the way a provider's state polls, each poll returning at once.
    for (int turn = 0; turn < 3000 && (!goodResult || !badResult); ++turn) {
        // A result is handed out once. Polling again after it arrived would replace it with an
        // empty one, and the loop would run to its limit.
        if (!goodResult) {
            goodResult = worker.Poll(good);
        }
        if (!badResult) {
            badResult = worker.Poll(bad);
        }
        // 3000 turns of 10 ms bound the wait to about 30 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(goodResult.has_value() && badResult.has_value());
    EXPECT_TRUE(*goodResult);
    EXPECT_FALSE(*badResult);
    EXPECT_FALSE(worker.Poll(good).has_value());
    EXPECT_FALSE(worker.Poll(forgotten).has_value());
    EXPECT_TRUE(Exists(Path("w.RW4")));
}

TEST_F(VoiceConvertWorker, StoppingWithWorkQueuedJoinsTheThread) {
    // Held by pointer so that the test chooses the moment of destruction, right after queuing ten
    // requests with different targets.
    auto worker = std::make_unique<CVoiceConversionWorker>(false);
    for (int i = 0; i < 10; ++i) {
        (void)worker->Start({Path("tone.WAV"), Path("q" + std::to_string(i) + ".ALW"),
                             kVoiceFileALaw, true, false});
    }
    // The destructor has to return even though requests may still be waiting. A thread that never
    // ended would show as a test that hangs, not as a failed expectation.
    worker.reset();
    SUCCEED();
}

} // namespace
