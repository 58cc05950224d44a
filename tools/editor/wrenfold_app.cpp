/*
 * Keeps the editor's documents and its main frame together and carries out the commands that touch
 * both. A document is made together with its first window, and it is dropped from the list in a
 * later turn of the event loop after its last window has gone. Questions to the user go through
 * replaceable functions, so the same paths run with dialogs or with prepared answers. Opening and
 * saving feed the recent-file list, which lives in the registry store and is copied to the frame.
 * COM edits use the ordinary document path with the edit bar added.
 */
#include "tools/editor/wrenfold_app.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

#include "base/files.h"
#include "platform/com_in_process.h"
#include "platform/com_panterin.h"
#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

CWrenfoldApp::CWrenfoldApp(RegistryStore registry)
    : m_registry(std::move(registry)), m_frame(std::make_unique<CMainFrame>(*this)) {
    // The default questions look up m_frame when they are asked, so each dialog gets the main
    // window as its parent. SetQuestions replaces all three at once.
    m_questions.saveChanges = [this](const QString& text) {
        return QMessageBox::question(m_frame.get(), "Wrenfold", text,
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    };
    m_questions.saveFileName = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(m_frame.get(), "Speichern unter", suggested,
                                            "ST Script (*.stscr)");
    };
    m_questions.inform = [this](const QString& text) {
        QMessageBox::warning(m_frame.get(), "Wrenfold", text);
    };
    m_frame->UpdateRecentFiles(RecentFiles());
    m_messageBox = std::make_unique<CQtScriptMessageBox>(m_frame.get());
    InstallScriptMessageBox(m_messageBox.get());
}

CWrenfoldApp::~CWrenfoldApp() {
    // Uninstalls the message box only if it is still this app's own, so one installed later by
    // other code stays in place.
    if (InstalledScriptMessageBox() == m_messageBox.get()) {
        InstallScriptMessageBox(nullptr);
    }
    // The windows end before the documents they show.
    m_frame.reset();
    m_documents.clear();
}

CWrenfoldDoc* CWrenfoldApp::NewDocument() {
    // The number rises with each document, opened files included: after STScript1 and one opened
    // file, the next new document is STScript3.
    auto document = std::make_unique<CWrenfoldDoc>(QString("STScript%1").arg(m_nextNumber++));
    CWrenfoldDoc* doc = document.get();
    m_documents.push_back(std::move(document));
    // The connection is queued because the signal comes from inside the document's RemoveView;
    // forgetting the document directly would destroy it while its own method is still running.
    connect(
        doc, &CWrenfoldDoc::LastViewRemoved, this, [this, doc] { ForgetDocument(doc); },
        Qt::QueuedConnection);
    NewWindow(*doc);
    return doc;
}

CWrenfoldDoc* CWrenfoldApp::OpenDocument(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The window comes first because a document keeps its text in its views and Open needs one to
    // fill. If reading fails, the window is closed again, the user is told and the path stays out
    // of the recent files.
    CWrenfoldDoc* doc = NewDocument();
    QString notice;
    if (const platform::Status opened = doc->Open(absolute, &notice); !opened) {
        CloseDocument(*doc);
        Inform(QString::fromStdString(opened.error()));
        return nullptr;
    }
    if (!notice.isEmpty()) {
        Inform(notice);
    }
    AddRecentFile(absolute);
    return doc;
}

CWrenfoldView* CWrenfoldApp::NewWindow(CWrenfoldDoc& document) {
    auto* view = new CWrenfoldView(document, m_frame.get());
    auto* child = new CChildFrame(*this, view);
    m_frame->AddChild(child);
    view->setFocus();
    return view;
}

// An empty answer to the name question means cancelled and returns false without a message; a
// failed write is reported. The caller must treat both as not saved.
bool CWrenfoldApp::SaveDocument(CWrenfoldDoc& document, bool askName) {
    QString path = document.GetPath();
    if (askName || path.isEmpty()) {
        path = m_questions.saveFileName(document.GetTitle() + ".stscr");
        if (path.isEmpty()) {
            return false;
        }
    }
    if (const platform::Status saved = document.Save(path); !saved) {
        Inform(QString::fromStdString(saved.error()));
        return false;
    }
    // Save has turned the path into an absolute one, so the list gets the document's path and not
    // the name as it was entered.
    AddRecentFile(document.GetPath());
    return true;
}

void CWrenfoldApp::CloseDocument(CWrenfoldDoc& document) {
    // Works on a copy of the list, because RemoveView takes views out of the document's own list
    // as they end.
    const std::vector<CWrenfoldView*> views = document.Views();
    for (CWrenfoldView* view : views) {
        // The child frame owns the view; deleting it ends the view at once.
        QWidget* frame = view;
        while (frame != nullptr && qobject_cast<CChildFrame*>(frame) == nullptr) {
            frame = frame->parentWidget();
        }
        delete frame;
    }
}

bool CWrenfoldApp::CanCloseDocument(CWrenfoldDoc& document) {
    if (!document.IsModified()) {
        return true;
    }
    switch (
        m_questions.saveChanges(QString("Änderungen in %1 speichern?").arg(document.GetTitle()))) {
    case QMessageBox::Yes:
        // Choosing Yes is not enough: if the name question is cancelled or the write fails, the
        // document stays open.
        return SaveDocument(document, document.GetPath().isEmpty());
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

bool CWrenfoldApp::CloseAllDocuments() {
    // Documents without a view are only waiting for ForgetDocument and are passed over. All
    // questions come before the first close, so one Cancel keeps every window open; files already
    // saved on the way stay saved.
    std::vector<CWrenfoldDoc*> open;
    for (const auto& doc : m_documents) {
        if (!doc->Views().empty()) {
            open.push_back(doc.get());
        }
    }
    for (CWrenfoldDoc* doc : open) {
        if (!CanCloseDocument(*doc)) {
            return false;
        }
    }
    for (CWrenfoldDoc* doc : open) {
        CloseDocument(*doc);
    }
    return true;
}

void CWrenfoldApp::ForgetDocument(CWrenfoldDoc* document) {
    // The call arrives through the event queue, so the document may have been given a new view in
    // the meantime and is then kept.
    if (!document->Views().empty()) {
        return;
    }
    std::erase_if(m_documents, [document](const auto& doc) { return doc.get() == document; });
}

CWrenfoldView* CWrenfoldApp::BeginComEdit(const std::string& text,
                                          std::function<void(const std::string&)> done) {
    m_frame->setUpdatesEnabled(false);
    CWrenfoldDoc* doc = NewDocument();
    m_frame->setUpdatesEnabled(true);
    // On a null return `done` has not been called and never will be, so the caller has to answer
    // its client itself.
    if (doc == nullptr || doc->Views().empty()) {
        return nullptr;
    }
    CWrenfoldView* view = doc->Views().front();
    m_frame->ShowEditBar(true);
    m_frame->show();
    m_frame->raise();
    m_frame->activateWindow();
    view->BeginComEdit(text, std::move(done));
    return view;
}

void CWrenfoldApp::SetComObjectCount(std::size_t count) {
    if (count == 0 && m_embedding) {
        CloseAllDocuments();
        m_frame->hide();
        Q_EMIT EndRequested();
    }
}

QStringList CWrenfoldApp::RecentFiles() const {
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        // Missing or empty values are skipped, so the result may be shorter than four: with only
        // File1 and File3 set it has two entries.
        const auto value = m_registry.GetValue(RegistryRoot::CurrentUser, kRecentFilesKey,
                                               "File" + std::to_string(i));
        if (value && !value->text.empty()) {
            files << QString::fromStdString(value->text);
        }
    }
    return files;
}

void CWrenfoldApp::AddRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    // Moves a known path to the front without doubling it: A, B, C, D becomes C, A, B, D when C is
    // added, while adding E gives E, A, B, C and drops D. Paths are compared as exact strings.
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFileCount) {
        files.removeLast();
    }
    for (int i = 0; i < kRecentFileCount; ++i) {
        const std::string name = "File" + std::to_string(i + 1);
        if (i < files.size()) {
            m_registry.SetString(RegistryRoot::CurrentUser, kRecentFilesKey, name,
                                 files[i].toStdString());
        } else {
            // Deletes the values behind the end of a shorter list, so old entries do not come back
            // at the next read.
            m_registry.DeleteValue(RegistryRoot::CurrentUser, kRecentFilesKey, name);
        }
    }
    m_frame->UpdateRecentFiles(files);
}

void CWrenfoldApp::Inform(const QString& text) {
    m_questions.inform(text);
}

namespace {

// The dialogs component, when it is installed; nothing happens otherwise.
template <typename Call> void WithPanterin(Call call) {
    // Declared before the pointer's use so that the loader outlives the component, which is
    // released while the loader still exists.
    platform::ComInProcessLoader loader(false);
    IPanterin* panterin = nullptr;
    if (SUCCEEDED(loader.CreateInstance(CLSID_Panterin, nullptr, IID_IPanterin,
                                        reinterpret_cast<void**>(&panterin))) &&
        panterin != nullptr) {
        (void)call(*panterin);
        panterin->Release();
    }
}

} // namespace

void CWrenfoldApp::ShowAboutBox() {
    std::string path = GetProgramFilePath();
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts as the start of an extension only behind the last slash. In /opt/app.d/wrenfold
    // the dot is at 8 and the slash at 10, so nothing is cut and .EXE is appended.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        path.resize(dot);
    }
    path += ".EXE";
    WithPanterin([&](IPanterin& panterin) { return panterin.About(path, ""); });
}

void CWrenfoldApp::ShowSystemInfo() {
    WithPanterin([](IPanterin& panterin) { return panterin.SysInfo(""); });
}
