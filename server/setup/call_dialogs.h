// The operating dialogs on one call: its live information with the
// operator's actions, the history of its message, and the acknowledgement
// by code. They run on the GUI thread, which also runs the engine's turns,
// and call the engine directly; the counted pointer keeps a call shown
// alive after the engine has logged or deleted it.
#pragma once

#include <QTimer>

#include <memory>
#include <string>

#include "base/counted_object.h"
#include "server/setup/setup_dialog.h"

class CControlPos;
class CPageCall;
class CPageEngine;
class QLabel;
class QListWidget;
class QPushButton;

// "Rufinfo" (dialog 122).
class CCallInfoDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0005.htm#BearbeitenInfo";
    static constexpr int kRefreshMs = 500;
    static constexpr int kResendRounds = 10;

    CCallInfoDlg(CPageEngine& engine, CCountedObjectPtr<CPageCall> call, QWidget* parent,
                 SetupDialogServices services = {});

    // Ends at once with Rejected when the call is no longer live.
    int exec() override;

    void Refresh();
    void OnSend();
    void OnAbort();
    void OnSign();
    void OnHistory();

    [[nodiscard]] CPageCall* GetCall() const { return m_call.Get(); }
    [[nodiscard]] QTimer& GetTimer() { return m_timer; }
    // The last error as shown: "%04d:" and the result's text, then its info.
    [[nodiscard]] static std::string LastErrorText(const CPageCall& call);

private:
    void OnTick();
    [[nodiscard]] bool HoldsLiveCall();
    void SetIcon(int picture);

    CPageEngine& m_engine;
    CCountedObjectPtr<CPageCall> m_call;
    bool m_bFirstRefresh = true;
    int m_nShownPicture = 0;
    QTimer m_timer;
    QPushButton* m_pSend;
    QPushButton* m_pAbort;
    QPushButton* m_pSign;
    QLabel* m_pReceiverIcon;
    QLabel* m_pStateIcon;
    QLabel* m_pNextLabel;
};

// "Verlauf" (dialog 268): the done calls of the same job.
class CCallHistoryDlg : public CSetupDialog {
public:
    CCallHistoryDlg(CPageEngine& engine, CCountedObjectPtr<CPageCall> call, QWidget* parent,
                    SetupDialogServices services = {});
    ~CCallHistoryDlg() override;

    void Fill();
    [[nodiscard]] QListWidget& GetList() { return *m_pList; }

private:
    CPageEngine& m_engine;
    CCountedObjectPtr<CPageCall> m_call;
    std::unique_ptr<CControlPos> m_pLayout;
    QListWidget* m_pList;
};

// "Meldung quittieren" (dialog 191): checks nothing.
class CCallSignDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0005.htm#BearbeitenQuittieren";

    explicit CCallSignDlg(QWidget* parent, SetupDialogServices services = {});
    void accept() override;

    std::string m_code;
    std::string m_remark;
};

// The pictures of the call dialogs (136 to 139), drawn here.
[[nodiscard]] QPixmap CallDialogPicture(int picture);
