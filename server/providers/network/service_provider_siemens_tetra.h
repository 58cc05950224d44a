// `CServiceProviderSiemensTETRA` (type 102, "SiemensTETRA"): text messages
// to TETRA radios through a TETRA interface server on one TCP connection.
// Each message is one XML element whose data are attributes of its root;
// the interface answers with "result", "ack", "nak" and "done" elements,
// which finish and acknowledge the calls.
//
//   "SendMessage"  58 SendMessage: waits for the call's result, at most 10 s
//
// The connection, the device list and the reading live in one process-wide
// object, `CSiemensTETRAInterface`, shared by every provider object of the
// type and stepped by the resident provider's Poll: it connects without
// waiting (2000 ms on activation, 500 ms on a retry, each a deadline on the
// engine's clock), retries 10 s after a loss and then every 60 s, and keeps
// the connection alive with "<alive/>" after 60 s without a send.
//
// Thread contract: only the engine's thread (its turn and the line
// automaton) calls in; the lock only serialises sends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/nonblocking_socket_client.h"
#include "comm/timeout.h"
#include "platform/runtime_class.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/network/element_reader.h"

class CSiemensTETRADevice : public CObject {
    DECLARE_RUNTIME_CLASS(CSiemensTETRADevice)

public:
    CSiemensTETRADevice() = default;
    explicit CSiemensTETRADevice(std::string address) : m_sAddress(std::move(address)) {}

    std::string m_sAddress;
    std::int32_t m_nPending = 0;
};

// The known radios; never shrinks.
class CSiemensTETRADeviceList {
public:
    // The device of the address, added with count 0 when new.
    CSiemensTETRADevice& Get(const std::string& address);
    [[nodiscard]] const CSiemensTETRADevice* Find(const std::string& address) const;
    // One down, never below 0.
    static void Lower(CSiemensTETRADevice& device);

private:
    std::vector<std::unique_ptr<CSiemensTETRADevice>> m_devices;
};

class CSiemensTETRAInterface {
public:
    static constexpr std::uint32_t kActivateTimeoutMs = 2000;
    static constexpr std::uint32_t kRetryTimeoutMs = 500;
    static constexpr std::uint32_t kFirstRetryMs = 10000;
    static constexpr std::uint32_t kIntervalMs = 60000;
    static constexpr std::uint32_t kTraceCategory = 0x2000000;

    // The one object of the process.
    [[nodiscard]] static CSiemensTETRAInterface& Instance();

    CSiemensTETRAInterface(const CSiemensTETRAInterface&) = delete;
    CSiemensTETRAInterface& operator=(const CSiemensTETRAInterface&) = delete;

    // The settings, as each new provider object reads them.
    void Configure(const std::string& server, std::int32_t port, std::int32_t maxDeviceMessages);
    [[nodiscard]] bool IsConfigured() const { return !m_sServer.empty() && m_nPort != 0; }
    [[nodiscard]] std::int32_t GetMaxDeviceMessages() const { return m_nMaxDeviceMessages; }

    void Activate();
    void Deactivate();
    // One poll step; true when the connection is up.
    bool Poll();
    [[nodiscard]] bool IsConnected() const { return m_socket.IsConnected(); }
    // The text to the interface; false when it failed (the connection is
    // then closed). Bytes the socket does not take at once go at the next Poll.
    bool Send(const std::string& text);

    [[nodiscard]] CSiemensTETRADeviceList& Devices() { return m_devices; }
    [[nodiscard]] const std::string& GetSource() const { return m_sSource; }
    // The short call id of the last ordinary message sent.
    [[nodiscard]] std::string& LastShortCallId() { return m_sLastShortCallId; }
    // Whether a connect runs (tests step it).
    [[nodiscard]] bool IsConnecting() const;

private:
    CSiemensTETRAInterface() = default;
    void Connect(std::uint32_t timeoutMs);
    void HandleElement(const std::string& element);
    void Trace(const std::string& text) const;

    std::string m_sServer;
    std::int32_t m_nPort = 0;
    std::int32_t m_nMaxDeviceMessages = 1;
    std::mutex m_lock;
    CNonBlockingSocketClient m_socket;
    CElementReader m_reader;
    CTimeout m_timer;
    CTimeout m_connectDeadline;
    bool m_bConnected = false;
    CSiemensTETRADeviceList m_devices;
    std::string m_sSource;
    std::string m_sLastShortCallId;
};

class CServiceProviderSiemensTETRA : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderSiemensTETRA)

public:
    static constexpr std::uint16_t kTypeId = 102;
    static constexpr std::int32_t kStateSendMessage = 58;
    static constexpr std::uint32_t kResultWaitMs = 10000;
    static constexpr int kInterfaceFailure = 19;
    static constexpr std::int32_t kInterfaceFailureValue = 51;
    static constexpr std::size_t kMaxTextCharacters = 118;

    // Reads the settings into the interface.
    CServiceProviderSiemensTETRA();
    ~CServiceProviderSiemensTETRA() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "SiemensTETRA"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Siemens TETRA"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::uint32_t GetCapabilities() const override { return 15; }

    void SendCall(CPageCall& call) override;

    void Activate() override;
    void Deactivate() override;
    void Poll() override;

    // The message text as it goes: its first 118 characters, a double quote
    // and the German umlauts as six-character escapes.
    [[nodiscard]] static std::string PrepareText(const std::string& text);
    // The radio address of the call last sent.
    [[nodiscard]] const std::string& GetRecipient() const { return m_sRecipient; }

private:
    friend struct TetraStates;
    void StateSendMessage();

    std::string m_sCallId;
    std::string m_sRecipient;
    std::string m_sShortCallId;
    CTimeout m_deadline;
};
