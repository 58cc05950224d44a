// `CServiceProviderESPA444` (type 96): calls to on-site paging systems that
// hang on the server's serial ports and speak ESPA 4.4.4. The protocol is
// `CESPA444`'s; this provider owns the set of ports, picks the paging
// system of each call from the recipient "server:number", lets one call at
// a time use a port and supervises each send.
//
// The connections are process-wide (`GetEspaConnections`): the engine's
// resident instance (capability 4) builds them from the section "ESPA444"
// when the engine is activated and empties them when it is deactivated;
// the providers that the line automata make call by call share them.
// A port is busy while its connection's call address is set; the provider
// that set it empties it when its send ends, stops or is destroyed, and a
// provider waiting for a busy port gives up when its call's 60000 ms run
// out. Everything runs on the engine's thread: the connections carry no
// lock.
//
//   "SendMessage"  62 Connect (waits while the port is busy),
//                  63 SendMessage (steps the connection until it ends)
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/lines/espa444.h"
#include "server/providers/base/service_provider_offline.h"

// One `CESPA444` per distinct port, in the order of the "Port" setting.
using CEspaCnnList = std::deque<CESPA444>;
// Entry n-1: the index in `CEspaCnnList` of paging system n's connection.
using EspaServerIndexes = std::vector<int>;

struct EspaConnections {
    CEspaCnnList connections;
    EspaServerIndexes serverIndexes;
    // Moves on at every rebuild and emptying, so that a provider never
    // closes or runs a connection of another build than the one it chose.
    std::uint32_t generation = 0;
};

// The process's connections (engine thread only).
[[nodiscard]] EspaConnections& GetEspaConnections();

class CServiceProviderESPA444 : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderESPA444)

public:
    static constexpr std::uint16_t kTypeId = 96;
    static constexpr std::int32_t kStateConnect = 62;
    static constexpr std::int32_t kStateSendMessage = 63;
    static constexpr std::uint32_t kSendSupervisionMs = 60000;

    CServiceProviderESPA444() = default;
    // Frees the port when this provider is still sending on it.
    ~CServiceProviderESPA444() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "ESPA444"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "ESPA 4.4.4"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::uint32_t GetCapabilities() const override {
        return kCapabilityRunsWithEngine;
    }

    // Builds the connections from "Port", "Baud", "DataBit", "Parity" and
    // "StopBit" (a build before replaced).
    void Activate() override;
    // Closes every open port and empties the connections.
    void Deactivate() override;

    // Chooses the paging system and the call number: 23 without a number,
    // 5 "Server number (%d) not available" for a server without a port.
    bool CheckCall(CPageCall& call) override;
    // The counted open of the chosen connection's port: 0, or 6.
    void ConnectToService() override;
    // The message expanded (side-effect-free: the text came from outside),
    // then "SendMessage".
    void SendCall(CPageCall& call) override;
    // The counted close; 0.
    void DisconnectFromService() override;
    // Frees the port it sends on and gives up its open, then the base stop.
    void Stop() override;

    [[nodiscard]] int GetServerIndex() const { return m_nServerIndex; }
    [[nodiscard]] const std::string& GetCallNumber() const { return m_sCallNumber; }
    [[nodiscard]] const std::string& GetMessage() const { return m_sMessage; }

private:
    friend struct Espa444ProviderStates;

    // The connection of the chosen server, none when the list has none for
    // it or was built again since the call was checked.
    [[nodiscard]] CESPA444* ChosenConnection() const;
    [[nodiscard]] static CESPA444* FindConnection(int index, std::uint32_t generation);
    // Aborts the send this provider runs and empties the port's address.
    void EndOwnSend();
    void ReleasePort();

    void StateConnect();
    void StateSendMessage();

    int m_nServerIndex = 0;
    std::string m_sCallNumber;
    std::string m_sMessage;
    CTimeout m_sendTimeout;
    // The build of the connections the server index was chosen in.
    std::uint32_t m_nGeneration = 0;
    // The connection this provider opened (-1: none) and the one it sends
    // on, each with its build.
    int m_nOpenedConnection = -1;
    std::uint32_t m_nOpenedGeneration = 0;
    int m_nSendingConnection = -1;
    std::uint32_t m_nSendingGeneration = 0;
};
