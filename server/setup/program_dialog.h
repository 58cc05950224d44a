// "Zyklusprogramm einrichten" (dialog 217): the cycle program with syntax
// colouring and the script editor, and the interval it runs at. OK is
// refused while the engine's syntax check finds an error; the caret then
// stands at the error.
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/setup/setup_dialog.h"

class CDataValueStorage;
class CSyntaxColoredEdit;
class QComboBox;

class CSetupProgramDlg : public CSetupDialog {
public:
    static constexpr const char* kHelpTopic = "page0007.htm#ExtrasZyklusprogramm";
    static constexpr unsigned kIntervalsText = 23329;
    static constexpr const char* kIntervals =
        "0 (aus)|1|2|5|10|20|30|45|60 (1 Minute)|120 (2 Minuten)|300 (5 Minuten)";

    // `editScript`: the script editor on the text; empty: "..." leaves it.
    CSetupProgramDlg(CDataValueStorage& values,
                     std::function<void(std::string& text, QWidget* dialog)> editScript,
                     QWidget* parent, SetupDialogServices services = {});

    // Before the dialog shows; the program with CR LF line breaks.
    void SetProgram(std::string program) { m_program = std::move(program); }
    void SetInterval(std::int32_t seconds) { m_interval = seconds; }
    // After OK: the program trimmed at both ends, and the interval.
    [[nodiscard]] const std::string& GetProgram() const { return m_program; }
    [[nodiscard]] std::int32_t GetInterval() const { return m_interval; }

    // The controls from the values; the modal run does it itself.
    void OnInitDialog();
    void OnEditScript();
    void accept() override;

    [[nodiscard]] CSyntaxColoredEdit& GetEdit() { return *m_pEdit; }
    [[nodiscard]] QComboBox& GetIntervals() { return *m_pIntervals; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CDataValueStorage& m_values;
    std::function<void(std::string& text, QWidget* dialog)> m_editScript;
    std::string m_program;
    std::int32_t m_interval = 0;
    bool m_bInitialised = false;
    CSyntaxColoredEdit* m_pEdit;
    QComboBox* m_pIntervals;
};
