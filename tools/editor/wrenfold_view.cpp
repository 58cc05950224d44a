/*
 * Keeps a script text, its evaluation and the document's modified flag in step. A change in the
 * control goes through OnChanged to the document and then to EvaluateScript, while SetText and the
 * cyclic timer evaluate without touching the flag. EvaluateScript leaves result, error text and
 * error position in the members before it tells the frame and emits Evaluated, so listeners read
 * finished values. A COM edit starts with BeginComEdit and is answered from the destructor.
 */
#include "tools/editor/wrenfold_view.h"

#include <QTextCursor>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <exception>

#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_doc.h"

CWrenfoldView::CWrenfoldView(CWrenfoldDoc& document, CMainFrame* frame, QWidget* parent)
    : QWidget(parent), m_document(document), m_frame(frame),
      m_edit(new CSyntaxColoredEdit(this, kScriptEditId)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->Initialize();
    setFocusProxy(m_edit);
    m_store.UseBuild(ScriptBuild::Editor);
    connect(m_edit, &CSyntaxColoredEdit::Changed, this, [this](int id) {
        if (id == kScriptEditId) {
            OnChanged();
        }
    });
    m_document.AddView(this);
}

CWrenfoldView::~CWrenfoldView() {
    // The answer comes first, while the control still exists: the text is read from m_edit, a
    // child that the QWidget destructor deletes after this body.
    EndComEdit();
    m_document.RemoveView(this);
}

void CWrenfoldView::SetText(const QString& text) {
    // The control reports the new text as a change; with the flag set OnChanged ignores it, so the
    // document stays unmodified and the text is evaluated once, not twice.
    m_settingText = true;
    m_edit->setPlainText(text);
    m_settingText = false;
    EvaluateScript();
}

QString CWrenfoldView::GetText() const {
    return m_edit->toPlainText();
}

void CWrenfoldView::OnChanged() {
    if (m_settingText) {
        return;
    }
    m_document.SetModified(true);
    m_document.TextChangedIn(*this);
    EvaluateScript();
}

void CWrenfoldView::EvaluateScript() {
    ++m_evaluations;
    const std::string text = GetText().toStdString();
    std::string result;
    // Cleared first, so that a message from an earlier evaluation is not shown for this one.
    m_store.SetVariable("$ERROR", "");
    try {
        std::string value;
        if (m_store.EvaluateText(text, value, ScriptMode::Editor)) {
            result = std::move(value);
        }
    } catch (const std::exception&) {
        result.clear();
    }
    // The syntax is checked only when a text that is not empty gave no result, which a valid
    // script with an empty value does too. Position 0 means no error, 12 gives the result "ERROR
    // @12", and -1 marks a check that threw: an error without a known place.
    if (text.empty() || !result.empty()) {
        m_errorPosition = 0;
    } else {
        try {
            m_errorPosition = m_store.CheckSyntax(text, false);
        } catch (const std::exception&) {
            m_errorPosition = -1;
        }
        if (m_errorPosition > 0) {
            result = "ERROR @" + std::to_string(m_errorPosition);
        }
    }
    m_result = QString::fromStdString(result);
    std::string error;
    if (!m_store.GetValue("$ERROR", error, ScriptMode::Editor)) {
        error.clear();
    }
    m_error = QString::fromStdString(error);
    if (m_frame != nullptr) {
        m_frame->ShowEvaluation(this);
    }
    Q_EMIT Evaluated();
}

// Switching off does not stop a timer already started: its next tick evaluates once more, finds
// m_cyclic false and does not start again.
void CWrenfoldView::SetCyclic(bool cyclic) {
    m_cyclic = cyclic;
    if (cyclic) {
        m_timer.start(kCyclicIntervalMs, this);
    }
}

void CWrenfoldView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer.timerId()) {
        OnCyclicTimer();
        return;
    }
    QWidget::timerEvent(event);
}

void CWrenfoldView::OnCyclicTimer() {
    if (!m_timer.isActive()) {
        return;
    }
    // Stopped during the evaluation and started after it, so the interval counts from the end of a
    // run and a slow script leaves the event loop a full pause between ticks.
    m_timer.stop();
    EvaluateScript();
    if (m_cyclic) {
        m_timer.start(kCyclicIntervalMs, this);
    }
}

void CWrenfoldView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_edit->setFocus();
}

void CWrenfoldView::GoToErrorPosition() {
    if (m_errorPosition == 0) {
        return;
    }
    QTextCursor cursor = m_edit->textCursor();
    // The engine counts bytes of UTF-8 from 1; the control counts characters.
    const QByteArray bytes = GetText().toUtf8();
    // With a two-byte letter, "b" and "?" in the text, an error at "?" has position 4; the first 4
    // bytes decode to 3 characters, so the cursor lands just behind it. A negative position goes
    // to the start.
    const qsizetype byteEnd =
        m_errorPosition < 0 ? 0 : std::min<qsizetype>(m_errorPosition, bytes.size());
    cursor.setPosition(static_cast<int>(QString::fromUtf8(bytes.left(byteEnd)).size()));
    m_edit->setTextCursor(cursor);
    m_edit->setFocus();
}

void CWrenfoldView::Copy() {
    m_edit->copy();
}

void CWrenfoldView::Cut() {
    m_edit->cut();
}

void CWrenfoldView::Paste() {
    m_edit->paste();
    m_document.SetModified(true);
}

void CWrenfoldView::Undo() {
    m_edit->undo();
    m_document.SetModified(true);
}

void CWrenfoldView::BeginComEdit(const std::string& text, ComEditDone done) {
    // Kept as it came, because after DropComTextTarget this is the text handed back, whatever was
    // typed since.
    m_comIncoming = text;
    m_comDone = std::move(done);
    m_comReturnsText = true;
    m_comActive = true;
    if (m_frame != nullptr) {
        m_frame->SetComEditView(this);
    }
    SetText(QString::fromStdString(text));
}

void CWrenfoldView::EndComEdit() {
    if (!m_comActive) {
        return;
    }
    // Cleared before the callback runs, so a second call returns at once and the caller is
    // answered only once.
    m_comActive = false;
    const std::string text = m_comReturnsText ? GetText().toStdString() : m_comIncoming;
    // Another view may have become the frame's COM edit view since; its entry must stay.
    if (m_frame != nullptr && m_frame->GetComEditView() == this) {
        m_frame->SetComEditView(nullptr);
    }
    if (ComEditDone done = std::move(m_comDone)) {
        done(text);
    }
}
