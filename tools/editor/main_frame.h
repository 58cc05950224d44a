// The editor's main window "Wrenfold": the child windows in an MDI area
// (always maximised), the menus, toolbar and status bar, the result bar at
// the top ("zyklische Berechnung", "Ergebnis", "Fehler") and the OK/Cancel
// bar of a COM edit at the right.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>

class CWrenfoldApp;
class CWrenfoldView;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT

public:
    CChildFrame(CWrenfoldApp& app, CWrenfoldView* view);
    [[nodiscard]] CWrenfoldView* View() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CWrenfoldApp& m_app;
    CWrenfoldView* m_view;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(CWrenfoldApp& app);
    ~CMainFrame() override;

    void ShowEditBar(bool show);
    void ShowResultBar(bool show);
    [[nodiscard]] bool IsEditBarVisible() const { return !m_editBar->isHidden(); }
    [[nodiscard]] bool IsResultBarVisible() const { return !m_resultBar->isHidden(); }
    void SetResultText(const QString& text) { m_resultField->setPlainText(text); }
    void SetErrorText(const QString& text) { m_errorField->setPlainText(text); }
    [[nodiscard]] QString ResultText() const { return m_resultField->toPlainText(); }
    [[nodiscard]] QString ErrorText() const { return m_errorField->toPlainText(); }
    // A view's evaluation is shown when it is the active one (or the only one).
    void ShowEvaluation(CWrenfoldView* view);

    void SetComEditView(CWrenfoldView* view) { m_comEditView = view; }
    [[nodiscard]] CWrenfoldView* GetComEditView() const { return m_comEditView; }
    void OnEditBarOk();
    void OnEditBarCancel();
    void OnToggleResultBar();
    void UpdateCyclicCalculation();

    [[nodiscard]] QMdiArea& Area() { return *m_area; }
    [[nodiscard]] CWrenfoldView* ActiveView() const;
    [[nodiscard]] QCheckBox& CyclicBox() { return *m_cyclicBox; }
    [[nodiscard]] QPushButton& OkButton() { return *m_okButton; }
    [[nodiscard]] QPushButton& CancelButton() { return *m_cancelButton; }
    [[nodiscard]] QAction* Action(const QString& objectName) const;
    void AddChild(CChildFrame* child);
    void UpdateCommands();
    void UpdateRecentFiles(const QStringList& files);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildMenus();
    void BuildBars();

    CWrenfoldApp& m_app;
    CWrenfoldView* m_comEditView = nullptr;
    QMdiArea* m_area;
    QDockWidget* m_editBar = nullptr;
    QDockWidget* m_resultBar = nullptr;
    QCheckBox* m_cyclicBox = nullptr;
    QPlainTextEdit* m_resultField = nullptr;
    QPlainTextEdit* m_errorField = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QMenu* m_recentMenu = nullptr;
    std::vector<QAction*> m_documentActions;
};
