// Forwarding to another server of the same kind: the connection and the
// reply wait are states of the automaton, stepped on the engine's thread.
#include "server/providers/network/service_provider_remote_moltrane.h"

#include <cmath>

#include "base/charset.h"
#include "base/date_format.h"
#include "base/remote_send_command.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"

// Passes a call to another server over TCP as one command line and turns the reply into a result
// code. CheckCall settles host, port and target name, ConnectToService opens the socket and
// SendCall writes the line; the last two each start a one-state sequence whose state function
// polls the socket until it can finish. Both waits share one socket and one deadline, restarted
// for each, so CheckCall has to come before ConnectToService and the connection has to stand
// before SendCall. An abort, a failed connect or a failed send closes the socket before the
// sequence finishes.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderRemoteMoltrane, CServiceProviderAutomatOffline)

struct RemoteMoltraneStates {
    using C = CServiceProviderRemoteMoltrane;
    // The downcast holds because the state tables below are handed to StartSequence only by this
    // class's own methods.
    static C& Of(CAutomat& a) { return static_cast<C&>(a); }
    static void Connect(CAutomat& a) { Of(a).StateConnect(); }
    static void WaitReply(CAutomat& a) { Of(a).StateWaitReply(); }
};

namespace {

using C = CServiceProviderRemoteMoltrane;
using S = RemoteMoltraneStates;

constexpr AutomatStateRecord kConnectStates[] = {{C::kStateConnect, &S::Connect, "Connect"},
                                                 kAutomatEndState};
constexpr AutomatStateRecord kSendStates[] = {{C::kStateWaitReply, &S::WaitReply, "WaitReply"},
                                              kAutomatEndState};

} // namespace

CServiceProviderRemoteMoltrane::~CServiceProviderRemoteMoltrane() {
    m_client.Close();
}

void CServiceProviderRemoteMoltrane::Trace(const std::string& text) const {
    TraceCategoryPrintf(kTraceCategory, "CServiceProviderRemoteMoltrane::%s\n", text.c_str());
}

CPhoneNumber CServiceProviderRemoteMoltrane::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

void CServiceProviderRemoteMoltrane::ReadRecipient(const std::string& recipient) {
    // Whichever separator comes first ends the host, so in host/a:b the colon belongs to the
    // target. For host:20001/bob the cut is at 4, the port is read from 20001/bob, and the target
    // becomes bob.
    const std::size_t cut = recipient.find_first_of(":/");
    if (cut == std::string::npos) {
        m_sHost = recipient;
        return;
    }
    m_sHost = recipient.substr(0, cut);
    std::string rest = recipient.substr(cut);
    if (rest.front() == ':') {
        rest.erase(0, 1);
        m_nPort = TextToLong(rest);
        const std::size_t slash = rest.find('/');
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (!rest.empty() && rest.front() == '/') {
        // A slash with nothing after it sets an empty target, which replaces the name CheckCall
        // put there.
        m_sTargetName = rest.substr(1);
    }
}

bool CServiceProviderRemoteMoltrane::CheckCall(CPageCall& call) {
    // Each call starts from the default port: one recipient's port does not
    // stick to the next call.
    m_nPort = kDefaultPort;
    // Set before the recipient is read, because ReadRecipient overwrites the target only when the
    // number carries one.
    m_sTargetName = call.GetReceiverFullName();
    ReadRecipient(call.GetReceiverNumber().GetNumber());
    return true;
}

void CServiceProviderRemoteMoltrane::ConnectToService() {
    StartSequence("ConnectToService", kConnectStates);
    m_sReceived.clear();
    m_bGreetingRead = false;
    // Checked before the cast to 16 bits below, which would turn 65537 into port 1.
    if (m_nPort <= 0 || m_nPort > 65535) {
        FinishWithError(kResultNoConnection, FormatText("invalid port %ld", long{m_nPort}));
        return;
    }
    Trace(FormatText("ConnectToService: %s:%ld", m_sHost.c_str(), long{m_nPort}));
    m_client.StartConnect(m_sHost, static_cast<std::uint16_t>(m_nPort));
    m_deadline.Start(kConnectTimeoutMs);
}

void CServiceProviderRemoteMoltrane::StateConnect() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        m_client.Close();
        Finish(kResultAborted);
        return;
    }
    // The socket is asked before the deadline, so a connection that comes up in the very last step
    // still counts.
    const CNonBlockingSocketClient::State state = m_client.Poll();
    if (state == CNonBlockingSocketClient::State::Connected) {
        m_bConnected = true;
        Finish(kResultOk);
        return;
    }
    if (state == CNonBlockingSocketClient::State::Failed ||
        state == CNonBlockingSocketClient::State::Closed || m_deadline.IsExpired()) {
        const std::string why = state == CNonBlockingSocketClient::State::Failed
                                    ? m_client.GetLastErrorText()
                                    : std::string("no connection within 2000 ms");
        m_client.Close();
        Trace("StateConnect: " + m_sHost + ": " + why);
        FinishWithError(kResultNoConnection, why);
    }
}

std::string CServiceProviderRemoteMoltrane::FormatSendTime(const COleDateTime& sendTime,
                                                           const COleDateTime& now) {
    const double days = (sendTime - now).GetTotalDays();
    // Half a second is added before the cut to whole minutes, so a time a fraction short of two
    // minutes still counts as two. 119.6 s ahead gives 120.1 s, cut to 2, and the time is
    // formatted; 90 s gives 1 and an empty text, as does a time in the past.
    const double minutes = std::trunc((days + 0.5 / 86400.0) * 1440.0);
    if (minutes > 1.0) {
        return FormatDateTimePattern("%d.%m.%Y  %H:%M:%S", sendTime);
    }
    return std::string();
}

std::string CServiceProviderRemoteMoltrane::BuildCommand(CPageCall& call,
                                                         const COleDateTime& now) const {
    const std::string clientId = call.m_clientId.empty() ? call.GetCallId() : call.m_clientId;
    return BuildRemoteSendCommand(m_sTargetName, call.GetMessageText(true, true),
                                  call.m_numericMessage, call.GetPriority(), call.m_source,
                                  clientId, FormatSendTime(call.m_sendTime, now)) +
           "\r\n";
}

void CServiceProviderRemoteMoltrane::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    const std::string line = BuildCommand(call, COleDateTime::GetCurrentTime());
    // BuildCommand ends each line with CR LF, so cutting two characters stays in bounds and keeps
    // the line break out of the trace.
    Trace(FormatText("SendCall: TX(%s:%ld): ", m_sHost.c_str(), long{m_nPort}) +
          line.substr(0, line.size() - 2));
    if (!m_client.Send(ConvertUtf8ToCharset(CHARSET_ANSI, line))) {
        m_client.Close();
        FinishWithError(kResultTransmissionFailed, "send failed");
        return;
    }
    m_deadline.Start(kReplyTimeoutMs);
}

void CServiceProviderRemoteMoltrane::StateWaitReply() {
    (void)TakeStateChanged();
    if (IsAbortRequested()) {
        m_client.Close();
        Finish(kResultAborted);
        return;
    }
    (void)m_client.Poll();
    // Receive is reached only on a live connection. Text taken in an earlier step stays in
    // m_sReceived and is still judged below after the other side has closed.
    const bool open = m_client.IsConnected() && m_client.Receive(m_sReceived);
    // The greeting may arrive in pieces. While the text so far is a beginning of it, such as
    // "[che" or nothing at all, the state keeps waiting; the full greeting is cut off, and
    // whatever follows it in the same read is the reply.
    if (!m_bGreetingRead) {
        const std::string_view greeting(kGreeting);
        if (m_sReceived.starts_with(greeting)) {
            m_sReceived.erase(0, greeting.size());
            m_bGreetingRead = true;
        } else if (!greeting.starts_with(m_sReceived)) {
            m_bGreetingRead = true; // no greeting: all of it is the reply
        }
    }
    if (m_bGreetingRead && !m_sReceived.empty()) {
        Trace("StateWaitReply: RX: " + m_sReceived);
        // Only the length decides, not the content: 13 characters give kResultRecipientUnknown, 14
        // give kResultOk.
        Finish(m_sReceived.size() >= kAcceptedReplyLength ? kResultOk : kResultRecipientUnknown);
        return;
    }
    if (m_deadline.IsExpired()) {
        Trace("StateWaitReply: no reply within 10 s");
        FinishWithError(kResultNoConfirmation, "no reply within 10 s");
        return;
    }
    if (!open) {
        // The deadline decides: a closed connection brings no reply.
        m_client.Close();
    }
}

void CServiceProviderRemoteMoltrane::DisconnectFromService() {
    m_client.Close();
    CServiceProviderAutomatOffline::DisconnectFromService();
}

void CServiceProviderRemoteMoltrane::Stop() {
    // Closed at once, without waiting for a state step to notice an abort.
    m_client.Close();
    CServiceProviderAutomatOffline::Stop();
}
