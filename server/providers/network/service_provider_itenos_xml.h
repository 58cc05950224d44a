// `CServiceProviderItenosXML` (type 111, "ITENOS XML"): SMS through the
// ITENOS XML SMS gateway, a TCP service that takes "smsgate" documents.
//
//   "ConnectToService" 126 Connect: XML-OUT, at most 2000 ms
//   "SendMessage"      125 SendMessage: the submit, resent without an
//                          acknowledgement ("ResultResponse" s, "MaxRetries")
//
// The resident object listens on "Port" for the gateway's own documents
// (XML-IN: delivery reports and incoming SMS), taken only from the
// addresses "Server" resolves to; its handler threads answer at once and
// hand what the engine must do to the engine's thread. Its Poll runs the
// alive check (XML-CHECK): three attempts, each stepped without waiting,
// keeping failure 18 set while the gateway does not answer.
//
// The gateway speaks plain TCP: the password crosses in clear, which the
// engine's log says once per server and port.
//
// Thread contract: the provider runs on the engine's thread and never
// waits; the handlers run on their own threads and share only the
// process-wide values under their lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "base/nonblocking_socket_client.h"
#include "base/socket_listener.h"
#include "base/socket_server.h"
#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/network/element_reader.h"
#include "server/providers/network/service_provider_quorvane_net.h"

class CServiceProviderItenosXML;

class CItenosSocketHandler : public CSocketServer {
    DECLARE_CREATABLE_CLASS(CItenosSocketHandler)

public:
    CItenosSocketHandler() = default;

    void OnConnect() override;
    void OnDisconnect() override;
    bool OnReceiveText(const std::string& text) override;

private:
    std::string m_sPeer;
    bool m_bRefused = false;
    std::mutex m_lock;
    CElementReader m_reader;
};

class CServiceProviderItenosXML : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderItenosXML)

public:
    static constexpr std::uint16_t kTypeId = 111;
    static constexpr std::int32_t kStateSendMessage = 125;
    static constexpr std::int32_t kStateConnect = 126;
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kCheckPauseMs = 100;
    static constexpr int kCheckAttempts = 3;
    static constexpr int kGatewayFailure = 18;
    static constexpr std::int32_t kGatewayFailureValue = 51;
    static constexpr std::uint32_t kTraceCategory = 0x10000000;
    static constexpr const char* kSection = "ITENOS XML";
    static constexpr const char* kDocumentStart =
        "<?xml version=\"1.0\"?><!DOCTYPE smsgate SYSTEM \"smsgate.dtd\">\r\n";
    static constexpr const char* kAliveText =
        "<?xml version=\"1.0\"?><!DOCTYPE smsgate SYSTEM \"smsgate.dtd\">"
        "<sms_message></sms_message>\r\n";

    // The values all objects share, read by the resident object's Initialize.
    struct Shared {
        std::string server;
        std::int32_t port = 8000;
        std::int32_t maxRetries = 3;
        std::int32_t resultResponse = 10;
        std::int32_t aliveIntervalOk = 600;
        std::int32_t aliveIntervalFailure = 60;
    };
    [[nodiscard]] static Shared GetShared();

    // Reads "Server", "Port" and "Password".
    CServiceProviderItenosXML();
    ~CServiceProviderItenosXML() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return kSection; }
    [[nodiscard]] std::string GetDisplayName() const override { return kSection; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // 4 (resident) with a server and a port, else 0.
    [[nodiscard]] std::uint32_t GetCapabilities() const override;

    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    void Stop() override;
    void Initialize() override;
    void Terminate() override;
    void Activate() override;
    void Deactivate() override;
    void Poll() override;

    // The gateway's escaping of message texts, and its exact inverse.
    [[nodiscard]] static std::string EscapeText(const std::string& text);
    [[nodiscard]] static std::string UnescapeText(const std::string& text);
    // The result code of an acknowledgement's status; the status text gets
    // the note of an unexpected status.
    [[nodiscard]] static std::int32_t MapStatus(std::int32_t status, std::string& statusText);
    // The reply to a document on an XML-IN connection.
    [[nodiscard]] static std::string BuildReply(std::int32_t status, const std::string& host);
    // The submit document of the last SendCall.
    [[nodiscard]] const std::string& GetDocument() const { return m_sDocument; }
    [[nodiscard]] bool IsListening() const;
    [[nodiscard]] std::uint16_t GetListenerPort() const;
    [[nodiscard]] bool IsAliveCheckRunning() const { return m_checkStep != CheckStep::Idle; }
    [[nodiscard]] const CTimeout& GetAliveDeadline() const { return m_aliveDeadline; }

    // A received document's status (0 for "notify" and "deliver",
    // -1 for any other, none for an "ack" or a refused text); a "deliver"
    // goes to the engine's thread.
    // The source of a "deliver" starts with `sourceName` (empty on XML-IN).
    [[nodiscard]] static bool HandleIncoming(const std::string& xml, const std::string& peer,
                                             const std::string& sourceName, std::int32_t& status);

private:
    friend struct ItenosStates;
    enum class CheckStep { Idle, Connecting, Pausing, Waiting };
    void StateConnect();
    void EnterSendMessage();
    void StateSendMessage();
    // An element received on XML-OUT.
    void HandleElement(const std::string& xml);
    static void HandleDeliver(const std::string& source, const std::string& from,
                              const std::string& text);
    void StartCheckAttempt();
    void EndCheckAttempt(const std::string& error);
    void EndCheck(bool answered);
    void StepCheck();
    void Trace(const std::string& text) const;
    [[nodiscard]] std::string OutTag() const;

    std::string m_sServer;
    std::int32_t m_nPort = 8000;
    std::string m_sPassword;
    CNonBlockingSocketClient m_client;
    CElementReader m_reader;
    std::string m_sSourceName;
    std::string m_sCallId;
    bool m_bExclamation = false;
    std::string m_sDocument;
    CTimeout m_aliveDeadline;
    CTimeout m_responseDeadline;
    CTimeout m_connectDeadline;
    std::int32_t m_nRetriesLeft = 0;
    // The alive check's steps.
    CheckStep m_checkStep = CheckStep::Idle;
    int m_nCheckAttempt = 0;
    bool m_bCheckAnswered = false;
    bool m_bCheckReceived = false;
    std::string m_sCheckError;
    CNonBlockingSocketClient m_checkClient;
    CElementReader m_checkReader;
    CTimeout m_checkDeadline;
    bool m_bListenerOwner = false;
};
