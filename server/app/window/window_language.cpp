/*
 * Switches the program's texts between the built-in ones and a translation file. Load feeds one
 * file into two places: Qt's translator, and a table of numbered texts in ResourceTexts. Unload
 * takes both back and makes the built-in module current again. The view, menu, title and pane tips
 * are not touched by loading; separate methods renew them through the hooks, and an empty hook is
 * skipped.
 */
#include "server/app/window/window_language.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>

#include <utility>

#include "base/resource_texts.h"
#include "base/trace.h"
#include "server/app/ui_texts.h"

namespace {

// A translator of the file, or none when Qt refuses it (missing, damaged,
// no translation file).
std::unique_ptr<QTranslator> OpenFile(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (!QFileInfo(name).isFile()) {
        return nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(name)) {
        TracePrintf("CWindowLanguage::OpenFile: %s is no translation file\n", path.c_str());
        return nullptr;
    }
    return translator;
}

} // namespace

CWindowLanguage::CWindowLanguage(Hooks hooks) : m_hooks(std::move(hooks)) {
    RegisterBuiltInTexts();
    SetLanguageSwitchWindow(this);
}

// The registration goes first, so a language switch can no longer reach an object that is being
// destroyed.
CWindowLanguage::~CWindowLanguage() {
    SetLanguageSwitchWindow(nullptr);
    Unload();
}

std::optional<std::string> CWindowLanguage::ReadVersion(const std::string& path) {
    const std::unique_ptr<QTranslator> translator = OpenFile(path);
    if (!translator) {
        return std::nullopt;
    }
    // Reads the marker without installing the translator, so the running language stays as it is.
    const QString marker = translator->translate(kVersionMarkerContext, kVersionMarkerSource);
    if (marker.isEmpty()) {
        return std::nullopt;
    }
    return marker.toStdString();
}

bool CWindowLanguage::Load(const std::string& path) {
    // The old language goes first, so a file that cannot be opened leaves the built-in texts, not
    // the previous language.
    Unload();
    std::unique_ptr<QTranslator> translator = OpenFile(path);
    if (!translator) {
        return false;
    }
    ResourceTexts::Table table;
    for (const UiTextRow& row : GetUiTextRows()) {
        if (row.id == 0) {
            continue;
        }
        const QByteArray id = QByteArray::number(row.id);
        const QString text = translator->translate(kStringTextContext, row.german, id.constData());
        // Untranslated rows are left out of the table, not stored as empty texts.
        if (!text.isEmpty()) {
            table.emplace(row.id, text.toStdString());
        }
    }
    ResourceTexts::Instance().AddModule(kLanguageTextModule, std::move(table));
    ResourceTexts::Instance().SetCurrentModule(kLanguageTextModule);
    QCoreApplication::installTranslator(translator.get());
    // The member must keep the translator alive while Qt has it installed.
    m_pTranslator = std::move(translator);
    return true;
}

void CWindowLanguage::Unload() {
    if (m_pTranslator) {
        QCoreApplication::removeTranslator(m_pTranslator.get());
        m_pTranslator.reset();
    }
    ResourceTexts::Instance().RemoveModule(kLanguageTextModule);
    ResourceTexts::Instance().SetCurrentModule(kBuiltInTextModule);
}

void CWindowLanguage::SetPaneTips() {
    if (m_hooks.setPaneTips) {
        m_hooks.setPaneTips();
    }
}

void CWindowLanguage::SetWaitCursor(bool on) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    if (on) {
        // Qt stacks override cursors, so each call with true needs one with false.
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void CWindowLanguage::RecreateActiveView() {
    if (m_hooks.recreateView) {
        m_hooks.recreateView();
    }
}

int CWindowLanguage::ReloadMainMenu(int) {
    return m_hooks.reloadMenu ? m_hooks.reloadMenu() : 0;
}

void CWindowLanguage::ReloadFrameTitle() {
    if (m_hooks.reloadTitle) {
        m_hooks.reloadTitle();
    }
}
