// The standard and system messages dialog with its recorders, the record
// display and the message text editor.
//
// The dialog works on copies of the messages; only "Schließen" hands the
// list back (GetMessages), and only then are the voice files of removed
// messages deleted, so that Esc leaves every message with its files. A new
// recording, text to speech or import lands in temporary files beside the
// message's and replaces its ".spc" and ".alw" only when it succeeded; a
// message keeps its number and recording otherwise. New numbers are free
// of both files.
//
// Thread contract: the dialog belongs to the GUI thread (the engine's). The
// wave recorder's device thread and the speech recorder's steps are handled
// by the 100 ms timer there. Conversions and the text-to-speech call run on
// the dialog's own worker thread (which owns the converter's client and the
// voice converter's loader); the dialog waits for them in a local event
// loop, so the engine's turns go on, and joins the worker when it closes.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bus_connection.h"
#include "server/config/setup.h"
#include "server/setup/setup_dialog.h"

class CSpeechRecorder;
class CWaveRecorder;
class CMessageFileWorker;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace message_texts {
inline constexpr const char* kStandardTitle = "Standardmeldungen verwalten";
inline constexpr const char* kSystemTitle = "Systemmeldungen verwalten";
inline constexpr const char* kEditTitle = "Standardmeldung bearbeiten";
// String 4104.
inline constexpr const char* kLength = "%1,%2 Sekunden";
// String 4102.
inline constexpr const char* kCharacters = "%1 Zeichen";
// Strings 22784 to 22786.
inline constexpr const char* kAttention = "Achtung";
inline constexpr const char* kRecording = "Aufnahme läuft";
inline constexpr const char* kFinished = "Beendet";
// Strings 18 and 15, as Qt filters.
inline constexpr const char* kSoundFilter = "Sounddateien (*.wav);;Alle Dateien (*)";
inline constexpr const char* kFaxFilter = "Textdateien (*.txt);;Faxdateien (*.fax);;"
                                          "Faxdateien ISDN (*.sff);;Alle Dateien (*)";
inline constexpr const char* kImportFailed =
    "Die Datei \"%1\" ist keine lesbare Sounddatei und wurde nicht übernommen.";
} // namespace message_texts

// The system message texts -1 to -8 (strings 4098 ... 4139).
[[nodiscard]] const std::vector<CStdMessage>& GetSystemMessages();

// Owner-drawn display of the recording state (1075): 1 attention, 2
// recording, 3 finished; nothing in state 0.
class CRecordDisplay : public QWidget {
public:
    explicit CRecordDisplay(QWidget* parent = nullptr);
    void SetState(int state);
    [[nodiscard]] int GetState() const { return m_state; }
    [[nodiscard]] static QColor StateColour(int state);
    [[nodiscard]] static QString StateText(int state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_state = 0;
};

// "Standardmeldung bearbeiten" (dialog 127).
class CEditMessageTextDlg : public CSetupDialog {
public:
    static constexpr int kMaxLength = 1000;

    CEditMessageTextDlg(const std::string& text, QWidget* parent,
                        SetupDialogServices services = {});
    // The text after OK: every line break is one blank.
    [[nodiscard]] const std::string& GetText() const { return m_text; }
    [[nodiscard]] QString GetLengthText() const;
    void accept() override;

private:
    void UpdateLength();

    QPlainTextEdit* m_pEdit = nullptr;
    QLabel* m_pLength = nullptr;
    std::string m_text;
};

// What the messages dialog reads from the settings on opening.
struct MessageDialogSettings {
    int recorder = 0; // "Recorder": 0 modem speaker, 1 sound card, 2 handset
    bool dynamicCompression = true;
    bool dynamicCompressionIsdn = false;
    int languageId = 1031;
    int gender = 2;
};

struct MessageDialogEnvironment {
    // CPageEngine::GetSpeechFileName for a number other than 0.
    std::function<std::string(std::uint32_t number, bool aLaw)> speechFileName;
    // "Recorder" stored at once.
    std::function<void(int recorder)> storeRecorder;
    // The text-to-speech converter's bus and the voice converter's registry.
    platform::BusLocation bus;
    bool systemRegistry = false;
    // The open-file dialog; empty: Qt's. Gives "" when cancelled.
    std::function<std::string(const QString& filter, const std::string& start)> openFile;
};

class CSetupMessagesDlg : public CSetupDialog {
public:
    enum Mode { kStandard = 0, kSystem = 1 };
    static constexpr const char* kStandardHelpTopic = "page0040.htm";
    static constexpr const char* kSystemHelpTopic = "page0041.htm";
    static constexpr int kTimerMs = 100;
    // The modem's voice files: 4 bits a sample at 7200 Hz.
    static constexpr std::int64_t kSpcBytesPerSecond = 3600;

    CSetupMessagesDlg(int mode, CStdMessageArray messages, MessageDialogSettings settings,
                      MessageDialogEnvironment environment, QWidget* parent,
                      SetupDialogServices services = {});
    ~CSetupMessagesDlg() override;

    // The list in its order, after "Schließen".
    [[nodiscard]] const CStdMessageArray& GetMessages() const { return m_result; }

    // The commands, for the buttons and the tests.
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnRecord();
    void OnPlay();
    void OnStop();
    void OnTextToSpeech();
    void OnImport();
    void OnBrowse();
    // One timer tick (the timer calls it every 100 ms).
    void OnTimer();

    [[nodiscard]] QListWidget& GetList() { return *m_pList; }
    [[nodiscard]] CRecordDisplay& GetRecordDisplay() { return *m_pDisplay; }
    [[nodiscard]] QString GetLengthText() const;
    [[nodiscard]] std::int64_t GetLength() const { return m_length; }
    [[nodiscard]] int GetDisplayState() const { return m_displayState; }
    [[nodiscard]] bool IsConverterAvailable() const { return m_converterAvailable; }
    // True while the worker runs a job for the dialog.
    [[nodiscard]] bool IsWorking() const { return m_working; }
    [[nodiscard]] CSpeechRecorder& GetSpeechRecorder() { return *m_pSpeech; }
    [[nodiscard]] CWaveRecorder& GetWaveRecorder() { return *m_pWave; }
    // Length in hundredths of a second of a ".spc" file of `bytes`.
    [[nodiscard]] static std::int64_t SpcLength(std::int64_t bytes);
    // String 4104 for a length; empty for 0.
    [[nodiscard]] static QString FormatLength(std::int64_t hundredths);

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Entry {
        CStdMessage message;
    };

    CStdMessage* Selected();
    void Fill();
    void AddEntry(const CStdMessage& message, bool select);
    void ShowEntry(int row);
    void OnSelectionChanged();
    void OnRecorderChanged(int index);
    void UpdateButtons();
    void UpdateLength();
    bool IsIdle() const;
    bool UsesSoundCard() const;
    [[nodiscard]] std::string SpcName(std::uint32_t number) const;
    [[nodiscard]] std::string AlwName(std::uint32_t number) const;
    // The lowest number from 1 whose ".spc" and ".alw" are both free and
    // that no entry of the list and no removed message holds.
    [[nodiscard]] std::uint32_t NewNumber() const;
    // Runs the job on the worker; the GUI loop goes on meanwhile.
    bool RunOnWorker(std::function<bool(CMessageFileWorker&)> job);
    // WAV to the ".spc" and ".alw" of `number`, both or neither.
    bool ConvertWaveToMessage(const std::string& wave, std::uint32_t number);
    void TakeNumber(CStdMessage& message, std::uint32_t number);
    void FinishRecording();
    void PlayNumber(std::uint32_t number);
    void ShowRecordDisplay(bool on);
    std::set<std::uint32_t> UsedNumbers() const;

    const int m_mode;
    MessageDialogSettings m_settings;
    MessageDialogEnvironment m_environment;
    std::vector<std::unique_ptr<Entry>> m_entries;
    CStdMessageArray m_result;
    // Numbers of removed messages: their files go with "Schließen".
    std::set<std::uint32_t> m_removed;

    std::unique_ptr<CSpeechRecorder> m_pSpeech;
    std::unique_ptr<CWaveRecorder> m_pWave;
    std::unique_ptr<CMessageFileWorker> m_pWorker;
    bool m_converterAvailable = false;
    bool m_working = false;

    // The recording under way: its message and number, and where it goes.
    Entry* m_pRecordingEntry = nullptr;
    std::uint32_t m_recordingNumber = 0;
    std::string m_recordingFile;
    bool m_recordingWithSoundCard = false;
    bool m_recordingPending = false;
    std::string m_playWave;

    bool m_placed = false;
    int m_displayState = 0;
    std::int64_t m_length = 0;
    QTimer m_timer;

    QListWidget* m_pList = nullptr;
    CRecordDisplay* m_pDisplay = nullptr;
    QComboBox* m_pRecorder = nullptr;
    QLabel* m_pLength = nullptr;
    QLineEdit* m_pFax = nullptr;
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pRemove = nullptr;
    QPushButton* m_pEdit = nullptr;
    QPushButton* m_pRecord = nullptr;
    QPushButton* m_pStop = nullptr;
    QPushButton* m_pPlay = nullptr;
    QPushButton* m_pTts = nullptr;
    QPushButton* m_pImport = nullptr;
    QPushButton* m_pBrowse = nullptr;
    QPushButton* m_pClose = nullptr;
};
