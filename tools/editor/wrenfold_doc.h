// An editor document: one script file, its title, its modified flag and its
// views. All views of a document show the same text (a change in one is put
// into the others); each keeps its own value store and evaluation.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "platform/result.h"

class CWrenfoldView;

class CWrenfoldDoc : public QObject {
    Q_OBJECT

public:
    explicit CWrenfoldDoc(QString title, QObject* parent = nullptr)
        : QObject(parent), m_title(std::move(title)) {}

    [[nodiscard]] const QString& GetTitle() const { return m_title; }
    [[nodiscard]] const QString& GetPath() const { return m_path; }
    [[nodiscard]] bool IsModified() const { return m_modified; }
    void SetModified(bool modified);

    // The text of the document (its first view's, which all views share).
    [[nodiscard]] QString GetText() const;
    void SetText(const QString& text);

    // Reads a script file into every view. `notice` receives what the user
    // is told besides (the bytes after a zero byte that are not shown).
    [[nodiscard]] platform::Status Open(const QString& path, QString* notice);
    [[nodiscard]] platform::Status Save(const QString& path);

    [[nodiscard]] const std::vector<CWrenfoldView*>& Views() const { return m_views; }
    void AddView(CWrenfoldView* view);
    void RemoveView(CWrenfoldView* view);
    // A view's text changed by the user: the other views take it.
    void TextChangedIn(CWrenfoldView& source);

Q_SIGNALS:
    void TitleChanged();
    void ModifiedChanged(bool modified);
    void LastViewRemoved();

private:
    QString m_title;
    QString m_path;
    bool m_modified = false;
    std::vector<CWrenfoldView*> m_views;
    bool m_spreading = false;
};
