// The converter on a private bus: in this process (its idle end on a clock
// the test moves, the renewed search) and as the program the bus starts
// after "RegServer" (the files, the samples against the library's own
// program (exact for the first text of a process), the pauses, two clients at once, a client that
// leaves).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "components/sonelk/sonelk_app.h"
#include "components/sonelk/sonelk_server.h"
#include "components/sonelk/tests/tts_support.h"
#include "platform/com_bus_client.h"
#include "platform/com_tts.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComBusClient;
using platform::ComValue;

// Finds the bus description of a method by its name. An unknown name throws, so a misspelt one
// fails the test instead of calling something else.
const platform::ComBusMethod& Method(const char* name) {
    for (const platform::ComBusMethod& method : platform::TtsBusInterface().methods) {
        if (method.name == name) {
            return method;
        }
    }
    throw std::logic_error(name);
}

// Waits for the deferred reply, so the file can be read as soon as S_OK is back. The answer is the
// HRESULT alone; `out` is not looked at.
HRESULT Convert(ComBusClient& client, const std::string& text, int language, int gender,
                const std::string& path) {
    std::vector<ComValue> out;
    return client.Call(platform::TtsBusInterface().name, Method("ConvertTextToWave"),
                       {text, language, gender, path}, out);
}

// Two results are folded into one: a failed call returns its own code, otherwise the first
// returned value is the answer, S_OK or S_FALSE. A reply without a value counts as E_FAIL.
HRESULT IsAvailable(ComBusClient& client) {
    std::vector<ComValue> out;
    const HRESULT hr =
        client.Call(platform::TtsBusInterface().name, Method("IsAvailable"), {}, out);
    if (FAILED(hr)) {
        return hr;
    }
    return out.empty() ? E_FAIL : std::get<std::int32_t>(out.front());
}

// Runs the server inside the test process, so a test can read its search count and idle flag
// directly while a client talks to it over the private bus.
class TtsInProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.Start()) << bus.LastError();
        // The class is published before any serving thread exists; a test starts that thread
        // itself with the keep-alive it needs.
        ASSERT_TRUE(server.Open(bus.Location()).ok());
    }
    // Runs after a skipped or failed set-up as well, when there may be no thread to join. The stop
    // flag has to come first, or the join would wait for the keep-alive to run out.
    void TearDown() override {
        stop = true;
        if (serving.joinable()) {
            serving.join();
        }
    }
    void ServeOnThread(std::chrono::milliseconds keepAlive) {
        serving = std::thread([this, keepAlive] {
            server.Serve(stop, keepAlive);
            // Set only once Serve has returned, so it tells the test that the loop itself has
            // ended.
            ended = true;
        });
    }

    // Members are destroyed in reverse order, so the server goes while its bus is still running.
    PrivateBus bus;
    TempFolder folder;
    CSonelkServer server;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread serving;
};

TEST_F(TtsInProcessTest, ALanguageWithoutAVoiceFailsAfterTwoSearches) {
    // An hour, so that the idle end cannot interfere with this test.
    ServeOnThread(std::chrono::hours(1));
    auto client = ComBusClient::Create(bus.Location(), kTtsProgId);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(IsAvailable(*client.value()), S_OK);
    // Read after IsAvailable, so that a search made by that call is not counted below.
    const int before = server.GetEngines().GetSearchCount();
    EXPECT_EQ(Convert(*client.value(), "Hallo", 0x007F, 2, folder.Path("none.wav")), E_FAIL);
    // One search for each attempt: the first failure empties the map and searches afresh, the
    // second one answers. Any other difference would mean a missing or an extra retry.
    EXPECT_EQ(server.GetEngines().GetSearchCount(), before + 2);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("none.wav")));
    // Hostile texts: a clear error, and the next conversion is whole.
    EXPECT_EQ(Convert(*client.value(), std::string(100000, 'a'), 0x0407, 2, folder.Path("big.wav")),
              E_FAIL);
    // 20000 characters are above kMaxTextCharacters (16384), so the server refuses the text
    // itself, with E_INVALIDARG and not the E_FAIL of a failed conversion.
    EXPECT_EQ(Convert(*client.value(), std::string(20000, 'a'), 0x0407, 2, folder.Path("big.wav")),
              E_INVALIDARG);
    EXPECT_EQ(Convert(*client.value(), "Hallo", 0x0407, 2, "relative.wav"), E_INVALIDARG);
    // The number is cut to kMaxPauseMs, 10000 ms, and the conversion still succeeds.
    EXPECT_EQ(Convert(*client.value(), "a\\pau=999999999\\b", 0x0407, 2, folder.Path("p.wav")),
              S_OK);
    const WaveSamples paused = ReadWaveSamples(folder.Path("p.wav"));
    // The pause alone is 220500 samples; the upper bound of 264600 leaves two seconds for the
    // spoken "a" and "b".
    EXPECT_GE(paused.samples.size(), 22050U * 10U);
    EXPECT_LT(paused.samples.size(), 22050U * 12U);
    // The dialogs show nothing and answer S_OK, with a voice or without.
    std::vector<ComValue> out;
    EXPECT_EQ(client.value()->Call(platform::TtsBusInterface().name, Method("ShowGeneralDialog"),
                                   {0, 0x007F, 2}, out),
              S_OK);
    EXPECT_EQ(client.value()->Call(platform::TtsBusInterface().name, Method("ShowLexiconDialog"),
                                   {0, 0x0407, 2}, out),
              S_OK);
}

TEST_F(TtsInProcessTest, EndsAMinuteAfterTheLastReleaseOnTheTestsClock) {
    ManualClock clock;
    ServeOnThread(CSonelkServer::kKeepAlive);
    auto client = ComBusClient::Create(bus.Location(), kTtsProgId);
    ASSERT_TRUE(client) << client.error();
    // Twice the keep-alive time, so only the object the client holds can be keeping the server up.
    clock.Advance(120000);
    // A real sleep, which gives the serving thread time to act on the moved clock; that nothing
    // ends can only be seen by waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(ended) << "a client holds an object";
    client.value()->Release();
    // The waiting limits use the steady clock, since the test's clock moves only when told to.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The server must have noticed the release before the clock moves on. Otherwise its idle time
    // could start after the 59 seconds, and the 2 seconds added later would not reach the
    // keep-alive.
    while (!server.IsIdle() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    clock.Advance(59000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(ended) << "59 s after the release";
    // 59000 + 2000 = 61000 ms, just past the keep-alive of 60000 ms.
    clock.Advance(2000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
}

// The program, started by the bus from the service file RegServer wrote.
class TtsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        std::filesystem::create_directories(folder.Path("data"));
        // Registration comes before the bus starts, because the bus is pointed at the folder in
        // which this writes the service file.
        ASSERT_EQ(Run(std::string(SONELK_PROGRAM) + " /RegServer"), 0);
        serviceFile = folder.Path("data/dbus-1/services/" +
                                  platform::ComLocalServerBusName(kTtsProgId) + ".service");
        ASSERT_TRUE(std::filesystem::exists(serviceFile));
        ASSERT_TRUE(
            bus.Start("session", std::string(PrivateBus::kSessionPolicy) + "  <servicedir>" +
                                     folder.Path("data/dbus-1/services") + "</servicedir>\n"))
            << bus.LastError();
    }
    // Returns the exit status and drops the output. XDG_DATA_HOME is set for this one command,
    // which keeps the registration inside the temporary folder.
    int Run(const std::string& command) {
        int status = 0;
        (void)ShellOutput("XDG_DATA_HOME=" + folder.Path("data") + " " + command + " 2>&1",
                          &status);
        return status;
    }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value; callers have to
    // check for null themselves.
    std::unique_ptr<ComBusClient> NewClient() {
        auto client = ComBusClient::Create(bus.Location(), kTtsProgId, std::chrono::seconds(20));
        EXPECT_TRUE(client) << (client ? "" : client.error());
        return client ? std::move(client.value()) : nullptr;
    }

    TempFolder folder;
    // Set when the fixture is made, so it is in place before SetUp starts the bus. IsAvailable
    // asks for a voice of the system's language, here German.
    ScopedEnvironmentVariable language{"LANG", "de_DE.UTF-8"};
    PrivateBus bus;
    std::string serviceFile;
};

TEST_F(TtsProgramTest, TheBusStartsItAndTextsBecomeTheLibrarysOwnSamples) {
    std::unique_ptr<ComBusClient> client = NewClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(IsAvailable(*client), S_OK);
    struct Case {
        const char* text;
        int language;
        const char* voice;
    };
    const Case cases[] = {{"Brandalarm in Halle drei, bitte sofort melden.", 0x0407, "gmw/de"},
                          {"Fire alarm in hall three.", 0x0409, "gmw/en-US"}};
    for (const Case& c : cases) {
        // Dropping the four characters "gmw/" leaves de.WAV and en-US.WAV, so no folder is needed
        // for the voice's prefix.
        const std::string ours = folder.Path(std::string(c.voice).substr(4) + ".WAV");
        ASSERT_EQ(Convert(*client, c.text, c.language, 2, ours), S_OK) << client->GetLastError();
        struct stat info {};
        ASSERT_EQ(::stat(ours.c_str(), &info), 0);
        // The mode mkostemp gave the temporary file stays with it through the rename.
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        const std::string theirs = ours + ".ref.wav";
        if (::access("/usr/bin/espeak-ng", X_OK) == 0) {
            // The same settings as Convert computes in whole numbers: 175 * 10 / 12 = 145 for the
            // rate and 100 * 3 / 4 = 75 for the volume.
            ASSERT_EQ(Run(std::string("/usr/bin/espeak-ng -v ") + c.voice + " -s 145 -a 75 -w " +
                          theirs + " '" + c.text + "'"),
                      0);
            const WaveSamples expected = ReadWaveSamples(theirs);
            const WaveSamples got = ReadWaveSamples(ours);
            ASSERT_TRUE(got.ok && expected.ok);
            EXPECT_EQ(got.sampleRate, expected.sampleRate);
            // `c` refers to the array element itself, so comparing addresses singles out the first
            // text, the only one whose samples must match exactly.
            if (&c == &cases[0]) {
                EXPECT_EQ(got.samples, expected.samples) << c.text;
            } else {
                // The library's sound generator carries a few samples of
                // phase from one text to the next within a process.
                EXPECT_NEAR(static_cast<double>(got.samples.size()),
                            static_cast<double>(expected.samples.size()), 64.0)
                    << c.text;
            }
        }
        if (::access("/usr/bin/soxi", X_OK) == 0) {
            EXPECT_EQ(ShellOutput("/usr/bin/soxi -c " + ours + " 2>&1"), "1\n");
            EXPECT_EQ(ShellOutput("/usr/bin/soxi -b " + ours + " 2>&1"), "16\n");
        }
        // A second reader, Python's wave module, parses the header: 1 channel, 2 bytes a sample,
        // 22050 Hz, and more than 10000 frames, so the file is not just a header.
        const std::string python =
            ShellOutput("python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                        "w.getnframes() > 10000)\" " +
                        ours + " 2>&1");
        EXPECT_EQ(python, "1 2 22050 True\n");
    }

    // "\pau=300\" adds exactly 300 ms between the two parts.
    ASSERT_EQ(Convert(*client, "Eins", 0x0407, 2, folder.Path("a.wav")), S_OK);
    ASSERT_EQ(Convert(*client, "zwei", 0x0407, 2, folder.Path("b.wav")), S_OK);
    ASSERT_EQ(Convert(*client, "Eins\\pau=300\\zwei", 0x0407, 2, folder.Path("ab.wav")), S_OK);
    // The parts spoken singly are the measure: the joined text should be as long as both plus
    // 22050 * 300 / 1000 = 6615 samples. The tolerance of 64 samples is about 3 ms.
    const std::size_t apart = ReadWaveSamples(folder.Path("a.wav")).samples.size() +
                              ReadWaveSamples(folder.Path("b.wav")).samples.size();
    EXPECT_NEAR(static_cast<double>(ReadWaveSamples(folder.Path("ab.wav")).samples.size()),
                static_cast<double>(apart + 22050 * 300 / 1000), 64.0);

    client->Release();
    // Registered with a slash and removed with a dash in lower case, so both spellings of the
    // switch are exercised.
    ASSERT_EQ(Run(std::string(SONELK_PROGRAM) + " -unregserver"), 0);
    EXPECT_FALSE(std::filesystem::exists(serviceFile));
}

TEST_F(TtsProgramTest, TwoClientsAtOnceGetWholeFilesAndALeavingClientHarmsNone) {
    std::unique_ptr<ComBusClient> probe = NewClient();
    ASSERT_TRUE(probe);
    // Spoken alone, before any other client exists, as the length the later results are held
    // against.
    ASSERT_EQ(Convert(*probe, "Wartung in Halle vier.", 0x0407, 2, folder.Path("ref.wav")), S_OK);
    const std::vector<std::int16_t> reference = ReadWaveSamples(folder.Path("ref.wav")).samples;
    ASSERT_FALSE(reference.empty());

    // A client sends a long text and leaves before its answer.
    {
        auto object = ComBusClient::Create(bus.Location(), kTtsProgId, std::chrono::seconds(20));
        ASSERT_TRUE(object);
        // A copy, so that the short timeout stays out of the shared description the other calls
        // use.
        platform::ComBusMethod hasty = Method("ConvertTextToWave");
        hasty.timeout = std::chrono::milliseconds(50);
        std::vector<ComValue> out;
        std::string text;
        // 200 times 26 characters is 5200, below the text limit, so the request is accepted and
        // takes far longer to answer than the client's 50 ms.
        for (int i = 0; i < 200; ++i) {
            text += "Brandalarm in Halle drei. ";
        }
        // This E_FAIL comes from the client's own timeout; the server may still be speaking when
        // the block ends and the client goes.
        EXPECT_EQ(
            object.value()->Call("ITTS", hasty, {text, 0x0407, 2, folder.Path("left.wav")}, out),
            E_FAIL);
    }

    // Each thread writes only its own slot and the test reads them after the joins, so no lock is
    // needed. The answers start as E_FAIL, so a client that could not be made shows up as a
    // failure.
    std::vector<std::int16_t> results[2];
    HRESULT answers[2] = {E_FAIL, E_FAIL};
    std::thread clients[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = std::thread([&, i] {
            auto client =
                ComBusClient::Create(bus.Location(), kTtsProgId, std::chrono::seconds(20));
            if (!client) {
                return;
            }
            const std::string path = folder.Path("both" + std::to_string(i) + ".wav");
            answers[i] = Convert(*client.value(), "Wartung in Halle vier.", 0x0407, 2, path);
            results[i] = ReadWaveSamples(path).samples;
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i], S_OK);
        // Whole: as long as the same text alone, give or take the
        // generator's phase (tens of samples, where a cut file loses more).
        EXPECT_NEAR(static_cast<double>(results[i].size()), static_cast<double>(reference.size()),
                    64.0)
            << i;
    }
    // The first client's object still answers, so the server lived through both the departure and
    // the parallel conversions.
    EXPECT_EQ(IsAvailable(*probe), S_OK);
}

} // namespace
