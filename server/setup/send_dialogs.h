// The send dialog of the main window and of the signal editor, its
// column-drawn target list, and the pick of a standard message. The dialog
// only collects and checks the inputs; the caller hands them to the engine.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

#include <functional>
#include <string>

#include "server/config/setup.h"
#include "server/setup/setup_dialog.h"

class CTargetList;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

// The inputs a send dialog remembers for the next opening of its mode; the
// program holds one for sending and one for signal mode, in memory only.
struct CSendCallDlgSave {
    std::string m_message;
    std::string m_target;
    std::string m_numeric;
    std::string m_priority = "0";
};

// Draws the target entries in columns: tab stops at 140, 200 and 240 px.
class CTabComboBox : public QStyledItemDelegate {
public:
    static constexpr int kTabStops[] = {140, 200, 240};

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // One entry's text at the rectangle's left and top edge, tabs expanded.
    static void DrawEntry(QPainter& painter, const QRect& rect, const QString& text);
};

// What the dialog reads besides the target list.
struct SendCallEnvironment {
    bool shiftOperation = false;
    int currentShift = 0;
    // The standard messages; empty: the "&Standard..." pick shows none.
    std::function<CStdMessageArray()> stdMessages;
    // The standard-messages command; empty: "&Einrichten..." is disabled.
    std::function<void()> setupStdMessages;
};

// "Meldung senden..." (dialog 119).
class CSendCallDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0005.htm#BearbeitenSenden";
    static constexpr int kEntryLength = 100;

    CSendCallDlg(CTargetList& targets, CSendCallDlgSave& save, SendCallEnvironment environment,
                 QWidget* parent, SetupDialogServices services = {});

    // Before the dialog shows: the signal editor's mode and presets.
    void SetSignalMode(bool on) { m_bSignalMode = on; }
    std::string m_message;
    std::string m_target;
    std::string m_numeric;
    std::string m_priority = "0";
    std::string m_sendTime;

    // The controls filled as on opening (the modal run does it itself).
    void Prepare();
    void accept() override;
    void OnStandard();
    // Leaving the message builds the numeric text when it is empty.
    void OnMessageLeft();

    [[nodiscard]] static std::string DigitsOf(const std::string& message);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeInputs();
    void ShowInputs();
    void UpdateCounters();
    void SelectTarget(const std::string& name);
    [[nodiscard]] std::string EntryOf(class CCallTarget& target, CTargetList& targets) const;

    CTargetList& m_targets;
    CSendCallDlgSave& m_save;
    SendCallEnvironment m_environment;
    bool m_bSignalMode = false;
    bool m_bPrepared = false;
    QComboBox* m_pTarget;
    QLabel* m_pShiftHint;
    QPlainTextEdit* m_pMessage;
    QLabel* m_pMessageCount;
    QLineEdit* m_pNumeric;
    QLabel* m_pNumericCount;
    QComboBox* m_pPriority;
    QLineEdit* m_pSendTime;
};

// "Standardmeldung auswählen" (dialog 125).
class CSelectMessageDlg : public CSetupDialog {
public:
    CSelectMessageDlg(SendCallEnvironment environment, QWidget* parent,
                      SetupDialogServices services = {});

    void Fill();
    void OnSetup();
    void accept() override;
    [[nodiscard]] const std::string& GetText() const { return m_text; }
    [[nodiscard]] QListWidget& GetList() { return *m_pList; }
    [[nodiscard]] bool IsRecordingShown() const;

private:
    void UpdateIcon();

    SendCallEnvironment m_environment;
    QListWidget* m_pList;
    QLabel* m_pRecording;
    std::string m_text;
};
