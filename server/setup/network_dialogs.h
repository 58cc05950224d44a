// The dialogs of network operation ("Netzwerkbetrieb") and of the scripts'
// database connections ("Datenbankverbindungen"), and the connection-string
// editor that "Einrichten..." opens through the database client.
//
// Thread contract: the GUI thread, which is the engine's thread. The
// editor's "Test" runs on a worker the editor owns and joins; the GUI loop
// goes on meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "script/database/db_client.h"
#include "server/setup/setup_dialog.h"

class QLabel;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The connection string with the values of its password attributes ("PWD",
// "Password", any case) shown as "****".
[[nodiscard]] std::string MaskConnectionPasswords(const std::string& connectionString);

// "Netzwerkbetrieb" (dialog 271).
class CSetupNetDlg final : public CSetupDialog {
public:
    static constexpr const char* kPortMessage =
        "Geben Sie eine ganze Zahl zwischen 1 und 65535 ein.";

    CSetupNetDlg(QWidget* parent, SetupDialogServices services = {});

    std::string m_configFolder;
    std::string m_secondFolder;
    std::string m_forwardServer;
    std::int32_t m_forwardPort = 20000;
    std::int32_t m_commandPort = 20000;
    // On OK, for a non-empty configuration folder: why it is refused, or empty.
    std::function<std::string(const std::string& folder)> checkConfigFolder;

    void OnInitDialog();
    int exec() override;
    void accept() override;

private:
    QLineEdit* m_pConfig;
    QLineEdit* m_pSecond;
    QLineEdit* m_pCommandPort;
    QLineEdit* m_pServer;
    QLineEdit* m_pForwardPort;
};

// "Datenbankverbindungen" (dialog 240).
class CDbConnectionsDlg final : public CSetupDialog {
public:
    // `edit` edits one string and answers true after OK there; empty: the
    // database client's editor (`CDbClient::EditConnectionString`).
    CDbConnectionsDlg(QWidget* parent, SetupDialogServices services = {},
                      std::function<bool(std::string&)> edit = {});

    std::vector<std::string> m_connections;
    [[nodiscard]] int GetSelection() const { return m_selected; }

    void OnInitDialog();
    int exec() override;
    // "Einrichten..." and the double click.
    void OnSetup();

    [[nodiscard]] QListWidget& GetList() { return *m_pList; }
    [[nodiscard]] QPlainTextEdit& GetShown() { return *m_pShown; }

private:
    void OnSelect();
    [[nodiscard]] QString EntryText(int index) const;

    std::function<bool(std::string&)> m_edit;
    int m_selected = -1;
    QListWidget* m_pList;
    QPlainTextEdit* m_pShown;
};

// The connection-string editor: the driver or data source of unixODBC, the
// user, the password (masked), the other attributes, and "Test".
class CConnectionStringDlg final : public CSetupDialog {
public:
    CConnectionStringDlg(const std::string& connectionString, QWidget* parent,
                         SetupDialogServices services = {});
    ~CConnectionStringDlg() override;

    [[nodiscard]] std::string GetConnectionString() const;
    // Runs the test on the worker and waits for it in the event loop under
    // the wait cursor; the answer is shown and returned.
    bool RunTest(std::string& message);
    [[nodiscard]] const QString& GetTestText() const { return m_testText; }

private:
    QComboBox* m_pDriver;
    QComboBox* m_pSource;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QTableWidget* m_pAttributes;
    QLabel* m_pTestResult;
    QString m_testText;
};

// The window program's editor for `CDbClient::TestConnection`: installed
// while it lives.
class CConnectionStringEditor final : public IConnectionStringEditor {
public:
    CConnectionStringEditor(std::function<QWidget*()> parent, SetupDialogServices services);
    ~CConnectionStringEditor() override;
    CConnectionStringEditor(const CConnectionStringEditor&) = delete;
    CConnectionStringEditor& operator=(const CConnectionStringEditor&) = delete;

    bool EditConnectionString(std::string& connectionString) override;

private:
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
};
