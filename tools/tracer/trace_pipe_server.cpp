/*
 * Serves the trace pipe, and TCP if asked, from a listener thread that starts one reader thread
 * per accepted sender. Each reader receives records, has them decoded by DispatchTraceRecord and
 * hands the results to the GUI thread through the given post function, waiting until each has run.
 * The threads and the posted jobs meet in one shared state, kept alive by shared pointers so that
 * a late job still finds it. Stop raises the flags, wakes the waiting threads and joins the
 * listener before the readers. A stopped server cannot be started again.
 */
#include "tools/tracer/trace_pipe_server.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/trace_record.h"

namespace {

// The bound on a receive is also how long an idle reader may take to look at the stopping flag
// again.
constexpr std::chrono::milliseconds kReadWait{1000};
// Finished readers are collected after each accept or timeout, so this is also the longest they
// wait for it while no one connects.
constexpr std::chrono::milliseconds kAcceptWait{1000};
constexpr std::chrono::milliseconds kReplyTimeout{1000};

} // namespace

// Held by unique_ptr, so its address stays the same while the vector grows; the thread works on a
// reference to it. `done` is set last by the thread and tells ReapReaders that a join will be
// short.
struct CTracePipeServer::Reader {
    std::uint64_t id = 0;
    platform::PipeConnection connection;
    std::thread thread;
    std::atomic<bool> done{false};
};

struct CTracePipeServer::Shared {
    Post post;
    Events events;
    std::mutex mutex;
    std::condition_variable wake;
    // Two flags with different readers: this one is tested in the waits on `wake` and so needs the
    // mutex, while `stopped` lets a job on the GUI thread test without taking it.
    bool stopping = false;                         // under mutex
    std::atomic<bool> stopped{false};              // the GUI side does nothing more
    platform::MessagePipeServer* server = nullptr; // under mutex, for Interrupt
    bool listening = false;                        // under mutex
    std::uint16_t tcpPort = 0;                     // under mutex
    std::thread listener;
    std::vector<std::unique_ptr<Reader>> readers; // under mutex
    // Raised under the mutex before use, so the first sender is 1 and no number comes back when a
    // sender reconnects.
    std::uint64_t nextId = 0;

    // Runs `job` on the GUI thread and waits until it has run, or until the
    // server stops (false then). The post keeps the shared state alive; after
    // Stop it runs nothing.
    static bool HandOver(const std::shared_ptr<Shared>& self, std::function<void()> job) {
        // The flag lives on the heap because Stop may release the waiter before the job runs; a
        // local variable would be gone by then.
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard lock(self->mutex);
            if (self->stopping) {
                return false;
            }
        }
        // Posted with the mutex released, since the job takes it to set the flag.
        self->post([self, done, job = std::move(job)] {
            if (!self->stopped.load()) {
                job();
            }
            {
                std::lock_guard lock(self->mutex);
                *done = true;
            }
            // All waiters share one condition variable, so each is woken and looks at its own
            // `done`.
            self->wake.notify_all();
        });
        std::unique_lock lock(self->mutex);
        self->wake.wait(lock, [&] { return *done || self->stopping; });
        // True when the job's turn had come even if the server is stopping by now, so the reader
        // meets the stop at its next check.
        return *done;
    }

    // Runs `job` on the GUI thread without waiting.
    static void Tell(const std::shared_ptr<Shared>& self, std::function<void()> job) {
        self->post([self, job = std::move(job)] {
            if (!self->stopped.load()) {
                job();
            }
        });
    }
};

namespace {

// Bridges DispatchTraceRecord to one reader.
class ReaderTarget final : public maltrow::TraceRecordTarget {
public:
    using Deliverer = std::function<bool(maltrow::TraceDelivery)>;
    ReaderTarget(platform::PipeConnection& connection, std::function<std::uint32_t()> mask,
                 Deliverer deliver)
        : m_connection(connection), m_mask(std::move(mask)), m_deliver(std::move(deliver)) {}
    // Called on the reader's thread, so the mask function must bear calls from several threads at
    // once. Without one the answer is 0.
    std::uint32_t Mask() const override { return m_mask ? m_mask() : 0; }
    void Reply(std::string_view bytes) override {
        // A reply that cannot go out leaves the sender with its old mask.
        (void)m_connection.Send(bytes, kReplyTimeout);
    }
    bool Deliver(maltrow::TraceDelivery delivery) override {
        return m_deliver(std::move(delivery));
    }

private:
    platform::PipeConnection& m_connection;
    std::function<std::uint32_t()> m_mask;
    Deliverer m_deliver;
};

} // namespace

CTracePipeServer::CTracePipeServer(TracePipeServerOptions options, Post post, Events events,
                                   std::function<std::uint32_t()> mask)
    : m_options(std::move(options)), m_shared(std::make_shared<Shared>()), m_mask(std::move(mask)) {
    m_shared->post = std::move(post);
    m_shared->events = std::move(events);
}

// The listener and reader threads use `this`, so they have to be joined before the members go.
CTracePipeServer::~CTracePipeServer() {
    Stop();
}

void CTracePipeServer::Start() {
    std::lock_guard lock(m_shared->mutex);
    // A second call does nothing, and neither does one after Stop, because `stopping` is not
    // cleared again.
    if (m_shared->listener.joinable() || m_shared->stopping) {
        return;
    }
    m_shared->listener = std::thread([this] { Listen(); });
}

// Readers blocked in HandOver may be waiting for the very thread that calls this; setting
// `stopping` and notifying lets them go, so the joins do not deadlock. The listener is joined
// first because it alone adds readers, and after that the list can be emptied for good.
void CTracePipeServer::Stop() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->stopped = true;
        // The pointer is set only while the listener is serving, and the mutex keeps the server
        // alive during the call.
        if (m_shared->server != nullptr) {
            m_shared->server->Interrupt();
        }
    }
    m_shared->wake.notify_all();
    if (m_shared->listener.joinable()) {
        m_shared->listener.join();
    }
    ReapReaders(true);
}

bool CTracePipeServer::IsListening() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->listening;
}

std::uint16_t CTracePipeServer::TcpPort() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->tcpPort;
}

std::size_t CTracePipeServer::ReaderCount() const {
    std::lock_guard lock(m_shared->mutex);
    // A reader that has ended but is not yet joined is not counted.
    return std::size_t(std::count_if(m_shared->readers.begin(), m_shared->readers.end(),
                                     [](const auto& reader) { return !reader->done.load(); }));
}

// Accepts root, the server's own effective user, and members of its effective group, whether by
// the peer's current group or by the user database. A failed lookup refuses the peer.
bool CTracePipeServer::IsTrustedPeer(const platform::PeerCredentials& peer) {
    if (peer.uid == 0 || peer.uid == ::geteuid() || peer.gid == ::getegid()) {
        return true;
    }
    // The peer's supplementary groups, as the user database lists them.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 with a null result for an unknown user, so both have to be tested. An
    // entry too large for the buffer is an error and refuses too.
    if (::getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // With too little room getgrouplist returns -1 and puts the needed number in count. A user in
    // 80 groups fails with 64, the vector grows to 80 and the second call succeeds.
    if (::getgrouplist(found->pw_name, peer.gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(found->pw_name, peer.gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // Cuts off unused entries; they hold 0 and would match a server running with group 0.
    groups.resize(std::size_t(count));
    return std::find(groups.begin(), groups.end(), ::getegid()) != groups.end();
}

void CTracePipeServer::PostStatus(std::string text) {
    // The raw pointer stays valid because the job posted by Tell holds the shared state itself.
    Shared::Tell(m_shared, [shared = m_shared.get(), text = std::move(text)] {
        if (shared->events.status) {
            shared->events.status(text);
        }
    });
}

void CTracePipeServer::PostNotice(std::string text) {
    Shared::Tell(m_shared, [shared = m_shared.get(), text = std::move(text)] {
        if (shared->events.notice) {
            shared->events.notice(text);
        }
    });
}

// Each round builds a new server, serves until it fails, then waits and tries again, until
// `stopping` ends the loop.
void CTracePipeServer::Listen() {
    bool failedBefore = false;
    for (;;) {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->stopping) {
                break;
            }
        }
        platform::PipeServerOptions pipeOptions;
        pipeOptions.mode = platform::PipeMode::Message;
        if (m_options.tcpListen) {
            // Port 0 and an empty bind address mean the defaults; TCP then listens on the loopback
            // address only.
            pipeOptions.tcpPort =
                m_options.tcpPort != 0 ? m_options.tcpPort : trace::kTracePipeTcpPort;
            pipeOptions.tcpBindAddress =
                m_options.tcpBindAddress.empty() ? "127.0.0.1" : m_options.tcpBindAddress;
        }
        std::string error;
        std::optional<platform::MessagePipeServer> server;
        platform::Result<platform::PipeAddress> address =
            m_options.address ? platform::Result<platform::PipeAddress>(*m_options.address)
                              : platform::PipeAddress::Local(trace::kTracePipeName);
        if (!address) {
            error = address.error();
        } else if (auto listening = platform::MessagePipeServer::Listen(*address, pipeOptions)) {
            server.emplace(std::move(listening.value()));
        } else {
            error = listening.error();
        }
        if (server) {
            {
                std::lock_guard lock(m_shared->mutex);
                // Tested under the same lock that publishes the pointer. If Stop came in between,
                // it would find no server to interrupt and the listener would go on accepting.
                if (m_shared->stopping) {
                    break;
                }
                m_shared->server = &*server;
                m_shared->listening = true;
                m_shared->tcpPort = server->TcpPort();
            }
            std::string text = "CTracePipeServer::Listen: serving the trace pipe";
            if (server->TcpPort() != 0) {
                text += " and TCP port " + std::to_string(server->TcpPort()) + " on " +
                        pipeOptions.tcpBindAddress;
            }
            PostStatus(text);
            failedBefore = false;
            Serve(*server);
            {
                std::lock_guard lock(m_shared->mutex);
                // Withdrawn before Close, so that Stop cannot interrupt a server that is closed or
                // destroyed.
                m_shared->server = nullptr;
                m_shared->listening = false;
                m_shared->tcpPort = 0;
            }
            server->Close();
            error = "the listener failed";
        }
        std::unique_lock lock(m_shared->mutex);
        if (m_shared->stopping) {
            break;
        }
        // Only the first failure in a row is reported; serving successfully clears the flag. The
        // mutex is released meanwhile, as the post function is the caller's code.
        if (!failedBefore) {
            lock.unlock();
            PostStatus("CTracePipeServer::Listen: the trace pipe cannot be served (" + error +
                       "); trying again every " +
                       std::to_string(m_options.retryInterval.count() / 1000) + " s");
            lock.lock();
            failedBefore = true;
        }
        // The predicate is tested before sleeping, so a Stop that came while the mutex was free is
        // not missed, and a later one ends the wait at once.
        m_shared->wake.wait_for(lock, m_options.retryInterval,
                                [this] { return m_shared->stopping; });
    }
}

void CTracePipeServer::Serve(platform::MessagePipeServer& server) {
    for (;;) {
        platform::PipeConnection connection;
        const platform::PipeStatus status = server.Accept(connection, kAcceptWait);
        if (status.ok()) {
            // A timeout only leads to the clean-up below; any other failure returns to Listen,
            // which builds a new server.
            Accepted(std::move(connection));
        } else if (status.result() != platform::PipeResult::TimedOut) {
            return;
        }
        ReapReaders(false);
    }
}

void CTracePipeServer::Accepted(platform::PipeConnection connection) {
    const std::string peerAddress = connection.GetPeerAddress();
    // An empty peer address marks a local connection, judged by its user and group; a TCP sender
    // is judged by its address.
    if (peerAddress.empty()) {
        const std::optional<platform::PeerCredentials> peer =
            m_options.peerCredentials ? m_options.peerCredentials(connection)
                                      : connection.GetPeerCredentials();
        if (!peer || !IsTrustedPeer(*peer)) {
            PostNotice("CTracePipeServer::Accepted: a sender of user " +
                       (peer ? std::to_string(peer->uid) : std::string("unknown")) + " refused");
            connection.Close();
            return;
        }
    } else {
        const auto& allowed = m_options.tcpAllowedSenders;
        // The addresses are compared as exact strings, and an empty list refuses every TCP sender.
        if (std::find(allowed.begin(), allowed.end(), peerAddress) == allowed.end()) {
            PostNotice("CTracePipeServer::Accepted: a sender at " + peerAddress +
                       " refused, its address is not listed in TcpAllowedSenders");
            connection.Close();
            return;
        }
        PostStatus("CTracePipeServer::Accepted: sender at " + peerAddress);
    }
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopping) {
        return;
    }
    auto reader = std::make_unique<Reader>();
    reader->id = ++m_shared->nextId;
    reader->connection = std::move(connection);
    Reader& started = *reader;
    // The reader enters the list before its thread starts, and the mutex is held until the thread
    // object is assigned. Read takes the same mutex first, so it cannot get ahead of that.
    m_shared->readers.push_back(std::move(reader));
    try {
        started.thread = std::thread([this, &started] { Read(started); });
    } catch (const std::system_error&) {
        // With the mutex still held the last entry is the one just added; removing it drops the
        // connection too.
        m_shared->readers.pop_back();
    }
}

void CTracePipeServer::Read(Reader& reader) {
    const std::shared_ptr<Shared> shared = m_shared;
    const std::uint64_t id = reader.id;
    // HandOver returns only after the record has been processed, so one sender's records keep
    // their order and at most one of them waits on the GUI thread.
    ReaderTarget target(reader.connection, m_mask, [&](maltrow::TraceDelivery delivery) {
        return Shared::HandOver(shared, [raw = shared.get(), id, d = std::move(delivery)] {
            if (raw->events.record) {
                raw->events.record(id, d);
            }
        });
    });
    bool noticed = false;
    auto notice = [&](maltrow::RecordVerdict verdict, std::size_t size) {
        // One notice per connection, so a sender of many bad records cannot flood the display.
        if (!noticed) {
            noticed = true;
            PostNotice(
                "CTracePipeServer::Read: " + std::string(maltrow::RecordVerdictText(verdict)) +
                " (" + std::to_string(size) + " bytes) ignored from sender " + std::to_string(id));
        }
    };
    std::string message;
    bool stopping = false;
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) {
                stopping = true;
                break;
            }
        }
        const platform::PipeStatus status =
            reader.connection.Receive(message, trace::kMaxRecordSize, kReadWait);
        if (status.ok()) {
            const maltrow::RecordVerdict verdict = maltrow::DispatchTraceRecord(target, message);
            if (verdict == maltrow::RecordVerdict::Stopping) {
                stopping = true;
                break;
            }
            if (*maltrow::RecordVerdictText(verdict) != '\0') {
                notice(verdict, message.size());
            }
        } else if (status.result() == platform::PipeResult::TimedOut) {
            continue;
        } else if (status.result() == platform::PipeResult::TooLong) {
            // The real size is not known here, so the smallest one over the limit is reported. If
            // the connection is still open, reading goes on with the next record.
            notice(maltrow::RecordVerdict::TooLong, trace::kMaxRecordSize + 1);
            if (!reader.connection.IsOpen()) {
                break;
            }
        } else {
            break;
        }
    }
    // Comes after the last record, as each delivery above was waited for. When stopping it is
    // skipped, since the GUI side runs nothing more.
    if (!stopping) {
        // A sender that left mid-text has that text written.
        (void)Shared::HandOver(shared, [raw = shared.get(), id] {
            if (raw->events.ended) {
                raw->events.ended(id);
            }
        });
    }
    reader.connection.Shutdown();
    // Set last, as from here on the listener may collect this reader.
    reader.done = true;
}

// Takes readers out of the list under the mutex but joins them after releasing it: a running
// reader needs that mutex to see `stopping` or finish a HandOver, and joining with it held could
// block both for good. With `all` set, connections are shut down first so that running readers
// come to an end.
void CTracePipeServer::ReapReaders(bool all) {
    std::vector<std::unique_ptr<Reader>> finished;
    {
        std::lock_guard lock(m_shared->mutex);
        auto& readers = m_shared->readers;
        for (auto it = readers.begin(); it != readers.end();) {
            if (all || (*it)->done.load()) {
                if (all) {
                    (*it)->connection.Shutdown();
                }
                finished.push_back(std::move(*it));
                it = readers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& reader : finished) {
        // Joined before `finished` goes out of scope, because destroying a thread object that is
        // still joinable ends the program.
        if (reader->thread.joinable()) {
            reader->thread.join();
        }
    }
}
