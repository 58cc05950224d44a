// A line's modem command set and the modem choice: "Modembefehle" edits
// the AT command texts, the ISDN connection texts, the PIN (masked) and
// the modem kind; "&Modem..." fills them from the list of known modems
// (ModemLst.dat, CModemList) through "Modemauswahl".
//
// GUI thread only. The caller copies the set into the line and saves it.
#pragma once

#include <QString>

#include <string>

#include "server/setup/setup_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class CLineSetup;
class CModemList;

// What the commands dialog edits: a line's set without "Answer" and
// "MessageFormat".
struct ModemCommandSet {
    std::string init;
    std::string hangUp;
    std::string reset;
    std::string dialPulse;
    std::string dialTone;
    std::string blindOn;
    std::string blindOff;
    std::string escape;
    std::string cnIsdn;
    std::string cnAnalog;
    std::string t70On;
    std::string t70Off;
    std::string pin;
    bool unicode = false;
    bool gsm = false;
    bool isdn = false;
    bool tetra = false;
    bool davedez = false;

    [[nodiscard]] static ModemCommandSet FromLine(const CLineSetup& line);
    void ToLine(CLineSetup& line) const;
    // The defaults of "&Standardwerte".
    [[nodiscard]] static ModemCommandSet Defaults();
    bool operator==(const ModemCommandSet&) const = default;
};

// The kind list's index from the flags (DAVedez before TETRA before GSM
// before ISDN), and the flags an index sets.
enum class ModemKind : int { Analog = 0, Isdn = 1, Gsm = 2, Tetra = 3, DAVedez = 4 };
[[nodiscard]] ModemKind DeriveModemKind(const ModemCommandSet& set);
void ApplyModemKind(ModemCommandSet& set, ModemKind kind);

// "&Modem...": the base section, then the chosen one (empty: none). All
// four flags start cleared; PIN and "&Unicode" keep their values.
void ApplyModemListEntry(ModemCommandSet& set, const CModemList& list, const std::string& name);

class CSelectModemDlg : public CSetupDialog {
public:
    static constexpr int kDialogId = 143;

    // Filled from the file; an unreadable file leaves the list empty.
    CSelectModemDlg(const std::string& path, QWidget* parent, SetupDialogServices services);

    // The selected entry's text, empty when none.
    [[nodiscard]] const std::string& GetModemName() const { return m_name; }
    [[nodiscard]] QListWidget& GetList() { return *m_pList; }

    void accept() override;

private:
    QListWidget* m_pList;
    std::string m_name;
};

class CSetupModemCommandsDlg : public CSetupDialog {
public:
    static constexpr int kDialogId = 112;
    static constexpr const char* kHelpTopic = "modem_commands";

    // `programFolder` holds ModemLst.dat.
    CSetupModemCommandsDlg(const ModemCommandSet& set, std::string programFolder, QWidget* parent,
                           SetupDialogServices services);

    [[nodiscard]] const ModemCommandSet& GetSet() const { return m_set; }
    [[nodiscard]] const std::string& GetModemListPath() const { return m_listPath; }

    void accept() override;
    // "&Standardwerte".
    void OnDefaults();
    // "&Modem...": the choice dialog, then its modem's values.
    void OnChooseModem();

private:
    void Show();
    void Take();
    void OnKind(int index);

    ModemCommandSet m_set;
    std::string m_listPath;
    QLineEdit* m_pReset;
    QLineEdit* m_pInit;
    QLineEdit* m_pDialPulse;
    QLineEdit* m_pDialTone;
    QLineEdit* m_pBlindOn;
    QLineEdit* m_pBlindOff;
    QLineEdit* m_pEscape;
    QLineEdit* m_pHangUp;
    QLineEdit* m_pT70On;
    QLineEdit* m_pT70Off;
    QLineEdit* m_pCnAnalog;
    QLineEdit* m_pCnIsdn;
    QLineEdit* m_pPin;
    QCheckBox* m_pUnicode;
    QComboBox* m_pKind;
    QPushButton* m_pModem;
    bool m_showing = false;
};

// A dialog text in the current language: the German text is the key.
[[nodiscard]] QString SetupText(const char* context, const char* german);
// "Abbrechen" and "&Hilfe" of the shared buttons in the dialog's context.
void TranslateButtons(QWidget& dialog, const char* context);
