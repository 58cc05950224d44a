// The main window's commands on the call of the selected row (information,
// delete, gone, send again, send now), the call lists' context menu and
// tooltips, the companion programs' start, and the document's send,
// acknowledge and clear commands. Every command asks its right first.
//
// GUI thread only, which is also the engine's thread; a command holds a
// counted reference to its call while it runs.
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/counted_object.h"
#include "server/setup/send_dialogs.h"
#include "server/setup/setup_dialog.h"

class CPageCall;
class CPageEngine;
class CPagerView;
class QDialog;
class QMenu;
class QTreeView;

struct EntryCommandServices {
    // The user right, with the password prompt.
    std::function<bool(int right)> checkRight;
    std::function<void(const QString& text, QMessageBox::Icon icon)> showMessage;
    // The key seam: Shift held down now.
    std::function<bool()> shiftHeld;
    // The widget with the keyboard focus; empty: the application's.
    std::function<QWidget*()> focusWidget;
    std::function<void(std::uint32_t hints)> updateAllViews;
    std::function<void()> setModified;
    // The folder of the server's own program file.
    std::function<std::string()> programFolder;
    // Runs a modal dialog; empty: exec().
    std::function<int(QDialog& dialog)> runDialog;
    // The send dialog's shift state and standard messages.
    std::function<SendCallEnvironment()> sendEnvironment;
    std::function<QWidget*()> parent;
    SetupDialogServices dialogs;
};

class CEntryCommands {
public:
    enum Command : int {
        kSend = 32774,
        kDelete = 32775,
        kClearLog = 32777,
        kInfo = 32779,
        kClearSendList = 32780,
        kSign = 32785,
        kResend = 32812,
        kSendNow = 32814,
        kGone = 32822,
        kFirstCompanion = 1001,
        kLastCompanion = 1010,
    };
    // The lists of the selection rule.
    enum FocusedList : int { kNone = 0, kSendList = 1, kLogList = 2, kMessageList = 8 };
    static constexpr int kTipLength = 100;

    CEntryCommands(CPageEngine& engine, CPagerView& view, EntryCommandServices services);
    ~CEntryCommands();
    CEntryCommands(const CEntryCommands&) = delete;
    CEntryCommands& operator=(const CEntryCommands&) = delete;

    // 1, 2 or 8 for the list with the focus that has a selected row, else 0.
    [[nodiscard]] int GetFocusedList() const;
    // The call of that list's first selected row; none for 0 or a dead call.
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetSelectedCall() const;

    // True for a command of these (run or refused).
    bool OnCommand(int command);
    [[nodiscard]] bool IsEnabled(int command) const;

    // The context menu (278's "&Bearbeiten") with its enabled states and
    // default item; none when the selected call is dead.
    [[nodiscard]] std::unique_ptr<QMenu> MakeContextMenu() const;
    void ShowContextMenu(const QPoint& globalPosition);

    // The lists' tips for the selected call (both set on their lists).
    [[nodiscard]] QString SendListTipText() const;
    [[nodiscard]] QString LogListTipText() const;
    void UpdateTips();

    // The remembered inputs of the send dialog, for this run.
    [[nodiscard]] CSendCallDlgSave& GetSendSave() { return m_sendSave; }

private:
    void OnInfo();
    void OnDelete();
    void OnGone();
    void OnResend();
    void OnSendNow();
    void OnSend();
    void OnSign();
    void OnCompanion(int index);
    int Run(QDialog& dialog);
    void ShowMessage(const QString& text, QMessageBox::Icon icon);
    [[nodiscard]] QTreeView* ListOf(int focused) const;

    CPageEngine& m_engine;
    CPagerView& m_view;
    EntryCommandServices m_services;
    CSendCallDlgSave m_sendSave;
};
