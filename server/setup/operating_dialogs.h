// The operating dialogs of the main window: the shift set by hand, a
// message barring, and the list of the message limits in force. All run on
// the GUI thread, which also runs the engine's turns; the limits belong to
// the engine's lists and a row only refers to its limit.
#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "server/setup/setup_dialog.h"

class CMessageLimit;
class CPageEngine;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// "Schicht einstellen" (dialog 183).
class CSetShiftDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0005.htm#BearbeitenSchichtEinstellen";
    static constexpr const char* kNotANumberMessage = "Geben Sie eine positive ganze Zahl ein.";

    explicit CSetShiftDlg(QWidget* parent, SetupDialogServices services = {});
    void SetShift(std::uint32_t shift);
    [[nodiscard]] std::uint32_t GetShift() const { return m_shift; }

    // A text that is not a non-negative whole number keeps the dialog open.
    void accept() override;

private:
    QLineEdit* m_pShift;
    std::uint32_t m_shift = 0;
};

// "Meldungssperrre setzen" (dialog 281): adds the barring itself on OK.
class CSetMsgLimitsDlg : public CSetupDialog {
public:
    CSetMsgLimitsDlg(CPageEngine& engine, QWidget* parent, SetupDialogServices services = {});

    void accept() override;

    // What OK adds, from the controls (the current moment given).
    struct Barring {
        int kind = 3;
        std::int32_t priority = 0;
        std::string text;
        std::string filter;
        std::int32_t seconds = 0;
    };
    [[nodiscard]] Barring TakeBarring() const;

private:
    CPageEngine& m_engine;
    QRadioButton* m_pTargetChoice;
    QRadioButton* m_pMessageChoice;
    QComboBox* m_pTarget;
    QLineEdit* m_pMessage;
    QLineEdit* m_pTime;
    QComboBox* m_pPriority;
    QLineEdit* m_pFilter;
};

// "Aktive Meldungssperren" (dialog 280): refilled every second.
class CShowMsgLimitsDlg : public CSetupDialog {
public:
    static constexpr int kRefreshMs = 1000;

    // `mayChange` asks the right to set or remove a barring (with prompt).
    CShowMsgLimitsDlg(CPageEngine& engine, std::function<bool()> mayChange, QWidget* parent,
                      SetupDialogServices services = {});

    void Fill();
    void OnRemove();
    void OnNew();
    [[nodiscard]] QTreeWidget& GetList() { return *m_pList; }
    [[nodiscard]] QTimer& GetTimer() { return m_timer; }

private:
    [[nodiscard]] CMessageLimit* GetSelectedLimit() const;

    CPageEngine& m_engine;
    std::function<bool()> m_mayChange;
    QTreeWidget* m_pList;
    QPushButton* m_pRemove;
    QTimer m_timer;
};
