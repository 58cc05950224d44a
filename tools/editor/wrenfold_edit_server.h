// The editor's COM class "Valdrin.Wrenfold" on the bus: each Edit opens the
// text in a new window of the application and is answered by a deferred
// reply when that window's view ends, so the event loop runs on and no
// edit waits for another. A caller that left the bus gets no answer.
// Its users compile without Qt's signals keyword, which the bus protocol's
// names take.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstddef>
#include <memory>

#include "platform/com_local_server.h"

class CWrenfoldApp;

class CWrenfoldEditServer : public QObject, public platform::IComClassFactory {
public:
    CWrenfoldEditServer() = default;
    ~CWrenfoldEditServer() override;

    // The application the edits open in; set before Open, cleared before it ends.
    void SetApp(CWrenfoldApp* app) { m_app = app; }
    [[nodiscard]] platform::Status Open(const platform::BusLocation& bus,
                                        const std::string& programPath);
    void Close();
    [[nodiscard]] std::size_t GetObjectCount() const { return m_server.GetObjectCount(); }

    HRESULT CreateInstance(const platform::ComCaller& caller,
                           platform::IComBusObject** object) override;

    // Handles what arrived and flushes what waits to be sent.
    void Pump();
    void SchedulePump();

    HRESULT Edit(const std::string& text);

private:
    platform::ComLocalServer m_server;
    CWrenfoldApp* m_app = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_timeout;
    std::size_t m_lastCount = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
