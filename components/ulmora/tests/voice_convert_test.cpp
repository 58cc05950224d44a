// The voice converter as its clients reach it: libulmora.so registered with
// DllRegisterServer and created through the COM layer's in-process loader,
// the four methods' results, damaged and hostile WAVE sources that write
// nothing, a failed write that leaves no partial file, and a 1 kHz tone
// that keeps its frequency through both codecs (measured with numpy).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "components/ulmora/rockwell_codec.h"
#include "components/ulmora/tests/support/voice_test_files.h"
#include "components/ulmora/wave_file.h"
#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"
#include "platform/com_voice_convert.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComClassInfo;
using platform::ComClassRegistry;
using platform::ComInProcessLibrary;
using platform::ComInProcessLoader;
using voice_test::Chunk;
using voice_test::FormatChunkBody;
using voice_test::RiffForm;
using voice_test::SampleBytes;
using voice_test::WaveBytes;
using voice_test::WriteFile;

// RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
// load it. A handle that is given counts as a reference and has to be closed, or the question
// itself would keep the library in memory.
bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A private class registry (XDG_DATA_HOME) with the converter registered.
class VoiceConvertServer : public ::testing::Test {
protected:
    // The members have already pointed XDG_DATA_HOME at the test's folder, so the registration
    // lands there. It has to come before Create, which finds the class by its ProgID.
    void SetUp() override {
        m_bus.Unset();
        ASSERT_EQ(LoadLibrary()->RegisterServer(), S_OK);
        m_converter = Create(kVoiceConvertProgId);
        ASSERT_NE(m_converter, nullptr) << m_loader.GetLastError();
    }
    // gtest calls this after a failed SetUp as well, hence the test for null. The object goes
    // here, before the loader, which is a member and is destroyed later. A test that releases the
    // converter itself must set the pointer to null.
    void TearDown() override {
        if (m_converter != nullptr) {
            m_converter->Release();
        }
    }

    // A handle of the test's own, given back while no object lives.
    static std::unique_ptr<ComInProcessLibrary> LoadLibrary() {
        auto loaded = ComInProcessLibrary::Load(ULMORA_LIBRARY);
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        return std::move(loaded.value());
    }

    // Null for any result but S_OK; otherwise the caller owns one reference and must release it.
    // The cast from void* holds because exactly this interface was asked for.
    IVoiceConvert* Create(std::string_view name) {
        void* object = nullptr;
        if (m_loader.CreateInstance(name, nullptr, IID_IVoiceConvert, &object) != S_OK) {
            return nullptr;
        }
        return static_cast<IVoiceConvert*>(object);
    }

    std::string Path(const std::string& name) const { return m_folder.Path(name); }

    // The order of the members counts: m_data takes its value from m_folder, so the folder must be
    // declared first. They are destroyed in reverse, the loader first and the folder last.
    TempFolder m_folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", m_folder.Root()};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    ComInProcessLoader m_loader{false};
    IVoiceConvert* m_converter = nullptr;
};

TEST_F(VoiceConvertServer, RegistrationNamesTheLibraryAndBothProgIds) {
    // Reads the class files directly, without the loader, to see what RegisterServer wrote.
    const ComClassRegistry registry(ComClassRegistry::DefaultFolder(false));
    EXPECT_EQ(registry.GetFolder(), m_folder.Root() + "/moltrane/classes");
    const auto info = registry.FindByClassId(CLSID_VoiceConvert);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, platform::ComServerKind::InProcess);
    EXPECT_EQ(info->location, ULMORA_LIBRARY);
    EXPECT_EQ(info->displayName, "VoiceConvert Class");
    EXPECT_EQ(registry.GetCurrentProgID("Valdrin.VoiceConvert"), "Valdrin.VoiceConvert.1");
    // A ProgID without its version, the class id constant and a class id in lower-case letters
    // must each lead to an object.
    for (const std::string_view name :
         {std::string_view("Valdrin.VoiceConvert"), CLSID_VoiceConvert,
          std::string_view("{d6646994-150d-11d4-9a30-004005a3e7a1}")}) {
        IVoiceConvert* other = Create(name);
        ASSERT_NE(other, nullptr) << name;
        other->Release();
    }
    // With no object left, so that the test's handle goes with it.
    m_converter->Release();
    // Keeps TearDown from releasing the same object a second time.
    m_converter = nullptr;
    EXPECT_EQ(LoadLibrary()->UnregisterServer(), S_OK);
    EXPECT_FALSE(registry.FindByClassId(CLSID_VoiceConvert).has_value());
    void* object = nullptr;
    // The loader has created this class before, yet the creation must now fail: what counts is the
    // registration, not what was loaded earlier.
    EXPECT_EQ(m_loader.CreateInstance(kVoiceConvertProgId, nullptr, IID_IVoiceConvert, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

// An object's methods are code in the library, so unloading it under a living object would leave
// calls that jump into unmapped memory. The first FreeUnusedLibraries must therefore change
// nothing, and the second, after the release, must unload it.
TEST_F(VoiceConvertServer, TheLibraryStaysWhileAnObjectLivesAndGoesWhenItAgrees) {
    EXPECT_EQ(m_loader.GetLoadedCount(), 1U);
    m_loader.FreeUnusedLibraries();
    EXPECT_EQ(m_loader.GetLoadedCount(), 1U);
    EXPECT_TRUE(IsLoaded(ULMORA_LIBRARY));
    m_converter->Release();
    m_converter = nullptr;
    m_loader.FreeUnusedLibraries();
    EXPECT_EQ(m_loader.GetLoadedCount(), 0U);
    // Asks the dynamic linker and not the loader's own count, so a handle left open anywhere in
    // the process would show.
    EXPECT_FALSE(IsLoaded(ULMORA_LIBRARY));
    // Created again, it is loaded again.
    m_converter = Create(CLSID_VoiceConvert);
    ASSERT_NE(m_converter, nullptr);
    EXPECT_TRUE(IsLoaded(ULMORA_LIBRARY));
}

TEST_F(VoiceConvertServer, TheFactoryRefusesAggregationAndUnknownInterfaces) {
    void* object = nullptr;
    // Any outer object that is not null asks for aggregation; the converter merely happens to be
    // at hand.
    IUnknown* outer = m_converter;
    EXPECT_EQ(m_loader.CreateInstance(kVoiceConvertProgId, outer, IID_IVoiceConvert, &object),
              CLASS_E_NOAGGREGATION);
    // This is the id of IDispatch, a well-known interface that the converter does not offer.
    EXPECT_EQ(m_loader.CreateInstance(kVoiceConvertProgId, nullptr,
                                      "{00020400-0000-0000-C000-000000000046}", &object),
              E_NOINTERFACE);
    // Neither refusal may leave a pointer behind that a caller could take for an object.
    EXPECT_EQ(object, nullptr);
    m_converter->Release();
    m_converter = nullptr;
    void* factory = nullptr;
    // Asks the library itself, because through the loader a class id that is not registered would
    // already fail at the lookup and never reach the library.
    EXPECT_EQ(LoadLibrary()->GetClassObject("{00000000-1111-2222-3333-444444444444}",
                                            IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE);
}

// A class file can name any library, so the test registers one of its own whose library lacks an
// export. The message is checked along with E_FAIL, which alone would not tell this reason from
// others.
TEST_F(VoiceConvertServer, OnlyALibraryWithAllFourExportsNamedByAClassFileIsLoaded) {
    const ComClassRegistry registry(ComClassRegistry::DefaultFolder(false));
    ComClassInfo stray;
    stray.classId = "{0BAD0BAD-0000-0000-0000-000000000001}";
    stray.progId = "Test.Stray.1";
    stray.kind = platform::ComServerKind::InProcess;
    stray.location = ULMORA_NO_FACTORY_LIBRARY;
    ASSERT_TRUE(registry.Register(stray).ok());
    void* object = nullptr;
    EXPECT_EQ(m_loader.CreateInstance("Test.Stray.1", nullptr, IID_IUnknown, &object), E_FAIL);
    EXPECT_NE(m_loader.GetLastError().find("does not export DllGetClassObject"), std::string::npos)
        << m_loader.GetLastError();
    // A library that was opened to look at its exports and then refused must not stay in the
    // process.
    EXPECT_FALSE(IsLoaded(ULMORA_NO_FACTORY_LIBRARY));

    // A relative location, a folder and a local server are not loaded either.
    for (const auto& [location, kind] :
         {std::pair{std::string("libulmora.so"), platform::ComServerKind::InProcess},
          std::pair{m_folder.Root(), platform::ComServerKind::InProcess},
          std::pair{std::string(ULMORA_LIBRARY), platform::ComServerKind::LocalServer}}) {
        // The same class id is registered again each time, so the new location and kind take the
        // place of the earlier ones. The last case names a good library and must fail for its kind
        // alone.
        stray.location = location;
        stray.kind = kind;
        ASSERT_TRUE(registry.Register(stray).ok());
        // Only failure is asked for, not a certain code, since the three locations are refused for
        // different reasons.
        EXPECT_TRUE(FAILED(m_loader.CreateInstance("Test.Stray.1", nullptr, IID_IUnknown, &object)))
            << location;
    }
}

// The failures come first and the four good conversions last. The output names are shared, so the
// check that none of them exists has to come before the conversions that create them.
TEST_F(VoiceConvertServer, EmptyPathsMissingSourcesAndUncreatableTargetsGiveTheirResults) {
    WriteFile(Path("a.wav"), WaveBytes({8000, 1, 16}, voice_test::Tone(440, 8000, 800, 8000)));
    WriteFile(Path("a.alw"), std::string(100, '\xAB'));
    const std::string missing = Path("missing");
    const std::string nowhere = Path("no/such/folder/x");
    EXPECT_EQ(m_converter->WaveToALaw("", Path("b.alw")), E_INVALIDARG);
    EXPECT_EQ(m_converter->RockwellToWave(Path("a.alw"), ""), E_INVALIDARG);
    EXPECT_EQ(m_converter->WaveToRockwell(missing, Path("b.rw4"), VARIANT_FALSE), 110);
    EXPECT_EQ(m_converter->WaveToALaw(missing, Path("b.alw")), 110);
    EXPECT_EQ(m_converter->RockwellToWave(missing, Path("b.wav")), 110);
    EXPECT_EQ(m_converter->ALawToWave(missing, Path("b.wav")), 110);
    // Here the source is good and the destination lies in a folder that does not exist, so the
    // result comes from the creation of the target.
    EXPECT_EQ(m_converter->WaveToALaw(Path("a.wav"), nowhere), 110);
    EXPECT_EQ(m_converter->ALawToWave(Path("a.alw"), nowhere), 110);
    EXPECT_FALSE(Exists(Path("b.rw4")) || Exists(Path("b.alw")) || Exists(Path("b.wav")));

    // The destination as the source, also under another name: refused, nothing lost.
    ASSERT_EQ(::link(Path("a.wav").c_str(), Path("same.wav").c_str()), 0);
    // The hard link made above gives one file two paths, so comparing the paths would not show
    // that source and destination are the same. Opening the destination for writing would empty
    // the source, which is why the contents are compared with this copy afterwards.
    const std::string before = voice_test::ReadFile(Path("a.wav"));
    EXPECT_EQ(m_converter->WaveToALaw(Path("a.wav"), Path("same.wav")), 110);
    EXPECT_EQ(m_converter->WaveToRockwell(Path("a.wav"), Path("a.wav"), VARIANT_FALSE), 110);
    EXPECT_EQ(m_converter->ALawToWave(Path("a.alw"), Path("a.alw")), 110);
    EXPECT_EQ(m_converter->RockwellToWave(Path("a.alw"), Path("a.alw")), 110);
    EXPECT_EQ(voice_test::ReadFile(Path("a.wav")), before);
    EXPECT_EQ(voice_test::ReadFile(Path("a.alw")), std::string(100, '\xAB'));

    ASSERT_EQ(m_converter->ALawToWave(Path("a.alw"), Path("b.wav")), S_OK);
    // The A-law file byte 0xAB decodes to 8, so a hundred of them give a hundred samples of 8.
    EXPECT_EQ(voice_test::ReadWrittenWave(Path("b.wav")), std::vector<std::int16_t>(100, 8));
    ASSERT_EQ(m_converter->WaveToALaw(Path("a.wav"), Path("b.alw")), S_OK);
    // A-law takes one byte for a sample, so here the length is exact.
    EXPECT_EQ(voice_test::ReadFile(Path("b.alw")).size(), 800U);
    ASSERT_EQ(m_converter->WaveToRockwell(Path("a.wav"), Path("b.rw4"), VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_converter->RockwellToWave(Path("b.rw4"), Path("c.wav")), S_OK);
    // The way through the ADPCM may lose or add a few samples, so the length is only held to
    // within 4 of 800.
    EXPECT_NEAR(double(voice_test::ReadWrittenWave(Path("c.wav")).size()), 800.0, 4.0);
}

struct HostileWave {
    const char* name;
    std::string bytes;
};

// Builds files that are each broken in a known way from the same two pieces, a good format body
// and 64 samples of data. The names appear in the trace of a failure.
std::vector<HostileWave> HostileWaves() {
    const std::string format = FormatChunkBody({8000, 1, 16});
    const std::string data = SampleBytes(std::vector<std::int16_t>(64, 1000), 16);
    std::string dataPastEnd = RiffForm(Chunk("fmt ", format) + Chunk("data", data));
    // The chunk still states 128 bytes of data, but only 118 follow.
    dataPastEnd.resize(dataPastEnd.size() - 10);
    std::string fmtCut = RiffForm(Chunk("fmt ", format));
    // Leaves 10 of the 16 bytes the format chunk states.
    fmtCut.resize(fmtCut.size() - 6);
    std::string hugeChunk = RiffForm(Chunk("LIST", "x") + Chunk("data", data));
    // Offset 16 is the size field of the first chunk, after 12 bytes of RIFF header and 4 of chunk
    // id. The bytes stand for 0x7FFFFFF0, far past the end of the file.
    hugeChunk.replace(16, 4, "\xF0\xFF\xFF\x7F");
    // The three-channel file has 66 samples so that they make 22 whole frames and only the number
    // of channels is at fault.
    return {
        {"empty file", ""},
        {"not RIFF", "RIFX" + dataPastEnd.substr(4)},
        {"not WAVE", RiffForm("").replace(8, 4, "AVI ")},
        {"header cut", RiffForm(Chunk("fmt ", format)).substr(0, 10)},
        {"no fmt", RiffForm(Chunk("data", data))},
        {"fmt cut short", fmtCut},
        {"fmt of 34 bytes",
         RiffForm(Chunk("fmt ", format + std::string(18, '\0')) + Chunk("data", data))},
        {"a chunk past the end", hugeChunk},
        {"no data", RiffForm(Chunk("fmt ", format))},
        {"empty data", RiffForm(Chunk("fmt ", format) + Chunk("data", ""))},
        {"data past the end", dataPastEnd},
        {"rate 0", WaveBytes({0, 1, 16}, std::vector<std::int16_t>(64))},
        {"three channels", WaveBytes({8000, 3, 16}, std::vector<std::int16_t>(66))},
        {"no channels", WaveBytes({8000, 0, 16}, std::vector<std::int16_t>(64))},
        {"24 bits", RiffForm(Chunk("fmt ", FormatChunkBody({8000, 1, 24})) + Chunk("data", data))},
        {"rate past 10 MHz", WaveBytes({20000000, 1, 16}, std::vector<std::int16_t>(64))},
    };
}

// All the files go through both compressing methods with the same output names, so no file may
// appear at any point of the loop.
TEST_F(VoiceConvertServer, HostileWavesAreRefusedAndNothingIsWritten) {
    for (const HostileWave& wave : HostileWaves()) {
        SCOPED_TRACE(wave.name);
        WriteFile(Path("bad.wav"), wave.bytes);
        EXPECT_EQ(m_converter->WaveToALaw(Path("bad.wav"), Path("out.alw")),
                  kVoiceConvertBadFormat);
        EXPECT_EQ(m_converter->WaveToRockwell(Path("bad.wav"), Path("out.rw4"), VARIANT_TRUE),
                  kVoiceConvertBadFormat);
        EXPECT_FALSE(Exists(Path("out.alw")));
        EXPECT_FALSE(Exists(Path("out.rw4")));
    }
    // A format tag other than PCM is not looked at.
    WriteFile(Path("tag.wav"), WaveBytes({8000, 1, 16, 3}, std::vector<std::int16_t>(64, 100)));
    // Tag 3 with an otherwise ordinary 16-bit layout is converted, so the tag alone must not lead
    // to a refusal.
    EXPECT_EQ(m_converter->WaveToALaw(Path("tag.wav"), Path("out.alw")), S_OK);
}

// Files may grow to 4096 bytes in this scope; a longer write fails (EFBIG).
class FileSizeLimit {
public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. Only when it is ignored does the write return an
        // error that the converter can report.
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without special rights.
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back both the limit and the handler. They belong to the whole process, so the tests
    // that follow would otherwise run under them.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

// Each output must grow past 4096 bytes for the write to fail midway: the A-law file would have
// 40000 bytes, and the WAVE file made from A-law 80044.
TEST_F(VoiceConvertServer, AFailedWriteGives110AndRemovesThePartialFile) {
    WriteFile(Path("long.wav"), WaveBytes({8000, 1, 16}, voice_test::Tone(440, 8000, 40000, 8000)));
    WriteFile(Path("long.alw"), std::string(40000, '\xAB'));
    WriteFile(Path("long.rw4"), std::string(40000, '\x5A'));
    // Declared only after the inputs are written, since they are themselves longer than the limit.
    // It holds to the end of the test; looking for files is not affected by it.
    FileSizeLimit limit;
    EXPECT_EQ(m_converter->WaveToALaw(Path("long.wav"), Path("out.alw")), 110);
    EXPECT_EQ(m_converter->WaveToRockwell(Path("long.wav"), Path("out.rw4"), VARIANT_FALSE), 110);
    EXPECT_EQ(m_converter->ALawToWave(Path("long.alw"), Path("out1.wav")), 110);
    EXPECT_EQ(m_converter->RockwellToWave(Path("long.rw4"), Path("out2.wav")), 110);
    for (const char* name : {"out.alw", "out.rw4", "out1.wav", "out2.wav"}) {
        EXPECT_FALSE(Exists(Path(name))) << name;
    }
}

// The input is a constant 30000, so after saturation each sample is 32767. That lets the expected
// file be made by running the codec directly on 500 such samples, without repeating the curve
// here.
TEST_F(VoiceConvertServer, CompressionSaturatesLoudSpeechInsteadOfWrapping) {
    WriteFile(Path("loud.wav"), WaveBytes({7200, 1, 16}, std::vector<std::int16_t>(500, 30000)));
    ASSERT_EQ(m_converter->WaveToRockwell(Path("loud.wav"), Path("loud.rw4"), VARIANT_TRUE), S_OK);
    // 30000 lifted by the curve lies past the top: the codec gets 32767.
    std::string expected;
    std::size_t left = 500;
    ulmora::CRockwellCodec(4).Encode(
        [&](std::int16_t& x) {
            x = 32767;
            // True for 500 calls, then false; the value set in that last call does not count. The
            // counter is unsigned and wraps once it has passed 0, so the source must not be asked
            // again after the end.
            return left-- > 0;
        },
        [&](std::uint8_t byte) { expected += static_cast<char>(byte); });
    EXPECT_EQ(voice_test::ReadFile(Path("loud.rw4")), expected);
}

// The strongest frequency of a WAVE file, by numpy's FFT.
double PeakFrequency(const std::string& path) {
    // The script skips the first tenth, where the codec is still adapting, and applies a Hann
    // window so that the tone does not smear over the spectrum. s[1:] leaves out the constant
    // part, and the + 1 puts the index right again. With 16000 samples at 8000 Hz, 14400 remain,
    // and bin 1800 is 1800 x 8000 / 14400 = 1000 Hz. The code stands in single quotes for the
    // shell, so it may contain none itself.
    const std::string script =
        voice_test::Python() +
        " -c 'import sys, wave, numpy; w = wave.open(sys.argv[1]); "
        "x = numpy.frombuffer(w.readframes(w.getnframes()), dtype=\"<i2\").astype(float); "
        "x = x[len(x) // 10:]; s = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)))); "
        "print((numpy.argmax(s[1:]) + 1) * w.getframerate() / len(x))' " +
        path;
    const std::string output = ShellOutput(script);
    // If the script prints nothing, 0 makes the comparison in the test fail, where std::stod would
    // throw on the empty text.
    return output.empty() ? 0.0 : std::stod(output);
}

TEST_F(VoiceConvertServer, AOneKilohertzToneKeepsItsFrequencyThroughBothCodecs) {
    if (!voice_test::HasNumpy()) {
        GTEST_SKIP() << "python3-numpy is not installed";
    }
    // Three rates, so that a wrong rate in a header or in a conversion shows as a shifted tone.
    // Each file lasts two seconds.
    for (const std::uint32_t rate : {8000U, 22050U, 44100U}) {
        SCOPED_TRACE(rate);
        WriteFile(Path("tone.wav"),
                  WaveBytes({rate, 1, 16}, voice_test::Tone(1000, rate, rate * 2, 12000)));
        ASSERT_EQ(m_converter->WaveToRockwell(Path("tone.wav"), Path("tone.rw4"), VARIANT_FALSE),
                  S_OK);
        ASSERT_EQ(m_converter->RockwellToWave(Path("tone.rw4"), Path("back.wav")), S_OK);
        // The nine tenths that are measured last about 1.8 seconds, so the bins lie some 0.56 Hz
        // apart and the 5 Hz allowed are several bins.
        EXPECT_NEAR(PeakFrequency(Path("back.wav")), 1000.0, 5.0);
        ASSERT_EQ(m_converter->WaveToALaw(Path("tone.wav"), Path("tone.alw")), S_OK);
        // Writes over the back.wav of the first codec, so the measurement after it belongs to
        // A-law.
        ASSERT_EQ(m_converter->ALawToWave(Path("tone.alw"), Path("back.wav")), S_OK);
        EXPECT_NEAR(PeakFrequency(Path("back.wav")), 1000.0, 5.0);
    }
}

// The class is free-threaded: one object converts on several threads at
// once, each conversion as it would alone.
class VoiceConvertThreads : public VoiceConvertServer {};

TEST_F(VoiceConvertThreads, OneObjectConvertsOnFourThreadsAtOnce) {
    WriteFile(Path("tone.wav"),
              WaveBytes({22050, 1, 16}, voice_test::Tone(700, 22050, 44100, 9000)));
    // The files to compare with are made first, while no other conversion runs.
    ASSERT_EQ(m_converter->WaveToRockwell(Path("tone.wav"), Path("alone.rw4"), VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_converter->WaveToALaw(Path("tone.wav"), Path("alone.alw")), S_OK);
    // Sized before the threads start, so the vector never moves and each thread writes only its
    // own two places: thread 3 has 6 and 7. No lock is needed. E_FAIL stands in any place that was
    // not written.
    std::vector<HRESULT> results(8, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The number is captured by value because the loop goes on changing i while the thread
        // runs. The rest is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            results[2 * i] =
                m_converter->WaveToRockwell(Path("tone.wav"), Path(n + ".rw4"), VARIANT_TRUE);
            results[2 * i + 1] = m_converter->WaveToALaw(Path("tone.wav"), Path(n + ".alw"));
        });
    }
    // The results and files may only be read after every join; a std::thread destroyed without one
    // would also end the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(results[2 * i], S_OK);
        EXPECT_EQ(results[2 * i + 1], S_OK);
        // The whole files are compared, so state shared between two conversions would show as
        // differing bytes even where both report S_OK.
        EXPECT_EQ(voice_test::ReadFile(Path(n + ".rw4")), voice_test::ReadFile(Path("alone.rw4")));
        EXPECT_EQ(voice_test::ReadFile(Path(n + ".alw")), voice_test::ReadFile(Path("alone.alw")));
    }
}

} // namespace
