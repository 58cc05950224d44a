// The remote queries' list and their editor. The list dialog changes the
// configuration's query list in place, after every command, as the
// remote-query command finds it when the dialog closes; there is no Cancel.
//
// Thread contract: the GUI thread (the engine's thread), between turns.
#pragma once

#include <string>

#include "server/setup/setup_dialog.h"

class CRemoteQueryList;
class QLineEdit;
class QTreeWidget;
class QPlainTextEdit;
class QPushButton;

namespace remote_query_texts {
inline constexpr const char* kListTitle = "Fernabfragen einrichten";
inline constexpr const char* kEditTitle = "Fernabfrage einrichten";
inline constexpr const char* kNoCode =
    "Es muß ein Code eingegeben werden: eine leere Eingabe des Anrufers würde sonst "
    "beantwortet.";
} // namespace remote_query_texts

// The list line of a query: code, tab, text on one line.
[[nodiscard]] std::string MakeRemoteQueryLine(const std::string& code, const std::string& text);

// "Fernabfrage einrichten" (dialog 30753).
class CEditRemoteQueryDlg : public CSetupDialog {
public:
    CEditRemoteQueryDlg(const std::string& code, const std::string& text, QWidget* parent,
                        SetupDialogServices services = {});
    [[nodiscard]] const std::string& GetCode() const { return m_code; }
    // Line breaks CR LF.
    [[nodiscard]] const std::string& GetText() const { return m_text; }
    // An empty code is refused with a message; the dialog stays open.
    void accept() override;

private:
    QLineEdit* m_pCode = nullptr;
    QPlainTextEdit* m_pText = nullptr;
    std::string m_code;
    std::string m_text;
};

// "Fernabfragen einrichten" (dialog 236).
class CSetupRemoteQueryDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0047.htm";

    CSetupRemoteQueryDlg(CRemoteQueryList& queries, QWidget* parent,
                         SetupDialogServices services = {});

    void OnNew();
    void OnChange();
    void OnDelete();

    [[nodiscard]] QTreeWidget& GetList() { return *m_pList; }

private:
    void Fill();
    void UpdateButtons();
    // The query index a line carries.
    [[nodiscard]] int SelectedIndex() const;

    CRemoteQueryList& m_queries;
    QTreeWidget* m_pList = nullptr;
    QPushButton* m_pChange = nullptr;
    QPushButton* m_pDelete = nullptr;
};
