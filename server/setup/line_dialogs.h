// The lines dialog and one line's settings: "Einstellungen Leitungen"
// lists every line with its port, switches the cyclic port and line checks
// and opens "Einstellungen Leitung" for a line; that one edits the line's
// connection (not used, an external modem on a serial or the infrared
// port, an ISDN controller), the port's top speed, the controller and the
// sign-only use, and opens the line's modem commands ("&Erweitert...").
//
// GUI thread only. The dialogs hold working copies; their callers put the
// values into the engine's lines and save them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/setup/setup_dialog.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;

// The line settings dialog's working copy. Usage 1 is sign-only; another
// usage than 0 and 1 comes back unchanged unless the box was changed.
struct ModemLineValues {
    std::int32_t lineIndex = 0;
    std::int32_t port = 0;
    std::int32_t baudRate = 0;
    std::int32_t controller = 1;
    std::int32_t usage = 0;
};

class CModemSetupDlg : public CSetupDialog {
public:
    static constexpr int kDialogId = 110;
    static constexpr const char* kHelpTopic = "line_settings";
    static constexpr int kInfraredPort = 33;
    enum Kind : int { kNotUsed = 0, kModem = 1, kIsdn = 2 };

    // `capiInstalled`: whether a newly chosen ISDN kind is possible (a line
    // stored as ISDN keeps its kind without a driver). `openCommands` runs
    // the line's modem commands ("&Erweitert...").
    CModemSetupDlg(const ModemLineValues& values, bool capiInstalled,
                   std::function<void(QWidget* parent)> openCommands, QWidget* parent,
                   SetupDialogServices services);

    [[nodiscard]] const ModemLineValues& GetValues() const { return m_values; }
    [[nodiscard]] Kind GetKind() const;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnKind(Kind kind);

    ModemLineValues m_values;
    bool m_storedSignOnly;
    QRadioButton* m_pNotUsed;
    QRadioButton* m_pModem;
    QRadioButton* m_pIsdn;
    QComboBox* m_pPort;
    QComboBox* m_pBaud;
    QComboBox* m_pController;
    QCheckBox* m_pSignOnly;
    QPushButton* m_pAdvanced;
    bool m_placed = false;
};

// What the lines dialog asks of its caller.
struct LinesDialogContext {
    int lineCount = 0;
    // The line's row text (CLineSetup::GetListText).
    std::function<std::string(int line)> listText;
    // The line's settings; true when confirmed (the row is then rebuilt).
    std::function<bool(int line, QWidget* parent)> editLine;
    // "ControlRasService": both checks are then fixed.
    bool controlRasService = false;
};

class CSetupLinesDlg : public CSetupDialog {
public:
    static constexpr int kDialogId = 30762;
    static constexpr const char* kHelpTopic = "lines";

    CSetupLinesDlg(LinesDialogContext context, bool checkPorts, bool checkLines, QWidget* parent,
                   SetupDialogServices services);

    [[nodiscard]] bool GetCheckPorts() const;
    [[nodiscard]] bool GetCheckLines() const;
    [[nodiscard]] QListWidget& GetList() { return *m_pList; }

    // "&Einstellungen..." or a double click: the selected line's settings.
    void OnEditLine();

private:
    void UpdateChecks();

    LinesDialogContext m_context;
    QListWidget* m_pList;
    QPushButton* m_pEdit;
    QCheckBox* m_pCheckPorts;
    QCheckBox* m_pCheckLines;
};
