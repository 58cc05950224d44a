/*
 * Runs one background thread that accepts clients, drains their messages and either answers a
 * query or stores the record. Test threads share the reply, the records, the query count and the
 * drop request with it under one mutex, and a condition variable wakes those that wait for a
 * change. The process-wide variant points the program's own trace client at such a viewer and
 * gives it default options again at the end.
 */
#include "test_trace_viewer.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "base/trace.h"
#include "base/trace_record.h"

using namespace std::chrono_literals;

TestTraceViewer::TestTraceViewer(const platform::PipeAddress& address,
                                 const platform::PipeServerOptions& options)
    : m_reply(TraceRecord::QueryReplyBytes(0, trace::kViewerVersion)) {
    auto server = platform::MessagePipeServer::Listen(address, options);
    if (!server) {
        return;
    }
    m_server = std::move(server.value());
    // Started last, when the reply and the server it uses are in place; after a failed Listen
    // there is no thread at all.
    m_thread = std::thread([this] { Serve(); });
}

TestTraceViewer::~TestTraceViewer() {
    // Set before the interrupt, so that the loop finds the flag when Accept returns early. The
    // join must come before the members that Serve uses are destroyed.
    m_stop = true;
    m_server.Interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TestTraceViewer::SetMask(std::uint32_t mask) {
    SetReply(TraceRecord::QueryReplyBytes(mask, trace::kViewerVersion));
}

void TestTraceViewer::SetReply(std::string reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
}

std::vector<std::string> TestTraceViewer::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

int TestTraceViewer::Queries() const {
    std::lock_guard lock(m_mutex);
    return m_queries;
}

void TestTraceViewer::ClearRecords() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool TestTraceViewer::WaitForRecords(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_records.size() >= count; });
}

void TestTraceViewer::DropConnections() {
    std::unique_lock lock(m_mutex);
    m_dropConnections = true;
    // The serving thread clears the flag once it has closed the connections, so a normal return
    // means they are gone; the 5 s only keep a test from hanging.
    m_changed.wait_for(lock, 5s, [&] { return !m_dropConnections; });
}

void TestTraceViewer::Serve() {
    std::vector<platform::PipeConnection> connections;
    while (!m_stop) {
        platform::PipeConnection incoming;
        // With clients connected the wait is short, because their records are read only between
        // two calls of Accept.
        const auto accepted = m_server.Accept(incoming, connections.empty() ? 50ms : 2ms);
        if (accepted.ok()) {
            connections.push_back(std::move(incoming));
        } else if (accepted.result() == platform::PipeResult::Closed) {
            break;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_dropConnections) {
                connections.clear();
                m_dropConnections = false;
                m_changed.notify_all();
            }
        }
        for (auto& connection : connections) {
            std::string record;
            // A zero timeout takes what is already there and moves on, so a silent client does not
            // hold up the others.
            while (connection.Receive(record, trace::kMaxRecordSize, 0ms).ok()) {
                std::lock_guard lock(m_mutex);
                if (record == TraceRecord::Query()) {
                    ++m_queries;
                    (void)connection.Send(m_reply, 1000ms);
                } else {
                    m_records.push_back(record);
                }
                m_changed.notify_all();
            }
        }
        std::erase_if(connections, [](const auto& c) { return !c.IsOpen(); });
    }
}

ProcessTraceViewer::ProcessTraceViewer() {
    m_viewer = std::make_unique<TestTraceViewer>(
        platform::PipeAddress::Local(trace::kTracePipeName).value());
    m_viewer->SetMask(0xFFFFFFFF);
    TraceClientOptions options;
    options.replyTimeout = std::chrono::seconds(10);
    options.writeTimeout = std::chrono::seconds(10);
    TraceClient::Process().Configure(options);
    (void)TraceGetMask();
}

ProcessTraceViewer::~ProcessTraceViewer() {
    // The client is reconfigured while the viewer still serves; only then does the pipe go away.
    TraceClient::Process().Configure({});
    m_viewer.reset();
}

std::vector<std::string> ProcessTraceViewer::Texts() const {
    return m_viewer->Texts();
}

std::vector<std::string> TestTraceViewer::Texts() const {
    std::vector<std::string> texts;
    std::string pending;
    for (const auto& record : Records()) {
        if (record.empty() || record[0] != static_cast<char>(trace::kRecordText)) {
            continue;
        }
        // The text starts behind the type byte and ends at the first NUL: for type, 'a', 'b', NUL
        // the NUL is at 3, so 3 - 1 = 2 characters are taken. Without a NUL the record is a piece,
        // kept in pending until a later one ends the text.
        const auto nul = record.find('\0', 1);
        pending.append(record, 1, nul == std::string::npos ? std::string::npos : nul - 1);
        if (nul != std::string::npos) {
            texts.push_back(std::move(pending));
            pending.clear();
        }
    }
    return texts;
}

bool ProcessTraceViewer::Settle() {
    TraceText(kSettleMarker);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Other threads may trace behind the marker, so it need not be last.
        const auto texts = Texts();
        if (std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
                return text.find(kSettleMarker) != std::string::npos;
            })) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
