// A small trace viewer for tests: serves the trace pipe, answers every query
// with the reply it is given (by default the mask and version 480) and keeps
// every other record as it arrived, byte for byte.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/message_pipe.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

class TestTraceViewer {
public:
    explicit TestTraceViewer(const platform::PipeAddress& address,
                             const platform::PipeServerOptions& options = {});
    TestTraceViewer(const TestTraceViewer&) = delete;
    TestTraceViewer& operator=(const TestTraceViewer&) = delete;
    ~TestTraceViewer();

    [[nodiscard]] bool IsListening() const { return m_server.IsListening(); }
    [[nodiscard]] std::uint16_t TcpPort() const { return m_server.TcpPort(); }

    // Queries are answered with the mask and version 480 ...
    void SetMask(std::uint32_t mask);
    // ... or with exactly these bytes (a short reply of an old viewer).
    void SetReply(std::string reply);

    // The records other than queries, in order of arrival.
    [[nodiscard]] std::vector<std::string> Records() const;
    // The texts of the text records that came, pieces joined.
    [[nodiscard]] std::vector<std::string> Texts() const;
    [[nodiscard]] int Queries() const;
    void ClearRecords();
    // Waits, at most `timeout`, until `count` records have come.
    bool WaitForRecords(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes every connection, as a viewer does that ends.
    void DropConnections();

private:
    void Serve();

    platform::MessagePipeServer m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_reply;
    std::vector<std::string> m_records;
    int m_queries = 0;
    bool m_dropConnections = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A test viewer for the process-wide trace client: a private run-time folder,
// the viewer in it with every category on, and the process client pointed at
// it (and found at once). Undone when it goes.
class ProcessTraceViewer {
public:
    ProcessTraceViewer();
    ~ProcessTraceViewer();

    [[nodiscard]] TestTraceViewer& Viewer() { return *m_viewer; }
    // The texts of the text records that came, pieces joined.
    [[nodiscard]] std::vector<std::string> Texts() const;
    // Waits, at most 10 s, until everything traced before the call has come:
    // the marker text, traced now, arrives behind it.
    bool Settle();
    static constexpr std::string_view kSettleMarker = "--trace viewer marker--";

private:
    TempFolder m_folder;
    ScopedEnvironmentVariable m_runtimeDir{"MOLTRANE_RUNTIME_DIR", m_folder.Path("run")};
    std::unique_ptr<TestTraceViewer> m_viewer;
};
