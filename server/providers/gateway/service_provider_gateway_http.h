// `CServiceProviderGatewayHttp`: what the two HTTP gateway providers share,
// in the sequences "Connect<stem>", "Send<stem>" and "Disconnect<stem>":
//
//   61 ConnectRAS, 62 ConnectServer   63 SendMessage   64 DisconnectServer, 65 DisconnectRAS
//
// The dial-up (deadline 120 s, an abort ends it with 2), the settings "URL"
// (http or https, no scheme: http; its port kept), "User", "Password",
// "RasName", "RasPassword" and "CAFile", a connection to the server in up
// to 11 attempts 1 s apart, the prepared message text, and the request in
// libcurl's multi interface within its bounds (10 s connect, 30 s in all,
// also kept as deadlines on the engine's clock; an answer up to 64 KB). A
// URL that names no server finishes the connect with 5. A derived provider names
// its agent and sequences, builds its request and reads the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/providers/base/service_provider_offline.h"
#include "server/providers/gateway/gateway_steps.h"
#include "server/providers/gateway/http_transfer.h"

class CServiceProviderGatewayHttp : public CServiceProviderAutomatOffline {
    DECLARE_RUNTIME_CLASS(CServiceProviderGatewayHttp)

public:
    static constexpr std::int32_t kStateConnectRAS = 61;
    static constexpr std::int32_t kStateConnectServer = 62;
    static constexpr std::int32_t kStateSendMessage = 63;
    static constexpr std::int32_t kStateDisconnectServer = 64;
    static constexpr std::int32_t kStateDisconnectRAS = 65;

    static constexpr std::uint32_t kDialUpDeadlineMs = 120000;
    static constexpr std::int32_t kConnectRetries = 10;
    static constexpr std::uint32_t kRetryPauseMs = 1000;

    CServiceProviderGatewayHttp();
    ~CServiceProviderGatewayHttp() override;

    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    void Stop() override;

    // The root's agent name ("ServiceProviderCOMNET") and the sequences'
    // stem ("COMNET").
    [[nodiscard]] virtual std::string GetAgentName() const = 0;
    [[nodiscard]] virtual std::string GetSequenceStem() const = 0;
    // The "URL" setting's default; without a server in it the connect
    // finishes with 5, not configured.
    [[nodiscard]] virtual std::string GetDefaultUrl() const { return {}; }

    [[nodiscard]] const gateway::HttpUrl& GetUrl() const { return m_url; }
    [[nodiscard]] int GetConnectAttempts() const { return m_nConnectAttempts; }
    [[nodiscard]] const std::string& GetPreparedText() const { return m_sMessage; }
    [[nodiscard]] bool IsHtmlMode() const { return m_bHtml; }
    [[nodiscard]] gateway::DialUp& GetDialUp() { return m_dialUp; }

protected:
    struct RequestParts {
        std::string verb = "GET";
        // Appended to the URL's object; a text starting with "/" replaces it.
        std::string object;
        std::vector<std::string> headers;
        std::string body;
    };
    // The request of a prepared call (m_sRecipient, m_sMessage).
    virtual void BuildRequest(CPageCall& call, RequestParts& parts) = 0;
    // Finishes the send from the server's answer.
    virtual void EvaluateResponse(long status, const std::string& response) = 0;
    // What a failed request's error text names after its prefix; never a
    // secret. The URL by default.
    [[nodiscard]] virtual std::string GetFailureDetail() const;
    // The text with the passwords (also in their encoded forms) masked.
    [[nodiscard]] std::string MaskSecrets(std::string_view text) const;

    std::string m_sUrl;
    std::string m_sUser;
    std::string m_sPassword;
    std::string m_sRecipient;
    std::string m_sMessage;
    bool m_bHtml = false;

private:
    friend struct GatewayHttpStates;

    [[nodiscard]] std::string SequenceName(const char* verb) const;
    void WarnIfCredentialsInClear();

    void StateConnectRAS();
    void StateConnectServer();
    void StateSendMessage();
    void StateDisconnectServer();
    void StateDisconnectRAS();

    std::string m_sRasName;
    std::string m_sRasPassword;
    std::string m_sCaFile;
    std::string m_sUrlError;
    bool m_bNoServer = false;
    std::vector<std::string> m_secrets;
    gateway::HttpUrl m_url;
    gateway::DialUp m_dialUp;
    CTimeout m_stepDeadline;
    std::int32_t m_nRetries = 0;
    int m_nConnectAttempts = 0;
    bool m_bAttemptRunning = false;
    bool m_bWaitingForCa = false;
    CTimeout m_caDeadline;
    std::unique_ptr<gateway::HttpTransfer> m_pConnection;
    gateway::HttpRequest m_request;
    std::string m_sRequestError;
    // The sequences' names and tables, made once per object.
    std::string m_sConnectName;
    std::string m_sSendName;
    std::string m_sDisconnectName;
};
