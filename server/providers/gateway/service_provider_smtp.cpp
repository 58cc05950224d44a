// The SMTP e-mail provider: settings, the mail built from the call, and
// the client's operations on the worker thread.
#include "server/providers/gateway/service_provider_smtp.h"

#include <cstdio>
#include <vector>

#include "base/files.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/web_text.h"
#include "server/model/call_result.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

// Sends a call as an e-mail through an SMTP client whose operations run on a worker thread, while
// the automat's states poll for their outcome. Connecting reads the settings, dials up and opens
// the server session; sending builds a plain or a MIME message and hands it to the worker;
// disconnecting closes the session and then the line. Each state that needs the client starts one
// operation on entry and polls it on later steps, under a deadline kept here. The worker and the
// states share the client and the message, so neither may be changed while an operation runs.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMTP, CServiceProviderAutomatOffline)

struct SmtpStates {
    using C = CServiceProviderSMTP;
    // The state tables hold plain functions taking a CAutomat, so each wrapper casts back to the
    // provider. The cast is unchecked and holds only while these tables are started by a
    // CServiceProviderSMTP.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void ConnectRAS(CAutomat& a) { Of(a).StateConnectRAS(); }
    static void ConnectServer(CAutomat& a) { Of(a).StateConnectServer(); }
    static void SendMessage(CAutomat& a) { Of(a).StateSendMessage(); }
    static void DisconnectServer(CAutomat& a) { Of(a).StateDisconnectServer(); }
    static void DisconnectRAS(CAutomat& a) { Of(a).StateDisconnectRAS(); }
};

namespace {

using C = CServiceProviderSMTP;
using S = SmtpStates;

// Each table ends with kAutomatEndState. A new state needs its record before that entry as well as
// a wrapper above.
constexpr AutomatStateRecord kConnectStates[] = {
    {C::kStateConnectRAS, &S::ConnectRAS, "ConnectRAS"},
    {C::kStateConnectServer, &S::ConnectServer, "ConnectServer"},
    kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {
    {C::kStateSendMessage, &S::SendMessage, "SendMessage"}, kAutomatEndState};
constexpr AutomatStateRecord kDisconnectStates[] = {
    {C::kStateDisconnectServer, &S::DisconnectServer, "DisconnectServer"},
    {C::kStateDisconnectRAS, &S::DisconnectRAS, "DisconnectRAS"},
    kAutomatEndState};

constexpr int kDefaultPort = 25;
// An attachment's share of the send's deadline.
constexpr std::uint32_t kAttachmentMs = 30000;

// "host" or "host:port" (an IPv6 address in brackets before a port).
void SplitServer(const std::string& setting, std::string& host, int& port) {
    host = setting;
    port = kDefaultPort;
    // Exactly one colon means host and port: "host:2525" gives "host" and 2525. With no colon or
    // several, the setting is taken whole as the host with port 25, unless it starts with a
    // bracket.
    const std::size_t colon = setting.rfind(':');
    if (colon == std::string::npos || setting.find(':') != colon) {
        if (setting.size() > 2 && setting.front() == '[') {
            const std::size_t close = setting.find(']');
            if (close != std::string::npos) {
                // For "[a:b]:2525" the closing bracket is at index 4, so the host is the three
                // characters "a:b" and the port text starts at index 6.
                host = setting.substr(1, close - 1);
                if (close + 1 < setting.size() && setting[close + 1] == ':') {
                    port = static_cast<int>(TextToLong(setting.substr(close + 2), 10));
                }
            }
        }
        return;
    }
    const std::int32_t value = TextToLong(setting.substr(colon + 1), 10);
    if (value > 0 && value < 65536) {
        host = setting.substr(0, colon);
        port = static_cast<int>(value);
    }
}

} // namespace

CServiceProviderSMTP::CServiceProviderSMTP() : m_smtp("", kDefaultPort), m_worker(m_smtp) {}

// The worker must be finished with the client before the members are destroyed, hence Stop first.
// Inside a destructor this call reaches this class's own Stop, even for an object of a derived
// class.
CServiceProviderSMTP::~CServiceProviderSMTP() {
    Stop();
    m_dialUp.HangUp();
}

CPhoneNumber CServiceProviderSMTP::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

std::string CServiceProviderSMTP::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("G");
}

// The answer depends on m_bUseMime, which SendCall sets for an attachment or an HTML text, so it
// describes the call prepared last.
const CMailMessage& CServiceProviderSMTP::GetMessage() const {
    return m_bUseMime ? static_cast<const CMailMessage&>(m_mimeMessage) : m_message;
}

void CServiceProviderSMTP::Stop() {
    m_worker.Stop();
    CServiceProviderAutomatOffline::Stop();
}

// --- the three operations -------------------------------------------------------

void CServiceProviderSMTP::ConnectToService() {
    m_sServer = GetSetting("Server", "");
    m_sUser = GetSetting("User", "");
    m_sPassword = gateway::DecodePasswordSetting(GetSetting("Password", ""));
    m_sFrom = GetSetting("From", "");
    m_sSubject = GetSetting("Subject", "Moltrane");
    m_sRasName = GetSetting("RasName", "");
    m_sRasPassword = gateway::DecodePasswordSetting(GetSetting("RasPassword", ""));
    m_sCaFile = GetSetting("CAFile", "");
    std::string host;
    SplitServer(m_sServer, host, m_nPort);
    // An operation still running would read the server and login from the other thread, so the
    // worker is stopped before the client gets its new settings.
    m_worker.Stop();
    m_smtp.SetServer(host.c_str(), m_nPort);
    m_smtp.SetLogin(m_sUser.c_str(), m_sPassword.c_str());
    m_smtp.SetCAFile(m_sCaFile);
    StartSequence("ConnectSMTP", kConnectStates);
}

void CServiceProviderSMTP::DisconnectFromService() {
    StartSequence("DisconnectSMTP", kDisconnectStates);
}

// Cleans the field in place, then checks it. Line breaks are removed again because the expansion
// may have brought in new ones. An empty field passes, so an attribute may expand to nothing. On
// false the sequence is already finished with an error, and the caller must just return.
bool CServiceProviderSMTP::CheckAddressField(const char* name, std::string& field, bool list) {
    field = gateway::WithoutLineBreaks(field);
    TrimText(field);
    if (field.empty() ||
        (list ? gateway::IsMailAddressList(field) : gateway::IsMailAddress(field))) {
        return true;
    }
    FinishWithError(kResultBadConfiguration,
                    std::string("The attribute ") + name + " holds no mail address");
    return false;
}

// Attaches each file named in the value and switches the call to MIME. Returning false means that
// the sequence has already been finished with an error.
bool CServiceProviderSMTP::AddAttachments(const std::string& value) {
    // A comma separates only when the value has no semicolon: "a.txt,b.txt" names two files, and
    // "a,1.txt;b.txt" also names two, the first with a comma in its name.
    const char separator =
        value.find(';') == std::string::npos && value.find(',') != std::string::npos ? ',' : ';';
    const std::string folder = GetDataDirectory(gateway::kAttachmentsFolder);
    for (int field = 1;; ++field) {
        std::string path = GetToken(value, field, separator, Quotes::On);
        TrimText(path);
        // Quotes around a path are dropped before it is resolved, and blanks inside them are
        // trimmed as well.
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
            path = path.substr(1, path.size() - 2);
            TrimText(path);
        }
        // The loop has no count of entries; an empty one marks the end of the list.
        if (path.empty()) {
            return true;
        }
        // Relative or absolute, a path counts only if it resolves inside the attachments folder;
        // an empty result is the refusal.
        const std::string resolved = ResolveInsideFolder(folder, path);
        if (resolved.empty()) {
            FinishWithError(kResultBadConfiguration,
                            "The attribute ATTACH names a file outside the attachments: " + path);
            return false;
        }
        m_bUseMime = true;
        m_mimeMessage.AddMIMEPart(resolved, kMimeAppOctetStream, "", kMimeBase64, true);
    }
}

// Builds the message that StateSendMessage hands to the worker. The sequence is started first, so
// a refused address or attachment finishes this send; the state must not run before this method
// has filled the message.
void CServiceProviderSMTP::SendCall(CPageCall& call) {
    StartSequence("SendSMTP", kSendStates);
    // A target given from outside must not add lines to the dialogue.
    const std::string recipients =
        gateway::WithoutLineBreaks(FormatRecipientNumber(call.GetReceiverNumber()));
    std::string text = call.GetMessageText(true, true);
    // Both messages and the per-call fields are emptied, so that no attachment or copy recipient
    // of the previous call reaches this one.
    m_bUseMime = false;
    m_sReplyTo.clear();
    m_sCc.clear();
    m_sBcc.clear();
    m_message.Clear();
    m_mimeMessage.Clear();
    gateway::ReplaceFileReference(text);

    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    bool html = false;
    {
        // Variables set and texts expanded in one span, so that no other
        // evaluation sees this call's variables half set.
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        // The four address fields; those the call's attributes set come
        // from outside and must stay addresses after the expansion.
        struct AddressField {
            const char* name;
            std::string& field;
            bool list;
            bool fromCall;
        };
        AddressField fields[] = {{"FROM", m_sFrom, false, false},
                                 {"REPLYTO", m_sReplyTo, false, false},
                                 {"CC", m_sCc, true, false},
                                 {"BCC", m_sBcc, true, false}};
        for (AddressField& entry : fields) {
            std::string value;
            if (call.LookupAttribute(entry.name, value)) {
                entry.field = gateway::WithoutLineBreaks(value);
                entry.fromCall = true;
            }
        }
        for (AddressField& entry : fields) {
            store.ExpandText(entry.field, false, 1, ScriptMode::SideEffectFree);
            // Only values from the call are checked here. A sender from the settings is expanded
            // too but skips the check, which is why its line breaks are removed further down.
            if (entry.fromCall && !CheckAddressField(entry.name, entry.field, entry.list)) {
                return;
            }
        }
        std::string subject;
        if (call.LookupAttribute("SUBJECT", subject)) {
            m_sSubject = gateway::WithoutLineBreaks(subject);
        }
        store.ExpandText(m_sSubject, false, 1, ScriptMode::SideEffectFree);
        // Stripped a second time because an expanded variable can contain line breaks, and a break
        // in the subject would start a new header line.
        m_sSubject = gateway::WithoutLineBreaks(m_sSubject);
        std::string attach;
        if (call.LookupAttribute("ATTACH", attach) &&
            !AddAttachments(gateway::WithoutLineBreaks(attach))) {
            return;
        }
        html = IsHtmlText(text);
        store.ExpandText(text, html, 1, ScriptMode::SideEffectFree);
        // A variable's value may itself hold an expression, so one more pass follows. The HTML
        // test is repeated first, since the first pass may have brought in the markup. There is no
        // third pass.
        if (store.HasExpression(text)) {
            html = IsHtmlText(text);
            store.ExpandText(text, html, 1, ScriptMode::SideEffectFree);
        }
    }
    if (html) {
        m_bUseMime = true;
        m_mimeMessage.m_textContentType = kMimeTextHtml;
    }
    // Chosen only now, because both an attachment and an HTML text can still switch to MIME above;
    // an earlier choice could fill the message that is not sent.
    CMailMessage& message = m_bUseMime ? m_mimeMessage : m_message;
    message.m_subject = m_sSubject;
    message.m_body = text;
    message.m_sender = gateway::WithoutLineBreaks(m_sFrom);
    message.m_replyTo = m_sReplyTo;
    // Splits a list at semicolons and skips empty entries, so "a;;b" adds two recipients. The kind
    // is 0 for the call's receivers, 1 for CC and 2 for BCC.
    const auto addAll = [&message](const std::string& list, int kind) {
        std::vector<std::string> entries;
        SplitText(list, entries, ';', Quotes::On);
        for (std::string& entry : entries) {
            TrimText(entry);
            if (!entry.empty()) {
                message.AddRecipient(entry, "", kind);
            }
        }
    };
    addAll(recipients, 0);
    addAll(m_sCc, 1);
    addAll(m_sBcc, 2);
}

// --- the worker's operations ----------------------------------------------------

bool CServiceProviderSMTP::StartOperation(std::function<bool(CSMTP&)> operation,
                                          std::uint32_t boundMs) {
    m_bCutAtDeadline = false;
    m_stepDeadline.Start(boundMs + kDeadlineMarginMs);
    return m_worker.Start(std::move(operation));
}

// Returns true once the operation is over, with its outcome in answer, and false while it runs,
// leaving answer untouched. A finished answer is taken before the deadline is looked at, so a
// success that arrives late still counts.
bool CServiceProviderSMTP::PollWorker(bool& answer) {
    if (const std::optional<bool> taken = m_worker.TakeAnswer()) {
        answer = *taken;
        m_stepDeadline.Stop();
        return true;
    }
    // Neither an answer nor a running worker counts as a failure; otherwise the state would wait
    // forever.
    if (!m_worker.IsRunning()) {
        answer = false;
        return true;
    }
    if (m_bCutAtDeadline || m_stepDeadline.IsExpired()) {
        // Repeated: a cancel before the client began its wait is forgotten.
        m_bCutAtDeadline = true;
        m_worker.Cancel();
    }
    // Even after a cancel the state keeps waiting until the worker has ended, so the client's
    // error text is not read while the operation still uses it.
    return false;
}

std::string CServiceProviderSMTP::ClientErrorText(const char* routine) const {
    // The deadline is tested first, because after a cut the client's own text would at best
    // describe the cancel and not the missing answer.
    if (m_bCutAtDeadline) {
        return std::string("No answer from the SMTP server ") + m_smtp.GetServerName() +
               " in time (" + routine + ")";
    }
    if (m_smtp.GetErrorText().empty()) {
        return std::string(routine) + " failed";
    }
    return MaskTraceSecrets(m_smtp.GetErrorText(), {m_sPassword, m_sRasPassword});
}

void CServiceProviderSMTP::WarnIfClearText() {
    if (!m_smtp.IsClearText()) {
        return;
    }
    const std::string peer = m_smtp.GetServerName() + ":" + std::to_string(m_nPort);
    // The key includes the port, so two ports of one host are warned about separately. The entry
    // is logged with kResultOk, as clear text does not fail the connect.
    if (gateway::PeerWarnings::ClearText().Take("smtp " + peer)) {
        GetEngineServices().WriteLog(CCallResult(kResultOk, ""),
                                     "CServiceProviderSMTP::ConnectServer: the SMTP server " +
                                         peer +
                                         " offers no STARTTLS; mail and login go in clear text");
    }
}

// --- the states -------------------------------------------------------------------

void CServiceProviderSMTP::StateConnectRAS() {
    // An abort ends the dial-up with 2, as in the HTTP gateways.
    if (const auto next = m_dialUp.Step(TakeStateChanged(), m_sRasName, m_sRasPassword,
                                        kDialUpDeadlineMs, IsAbortRequested())) {
        *next == 0 ? GoState(kStateConnectServer) : Finish(*next);
    }
}

void CServiceProviderSMTP::StateConnectServer() {
    if (TakeStateChanged()) {
        StartOperation([](CSMTP& client) { return client.Connect(); }, CSMTP::kConnectMs);
        return;
    }
    bool answer = false;
    if (!PollWorker(answer)) {
        return;
    }
    if (answer) {
        m_bConnected = true;
        WarnIfClearText();
        Finish(kResultOk);
        return;
    }
    // The deadline's own cancel can leave the same client error as an abort from outside. The cut
    // flag tells them apart: a timeout gives "no connection", and only the other case gives
    // "connection aborted".
    const bool aborted = !m_bCutAtDeadline && m_smtp.GetLastError() == kConnectionAbortedError;
    FinishWithError(aborted ? kResultConnectionAborted : kResultNoConnection,
                    ClientErrorText("Connect"));
}

void CServiceProviderSMTP::StateSendMessage() {
    if (TakeStateChanged()) {
        CMailMessage* message = m_bUseMime ? &m_mimeMessage : &m_message;
        // The bound grows with the mail: the connect time, the body's bytes at the client's
        // assumed rate, and 30 s for each MIME part. Two attachments thus add 60000 ms.
        const auto bound = static_cast<std::uint32_t>(
            CSMTP::kConnectMs + message->m_body.size() / CSMTP::kSendBytesPerMs +
            (m_bUseMime ? m_mimeMessage.GetParts().size() * kAttachmentMs : 0));
        // The worker gets a pointer to the member message, not a copy, so the message must stay
        // unchanged until the operation has ended.
        StartOperation([message](CSMTP& client) { return client.SendMessage(message); }, bound);
        return;
    }
    bool answer = false;
    if (!PollWorker(answer)) {
        return;
    }
    if (answer) {
        Finish(kResultOk);
        return;
    }
    FinishWithError(kResultTransmissionFailed, ClientErrorText("SendMessage"));
}

void CServiceProviderSMTP::StateDisconnectServer() {
    if (TakeStateChanged()) {
        // After a failed connect there may be no session to close, but the line still has to be
        // hung up.
        if (!m_smtp.IsConnected()) {
            GoState(kStateDisconnectRAS);
            return;
        }
        StartOperation([](CSMTP& client) { return client.Disconnect(); }, CSMTP::kDisconnectMs);
        return;
    }
    bool answer = false;
    // The answer is ignored on purpose: a failed or timed-out goodbye must not keep the dial-up
    // line open.
    if (PollWorker(answer)) {
        GoState(kStateDisconnectRAS);
    }
}

// Does its work in a single step, so the entry flag is consumed without being needed. The
// disconnect finishes with kResultOk however the server's part went.
void CServiceProviderSMTP::StateDisconnectRAS() {
    (void)TakeStateChanged();
    m_dialUp.HangUp();
    m_bConnected = false;
    Finish(kResultOk);
}
