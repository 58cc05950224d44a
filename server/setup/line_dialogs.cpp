/*
 * Lets the user edit one line's connection settings, and lists the lines together with two cyclic
 * check options. The line dialog works on its own copy of the values: the constructor turns them
 * into control states, OnKind greys out what the chosen connection doesn't use, and accept writes
 * the controls back into the copy. The port number also carries the kind of connection: negative
 * is ISDN, zero is unused, positive is a serial port counted from 1. The list dialog holds no line
 * values; it gets its row texts and runs the editing through callbacks in its context, with the
 * row number as line index.
 */
#include "server/setup/line_dialogs.h"
#include "server/setup/provider_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

#include "base/text.h"
#include "server/setup/modem_command_dialogs.h"
#include "widgets/window_placement.h"

namespace {

constexpr const char* kLinesContext = "CSetupLinesDlg";
constexpr const char* kLineContext = "CModemSetupDlg";
// Must stay in ascending order: the constructor of CModemSetupDlg puts an unlisted rate in front
// of the first larger one.
constexpr std::int32_t kBaudRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Ports 1 to 32 take the list indexes 0 to 31, so the infrared entry added after them has index 32
// and is read back as port 33.
constexpr int kSerialPorts = 32;
constexpr int kControllers = 16;

QString LineText(const char* german) {
    return SetupText(kLineContext, german);
}

QComboBox* List(QWidget* parent, const char* id) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(id));
    return box;
}

// The buddy makes the & shortcut in the label's text move the focus to the control beside it.
QLabel* Label(QWidget* parent, const char* text, QWidget* buddy) {
    auto* label = new QLabel(LineText(text), parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// --- CModemSetupDlg --------------------------------------------------------

CModemSetupDlg::CModemSetupDlg(const ModemLineValues& values, bool capiInstalled,
                               std::function<void(QWidget* parent)> openCommands, QWidget* parent,
                               SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_values(values),
      m_storedSignOnly(values.usage == 1) {
    setObjectName(QStringLiteral("CModemSetupDlg"));
    auto* connection = new QGroupBox(LineText("Anschluß"), this);
    m_pNotUsed = new QRadioButton(LineText("nicht &verwendet"), connection);
    m_pNotUsed->setObjectName(QStringLiteral("c1172"));
    m_pModem = new QRadioButton(LineText("externes &Modem"), connection);
    m_pModem->setObjectName(QStringLiteral("c1170"));
    m_pIsdn = new QRadioButton(LineText("&ISDN Port"), connection);
    m_pIsdn->setObjectName(QStringLiteral("c1171"));
    m_pPort = List(this, "c1004");
    m_pBaud = List(this, "c1005");
    m_pController = List(this, "c1006");
    m_pSignOnly = new QCheckBox(LineText("Diese Leitung nur zum &Quittieren verwenden"), this);
    m_pSignOnly->setObjectName(QStringLiteral("c1098"));

    QDialogButtonBox* buttons = MakeButtons(kHelpTopic);
    m_pAdvanced = buttons->addButton(LineText("&Erweitert..."), QDialogButtonBox::ActionRole);
    m_pAdvanced->setObjectName(QStringLiteral("c3"));
    // Without this, Enter would press the button whenever it has the focus, instead of confirming
    // the dialog.
    m_pAdvanced->setAutoDefault(false);

    auto* radios = new QVBoxLayout(connection);
    radios->addWidget(m_pNotUsed);
    radios->addWidget(m_pModem);
    radios->addWidget(m_pIsdn);
    auto* grid = new QGridLayout;
    grid->addWidget(Label(this, "Serielle &Schnittstelle:", m_pPort), 0, 0);
    grid->addWidget(m_pPort, 0, 1);
    grid->addWidget(Label(this, "Maximale &Geschwindigkeit:", m_pBaud), 1, 0);
    grid->addWidget(m_pBaud, 1, 1);
    grid->addWidget(Label(this, "S0 &Port Nummer:", m_pController), 2, 0);
    grid->addWidget(m_pController, 2, 1);
    auto* upper = new QHBoxLayout;
    upper->addWidget(connection);
    upper->addLayout(grid, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(upper);
    layout->addWidget(m_pSignOnly);
    layout->addWidget(buttons);
    TranslateButtons(*this, kLineContext);
    m_pPort->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    // 1. The kind from the port. A line stored as ISDN keeps its kind
    // without a driver; only a new ISDN choice needs one.
    const bool storedIsdn = m_values.port < 0;
    Kind kind = storedIsdn ? kIsdn : (m_values.port == 0 ? kNotUsed : kModem);
    if (m_values.lineIndex == 0 && kind == kNotUsed) {
        kind = kModem; // the first line is always in use
    }
    m_pIsdn->setEnabled(capiInstalled || storedIsdn);
    // 2. (3., the placement, once it shows.)
    setWindowTitle(LineText("Einstellungen Leitung") +
                   QString::fromStdString(FormatText(" %d", m_values.lineIndex + 1)));
    // 4. The rate matched exactly; another stands as an entry of its own.
    bool listed = false;
    // A stored rate of 14400 is not in the table: 2400, 4800 and 9600 are added first, then at
    // 19200 the 14400 goes in at index 3 and is selected. Once `listed` is set, no second extra
    // entry can appear.
    for (std::int32_t rate : kBaudRates) {
        if (!listed && m_values.baudRate > 0 && m_values.baudRate < rate) {
            m_pBaud->addItem(QString::number(m_values.baudRate));
            m_pBaud->setCurrentIndex(m_pBaud->count() - 1);
            listed = true;
        }
        m_pBaud->addItem(QString::number(rate));
        if (rate == m_values.baudRate) {
            m_pBaud->setCurrentIndex(m_pBaud->count() - 1);
            listed = true;
        }
    }
    // Reached with a rate above the whole table, such as 230400, which the loop never found a
    // larger neighbour for; it goes to the end.
    if (!listed && m_values.baudRate > 0) {
        m_pBaud->addItem(QString::number(m_values.baudRate));
        m_pBaud->setCurrentIndex(m_pBaud->count() - 1);
        listed = true;
    }
    if (!listed) {
        // A combo box selects its first entry by itself when it is filled, so a rate of zero or
        // less has to clear the selection explicitly. accept then reads the missing selection as
        // 0.
        m_pBaud->setCurrentIndex(-1);
    }
    // 5.
    for (int controller = 1; controller <= kControllers; ++controller) {
        m_pController->addItem(QString::number(controller));
    }
    // A number outside 1 to 16 shows as no selection, and accept stores it as 0.
    m_pController->setCurrentIndex(m_values.controller >= 1 && m_values.controller <= kControllers
                                       ? m_values.controller - 1
                                       : -1);
    // 6. and 7.
    if (m_values.lineIndex == 0 && m_values.port == 0) {
        // Keeps the port in step with the kind, which was already raised from unused to modem for
        // the first line.
        m_values.port = 1;
    }
    for (int port = 1; port <= kSerialPorts; ++port) {
        m_pPort->addItem(SerialPortEntryText(port));
    }
    m_pPort->addItem(LineText("Infrarot"));
    // An ISDN or unused line has no serial port to show, so the list starts at the first one in
    // case the user switches to modem.
    m_pPort->setCurrentIndex(
        m_values.port >= 1 && m_values.port <= kInfraredPort ? m_values.port - 1 : 0);
    // 8.
    m_pNotUsed->setEnabled(m_values.lineIndex > 0);
    m_pSignOnly->setChecked(m_storedSignOnly);
    m_pSignOnly->setEnabled(m_values.lineIndex > 0 && kind != kNotUsed);
    // 9.
    (kind == kIsdn ? m_pIsdn : kind == kModem ? m_pModem : m_pNotUsed)->setChecked(true);
    // setChecked doesn't emit clicked, so the controls must be matched to the initial kind by
    // hand.
    OnKind(kind);

    connect(m_pNotUsed, &QRadioButton::clicked, this, [this] { OnKind(kNotUsed); });
    connect(m_pModem, &QRadioButton::clicked, this, [this] { OnKind(kModem); });
    connect(m_pIsdn, &QRadioButton::clicked, this, [this] { OnKind(kIsdn); });
    connect(m_pAdvanced, &QPushButton::clicked, this,
            [this, openCommands = std::move(openCommands)] {
                if (openCommands) {
                    openCommands(this);
                }
            });
}

void CModemSetupDlg::showEvent(QShowEvent* event) {
    CSetupDialog::showEvent(event);
    // Not before: a dialog shown before exec() would not be modal.
    if (!m_placed) {
        m_placed = true;
        PositionDialog(this, kPlaceToFront);
    }
}

// The three buttons share one parent and so exclude each other; with neither ISDN nor modem
// checked, the line counts as unused.
CModemSetupDlg::Kind CModemSetupDlg::GetKind() const {
    if (m_pIsdn->isChecked()) {
        return kIsdn;
    }
    return m_pModem->isChecked() ? kModem : kNotUsed;
}

// Runs once from the constructor and then on each click on a kind. Choosing "unused" also clears
// the sign-only mark, and going back to another kind doesn't restore it. The first line can never
// change that mark, whatever its kind.
void CModemSetupDlg::OnKind(Kind kind) {
    const bool modem = kind == kModem;
    m_pPort->setEnabled(modem);
    m_pBaud->setEnabled(modem);
    m_pAdvanced->setEnabled(modem);
    m_pController->setEnabled(kind == kIsdn);
    if (kind == kNotUsed) {
        m_pSignOnly->setChecked(false);
        m_pSignOnly->setEnabled(false);
    } else {
        m_pSignOnly->setEnabled(m_values.lineIndex > 0);
    }
}

// Takes the controls over into m_values before the base class closes the dialog.
void CModemSetupDlg::accept() {
    const Kind kind = GetKind();
    // The rate is read from the entry's text rather than from the table, so an extra entry such as
    // 14400 comes back unchanged.
    m_values.baudRate =
        m_pBaud->currentIndex() < 0 ? 0 : TextToLong(m_pBaud->currentText().toStdString());
    if (kind == kIsdn) {
        // Another ISDN kind of port (a second controller's) stays.
        m_values.port = m_values.port < 0 ? m_values.port : -1;
    } else if (kind == kModem) {
        m_values.port = m_pPort->currentIndex() + 1;
    } else {
        m_values.port = 0;
        m_pSignOnly->setChecked(false);
    }
    // Stored for every kind: a disabled list keeps its selection, so a modem line doesn't lose its
    // controller number.
    m_values.controller = m_pController->currentIndex() + 1;
    // The usage is rewritten only when the mark differs from its state at opening. A stored usage
    // of 2 shows as unchecked and stays 2 unless the user checks the box, while 1 becomes 0 when
    // it is cleared.
    const bool signOnly = m_pSignOnly->isChecked();
    if (signOnly != m_storedSignOnly) {
        m_values.usage = signOnly ? 1 : 0;
    }
    QDialog::accept();
}

// --- CSetupLinesDlg --------------------------------------------------------

CSetupLinesDlg::CSetupLinesDlg(LinesDialogContext context, bool checkPorts, bool checkLines,
                               QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_context(std::move(context)),
      m_pList(new QListWidget(this)) {
    setObjectName(QStringLiteral("CSetupLinesDlg"));
    setWindowTitle(SetupText(kLinesContext, "Einstellungen Leitungen"));
    m_pList->setObjectName(QStringLiteral("c1169"));
    // One row per line in index order; OnEditLine relies on the row being the line index.
    for (int line = 0; line < m_context.lineCount; ++line) {
        m_pList->addItem(
            QString::fromStdString(m_context.listText ? m_context.listText(line) : std::string()));
    }
    m_pList->setCurrentRow(-1);
    m_pEdit = new QPushButton(SetupText(kLinesContext, "&Einstellungen..."), this);
    m_pEdit->setObjectName(QStringLiteral("c1028"));
    m_pEdit->setAutoDefault(false);
    m_pCheckPorts =
        new QCheckBox(SetupText(kLinesContext, "&Modemanschlüsse zyklisch prüfen"), this);
    m_pCheckPorts->setObjectName(QStringLiteral("c1059"));
    m_pCheckLines = new QCheckBox(SetupText(kLinesContext, "&Leitungen  zyklisch prüfen"), this);
    m_pCheckLines->setObjectName(QStringLiteral("c1135"));
    m_pCheckPorts->setChecked(checkPorts);
    m_pCheckLines->setChecked(checkLines);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close =
        buttons->addButton(SetupText(kLinesContext, "Schließen"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("IDOK"));
    close->setDefault(true);
    QPushButton* help =
        buttons->addButton(SetupText(kLinesContext, "&Hilfe"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("c1167"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_services.showHelp) {
            m_services.showHelp(kHelpTopic);
        }
    });

    auto* label = new QLabel(SetupText(kLinesContext, "Leitung und &Schnittstelle:"), this);
    label->setBuddy(m_pList);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_pList, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(m_pEdit);
    side->addStretch();
    listRow->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(listRow);
    layout->addWidget(m_pCheckPorts);
    layout->addWidget(m_pCheckLines);
    layout->addWidget(buttons);
    resize(460, sizeHint().height());

    // Nothing is selected at first, so there is no line to edit until the selection changes.
    m_pEdit->setEnabled(false);
    UpdateChecks();
    connect(m_pList, &QListWidget::itemSelectionChanged, this,
            [this] { m_pEdit->setEnabled(!m_pList->selectedItems().isEmpty()); });
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { OnEditLine(); });
    connect(m_pEdit, &QPushButton::clicked, this, [this] { OnEditLine(); });
    // clicked comes from the user alone, so the check states set above don't run this.
    connect(m_pCheckPorts, &QCheckBox::clicked, this, [this] {
        // The line check only acts together with the port check.
        if (!m_pCheckPorts->isChecked() && m_pCheckLines->isChecked()) {
            m_pCheckLines->setChecked(false);
        }
        UpdateChecks();
    });
}

bool CSetupLinesDlg::GetCheckPorts() const {
    return m_pCheckPorts->isChecked();
}

bool CSetupLinesDlg::GetCheckLines() const {
    return m_pCheckLines->isChecked();
}

// With controlRasService set, both boxes are locked but keep their check marks, and the getters
// still report them. Otherwise the line check can be changed only while the port check is on.
void CSetupLinesDlg::UpdateChecks() {
    m_pCheckPorts->setEnabled(!m_context.controlRasService);
    m_pCheckLines->setEnabled(!m_context.controlRasService && m_pCheckPorts->isChecked());
}

// Serves both the button and a double click. The row is refreshed only when the callback returns
// true; otherwise the list stays as it was.
void CSetupLinesDlg::OnEditLine() {
    const QList<QListWidgetItem*> selected = m_pList->selectedItems();
    if (selected.isEmpty() || !m_context.editLine) {
        return;
    }
    const int line = m_pList->row(selected.front());
    if (!m_context.editLine(line, this)) {
        return;
    }
    // takeItem hands the item over to the caller, hence the delete. The new text goes in at the
    // same row, so the rows after it keep matching their line indexes.
    delete m_pList->takeItem(line);
    m_pList->insertItem(line, QString::fromStdString(m_context.listText ? m_context.listText(line)
                                                                        : std::string()));
    // The new item starts unselected; selecting it again lets the user go on with the same line
    // and keeps the edit button enabled.
    m_pList->setCurrentRow(line);
}
