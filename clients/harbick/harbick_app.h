// The group tool's main frame (menu 128, the hidden toolbar, the status
// bar) and its application object, which wires document, view and dialogs.
#pragma once

#include <QAction>
#include <QMainWindow>

#include <map>
#include <memory>
#include <string>

#include "clients/harbick/harbick_doc.h"
#include "clients/harbick/harbick_view.h"
#include "widgets/owner_draw_menu.h"

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Verwaltung der Meldungsweiterleitung";
    static constexpr int kCommandDeactivateAll = 32773;
    static constexpr int kCommandExit = 57665;
    static constexpr int kCommandAbout = 57664;

    // `menuStyle` draws the pop-ups flat; it outlives the frame.
    explicit CMainFrame(CHarbickDoc& doc, OwnerDrawMenu* menuStyle = nullptr);
    CHarbickView* View() { return m_view; }
    // The menu item of a command; none for an unknown one.
    QAction* Action(int command);
    // The items' enabled state from the document.
    void UpdateCommands();
    // The caption: the document's title and the program's, or the
    // program's alone without login mode.
    void UpdateCaption();
    void SetLoginMode(bool loginMode);

private:
    CHarbickDoc& m_doc;
    CHarbickView* m_view;
    std::map<int, QAction*> m_actions;
    bool m_titleWithDocument = true;
};

class CHarbickApp {
public:
    CHarbickApp();
    ~CHarbickApp();
    CHarbickApp(const CHarbickApp&) = delete;
    CHarbickApp& operator=(const CHarbickApp&) = delete;

    // Makes the window and logs in; false when the start failed.
    bool InitInstance(const std::string& programPath);
    // The settings file's path (beside the program).
    [[nodiscard]] const std::string& GetSettingsPath() const { return m_settingsPath; }
    CHarbickDoc& Doc() { return m_doc; }
    CMainFrame* Frame() { return m_frame.get(); }
    // The document's hooks as the program uses them (dialogs).
    void InstallHooks();

private:
    std::string m_settingsPath;
    CHarbickDoc m_doc;
    OwnerDrawMenu m_menuStyle;
    std::unique_ptr<CMainFrame> m_frame;
};
