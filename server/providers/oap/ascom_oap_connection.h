// `CAscomOAPCnn`: one TCP connection to an ascom OAP server, and
// `CAscomOAPCnnList`, the process's table of them. The engine's thread
// never waits on the network: each connection owns a worker thread that
// alone touches its `CSocketClient` (name look-up, the connect with its
// time-out, the writes, the reads), and the engine's thread only hands it
// work and takes what it did. The element scanner that cuts the responses
// out of the received stream belongs to the engine's thread.
//
// A failed write, a peer's close or a socket error closes the socket; the
// next connect opens it again. Destroying a connection tells its worker to
// close and end, and lets it go (the worker keeps only what it shares with
// the connection), so that no caller waits for a close or a connect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/xml_scanner.h"

namespace oap_detail {
struct ConnectionShared;
} // namespace oap_detail

class CAscomOAPCnn {
public:
    enum class Outcome { Pending, Done, Failed };

    // Received bytes wait at most this long for the engine to take them;
    // the worker stops reading until they are taken.
    static constexpr std::size_t kMaxWaitingInput = 4 * 102400;

    CAscomOAPCnn(std::string host, std::int32_t port);
    CAscomOAPCnn(const CAscomOAPCnn&) = delete;
    CAscomOAPCnn& operator=(const CAscomOAPCnn&) = delete;
    virtual ~CAscomOAPCnn();

    [[nodiscard]] const std::string& GetHost() const { return m_host; }
    [[nodiscard]] std::int32_t GetPort() const { return m_nPort; }

    // The socket is connected and no close was asked for.
    [[nodiscard]] bool IsOpen() const;
    // Starts a connect unless one runs (then that one counts) or the socket
    // is open; the attempt's number for GetConnectOutcome.
    std::uint64_t StartConnect(std::uint32_t timeoutMs);
    // Done when that attempt ended with the socket open.
    [[nodiscard]] Outcome GetConnectOutcome(std::uint64_t attempt) const;
    // Queues the bytes for writing; the ticket for TakeSendOutcome.
    std::uint64_t QueueSend(std::string bytes);
    // Done or Failed once the write ended (the outcome is then forgotten).
    Outcome TakeSendOutcome(std::uint64_t ticket);
    // Closes the socket (on the worker); pending writes fail.
    void Close();
    // The bytes received since the last call; true when the peer closed or
    // the socket failed since then.
    bool TakeInput(std::string& input);
    // How many received bytes wait to be taken.
    [[nodiscard]] std::size_t GetWaitingInput() const;

    [[nodiscard]] CXmlElementScanner& Scanner() { return m_scanner; }
    // Characters fed to the scanner since it last completed an element.
    std::size_t m_nCharactersSinceElement = 0;

private:
    std::string m_host;
    std::int32_t m_nPort;
    CXmlElementScanner m_scanner;
    std::shared_ptr<oap_detail::ConnectionShared> m_shared;
};

// The table: connections are held by pointer, so that an index stays valid
// while the table grows and a worker never moves.
class CAscomOAPCnnList {
public:
    CAscomOAPCnnList() = default;
    CAscomOAPCnnList(const CAscomOAPCnnList&) = delete;
    CAscomOAPCnnList& operator=(const CAscomOAPCnnList&) = delete;
    virtual ~CAscomOAPCnnList() = default;

    [[nodiscard]] int GetSize() const { return static_cast<int>(m_connections.size()); }
    [[nodiscard]] bool IsEmpty() const { return m_connections.empty(); }
    // Null outside the table.
    [[nodiscard]] CAscomOAPCnn* GetAt(int index) const;
    // The index of the connection to `host`, -1 when none.
    [[nodiscard]] int Find(const std::string& host) const;
    int Add(std::string host, std::int32_t port);
    void RemoveAll() { m_connections.clear(); }

private:
    std::vector<std::unique_ptr<CAscomOAPCnn>> m_connections;
};
