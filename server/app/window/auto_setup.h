// The quick configuration of a first start: find a modem on Tambrel's ports
// 1 to 8 (or fall back to a CAPI controller) with its highest working rate,
// then the location sheet and the receivers. `CAutoSetupAutomat` probes one
// state per step of the main frame's 100 ms timer; nothing here waits for a
// modem, every wait is a deadline of the modem command automaton.
// `CAutoSetupDlg` is its modeless progress dialog with three rows.
//
// Thread contract: the GUI thread, which is the engine's thread; the engine
// turn and the idle work pause while the main frame holds an automaton.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/automat.h"
#include "server/app/setup_writer.h"
#include "server/lines/line_port.h"

class CModemCommand;
class CAutoSetupAutomat;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the quick configuration asks of the application.
struct AutoSetupServices {
    // A CAPI 2.0 driver is installed.
    std::function<bool()> hasCapi;
    // Keys for the settings file, written in the order given.
    std::function<void(SettingChanges)> writeSettings;
    // The in-memory port and line checks off until the program ends.
    std::function<void()> clearChecks;
    // Line 1's port value and highest rate.
    std::function<void(std::int32_t port, std::int32_t baud)> setLinePort;
    // The location sheet for "LI" or "LM"; true when confirmed.
    std::function<bool(const std::string& code)> setupLocation;
    // The receivers and groups on the page of the code ("R").
    std::function<void(const std::string& code)> setupTargets;
    // Receivers and groups together.
    std::function<int()> targetCount;
    // "&Wiederholen" after the automaton was deleted: a new one for the
    // dialog (the frame's).
    std::function<void()> restart;
};

class CMoltraneApp;
class CWindowSetupCommands;

// The steps over the application and its setup commands, which exist once
// start-up is done (before the first tick).
[[nodiscard]] AutoSetupServices
MakeAutoSetupServices(CMoltraneApp& app, std::function<CWindowSetupCommands*()> commands);

class CAutoSetupDlg : public QDialog {
public:
    static constexpr int kDialogId = 113;
    static constexpr int kStartButton = 3;
    static constexpr int kCancelButton = 2;
    // The row pictures 260 + index.
    static constexpr int kPending = 0;
    static constexpr int kRunning = 1;
    static constexpr int kSucceeded = 2;
    static constexpr int kFailed = 3;

    CAutoSetupDlg(std::shared_ptr<const AutoSetupServices> services, QWidget* parent);
    ~CAutoSetupDlg() override;

    // Null detaches; shows the dialog.
    void Attach(CAutoSetupAutomat* automat);
    void SetRowIcon(int row, int index);
    void SetRowText(int row, const QString& text);
    void SetRowTextFromId(int row, unsigned id);
    void SetRepeatMode();
    void EnableRepeat();
    void SetCloseMode();

    void OnStart();
    void OnCancelButton();
    void OnCancel();
    void SaveDontShowAgain();

    [[nodiscard]] int GetRowIcon(int row) const { return m_icons[row]; }
    [[nodiscard]] QString GetRowText(int row) const;
    [[nodiscard]] bool IsCloseMode() const { return m_bCloseMode; }
    [[nodiscard]] const AutoSetupServices& Services() const { return *m_services; }

    // Our own picture of a row state (260 to 263) and of the dialog (265).
    [[nodiscard]] static QPixmap Picture(int id);

    void reject() override;

private:
    std::shared_ptr<const AutoSetupServices> m_services;
    CAutoSetupAutomat* m_pAutomat = nullptr;
    QLabel* m_pIcons[3];
    QLineEdit* m_pTexts[3];
    int m_icons[3] = {kPending, kPending, kPending};
    QCheckBox* m_pDontShow;
    QPushButton* m_pStart;
    QPushButton* m_pCancel;
    bool m_bNeverStarted = true;
    bool m_bCloseMode = false;
};

class CAutoSetupAutomat : public CAutomat {
    DECLARE_CREATABLE_CLASS(CAutoSetupAutomat)

public:
    static constexpr std::int32_t kOpenComm = 41;
    static constexpr std::int32_t kInitModem = 42;
    static constexpr std::int32_t kMaxBaudrate = 43;
    static constexpr std::int32_t kCloseComm = 44;
    static constexpr std::int32_t kSetupLine = 46;
    static constexpr std::int32_t kSetupReceiver = 48;
    static constexpr std::int32_t kLastPort = 8;
    static constexpr std::int32_t kCapiPort = -1;
    static constexpr std::int32_t kStartRate = 2400;
    static constexpr std::int32_t kHighestRate = 115200;

    // For the run-time class only: no services, no dialog.
    CAutoSetupAutomat();
    // Shows the dialog (a new one, or `dialog` again); not started.
    CAutoSetupAutomat(std::shared_ptr<const AutoSetupServices> services, QWidget* parent,
                      std::unique_ptr<CAutoSetupDlg> dialog = nullptr);
    ~CAutoSetupAutomat() override;

    void Start();
    // A tick while a state (and its modal dialog) runs is skipped.
    bool Run() override;
    void Stop() override;
    void Finish(std::int32_t result) override;

    [[nodiscard]] CAutoSetupDlg* GetDialog() { return m_pDialog.get(); }
    // The dialog without the automaton, to stay open after a run.
    std::unique_ptr<CAutoSetupDlg> TakeDialog();
    [[nodiscard]] std::int32_t GetPortNumber() const { return m_nPort; }
    [[nodiscard]] std::int32_t GetBaudRate() const { return m_nBaudRate; }
    [[nodiscard]] bool IsFound() const { return m_bFound; }
    [[nodiscard]] bool IsPortOpen() const { return m_port.serialHandle != 0; }

private:
    friend struct AutoSetupStates;

    void ClosePort();
    [[nodiscard]] const AutoSetupServices& Services() const { return *m_services; }

    bool m_bFound = false;
    std::int32_t m_nPort = 0;
    bool m_bRateProbing = false;
    std::int32_t m_nBaudRate = kStartRate;
    CLinePort m_port;
    std::unique_ptr<CModemCommand> m_pModem;
    std::shared_ptr<const AutoSetupServices> m_services;
    std::unique_ptr<CAutoSetupDlg> m_pDialog;
    bool m_bInRun = false;
};
