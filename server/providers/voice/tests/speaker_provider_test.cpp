// The local speaker provider on the test's own sound device: named WAV files
// of the speech folder, the announcement of a standard message converted by
// the voice converter, speech by a test converter on a private bus, and
// asynchronous sounds that follow one another whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_in_process.h"
#include "platform/com_local_server.h"
#include "platform/com_tts.h"
#include "platform/tests/support/private_bus.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/voice/service_provider_spkr.h"
#include "server/providers/voice/sound_queue.h"
#include "server/providers/voice/tests/sound_device_fixture.h"
#include "server/providers/voice/voice_files.h"

namespace {

// A converter of this process that writes a short WAV file for every text
// and keeps the last text.
class RecordingConverter final : public platform::IComBusObject, public platform::IComClassFactory {
public:
    // No further interface is offered. The out pointer is cleared before the refusal, so a caller
    // that looks only at the pointer finds null.
    HRESULT QueryInterface(std::string_view, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the fixture owns the converter as a member: no Release may
    // destroy it.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // The factory hands out itself, so each instance is this same object and the test can read
    // `lastText` from its own member.
    HRESULT CreateInstance(const platform::ComCaller&, platform::IComBusObject** object) override {
        *object = this;
        return S_OK;
    }
    // The method is chosen by name. A name other than the two below is answered with S_OK and no
    // output.
    HRESULT Invoke(const platform::ComCaller&, std::string_view, std::string_view method,
                   const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>& out) override {
        if (method == "IsAvailable") {
            out.emplace_back(static_cast<std::int32_t>(S_OK));
            return S_OK;
        }
        if (method == "ConvertTextToWave") {
            // The lock pairs with the one the test takes to read `lastText`, since the call is
            // served on another thread.
            const std::lock_guard lock(mutex);
            lastText = std::get<std::string>(in.at(0));
            // Argument 0 is the text and argument 3 the path of the file to write. The stream is a
            // temporary, so the file is closed and complete before the reply goes out.
            std::ofstream(std::get<std::string>(in.at(3)), std::ios::binary) << wave;
        }
        return S_OK;
    }
    void SetEventChannel(platform::IComEventChannel*) override {}

    std::mutex mutex;
    std::string lastText;
    std::string wave;
};

// The names in `folder` that begin with "SPKR", without their path. A folder that does not open
// gives an empty list, the same as one without such files.
std::vector<std::string> SpeakerFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // With start position 0, rfind only tests the beginning: "SPKR0001.WAV" matches,
            // "xSPKR" does not.
            if (name.rfind("SPKR", 0) == 0) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

class SpeakerProviderTest : public SoundDeviceFixture {
protected:
    // The base class comes first because it writes the device's configuration. Both folders exist
    // before the provider is created, and TMPDIR was already set when the members were
    // constructed.
    void SetUp() override {
        SoundDeviceFixture::SetUp();
        std::filesystem::create_directories(speech);
        std::filesystem::create_directories(tmp);
        provider = std::make_unique<CServiceProviderSPKR>();
        provider->SetSpeechFolder(speech);
    }
    // The order matters: the provider goes first, while a converter can still answer it, then the
    // serving thread ends, and the base class frees the sound configuration last, when the
    // provider no longer uses it.
    void TearDown() override {
        provider.reset();
        serving = false;
        // Tests without ServeConverter have no thread, and join would throw. A thread that runs
        // must be joined here, because destroying a joinable std::thread ends the process.
        if (server.joinable()) {
            server.join();
        }
        SoundDeviceFixture::TearDown();
    }

    // False means that no daemon is installed, and the caller skips its test. A daemon that does
    // not start is recorded as a failure instead.
    bool StartBus() {
        if (!PrivateBus::DaemonFound()) {
            return false;
        }
        EXPECT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy)))
            << bus.LastError();
        provider->SetSpeechBus(bus.Location());
        return true;
    }
    // Needs a started bus. The class is opened on the test's thread before the serving thread
    // exists, so a call sent after the return finds the converter.
    void ServeConverter() {
        platform::ComServedClass served;
        served.info = platform::TtsClassInfo(std::string());
        served.interfaces = {platform::TtsBusInterface()};
        served.factory = &converter;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(local.Open(bus.Location(), served).ok());
        serving = true;
        server = std::thread([this] {
            while (serving) {
                // The pause is taken only when nothing was processed, so waiting calls are handled
                // one after another without delay.
                if (local.Process(16) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            local.Close();
        });
    }

    // CheckCall, SendCall and Run until the call ends (bounded in real time,
    // for the workers' threads); the result, or -1 when CheckCall refused.
    std::int32_t Send(const std::string& message, const std::string& name = "Hall",
                      const std::string& tts = std::string()) {
        CReceiver receiver;
        receiver.m_name = name;
        receiver.m_providerType = CServiceProviderSPKR::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", "", "-", false);
        CPageCall call;
        call.SetReceiver(&receiver);
        call.m_messageText = message;
        // Without a prefix the attribute is not set at all, which differs from setting it to an
        // empty text.
        if (!tts.empty()) {
            call.m_attributes.SetAt("TTS", tts);
        }
        if (!provider->CheckCall(call)) {
            errorText = provider->GetErrorText();
            return -1;
        }
        provider->SendCall(call);
        // The limit is looked at only after a Run that returned false, so a call that ends in its
        // first turn cannot time out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!provider->Run()) {
            if (std::chrono::steady_clock::now() > until) {
                return ProviderLineRig::kDriveTimedOut;
            }
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        errorText = provider->GetErrorText();
        return provider->GetResult();
    }
    // Waits up to 2000 times 2 ms, about 4 seconds. The queue is asked once more at the end, so a
    // sound that finishes during the last pause still counts.
    bool WaitForSilence() {
        for (int i = 0; i < 2000 && !provider->GetSoundQueue().IsIdle(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return provider->GetSoundQueue().IsIdle();
    }

    using ProviderLineRig = provider_test::ProviderLineRig;
    ProviderLineRig rig;
    // `folder` belongs to the base class and is therefore constructed already. `tmp` has to stay
    // above `tmpdir`, which is initialized from it.
    std::string speech = folder.Path("Speech");
    std::string tmp = folder.Path("tmp");
    ScopedEnvironmentVariable tmpdir{"TMPDIR", tmp};
    ScopedEnvironmentVariable classes{"XDG_DATA_HOME", folder.Root()};
    PrivateBus bus;
    RecordingConverter converter;
    platform::ComLocalServer local;
    // Cleared by the test's thread and read by the serving thread, hence atomic.
    std::atomic<bool> serving{false};
    std::thread server;
    std::unique_ptr<CServiceProviderSPKR> provider;
    std::string errorText;
    int turns = 0;
};

TEST_F(SpeakerProviderTest, TheConstantsOfTheType) {
    EXPECT_EQ(provider->GetTypeId(), 37);
    EXPECT_EQ(provider->GetName(), "Speaker");
    EXPECT_EQ(provider->GetDisplayName(), "Local Speaker");
    // 32 is 1 << 5, a single bit of the mask.
    EXPECT_EQ(provider->GetLineKindMask(), 32U);
    EXPECT_EQ(provider->GetDefaultAccessNumber().GetCountryCode(), "-");
    EXPECT_EQ(provider->GetAccessNumber().GetNumber(), "-");
}

TEST_F(SpeakerProviderTest, NamedWaveFilesOfTheSpeechFolder) {
    const std::string samples = Samples(9000, 4);
    WriteWave(speech + "/hello.wav", samples);
    EXPECT_EQ(Send("hello.wav"), 0) << errorText;
    EXPECT_TRUE(provider->GetTemporaryFile().empty());
    // The device collects raw samples, so the WAV header must not appear in the output.
    EXPECT_EQ(ReadFile(OutputPath()), samples);

    // The third name would lead to the existing hello.wav, so its refusal is about the path in the
    // name and not about a missing file.
    const struct {
        const char* message;
        const char* text;
    } refused[] = {
        {"gone.WAV", "gone.WAV"},
        {"/etc/x.wav", "no file name of the speech folder"},
        {"../Speech/hello.wav", "no file name of the speech folder"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        // Send gives -1 when CheckCall refuses. 17 therefore shows that the call was accepted and
        // failed while it ran.
        EXPECT_EQ(Send(c.message), 17);
        EXPECT_NE(errorText.find(c.text), std::string::npos) << errorText;
    }
    EXPECT_TRUE(SpeakerFiles(tmp).empty());
}

// Both failures end with result 6, so only the error text tells a bad file from a device that does
// not open.
TEST_F(SpeakerProviderTest, AFileThatIsNoWaveEndsTheCallWithTheDevicesText) {
    std::ofstream(speech + "/broken.wav") << "not a wave";
    EXPECT_EQ(Send("broken.wav"), 6);
    EXPECT_NE(errorText.find("no WAV file to play"), std::string::npos) << errorText;
    // WriteConfig also frees ALSA's loaded configuration, otherwise the next opening could still
    // use the old device. The file played next is a valid WAV, which leaves the device as the
    // cause.
    WriteConfig("pcm.!default { type hw card 97 }\n");
    WriteWave(speech + "/fine.wav", Samples(100, 1));
    EXPECT_EQ(Send("fine.wav"), 6);
    EXPECT_NE(errorText.find("does not open"), std::string::npos) << errorText;
}

// The bus runs but nobody serves the converter's class. The error text is then the message itself.
TEST_F(SpeakerProviderTest, WithoutAConverterATextThatIsNoStandardMessageIs17) {
    if (!StartBus()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    EXPECT_EQ(Send("Pressure high in hall 3"), 17);
    EXPECT_EQ(errorText, "Pressure high in hall 3");
}

TEST_F(SpeakerProviderTest, TheAnnouncementOfAStandardMessageIsConverted) {
    auto library = platform::ComInProcessLibrary::Load(ULMORA_LIBRARY);
    ASSERT_TRUE(library.ok()) << (library.ok() ? "" : library.error());
    ASSERT_EQ(library.value()->RegisterServer(), S_OK);
    // The announcement as the voice modems' format, made from a WAV file.
    WriteWave(folder.Path("tone.WAV"), Samples(8000, 9));
    platform::ComInProcessLoader loader(false);
    // The announcement's file is named after the message's number in eight hex digits: 0x1A2B
    // becomes 00001A2B.spc.
    ASSERT_TRUE(ConvertVoiceFile(loader, folder.Path("tone.WAV"), speech + "/00001A2B.spc",
                                 kVoiceFileRockwell, false, false));
    CStdMessage message;
    message.m_number = 0x1A2B;
    message.m_text = "Boiler alarm";
    rig.Setup().SetStdMessages({message});
    // The text only begins with the standard message "Boiler alarm"; the words after it do not
    // prevent the match.
    EXPECT_EQ(Send("Boiler alarm in hall 3"), 0) << errorText;
    EXPECT_EQ(provider->GetMessage(), speech + "/00001A2B.spc");
    EXPECT_EQ(provider->GetTemporaryFile().rfind(provider->GetTemporaryFolder() + "/SPKR", 0), 0U);
    // The sound went from WAV to the modem format and back, so its bytes are not compared, only
    // that there are more than the 8000 of the source.
    EXPECT_GT(ReadFile(OutputPath()).size(), 8000U);
    provider->Stop();
    EXPECT_TRUE(SpeakerFiles(provider->GetTemporaryFolder()).empty());
}

TEST_F(SpeakerProviderTest, TheTtsAttributeIsSpokenBeforeTheText) {
    if (!StartBus()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const std::string samples = Samples(4000, 2);
    // Set before the serving thread starts, so no lock is needed here.
    converter.wave = MakeWave(samples);
    ServeConverter();
    EXPECT_EQ(Send("Boiler hot", "Hall", "Attention: "), 0) << errorText;
    {
        const std::lock_guard lock(converter.mutex);
        // The attribute is put directly before the text. The blank between them comes from the
        // attribute's own end.
        EXPECT_EQ(converter.lastText, "Attention: Boiler hot");
    }
    EXPECT_EQ(ReadFile(OutputPath()), samples);
    // Copied because the last check needs the path after the provider is gone. The file lasts
    // until Stop, the folder until the provider's destruction.
    const std::string folderOfFiles = provider->GetTemporaryFolder();
    EXPECT_EQ(SpeakerFiles(folderOfFiles).size(), 1U);
    provider->Stop();
    EXPECT_TRUE(SpeakerFiles(folderOfFiles).empty());
    provider.reset();
    EXPECT_FALSE(std::filesystem::exists(folderOfFiles));
}

TEST_F(SpeakerProviderTest, AsynchronousSoundsFollowOneAnotherWhole) {
    // The device's output is a pipe the test reads, so a sound cannot end
    // before the test takes it.
    WriteConfig(FileDevice(true));
    // The pipe has to exist before the first sound, or the file plugin would create an ordinary
    // file under that name.
    ASSERT_EQ(::mkfifo(OutputPath().c_str(), 0600), 0);
    // With O_NONBLOCK the reading end opens at once without a writer, and once it is open the
    // device's own opening for writing does not block.
    const int reader = ::open(OutputPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // 200000 bytes are more than a pipe holds by default on Linux (65536), so the first sound
    // stays unfinished until the test reads. The different seeds make mixed or swapped sounds
    // visible.
    const std::string first = Samples(200000, 5);
    // An odd size gives the file a pad byte, which must not be heard.
    const std::string second = Samples(30001, 8);
    WriteWave(speech + "/first.wav", first);
    WriteWave(speech + "/second.wav", second);

    // For the receiver "Hall!" the call ends with 0 while its sound is still in the queue, as the
    // next check shows.
    EXPECT_EQ(Send("first.wav", "Hall!"), 0) << errorText;
    EXPECT_FALSE(provider->GetSoundQueue().IsIdle());
    EXPECT_EQ(Send("second.wav", "Hall!"), 0) << errorText;
    EXPECT_FALSE(provider->GetSoundQueue().IsIdle());

    std::string heard;
    char block[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard.size() < first.size() + second.size() &&
           std::chrono::steady_clock::now() < until) {
        // 0 means that no writer has the pipe open, and -1 that there is nothing to read yet.
        // Either can occur before or between the sounds, so both are waited out and not taken as
        // the end.
        const ssize_t n = ::read(reader, block, sizeof block);
        if (n > 0) {
            heard.append(block, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ::close(reader);
    // Compared inside EXPECT_TRUE so that a failure prints the size, not 230001 bytes of sound.
    EXPECT_TRUE(heard == first + second) << heard.size();
    EXPECT_TRUE(WaitForSilence());
}

} // namespace

namespace {

// The queue by itself, without provider, bus or converter.
class SoundQueueTest : public SoundDeviceFixture {};

TEST_F(SoundQueueTest, AQueuedSoundIsPlayedWholeAfterItsFileIsRemoved) {
    const std::string samples = Samples(50000, 6);
    const std::string path = folder.Path("SPKR0001.WAV");
    WriteWave(path, samples);
    CSoundQueue queue;
    std::string error;
    // Ticket 0 means refused, with the reason in `error`. The file is removed right after the
    // return, so the queue may not depend on its name later.
    const std::uint64_t ticket = queue.Enqueue(path, error);
    ASSERT_NE(ticket, 0U) << error;
    std::filesystem::remove(path);
    std::optional<std::string> result;
    for (int i = 0; i < 2000 && !result; ++i) {
        // Poll gives nothing while the sound is open and then its error text, empty for success.
        // The loop stops at the first answer and keeps it.
        result = queue.Poll(ticket);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "");
    EXPECT_EQ(ReadFile(OutputPath()), samples);
    // The same path, now without a file, is refused at once and not through a later Poll.
    EXPECT_EQ(queue.Enqueue(path, error), 0U);
    EXPECT_NE(error.find("does not open"), std::string::npos) << error;
}

} // namespace
