// `CServiceProviderNetMessage` (type 78, "Network Message"): a call as a
// short message on the terminals of a user logged in on this machine. The
// receiver's number names the user, or this machine for every logged-in
// user.
//
// The provider builds the message in its byte form (the sender and the
// recipient in Windows-1252, the text in code page 437, each followed by
// a zero byte) and hands it to its transport. The transport of the
// server, `TerminalMessageTransport`, shows it as one banner on each of
// the user's terminals that accept messages, with every control character
// and escape sequence taken out, so that no message can drive a terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/user_terminals.h"
#include "server/providers/base/service_provider_offline.h"

// Where a net message goes.
class NetMessageTransport {
public:
    struct Outcome {
        std::int32_t result = 0; // a call result code
        std::string errorText;
    };
    virtual ~NetMessageTransport() = default;
    // `recipient` as it stands in the bytes, `bytes` the whole message.
    virtual Outcome Deliver(const std::string& recipient, std::string_view bytes) = 0;
};

// The terminals of a logged-in user. 46 when the recipient is no user of
// this machine with a terminal that accepts messages (another machine
// included); 18 when no such terminal took the banner at once.
class TerminalMessageTransport : public NetMessageTransport {
public:
    explicit TerminalMessageTransport(platform::UserTerminalsSetup setup = {})
        : m_terminals(std::move(setup)) {}
    Outcome Deliver(const std::string& recipient, std::string_view bytes) override;

    // The banner for the three parts of the byte form, as UTF-8 without
    // control characters: "Message from SENDER to RECIPIENT:", then the
    // text, its line breaks as CR LF.
    [[nodiscard]] static std::string Banner(std::string_view bytes);

private:
    platform::UserTerminals m_terminals;
};

class CServiceProviderNetMessage : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderNetMessage)

public:
    static constexpr std::uint16_t kTypeId = 78;
    // The recipient cannot be reached.
    static constexpr std::int32_t kResultNotReachable = 46;

    CServiceProviderNetMessage();
    ~CServiceProviderNetMessage() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "NetMessage"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Network Message"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    void SendCall(CPageCall& call) override;

    // The byte form of a message (UTF-8 texts in).
    [[nodiscard]] static std::string
    BuildBytes(const std::string& sender, const std::string& recipient, const std::string& text);
    // Another transport (a test's terminals).
    void SetTransport(std::unique_ptr<NetMessageTransport> transport) {
        m_transport = std::move(transport);
    }
    // The bytes of the last SendCall.
    [[nodiscard]] const std::string& GetBytes() const { return m_sBytes; }

private:
    std::unique_ptr<NetMessageTransport> m_transport;
    std::string m_sBytes;
};
