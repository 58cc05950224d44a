// The location and telephone-line sheet "Einstellungen Telefonanschluß":
// the country (from the country list PhoneLst.dat, CPhoneList) with the
// area code, and for modem and ISDN lines a main line or an extension with
// the digits that seize an outside line; for modem lines also pulse or tone
// dialling and the wait for the dial tone. The "ISDN" page is there only
// with a CAPI driver.
//
// GUI thread only. The sheet edits a working copy; the location command
// stores it.
#pragma once

#include <QWidget>

#include <string>

#include "server/setup/phone_list.h"
#include "server/setup/setup_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

struct LocationValues {
    int country = 45;
    std::string areaCode;
    bool modemExtension = false;
    std::string lineAccess;
    bool toneDialling = true;
    bool waitForDialtone = true;
    bool isdnExtension = false;
    std::string lineAccessIsdn;
};

class CSelCountryDlg : public CSetupDialog {
public:
    static constexpr int kDialogId = 30739;

    CSelCountryDlg(const CPhoneList& list, int country, QWidget* parent,
                   SetupDialogServices services);
    [[nodiscard]] int GetCountry() const { return m_country; }
    void accept() override;

private:
    class QListWidget* m_pList;
    int m_country;
};

// "Standort".
class CPropPgLocation : public QWidget {
public:
    CPropPgLocation(const CPhoneList& list, QWidget* parent, SetupDialogServices services);
    void Show(const LocationValues& values);
    void Take(LocationValues& values) const;
    // The name and the national prefix of the page's country.
    void ShowCountry();
    void OnChooseCountry();

private:
    const CPhoneList& m_list;
    SetupDialogServices m_services;
    int m_country = 45;
    QLineEdit* m_pName;
    QLineEdit* m_pPrefix;
    QLineEdit* m_pArea;
    QPushButton* m_pChoose;
};

// "Modem" and "ISDN": a main line or an extension with its digits.
class CPropPgLine : public QWidget {
public:
    enum class Kind { Modem, Isdn };
    CPropPgLine(Kind kind, QWidget* parent);
    void Show(const LocationValues& values);
    void Take(LocationValues& values) const;
    // An extension needs digits, and they must be dial characters; the
    // message, empty when the page is fine.
    [[nodiscard]] QString Check() const;
    [[nodiscard]] QComboBox& GetDigits() { return *m_pDigits; }
    // The picture shown now: 108 or 212 a main line, 115 an extension; the
    // dialling picture 53 pulse, 54 tone (modem page).
    [[nodiscard]] int GetLinePicture() const { return m_linePicture; }
    [[nodiscard]] int GetDialPicture() const { return m_dialPicture; }

private:
    void UpdatePictures();

    Kind m_kind;
    QRadioButton* m_pMain;
    QRadioButton* m_pExtension;
    QComboBox* m_pDigits;
    QLabel* m_pLineIcon;
    QRadioButton* m_pPulse = nullptr;
    QRadioButton* m_pTone = nullptr;
    QLabel* m_pDialIcon = nullptr;
    QCheckBox* m_pWait = nullptr;
    int m_linePicture = 0;
    int m_dialPicture = 0;
    bool m_showing = false;
};

class CSetupLinePropDlg : public CSetupDialog {
public:
    static constexpr int kCaptionId = 4126;
    static constexpr const char* kHelpTopic = "location";
    static constexpr const char* kDigitsMessage =
        "Für Nebenstellenanlagen müssen Ziffern oder Zeichen für die Amtsholung eingegeben "
        "werden.";

    CSetupLinePropDlg(const LocationValues& values, std::string phoneListPath, bool withIsdn,
                      QWidget* parent, SetupDialogServices services);

    // The first page by the letters: "M" the modem page, else "I" the ISDN
    // page (when there is one), else "Standort".
    void OpenPage(const std::string& letters);
    [[nodiscard]] const LocationValues& GetValues() const { return m_values; }
    [[nodiscard]] QTabWidget& GetPages() { return *m_pPages; }
    [[nodiscard]] const CPhoneList& GetPhoneList() const { return m_list; }
    // The help topic of the page shown.
    [[nodiscard]] std::string HelpTopic() const;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    LocationValues m_values;
    CPhoneList m_list;
    QTabWidget* m_pPages;
    CPropPgLocation* m_pLocation;
    CPropPgLine* m_pModem;
    CPropPgLine* m_pIsdn = nullptr;
    bool m_placed = false;
};
