// `CServiceProviderRemoteMoltrane` (type 70, "Remote Moltrane"): hands a
// call on to another server of the same kind with the bracket command send2
// on that server's TCP command port, and reports only whether it was taken.
//
//   "Connect"    190 ConnectToService: the connection, at most 2000 ms
//   "WaitReply"  191 SendCall: the other server's reply, at most 10 s
//
// The other server greets every connection with "[check()]"; that greeting
// is set aside, and only the reply to the send2 line is judged (14
// characters or more accept it).
//
// Thread contract: the engine's thread only; no step waits, the states look
// at the deadlines.
#pragma once

#include <cstdint>
#include <string>

#include "base/nonblocking_socket_client.h"
#include "comm/timeout.h"
#include "platform/ole_date.h"
#include "platform/runtime_class.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderRemoteMoltrane : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderRemoteMoltrane)

public:
    static constexpr std::uint16_t kTypeId = 70;
    static constexpr std::int32_t kStateConnect = 190;
    static constexpr std::int32_t kStateWaitReply = 191;
    static constexpr std::int32_t kDefaultPort = 20000;
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kReplyTimeoutMs = 10000;
    static constexpr std::size_t kAcceptedReplyLength = 14;
    static constexpr std::uint32_t kTraceCategory = 0x10000000;
    static constexpr const char* kGreeting = "[check()]\r\n";

    CServiceProviderRemoteMoltrane() = default;
    ~CServiceProviderRemoteMoltrane() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Remote Moltrane"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Remote Moltrane"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    bool CheckCall(CPageCall& call) override;
    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    void Stop() override;

    // Host, port and target name from "host[:port][/target]"; the port and
    // the target stay as they are where the recipient names none.
    void ReadRecipient(const std::string& recipient);
    // The send2 line with its CR LF, `now` deciding field 7.
    [[nodiscard]] std::string BuildCommand(CPageCall& call, const COleDateTime& now) const;
    // Field 7: the send time when it lies 2 minutes or more ahead of `now`.
    [[nodiscard]] static std::string FormatSendTime(const COleDateTime& sendTime,
                                                    const COleDateTime& now);

    [[nodiscard]] const std::string& GetHost() const { return m_sHost; }
    [[nodiscard]] std::int32_t GetPort() const { return m_nPort; }
    [[nodiscard]] const std::string& GetTargetName() const { return m_sTargetName; }

private:
    friend struct RemoteMoltraneStates;
    void StateConnect();
    void StateWaitReply();
    void Trace(const std::string& text) const;

    std::string m_sHost;
    std::int32_t m_nPort = kDefaultPort;
    std::string m_sTargetName;
    CNonBlockingSocketClient m_client;
    CTimeout m_deadline;
    std::string m_sReceived;
    bool m_bGreetingRead = false;
};
