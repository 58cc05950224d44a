// The text-to-speech client against the real converter started by the bus,
// and against a test converter of this process (one that has no engine,
// one that never answers a conversion).
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com_local_server.h"
#include "platform/com_tts.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"
#include "server/providers/voice/speech_converter_client.h"
#include "server/providers/voice/voice_call_media.h"
#include "server/providers/voice/voice_files.h"
#include "server/providers/voice/voice_prompts.h"

namespace {

// A converter of this process: IsAvailable answers `available`; a
// conversion is answered never (its reply is kept) or as `converted`.
class TestConverter final : public platform::IComBusObject, public platform::IComClassFactory {
public:
    // The out pointer is cleared before the refusal, so no caller is left with an undefined
    // pointer.
    HRESULT QueryInterface(std::string_view, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Constant counts: the fixture owns the converter, and releasing it must not delete it.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // Every client gets this same object, so the test sees all conversions in one counter.
    HRESULT CreateInstance(const platform::ComCaller&, platform::IComBusObject** object) override {
        *object = this;
        return S_OK;
    }
    HRESULT Invoke(const platform::ComCaller&, std::string_view, std::string_view method,
                   const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>& out) override {
        // The call itself succeeds and the availability travels as an output value, so S_FALSE
        // reaches the client as an answer and not as a failed call.
        if (method == "IsAvailable") {
            out.emplace_back(static_cast<std::int32_t>(available));
            return S_OK;
        }
        if (method == "ConvertTextToWave") {
            // Counted before the cases below, so conversions that fail or stay unanswered count as
            // well.
            ++conversions;
            {
                // The inner block keeps the lock to the copy of the text; the reply is made
                // without it.
                std::lock_guard<std::mutex> lock(mutex);
                lastText = std::get<std::string>(in.at(0));
            }
            if (fail) {
                return E_FAIL;
            }
            if (answerNever) {
                // The deferred reply takes the place of the one that would follow from S_OK. As
                // long as the pointer is in `held`, the client goes on waiting.
                held.push_back(platform::DeferComReply());
                return S_OK;
            }
            return S_OK;
        }
        return S_OK;
    }
    void SetEventChannel(platform::IComEventChannel*) override {}

    // `available` and `answerNever` are plain values and have to be set before ServeTestConverter
    // starts its thread. `fail` is atomic because a test changes it while the thread serves.
    HRESULT available = S_OK;
    bool answerNever = false;
    std::atomic<bool> fail{false};
    std::mutex mutex;
    std::string lastText;
    std::atomic<int> conversions{0};
    // Touched by the serving thread alone, which adds in Invoke and clears before it ends, so it
    // needs no lock.
    std::vector<std::shared_ptr<platform::ComDeferredReply>> held;
};

class SpeechConverterTestBus : public ::testing::Test {
protected:
    // A skip here also skips the test's body. The bus gets an additional service folder below the
    // test's own folder, so it can start a converter registered there; tests that register none
    // have nothing to start.
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(
            bus.Start("session", std::string(PrivateBus::kSessionPolicy) + "  <servicedir>" +
                                     folder.Path("data/dbus-1/services") + "</servicedir>\n"))
            << bus.LastError();
    }
    // The flag is cleared before the join, or the loop would not end. Tests that served no
    // converter have no thread to join.
    void TearDown() override {
        serving = false;
        if (server.joinable()) {
            server.join();
        }
    }
    // Needs a started bus. The class is opened before the thread starts, so clients created after
    // the return already find it; settings such as `available` must be made before the call.
    void ServeTestConverter() {
        platform::ComServedClass served;
        served.info = platform::TtsClassInfo(std::string());
        served.interfaces = {platform::TtsBusInterface()};
        served.factory = &converter;
        ASSERT_TRUE(local.Open(bus.Location(), served).ok());
        serving = true;
        server = std::thread([this] {
            while (serving) {
                // Sleeps only when no message was handled, so waiting calls do not add up pauses.
                if (local.Process(16) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            // The kept replies are dropped before the connection they belong to is closed, and on
            // the thread that collected them.
            converter.held.clear();
            local.Close();
        });
    }

    TempFolder folder;
    PrivateBus bus;
    TestConverter converter;
    // Declared after the bus and the converter, so it is destroyed before both of them.
    platform::ComLocalServer local;
    std::atomic<bool> serving{false};
    std::thread server;
};

// The three dialog calls return nothing to check; they pass by not throwing. No conversion is
// counted and no file appears.
TEST_F(SpeechConverterTestBus, WithoutAConverterEveryCallIsFalseAndNothingIsThrown) {
    SpeechConverterClient client(bus.Location());
    EXPECT_FALSE(client.IsAvailable());
    EXPECT_FALSE(client.ConvertTextToWave("Hallo", 1031, 2, folder.Path("x.wav")));
    client.ShowGeneralDialog(0, 1031, 2);
    client.ShowLexiconDialog(0, 1031, 2);
    client.ShowEngineDialog(0, 1031, 2);
    EXPECT_EQ(client.GetConversionCalls(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("x.wav")));
}

TEST_F(SpeechConverterTestBus, AConverterWithoutAnEngineGetsNoConversionCall) {
    // S_FALSE is a success code, so a test for failure alone would take it for an available
    // converter.
    converter.available = S_FALSE;
    ServeTestConverter();
    SpeechConverterClient client(bus.Location());
    EXPECT_FALSE(client.IsAvailable());
    EXPECT_FALSE(client.ConvertTextToWave("Hallo", 1031, 2, folder.Path("x.wav")));
    // Zero shows that the client itself refuses, after asking for availability, and sends no
    // conversion.
    EXPECT_EQ(converter.conversions, 0);
}

// What the voice calls ask before they speak: the worker's thread asks the
// converter, the engine's never waits for it.
TEST_F(SpeechConverterTestBus, TheWorkerTellsWhetherTheConverterIsThere) {
    // Waits for any answer, yes or no, for up to 20 seconds of real time. The final query is
    // returned, so an answer that arrives in the last pause counts.
    const auto answered = [](const SpeechConversionWorker& worker) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!worker.HasAnsweredAvailability() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return worker.HasAnsweredAvailability();
    };
    {
        // This worker asked while no converter was served. Its scope ends before one is, and a new
        // worker asks afresh below.
        SpeechConversionWorker none(bus.Location());
        ASSERT_TRUE(answered(none));
        EXPECT_FALSE(none.IsConverterAvailable());
        EXPECT_FALSE(CWorkerVoiceMedia(std::make_unique<SpeechConversionWorker>(bus.Location()))
                         .Language()
                         .languageId);
    }
    ServeTestConverter();
    auto worker = std::make_unique<SpeechConversionWorker>(bus.Location());
    ASSERT_TRUE(answered(*worker));
    EXPECT_TRUE(worker->IsConverterAvailable());
    // The media takes over the worker, and `worker` is null from here on.
    CWorkerVoiceMedia media(std::move(worker));
    EXPECT_TRUE(media.IsSpeechAvailable());
    SetSpeechLanguage(media.Language(), 1031, 1);
    // The language set on the media wins over the arguments: asked with 2057 and gender 2, the
    // request carries 1031 and 1.
    const SpeechConversionRequest request = MakeSpeechRequest(media, "Hallo", 2057, 2, "x.wav");
    EXPECT_EQ(request.languageId, 1031);
    EXPECT_EQ(request.gender, 1);
    // Making a request does not start it.
    EXPECT_EQ(converter.conversions, 0);
}

TEST_F(SpeechConverterTestBus, APolledConversionThatIsNeverAnsweredEndsAtItsDeadline) {
    converter.answerNever = true;
    ServeTestConverter();
    // Two clocks are at work: the polled deadline follows this one, which moves only through
    // Advance, while the wait for the converter below uses real time.
    ManualClock clock;
    // The worker's own call gives up after a second, so the test joins it soon.
    SpeechConversionWorker worker(bus.Location(), std::chrono::milliseconds(1000));
    const std::uint64_t ticket = worker.Start({"Hallo", 1031, 2, folder.Path("x.wav")});
    ASSERT_NE(ticket, 0U);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only when the converter has counted the call is the conversion known to be under way, so the
    // first Poll really sees an open one and not one that never left.
    while (converter.conversions == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // No value means still open. The manual clock has not moved, so the deadline cannot have
    // passed however long the wait took.
    EXPECT_EQ(worker.Poll(ticket), std::nullopt);
    // One unit past the limit, so the result does not depend on whether the limit itself already
    // counts as late.
    clock.Advance(kTtsConversionCallTimeout.count() + 1);
    EXPECT_EQ(worker.Poll(ticket), std::optional<bool>(false));
    EXPECT_EQ(worker.Poll(ticket), std::optional<bool>(false)) << "told once; then unknown";
}

TEST_F(SpeechConverterTestBus, SpeechModeSpeaksTheWholeValueIntoOneNewFile) {
    ServeTestConverter();
    SpeechConverterClient client(bus.Location());
    SpeechLanguage speech;
    SetSpeechLanguage(speech, 1031, 2);
    VoicePrompts voice(speech, &client);
    std::vector<std::string> files;
    // In speech mode the digits become one text for the converter, with the decimal sign as a word
    // of the language: 3.5 under 1031 gives "3, Komma, 5".
    ASSERT_TRUE(voice.SpeakDigits(folder.Root(), 3.5, -1, kVoiceFileWave, files));
    ASSERT_EQ(files.size(), 1U);
    // A match at position 0 means that the new file lies directly in the given folder and its name
    // begins with "TTS".
    EXPECT_EQ(files[0].rfind(folder.Path("TTS"), 0), 0U) << files[0];
    {
        std::lock_guard<std::mutex> lock(converter.mutex);
        EXPECT_EQ(converter.lastText, "3, Komma, 5");
    }
    SetSpeechLanguage(speech, 1033, 2);
    // Emptied so that the size below counts the file of the second call alone.
    files.clear();
    // The number is handed over as one text, not digit by digit, and the 3 adds no zeros: 12.5
    // stays "12.5".
    ASSERT_TRUE(voice.SpeakNumber(folder.Root(), 12.5, 3, kVoiceFileWave, files));
    ASSERT_EQ(files.size(), 1U);
    {
        std::lock_guard<std::mutex> lock(converter.mutex);
        EXPECT_EQ(converter.lastText, "12.5");
    }
    // A failed conversion: false, nothing listed, its new file gone.
    converter.fail = true;
    files.clear();
    // The files of the two earlier calls are still in the folder, so the number of entries is
    // compared with the one before the call and not with zero.
    const auto before = std::distance(std::filesystem::directory_iterator(folder.Root()), {});
    EXPECT_FALSE(voice.SpeakNumber(folder.Root(), 7, -1, kVoiceFileWave, files));
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Root()), {}), before);
}

// The real converter, registered in the test's folder and started by the bus.
class SpeechConverterProgramTest : public SpeechConverterTestBus {
protected:
    // The program registers itself before the bus starts, so its service file already lies in the
    // folder that the base class names to the bus. A failed registration ends SetUp before the bus
    // is started.
    void SetUp() override {
        std::filesystem::create_directories(folder.Path("data"));
        int status = 0;
        (void)ShellOutput("XDG_DATA_HOME=" + folder.Path("data") + " " + SONELK_PROGRAM +
                              " -RegServer 2>&1",
                          &status);
        ASSERT_EQ(status, 0);
        SpeechConverterTestBus::SetUp();
    }
    // The pid of the converter that owns the class's name now.
    pid_t ConverterPid() {
        // Each call opens its own connection to the bus. 0 means that there is no connection or
        // that nobody owns the name.
        auto connection = platform::BusConnection::Open(bus.Location());
        if (!connection) {
            return 0;
        }
        sd_bus_creds* creds = nullptr;
        pid_t pid = 0;
        // The credentials are filled in only on success, and the caller then owns a reference that
        // has to be released. On failure `pid` keeps its 0.
        if (sd_bus_get_name_creds(connection.value().Native(),
                                  platform::ComLocalServerBusName(kTtsProgId).c_str(),
                                  SD_BUS_CREDS_PID, &creds) >= 0) {
            (void)sd_bus_creds_get_pid(creds, &pid);
            sd_bus_creds_unref(creds);
        }
        return pid;
    }
};

TEST_F(SpeechConverterProgramTest, ConvertsAndSurvivesTheConvertersEndThroughItsOneRetry) {
    SpeechConverterClient client(bus.Location());
    ASSERT_TRUE(client.IsAvailable()) << client.GetLastError();
    ASSERT_TRUE(client.ConvertTextToWave("Alarm in Halle drei", 1031, 2, folder.Path("a.wav")));
    // A size above 10000 bytes shows that speech was written and not just a header.
    EXPECT_GT(std::filesystem::file_size(folder.Path("a.wav")), 10000U);
    const pid_t pid = ConverterPid();
    ASSERT_GT(pid, 0);
    // SIGKILL leaves the converter no time to say goodbye, so the client learns of its end only
    // with its next call.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits until the bus no longer gives the killed process as the owner. Without this the next
    // call could still be sent to the dead converter. The pid 0 ends the loop as well.
    while (ConverterPid() == pid && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The same client object is used again: it has to get over the lost converter by itself, and
    // the different pid shows that the bus started a new one.
    EXPECT_TRUE(client.IsAvailable()) << client.GetLastError();
    EXPECT_NE(ConverterPid(), pid);

    // The polled form, on the engine's clock.
    SpeechConversionWorker worker(bus.Location());
    const std::uint64_t ticket = worker.Start({"Hallo", 1031, 2, folder.Path("b.wav")});
    std::optional<bool> outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The assignment is part of the condition: an empty result keeps polling, while any answer
    // ends the loop, a false one too, because the optional is tested and not the bool in it.
    while (!(outcome = worker.Poll(ticket)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(outcome, std::optional<bool>(true));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("b.wav")));
}

} // namespace
