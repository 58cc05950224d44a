/*
 * Manages the spoken messages: their texts, recording, playback, speech from text, import of sound
 * files and a fax file. The dialog edits its own entries and hands them out on accept, whereas
 * sound files are written at once under names made from the message number. Conversions run on one
 * worker thread; RunOnWorker waits for them in a nested event loop, with m_working holding off
 * other actions and closing. A recording starts in OnRecord, is followed by OnTimer and is turned
 * into the message's files by FinishRecording. A message receives its number when its files exist,
 * not before.
 */
#include "server/setup/message_dialogs.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/com_in_process.h"
#include "server/providers/voice/speech_converter_client.h"
#include "server/providers/voice/speech_recorder.h"
#include "server/providers/voice/voice_files.h"
#include "server/providers/voice/wave_recorder.h"
#include "widgets/window_placement.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString T(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

// Best effort: a file that is missing or can't be removed is no error for the callers. It also
// removes an empty folder, which PrivateTempFile relies on.
void RemoveFile(const std::string& path) {
    std::error_code ignored;
    (void)std::filesystem::remove(path, ignored);
}

// A path that can't be examined counts as not there.
bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// A file of the temporary folder's private folder of its own (0700), made
// with mkstemp; both go when the object does.
class PrivateTempFile {
public:
    // Failure is reported through an empty Path(), which the caller has to test before use.
    explicit PrivateTempFile(const char* suffix) {
        std::string folder = GetTempDirectory() + "moltrane-tts-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            return;
        }
        // Noted before the file is made, so the destructor removes the folder even if mkstemps
        // fails.
        m_folder = folder;
        std::string name = folder + "/VTTSXXXXXX" + suffix;
        // mkstemps replaces the six X before the suffix and must be told how long the suffix is: 4
        // for ".WAV".
        const int fd = ::mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
        // The open file is not needed, just its name: the empty file reserves it, and the
        // converter later writes to it by path.
        if (fd >= 0) {
            ::close(fd);
            m_path = name;
        }
    }
    // The file goes before the folder, since a folder can be removed only when it is empty.
    ~PrivateTempFile() {
        if (!m_path.empty()) {
            RemoveFile(m_path);
        }
        if (!m_folder.empty()) {
            RemoveFile(m_folder);
        }
    }
    // A copy would delete the same file and folder a second time, while the other object still
    // used them.
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

} // namespace

// The dialog's worker: one thread that owns the voice converter's loader
// and the text-to-speech client; a job's result comes back to the GUI
// thread by a queued call on the context, dropped once the worker is gone.
class CMessageFileWorker {
public:
    using Job = std::function<bool(CMessageFileWorker&)>;
    using Done = std::function<void(bool)>;

    // The thread starts here and enters Run at once, so every member Run touches must already be
    // constructed; see the order of the members.
    CMessageFileWorker(platform::BusLocation bus, bool systemRegistry)
        : m_bus(std::move(bus)), m_systemRegistry(systemRegistry), m_thread([this] { Run(); }) {}
    // A job that is running is finished first, because join waits for it; jobs still queued are
    // dropped without their done call.
    ~CMessageFileWorker() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_wake.notify_one();
        }
        m_thread.join();
    }
    CMessageFileWorker(const CMessageFileWorker&) = delete;
    CMessageFileWorker& operator=(const CMessageFileWorker&) = delete;

    // Called on the GUI thread. The done function runs there later, from the event loop and not
    // from inside Post, so the caller must return to an event loop to see it.
    void Post(Job job, Done done) {
        std::lock_guard lock(m_mutex);
        m_jobs.emplace_back(std::move(job), std::move(done));
        m_wake.notify_one();
    }

    // Worker thread only.
    platform::ComInProcessLoader& Loader() { return *m_loader; }
    // Made at the first use, so the client is created on the worker thread even though the object
    // belongs to the GUI's worker object.
    SpeechConverterClient& Speech() {
        if (!m_speech) {
            m_speech = std::make_unique<SpeechConverterClient>(m_bus);
        }
        return *m_speech;
    }

private:
    void Run() {
        // Needs no lock: the loader and the speech client are touched by this thread alone, the
        // mutex guards the queue and the stop flag.
        m_loader = std::make_unique<platform::ComInProcessLoader>(m_systemRegistry);
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The condition covers both a wake-up without cause and a job posted before the thread
            // began to wait. Stopping is looked at first, which is why queued jobs are left
            // behind.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) {
                break;
            }
            // The job is moved out so that the lock can be released while it runs; otherwise a
            // Post from the GUI would block for the length of a conversion.
            auto [job, done] = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            const bool result = job(*this);
            QMetaObject::invokeMethod(
                &m_context, [done = std::move(done), result] { done(result); },
                Qt::QueuedConnection);
            lock.lock();
        }
        lock.unlock();
        // Both are destroyed on the thread that made them, the client before the loader.
        m_speech.reset();
        m_loader.reset();
    }

    const platform::BusLocation m_bus;
    const bool m_systemRegistry;
    // Lives in the thread that constructs the worker, which makes the queued done calls arrive
    // there. Its destruction after the join discards calls not yet delivered.
    QObject m_context;
    std::unique_ptr<platform::ComInProcessLoader> m_loader;
    std::unique_ptr<SpeechConverterClient> m_speech;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<Job, Done>> m_jobs;
    bool m_stopping = false;
    // Must stay the last member: members are constructed in the order they are declared, and Run
    // uses the mutex, the queue and the flag straight away.
    std::thread m_thread;
};

// Built once, at the first call. The German texts also serve as translation keys, so a changed
// wording needs the same change in the translations.
const std::vector<CStdMessage>& GetSystemMessages() {
    static const std::vector<CStdMessage> messages = [] {
        const struct {
            std::int32_t number;
            const char* text;
        } rows[] = {
            {-1, "Begrüßung und Aufforderung zur Quittungseingabe"},
            {-2, "Bestätigung einer erfolgreichen Quittierung"},
            {-3, "Hinweis auf einen ungültigen Quittungscode und Aufforderung zur Wiederholung"},
            {-4, "Begrüßung und Hinweis, daß keine quittierpflichtigen Meldungen vorliegen"},
            {-5, "Standard-Sprachmeldung (wenn keine passende Meldung aufgenommen wurde)"},
            {-6, "Eingabeaufforderung für den Fernwirkcode"},
            {-7, "Fernwirkbefehl erfolgreich ausgeführt"},
            {-8, "Fernwirkbefehl fehlgeschlagen"},
        };
        std::vector<CStdMessage> list;
        for (const auto& row : rows) {
            CStdMessage message;
            // The negative numbers wrap to the top of the unsigned range: -1 becomes 0xFFFFFFFF
            // and -8 becomes 0xFFFFFFF8. NewNumber stops below them, so a standard message can't
            // get a system message's files.
            message.m_number = static_cast<std::uint32_t>(row.number);
            message.m_text = row.text;
            list.push_back(message);
        }
        return list;
    }();
    return messages;
}

// --- the record display --------------------------------------------------

CRecordDisplay::CRecordDisplay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("c1075"));
    // Its text is half its height: a band, not the whole list's place.
    setMinimumWidth(320);
    setFixedHeight(60);
}

// Repaints on a change alone, so repeated calls with the same state cost nothing.
void CRecordDisplay::SetState(int state) {
    if (state != m_state) {
        m_state = state;
        update();
    }
}

QColor CRecordDisplay::StateColour(int state) {
    switch (state) {
    case 1:
        return QColor(255, 255, 0);
    case 2:
        return QColor(255, 0, 0);
    case 3:
        return QColor(0, 191, 0);
    default:
        return {};
    }
}

QString CRecordDisplay::StateText(int state) {
    switch (state) {
    case 1:
        return T("CRecordDisplay", message_texts::kAttention);
    case 2:
        return T("CRecordDisplay", message_texts::kRecording);
    case 3:
        return T("CRecordDisplay", message_texts::kFinished);
    default:
        return {};
    }
}

void CRecordDisplay::paintEvent(QPaintEvent*) {
    // Outside 1 to 3 there is neither a colour nor a text, so nothing is drawn.
    if (m_state < 1 || m_state > 3) {
        return;
    }
    QPainter painter(this);
    QRect field = rect();
    // The sunken frame: face, shadow, highlight, then black, one pixel in each.
    const QPalette& colours = palette();
    painter.fillRect(field, colours.color(QPalette::Button));
    for (const QColor& colour :
         {colours.color(QPalette::Dark), colours.color(QPalette::Light), QColor(Qt::black)}) {
        // Each pass shrinks the field by one pixel on every side and paints over the inside, which
        // leaves a one-pixel ring of the colour before. With the step after the loop the coloured
        // area is 4 pixels in: 60 high becomes 52.
        field.adjust(1, 1, -1, -1);
        painter.fillRect(field, colour);
    }
    field.adjust(1, 1, -1, -1);
    painter.fillRect(field, StateColour(m_state));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // With a field 52 high the letters are 26 pixels and start 26 from its left and 13 from its
    // top. The lower bound of 1 is there because setPixelSize needs a value above zero.
    font.setPixelSize(std::max(1, field.height() / 2));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    const int height = field.height();
    const QPoint origin(field.left() + height / 2, field.top() + height / 4);
    painter.drawText(QRect(origin, field.bottomRight()), Qt::AlignLeft | Qt::AlignTop,
                     StateText(m_state));
}

// --- the text editor -----------------------------------------------------

CEditMessageTextDlg::CEditMessageTextDlg(const std::string& text, QWidget* parent,
                                         SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_text(text) {
    setWindowTitle(T("CEditMessageTextDlg", message_texts::kEditTitle));
    m_pEdit = new QPlainTextEdit(this);
    m_pEdit->setObjectName(QStringLiteral("c1029"));
    // An overlong text is already cut on opening. The limit counts QString's UTF-16 units, not
    // bytes, so an umlaut is one although it takes two bytes in the stored UTF-8.
    m_pEdit->setPlainText(Q(text).left(kMaxLength));
    m_pLength = new QLabel(this);
    m_pLength->setObjectName(QStringLiteral("c1028"));
    auto* label = new QLabel(T("CEditMessageTextDlg", "&Text:"), this);
    label->setBuddy(m_pEdit);
    auto* lengthRow = new QHBoxLayout;
    lengthRow->addWidget(new QLabel(T("CEditMessageTextDlg", "Länge:"), this));
    lengthRow->addWidget(m_pLength);
    lengthRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_pEdit);
    layout->addLayout(lengthRow);
    layout->addWidget(MakeButtons());
    // Connected after the first text is set; the call at the end of the constructor fills the
    // length label instead.
    connect(m_pEdit, &QPlainTextEdit::textChanged, this, [this] { UpdateLength(); });
    resize(420, 240);
    UpdateLength();
}

QString CEditMessageTextDlg::GetLengthText() const {
    return m_pLength->text();
}

void CEditMessageTextDlg::UpdateLength() {
    QString text = m_pEdit->toPlainText();
    if (text.size() > kMaxLength) {
        // A paste beyond the limit is cut; the cursor stays at the end.
        const QSignalBlocker block(m_pEdit);
        text.truncate(kMaxLength);
        m_pEdit->setPlainText(text);
        // setPlainText puts the cursor at the start, where further typing would land in front of
        // the text.
        m_pEdit->moveCursor(QTextCursor::End);
    }
    m_pLength->setText(T("CEditMessageTextDlg", message_texts::kCharacters).arg(text.size()));
}

void CEditMessageTextDlg::accept() {
    QString text = m_pEdit->toPlainText();
    // A message is one row of the list, so line breaks become blanks. The pair goes first:
    // "a\r\nb" gives one blank, whereas replacing the single characters first would give two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // m_text changes here and not while typing, so a cancelled editor still holds the old text.
    m_text = text.toStdString();
    CSetupDialog::accept();
}

// --- the messages dialog -------------------------------------------------

namespace {
constexpr const char* kContext = "CSetupMessagesDlg";
} // namespace

CSetupMessagesDlg::CSetupMessagesDlg(int mode, CStdMessageArray messages,
                                     MessageDialogSettings settings,
                                     MessageDialogEnvironment environment, QWidget* parent,
                                     SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_mode(mode), m_settings(settings),
      m_environment(std::move(environment)), m_pSpeech(std::make_unique<CSpeechRecorder>()),
      m_pWave(std::make_unique<CWaveRecorder>()),
      m_pWorker(
          std::make_unique<CMessageFileWorker>(m_environment.bus, m_environment.systemRegistry)) {
    const bool standard = m_mode == kStandard;
    setWindowTitle(
        T(kContext, standard ? message_texts::kStandardTitle : message_texts::kSystemTitle));
    // Auto-default is switched off for the buttons made here so that Enter does not start a
    // recording or remove a message; the close button gets it back below.
    auto button = [this](const char* text, const char* name) {
        auto* created = new QPushButton(T(kContext, text), this);
        created->setObjectName(QString::fromLatin1(name));
        created->setAutoDefault(false);
        return created;
    };
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("c1043"));
    // The list sorts itself by text, so a row number is no lasting link to a message. Each item
    // carries the address of its Entry instead.
    m_pList->setSortingEnabled(true);
    m_pDisplay = new CRecordDisplay(this);
    // Shares its column with the list; ShowRecordDisplay shows one and hides the other.
    m_pDisplay->hide();
    m_pAdd = button("&Hinzufügen...", "c1021");
    m_pRemove = button("&Entfernen", "c1025");
    m_pEdit = button("&Bearbeiten", "c1027");
    m_pRecorder = new QComboBox(this);
    m_pRecorder->setObjectName(QStringLiteral("c1044"));
    m_pRecord = button("&Aufnehmen", "c1042");
    m_pStop = button("&Stop", "c1029");
    m_pPlay = button("&Wiedergeben", "c1028");
    m_pTts = button("&TextToSpeech", "c1031");
    m_pImport = button("&Importieren...", "c1032");
    m_pLength = new QLabel(this);
    m_pLength->setObjectName(QStringLiteral("c1045"));
    m_pLength->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pFax = new QLineEdit(this);
    m_pFax->setObjectName(QStringLiteral("c1116"));
    m_pBrowse = button("&Durchsuchen...", "c1030");
    m_pClose = button("Schließen", "IDOK");
    m_pClose->setDefault(true);
    m_pClose->setAutoDefault(true);
    QPushButton* help = button("&Hilfe", "c1167");

    auto* textsLabel = new QLabel(T(kContext, "&Texte:"), this);
    textsLabel->setBuddy(m_pList);
    auto* recorderLabel = new QLabel(T(kContext, "Auf&nahme/Wiedergabe:"), this);
    recorderLabel->setBuddy(m_pRecorder);
    auto* faxLabel = new QLabel(T(kContext, "Fax:"), this);
    faxLabel->setBuddy(m_pFax);

    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(m_pAdd);
    listButtons->addWidget(m_pRemove);
    listButtons->addWidget(m_pEdit);
    listButtons->addStretch();
    listButtons->addWidget(m_pClose);
    listButtons->addWidget(help);
    auto* listRow = new QHBoxLayout;
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(textsLabel);
    listColumn->addWidget(m_pList, 1);
    listColumn->addWidget(m_pDisplay);
    listRow->addLayout(listColumn, 1);
    listRow->addLayout(listButtons);
    auto* recordRow = new QGridLayout;
    recordRow->addWidget(recorderLabel, 0, 0);
    recordRow->addWidget(m_pRecorder, 0, 1, 1, 3);
    recordRow->addWidget(m_pLength, 0, 4);
    recordRow->addWidget(m_pRecord, 1, 0);
    recordRow->addWidget(m_pStop, 1, 1);
    recordRow->addWidget(m_pPlay, 1, 2);
    recordRow->addWidget(m_pTts, 1, 3);
    recordRow->addWidget(m_pImport, 1, 4);
    auto* faxRow = new QHBoxLayout;
    faxRow->addWidget(faxLabel);
    faxRow->addWidget(m_pFax, 1);
    faxRow->addWidget(m_pBrowse);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(listRow, 1);
    layout->addLayout(recordRow);
    layout->addLayout(faxRow);

    // System messages are a fixed set without a fax file, so the controls for these are hidden in
    // that mode; the slots test the mode as well.
    for (QWidget* control : {static_cast<QWidget*>(m_pAdd), static_cast<QWidget*>(m_pRemove),
                             static_cast<QWidget*>(m_pEdit)}) {
        control->setVisible(standard);
        control->setEnabled(standard);
    }
    for (QWidget* control : {static_cast<QWidget*>(faxLabel), static_cast<QWidget*>(m_pFax),
                             static_cast<QWidget*>(m_pBrowse)}) {
        control->setVisible(standard);
    }

    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_pEdit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_pRecord, &QPushButton::clicked, this, [this] { OnRecord(); });
    connect(m_pStop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_pPlay, &QPushButton::clicked, this, [this] { OnPlay(); });
    connect(m_pTts, &QPushButton::clicked, this, [this] { OnTextToSpeech(); });
    connect(m_pImport, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_pBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_pClose, &QPushButton::clicked, this, [this] { accept(); });
    const std::string topic = standard ? kStandardHelpTopic : kSystemHelpTopic;
    connect(help, &QPushButton::clicked, this, [this, topic] {
        if (m_services.showHelp) {
            m_services.showHelp(topic);
        }
    });
    connect(m_pList, &QListWidget::currentRowChanged, this, [this] { OnSelectionChanged(); });
    // In system mode the text is fixed, so a double click does nothing there.
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_mode == kStandard) {
            OnEdit();
        }
    });
    // textEdited reports the user's typing but not setText, so filling the field in
    // OnSelectionChanged does not write back into a message.
    connect(m_pFax, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (CStdMessage* message = Selected()) {
            message->m_fileText = text.toStdString();
        }
    });

    // On opening: the list, the recorder choice, the states, the timer; the
    // placement once it shows (placing to the front shows it, which would
    // make exec's window modeless).
    if (standard) {
        for (const CStdMessage& message : messages) {
            AddEntry(message, false);
        }
    } else {
        for (CStdMessage message : GetSystemMessages()) {
            // In the user interface's language: also the text to speak it starts from.
            message.m_text = T(kContext, message.m_text.c_str()).toStdString();
            AddEntry(message, false);
        }
    }
    for (const char* text : {"Mikrofon und Modemlautsprecher", "Soundkarte", "Telefon"}) {
        m_pRecorder->addItem(T(kContext, text));
    }
    // Set before the signal is connected, so restoring the choice does not store it again. A
    // stored value outside 0 to 2 falls back to 0, the first entry.
    m_pRecorder->setCurrentIndex(
        m_settings.recorder >= 0 && m_settings.recorder <= 2 ? m_settings.recorder : 0);
    connect(m_pRecorder, &QComboBox::currentIndexChanged, this,
            [this](int index) { OnRecorderChanged(index); });
    // Whether the converter answers is asked on the worker, never here.
    m_pWorker->Post([](CMessageFileWorker& worker) { return worker.Speech().IsAvailable(); },
                    [this](bool available) {
                        m_converterAvailable = available;
                        UpdateButtons();
                    });
    UpdateLength();
    UpdateButtons();
    // Single shot, started again at the end of OnTimer: finishing a recording runs a nested event
    // loop, and a repeating timer would enter OnTimer a second time from there.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer.start();
    resize(560, 400);
}

CSetupMessagesDlg::~CSetupMessagesDlg() {
    // First of all, so that no tick looks at recorders that are already gone.
    m_timer.stop();
    // The recorders end before the worker; a recording's files are left as they are.
    m_pWave.reset();
    m_pSpeech.reset();
    m_pWorker.reset();
    // A recording cut off by the close never lands; the message keeps its files.
    if (m_recordingPending && !m_recordingFile.empty()) {
        RemoveFile(m_recordingFile);
    }
    if (!m_playWave.empty()) {
        RemoveFile(m_playWave);
    }
}

// Gives hundredths of a second. Multiplying before dividing keeps the fraction: half of
// kSpcBytesPerSecond gives 50, where dividing first would give 0.
std::int64_t CSetupMessagesDlg::SpcLength(std::int64_t bytes) {
    return bytes * 100 / kSpcBytesPerSecond;
}

// No length gives an empty label. The hundredths are padded to two digits: 1205 is split into 12
// and "05".
QString CSetupMessagesDlg::FormatLength(std::int64_t hundredths) {
    if (hundredths <= 0) {
        return {};
    }
    return T(kContext, message_texts::kLength)
        .arg(hundredths / 100)
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString CSetupMessagesDlg::GetLengthText() const {
    return m_pLength->text();
}

// Null when nothing is selected. The pointer stays valid while messages are added or sorted, since
// the entries are held one by one on the heap, but not after OnRemove has erased its entry.
CStdMessage* CSetupMessagesDlg::Selected() {
    QListWidgetItem* item = m_pList->currentItem();
    if (item == nullptr || !item->isSelected()) {
        return nullptr;
    }
    return &reinterpret_cast<Entry*>(item->data(Qt::UserRole).value<quintptr>())->message;
}

void CSetupMessagesDlg::AddEntry(const CStdMessage& message, bool select) {
    auto entry = std::make_unique<Entry>();
    entry->message = message;
    auto* item = new QListWidgetItem(Q(message.m_text));
    // Set before the item joins the list, because adding or selecting it can call
    // OnSelectionChanged, which reads the address. m_entries owns the Entry; moving the unique_ptr
    // there does not change the address.
    item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry.get())));
    m_entries.push_back(std::move(entry));
    m_pList->addItem(item);
    if (select) {
        m_pList->setCurrentItem(item);
        m_pList->scrollToItem(item);
    }
}

// The voice file for the modem lines, whose partner for ISDN comes from AlwName. Empty when the
// caller supplied no naming function.
std::string CSetupMessagesDlg::SpcName(std::uint32_t number) const {
    return m_environment.speechFileName ? m_environment.speechFileName(number, false)
                                        : std::string();
}

std::string CSetupMessagesDlg::AlwName(std::uint32_t number) const {
    return m_environment.speechFileName ? m_environment.speechFileName(number, true)
                                        : std::string();
}

std::set<std::uint32_t> CSetupMessagesDlg::UsedNumbers() const {
    // Removed messages still count, because their files stay on disk until the dialog is closed
    // with OK, and Esc leaves them to the old list.
    std::set<std::uint32_t> used(m_removed);
    for (const auto& entry : m_entries) {
        used.insert(entry->message.m_number);
    }
    return used;
}

// Returns the lowest number that neither a message nor a file on disk uses, and 0 when there is
// none. With messages 1 and 2, a removed 3 and a leftover file for 4 the result is 5.
std::uint32_t CSetupMessagesDlg::NewNumber() const {
    const std::set<std::uint32_t> used = UsedNumbers();
    // System numbers run from 0xFFFFFFF8 up; standard ones stay below them.
    for (std::uint32_t number = 1; number < 0xFFFFFFF0U; ++number) {
        if (used.count(number) != 0) {
            continue;
        }
        const std::string spc = SpcName(number);
        // Without names no number could be used, so the search ends here instead of running
        // through the whole range.
        if (spc.empty()) {
            return 0;
        }
        // One file of the pair is enough to make the number taken, so a leftover is not
        // overwritten by a new message.
        if (!Exists(spc) && !Exists(AlwName(number))) {
            return number;
        }
    }
    return 0;
}

// Index 1 is "Soundkarte" in the order in which the constructor adds the entries; index 2,
// "Telefon", is tested directly where it matters.
bool CSetupMessagesDlg::UsesSoundCard() const {
    return m_pRecorder->currentIndex() == 1;
}

// Looks at the recorder chosen in the box. That is enough because UpdateButtons disables the box
// while this recorder is busy, so the user can't switch away from a running one.
bool CSetupMessagesDlg::IsIdle() const {
    if (m_working) {
        return false;
    }
    if (UsesSoundCard()) {
        return m_pWave->GetMode() == CWaveRecorder::kIdle;
    }
    return !m_pSpeech->CanRun();
}

// Changes m_length alone; the label follows in UpdateButtons. Without a number or a file the
// length is 0, which also keeps the play button off.
void CSetupMessagesDlg::UpdateLength() {
    std::int64_t length = 0;
    if (CStdMessage* message = Selected(); message != nullptr && message->m_number != 0) {
        std::error_code error;
        const auto size = std::filesystem::file_size(SpcName(message->m_number), error);
        if (!error) {
            length = SpcLength(static_cast<std::int64_t>(size));
        }
    }
    m_length = length;
}

// The one place that derives the enabled states, from IsIdle, the selection, the mode and
// m_working. Call it after changing any of these; the timer calls it too.
void CSetupMessagesDlg::UpdateButtons() {
    const bool idle = IsIdle();
    const bool selected = Selected() != nullptr;
    const bool standard = m_mode == kStandard;
    m_pRecorder->setEnabled(idle);
    m_pRecord->setEnabled(selected && idle);
    m_pPlay->setEnabled(m_length > 0 && idle);
    // During a conversion there is no recorder to stop, so busy alone does not enable the button.
    m_pStop->setEnabled(!idle && !m_working);
    m_pBrowse->setEnabled(selected && !m_working);
    m_pImport->setEnabled(selected && !m_working);
    m_pTts->setEnabled(selected && m_converterAvailable && !m_working);
    m_pAdd->setEnabled(standard && !m_working);
    m_pRemove->setEnabled(standard && !m_working);
    m_pEdit->setEnabled(standard && !m_working);
    m_pClose->setEnabled(!m_working);
    // While a recorder runs the label keeps its last text. Comparing first spares a repaint at
    // every timer tick.
    if (idle) {
        const QString text = FormatLength(m_length);
        if (text != m_pLength->text()) {
            m_pLength->setText(text);
        }
    }
}

void CSetupMessagesDlg::OnSelectionChanged() {
    // Comes before UpdateButtons, which uses m_length for the play button and the label.
    UpdateLength();
    const CStdMessage* message = Selected();
    m_pFax->setText(message != nullptr ? Q(message->m_fileText) : QString());
    UpdateButtons();
}

void CSetupMessagesDlg::OnRecorderChanged(int index) {
    if (m_environment.storeRecorder) {
        // An empty choice, index -1, is stored as the first entry.
        m_environment.storeRecorder(index < 0 ? 0 : index);
    }
    UpdateButtons();
}

void CSetupMessagesDlg::OnAdd() {
    if (m_mode != kStandard || m_working) {
        return;
    }
    CEditMessageTextDlg editor(std::string(), this, m_services);
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    std::string text = editor.GetText();
    TrimText(text);
    // A text of blanks alone adds nothing.
    if (text.empty()) {
        return;
    }
    CStdMessage message;
    message.m_text = text;
    // No number is assigned here; recording, speech from text or import does that once the sound
    // files exist.
    AddEntry(message, true);
    OnSelectionChanged();
}

void CSetupMessagesDlg::OnEdit() {
    CStdMessage* message = Selected();
    if (m_mode != kStandard || message == nullptr || m_working) {
        return;
    }
    CEditMessageTextDlg editor(message->m_text, this, m_services);
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    std::string text = editor.GetText();
    TrimText(text);
    if (text.empty()) {
        // Emptying the text is a way to remove the message, with the same rules as the button.
        OnRemove();
        return;
    }
    message->m_text = text;
    QListWidgetItem* item = m_pList->currentItem();
    // The list is sorted, so a new text can move the row. The item itself stays the same, and it
    // is made current again so that the selection follows it.
    item->setText(Q(text));
    m_pList->setCurrentItem(item);
    OnSelectionChanged();
}

void CSetupMessagesDlg::OnRemove() {
    CStdMessage* message = Selected();
    if (m_mode != kStandard || message == nullptr || m_working) {
        return;
    }
    const int row = m_pList->currentRow();
    if (message->m_number != 0) {
        // The files go with "Schließen"; Esc keeps them for the old list.
        m_removed.insert(message->m_number);
    }
    // takeItem hands the item over, so it has to be deleted here. It can also change the current
    // row and call OnSelectionChanged at once, which is why the Entry is erased further down and
    // not yet here.
    QListWidgetItem* item = m_pList->takeItem(row);
    auto* entry = reinterpret_cast<Entry*>(item->data(Qt::UserRole).value<quintptr>());
    delete item;
    // A recording for this message may still be running; FinishRecording must not write into an
    // erased Entry.
    if (entry == m_pRecordingEntry) {
        m_pRecordingEntry = nullptr;
    }
    // From here on the pointer from Selected() and the address in entry are invalid.
    std::erase_if(m_entries, [entry](const auto& held) { return held.get() == entry; });
    if (m_pList->count() > 0) {
        // Selects the row that moved up, or the last one: after removing row 4 of five, four are
        // left and min(4, 3) selects row 3.
        m_pList->setCurrentRow(std::min(row, m_pList->count() - 1));
    }
    OnSelectionChanged();
}

void CSetupMessagesDlg::TakeNumber(CStdMessage& message, std::uint32_t number) {
    message.m_number = number;
    // A number in use again must not stay among those whose files are deleted on OK.
    m_removed.erase(number);
}

// Starts the recording and returns; OnTimer follows it and FinishRecording stores the result. The
// number is provisional until then, so a recording that fails leaves a new message without one.
void CSetupMessagesDlg::OnRecord() {
    CStdMessage* message = Selected();
    if (message == nullptr || !IsIdle()) {
        return;
    }
    const std::uint32_t number = message->m_number != 0 ? message->m_number : NewNumber();
    const std::string spc = number != 0 ? SpcName(number) : std::string();
    if (spc.empty()) {
        TracePrintf("CSetupMessagesDlg::OnRecord: no voice file name is free\n");
        return;
    }
    QListWidgetItem* item = m_pList->currentItem();
    Entry* entry = reinterpret_cast<Entry*>(item->data(Qt::UserRole).value<quintptr>());
    bool started = false;
    // Remembered for the end of the recording, so that OnTimer and FinishRecording ask the
    // recorder that was started and not whatever the box shows.
    m_recordingWithSoundCard = UsesSoundCard();
    if (m_recordingWithSoundCard) {
        m_recordingFile = spc + ".WAV";
        started = m_pWave->Record(m_recordingFile);
        if (!started) {
            TracePrintf("CSetupMessagesDlg::OnRecord: %s\n", m_pWave->GetErrorText().c_str());
        }
    } else {
        // Beside the message's file, which stays until the recording is done.
        m_recordingFile = spc + ".rec";
        started = m_pSpeech->Record(m_recordingFile, m_pRecorder->currentIndex() == 2);
    }
    if (!started) {
        // A start that failed may have left a file behind. The cleared name tells the destructor
        // that there is nothing to remove.
        RemoveFile(m_recordingFile);
        m_recordingFile.clear();
        UpdateButtons();
        return;
    }
    // The Entry, not the selection, is remembered: the user may select or remove messages while
    // the recording runs.
    m_pRecordingEntry = entry;
    m_recordingNumber = number;
    m_recordingPending = true;
    UpdateButtons();
}

// Called by OnTimer once the recorder is done. The sound card's wave file is converted for both
// kinds of line; the other recorder's file becomes the message's file as it is, and just the ISDN
// version is converted.
void CSetupMessagesDlg::FinishRecording() {
    // Cleared together with the file name before the conversion, because that runs an event loop,
    // and the recording must not be finished a second time from there.
    m_recordingPending = false;
    const std::string recorded = m_recordingFile;
    m_recordingFile.clear();
    const std::uint32_t number = m_recordingNumber;
    bool landed = false;
    if (m_recordingWithSoundCard) {
        landed = !m_pWave->HasFailed() && ConvertWaveToMessage(recorded, number);
        RemoveFile(recorded);
    } else {
        std::error_code error;
        // The error has to be tested as well as the size: file_size returns the largest possible
        // value on failure, which is greater than 0.
        const bool recordedSomething = m_pSpeech->GetResult() == 0 &&
                                       std::filesystem::file_size(recorded, error) > 0 && !error;
        if (recordedSomething) {
            const std::string spc = SpcName(number);
            const std::string alw = AlwName(number);
            // The recording lies in the same folder, so the rename replaces the old file in one
            // step instead of copying.
            std::filesystem::rename(recorded, spc, error);
            landed = !error;
            if (landed) {
                // The ISDN lines get the same recording, or none.
                const bool dynamic = m_settings.dynamicCompressionIsdn;
                const bool converted = RunOnWorker([spc, alw, dynamic](CMessageFileWorker& worker) {
                    return ConvertVoiceFile(worker.Loader(), spc, alw, kVoiceFileALaw, true,
                                            dynamic);
                });
                if (!converted) {
                    RemoveFile(alw);
                }
            }
        }
        if (!landed) {
            TracePrintf("CSetupMessagesDlg::FinishRecording: the recording ended with %d\n",
                        static_cast<int>(m_pSpeech->GetResult()));
        }
        // After a successful rename the name is gone and this does nothing; otherwise it clears
        // the unusable recording.
        RemoveFile(recorded);
    }
    // The Entry is null if the message was removed in the meantime; then nobody takes the number.
    if (landed && m_pRecordingEntry != nullptr) {
        TakeNumber(m_pRecordingEntry->message, number);
    }
    m_pRecordingEntry = nullptr;
    UpdateLength();
}

// Makes both files of a message from one wave file, for recordings, spoken text and imports alike.
// It returns when the worker is done and leaves the source file alone; the number is for the
// caller to take on success.
bool CSetupMessagesDlg::ConvertWaveToMessage(const std::string& wave, std::uint32_t number) {
    const std::string spc = SpcName(number);
    const std::string alw = AlwName(number);
    if (spc.empty() || alw.empty()) {
        return false;
    }
    const bool dynamic = m_settings.dynamicCompression;
    const bool dynamicIsdn = m_settings.dynamicCompressionIsdn;
    // Everything is captured by value, so the job on the other thread touches neither the dialog
    // nor its settings.
    return RunOnWorker([wave, spc, alw, dynamic, dynamicIsdn](CMessageFileWorker& worker) {
        // Into new files first: the message's files change only when both converted.
        const std::string newSpc = spc + ".new";
        const std::string newAlw = alw + ".new";
        const bool converted =
            ConvertVoiceFile(worker.Loader(), wave, newSpc, kVoiceFileRockwell, true, dynamic) &&
            ConvertVoiceFile(worker.Loader(), wave, newAlw, kVoiceFileALaw, true, dynamicIsdn);
        std::error_code error;
        if (converted) {
            std::filesystem::rename(newSpc, spc, error);
            if (!error) {
                std::filesystem::rename(newAlw, alw, error);
            }
        }
        // After successful renames these names no longer exist, and the calls do nothing; after a
        // failure they clear away what was written.
        RemoveFile(newSpc);
        RemoveFile(newAlw);
        return converted && !error;
    });
}

// Makes a job on the worker look like an ordinary call while the window keeps painting. Events are
// handled meanwhile, so callers must expect slots and the first timer tick to run before it
// returns. Calls must not be nested: the inner one would clear m_working too early.
bool CSetupMessagesDlg::RunOnWorker(std::function<bool(CMessageFileWorker&)> job) {
    // Set before the event loop starts, so that clicks arriving in it meet disabled buttons and
    // slots that turn back.
    m_working = true;
    UpdateButtons();
    auto outcome = std::make_shared<std::optional<bool>>();
    QEventLoop loop;
    // The loop can be captured by reference because this function does not return before the
    // callback has run.
    m_pWorker->Post(std::move(job), [outcome, &loop](bool result) {
        *outcome = result;
        loop.quit();
    });
    // Something else may end the loop early, so it is entered again until a result is there. The
    // result arrives as an event on this same thread, so it can't slip in between the test and
    // exec.
    while (!outcome->has_value()) {
        (void)loop.exec();
    }
    m_working = false;
    UpdateButtons();
    return **outcome;
}

// The sound card needs a wave file, so the voice file is converted to a temporary one beside it;
// the other two devices play the voice file directly. Number 0 means a message without sound and
// is ignored.
void CSetupMessagesDlg::PlayNumber(std::uint32_t number) {
    if (number == 0) {
        return;
    }
    const std::string spc = SpcName(number);
    if (UsesSoundCard()) {
        const std::string wave = spc + ".WAV";
        const bool converted = RunOnWorker([spc, wave](CMessageFileWorker& worker) {
            return VoiceConvertRockwellToWave(worker.Loader(), spc, wave);
        });
        if (converted && !m_pWave->Play(wave)) {
            TracePrintf("CSetupMessagesDlg::PlayNumber: %s\n", m_pWave->GetErrorText().c_str());
        }
        // The recorder has copied the samples by now.
        RemoveFile(wave);
    } else if (!m_pSpeech->Play(spc, m_pRecorder->currentIndex() == 2)) {
        TracePrintf("CSetupMessagesDlg::PlayNumber: %s cannot be played\n", spc.c_str());
    }
}

void CSetupMessagesDlg::OnPlay() {
    const CStdMessage* message = Selected();
    if (message == nullptr || !IsIdle()) {
        return;
    }
    PlayNumber(message->m_number);
    UpdateButtons();
}

// Stopping a recording keeps it: the next timer tick finds the recorder done and calls
// FinishRecording.
void CSetupMessagesDlg::OnStop() {
    if (UsesSoundCard()) {
        m_pWave->Stop();
    } else {
        m_pSpeech->Stop();
    }
    UpdateButtons();
}

void CSetupMessagesDlg::OnTextToSpeech() {
    CStdMessage* message = Selected();
    if (message == nullptr || m_working || !IsIdle()) {
        return;
    }
    Entry* entry =
        reinterpret_cast<Entry*>(m_pList->currentItem()->data(Qt::UserRole).value<quintptr>());
    std::string text = message->m_text;
    // For a system message the wording can be changed before it is spoken. That changes the sound
    // alone; the text in the list stays. A standard message is spoken as it stands.
    if (m_mode == kSystem) {
        CEditMessageTextDlg editor(text, this, m_services);
        if (editor.exec() != QDialog::Accepted) {
            return;
        }
        text = editor.GetText();
        TrimText(text);
        if (text.empty()) {
            return;
        }
    }
    const std::uint32_t number = message->m_number != 0 ? message->m_number : NewNumber();
    if (number == 0) {
        return;
    }
    // Shared, because std::function needs a job that can be copied and PrivateTempFile can't be.
    // The file is removed when the last holder lets go, also on the early returns.
    auto wave = std::make_shared<PrivateTempFile>(".WAV");
    if (wave->Path().empty()) {
        TracePrintf("CSetupMessagesDlg::OnTextToSpeech: no temporary file\n");
        return;
    }
    const int language = m_settings.languageId;
    const int gender = m_settings.gender;
    const bool spoken = RunOnWorker([wave, text, language, gender](CMessageFileWorker& worker) {
        // Asked again although the button was enabled, since the answer from the opening may be
        // out of date by now.
        return worker.Speech().IsAvailable() &&
               worker.Speech().ConvertTextToWave(text, language, gender, wave->Path());
    });
    if (!spoken || !ConvertWaveToMessage(wave->Path(), number)) {
        TracePrintf("CSetupMessagesDlg::OnTextToSpeech: the text was not converted\n");
        return;
    }
    // The number is taken after both files exist, so a failed conversion leaves the message as it
    // was.
    TakeNumber(entry->message, number);
    UpdateLength();
    UpdateButtons();
    // The new speech is played at once so that the user hears the result; the length was refreshed
    // before and does not wait for it.
    PlayNumber(number);
    UpdateButtons();
}

void CSetupMessagesDlg::OnImport() {
    CStdMessage* message = Selected();
    if (message == nullptr || m_working) {
        return;
    }
    Entry* entry =
        reinterpret_cast<Entry*>(m_pList->currentItem()->data(Qt::UserRole).value<quintptr>());
    const QString filter = T(kContext, message_texts::kSoundFilter);
    std::string path;
    // The caller may supply its own file choice; the standard file dialog is the fallback, here
    // and in OnBrowse.
    if (m_environment.openFile) {
        path = m_environment.openFile(filter, std::string());
    } else {
        path = QFileDialog::getOpenFileName(this, QString(), QString(), filter, nullptr,
                                            QFileDialog::ReadOnly)
                   .toStdString();
    }
    if (path.empty()) {
        return;
    }
    const std::uint32_t number = message->m_number != 0 ? message->m_number : NewNumber();
    // Running out of numbers and a file that can't be converted end in the same message.
    if (number == 0 || !ConvertWaveToMessage(path, number)) {
        ShowMessage(T(kContext, message_texts::kImportFailed).arg(Q(path)));
        return;
    }
    TakeNumber(entry->message, number);
    UpdateLength();
    UpdateButtons();
}

void CSetupMessagesDlg::OnBrowse() {
    CStdMessage* message = Selected();
    if (m_mode != kStandard || message == nullptr) {
        return;
    }
    const QString filter = T(kContext, message_texts::kFaxFilter);
    std::string path;
    if (m_environment.openFile) {
        path = m_environment.openFile(filter, message->m_fileText);
    } else {
        path = QFileDialog::getOpenFileName(this, QString(), Q(message->m_fileText), filter,
                                            nullptr, QFileDialog::ReadOnly)
                   .toStdString();
    }
    if (path.empty()) {
        return;
    }
    // Just the path is noted, not the file's contents. It is set here directly because the setText
    // below does not send textEdited.
    message->m_fileText = path;
    m_pFax->setText(Q(path));
}

// Swaps the band for the list, which also keeps the user from selecting another message by mouse
// while the band shows.
void CSetupMessagesDlg::ShowRecordDisplay(bool on) {
    m_pDisplay->setVisible(on);
    m_pList->setVisible(!on);
    update();
}

// One tick: read the recorder's phase, update the band, land a finished recording, refresh the
// buttons and start the timer again.
void CSetupMessagesDlg::OnTimer() {
    m_timer.stop();
    int state = 0;
    bool finished = false;
    // A pending recording is followed on the recorder it was started with; otherwise the one
    // chosen in the box is asked, which may be playing.
    if (m_recordingPending ? m_recordingWithSoundCard : UsesSoundCard()) {
        // Comes before the phase and the mode are read, so that both are up to date.
        m_pWave->Poll();
        state = m_pWave->GetRecordingPhase();
        finished = m_pWave->GetMode() == CWaveRecorder::kIdle;
    } else {
        state = m_pSpeech->GetRecordingPhase();
        // A recorder with nothing to run counts as finished, so an idle dialog takes the same way
        // through the code below.
        finished = m_pSpeech->CanRun() ? m_pSpeech->Run() : true;
    }
    if (state != m_displayState) {
        m_displayState = state;
        // Phase 1 normally opens the band. Phase 2 does so too if it is still hidden, for a
        // recorder that passed phase 1 between two ticks. Phase 3 changes an open band but does
        // not open one.
        if (state == 1 || (state == 2 && m_pDisplay->isHidden())) {
            ShowRecordDisplay(true);
        }
        m_pDisplay->SetState(state);
    }
    // A recording lands once its recorder is done, even when no state change
    // marked the end.
    if (state == 0 && finished && !m_working) {
        if (m_recordingPending) {
            FinishRecording();
        }
        if (!m_pDisplay->isHidden()) {
            ShowRecordDisplay(false);
        }
    }
    UpdateButtons();
    // Started last, so no tick falls due while FinishRecording waits for the worker.
    m_timer.start();
}

// Builds the result in the order of the list, which is sorted by text, and then deletes the files
// of removed messages. It does nothing during a conversion, as RunOnWorker is still on the call
// stack.
void CSetupMessagesDlg::accept() {
    if (m_working) {
        return;
    }
    m_timer.stop();
    m_result.clear();
    std::set<std::uint32_t> kept;
    for (int row = 0; row < m_pList->count(); ++row) {
        const auto* entry = reinterpret_cast<const Entry*>(
            m_pList->item(row)->data(Qt::UserRole).value<quintptr>());
        m_result.push_back(entry->message);
        kept.insert(entry->message.m_number);
    }
    if (m_mode == kStandard) {
        for (const std::uint32_t number : m_removed) {
            // A number that a message in the list still uses keeps its files, even if it is also
            // among the removed ones.
            if (number != 0 && kept.count(number) == 0) {
                RemoveFile(SpcName(number));
                RemoveFile(AlwName(number));
            }
        }
    }
    m_removed.clear();
    CSetupDialog::accept();
}

// Text changes and removals are dropped with the entries, and no file is deleted. Sound files
// recorded or converted since the opening have already been written and are not put back.
void CSetupMessagesDlg::reject() {
    if (m_working) {
        return;
    }
    m_timer.stop();
    CSetupDialog::reject();
}

void CSetupMessagesDlg::showEvent(QShowEvent* event) {
    CSetupDialog::showEvent(event);
    if (!m_placed) {
        // Set before placing, which can show the dialog again and lead back here.
        m_placed = true;
        PositionDialog(this, kPlaceToFront);
    }
}

void CSetupMessagesDlg::closeEvent(QCloseEvent* event) {
    // Closing by the window frame has to wait as well: RunOnWorker goes on to use the dialog's
    // members when its loop ends.
    if (m_working) {
        event->ignore();
        return;
    }
    CSetupDialog::closeEvent(event);
}
