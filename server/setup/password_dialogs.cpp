/*
 * Asks for a password on behalf of the rights check, and lets the user set one together with the
 * areas it protects. PromptForPassword runs the first dialog and returns the typed text;
 * MakeSetupPasswordDialog returns a callable that fills the second dialog through SetFields, runs
 * it and collects the inputs with TakeFields. Whether an existing password is kept hangs on the
 * modified flags of the two edits, which SetFields clears, so it has to run before the user types.
 */
#include "server/setup/password_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// What the edits show while a password exists: never the password.
constexpr const char* kStandIn = "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f";

// The parent owns the edit, so the dialogs hold plain pointers and delete nothing. The id becomes
// the object name: 1092 gives e1092.
QLineEdit* MakePasswordEdit(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("e%1").arg(id));
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* AddBox(QVBoxLayout& layout, QWidget* parent, int id, const char* text,
                  const char* hint) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QStringLiteral("c%1").arg(id));
    layout.addWidget(box);
    // A null hint leaves the label out, as for the exit and shutdown boxes.
    if (hint != nullptr) {
        auto* label = new QLabel(QString::fromUtf8(hint), parent);
        label->setContentsMargins(20, 0, 0, 4);
        layout.addWidget(label);
    }
    return box;
}

} // namespace

CEnterPasswordDlg::CEnterPasswordDlg(QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pPassword(MakePasswordEdit(this, 1095)) {
    setWindowTitle(QStringLiteral("Bitte geben Sie Ihr Passwort ein"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Kennwort:"), m_pPassword);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(MakeButtons());
    m_pPassword->setMinimumWidth(180);
    m_pPassword->setFocus();
}

std::string CEnterPasswordDlg::GetPassword() const {
    return m_pPassword->text().toStdString();
}

CSetupPasswordDlg::CSetupPasswordDlg(QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pPassword(MakePasswordEdit(this, 1092)),
      m_pRepetition(MakePasswordEdit(this, 1093)) {
    setWindowTitle(QStringLiteral("Kennwort einrichten"));
    auto* passwordGroup = new QGroupBox(QStringLiteral("Kennwort"), this);
    auto* form = new QFormLayout(passwordGroup);
    form->addRow(QStringLiteral("&Eingabe:"), m_pPassword);
    form->addRow(QStringLiteral("&Wiederholung:"), m_pRepetition);
    auto* protectGroup = new QGroupBox(QString::fromUtf8("Schutz für"), this);
    auto* boxes = new QVBoxLayout(protectGroup);
    m_pSettings = AddBox(*boxes, protectGroup, 1094, "Ein&stellungen",
                         "(Alle Funktionen der Menüs Einrichten und Extras)");
    m_pOperating =
        AddBox(*boxes, protectGroup, 1095, "&Bedienung", "(Alle Funktionen des Menüs Bearbeiten)");
    m_pExit = AddBox(*boxes, protectGroup, 1096, "Beenden des &Programms", nullptr);
    m_pShutdown = AddBox(*boxes, protectGroup, 1097, "&Herunterfahren des Systems", nullptr);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(passwordGroup);
    layout->addWidget(protectGroup);
    layout->addWidget(MakeButtons(kHelpTopic));
    // As constructed: settings and exit ticked.
    m_pSettings->setChecked(true);
    m_pExit->setChecked(true);
    m_pPassword->setFocus();
}

void CSetupPasswordDlg::SetFields(const SetupPasswordFields& fields) {
    m_hasPassword = fields.hasPassword;
    const QString shown = m_hasPassword ? QString::fromLatin1(kStandIn) : QString();
    // setText clears the modified flag of a QLineEdit, so after these two calls Untouched reacts
    // to the user's typing and not to this fill.
    m_pPassword->setText(shown);
    m_pRepetition->setText(shown);
    m_pSettings->setChecked(fields.settings);
    m_pOperating->setChecked(fields.operating);
    m_pExit->setChecked(fields.exit);
    m_pShutdown->setChecked(fields.shutdown);
}

// True only where a password exists and neither edit was typed in. Changing one edit ends it for
// both: with abc in the first and the filler text left in the second, accept compares the two,
// finds them different and refuses.
bool CSetupPasswordDlg::Untouched() const {
    return m_hasPassword && !m_pPassword->isModified() && !m_pRepetition->isModified();
}

SetupPasswordFields CSetupPasswordDlg::TakeFields() const {
    SetupPasswordFields fields;
    fields.hasPassword = m_hasPassword;
    fields.keepPassword = Untouched();
    // The filler text is not handed on as a password: while it stands untouched, neither text is
    // filled in and keepPassword tells the caller so.
    if (!fields.keepPassword) {
        fields.password = m_pPassword->text().toStdString();
        fields.repetition = m_pRepetition->text().toStdString();
    }
    fields.settings = m_pSettings->isChecked();
    fields.operating = m_pOperating->isChecked();
    fields.exit = m_pExit->isChecked();
    fields.shutdown = m_pShutdown->isChecked();
    return fields;
}

void CSetupPasswordDlg::accept() {
    // Without a password, two empty edits are equal and pass, so OK then yields an empty password
    // with keepPassword false.
    if (!Untouched() && m_pPassword->text() != m_pRepetition->text()) {
        ShowMessage(QString::fromUtf8(kMismatchMessage));
        return;
    }
    QDialog::accept();
}

std::optional<std::string> PromptForPassword(QWidget* parent, SetupDialogServices services) {
    CEnterPasswordDlg dialog(parent, std::move(services));
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.GetPassword();
}

CMoltraneRights::SetupPasswordDialog MakeSetupPasswordDialog(QWidget* parent,
                                                             SetupDialogServices services) {
    // parent and services are captured by value and services is copied for each run, so the
    // callable can be used repeatedly after this function has returned; parent must still exist
    // then.
    return [parent, services](SetupPasswordFields& fields) {
        CSetupPasswordDlg dialog(parent, services);
        dialog.SetFields(fields);
        if (dialog.exec() != QDialog::Accepted) {
            // Cancel leaves the caller's fields as they were.
            return false;
        }
        fields = dialog.TakeFields();
        return true;
    };
}
