// The viewer's main window "Maltrow": the trace buffer and its view, the
// status bar, the trace pipe server, and the viewer's interface on the
// session bus (Raise, TraceMessage, CopyData) in place of its window
// messages. The bus name is queued, so a second viewer takes over when the
// first ends.
#pragma once

#include <QDBusConnection>
#include <QLabel>
#include <QMainWindow>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/tracer/maltrow_view.h"
#include "tools/tracer/trace_pipe_server.h"

// The viewer's settings of this part (section "Settings" of its file).
struct MaltrowSettings {
    MaltrowOptions options;
    std::uint32_t mask = 0xFFFF007Fu;
    bool tcpListen = false;
    std::string tcpBindAddress = "127.0.0.1";
    std::vector<std::string> tcpAllowedSenders;
    bool useLongLines = false;
    bool useSmallFont = false;

    // Read from the settings file at `path`.
    [[nodiscard]] static MaltrowSettings Load(const std::string& path);
};

class CMaltrowBus;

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

    [[nodiscard]] CStreamDoc& Document() { return *m_document; }
    [[nodiscard]] CMaltrowView& View() { return *m_view; }
    [[nodiscard]] CTracePipeServer& PipeServer() { return *m_server; }
    [[nodiscard]] QString StatusText() const { return m_status->text(); }

private:
    // The buffer commands, with their keys, on the view's context menu.
    void AddBufferCommands();

    std::unique_ptr<CStreamDoc> m_document;
    CMaltrowView* m_view = nullptr;
    QLabel* m_status = nullptr;
    std::unique_ptr<CTracePipeServer> m_server;
    CMaltrowBus* m_bus = nullptr;
};
