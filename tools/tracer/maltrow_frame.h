// The viewer's main window "Maltrow": the trace buffer and its view, the
// status bar, the trace pipe server, and the viewer's interface on the
// session bus (Raise, TraceMessage, CopyData) in place of its window
// messages. The bus name is queued, so a second viewer takes over when the
// first ends.
#pragma once

#include <QDBusConnection>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>

#include <array>
#include <functional>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/tracer/maltrow_app.h"
#include "tools/tracer/maltrow_doc.h"
#include "tools/tracer/maltrow_view.h"
#include "tools/tracer/trace_pipe_server.h"

// The frame works on its own copy of the application's settings and
// writes them back through it.
using MaltrowSettings = CMaltrowApp;

class CMaltrowBus;
class OwnerDrawMenu;

class CMaltrowFrame : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kTraceLines = 30000;

    // `pipe`: the pipe options (the address, the peer check); the TCP
    // fields come from the settings.
    explicit CMaltrowFrame(const MaltrowSettings& settings, TracePipeServerOptions pipe = {},
                           QWidget* parent = nullptr);
    ~CMaltrowFrame() override;

    void StartPipe();
    void StopPipe();
    // Takes the viewer's name on `bus` (the session bus by default); false
    // when there is no bus. The name is queued behind a viewer that has it.
    bool StartBus();
    bool StartBus(QDBusConnection bus);

    [[nodiscard]] CMaltrowDoc& Document() { return *m_document; }
    [[nodiscard]] CMaltrowApp& App() { return m_app; }
    [[nodiscard]] QString LogPaneText() const { return m_logPane->text(); }
    // The menu command with this text (without "&" and key), or null.
    [[nodiscard]] QAction* FindAction(const QString& text) const;
    // The question asked when closing while logging; true closes.
    void SetCloseQuestion(std::function<bool()> question) { m_closeQuestion = std::move(question); }
    // A category toggle with its couplings: ISDN off takes ISDN Extended
    // with it, ISDN Extended on brings ISDN; the same for the modem.
    [[nodiscard]] static std::uint32_t ToggleCategory(std::uint32_t mask, std::uint32_t bit);
    void UpdateUserTraceMenu();
    // The rectangle the viewer remembers for the next start.
    [[nodiscard]] const MaltrowRect& WindowRect() const { return m_app.exitRect; }
    [[nodiscard]] CMaltrowView& View() { return *m_view; }
    [[nodiscard]] CTracePipeServer& PipeServer() { return *m_server; }
    [[nodiscard]] QString StatusText() const { return m_status->text(); }
    // The Caps Lock, Num Lock and Scroll Lock panes' texts, "CAP", "NUM",
    // "SCRL" while the lock is on, empty while it is off or unknown.
    [[nodiscard]] QString LockPaneText(std::size_t pane) const { return m_lockPanes[pane]->text(); }
    void UpdateLockIndicators();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void UpdateChecks();
    void PlaceWindow();
    void RememberRect();
    void About();

    CMaltrowApp m_app;
    std::unique_ptr<CMaltrowDoc> m_document;
    QLabel* m_logPane = nullptr;
    QMenu* m_userMenu = nullptr;
    std::vector<QAction*> m_userActions;
    std::vector<std::pair<QAction*, std::function<bool()>>> m_checks;
    std::function<bool()> m_closeQuestion;
    CMaltrowView* m_view = nullptr;
    QLabel* m_status = nullptr;
    std::array<QLabel*, 3> m_lockPanes{};
    std::unique_ptr<CTracePipeServer> m_server;
    CMaltrowBus* m_bus = nullptr;
    // Draws the pop-ups flat with the toolbar's pictures.
    std::unique_ptr<OwnerDrawMenu> m_menuStyle;
};
