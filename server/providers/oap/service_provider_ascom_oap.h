// `CServiceProviderAscomOAP`: messages to ascom OAP servers as
// "OAP-request" documents over TCP, with the delivery status that the
// servers' "OAP-response" documents report later. Up to nine server
// systems, each with a primary and a secondary server; consecutive
// connects alternate between the two sides and fall back to the other side
// when one cannot be reached.
//
// The connections are process-wide (`GetAscomOAPShared`): the engine's
// resident instance (capability 4) builds the table when the engine is
// activated, empties it when it is deactivated and reads every response in
// its Poll; the instances the line automata make call by call share it.
// Only the engine's thread touches the table; the connections' workers do
// the network (ascom_oap_connection.h).
//
//   "ConnectToService"  66 Connect (the chosen side, then the other one)
//   "SendMessage"       67 SendMessage (the write, then the wait for the
//                          call's status, at most 10000 ms)
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/timeout.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/oap/ascom_oap_connection.h"

struct AscomOAPShared {
    CAscomOAPCnnList connections;
    // Entry n-1: the table index of system n's server on side 1 and side 2.
    std::vector<int> servers[2];
    int nextSide = 0;
    std::uint32_t requestCounter = 1;
    std::int32_t beepCode = 2;
    // Moves on at every rebuild, so that no provider uses an index of
    // another build.
    std::uint32_t generation = 0;
    // The request ids sent by these providers, each with its call: responses
    // finish only these calls. The reference finds a call still alive at
    // once; the engine's look-up by the call id is the fall-back.
    struct SentRequest {
        std::string callId;
        CObjectRef call;
    };
    std::unordered_map<std::string, SentRequest> sentRequests;
};

// The process's OAP state (engine thread only).
[[nodiscard]] AscomOAPShared& GetAscomOAPShared();

// The text in ISO-8859-1 bytes: characters outside it as character
// references (the text must be XML, where references are read back).
[[nodiscard]] std::string EncodeLatin1WithReferences(const std::string& utf8);

class CServiceProviderAscomOAP : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderAscomOAP)

public:
    static constexpr std::uint16_t kTypeId = 115;
    static constexpr std::int32_t kStateConnect = 66;
    static constexpr std::int32_t kStateSendMessage = 67;
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kResponseTimeoutMs = 10000;
    static constexpr std::int32_t kDefaultPort = 1321;
    static constexpr std::int32_t kDefaultBeepCode = 2;

    CServiceProviderAscomOAP() = default;
    ~CServiceProviderAscomOAP() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "ascom OAP"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "ascom OAP"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::uint32_t GetCapabilities() const override {
        return kCapabilityRunsWithEngine | kCapabilityGroupResultNotices;
    }

    // Seeds the request counter from the tick count.
    void Initialize() override;
    // Builds the table and both server lists from "Port", "BeepCode",
    // "Server1" and "Server2" (a build before is replaced).
    void Activate() override;
    // Closes every connection and empties the table and the lists.
    void Deactivate() override;
    // Reads the responses of every open connection.
    void Poll() override;

    // The server system and the To address: 23 without an address, 5
    // "Server number (%d) not available" for a system not configured.
    bool CheckCall(CPageCall& call) override;
    // The side that is next, then "ConnectToService".
    void ConnectToService() override;
    // The request document, then "SendMessage"; 11 when the connection is
    // not open.
    void SendCall(CPageCall& call) override;
    // Only clears the connected flag; the connection stays for later calls.
    void DisconnectFromService() override;
    void Stop() override;

    // What the tests look at.
    [[nodiscard]] const std::string& GetDestination() const { return m_sDestination; }
    [[nodiscard]] std::int32_t GetServerIndex() const { return m_nServerIndex; }
    [[nodiscard]] int GetSide() const { return m_nSide; }
    [[nodiscard]] const std::string& GetRequest() const { return m_sRequest; }

    // The result of a status (Type, Code); -1 when it leaves the call waiting.
    [[nodiscard]] static std::int32_t MapStatus(std::int32_t type, std::int32_t code);
    // One response document: finishes the waiting call it names. False for
    // a text that is no XML document (the connection is then closed).
    static bool HandleResponse(const std::string& element);

private:
    friend struct AscomOAPProviderStates;
    void StateConnect();
    void StateSendMessage();
    // The connection of the chosen system on `side`, null when none.
    [[nodiscard]] CAscomOAPCnn* Connection(int side) const;
    void StartConnect();
    void ForgetRequest();

    std::string m_sDestination;
    std::int32_t m_nServerIndex = 0;
    int m_nSide = 0;
    std::uint32_t m_nGeneration = 0;
    bool m_bTriedOtherSide = false;
    std::uint64_t m_nConnectAttempt = 0;
    std::string m_sCallId;
    std::string m_sRequestId;
    std::string m_sRequest;
    std::uint64_t m_nSendTicket = 0;
    bool m_bWritten = false;
    CTimeout m_responseTimeout;
};
