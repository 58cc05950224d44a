// `CEADSGateway`: UDP datagrams to and from the radio terminals
// ("devices") of an EADS radio network. A message may first ask the device
// with a PING how many messages it holds; the message goes out with a
// message id, the device confirms it, and later the recipient's
// acknowledgement for that id arrives on the sign port and acknowledges
// the server's call.
//
// Thread contract: the provider's steps (engine thread) and the three
// listener threads share the devices and their pending messages under one
// lock. Listener threads parse and match only: the call look-up, the
// "sent" finish and the acknowledgement go to the engine's thread through
// `PageEngineServices::PostEngineWork`. Nothing waits: the send delay is a
// deadline, and a datagram held back by it goes out on a later step.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/socket_listener.h"
#include "comm/timeout.h"

class CEADSGateway;

class CEADSSocketListener : public CSocketListener {
    DECLARE_RUNTIME_CLASS(CEADSSocketListener)

public:
    CEADSSocketListener() = default;
    ~CEADSSocketListener() override;

    void Attach(CEADSGateway* gateway, std::uint16_t port) {
        m_pGateway = gateway;
        m_nPort = port;
    }
    bool OnDatagram(const std::string& address, std::uint16_t port, const char* data,
                    std::size_t length) override;

private:
    CEADSGateway* m_pGateway = nullptr;
    std::uint16_t m_nPort = 0;
};

// A pending message: its text and the id of the server's call; kept until
// its acknowledgement or its bound.
struct CEADSDeviceMessage {
    std::string text;
    std::string callId;
    CTimeout bound;
};

class CEADSDeviceMessages {
public:
    [[nodiscard]] CEADSDeviceMessage* Find(std::int32_t id);
    void Set(std::int32_t id, CEADSDeviceMessage message) { m_map[id] = std::move(message); }
    void Remove(std::int32_t id) { m_map.erase(id); }
    // The first message id of `callId`; 0 when none.
    [[nodiscard]] std::int32_t FindIdOfCall(const std::string& callId) const;
    // Drops the entries whose bound ran out.
    void RemoveExpired();
    [[nodiscard]] bool IsEmpty() const { return m_map.empty(); }
    [[nodiscard]] std::size_t GetCount() const { return m_map.size(); }

private:
    std::map<std::int32_t, CEADSDeviceMessage> m_map;
};

struct CEADSDevice {
    static constexpr int kIdle = 1;
    static constexpr int kWaitPingReply = 2;
    static constexpr int kWaitConfirm = 3;
    static constexpr int kRefused = 4;

    std::uint32_t address = 0;
    int state = kIdle;
    CEADSDeviceMessages messages;
    std::int32_t messageId = 0;
    CTimeout deadline;
    // An idle device without messages is forgotten after this.
    CTimeout idleBound;
};

// The settings the provider writes in at each connect.
struct EADSSettings {
    std::uint32_t pingReplyPort = 61696;
    std::uint32_t messageSourcePort = 62744;
    std::uint32_t messageDestinationPort = 61952;
    std::uint32_t confirmPort = 62208;
    std::uint32_t signPort = 62464;
    // 0: neither PING nor confirmation.
    std::uint32_t pingSourcePort = 62780;
    std::uint32_t pingDestinationPort = 62720;
    std::uint32_t sendDelayMs = 50;
    std::uint32_t pingReplyTimeoutS = 30;
    std::uint32_t confirmTimeoutS = 60;
    std::uint32_t networkId = 1;
    std::uint32_t subNetworkId = 1;
};

class CEADSGateway {
public:
    static constexpr std::uint32_t kTraceCategory = 0x100000;
    static constexpr std::int32_t kMaxMessageId = 9999;
    // How long an entry waits for its acknowledgement without a bound of
    // its call, and an idle device without entries is kept.
    static constexpr std::uint32_t kDefaultBoundMs = 3600000;

    CEADSGateway();
    CEADSGateway(const CEADSGateway&) = delete;
    CEADSGateway& operator=(const CEADSGateway&) = delete;
    ~CEADSGateway();

    // The process-wide gateway.
    static CEADSGateway& Shared();

    void SetSettings(const EADSSettings& settings);
    [[nodiscard]] EADSSettings GetSettings() const;

    // The message id, 0 when nothing was sent. `boundMs` is how long the
    // entry waits for its acknowledgement (0: the default).
    std::int32_t SendMessage(bool pingFirst, std::uint32_t deviceAddress,
                             const std::string& deviceText, const std::string& messageText,
                             std::int32_t messageId, const std::string& callId,
                             std::uint32_t boundMs = 0);
    // 0 waiting, 1 done, 2 no confirmation in time, 3 no PING reply in
    // time, 4 refused or unknown device (`state` then 0).
    int QueryState(std::uint32_t deviceAddress, const std::string& deviceText,
                   int* state = nullptr);
    void RepeatPing(std::uint32_t deviceAddress, const std::string& deviceText);
    [[nodiscard]] std::string GetDeviceAddressText(std::uint32_t deviceAddress) const;
    // Sends the datagrams the send delay held back, when it has passed.
    void Pump();

    // A received datagram (the listeners' work; tests call it too).
    void HandleDatagram(const std::string& address, std::uint16_t port, std::uint16_t localPort,
                        const char* data, std::size_t length);

    // The next value of the id counter: 1 to 9999, then 1 again.
    std::int32_t NextMessageId();
    void SetMessageIdCounter(std::int32_t value);

    [[nodiscard]] bool IsStarted() const;
    [[nodiscard]] std::string GetOwnAddress() const;
    [[nodiscard]] std::size_t GetDeviceCount() const;
    [[nodiscard]] std::size_t GetPendingCount(std::uint32_t deviceAddress) const;
    // Datagrams dropped as foreign or malformed.
    [[nodiscard]] std::uint32_t GetDroppedCount() const;

    // The message id after the first "id=" of a received text; 0 when the
    // datagram is shorter than 5 bytes or has none; -1 when no number follows.
    [[nodiscard]] static std::int32_t ParseMessageId(const std::string& text, std::size_t length);

private:
    struct Outgoing {
        std::uint32_t deviceAddress = 0;
        bool ping = false;
        // The message the datagram carries: the device may have moved on.
        std::int32_t messageId = 0;
    };

    void StartLocked(std::uint32_t deviceAddress);
    CEADSDevice* FindLocked(std::uint32_t deviceAddress);
    void QueueLocked(CEADSDevice& device, bool ping);
    void SendLocked(CEADSDevice& device, bool ping, std::int32_t messageId);
    void PumpLocked();
    void RemoveExpiredLocked();
    void SetIdleLocked(CEADSDevice& device);
    [[nodiscard]] std::string DeviceTextLocked(std::uint32_t deviceAddress) const;
    void HandleSignLocked(CEADSDevice& device, std::int32_t id, const std::string& text,
                          const std::string& source);

    mutable std::mutex m_mutex;
    EADSSettings m_settings;
    std::string m_sOwnAddress;
    bool m_bStarted = false;
    CTimeout m_sendDelay;
    std::map<std::uint32_t, std::unique_ptr<CEADSDevice>> m_devices;
    std::deque<Outgoing> m_outbox;
    std::uint32_t m_nDropped = 0;
    std::mutex m_counterMutex;
    std::int32_t m_nCounter = 0;
    CEADSSocketListener m_listeners[3];
};
