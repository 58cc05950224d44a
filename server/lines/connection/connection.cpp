#include "server/lines/connection/connection.h"

#include <cstdio>

IMPLEMENT_CREATABLE_CLASS(CConnection, CAutomat)

namespace {

constexpr const char* kOutcomeTexts[] = {"Ok",
                                         "Unknown Error",
                                         "Aborted",
                                         "Busy",
                                         "No Connection",
                                         "Destination Incompatible",
                                         "Connection Dropped",
                                         "Transmission Timeout",
                                         "Receiving Timeout",
                                         "Device Not Ready",
                                         "Device Reports Error",
                                         "Device Does Not Respond",
                                         "No Dialtone",
                                         "Incomming Call",
                                         "Dialing Locked",
                                         "Device Not Available",
                                         "Resource Not Available",
                                         "Resource Not Ready",
                                         "Call Rejected",
                                         "Invalid Number Format",
                                         "Line Failure",
                                         "Protocol Failure",
                                         "Authentification Failed"};

} // namespace

const char* ConnectionOutcomeText(std::int32_t outcome) {
    if (outcome < 0 || outcome > kConnAuthenticationFailed) {
        return nullptr;
    }
    return kOutcomeTexts[outcome];
}

bool CConnection::SetBProtocol(const std::string& /*name*/) {
    return true;
}

bool CConnection::IsReady() {
    const std::int32_t s = m_nConnectionState;
    return (s == kConnStateIdle || s == kConnStateWaiting || s == kConnStateConnected) &&
           m_playList.empty();
}

std::int32_t CConnection::GetOutcome() {
    const std::int32_t result = GetResult();
    return result <= kConnAuthenticationFailed ? result : -1;
}

std::string CConnection::GetStatusText() {
    const std::int32_t result = GetResult();
    char number[16];
    std::snprintf(number, sizeof number, "%04d", static_cast<int>(result));
    std::string text = number;
    if (const char* outcome = ConnectionOutcomeText(result)) {
        text += ": ";
        text += outcome;
    }
    const std::string error = GetErrorText();
    if (!error.empty()) {
        text += ": " + error;
    }
    return text;
}

int CConnection::GetEventCount() {
    (void)HasEvents();
    return static_cast<int>(m_events.size());
}

char CConnection::PeekFirstEvent() {
    return HasEvents() ? m_events.front() : '\0';
}

char CConnection::PeekLastEvent() {
    return HasEvents() ? m_events.back() : '\0';
}

char CConnection::GetEventAt(int position) {
    if (position < 0 || position >= static_cast<int>(m_events.size())) {
        return '\0';
    }
    return m_events[static_cast<std::size_t>(position)];
}

char CConnection::TakeEvent() {
    if (!HasEvents()) {
        return '\0';
    }
    const char first = m_events.front();
    m_events.erase(0, 1);
    return first;
}

CConnMessage CConnection::TakeMessage() {
    if (!HasMessages()) {
        return {};
    }
    CConnMessage first = std::move(m_messages.front());
    m_messages.erase(m_messages.begin());
    return first;
}

bool CConnection::Open() {
    Finish(kConnOk);
    return true;
}

bool CConnection::SetCallParameter(int /*kind*/, const std::string& text) {
    m_sCallParameter = text;
    return true;
}

std::string CConnection::GetCallParameter(int /*kind*/) {
    return m_sCallParameter;
}

void CConnection::Stop() {
    Abort();
    SetConnectionState(kConnStateIdle);
    CAutomat::Stop();
}
