// The sender's dialogs and message box.
#include "clients/quembly/windows/quembly_windows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "base/version_constants.h"
#include "clients/quembly/quembly_command.h"

namespace {

// Shows the sender's Qt windows: a dialog that asks for the command, with help and about dialogs
// opened from it, and a box for a result text. CQuemblyWindows is the way in; AskForCommand and
// ShowText create the QApplication on first use, before any widget, so a run that shows nothing
// starts no Qt application. QuemblyDisplayPresent reads just the environment and can be asked
// before that. The dialogs are modal and live on the stack, while their child widgets belong to
// them through Qt's parent links.
QPushButton* AddButton(QDialogButtonBox* box, const char* text, QDialogButtonBox::ButtonRole role,
                       const char* id) {
    QPushButton* button = box->addButton(QString::fromUtf8(text), role);
    button->setObjectName(id);
    return button;
}

} // namespace

// A variable that is set but empty counts as absent: DISPLAY="" with WAYLAND_DISPLAY="wayland-0"
// gives true through the second name. Whether the display can be reached is not tried.
bool QuemblyDisplayPresent() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// The field is created in the initialiser list with the preset command, as the label's buddy link
// and the layout below need it.
CMainDlg::CMainDlg(QWidget* parent)
    : QDialog(parent), m_command(new QLineEdit(QString::fromUtf8(kMainDlgCommandPreset), this)) {
    setObjectName("d102");
    setWindowTitle(QString::fromUtf8(kMainDlgCaption));
    auto* called =
        new QLabel(QString::fromUtf8("Sie haben Quembly ohne Parameter aufgerufen !"), this);
    called->setObjectName("c1001");
    auto* prompt =
        new QLabel(QString::fromUtf8("Bitte geben Sie jetzt den &Sendeauftrag ein:"), this);
    prompt->setObjectName("c1002");
    // With the buddy set, the "&S" in the label makes Alt+S move the focus to the command field.
    prompt->setBuddy(m_command);
    m_command->setObjectName("c1000");
    m_command->setMinimumWidth(360);
    // In the dialog's order: OK, Abbrechen, Hilfe, Info.
    auto* buttons = new QVBoxLayout;
    // Creation order is the order on screen, since each button is added below the one before. The
    // dialog is the parent and deletes the buttons.
    auto addButton = [this, buttons](const char* text, const char* id) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(id);
        buttons->addWidget(button);
        return button;
    };
    QPushButton* ok = addButton("OK", "c1");
    // Enter in the command field presses this button and so accepts the dialog.
    ok->setDefault(true);
    QPushButton* cancel = addButton("Abbrechen", "c2");
    QPushButton* help = addButton("&Hilfe...", "c1003");
    QPushButton* info = addButton("&Info...", "c1004");
    buttons->addStretch();
    // accept and reject set the result of exec(), by which AskForCommand tells a command from a
    // cancelled dialog.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // exec() returns when the help is closed, and only then does the temporary dialog go; the main
    // dialog stays open with its text unchanged.
    connect(help, &QPushButton::clicked, this, [this] { CHelpDlg(this).exec(); });
    connect(info, &QPushButton::clicked, this, [this] { CAboutDlg(this).exec(); });
    auto* texts = new QVBoxLayout;
    texts->addWidget(called);
    texts->addSpacing(8);
    texts->addWidget(prompt);
    texts->addWidget(m_command);
    texts->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(texts, 1);
    layout->addLayout(buttons);
    m_command->setFocus();
    // The preset is selected, so typing replaces it at once, while Enter sends it as it is.
    m_command->selectAll();
}

std::string CMainDlg::GetCommandText() const {
    // toStdString gives UTF-8, so umlauts in a command take two bytes each.
    return m_command->text().toStdString();
}

CHelpDlg::CHelpDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("d103");
    setWindowTitle(QString::fromUtf8("Hilfe zu Quembly"));
    auto* text = new QLabel(
        QString::fromUtf8(
            "Mit Hilfe von Quembly können Sie Moltrane von der Kommandozeile aus Fernsteuern !"),
        this);
    text->setObjectName("c1001");
    auto* help = new QPlainTextEdit(this);
    help->setObjectName("c1000");
    help->setReadOnly(true);
    // Wrapped lines would break the help's columns; long ones scroll sideways instead.
    help->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Leaves one line feed per line end for the text widget.
    help->setPlainText(QString::fromStdString(QuemblyHelpText()).replace("\r\n", "\n"));
    // Tab stops every eight characters, as the help's columns expect.
    help->setTabStopDistance(help->fontMetrics().horizontalAdvance(' ') * 8);
    help->setMinimumSize(760, 420);
    auto* buttons = new QDialogButtonBox(this);
    // The accept role makes the box emit accepted(), which the next line ties to closing the
    // dialog.
    AddButton(buttons, "OK", QDialogButtonBox::AcceptRole, "c1")->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(help, 1);
    layout->addWidget(buttons);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("d100");
    setWindowTitle(QString::fromUtf8("Info über Quembly"));
    auto* name = new QLabel(QString::fromUtf8(kQuemblyProgramName), this);
    name->setObjectName("c1000");
    // A copy: the label's own font cannot be changed in place, so the bold one is set back below.
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* version = new QLabel("Version " MOLTRANE_VERSION_TEXT, this);
    version->setObjectName("c1001");
    auto* maker = new QLabel("Valdrin", this);
    maker->setObjectName("c1002");
    auto* buttons = new QDialogButtonBox(this);
    AddButton(buttons, "OK", QDialogButtonBox::AcceptRole, "c1")->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(maker);
    layout->addWidget(buttons);
}

// QApplication takes argc by reference and needs it and argv for its whole life, so both must
// outlive this object.
CQuemblyWindows::CQuemblyWindows(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

CQuemblyWindows::~CQuemblyWindows() = default;

// Qt allows one application object per process, so an existing one is used and m_application then
// stays empty.
void CQuemblyWindows::EnsureApplication() {
    if (QApplication::instance() == nullptr) {
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
}

std::optional<std::string> CQuemblyWindows::AskForCommand() {
    EnsureApplication();
    CMainDlg dialog;
    // Cancelling gives no value, whereas OK with an empty field gives an empty string; callers can
    // tell the two apart.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.GetCommandText();
}

void CQuemblyWindows::ShowText(const std::string& text) {
    EnsureApplication();
    // Created without standard buttons, so that the OK button added below is the sole one and can
    // carry its object name. exec() returns once the user has closed the box.
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kQuemblyProgramName),
                    QString::fromStdString(text), QMessageBox::NoButton);
    box.setObjectName("quemblyResult");
    box.addButton("OK", QMessageBox::AcceptRole)->setObjectName("c1");
    box.exec();
}
