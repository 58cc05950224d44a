/*
 * Builds the login, settings and about dialogs in code, with their widgets owned by the dialog
 * through Qt's parent links. The login dialog is read straight from its edit fields. The settings
 * dialog keeps its widgets apart from its result fields: SetValues fills the widgets, and OK
 * copies them to the fields once the port has passed its check. A refused port leaves the dialog
 * open and the fields as they were.
 */
#include "clients/harbick/harbick_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "base/version_constants.h"

namespace {

// std::string texts are taken as UTF-8, and toStdString() in the getters gives UTF-8 back.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

CLoginDlg::CLoginDlg(const std::string& user, const std::string& password, QWidget* parent)
    : QDialog(parent), m_user(new QLineEdit(Q(user), this)),
      m_password(new QLineEdit(Q(password), this)) {
    setWindowTitle(QString::fromUtf8("Anmeldung"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("&Benutzername:"), m_user);
    form->addRow(QString::fromUtf8("&Kennwort:"), m_password);
    // There is no cancel button, yet Escape still rejects the dialog; the getters work after
    // either ending.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Reads the edit field itself, untrimmed and unchecked, so the dialog must still exist when this
// is called.
std::string CLoginDlg::GetUserName() const {
    return m_user->text().toStdString();
}

std::string CLoginDlg::GetPassword() const {
    return m_password->text().toStdString();
}

CSettingsDlg::CSettingsDlg(QWidget* parent)
    : QDialog(parent), m_host(new QLineEdit(this)), m_port(new QLineEdit(this)),
      m_groups(new QLineEdit(this)), m_receivers(new QLineEdit(this)),
      m_autoUpdate(new QCheckBox(
          QString::fromUtf8("&Geänderte Einstellungen automaisch aktualisieren"), this)) {
    setWindowTitle(QString::fromUtf8("Einstellungen"));
    auto* server = new QGroupBox(QString::fromUtf8("Moltrane Server"), this);
    auto* serverForm = new QFormLayout(server);
    serverForm->addRow(QString::fromUtf8("&Name oder IP Adresse:"), m_host);
    serverForm->addRow(QString::fromUtf8("&Portnummer:"), m_port);
    auto* filters = new QGroupBox(QString::fromUtf8("Anzeigefilter"), this);
    auto* filterForm = new QFormLayout(filters);
    filterForm->addRow(QString::fromUtf8("&Gruppen:"), m_groups);
    filterForm->addRow(QString::fromUtf8("&Empfänger:"), m_receivers);
    // The texts are given by hand, so they do not depend on a loaded Qt translation; the roles
    // decide which signal a button sends.
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8("Abbrechen"), QDialogButtonBox::RejectRole);
    // accept() is virtual, so this connection reaches CSettingsDlg::accept() and its check
    // although it names the base class.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(server);
    layout->addWidget(filters);
    layout->addWidget(m_autoUpdate);
    layout->addWidget(buttons);
    // Kept as a replaceable callable; TakeValues also copes with an empty one and then refuses
    // without a message.
    showRefusal = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

// Fills the widgets alone. The result fields `host`, `port` and the rest change in TakeValues, so
// they do not hold these values after a cancel.
void CSettingsDlg::SetValues(const std::string& newHost, std::uint32_t newPort,
                             const std::string& newGroups, const std::string& newReceivers,
                             bool newAutoUpdate) {
    m_host->setText(Q(newHost));
    m_port->setText(QString::number(newPort));
    m_groups->setText(Q(newGroups));
    m_receivers->setText(Q(newReceivers));
    m_autoUpdate->setChecked(newAutoUpdate);
}

// Checks the port before anything is stored, so a refusal leaves all five result fields untouched.
bool CSettingsDlg::TakeValues() {
    bool number = false;
    const QString text = m_port->text().trimmed();
    // Parsed in 64 bits, so 70000 arrives whole and meets the range check. An empty text, "80a" or
    // a number too big for 64 bits clears `number` instead and gets the first message.
    const qulonglong value = text.toULongLong(&number, 10);
    // A refusal left from an earlier try would otherwise block a port that has been corrected
    // since.
    m_refusal.clear();
    if (!number) {
        m_refusal = QString::fromUtf8("Geben Sie eine positive ganze Zahl ein.");
    } else if (value < 1 || value > 65535) {
        // Its low 16 bits would reach another port.
        m_refusal = QString::fromUtf8("Geben Sie eine Zahl zwischen 1 und 65535 ein.");
    }
    if (!m_refusal.isEmpty()) {
        if (showRefusal) {
            showRefusal(m_refusal);
        }
        // Puts the cursor back in the field to be corrected once the message has been dealt with.
        m_port->setFocus();
        return false;
    }
    host = m_host->text().toStdString();
    port = static_cast<std::uint32_t>(value);
    groups = m_groups->text().toStdString();
    receivers = m_receivers->text().toStdString();
    autoUpdate = m_autoUpdate->isChecked();
    return true;
}

// QDialog::accept() closes the dialog, so leaving it out after a refusal keeps the dialog open
// with the user's input.
void CSettingsDlg::accept() {
    if (TakeValues()) {
        QDialog::accept();
    }
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Info über Harbick"));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto* text = new QLabel(QString::fromUtf8("Harbick Version %1\nMoltrane Gruppenverwaltung")
                                .arg(QString::fromUtf8(MOLTRANE_VERSION_TEXT)),
                            this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    // The stretch of 1 gives spare width to the text, and the icon stays at the left.
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}
