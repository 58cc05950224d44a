// `CServiceProviderSMTP` (type 72, "eMail SMTP"): a call as an e-mail
// through the SMTP client. The receiver's number holds the addresses; the
// call's attributes FROM, REPLYTO, CC, BCC, SUBJECT and ATTACH shape the
// mail. A plain text goes as a plain mail, HTML or attachments as MIME.
//
//   "ConnectSMTP"     65 ConnectRAS, 66 ConnectServer
//   "SendSMTP"        67 SendMessage
//   "DisconnectSMTP"  68 DisconnectServer, 69 DisconnectRAS
//
// The client's connect, send and disconnect run on the provider's worker
// thread; the states poll it, each within a deadline on the engine's clock
// that cancels a server which hangs.
#pragma once

#include <cstdint>
#include <string>

#include "server/mail/mail_message.h"
#include "server/mail/mime_message.h"
#include "server/mail/smtp.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/providers/gateway/gateway_steps.h"
#include "server/providers/gateway/smtp_worker.h"

class CServiceProviderSMTP : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMTP)

public:
    static constexpr std::uint16_t kTypeId = 72;

    static constexpr std::int32_t kStateConnectRAS = 65;
    static constexpr std::int32_t kStateConnectServer = 66;
    static constexpr std::int32_t kStateSendMessage = 67;
    static constexpr std::int32_t kStateDisconnectServer = 68;
    static constexpr std::int32_t kStateDisconnectRAS = 69;

    static constexpr std::uint32_t kDialUpDeadlineMs = 30000;
    // The client's own bounds plus this margin make the provider's
    // deadlines, so the client's error text normally comes first.
    static constexpr std::uint32_t kDeadlineMarginMs = 5000;
    // The connect was cut by the server (Winsock 10053).
    static constexpr std::int32_t kResultConnectionAborted = 64;
    static constexpr int kConnectionAbortedError = 10053;

    CServiceProviderSMTP();
    ~CServiceProviderSMTP() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "eMail SMTP"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "E-Mail SMTP"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // The template "G": the address list as it stands.
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    // Cancels and joins the worker, then the base's stop.
    void Stop() override;

    // What the last SendCall built, for a look from outside.
    [[nodiscard]] bool UsesMime() const { return m_bUseMime; }
    [[nodiscard]] const CMailMessage& GetMessage() const;
    [[nodiscard]] const std::string& GetSender() const { return m_sFrom; }
    [[nodiscard]] const std::string& GetSubject() const { return m_sSubject; }
    [[nodiscard]] const std::string& GetServer() const { return m_sServer; }
    [[nodiscard]] gateway::DialUp& GetDialUp() { return m_dialUp; }

private:
    friend struct SmtpStates;

    // Finishes a step whose worker answered, or cancels one past its
    // deadline; true once the answer is in `answer`.
    bool PollWorker(bool& answer);
    bool StartOperation(std::function<bool(CSMTP&)> operation, std::uint32_t boundMs);
    // The text of a client failure, or of a cut after the deadline.
    [[nodiscard]] std::string ClientErrorText(const char* routine) const;
    void WarnIfClearText();
    // An address field set by an attribute: false after finishing with 5.
    bool CheckAddressField(const char* name, std::string& field, bool list);
    bool AddAttachments(const std::string& value);

    void StateConnectRAS();
    void StateConnectServer();
    void StateSendMessage();
    void StateDisconnectServer();
    void StateDisconnectRAS();

    std::string m_sServer;
    std::string m_sUser;
    std::string m_sPassword;
    std::string m_sFrom;
    std::string m_sReplyTo;
    std::string m_sCc;
    std::string m_sBcc;
    std::string m_sSubject;
    std::string m_sRasName;
    std::string m_sRasPassword;
    std::string m_sCaFile;
    int m_nPort = 25;
    gateway::DialUp m_dialUp;
    CSMTP m_smtp;
    bool m_bUseMime = false;
    CMailMessage m_message;
    CMIMEMessage m_mimeMessage;
    CTimeout m_stepDeadline;
    // Declared after the client, so that it ends first.
    gateway::SmtpWorker m_worker;
    bool m_bCutAtDeadline = false;
};
