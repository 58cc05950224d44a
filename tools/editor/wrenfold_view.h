// One editor window's view: the syntax-coloured script text and a value
// store of its own, in which the whole text is evaluated at every change,
// at every cyclic tick and when a text is put in. The editor's evaluation
// reads plant data but never acts on the plant (ScriptMode::Editor).
#pragma once

#include <QBasicTimer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "script/value_storage.h"
#include "widgets/syntax_colored_edit.h"

class CMainFrame;
class CWrenfoldDoc;

inline constexpr int kScriptEditId = 129;
inline constexpr int kCyclicIntervalMs = 1000;

class CWrenfoldView : public QWidget {
    Q_OBJECT

public:
    // What a COM edit hands back when the view ends: the text to return.
    using ComEditDone = std::function<void(const std::string& text)>;

    CWrenfoldView(CWrenfoldDoc& document, CMainFrame* frame, QWidget* parent = nullptr);
    ~CWrenfoldView() override;

    // Puts the text in (no change of the modified flag), then evaluates.
    void SetText(const QString& text);
    [[nodiscard]] QString GetText() const;

    void EvaluateScript();
    void SetCyclic(bool cyclic);
    [[nodiscard]] bool IsCyclic() const { return m_cyclic; }
    [[nodiscard]] bool IsTimerRunning() const { return m_timer.isActive(); }
    // The tick as the timer gives it; tests call it instead of waiting.
    void OnCyclicTimer();

    void GoToErrorPosition();
    [[nodiscard]] std::int32_t GetErrorPosition() const { return m_errorPosition; }
    [[nodiscard]] bool CanGoToError() const { return m_errorPosition != 0; }

    void Copy();
    void Cut();
    void Paste();
    void Undo();

    void BeginComEdit(const std::string& text, ComEditDone done);
    // "Abbrechen": the edit returns the text that came in.
    void DropComTextTarget() { m_comReturnsText = false; }
    [[nodiscard]] bool IsComEditActive() const { return m_comActive; }

    [[nodiscard]] CSyntaxColoredEdit& Edit() { return *m_edit; }
    [[nodiscard]] CDataValueStorage& Store() { return m_store; }
    [[nodiscard]] CWrenfoldDoc& Document() { return m_document; }
    [[nodiscard]] const QString& ResultText() const { return m_result; }
    [[nodiscard]] const QString& ErrorText() const { return m_error; }
    // Counted for the tests and the bench.
    [[nodiscard]] int EvaluationCount() const { return m_evaluations; }

Q_SIGNALS:
    void Evaluated();

protected:
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnChanged();
    void EndComEdit();

    CWrenfoldDoc& m_document;
    CMainFrame* m_frame;
    CSyntaxColoredEdit* m_edit;
    bool m_comActive = false;
    bool m_comReturnsText = false;
    std::string m_comIncoming;
    ComEditDone m_comDone;
    bool m_cyclic = false;
    QBasicTimer m_timer;
    CDataValueStorage m_store;
    std::int32_t m_errorPosition = 0;
    bool m_settingText = false;
    QString m_result;
    QString m_error;
    int m_evaluations = 0;
};
