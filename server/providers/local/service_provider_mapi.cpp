// The e-mail provider of the local mail system: the mail built from the
// call, handed to `sendmail -t -i` and polled to its end.
#include "server/providers/local/service_provider_mapi.h"

#include <cctype>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "script/value_storage.h"
#include "server/config/setup.h"
#include "server/mail/mail_message.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/gateway/gateway_steps.h"
#include "server/providers/local/local_texts.h"

// Turns a call into one e-mail and hands it to the mail program as a child process. Connecting
// reads the subject and checks that the program can run; SendCall composes the mail and starts the
// child; the SubmitMail state then polls it on later steps until it ends, is aborted or runs out
// of time. Success and failure alike are reported through FinishWithError. The subject is read at
// connect, so a changed setting reaches the mails after the next connect.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderMAPI, CServiceProviderAutomatOffline)

struct MapiStates {
    using C = CServiceProviderMAPI;
    // The cast is unchecked, so the state table may be given to objects of this class and no other
    // automat.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void SubmitMail(CAutomat& a) { Of(a).StateSubmitMail(); }
};

namespace {

using C = CServiceProviderMAPI;

constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateSubmitMail, &MapiStates::SubmitMail, "SubmitMail"}, kAutomatEndState};

// The sender: the server's name shown before the account the program runs
// under, which the mail system makes a full address.
std::string SenderOf(const std::string& serverName) {
    // Angle brackets enclose the address and a line break ends a header line, so neither may come
    // from the name: "Kessel <1>" becomes "Kessel 1".
    std::string name;
    for (const char c : serverName) {
        if (c != '<' && c != '>' && c != '\r' && c != '\n') {
            name.push_back(c);
        }
    }
    TrimText(name);
    const std::string login = platform::MailSubmission::OwnLogin();
    // A name that is empty after the clean-up leaves the bare login; "Leitstand" and the login
    // "mta" give "Leitstand <mta>".
    return name.empty() ? login : name + " <" + login + ">";
}

} // namespace

CServiceProviderMAPI::~CServiceProviderMAPI() {
    // A virtual call in a destructor reaches this class's own Stop, and m_submission still exists
    // here, so a running child is cancelled before the members go.
    Stop();
}

CPhoneNumber CServiceProviderMAPI::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderMAPI::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("G");
}

void CServiceProviderMAPI::Stop() {
    m_submission.Cancel();
    CServiceProviderAutomatOffline::Stop();
}

void CServiceProviderMAPI::ConnectToService() {
    // "Profile" and "Password" have no counterpart: the mail system takes
    // the mail from whoever runs the server.
    m_sSubject = GetSetting("Subject", "Moltrane");
    StartSequence("ConnectMAPI", nullptr);
    std::string error;
    // Nothing is started here. A program that cannot run fails the connect, before a call is spent
    // on it.
    if (!platform::MailSubmission::CanRun(m_setup.program, error)) {
        m_bConnected = false;
        FinishWithError(kResultNoMailSystem, "CServiceProviderMAPI::ConnectToService: " + error);
        return;
    }
    m_bConnected = true;
    FinishWithError(kResultOk, std::string());
}

void CServiceProviderMAPI::DisconnectFromService() {
    m_submission.Cancel();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

void CServiceProviderMAPI::SendCall(CPageCall& call) {
    StartSequence("SendMAPI", kSendStates);
    m_sMailText.clear();
    std::string address =
        gateway::WithoutLineBreaks(FormatRecipientNumber(call.GetReceiverNumber()));
    TrimText(address);
    // No resolution dialog exists: the address goes without its "?".
    if (!address.empty() && address.back() == '?') {
        address.pop_back();
        TrimText(address);
    }
    if (!gateway::IsMailAddress(address)) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderMAPI::SendCall: \"" + address + "\" is no mail address");
        return;
    }
    std::string body = call.GetMessageText(true, true);
    // The file is read before the expansion, so expressions inside it are evaluated too: "Boiler
    // {{1+2}} from file" is mailed as "Boiler 3 from file".
    local_texts::ReplaceTextFileReference(body);
    {
        CDataValueStorage& store = GetEngineServices().GetValueStorage();
        // One lock covers setting the call's variables and expanding the text; otherwise another
        // holder of the lock could put its own variables in between.
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        store.ExpandText(body, false, 1, ScriptMode::SideEffectFree);
    }
    const CSetup* setup = GetInstalledSetup();
    CMailMessage mail;
    mail.m_sender = SenderOf(setup != nullptr ? setup->m_name : std::string());
    mail.m_subject = m_sSubject;
    mail.m_body = body;
    mail.AddRecipient(address, "", RECIPIENT_TO);
    // Sender, subject, body and recipient must be set before Compose, and the header is read after
    // it.
    mail.Compose();
    m_sMailText = mail.m_header + mail.m_body;
    if (!m_submission.Start(m_setup.program, m_sMailText)) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderMAPI::SendCall: " + m_submission.ErrorText());
        return;
    }
    // The clock starts once the child has been started, so the time spent on building the mail
    // does not count.
    m_submitDeadline.Start(kSubmitBoundMs);
}

void CServiceProviderMAPI::StateSubmitMail() {
    (void)TakeStateChanged();
    // The abort is looked at before the poll, so it decides the result even if the program has
    // ended in the meantime.
    if (IsAbortRequested()) {
        m_submission.Cancel();
        FinishWithError(kResultAborted, "CServiceProviderMAPI::SubmitMail: aborted");
        return;
    }
    const platform::MailSubmission::State state = m_submission.Poll();
    if (state == platform::MailSubmission::State::Running) {
        // The deadline counts only while the child still runs; one that has ended by this poll is
        // judged by its exit, however late. Returning without a result leaves the state to be run
        // again.
        if (m_submitDeadline.IsExpired()) {
            m_submission.Cancel();
            FinishWithError(kResultTransmissionFailed,
                            FormatText("CServiceProviderMAPI::SubmitMail: %s has not ended "
                                       "within %u s and was ended",
                                       m_setup.program.c_str(), kSubmitBoundMs / 1000));
        }
        return;
    }
    m_submitDeadline.Stop();
    if (state != platform::MailSubmission::State::Ended) {
        FinishWithError(kResultTransmissionFailed,
                        "CServiceProviderMAPI::SubmitMail: " + m_submission.ErrorText());
        return;
    }
    const platform::ChildExit& exit = m_submission.GetExit();
    if (exit.exitCode == 0) {
        FinishWithError(kResultOk, std::string());
        return;
    }
    std::string text = exit.signal != 0
                           ? FormatText("CServiceProviderMAPI::SubmitMail: %s ended by signal %d",
                                        m_setup.program.c_str(), exit.signal)
                           : FormatText("CServiceProviderMAPI::SubmitMail: %s ended with %d",
                                        m_setup.program.c_str(), exit.exitCode);
    const std::string said = m_submission.FirstErrorLine();
    if (!said.empty()) {
        text += ": " + said;
    }
    // The codes 77 and 78 mean that the sender is refused and give 39; another failure, such as
    // 75, gives the general transmission error.
    const bool refused = exit.exitCode == kExitNoPermission || exit.exitCode == kExitConfiguration;
    FinishWithError(refused ? kResultRefused : kResultTransmissionFailed, text);
}
