// The sheets of the general operating settings: the message limits
// ("Meldungsschauer"), the message handling ("Meldungsbehandlung") and the
// remote-control dialog ("Fernwirkeinstellungen"). The caller fills the
// pages' values before the modal run and reads them after OK; a page takes
// its controls into its values when it is left (another page or OK), so a
// page never opened keeps what it was given.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/setup/setup_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;

// The interval box's entries (strings 23312 to 23328, in the current
// language); each begins with its number of seconds.
[[nodiscard]] std::vector<std::string> GetLimitIntervalEntries();

// One page of the message-limit sheet.
class CPropPgLimit : public QWidget {
public:
    struct Values {
        bool active = false;
        std::string interval = "60";
        std::string priority = "-1";
        std::string filter;
        bool filterValid = true;
    };

    CPropPgLimit(const QString& checkText, bool withFilter, QWidget* parent);

    [[nodiscard]] Values& GetValues() { return m_values; }
    // The code texts of -1, -2 and of priorities 1 to 8, given by the sheet.
    void SetPriorityTexts(std::vector<std::string> texts) { m_priorityTexts = std::move(texts); }

    // Opening: the controls from the values (once, at the first showing).
    void OnSetActive();
    // Leaving: the controls into the values (only once opened).
    void OnKillActive();
    [[nodiscard]] bool IsOpened() const { return m_bOpened; }

    [[nodiscard]] QComboBox& GetIntervalBox() { return *m_pInterval; }
    [[nodiscard]] QComboBox& GetPriorityBox() { return *m_pPriority; }
    [[nodiscard]] QLineEdit* GetFilterEdit() { return m_pFilter; }
    [[nodiscard]] QCheckBox* GetFilterValidBox() { return m_pFilterValid; }

private:
    void UpdateFilterValid();

    Values m_values;
    std::vector<std::string> m_priorityTexts;
    bool m_bOpened = false;
    QCheckBox* m_pActive;
    QComboBox* m_pInterval;
    QComboBox* m_pPriority;
    QLineEdit* m_pFilter = nullptr;
    QCheckBox* m_pFilterValid = nullptr;
};

class CPropPgLimitGeneral final : public CPropPgLimit {
public:
    explicit CPropPgLimitGeneral(QWidget* parent);
};
class CPropPgLimitMessage final : public CPropPgLimit {
public:
    explicit CPropPgLimitMessage(QWidget* parent);
};
class CPropPgLimitTarget final : public CPropPgLimit {
public:
    explicit CPropPgLimitTarget(QWidget* parent);
};

// A sheet of tabs in the setup dialogs' frame: pages are told when they are
// opened and left.
class CSetupSheet : public CSetupDialog {
public:
    CSetupSheet(const QString& caption, QWidget* parent, SetupDialogServices services);
    [[nodiscard]] QTabWidget& GetTabs() { return *m_pTabs; }
    void accept() override;
    int exec() override;

protected:
    struct Page {
        QWidget* widget;
        std::function<void()> setActive;
        std::function<void()> killActive;
        std::string helpTopic;
    };
    void AddPage(const QString& title, Page page);
    void FinishLayout();

private:
    void OnPageChanged(int index);

    QTabWidget* m_pTabs;
    std::vector<Page> m_pages;
    int m_current = -1;
};

// "Meldungsschauer" (string 4127).
class CMsgLimitSetupPropDlg final : public CSetupSheet {
public:
    static constexpr const char* kHelpTopic = "page0031.htm";

    // `priorityTexts`: the code texts of group 2 for -1, -2 and 1 to 8.
    CMsgLimitSetupPropDlg(std::vector<std::string> priorityTexts, QWidget* parent,
                          SetupDialogServices services = {});

    [[nodiscard]] CPropPgLimitGeneral& GetGeneralPage() { return *m_pGeneral; }
    [[nodiscard]] CPropPgLimitMessage& GetMessagePage() { return *m_pMessage; }
    [[nodiscard]] CPropPgLimitTarget& GetTargetPage() { return *m_pTarget; }

private:
    CPropPgLimitGeneral* m_pGeneral;
    CPropPgLimitMessage* m_pMessage;
    CPropPgLimitTarget* m_pTarget;
};

// "Vorverarbeitung" (dialog 30748).
class CPropPgGenMsgHandling final : public QWidget {
public:
    struct Values {
        // 0 script, 1 regular expression, -1 neither chosen.
        std::int32_t kind = 0;
        std::string expression;
        std::string discard;
    };
    explicit CPropPgGenMsgHandling(QWidget* parent);
    [[nodiscard]] Values& GetValues() { return m_values; }
    void OnSetActive();
    void OnKillActive();

private:
    Values m_values;
    bool m_bOpened = false;
    QRadioButton* m_pScript;
    QRadioButton* m_pRegExp;
    QLineEdit* m_pExpression;
    QLineEdit* m_pDiscard;
};

// "Gültigkeit" (dialog 30744).
class CPropPgUseValidityPeriod final : public QWidget {
public:
    explicit CPropPgUseValidityPeriod(QWidget* parent);
    bool m_bUseValidity = false;
    void OnSetActive();
    void OnKillActive();

private:
    bool m_bOpened = false;
    QCheckBox* m_pCheck;
};

// "Meldungsbehandlung" (string 4134).
class CMessagesPropDlg final : public CSetupSheet {
public:
    static constexpr const char* kHandlingTopic = "page0032.htm#Vorverarbeitung";
    static constexpr const char* kValidityTopic = "page0032.htm#Gueltigkeit";

    CMessagesPropDlg(QWidget* parent, SetupDialogServices services = {});
    [[nodiscard]] CPropPgGenMsgHandling& GetHandlingPage() { return *m_pHandling; }
    [[nodiscard]] CPropPgUseValidityPeriod& GetValidityPage() { return *m_pValidity; }

private:
    CPropPgGenMsgHandling* m_pHandling;
    CPropPgUseValidityPeriod* m_pValidity;
};

// "Fernwirkeinstellungen" (dialog 220). The password field never holds the
// stored password: it starts empty with a hint, and an untouched field
// keeps the stored one.
class CRemoteControlSetupDlg final : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0042.htm";

    CRemoteControlSetupDlg(QWidget* parent, SetupDialogServices services = {});

    // Whether a password is stored now (the field shows a hint then).
    void SetPasswordStored(bool stored);
    // The full names of the targets, in list order (the box sorts them).
    void SetTargetNames(std::vector<std::string> names) { m_targetNames = std::move(names); }
    std::string m_errorTarget;
    std::uint32_t m_impulseLength = 0;

    // Set only when the field was edited: the new password (empty removes it).
    [[nodiscard]] bool IsPasswordChanged() const { return m_bPasswordChanged; }
    [[nodiscard]] const std::string& GetNewPassword() const { return m_newPassword; }

    void OnInitDialog();
    int exec() override;
    void accept() override;

private:
    std::vector<std::string> m_targetNames;
    bool m_bPasswordStored = false;
    bool m_bPasswordChanged = false;
    std::string m_newPassword;
    QLineEdit* m_pPassword;
    QComboBox* m_pTarget;
    QLineEdit* m_pImpulse;
};
