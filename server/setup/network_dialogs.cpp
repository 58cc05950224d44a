/*
 * Provides the setup dialogs for network operation and for database connections, down to the parts
 * of a single ODBC connection string. The network and connection list dialogs fill their widgets
 * from members each time exec runs; the first writes them back only when accept finds the input
 * valid, the second after each accepted edit. The connection string dialog takes a string apart
 * into fields and builds a new one from them, and can try it out on a worker thread while the
 * event loop keeps running. Passwords are masked in the list and in the text below it, while the
 * kept strings stay whole.
 */
#include "server/setup/network_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextOption>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <thread>
#include <utility>

#include "base/text.h"
#include "base/trace.h"
#include "platform/odbc.h"
#include "script/database/connection_string_setup.h"

namespace {

// The dialogs' texts in the current language (the German text is the key).
QString Tr(const char* german) {
    return QCoreApplication::translate("CSetupNetDlg", german);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Decides both what MaskConnectionPasswords hides and what stays out of the attribute table, where
// values are readable.
bool IsPasswordName(const std::string& name) {
    return EqualsIgnoringCase(name, "PWD") || EqualsIgnoringCase(name, "Password");
}

// The names that have a field of their own in CConnectionStringDlg. The list has to agree with the
// fields filled in its constructor and written in GetConnectionString, or an attribute would be
// editable in two places.
bool IsSpecialName(const std::string& name) {
    return IsPasswordName(name) || EqualsIgnoringCase(name, "Driver") ||
           EqualsIgnoringCase(name, "DSN") || EqualsIgnoringCase(name, "UID");
}

// A port: a whole number from 1 to 65535.
bool ReadPort(const QString& text, std::int32_t& port) {
    // Empty text, letters and numbers too large for an int all leave this false. "0" and "65536"
    // are numbers but fail the range check; "80" with blanks around it passes. The port is written
    // only on success.
    bool number = false;
    const int value = text.trimmed().toInt(&number, 10);
    if (!number || value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

} // namespace

// Copies the string part by part and replaces only password values: "DSN=a;PWD=x;UID=b" becomes
// "DSN=a;PWD=****;UID=b".
std::string MaskConnectionPasswords(const std::string& connectionString) {
    // Walks the string as the driver manager splits it: ";" separates,
    // a value in braces may hold ";" and "}}" stands for "}".
    std::string shown;
    std::size_t at = 0;
    while (at < connectionString.size()) {
        const std::size_t equals = connectionString.find('=', at);
        const std::size_t semicolon = connectionString.find(';', at);
        // A part without "=" before the next ";" has no name to check and is copied as it stands,
        // together with its ";".
        if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
            const std::size_t end =
                semicolon == std::string::npos ? connectionString.size() : semicolon + 1;
            shown.append(connectionString, at, end - at);
            at = end;
            continue;
        }
        std::string name = connectionString.substr(at, equals - at);
        std::size_t end = equals + 1;
        // In "PWD={a;b}};c};UID=x" the scan passes the first ";" and the doubled brace and stops
        // after the "}" behind "c", so all of the value is hidden and UID stays readable.
        if (end < connectionString.size() && connectionString[end] == '{') {
            ++end;
            while (end < connectionString.size()) {
                if (connectionString[end] == '}') {
                    if (end + 1 < connectionString.size() && connectionString[end + 1] == '}') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        }
        // Whatever stands between the closing brace and the next ";" still belongs to the value.
        // If the brace is never closed, the whole rest of the string does, so a password in it is
        // not shown in part.
        end = connectionString.find(';', end);
        if (end == std::string::npos) {
            end = connectionString.size();
        }
        // The trimmed copy serves the comparison only; the output keeps the name with its blanks.
        std::string trimmed = name;
        TrimText(trimmed);
        shown.append(connectionString, at, equals + 1 - at);
        if (IsPasswordName(trimmed)) {
            // The same four characters for every password, even an empty one, so the length is not
            // given away.
            shown += "****";
        } else {
            shown.append(connectionString, equals + 1, end - equals - 1);
        }
        if (end < connectionString.size()) {
            shown += ';';
            ++end;
        }
        // The end always lies beyond the "=" just handled, so each round moves forward and the
        // loop comes to an end.
        at = end;
    }
    return shown;
}

// --- CSetupNetDlg -----------------------------------------------------------

CSetupNetDlg::CSetupNetDlg(QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pConfig(new QLineEdit(this)),
      m_pSecond(new QLineEdit(this)), m_pCommandPort(new QLineEdit(this)),
      m_pServer(new QLineEdit(this)), m_pForwardPort(new QLineEdit(this)) {
    setWindowTitle(Tr("Netzwerkbetrieb"));
    m_pConfig->setObjectName(QStringLiteral("c1185"));
    m_pSecond->setObjectName(QStringLiteral("c1186"));
    m_pCommandPort->setObjectName(QStringLiteral("c1190"));
    m_pServer->setObjectName(QStringLiteral("c1187"));
    m_pForwardPort->setObjectName(QStringLiteral("c1188"));
    // Builds one titled box with a label and field per row. The buddy gives the "&" letter of each
    // label its field.
    const auto group = [this](const char* title,
                              std::initializer_list<std::pair<const char*, QLineEdit*>> rows) {
        auto* box = new QGroupBox(Tr(title), this);
        auto* form = new QFormLayout(box);
        for (const auto& [text, edit] : rows) {
            auto* label = new QLabel(Tr(text), box);
            label->setBuddy(edit);
            form->addRow(label, edit);
        }
        return box;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        group("Verzeichnisse für Konfigurationsdateien",
              {{"&Konfiguration:", m_pConfig}, {"&Zweite Konfiguration:", m_pSecond}}));
    layout->addWidget(group("Netzwerkschnittstelle", {{"&Portnummer:", m_pCommandPort}}));
    layout->addWidget(
        group("Meldungsversand über Moltrane im Netzwerk",
              {{"&Name oder IP Adresse:", m_pServer}, {"&Portnummer:", m_pForwardPort}}));
    layout->addWidget(MakeButtons());
    setMinimumWidth(420);
}

// Called from exec and not from the constructor, so the fields show what the members hold at the
// moment of opening, and text left from a cancelled run is replaced.
void CSetupNetDlg::OnInitDialog() {
    m_pConfig->setText(Q(m_configFolder));
    m_pSecond->setText(Q(m_secondFolder));
    m_pCommandPort->setText(QString::number(m_commandPort));
    m_pServer->setText(Q(m_forwardServer));
    m_pForwardPort->setText(QString::number(m_forwardPort));
}

int CSetupNetDlg::exec() {
    OnInitDialog();
    return CSetupDialog::exec();
}

// Checks everything into locals before the first member is written. Refused input therefore leaves
// the settings unchanged, and returning without the base accept keeps the dialog open.
void CSetupNetDlg::accept() {
    std::int32_t commandPort = 0;
    std::int32_t forwardPort = 0;
    // The ports are checked in this order, and the first bad one gets the message, the focus and
    // the selection, ready for retyping.
    for (const auto& [edit, port] :
         {std::pair{m_pCommandPort, &commandPort}, std::pair{m_pForwardPort, &forwardPort}}) {
        if (!ReadPort(edit->text(), *port)) {
            ShowMessage(Tr(kPortMessage));
            edit->setFocus();
            edit->selectAll();
            return;
        }
    }
    std::string config = m_pConfig->text().trimmed().toStdString();
    // An empty folder is accepted without asking, as is any folder when no check function is set.
    // The function returns an empty text for a usable folder and otherwise the message to show.
    if (!config.empty() && checkConfigFolder) {
        const std::string refused = checkConfigFolder(config);
        if (!refused.empty()) {
            ShowMessage(Q(refused));
            m_pConfig->setFocus();
            m_pConfig->selectAll();
            return;
        }
    }
    m_configFolder = std::move(config);
    m_secondFolder = m_pSecond->text().trimmed().toStdString();
    m_forwardServer = m_pServer->text().trimmed().toStdString();
    m_commandPort = commandPort;
    m_forwardPort = forwardPort;
    CSetupDialog::accept();
}

// --- CDbConnectionsDlg ------------------------------------------------------

CDbConnectionsDlg::CDbConnectionsDlg(QWidget* parent, SetupDialogServices services,
                                     std::function<bool(std::string&)> edit)
    : CSetupDialog(parent, std::move(services)), m_edit(std::move(edit)),
      m_pList(new QListWidget(this)), m_pShown(new QPlainTextEdit(this)) {
    setWindowTitle(Tr("Datenbankverbindungen"));
    // Without a function from the caller, editing goes through a CDbClient that lives for the one
    // call. In either case the function changes the string in place and returns true when the
    // change is to be kept.
    if (!m_edit) {
        m_edit = [](std::string& connection) {
            CDbClient client;
            return client.EditConnectionString(connection);
        };
    }
    m_pList->setObjectName(QStringLiteral("c1151"));
    m_pShown->setObjectName(QStringLiteral("c1152"));
    m_pShown->setReadOnly(true);
    // Connection strings hold no blanks: broken anywhere.
    m_pShown->setWordWrapMode(QTextOption::WrapAnywhere);
    m_pShown->setMaximumHeight(80);
    auto* label = new QLabel(Tr("&Verbindungen:"), this);
    label->setBuddy(m_pList);
    auto* setup = new QPushButton(Tr("Einrichten..."), this);
    setup->setObjectName(QStringLiteral("c1030"));
    auto* close = new QPushButton(Tr("Schließen"), this);
    close->setObjectName(QStringLiteral("IDOK"));
    close->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(setup);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_pList, 1);
    layout->addWidget(m_pShown);
    layout->addLayout(buttons);
    setMinimumSize(480, 300);
    connect(m_pList, &QListWidget::currentRowChanged, this, [this] { OnSelect(); });
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { OnSetup(); });
    connect(setup, &QPushButton::clicked, this, [this] { OnSetup(); });
    // Closing has nothing left to store or undo: OnSetup has already put each accepted change into
    // m_connections.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// The index counts from 0 and the shown name from 1, so index 0 appears as "DB1". The index is not
// checked here and has to be valid.
QString CDbConnectionsDlg::EntryText(int index) const {
    // The kept string stays whole; only what is shown is masked.
    return Q(FormatText("DB%d\t", index + 1) +
             MaskConnectionPasswords(m_connections[static_cast<std::size_t>(index)]));
}

void CDbConnectionsDlg::OnInitDialog() {
    m_pList->clear();
    for (int i = 0; i < static_cast<int>(m_connections.size()); ++i) {
        m_pList->addItem(EntryText(i));
    }
    m_pList->setCurrentRow(m_connections.empty() ? -1 : 0);
    // The signal comes only when the current row changes. For an empty list the row may already be
    // -1, so the call makes sure m_selected and the shown text are up to date.
    OnSelect();
}

int CDbConnectionsDlg::exec() {
    OnInitDialog();
    return CSetupDialog::exec();
}

// Keeps m_selected at either -1 or a valid index of m_connections, and clears the text when
// nothing is selected.
void CDbConnectionsDlg::OnSelect() {
    m_selected = m_pList->currentRow();
    if (m_selected < 0 || m_selected >= static_cast<int>(m_connections.size())) {
        m_selected = -1;
        m_pShown->clear();
        return;
    }
    m_pShown->setPlainText(
        Q(MaskConnectionPasswords(m_connections[static_cast<std::size_t>(m_selected)])));
}

void CDbConnectionsDlg::OnSetup() {
    if (m_selected < 0 || m_selected >= static_cast<int>(m_connections.size())) {
        return;
    }
    // Edited as a copy, so a cancelled edit leaves the kept string as it was.
    std::string connection = m_connections[static_cast<std::size_t>(m_selected)];
    if (!m_edit(connection)) {
        return;
    }
    const int index = m_selected;
    m_connections[static_cast<std::size_t>(index)] = connection;
    m_pList->item(index)->setText(EntryText(index));
    m_pList->setCurrentRow(index);
    // The row is normally the same as before and sends no signal, so the masked text below the
    // list has to be refreshed by hand.
    OnSelect();
}

// --- CConnectionStringDlg ---------------------------------------------------

CConnectionStringDlg::CConnectionStringDlg(const std::string& connectionString, QWidget* parent,
                                           SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pDriver(new QComboBox(this)),
      m_pSource(new QComboBox(this)), m_pUser(new QLineEdit(this)),
      m_pPassword(new QLineEdit(this)), m_pAttributes(new QTableWidget(0, 2, this)),
      m_pTestResult(new QLabel(this)) {
    setWindowTitle(Tr("Verbindung einrichten"));
    m_pDriver->setObjectName(QStringLiteral("driver"));
    // Editable, so a string naming a driver or source that is not in the lists can still be shown
    // and kept.
    m_pDriver->setEditable(true);
    m_pSource->setObjectName(QStringLiteral("source"));
    m_pSource->setEditable(true);
    m_pUser->setObjectName(QStringLiteral("user"));
    m_pPassword->setObjectName(QStringLiteral("password"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pAttributes->setObjectName(QStringLiteral("attributes"));
    m_pAttributes->setHorizontalHeaderLabels({Tr("Attribut"), Tr("Wert")});
    m_pAttributes->horizontalHeader()->setStretchLastSection(true);
    m_pAttributes->verticalHeader()->hide();
    m_pTestResult->setObjectName(QStringLiteral("testResult"));
    m_pTestResult->setWordWrap(true);

    // The blank entry lets the user choose no driver, for instance when a data source is given
    // instead.
    m_pDriver->addItem(QString());
    // If the drivers cannot be listed, only the blank entry remains and the name has to be typed.
    if (auto drivers = CConnectionStringSetup::Drivers()) {
        for (const platform::OdbcDriverEntry& driver : drivers.value()) {
            m_pDriver->addItem(Q(driver.name));
        }
    }
    m_pSource->addItem(QString());
    if (auto sources = CConnectionStringSetup::DataSources()) {
        for (const platform::OdbcDriverEntry& source : sources.value()) {
            m_pSource->addItem(Q(source.name));
        }
    }
    const CConnectionStringSetup setup(connectionString);
    // Set after the lists are filled, because the first item added to an empty combo box becomes
    // current and would replace the text.
    m_pDriver->setEditText(Q(setup.GetAttribute("Driver")));
    m_pSource->setEditText(Q(setup.GetAttribute("DSN")));
    m_pUser->setText(Q(setup.GetAttribute("UID")));
    std::string password = setup.GetAttribute("PWD");
    // "PWD" wins, and "Password" is used only when it is missing or empty. GetConnectionString
    // writes the field back as "PWD" in both cases.
    if (password.empty()) {
        password = setup.GetAttribute("Password");
    }
    m_pPassword->setText(Q(password));
    for (const auto& [name, value] : setup.Attributes()) {
        if (IsSpecialName(name)) {
            continue;
        }
        const int row = m_pAttributes->rowCount();
        m_pAttributes->insertRow(row);
        m_pAttributes->setItem(row, 0, new QTableWidgetItem(Q(name)));
        m_pAttributes->setItem(row, 1, new QTableWidgetItem(Q(value)));
    }
    // A free row for a further attribute.
    m_pAttributes->insertRow(m_pAttributes->rowCount());

    auto* form = new QFormLayout;
    const auto row = [this, form](const char* text, QWidget* field) {
        auto* label = new QLabel(Tr(text), this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row("&Treiber:", m_pDriver);
    row("&Datenquelle:", m_pSource);
    row("&Benutzer:", m_pUser);
    row("&Passwort:", m_pPassword);
    auto* test = new QPushButton(Tr("&Test"), this);
    test->setObjectName(QStringLiteral("test"));
    // The message can be dropped here because RunTest shows the outcome in the label itself.
    connect(test, &QPushButton::clicked, this, [this] {
        std::string message;
        (void)RunTest(message);
    });
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(test);
    testRow->addWidget(m_pTestResult, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_pAttributes, 1);
    layout->addLayout(testRow);
    layout->addWidget(MakeButtons());
    setMinimumSize(480, 360);
}

CConnectionStringDlg::~CConnectionStringDlg() = default;

// Starts from an empty setup and reads the widgets alone, so an attribute deleted from the table
// is gone from the result.
std::string CConnectionStringDlg::GetConnectionString() const {
    CConnectionStringSetup setup;
    setup.SetAttribute("Driver", m_pDriver->currentText().trimmed().toStdString());
    setup.SetAttribute("DSN", m_pSource->currentText().trimmed().toStdString());
    for (int row = 0; row < m_pAttributes->rowCount(); ++row) {
        // A cell that was never filled has no item, as in the free last row, and gives a null
        // pointer.
        const QTableWidgetItem* name = m_pAttributes->item(row, 0);
        const QTableWidgetItem* value = m_pAttributes->item(row, 1);
        const std::string key = name != nullptr ? name->text().trimmed().toStdString() : "";
        // A row without a name is skipped, and so is a special name typed into the table: "UID"
        // there has no effect, since the user field supplies it.
        if (!key.empty() && !IsSpecialName(key)) {
            setup.SetAttribute(key, value != nullptr ? value->text().toStdString() : "");
        }
    }
    // User and password are taken exactly as typed, because a blank may be part of a password;
    // driver and source are trimmed above.
    setup.SetAttribute("UID", m_pUser->text().toStdString());
    setup.SetAttribute("PWD", m_pPassword->text().toStdString());
    return setup.ConnectionString();
}

// Tests what the fields hold now, not the string the dialog was opened with. It returns only after
// the test has ended, with the answer in the message and in the label.
bool CConnectionStringDlg::RunTest(std::string& message) {
    // Built on the GUI thread before the worker starts, so the worker has no need to read the
    // widgets.
    const CConnectionStringSetup setup(GetConnectionString());
    // The only variable both threads use at the same time, hence atomic. The result and the answer
    // are plain and are read after the join.
    std::atomic<bool> done{false};
    bool passed = false;
    std::string answer;
    QEventLoop wait;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The log-in waits up to its time-out: on a worker, while the GUI loop
    // (and with it the engine's turns) goes on.
    // The worker touches nothing of Qt: the loop looks for its end.
    std::thread worker([&] {
        passed = setup.Test(answer);
        // Has to come last: once it is set, the waiting side stops its loop and goes on to use the
        // results.
        done = true;
    });
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &wait, [&] {
        // Looked at every 10 milliseconds, so the wait ends shortly after the worker does.
        if (done) {
            wait.quit();
        }
    });
    look.start(10);
    // Waits again if something else ends the event loop early, and not at all if the worker is
    // already done. User input is held back meanwhile, so a second click cannot start another test
    // during this one.
    while (!done) {
        (void)wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    look.stop();
    // Needed before the results are read and before the locals the worker refers to go away;
    // destroying a thread that is not joined would end the program.
    worker.join();
    // Override cursors are stacked, so the one set above needs exactly one restore.
    QApplication::restoreOverrideCursor();
    message = answer;
    m_testText = (passed ? Tr("Test erfolgreich: ") : Tr("Test fehlgeschlagen: ")) + Q(answer);
    m_pTestResult->setText(m_testText);
    return passed;
}

// --- CConnectionStringEditor ------------------------------------------------

CConnectionStringEditor::CConnectionStringEditor(std::function<QWidget*()> parent,
                                                 SetupDialogServices services)
    : m_parent(std::move(parent)), m_services(std::move(services)) {
    // Registers this object by pointer, so it has to exist for as long as connection strings may
    // be edited; the destructor takes the registration back.
    InstallConnectionStringEditor(this);
}

CConnectionStringEditor::~CConnectionStringEditor() {
    InstallConnectionStringEditor(nullptr);
}

// The caller's string changes only when the dialog is accepted. A cancel and a call from another
// thread both return false and leave it untouched.
bool CConnectionStringEditor::EditConnectionString(std::string& connectionString) {
    // A dialog only on the GUI thread: a script's thread gets no editor.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        TracePrintf("CConnectionStringEditor::EditConnectionString: asked off the GUI thread; "
                    "no editor is shown\n");
        return false;
    }
    // The parent is asked for at each call, so the dialog belongs to the window given at that
    // moment; without a function it has no parent.
    CConnectionStringDlg dialog(connectionString, m_parent ? m_parent() : nullptr, m_services);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    connectionString = dialog.GetConnectionString();
    return true;
}
