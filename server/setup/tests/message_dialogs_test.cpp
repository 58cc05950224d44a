// The messages dialog on files only: the real voice converter (registered in
// the test's class folder), the real text-to-speech converter started by a
// private bus, the sound card through an ALSA configuration of the test's
// own (file plugin over the null device), the voice modem through the pty
// modem simulator of the provider rig. Also the record display's golden
// images and the text editor.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/com_in_process.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/voice/speech_recorder.h"
#include "server/providers/voice/tests/sound_device_fixture.h"
#include "server/providers/voice/wave_recorder.h"
#include "server/setup/message_dialogs.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/golden_image.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;
using setup_test::WhenModalShows;

namespace {

// Appends the lowest bytes of the value, least significant first, as RIFF files store numbers:
// 8000 is 0x1F40 and becomes 40 1F 00 00 with size 4. The size must not exceed 4, since shifting a
// 32-bit value by 32 is undefined.
void PutLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// `seconds` of a 16-bit mono tone at 8000 Hz.
std::string ToneWave(int seconds) {
    std::string data;
    for (int i = 0; i < 8000 * seconds; ++i) {
        // Eight samples up and eight down make a period of 16, a square wave of 500 Hz at 8000
        // samples a second. The cast wraps -6000 to 59536 (0xE890), so PutLittle writes 90 E8, its
        // 16-bit two's complement.
        PutLittle(data, static_cast<std::uint16_t>((i % 16 < 8 ? 6000 : -6000)), 2);
    }
    std::string form = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file. The header has 44 bytes, so 36 of
    // them count along with the data: one second has 16000 bytes of data and gives 16036.
    PutLittle(form, static_cast<std::uint32_t>(36 + data.size()), 4);
    form += "WAVEfmt ";
    // The format chunk has 16 bytes: PCM (1), one channel, 8000 samples a second, 16000 bytes a
    // second, 2 bytes a sample and 16 bits. The byte rate is the sample rate times the sample
    // size, so these values have to change together.
    PutLittle(form, 16, 4);
    PutLittle(form, 1, 2);
    PutLittle(form, 1, 2);
    PutLittle(form, 8000, 4);
    PutLittle(form, 16000, 4);
    PutLittle(form, 2, 2);
    PutLittle(form, 16, 2);
    form += "data";
    // This field lies at offset 40, which the test with the oversized file relies on when it
    // overwrites bytes 40 to 43.
    PutLittle(form, static_cast<std::uint32_t>(data.size()), 4);
    return form + data;
}

// Replaces an existing file. The stream is a temporary, so the bytes are on file when the call
// returns and the dialog can read them.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file gives an empty string, the same as an empty file. Where the difference matters,
// the tests ask Exists as well.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The order of a directory_iterator is unspecified, so the names are sorted before they are
// compared. Comparing the whole folder also finds temporary files that were left behind.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Answers the next text editor with `text` (OK) or cancels it.
void AnswerEditor(const QString& text, bool ok = true) {
    // The text and the flag are captured by value because the handler runs after AnswerEditor has
    // returned, when the editor opens.
    WhenModalShows([text, ok](QDialog& dialog) {
        auto* edit = Find<QPlainTextEdit>(dialog, "c1029");
        ASSERT_NE(edit, nullptr);
        edit->setPlainText(text);
        if (ok) {
            dialog.accept();
        } else {
            dialog.reject();
        }
    });
}

// The speech folder, the voice converter and the sound device of the test.
class MessagesBench : public SoundDeviceFixture {
protected:
    // Builds on folders and variables that the member initialisers have already set. The speech,
    // data and temporary folders have to exist before a test opens the dialog.
    void SetUp() override {
        SoundDeviceFixture::SetUp();
        m_noBus.Unset();
        std::filesystem::create_directories(Speech());
        std::filesystem::create_directories(folder.Path("data"));
        ::mkdir(m_tmp.c_str(), 0700);
        auto library = platform::ComInProcessLibrary::Load(ULMORA_LIBRARY);
        ASSERT_TRUE(library.ok()) << (library.ok() ? "" : library.error());
        // By now XDG_DATA_HOME points into the test's folder, as the members are built before
        // SetUp runs; the registration goes there and not into the user's own data.
        ASSERT_EQ(library.value()->RegisterServer(), S_OK);
    }

    [[nodiscard]] std::string Speech() const { return folder.Path("Speech"); }
    // Eight upper-case hex digits with leading zeros: 1 gives 00000001.spc and 0xFFFFFFFB gives
    // FFFFFFFB.spc.
    [[nodiscard]] std::string File(std::uint32_t number, const char* extension) const {
        return FormatText("%s/%08X.%s", Speech().c_str(), number, extension);
    }

    // The callbacks hold this, so a dialog must not outlive the fixture. The bus is taken over
    // here, so it has to be set before Open is called.
    MessageDialogEnvironment Environment() {
        MessageDialogEnvironment environment;
        environment.speechFileName = [this](std::uint32_t number, bool aLaw) {
            return File(number, aLaw ? "alw" : "spc");
        };
        environment.storeRecorder = [this](int recorder) { stored.push_back(recorder); };
        environment.bus = bus;
        environment.openFile = [this](const QString& filter, const std::string&) {
            filters.push_back(filter);
            // Read when the dialog asks for a file, not when it is built, so a test can change
            // chosen between two imports into the same dialog.
            return chosen;
        };
        return environment;
    }

    SetupDialogServices Services() {
        SetupDialogServices services;
        // Collects the texts instead of showing them, so no message box waits for an answer and
        // the tests can count them.
        services.showMessage = [this](const QString& text) { messages.push_back(text); };
        return services;
    }

    // Recorder 1 is the sound card, 0 the voice modem. The list is taken by value and moved into
    // the dialog.
    std::unique_ptr<CSetupMessagesDlg> Open(int mode, CStdMessageArray list, int recorder = 1) {
        MessageDialogSettings settings;
        settings.recorder = recorder;
        return std::make_unique<CSetupMessagesDlg>(mode, std::move(list), settings, Environment(),
                                                   nullptr, Services());
    }

    // Number 0 means that the message has no recording yet.
    static CStdMessage Message(const std::string& text, std::uint32_t number = 0) {
        CStdMessage message;
        message.m_text = text;
        message.m_number = number;
        return message;
    }

    // A recording of `number`: both files.
    void Recorded(std::uint32_t number, const std::string& bytes = "old recording") {
        WriteFile(File(number, "spc"), bytes);
        WriteFile(File(number, "alw"), bytes + " (A-law)");
    }

    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", folder.Path("data")};
    ScopedEnvironmentVariable m_noBus{"MOLTRANE_BUS"};
    // Has to stand above m_tmpdir, whose initialiser reads it.
    std::string m_tmp = folder.Path("tmp");
    ScopedEnvironmentVariable m_tmpdir{"TMPDIR", m_tmp};
    platform::BusLocation bus;
    std::vector<int> stored;
    std::vector<QString> filters;
    std::vector<QString> messages;
    std::string chosen;
};

using SetupMessagesDlg = MessagesBench;

TEST_F(SetupMessagesDlg, ImportConvertsToBothFilesAndShowsTheLengthOfAKnownDuration) {
    WriteFile(folder.Path("two.wav"), ToneWave(2));
    chosen = folder.Path("two.wav");
    auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Feuer in Halle 2")});
    auto* import = Find<QPushButton>(*dialog, "c1032");
    auto* play = Find<QPushButton>(*dialog, "c1028");
    EXPECT_FALSE(import->isEnabled()) << "nothing selected";
    dialog->GetList().setCurrentRow(0);
    EXPECT_TRUE(import->isEnabled());
    EXPECT_FALSE(play->isEnabled()) << "no recording yet";
    dialog->OnImport();
    ASSERT_EQ(filters.size(), 1U);
    EXPECT_EQ(filters[0], QString::fromUtf8(message_texts::kSoundFilter));
    EXPECT_TRUE(messages.empty());
    // Two seconds are 7200 bytes of 4-bit samples at 7200 Hz (and a few of the format's).
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(File(1, "spc"))), 7200.0, 16.0);
    EXPECT_TRUE(Exists(File(1, "alw")));
    // Lengths are in hundredths of a second: about 7200 bytes hold 14400 samples of 4 bits, which
    // last 2 seconds at 7200 Hz.
    EXPECT_EQ(dialog->GetLength(), 200);
    EXPECT_EQ(dialog->GetLengthText(), QStringLiteral("2,00 Sekunden"));
    EXPECT_TRUE(play->isEnabled());
    dialog->accept();
    ASSERT_EQ(dialog->GetMessages().size(), 1U);
    // The message came with number 0 and the folder was empty, so the import gave it the first
    // free number, 1.
    EXPECT_EQ(dialog->GetMessages()[0].m_number, 1U);
    EXPECT_EQ(Names(Speech()), (std::vector<std::string>{"00000001.alw", "00000001.spc"}));
    // 3600 bytes make a second: 7200 * 100 / 3600 = 200.
    EXPECT_EQ(CSetupMessagesDlg::SpcLength(7200), 200);
    EXPECT_EQ(CSetupMessagesDlg::FormatLength(1234), QStringLiteral("12,34 Sekunden"));
    // A length of 0 gives no text at all rather than "0,00 Sekunden".
    EXPECT_EQ(CSetupMessagesDlg::FormatLength(0), QString());
}

TEST_F(SetupMessagesDlg, AHostileFileToImportIsToldAndTheMessageKeepsItsRecording) {
    Recorded(7);
    std::string truncated = ToneWave(1);
    // One second makes 16044 bytes. After the cut 1956 bytes of sound are left, while the header
    // still announces 16000.
    truncated.resize(2000); // the data chunk's size runs far past the end
    std::string oversized = ToneWave(1);
    // The low bytes of the RIFF size become FF FF, which reads as 65535. The data size at offset
    // 40 becomes 0x7FFFFFFF, the largest signed 32-bit number.
    oversized[4] = '\xFF'; // the RIFF size too
    oversized[5] = '\xFF';
    oversized[40] = '\xFF';
    oversized[41] = '\xFF';
    oversized[42] = '\xFF';
    oversized[43] = '\x7F';
    // The last case holds a proper wave; it is refused for its name alone, which has no extension.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.wav", ""},
        {"text.wav", "this is no sound at all\n"},
        {"truncated.wav", truncated},
        {"oversized.wav", oversized},
        {"noextension", ToneWave(1)},
    };
    auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Alarm", 7), Message("Neu")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(folder.Path(c.name), c.bytes);
        chosen = folder.Path(c.name);
        messages.clear();
        // Each file is tried on a message with a recording and on one without, which gives the two
        // messages expected per file.
        for (int row = 0; row < 2; ++row) {
            dialog->GetList().setCurrentRow(row);
            dialog->OnImport();
        }
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_TRUE(messages[0].contains(QString::fromStdString(chosen)))
            << messages[0].toStdString();
        EXPECT_EQ(ReadFile(File(7, "spc")), "old recording");
        EXPECT_EQ(ReadFile(File(7, "alw")), "old recording (A-law)");
        // A failed import leaves no half-converted file and none under a new number for the second
        // message.
        EXPECT_EQ(Names(Speech()), (std::vector<std::string>{"00000007.alw", "00000007.spc"}));
    }
    dialog->accept();
    EXPECT_EQ(dialog->GetMessages()[0].m_number, 7U);
    // The message without a recording keeps 0: a number is given when the import succeeds, not
    // when it starts.
    EXPECT_EQ(dialog->GetMessages()[1].m_number, 0U);
}

TEST_F(SetupMessagesDlg, ANewNumberIsFreeOfBothFilesAndOfTheListsNumbers) {
    // 1 has only a stale A-law file, 2 is the list's own, 3 a removed one's.
    WriteFile(File(1, "alw"), "stale");
    Recorded(3);
    WriteFile(folder.Path("one.wav"), ToneWave(1));
    chosen = folder.Path("one.wav");
    auto dialog =
        Open(CSetupMessagesDlg::kStandard, {Message("A", 2), Message("B", 3), Message("C")});
    dialog->GetList().setCurrentRow(1);
    dialog->OnRemove();
    ASSERT_EQ(dialog->GetList().count(), 2);
    // After the removal the selection moves on to "C", so the import below goes to that message
    // without another setCurrentRow.
    EXPECT_EQ(dialog->GetList().currentItem()->text(), QStringLiteral("C"));
    EXPECT_TRUE(Exists(File(3, "spc"))) << "removed files wait for Schließen";
    dialog->OnImport();
    dialog->accept();
    // 1 is taken by its A-law file, 2 by the list although it has no files, and 3 by the removed
    // message's files, which stay until accept. That leaves 4. Index 1 is "C", as "B" is gone.
    EXPECT_EQ(dialog->GetMessages()[1].m_number, 4U);
    EXPECT_EQ(ReadFile(File(1, "alw")), "stale");
    EXPECT_FALSE(Exists(File(3, "spc")));
    EXPECT_FALSE(Exists(File(3, "alw")));
}

TEST_F(SetupMessagesDlg, EditingToNothingRemovesAndOnlySchliessenDeletesBothFiles) {
    Recorded(5);
    Recorded(6);
    {
        auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Fünf", 5), Message("Sechs", 6)});
        dialog->GetList().setCurrentRow(0);
        // Spaces alone count as an empty text, so the edit removes the row. The answer has to be
        // set up before OnEdit opens the editor.
        AnswerEditor(QStringLiteral("   "));
        dialog->OnEdit();
        EXPECT_EQ(dialog->GetList().count(), 1);
        EXPECT_TRUE(Exists(File(5, "spc")));
        dialog->accept();
        ASSERT_EQ(dialog->GetMessages().size(), 1U);
        EXPECT_EQ(dialog->GetMessages()[0].m_text, "Sechs");
        EXPECT_FALSE(Exists(File(5, "spc")));
        EXPECT_FALSE(Exists(File(5, "alw")));
        EXPECT_TRUE(Exists(File(6, "spc")));
    }
    {
        // Esc after adding and removing: nothing handed back, every file kept.
        auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Sechs", 6)});
        AnswerEditor(QStringLiteral("Neue\nMeldung"));
        dialog->OnAdd();
        ASSERT_EQ(dialog->GetList().count(), 2);
        // The line break became a space. The new message stands before "Sechs", which is why row 1
        // is selected and checked before the removal.
        EXPECT_EQ(dialog->GetList().currentItem()->text(), QStringLiteral("Neue Meldung"));
        dialog->GetList().setCurrentRow(1);
        ASSERT_EQ(dialog->GetList().currentItem()->text(), QStringLiteral("Sechs"));
        dialog->OnRemove();
        dialog->reject();
        // After reject the list is empty whatever the dialog showed, so a caller has to look at
        // the dialog's result before it takes over the messages.
        EXPECT_TRUE(dialog->GetMessages().empty());
        EXPECT_EQ(Names(Speech()), (std::vector<std::string>{"00000006.alw", "00000006.spc"}));
    }
}

TEST_F(SetupMessagesDlg, TheSystemModeShowsTheEightFixedMessagesAndHidesTheListButtons) {
    auto dialog = Open(CSetupMessagesDlg::kSystem, {Message("ignored")});
    // The message passed in doesn't appear; in this mode the dialog fills the list from the fixed
    // ones.
    ASSERT_EQ(dialog->GetList().count(), 8);
    for (const char* name : {"c1021", "c1025", "c1027", "c1116", "c1030"}) {
        // isHidden rather than isVisible: the dialog was not shown, so isVisible would be false
        // for the buttons that are meant to be seen, too.
        EXPECT_TRUE(Find<QWidget>(*dialog, name)->isHidden()) << name;
    }
    EXPECT_FALSE(Find<QPushButton>(*dialog, "c1021")->isEnabled());
    // The numbers count down from -1 as unsigned 32-bit values: index 4 is -5, which is
    // 0xFFFFFFFB.
    EXPECT_EQ(GetSystemMessages()[4].m_number, 0xFFFFFFFBU);
    // The recorder choice is stored at once.
    auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("c1044"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentIndex(), 1);
    choice->setCurrentIndex(2);
    choice->setCurrentIndex(0);
    // Both changes arrive without accept, and the initial choice 1 is not among them: filling the
    // box does not count as a change.
    EXPECT_EQ(stored, (std::vector<int>{2, 0}));
}

TEST_F(SetupMessagesDlg, SystemMessageMinus5RecordsFromTheSoundCardIntoFFFFFFFB) {
    WriteInput(Samples(40000, 5));
    auto dialog = Open(CSetupMessagesDlg::kSystem, {});
    const QString text = QString::fromUtf8(GetSystemMessages()[4].m_text);
    // The row is looked up by its text, so the test doesn't depend on the list having the order of
    // GetSystemMessages.
    const auto found = dialog->GetList().findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    dialog->GetList().setCurrentItem(found.front());
    dialog->OnRecord();
    CWaveRecorder& wave = dialog->GetWaveRecorder();
    ASSERT_EQ(wave.GetMode(), CWaveRecorder::kRecording) << wave.GetErrorText();
    // The display follows the recorder when OnTimer runs. The test calls it by hand, as no event
    // loop is running here.
    dialog->OnTimer();
    EXPECT_EQ(dialog->GetDisplayState(), 2);
    EXPECT_FALSE(dialog->GetRecordDisplay().isHidden());
    EXPECT_TRUE(Find<QPushButton>(*dialog, "c1029")->isEnabled()) << "Stop";
    // Waits for the first sound to arrive, 300 times 10 ms or about 3 seconds at most. Stopping
    // sooner could leave nothing to convert.
    for (int i = 0; i < 300 && wave.GetPendingEvents() == 0; ++i) {
        wave.WaitForEvent(10);
    }
    dialog->OnStop();
    // The display goes back to idle with the next timer call, so the test makes it before it looks
    // at the state and the files.
    dialog->OnTimer();
    EXPECT_EQ(dialog->GetDisplayState(), 0);
    EXPECT_TRUE(dialog->GetRecordDisplay().isHidden());
    const std::string spc = File(0xFFFFFFFBU, "spc");
    ASSERT_TRUE(Exists(spc)) << "FFFFFFFB.spc";
    EXPECT_GT(std::filesystem::file_size(spc), 1000U);
    EXPECT_TRUE(Exists(File(0xFFFFFFFBU, "alw")));
    // The sound card's data passes through a WAV file next to the target, which has to be gone
    // after the conversion.
    EXPECT_FALSE(Exists(spc + ".WAV"));
    EXPECT_GT(dialog->GetLength(), 0);
}

TEST_F(SetupMessagesDlg, ARecorderThatDoesNotStartKeepsTheNumberAndTheRecording) {
    // Redefines ALSA's default device as card 99, so that opening it fails and the recorder stays
    // idle.
    WriteConfig("pcm.!default { type hw card 99 }\n");
    Recorded(9);
    auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Neun", 9)});
    dialog->GetList().setCurrentRow(0);
    dialog->OnRecord();
    EXPECT_EQ(dialog->GetWaveRecorder().GetMode(), CWaveRecorder::kIdle);
    // A timer call after the failed start must not take the idle recorder for a finished recording
    // and replace the old files.
    dialog->OnTimer();
    dialog->accept();
    EXPECT_EQ(dialog->GetMessages()[0].m_number, 9U);
    EXPECT_EQ(ReadFile(File(9, "spc")), "old recording");
    EXPECT_EQ(ReadFile(File(9, "alw")), "old recording (A-law)");
}

TEST_F(SetupMessagesDlg, ClosingWhileTheSoundCardRecordsKeepsTheOldRecordingAndLeavesNoFile) {
    WriteInput(Samples(40000, 3));
    Recorded(4);
    {
        auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Vier", 4)});
        dialog->GetList().setCurrentRow(0);
        dialog->OnRecord();
        ASSERT_EQ(dialog->GetWaveRecorder().GetMode(), CWaveRecorder::kRecording);
        EXPECT_FALSE(Find<QPushButton>(*dialog, "c1042")->isEnabled()) << "not idle";
        // The choice of the recorder is locked while one is running, so it can't be switched under
        // a recording.
        EXPECT_FALSE(dialog->findChild<QComboBox*>(QStringLiteral("c1044"))->isEnabled());
        dialog->reject();
    }
    // Read after the dialog is destroyed. The old files are still complete, so a running recording
    // must not write into them.
    EXPECT_EQ(ReadFile(File(4, "spc")), "old recording");
    EXPECT_EQ(Names(Speech()), (std::vector<std::string>{"00000004.alw", "00000004.spc"}));
}

// The voice modem on the pty simulator: "!" on stop, the modem's data in
// the ".spc", the display through 1, 2, 3 and back to 0.
TEST_F(SetupMessagesDlg, TheVoiceModemRecordsThroughTheDisplayStatesIntoTheSpcFile) {
    provider_test::ProviderLineRig rig;
    ASSERT_TRUE(rig.IsReady());
    rig.Sets().SetVoiceSets(true, false);
    for (const char* command : {"#VLS=3", "#VLS=2", "#VLS=1"}) {
        rig.Sets().SetReply(command, simulator::ModemReply::Results({"VCON"}));
    }
    const std::string bytes = "speech from the modem";
    rig.Sets().SetRecording(bytes, false);
    Recorded(3);
    // The last argument selects recorder 0, the voice modem, instead of the sound card.
    auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Drei", 3)}, 0);
    dialog->GetList().setCurrentRow(0);
    dialog->OnRecord();
    std::vector<int> states;
    bool stopped = false;
    const bool done = rig.StepUntil(
        [&] {
            dialog->OnTimer();
            // The timer runs at every step, so a state is noted when it differs from the last one;
            // otherwise the list would depend on the number of steps.
            if (states.empty() || states.back() != dialog->GetDisplayState()) {
                states.push_back(dialog->GetDisplayState());
            }
            // Stops once the display shows the recording and the modem has received AT#VRX. An
            // earlier stop would end the call before there is any data to receive.
            if (!stopped && dialog->GetDisplayState() == 2 &&
                rig.Modem().AllReceived().find("AT#VRX") != std::string::npos) {
                stopped = true;
                dialog->OnStop();
            }
        },
        [&] { return stopped && !dialog->GetSpeechRecorder().CanRun(); });
    ASSERT_TRUE(done);
    // The recorder can finish after the last timer call of the loop, so one more call is needed to
    // see the final 0.
    dialog->OnTimer();
    if (states.back() != dialog->GetDisplayState()) {
        states.push_back(dialog->GetDisplayState());
    }
    // The idle start is not a change of state.
    if (!states.empty() && states.front() == 0) {
        states.erase(states.begin());
    }
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_NE(rig.Modem().AllReceived().find('!'), std::string::npos);
    EXPECT_EQ(dialog->GetSpeechRecorder().GetResult(), 0);
    // The modem's bytes are stored as they came, without a conversion, in place of the old
    // recording.
    EXPECT_EQ(ReadFile(File(3, "spc")), bytes);
    // Also holds when the file is gone, as ReadFile then gives an empty string. It must just not
    // be the copy of the former recording.
    EXPECT_NE(ReadFile(File(3, "alw")), "old recording (A-law)") << "the stale A-law file went";
    EXPECT_FALSE(Exists(File(3, "spc") + ".rec"));
    EXPECT_TRUE(dialog->GetRecordDisplay().isHidden());
}

// The real converter (espeak-ng), registered in the test's folder and
// started by the private bus.
class SetupMessagesDlgSpeech : public MessagesBench {
protected:
    // The order matters: the converter registers first, which puts its service file into the data
    // folder, then the bus starts with that folder as its servicedir, and last the location goes
    // into bus, where Environment picks it up.
    void SetUp() override {
        MessagesBench::SetUp();
        if (!PrivateBus::DaemonFound()) {
            // Skipping in SetUp also keeps the test's body from running, so it doesn't wait for a
            // converter that no bus could start.
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        int status = 0;
        (void)ShellOutput("XDG_DATA_HOME=" + folder.Path("data") + " " + SONELK_PROGRAM +
                              " -RegServer 2>&1",
                          &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(
            m_bus.Start("session", std::string(PrivateBus::kSessionPolicy) + "  <servicedir>" +
                                       folder.Path("data/dbus-1/services") + "</servicedir>\n"))
            << m_bus.LastError();
        bus = m_bus.Location();
    }

    PrivateBus m_bus;
};

TEST_F(SetupMessagesDlgSpeech, TextToSpeechGivesTheFirstNumberAndBothFilesOnAnEmptyFolder) {
    auto dialog = Open(CSetupMessagesDlg::kStandard, {Message("Alarm in Halle drei")});
    // The converter is not available at once. The macro runs the event loop while it waits, for up
    // to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->IsConverterAvailable(), 20000);
    auto* speak = Find<QPushButton>(*dialog, "c1031");
    EXPECT_FALSE(speak->isEnabled()) << "nothing selected";
    dialog->GetList().setCurrentRow(0);
    EXPECT_TRUE(speak->isEnabled());
    dialog->OnTextToSpeech();
    // OnTextToSpeech comes back when the work is done, so the files can be checked without
    // waiting.
    EXPECT_FALSE(dialog->IsWorking());
    // Played as by "Wiedergeben": through the sound card, from its raw copy.
    EXPECT_TRUE(dialog->GetWaveRecorder().IsDeviceOpen());
    // Ends the playback that followed the conversion before the folder is compared.
    dialog->GetWaveRecorder().Stop();
    EXPECT_EQ(Names(Speech()), (std::vector<std::string>{"00000001.alw", "00000001.spc"}));
    EXPECT_GT(std::filesystem::file_size(File(1, "spc")), 1000U);
    // More than half a second. The exact length depends on the voice, so the test sets a lower
    // limit.
    EXPECT_GT(dialog->GetLength(), 50);
    // The temporary WAV file and its private folder are gone.
    for (const std::string& name : Names(m_tmp)) {
        // rfind with position 0 compares the start of the name only, so other files in the
        // temporary folder are allowed.
        EXPECT_TRUE(name.rfind("VTTS", 0) != 0 && name.rfind("moltrane-tts", 0) != 0) << name;
    }
    dialog->accept();
    EXPECT_EQ(dialog->GetMessages()[0].m_number, 1U);
}

TEST(EditMessageTextDlg, LinesBecomeOneLineAndTheLengthIsCounted) {
    CEditMessageTextDlg editor("Feuer", nullptr);
    EXPECT_EQ(editor.GetLengthText(), QStringLiteral("5 Zeichen"));
    auto* edit = Find<QPlainTextEdit>(editor, "c1029");
    ASSERT_NE(edit, nullptr);
    edit->setPlainText(QStringLiteral("Feuer in\nHalle\r\n3"));
    // The break "\r\n" counts as one character: 8 for "Feuer in", 1, 5 for "Halle", 1 and 1 make
    // 16. The joined text below has the same length, with one space for each break.
    EXPECT_EQ(editor.GetLengthText(), QStringLiteral("16 Zeichen"));
    editor.accept();
    EXPECT_EQ(editor.GetText(), "Feuer in Halle 3");
    edit->setPlainText(QString(1200, QLatin1Char('x')));
    // The cut to 1000 characters happens in the edit field itself, as soon as the text is set, and
    // not when the editor is accepted.
    EXPECT_EQ(edit->toPlainText().size(), CEditMessageTextDlg::kMaxLength);
    EXPECT_EQ(editor.GetLengthText(), QStringLiteral("1000 Zeichen"));
}

TEST(RecordDisplay, GoldenImagesOfTheThreeStates) {
    CRecordDisplay display;
    // A fixed size, since the golden images and the two pixels checked below depend on it.
    display.resize(320, 60);
    for (int state = 1; state <= 3; ++state) {
        display.SetState(state);
        const QImage image = display.grab().toImage();
        // One point near the top in the middle has to carry the state's colour and one near the
        // corner has to be black, so a mix-up of states shows even without the golden image.
        EXPECT_EQ(image.pixelColor(160, 8), CRecordDisplay::StateColour(state));
        EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::black));
        EXPECT_TRUE(
            GoldenImage::Matches(image, QStringLiteral("record_display_state_%1").arg(state)));
        (void)ScreenshotWriter::Write(image, QStringLiteral("record_display_state_%1").arg(state));
    }
    EXPECT_EQ(CRecordDisplay::StateText(2), QStringLiteral("Aufnahme läuft"));
    display.SetState(0);
    // The idle state has no text, which fits a display that is hidden then.
    EXPECT_TRUE(CRecordDisplay::StateText(0).isEmpty());
}

TEST_F(SetupMessagesDlg, ScreenshotsOfBothModesAndTheEditor) {
    // At 3600 bytes a second these 9000 bytes count as 2,50 seconds; the content is no real
    // speech.
    Recorded(1, std::string(9000, 'x'));
    auto standard = Open(CSetupMessagesDlg::kStandard,
                         {Message("Feuer in Halle 2", 1), Message("Wassereinbruch Keller")});
    // Selecting the row with a recording enables the buttons that need a message, so the picture
    // shows them in use.
    standard->GetList().setCurrentRow(0);
    standard->show();
    EXPECT_FALSE(
        ScreenshotWriter::Write(*standard, QStringLiteral("setup_messages_standard")).isEmpty());
    standard->hide();
    auto system = Open(CSetupMessagesDlg::kSystem, {});
    system->show();
    EXPECT_FALSE(
        ScreenshotWriter::Write(*system, QStringLiteral("setup_messages_system")).isEmpty());
    system->hide();
    CEditMessageTextDlg editor("Feuer in Halle 2", nullptr);
    editor.show();
    EXPECT_FALSE(ScreenshotWriter::Write(editor, QStringLiteral("edit_message_text")).isEmpty());
}

} // namespace
