// The automatic call triggering: the list of the signals and the editor of
// one signal. The list dialog works on the list it is given (the command
// hands it a copy of the engine's list, so the engine goes on watching its
// inputs meanwhile); the editor changes no signal until TakeInto.
//
// Thread contract: everything here runs on the GUI thread, which is the
// engine's thread, between turns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "server/model/signal.h"
#include "server/setup/send_dialogs.h"
#include "server/setup/setup_dialog.h"

class CTargetList;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

// What the dialogs reach besides their signals.
struct SignalEditorContext {
    CTargetList* targets = nullptr;
    SendCallEnvironment sendEnvironment;
    // The script editor on the text (line breaks as CR LF); empty: "..."
    // leaves the text as it is.
    std::function<void(std::string& text, QWidget* dialog)> editScript;
    // The I/O manager's own settings dialog over `dialog`.
    std::function<void(QWidget* dialog)> configureIo;
};

// n = input + 1: "n", or "module.channel" above 9999.
[[nodiscard]] std::string SignalInputToText(std::int32_t input);
// The number text's input: "n" gives n - 1 (empty: -1), "m.c" gives
// m * 10000 + c - 1, any other dotted text 0.
[[nodiscard]] std::int32_t SignalInputFromText(const std::string& text);
// "n" or "m.c" of decimal digits naming an input 0 or above.
[[nodiscard]] bool IsDigitalInputText(const std::string& text);
// The first `length` characters (not bytes) and "..." when the text is longer.
[[nodiscard]] std::string CutSignalName(const std::string& name, int length);
// A copy made for the list dialog and the engine's signal it came from.
struct SignalOrigin {
    CCountedObjectPtr<CSignal> copy;
    CCountedObjectPtr<CSignal> original;
};
// A new list of copies of the live signals, in order; `origins` gets each
// copy with its original.
[[nodiscard]] CSignalList CopySignalList(const CSignalList& list,
                                         std::vector<SignalOrigin>* origins = nullptr);
// Each copy whose trigger (kind, input, inverted flag, expression, on-change
// flag, code) is its original's takes the original's evaluation state, so
// an edge the engine saw while the dialog was open is not seen again.
void TakeOverSignalStates(const std::vector<SignalOrigin>& origins);
// Takes `signal` out of the list; false when the list does not hold it.
bool RemoveSignal(CSignalList& list, const CSignal* signal);

namespace signal_texts {
inline constexpr const char* kBadInput =
    "Die Nummer des digitalen Eingangs ist ungültig. Bitte geben Sie eine Nummer n oder "
    "Modul.Kanal ein.";
} // namespace signal_texts

// "Automatisches Signal einrichten" (dialog 193).
class CEditSignalDlg : public CSetupDialog {
public:
    static constexpr int kNameLength = 20;

    CEditSignalDlg(SignalEditorContext context, QWidget* parent, SetupDialogServices services = {});
    ~CEditSignalDlg() override;

    // Before the dialog shows: the values of a signal to change.
    void Preset(const CSignal& signal);
    // The controls from the values and their enabling; the modal run does
    // it itself.
    void OnInitDialog();
    void UpdateEnabling();
    void OnSetupMessage();
    void OnEditExpression();
    void accept() override;
    // The values into the signal; what they do not set stays.
    void TakeInto(CSignal& signal) const;

    [[nodiscard]] CSendCallDlg& GetSendDialog() { return *m_pSend; }
    [[nodiscard]] const std::string& GetName() const { return m_name; }

    // The values, as the controls last gave them.
    std::string m_name;
    std::string m_numberText;
    int m_usage = 0;
    std::string m_ackCode;
    bool m_inverted = false;
    std::string m_text; // expression ("(*nl*)" form) or remote-control code
    int m_kind = 0;
    bool m_onChange = false;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TakeInputs();
    [[nodiscard]] int CheckedKind() const;

    SignalEditorContext m_context;
    CSendCallDlgSave m_sendSave;
    std::unique_ptr<CSendCallDlg> m_pSend;
    bool m_bInitialised = false;
    QLineEdit* m_pName;
    QRadioButton* m_pKinds[3];
    QLabel* m_pNumberLabel;
    QLineEdit* m_pNumber;
    QCheckBox* m_pInverted;
    QLabel* m_pTextLabel;
    QLineEdit* m_pText;
    QPushButton* m_pEdit;
    QCheckBox* m_pOnChange;
    QRadioButton* m_pUsages[2];
    QPushButton* m_pMessage;
    QLabel* m_pCodeLabel;
    QLineEdit* m_pCode;
};

// "Automatische Rufauslösung einrichten" (dialog 192).
class CSetupDigInDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0006.htm#EinrichtenRufauslösungAutomatisch";

    CSetupDigInDlg(CSignalList& signals, SignalEditorContext context, QWidget* parent,
                   SetupDialogServices services = {});

    // The list box from the signals; the modal run does it itself.
    void OnInitDialog();
    void OnNew();
    void OnChange();
    void OnDelete();
    void OnConnections();

    [[nodiscard]] QTreeWidget& GetList() { return *m_pList; }
    [[nodiscard]] CSignal* GetSelectedSignal() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidgetItem* AddLine(CSignal& signal);
    void UpdateButtons();

    CSignalList& m_signals;
    SignalEditorContext m_context;
    bool m_bInitialised = false;
    QTreeWidget* m_pList;
    QPushButton* m_pChange;
    QPushButton* m_pDelete;
};
