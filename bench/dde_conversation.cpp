// DDE requests on a private bus against a service served on its own thread:
// on the cached conversation of a thread with an instance (target: at least
// 2,000 requests per second), and on a thread without one, where each call
// opens a bus connection of its own and closes it again.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/tests/support/private_bus.h"
#include "script/dde/dde_conversation.h"
#include "script/dde/dde_server.h"

namespace {

class BenchServer : public CDDEServer {
public:
    ~BenchServer() override { Shutdown(); }
    bool OnCreate() override {
        level.Create("Level", false);
        topic.Create("Data");
        (void)AddTopic(&topic);
        (void)topic.AddItem(&level);
        level.SetText("17");
        return true;
    }
    CDDETopic topic;
    CDDEStringItem level;
};

class Served {
public:
    Served() {
        if (!m_bus.Start()) {
            return;
        }
        std::promise<bool> created;
        std::future<bool> ready = created.get_future();
        m_thread = std::thread([this, &created] {
            const bool ok = m_server.Create("Bench", m_bus.Location());
            created.set_value(ok);
            while (ok && !m_stop.load()) {
                while (m_server.ProcessTransactions()) {
                }
                pollfd descriptor{m_server.GetDescriptor(), m_server.GetPollEvents(), 0};
                (void)::poll(&descriptor, 1, 5);
            }
            m_server.Shutdown();
        });
        m_ok = ready.get();
    }
    ~Served() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    [[nodiscard]] bool Ok() const { return m_ok; }
    [[nodiscard]] platform::BusLocation Location() const { return m_bus.Location(); }

private:
    PrivateBus m_bus;
    BenchServer m_server;
    std::atomic<bool> m_stop{false};
    bool m_ok = false;
    std::thread m_thread;
};

void Requests(benchmark::State& state, BusDdeClient& client) {
    std::string value;
    std::uint32_t error = 0;
    for (auto _ : state) {
        if (!client.RequestText("Bench", "Data", "Level", value, error) || value != "17") {
            state.SkipWithError("the request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedConversation(benchmark::State& state) {
    Served served;
    if (!served.Ok()) {
        state.SkipWithError("no private bus");
        return;
    }
    BusDdeClient client(served.Location());
    Requests(state, client);
}
BENCHMARK(BM_CachedConversation)->UseRealTime();

void BM_ThreadWithoutInstance(benchmark::State& state) {
    Served served;
    if (!served.Ok()) {
        state.SkipWithError("no private bus");
        return;
    }
    BusDdeClient client(served.Location());
    // Another thread takes the client's instance: every call here is on
    // a private one.
    std::thread([&client] {
        std::string value;
        std::uint32_t error = 0;
        (void)client.RequestText("Bench", "Data", "Level", value, error);
    }).join();
    Requests(state, client);
}
BENCHMARK(BM_ThreadWithoutInstance)->UseRealTime();

} // namespace
