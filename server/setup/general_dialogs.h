// The sheets of the general settings ("Allgemeine Einstellungen"), of the
// acknowledge operation and of the shift operation. The pages only hold
// their values (server/app/general_settings.h): the command that runs a
// sheet fills them from the setup object and takes them back after OK.
// A page with a refused value stays (when left and on OK), its control
// focused with its text selected.
//
// Thread contract: the GUI thread, which is the engine's thread. The
// script editor's "..." waits in the services' `editScript`, which keeps
// the loop (and so the engine's turns) going.
#pragma once

#include <QTabWidget>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "server/app/general_settings.h"
#include "server/setup/setup_dialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// What the sheets need beside their values.
struct SettingsSheetServices {
    SetupDialogServices dialog;
    // Edits the text in the script editor; it stays when the edit fails.
    std::function<void(std::string& text)> editScript;
    // The speech converter's general settings dialog (the saved gender).
    std::function<void()> showSpeechDialog;
};

// A property sheet: the pages as tabs, OK and Abbrechen, and the help
// button of the active page. Placed centred over the main window, in front.
class CSettingsSheet : public CSetupDialog {
public:
    CSettingsSheet(QWidget* parent, SettingsSheetServices services, const QString& caption);

    [[nodiscard]] QTabWidget& GetTabs() { return *m_pTabs; }
    // The page of a tab index, by its class's name.
    [[nodiscard]] QWidget* GetPage(int index) const { return m_pTabs->widget(index); }

protected:
    void AddPage(QWidget* page, const QString& caption, std::string helpTopic);
    // Once every page is there: a page with a refused value is not left.
    void WatchPageChanges();
    // Whether the page at the tab index refuses its values; the fault's page
    // index is the tab index.
    virtual std::optional<SettingsFault> CheckPage(int tab) = 0;
    // Shows the fault and makes its page the active one.
    void ShowFault(const SettingsFault& fault);
    // Every page checked in order; the first fault stays shown.
    bool CheckAll();
    void showEvent(QShowEvent* event) override;

    SettingsSheetServices m_sheetServices;

private:
    QTabWidget* m_pTabs;
    std::vector<std::string> m_helpTopics;
    int m_lastTab = 0;
    bool m_switching = false;
};

// "Allgemeine Einstellungen" (caption 4108), eight pages; "Text-to-Speech"
// only when the speech converter is there.
class CSetupPropDlg : public CSettingsSheet {
public:
    static constexpr const char* kCaption = "Allgemeine Einstellungen";

    CSetupPropDlg(const GeneralSettingsPages& pages, bool speechPage, bool noCallsFirst,
                  QWidget* parent, SettingsSheetServices services = {});

    [[nodiscard]] const GeneralSettingsPages& GetPages() const { return m_pages; }
    [[nodiscard]] bool HasSpeechPage() const { return m_speechPage; }
    // The tab index of a page (-1: not on this sheet).
    [[nodiscard]] int TabOf(GeneralSettingsPages::Page page) const;
    void accept() override;

protected:
    std::optional<SettingsFault> CheckPage(int tab) override;

private:
    void Load();
    void Store();
    void ShowBoxValues(int tab);

    GeneralSettingsPages m_pages;
    bool m_speechPage;
    QLineEdit* m_pName;
    QLineEdit* m_pNumber;
    QLineEdit* m_pLogCount;
    QLineEdit* m_pLogMaxSize;
    QComboBox* m_pLogFormat;
    QComboBox* m_pCycle;
    QCheckBox* m_pLogFlags[4]; // Initiated, LogInOut, Signing, Costs
    QComboBox* m_pTiming[8];
    QRadioButton* m_pMale = nullptr;
    QRadioButton* m_pFemale = nullptr;
    QComboBox* m_pPriorities[5];
    QCheckBox* m_pNoCallsActive;
    QLineEdit* m_pNoCallsFrom;
    QLineEdit* m_pNoCallsTo;
    QComboBox* m_pNoCallsPriority;
    QRadioButton* m_pSendAfterwards;
    QRadioButton* m_pDiscard;
    QComboBox* m_pCheckLimits;
};

// "Einstellungen Quittungsbetrieb" (caption 4114).
class CSignSetupPropDlg : public CSettingsSheet {
public:
    static constexpr const char* kCaption = "Einstellungen Quittungsbetrieb";

    CSignSetupPropDlg(const SignSettingsPages& pages, QWidget* parent,
                      SettingsSheetServices services = {});

    [[nodiscard]] const SignSettingsPages& GetPages() const { return m_pages; }
    void accept() override;
    void OnEditScript();

protected:
    std::optional<SettingsFault> CheckPage(int tab) override;

private:
    void Store();

    SignSettingsPages m_pages;
    QButtonGroup* m_pMode;
    QLineEdit* m_pRings;
    QLineEdit* m_pNumber;
    QPlainTextEdit* m_pScript;
    QCheckBox* m_pFlags[4];
};

// "Automatischer Schichtbetrieb" (caption 4115).
class CShiftSetupPropDlg : public CSettingsSheet {
public:
    static constexpr const char* kCaption = "Automatischer Schichtbetrieb";

    CShiftSetupPropDlg(const ShiftSettingsPages& pages, QWidget* parent,
                       SettingsSheetServices services = {});

    [[nodiscard]] const ShiftSettingsPages& GetPages() const { return m_pages; }
    void accept() override;
    void OnEditScript();

protected:
    std::optional<SettingsFault> CheckPage(int tab) override;

private:
    void Store();

    ShiftSettingsPages m_pages;
    QButtonGroup* m_pMode;
    QLineEdit* m_pScript;
    QLineEdit* m_pPollTime;
    QLineEdit* m_pInputs[3];
    QCheckBox* m_pZeroIsShiftOne;
};
