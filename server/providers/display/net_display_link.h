// `CServiceProviderNetDisplay`: the base of the large displays reached
// over TCP through the engine's pool of client sockets. It reads the
// recipient ("host", "host:port", then the layout specification from the
// first "#", "@" or "!"), connects after one ICMP echo, keeps the pooled
// connection open between calls and drops it when the line automaton
// releases a failed call, sends telegrams without waiting, and traces them.
//
//   "ConnectDisplay"    120 Connect
//   "SendDisplayData"   122 SendData (by position, a line delay apart)
//                       123 SendData (from the front, 200 ms apart)
//
// The echo, the look-up, the connects and the closes run on the provider's
// worker (display_link_worker.h); sending goes on the engine thread with
// non-blocking writes, each telegram within a deadline on the engine's
// clock, so a display that does not answer or never reads costs no turn.
// The pooled client is used by the engine thread only between the connect's
// answer and the close posted after it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "base/counted_object.h"
#include "base/ping.h"
#include "base/socket_client.h"
#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/display/display_link_worker.h"

class CServiceProviderNetDisplay : public CServiceProviderAutomatOffline {
    DECLARE_RUNTIME_CLASS(CServiceProviderNetDisplay)

public:
    static constexpr std::int32_t kStateConnect = 120;
    static constexpr std::int32_t kStateSendByPosition = 122;
    static constexpr std::int32_t kStateSendFromFront = 123;

    static constexpr std::int32_t kDefaultPort = 8000;
    static constexpr std::uint32_t kEchoTimeoutMs = 500;
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kResetConnectTimeoutMs = 200;
    // The longest the worker may take for an echo, a connect with a reset
    // between two connects, and a close queued before them.
    static constexpr std::uint32_t kConnectDeadlineMs = 9000;
    // A telegram not taken by the socket within this ends the call.
    static constexpr std::uint32_t kTelegramDeadlineMs = 2000;
    static constexpr std::uint32_t kFromFrontDelayMs = 200;

    CServiceProviderNetDisplay();
    // Stops; the worker then ends the closes still queued.
    ~CServiceProviderNetDisplay() override;

    // Settings, the receiver's number check (5 without one), the recipient.
    bool CheckCall(CPageCall& call) override;
    // Reuses a connected pooled client, else echo and connect on the worker:
    // 0, 11 or 23 with the error text.
    void ConnectToService() override;
    // Drops the client of host and port from the pool (on the worker, which
    // closes it).
    void ReleaseCall(CPageCall& call) override;

    // A stand-in for the ICMP echo (a test's).
    void SetPinger(std::shared_ptr<CPing> pinger) { m_pinger = std::move(pinger); }

    [[nodiscard]] const std::string& GetHost() const { return m_sHost; }
    [[nodiscard]] std::int32_t GetDisplayPort() const { return m_nDisplayPort; }
    [[nodiscard]] const std::string& GetLayoutSpecification() const {
        return m_sLayoutSpecification;
    }
    [[nodiscard]] const std::string& GetReceiverName() const { return m_sReceiverName; }
    [[nodiscard]] bool HasTilde() const { return m_bTilde; }
    [[nodiscard]] const std::deque<std::string>& GetTelegrams() const { return m_telegrams; }

    // The worker's answer to one connect.
    struct ConnectAttempt;

protected:
    enum class ConnectText { Plain, WithSocketError };
    enum class Pacing { ByPosition, FromFront };
    enum class Progress { Done, Pending, Failed, Expired };

    // The settings read at every check; this base reads "Port".
    virtual void ReadLinkSettings();
    // The recipient read into host, port and layout specification; with
    // `tilde`, "~" is removed from the number and sets the tilde flag.
    void ReadRecipient(const std::string& recipient);

    // The telegram queue sent by "SendDisplayData" (position 0).
    void StartSendDisplayData(Pacing pacing, std::uint32_t delayMs, bool closeOnFailure);
    // One telegram onto the pooled client: traced, then written as far as
    // the socket takes it; PumpTelegram goes on with the rest.
    void BeginTelegram(const std::string& telegram);
    [[nodiscard]] Progress PumpTelegram();
    [[nodiscard]] bool IsTelegramInFlight() const { return m_bInFlight; }
    [[nodiscard]] bool IsClientConnected() const;
    // Closes the pooled client on the worker; it stays in the pool.
    void CloseClient();
    void TraceTelegram(const std::string& telegram);

    std::int32_t m_nDisplayPort = kDefaultPort;
    std::string m_sHost;
    CCountedObjectPtr<CSocketClient> m_client;
    std::string m_sLayoutSpecification;
    std::string m_sReceiverName;
    // Valentin's "~" in the number.
    bool m_bTildeAllowed = false;
    bool m_bTilde = false;
    // 0: no reset connection.
    std::int32_t m_nResetPort = 0;
    ConnectText m_connectText = ConnectText::Plain;
    std::deque<std::string> m_telegrams;
    std::size_t m_nPosition = 0;
    // Set: this client instead of the pool's, echoed and connected on
    // every call.
    CCountedObjectPtr<CSocketClient> m_ownClient;

private:
    friend struct NetDisplayStates;

    void StateConnect();
    void StateSendData();

    display::DisplayLinkWorker m_worker;
    std::shared_ptr<CPing> m_pinger;
    std::shared_ptr<ConnectAttempt> m_attempt;
    CTimeout m_connectDeadline;
    // Hosts whose echo the system refused, warned about once.
    std::set<std::string> m_echoWarned;

    Pacing m_pacing = Pacing::FromFront;
    std::uint32_t m_nDelayMs = kFromFrontDelayMs;
    bool m_bCloseOnFailure = false;
    CTimeout m_sendDeadline;
    // The telegram being written and how much of it went.
    std::string m_inFlight;
    std::size_t m_nSent = 0;
    bool m_bInFlight = false;
    CTimeout m_telegramDeadline;
};
