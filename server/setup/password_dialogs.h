// The password prompt of the rights check and the set-password dialog.
// Neither holds the stored password: the prompt hands the typed text to
// the check; the set-password dialog shows a stand-in while a password
// exists, and edits left untouched keep it.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "server/app/rights.h"
#include "server/setup/setup_dialog.h"

class QCheckBox;
class QLineEdit;

// "Bitte geben Sie Ihr Passwort ein" (dialog 30729).
class CEnterPasswordDlg : public CSetupDialog {
public:
    explicit CEnterPasswordDlg(QWidget* parent, SetupDialogServices services = {});
    [[nodiscard]] std::string GetPassword() const;

private:
    QLineEdit* m_pPassword;
};

// "Kennwort einrichten" (dialog 30728).
class CSetupPasswordDlg : public CSetupDialog {
public:
    static constexpr const char* kMismatchMessage =
        "Ihr eingegebenes Passwort und die Wiederholung stimmen nicht überein.\n"
        "Bitte wiederholen Sie die Eingabe.";
    static constexpr const char* kHelpTopic = "page0007.htm#ExtrasPasswort";

    CSetupPasswordDlg(QWidget* parent, SetupDialogServices services = {});
    // Before the modal run; after IDOK TakeFields gives the inputs.
    void SetFields(const SetupPasswordFields& fields);
    [[nodiscard]] SetupPasswordFields TakeFields() const;

    void accept() override;

private:
    [[nodiscard]] bool Untouched() const;

    QLineEdit* m_pPassword;
    QLineEdit* m_pRepetition;
    QCheckBox* m_pSettings;
    QCheckBox* m_pOperating;
    QCheckBox* m_pExit;
    QCheckBox* m_pShutdown;
    bool m_hasPassword = false;
};

// The rights check's prompt over CEnterPasswordDlg: the typed text, none
// on Cancel.
[[nodiscard]] std::optional<std::string> PromptForPassword(QWidget* parent,
                                                           SetupDialogServices services = {});
// CMoltraneRights::SetupPassword's dialog over CSetupPasswordDlg.
[[nodiscard]] CMoltraneRights::SetupPasswordDialog
MakeSetupPasswordDialog(QWidget* parent, SetupDialogServices services = {});
