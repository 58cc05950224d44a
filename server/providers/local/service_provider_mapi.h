// `CServiceProviderMAPI` (type 35, "eMail MAPI"): a call as an e-mail
// handed to the local mail transfer agent (`sendmail -t -i`). The
// receiver's number is the address, the message text the body.
//
//   "SendMAPI"  201 SubmitMail
//
// The mail program runs as a child; the state writes its input and polls
// its end on every step, within kSubmitBoundMs of the engine's clock, after
// which the child is ended. No step waits for it.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "platform/mail_submission.h"
#include "server/providers/base/service_provider_offline.h"

class CServiceProviderMAPI : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderMAPI)

public:
    static constexpr std::uint16_t kTypeId = 35;
    static constexpr std::int32_t kStateSubmitMail = 201;
    static constexpr std::uint32_t kSubmitBoundMs = 60000;
    // The mail program cannot be run.
    static constexpr std::int32_t kResultNoMailSystem = 38;
    // The mail system refuses this sender.
    static constexpr std::int32_t kResultRefused = 39;
    // The exit codes of a mail program that refuses the sender (no
    // permission, a configuration that forbids it).
    static constexpr int kExitNoPermission = 77;
    static constexpr int kExitConfiguration = 78;

    CServiceProviderMAPI() = default;
    ~CServiceProviderMAPI() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "eMail MAPI"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "E-Mail MAPI"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // The template "G": the address as it stands.
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    void ConnectToService() override;
    void SendCall(CPageCall& call) override;
    void DisconnectFromService() override;
    // Ends a mail program still running, then the base's stop.
    void Stop() override;

    // Another mail program (a test's stand-in).
    void UseMailSetup(const platform::MailSubmissionSetup& setup) { m_setup = setup; }
    // The mail of the last SendCall as it went to the program.
    [[nodiscard]] const std::string& GetMailText() const { return m_sMailText; }
    [[nodiscard]] const std::string& GetSubject() const { return m_sSubject; }

private:
    friend struct MapiStates;

    void StateSubmitMail();

    platform::MailSubmissionSetup m_setup;
    std::string m_sSubject = "Moltrane";
    std::string m_sMailText;
    platform::MailSubmission m_submission;
    CTimeout m_submitDeadline;
};
