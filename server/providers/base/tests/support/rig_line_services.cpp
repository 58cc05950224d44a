#include "server/providers/base/tests/support/rig_line_services.h"

#include "platform/ole_date.h"
#include "server/model/receiver.h"

namespace provider_test {

RigLineServices::RigLineServices(ProviderLineRig& rig) : m_rig(rig) {
    // The periodic checks and sign waits are not a provider's business.
    settings.checkPorts = false;
    settings.signModeLine = 0;
    m_failures.SetSize(1);
}

RigLineServices::~RigLineServices() {
    m_active.RemoveAll();
    // The log list holds the creators' references of the calls it took.
    for (auto& call : m_log) {
        CPageCall* raw = call.Get();
        const bool live = call.IsAlive();
        call.Reset();
        if (live) {
            raw->Release();
        }
    }
}

CCountedObjectPtr<CPageCall> RigLineServices::AddCall(const std::string& text,
                                                      std::uint16_t type,
                                                      const CPhoneNumber& number) {
    CReceiver receiver;
    receiver.m_name = "R-" + text;
    receiver.m_id = "R-" + text;
    receiver.m_providerType = type;
    receiver.m_phoneNumber = number;
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    CCountedObjectPtr<CPageCall> counted(call);
    m_active.Add(counted, false);
    return counted;
}

CLineSetup* RigLineServices::GetLineSetup(int line) {
    auto& lines = m_rig.Setup().m_lines;
    return line >= 0 && line < static_cast<int>(lines.size())
               ? &lines[static_cast<std::size_t>(line)]
               : nullptr;
}

void RigLineServices::SetLineFailure(int line, int id, std::int32_t value,
                                     const std::string& text) {
    if (CFailure* set = m_failures.GetAt(line)) {
        (void)set->SetFailure(id, value, text.c_str());
    }
}

CCountedObjectPtr<CPageCall> RigLineServices::GetNextCallForLine(bool lookAhead, int lineKind) {
    for (int position = 0;; ++position) {
        CCountedObjectPtr<CPageCall> call = m_active.GetSortedAt(position);
        if (call.Get() == nullptr) {
            return {};
        }
        if (!IsValidPageCall(call.Get()) ||
            (automat != nullptr && automat->GetCall().Get() == call.Get())) {
            continue;
        }
        const std::uint16_t state = call->m_state;
        if (!call->IsDue(lookAhead) && state != 3 && state != 9 && state != 10) {
            continue;
        }
        const std::uint32_t mask = call->GetLineKindMask();
        if (lineKind == 0 || (mask & (static_cast<std::uint32_t>(lineKind) | 32U)) != 0) {
            return call;
        }
    }
}

bool RigLineServices::HasWaitingCall() {
    for (int i = 0; i < m_active.GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = m_active.GetAt(i);
        if (IsValidPageCall(call.Get()) && call->IsDue() &&
            (automat == nullptr || automat->GetCall().Get() != call.Get())) {
            return true;
        }
    }
    return false;
}

void RigLineServices::CheckCallTimeouts() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    for (int i = 0; i < m_active.GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> call = m_active.GetAt(i);
        if (IsValidPageCall(call.Get()) && call->m_state == kCallWaiting &&
            !(now < call->m_nextActionTime)) {
            (void)call->BeginAttempt();
        }
    }
}

void RigLineServices::MoveDoneCallsToLog() {
    for (int i = 0; i < m_active.GetCount();) {
        CCountedObjectPtr<CPageCall> call = m_active.GetAt(i);
        if (IsValidPageCall(call.Get()) && call->IsFinished() && m_active.Remove(call.Get())) {
            m_log.push_back(call);
            continue;
        }
        ++i;
    }
}

} // namespace provider_test
