/*
 * Gives the setup dialogs their message box and their button row, and passes messages and help
 * requests to the caller's functions where those are set.
 */
#include "server/setup/setup_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

CSetupDialog::CSetupDialog(QWidget* parent, SetupDialogServices services)
    : QDialog(parent), m_services(std::move(services)) {}

void CSetupDialog::ShowMessage(const QString& text) {
    if (m_services.showMessage) {
        m_services.showMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Moltrane"), text, QMessageBox::Ok, this);
    (void)box.exec();
}

QDialogButtonBox* CSetupDialog::MakeButtons(const std::string& helpTopic) {
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QCoreApplication::translate("CSetupDialog", "OK"),
                                         QDialogButtonBox::AcceptRole);
    // TranslateButtons in signal_dialogs.cpp finds the buttons by these object names; a renamed
    // button would keep the text given here.
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    buttons
        ->addButton(QCoreApplication::translate("CSetupDialog", "Abbrechen"),
                    QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("IDCANCEL"));
    // QDialog::accept is virtual, so OK runs a derived dialog's own accept with its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (!helpTopic.empty()) {
        QPushButton* help = buttons->addButton(
            QCoreApplication::translate("CSetupDialog", "&Hilfe"), QDialogButtonBox::HelpRole);
        help->setObjectName(QStringLiteral("c1167"));
        // The topic is captured by value because the parameter's lifetime ends long before the
        // click.
        connect(help, &QPushButton::clicked, this, [this, helpTopic] {
            if (m_services.showHelp) {
                m_services.showHelp(helpTopic);
            }
        });
    }
    return buttons;
}
