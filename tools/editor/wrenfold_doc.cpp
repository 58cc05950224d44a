/*
 * Ties a script file to the views that show it. The text itself is held by the views: reading
 * takes it from the first one, and writing puts it into each. Open and Save change path, title and
 * modified flag only after the file access has succeeded, then announce the title.
 */
#include "tools/editor/wrenfold_doc.h"

#include <QFileInfo>
#include <algorithm>

#include "tools/editor/script_file.h"
#include "tools/editor/wrenfold_view.h"

void CWrenfoldDoc::SetModified(bool modified) {
    if (m_modified != modified) {
        m_modified = modified;
        Q_EMIT ModifiedChanged(modified);
    }
}

QString CWrenfoldDoc::GetText() const {
    // Without a view there is no text to return, so the views must still exist when Save is
    // called.
    return m_views.empty() ? QString() : m_views.front()->GetText();
}

void CWrenfoldDoc::SetText(const QString& text) {
    for (CWrenfoldView* view : m_views) {
        view->SetText(text);
    }
}

platform::Status CWrenfoldDoc::Open(const QString& path, QString* notice) {
    auto file = ReadScriptFile(path.toStdString());
    if (!file) {
        return platform::Error{file.error()};
    }
    if (notice != nullptr) {
        notice->clear();
        if (file->cutBytes > 0) {
            *notice = QString("Die Datei enthält ein Nullbyte: die %1 Bytes ab ihm werden nicht "
                              "angezeigt und gehen beim Speichern verloren.")
                          .arg(static_cast<qulonglong>(file->cutBytes));
        }
    }
    m_path = QFileInfo(path).absoluteFilePath();
    m_title = QFileInfo(path).fileName();
    SetText(QString::fromStdString(file->text));
    // Comes after SetText, so the flag ends up cleared whatever the views reported while taking
    // the text.
    SetModified(false);
    Q_EMIT TitleChanged();
    return {};
}

platform::Status CWrenfoldDoc::Save(const QString& path) {
    const QByteArray bytes = GetText().toUtf8();
    if (auto written = WriteScriptFile(path.toStdString(),
                                       {bytes.constData(), static_cast<std::size_t>(bytes.size())});
        !written) {
        return written;
    }
    m_path = QFileInfo(path).absoluteFilePath();
    m_title = QFileInfo(path).fileName();
    SetModified(false);
    Q_EMIT TitleChanged();
    return {};
}

void CWrenfoldDoc::AddView(CWrenfoldView* view) {
    const QString text = GetText();
    m_views.push_back(view);
    // The first view has nothing to take over; a later one receives the current text.
    if (m_views.size() > 1 && !text.isEmpty()) {
        view->SetText(text);
    }
}

void CWrenfoldDoc::RemoveView(CWrenfoldView* view) {
    std::erase(m_views, view);
    if (m_views.empty()) {
        Q_EMIT LastViewRemoved();
    }
}

void CWrenfoldDoc::TextChangedIn(CWrenfoldView& source) {
    // Putting the text into another view may report a change back here. The flag ends that nested
    // call, so views do not keep updating each other.
    if (m_spreading) {
        return;
    }
    m_spreading = true;
    const QString text = source.GetText();
    for (CWrenfoldView* view : m_views) {
        if (view != &source) {
            view->SetText(text);
        }
    }
    m_spreading = false;
}
