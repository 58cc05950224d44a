// The system-information dialog: the text in a read-only edit under a
// header picture; "&Drucken" prints it through a private temporary file,
// "&Speichern..." writes it where the user chooses.
#pragma once

#include <string>

#include <QDialog>

#include "base/system.h"

class QPlainTextEdit;

namespace panterin {

// What a written file holds: CR LF CR LF, the date and time, CR LF CR LF,
// computer "\" user, CR LF CR LF, then the text.
// The older build dates its files "%d.%m.%Y  %H:%M:%S" instead of the
// locale's long form.
[[nodiscard]] std::string SysInfoFileText(const std::string& text, bool fixedDatePattern = false);
// Writes the file anew; false when it cannot be written.
bool WriteSysInfoFile(const std::string& path, const std::string& text,
                      bool fixedDatePattern = false);
// The computer's and the user's names, whole.
[[nodiscard]] std::string ComputerName();
[[nodiscard]] std::string UserName();

} // namespace panterin

class CSysInfoDlg : public QDialog {
    Q_OBJECT

public:
    // `printer` prints (the path of lp or a stand-in).
    CSysInfoDlg(const std::string& text, DesktopShell printer, QWidget* parent = nullptr,
                bool fixedDatePattern = false);
    ~CSysInfoDlg() override;

    [[nodiscard]] const std::string& Text() const { return m_text; }
    // "&Drucken": true when the print program was started.
    bool Print();
    // "&Speichern..." after the file was chosen.
    bool SaveTo(const std::string& path) const;

private:
    void OnSave();

    std::string m_text;
    DesktopShell m_printer;
    bool m_fixedDatePattern;
    QPlainTextEdit* m_edit = nullptr;
};
