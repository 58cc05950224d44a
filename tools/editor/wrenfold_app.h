// The script editor program: its documents and windows, the recent-file
// list in the registry store, the start as a COM local server, and the
// COM edits (BeginComEdit through the edit server).
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/registry_values.h"
#include "tools/editor/script_message_box.h"

class CMainFrame;
class CWrenfoldDoc;
class CWrenfoldView;
class CChildFrame;

inline constexpr const char* kRecentFilesKey =
    "Software\\Local AppWizard-Generated Applications\\Wrenfold\\Recent File List";
inline constexpr int kRecentFileCount = 4;

class CWrenfoldApp : public QObject {
    Q_OBJECT

public:
    // The questions the user is asked; tests answer them instead.
    struct Questions {
        std::function<QMessageBox::StandardButton(const QString& text)> saveChanges;
        std::function<QString(const QString& suggested)> saveFileName;
        std::function<void(const QString& text)> inform;
    };

    explicit CWrenfoldApp(RegistryStore registry = RegistryStore());
    ~CWrenfoldApp() override;

    [[nodiscard]] CMainFrame& Frame() { return *m_frame; }
    void SetQuestions(Questions questions) { m_questions = std::move(questions); }
    // Started by the bus: no empty document, and the end comes with the
    // release of the last object.
    void SetEmbedding(bool embedding) { m_embedding = embedding; }
    [[nodiscard]] bool IsEmbedding() const { return m_embedding; }

    CWrenfoldDoc* NewDocument();
    CWrenfoldDoc* OpenDocument(const QString& path);
    CWrenfoldView* NewWindow(CWrenfoldDoc& document);
    // FALSE when the user cancelled or the file could not be written.
    bool SaveDocument(CWrenfoldDoc& document, bool askName);
    // The framework's close: every window of the document, no question.
    void CloseDocument(CWrenfoldDoc& document);
    // Asks about a modified document; FALSE: keep it open.
    bool CanCloseDocument(CWrenfoldDoc& document);
    // Asks for each modified document and closes them all; FALSE when the
    // user kept one.
    bool CloseAllDocuments();
    [[nodiscard]] const std::vector<std::unique_ptr<CWrenfoldDoc>>& Documents() const {
        return m_documents;
    }

    // A COM edit: a new window with the text; `done` gets the text to return
    // when the window ends. Null when no document could be made.
    CWrenfoldView* BeginComEdit(const std::string& text,
                                std::function<void(const std::string&)> done);
    // The bus objects held by clients; at 0 a program the bus started ends.
    void SetComObjectCount(std::size_t count);

    [[nodiscard]] QStringList RecentFiles() const;
    void ShowAboutBox();
    void ShowSystemInfo();
    void Inform(const QString& text);

Q_SIGNALS:
    void EndRequested();

private:
    friend class CChildFrame;
    void AddRecentFile(const QString& path);
    void ForgetDocument(CWrenfoldDoc* document);

    RegistryStore m_registry;
    Questions m_questions;
    bool m_embedding = false;
    int m_nextNumber = 1;
    std::vector<std::unique_ptr<CWrenfoldDoc>> m_documents;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CQtScriptMessageBox> m_messageBox;
};
