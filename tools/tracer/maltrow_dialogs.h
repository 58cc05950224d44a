// The viewer's dialogs: "Log To File", "Save Trace Trigger", "Set Marker"
// and "Serial Data Display Setup". Each shows the values it is given and
// hands back what the user chose; the caller takes them over on OK.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class CLogToFileDlg : public QDialog {
    Q_OBJECT

public:
    CLogToFileDlg(const std::string& path, bool daily, QWidget* parent = nullptr);
    [[nodiscard]] std::string Path() const;
    [[nodiscard]] bool Daily() const;

private:
    void Browse();

    QLineEdit* m_path = nullptr;
    QCheckBox* m_daily = nullptr;
};

class CSaveTriggerDlg : public QDialog {
    Q_OBJECT

public:
    CSaveTriggerDlg(const std::string& text, bool clear, QWidget* parent = nullptr);
    [[nodiscard]] std::string Text() const;
    [[nodiscard]] bool Clear() const;

private:
    QComboBox* m_text = nullptr;
    QCheckBox* m_clear = nullptr;
};

class CMarkerDlg : public QDialog {
    Q_OBJECT

public:
    CMarkerDlg(const std::vector<std::string>& markers, bool stop, QWidget* parent = nullptr);
    // The lines of the text, empty ones dropped, in their order.
    [[nodiscard]] std::vector<std::string> Markers() const;
    [[nodiscard]] bool Stop() const;

private:
    QPlainTextEdit* m_text = nullptr;
    QCheckBox* m_stop = nullptr;
};

struct MaltrowOptions;

class CSerDataDlg : public QDialog {
    Q_OBJECT

public:
    CSerDataDlg(const MaltrowOptions& options, QWidget* parent = nullptr);
    // The example for 4 x ShowCtrlChar + 2 x HideBrackets + ShowAscii;
    // without `newLine` its line breaks are removed.
    [[nodiscard]] static std::string Example(int index, bool newLine);
    // The four options as the boxes show them.
    void Apply(MaltrowOptions& options) const;
    [[nodiscard]] QString ExampleText() const;

    QCheckBox* ascii = nullptr;
    QCheckBox* brackets = nullptr;
    QCheckBox* control = nullptr;
    QCheckBox* newLine = nullptr;

private:
    void Update();

    QPlainTextEdit* m_example = nullptr;
};
