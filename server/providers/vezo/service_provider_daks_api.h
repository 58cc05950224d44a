// `CServiceProviderDAKSapi` (type 103, "VEZO-API"): a call delivered as a
// notification through a VEZO alarm and conference server, which calls the
// recipient, speaks the text and reports the keys pressed; the keys become
// the call's acknowledgement and result. The provider's line index is its
// slot on the one VEZO client (`TheVezoServer`).
//
//   "ConnectCall"     77 "ConnectServer", 78 "Login", 80 "ConnectCall"
//   "SendMessage"     81 "SendMessage", 82 "DisconnectCall"
//   "DisconnectCall"  82 "DisconnectCall"
//
// With "ApiServer" set the type is resident too: the engine's instance keeps
// the client connected and logged in (every 60 s while needed, keep-alive
// otherwise) and shows a lost client as system failure 16 (value 11).
//
// Thread contract: engine thread only; every wait is a deadline on
// Tambrel's clock, and each state services the client first, so what has
// arrived is handled between operations.
#pragma once

#include <cstdint>
#include <string>

#include "base/counted_object.h"
#include "comm/timeout.h"
#include "server/model/page_call.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderDAKSapi : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderDAKSapi)

public:
    static constexpr std::uint16_t kTypeId = 103;
    static constexpr std::int32_t kStateConnectServer = 77;
    static constexpr std::int32_t kStateLogin = 78;
    static constexpr std::int32_t kStateConnectCall = 80;
    static constexpr std::int32_t kStateSendMessage = 81;
    static constexpr std::int32_t kStateDisconnectCall = 82;
    static constexpr int kClientFailure = 16;
    static constexpr std::int32_t kClientFailureValue = 11;
    static constexpr std::int32_t kResultLoginFailed = 39;
    static constexpr std::uint32_t kReconnectMs = 60000;
    static constexpr std::uint32_t kLoginWaitMs = 30000;
    static constexpr std::uint32_t kAnswerWaitMs = 120000;
    static constexpr std::uint32_t kHangUpWaitMs = 10000;
    static constexpr std::uint32_t kRetryPauseMs = 100;
    static constexpr std::size_t kMaxTextLength = 250;

    CServiceProviderDAKSapi();
    ~CServiceProviderDAKSapi() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "VEZO-API"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "VEZO-API"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // 4 (resident) when "ApiServer" is set; reads the settings first.
    [[nodiscard]] std::uint32_t GetCapabilities() const override;

    bool CheckCall(CPageCall& call) override;
    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    void Stop() override;

    void Activate() override;
    void Poll() override;
    void Deactivate() override;

    // Each "ä" "ö" "ü" "ß" "Ä" "Ö" "Ü" spelt out, every other character
    // (code point) above "z" one "?".
    [[nodiscard]] static std::string MakePlain(const std::string& text);
    // The result of a connection that ended with this detailed cause.
    [[nodiscard]] static std::int32_t ResultOfCause(std::uint16_t cause);

    [[nodiscard]] const std::string& GetCalledNumber() const { return m_sCalledNumber; }
    [[nodiscard]] const std::string& GetCallingName() const { return m_sCallingName; }
    [[nodiscard]] const std::string& GetMessageText() const { return m_sMessageText; }
    [[nodiscard]] bool IsClientUp() const { return m_bClientUp; }

private:
    friend struct DaksApiStates;

    void ReadSettings() const;
    void Login();
    void StateConnectServer();
    void StateLogin();
    void StateConnectCall();
    void StateSendMessage();
    void StateDisconnectCall();

    std::string m_sCalledNumber;
    std::string m_sSignStep;
    std::string m_sMessageText;
    CCountedObjectPtr<CPageCall> m_pCall;
    mutable std::string m_sApiServer;
    mutable std::int32_t m_nApiPort = 0;
    mutable std::string m_sProtocolVersion;
    mutable std::string m_sSerialNumber;
    mutable std::string m_sHostApplicationName;
    mutable std::string m_sSessionName;
    mutable std::string m_sCallingName;
    mutable std::string m_sCallingNumber;
    mutable std::int32_t m_nSessionNumber = 0;
    bool m_bClientUp = false;
    CTimeout m_reconnectTimeout;
    std::int32_t m_nLoginRetries = 0;
    CTimeout m_loginTimeout;
    CTimeout m_stateTimeout;
    CTimeout m_answerTimeout;
    // The resident instance's connect in progress.
    bool m_bConnecting = false;
    // ConnectServer's attempts in this call, and the pause between them.
    int m_nConnectAttempts = 0;
    CTimeout m_retryPause;
    // A dial that waits for its C-Group.
    bool m_bDialing = false;
};
