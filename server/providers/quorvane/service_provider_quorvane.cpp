// The Quorvane meta-provider: the choice of the inner provider and the
// forwarding to it.
#include "server/providers/quorvane/service_provider_quorvane.h"

#include "base/text.h"
#include "base/trace.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

IMPLEMENT_CREATABLE_CLASS(CServiceProviderQuorvane, CServiceProviderAutomat)

namespace {

constexpr std::uint32_t kTraceCategory = 0x4000000;
constexpr const char* kNoProvider = "No Provider";

// These types get the 160 character limit in CheckCall, all others 1000. The default type 44 is
// among them.
bool IsSmsLikeType(std::int32_t type) {
    return type == 44 || type == 94 || type == 111 || type == 114;
}

} // namespace

CServiceProviderQuorvane::~CServiceProviderQuorvane() = default;

CPhoneNumber CServiceProviderQuorvane::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

// Read afresh at each use, so a changed setting takes effect with the next CheckCall.
std::int32_t CServiceProviderQuorvane::ReadInnerType() const {
    return GetSettingLong("Provider", kDefaultInnerType);
}

// --- forwarding --------------------------------------------------------------------

bool CServiceProviderQuorvane::TakeStateChanged() {
    // Until CheckCall has made an inner provider, the state queries answer from the own automaton.
    // After that they all read the inner one, so the caller sees the state of the sequence that
    // really runs.
    return m_pInner ? m_pInner->TakeStateChanged() : CServiceProviderAutomat::TakeStateChanged();
}
bool CServiceProviderQuorvane::IsActive() {
    return m_pInner ? m_pInner->IsActive() : CServiceProviderAutomat::IsActive();
}
bool CServiceProviderQuorvane::IsAbortRequested() {
    return m_pInner ? m_pInner->IsAbortRequested() : CServiceProviderAutomat::IsAbortRequested();
}
// One Run does a Step first and then the Run, both on the same automaton. The result of Step is
// dropped; the caller learns only from Run whether the sequence has finished.
bool CServiceProviderQuorvane::Run() {
    if (m_pInner) {
        (void)m_pInner->Step();
        return m_pInner->Run();
    }
    (void)CServiceProviderAutomat::Step();
    return CServiceProviderAutomat::Run();
}
bool CServiceProviderQuorvane::CanRun() {
    return m_pInner ? m_pInner->CanRun() : CServiceProviderAutomat::CanRun();
}
std::int32_t CServiceProviderQuorvane::GetResult() {
    return m_pInner ? m_pInner->GetResult() : CServiceProviderAutomat::GetResult();
}
std::string CServiceProviderQuorvane::GetErrorText() {
    if (m_pInner) {
        // An empty inner text falls through to the own one.
        if (std::string inner = m_pInner->GetErrorText(); !inner.empty()) {
            return inner;
        }
    }
    return CServiceProviderAutomat::GetErrorText();
}
std::string CServiceProviderQuorvane::GetStateName(int index) {
    return m_pInner ? m_pInner->GetStateName(index) : CServiceProviderAutomat::GetStateName(index);
}
int CServiceProviderQuorvane::FindStateIndex(std::int32_t id) {
    return m_pInner ? m_pInner->FindStateIndex(id) : CServiceProviderAutomat::FindStateIndex(id);
}
int CServiceProviderQuorvane::GetStateIndex() {
    return m_pInner ? m_pInner->GetStateIndex() : CServiceProviderAutomat::GetStateIndex();
}
std::string CServiceProviderQuorvane::GetCurrentStateName() {
    return m_pInner ? m_pInner->GetCurrentStateName()
                    : CServiceProviderAutomat::GetCurrentStateName();
}
bool CServiceProviderQuorvane::IsInState(std::int32_t id) {
    return m_pInner ? m_pInner->IsInState(id) : CServiceProviderAutomat::IsInState(id);
}
void CServiceProviderQuorvane::StartSequence(const char* sequenceName,
                                             const AutomatStateRecord* stateTable) {
    if (m_pInner) {
        m_pInner->StartSequence(sequenceName, stateTable);
    } else {
        CServiceProviderAutomat::StartSequence(sequenceName, stateTable);
    }
}
void CServiceProviderQuorvane::Reset() {
    if (m_pInner) {
        m_pInner->Reset();
    } else {
        CServiceProviderAutomat::Reset();
    }
}
void CServiceProviderQuorvane::GoState(std::int32_t id) {
    if (m_pInner) {
        m_pInner->GoState(id);
    } else {
        CServiceProviderAutomat::GoState(id);
    }
}
// Unlike the forwards with an else branch, this aborts both automatons, so the own one also takes
// the abort when an inner provider exists.
void CServiceProviderQuorvane::Abort() {
    if (m_pInner) {
        m_pInner->Abort();
    }
    CServiceProviderAutomat::Abort();
}
// Without an inner provider this does nothing; the base class is not called.
void CServiceProviderQuorvane::Stop() {
    if (m_pInner) {
        m_pInner->Stop();
    }
}
void CServiceProviderQuorvane::OnStep() {
    if (m_pInner) {
        m_pInner->OnStep();
    }
}
void CServiceProviderQuorvane::Finish(std::int32_t result) {
    if (m_pInner) {
        m_pInner->Finish(result);
    } else {
        CServiceProviderAutomat::Finish(result);
    }
}
bool CServiceProviderQuorvane::Step() {
    return m_pInner ? m_pInner->Step() : CServiceProviderAutomat::Step();
}

// Starts nothing without an inner provider, so CheckCall has to come first. The operations below
// that take a call do nothing either in that case, except CheckCall and SendCall.
void CServiceProviderQuorvane::ConnectToService() {
    if (m_pInner) {
        m_pInner->ConnectToService();
    }
}
void CServiceProviderQuorvane::DisconnectFromService() {
    if (m_pInner) {
        m_pInner->DisconnectFromService();
    }
}
void CServiceProviderQuorvane::AfterCall(CPageCall& call) {
    if (m_pInner) {
        m_pInner->AfterCall(call);
    }
}
void CServiceProviderQuorvane::QueryDeliveryState(CPageCall& call) {
    if (m_pInner) {
        m_pInner->QueryDeliveryState(call);
    }
}
void CServiceProviderQuorvane::CompleteCall(CPageCall& call) {
    if (m_pInner) {
        m_pInner->CompleteCall(call);
    }
}
bool CServiceProviderQuorvane::IsConnected() const {
    return m_pInner ? m_pInner->IsConnected() : CServiceProviderAutomat::IsConnected();
}
bool CServiceProviderQuorvane::IsDisconnected() const {
    return m_pInner ? m_pInner->IsDisconnected() : CServiceProviderAutomat::IsDisconnected();
}
std::string CServiceProviderQuorvane::GetServiceCallId() const {
    return m_pInner ? m_pInner->GetServiceCallId() : CServiceProviderAutomat::GetServiceCallId();
}
void CServiceProviderQuorvane::SetLine(int lineIndex) {
    // The own line is set even when an inner provider exists, because CheckCall and
    // GetLineKindMask pass it on to the providers they make later.
    CServiceProviderAutomat::SetLine(lineIndex);
    if (m_pInner) {
        m_pInner->SetLine(lineIndex);
    }
}

// --- the own operations --------------------------------------------------------------

std::uint32_t CServiceProviderQuorvane::GetLineKindMask() const {
    if (m_pInner) {
        return m_pInner->GetLineKindMask();
    }
    const std::int32_t type = ReadInnerType();
    // The type is narrowed to 16 bits below. Without this check 65580 would wrap to 44 and pick a
    // provider nobody had set.
    if (type <= 0 || type > 0xFFFF) {
        return 0;
    }
    // The probe lives only for this query and never becomes m_pInner. With no call at hand, only
    // the setting counts here, not a receiver's secondary type.
    std::unique_ptr<ServiceProvider> probe =
        GetEngineServices().GetProviders().Create(static_cast<std::uint16_t>(type));
    if (!probe) {
        return 0;
    }
    // The probe gets the line before it is asked, as an inner provider does in CheckCall.
    probe->SetLine(GetLine());
    return probe->GetLineKindMask();
}

bool CServiceProviderQuorvane::CheckCall(CPageCall& call) {
    // Keeps the type from the setting, not the one chosen below. With the setting 44 and a
    // secondary type of 4, GetInnerType gives 44 while the inner provider is of type 4.
    m_nInnerType = ReadInnerType();
    const CReceiver& receiver = call.GetReceiver();
    if (!IsValidReceiver(&receiver)) {
        // Leaves before anything is replaced, so an earlier inner provider and its text limit stay
        // as they were.
        return false;
    }
    std::int32_t type = m_nInnerType;
    // Only 1 to 119 overrides the setting; 0 or 120, for example, leaves it in force.
    if (receiver.m_secondaryProviderType >= 1 && receiver.m_secondaryProviderType <= 119) {
        type = receiver.m_secondaryProviderType;
    }
    if (type > 0 && type <= 0xFFFF) {
        // The old provider is destroyed before the new one is made. Assignment alone would have
        // both alive for a moment. Each call gets a fresh provider, even when the type is the
        // same, so pointers from GetInner do not outlive the next CheckCall.
        m_pInner.reset();
        m_pInner = GetEngineServices().GetProviders().Create(static_cast<std::uint16_t>(type));
    }
    if (!m_pInner) {
        call.Done(CCallResult(kResultBadConfiguration, kNoProvider), true);
        // There is no inner provider to hold the failure, so it goes into the own automaton.
        // GetResult and GetErrorText then read it from there.
        CServiceProviderAutomat::StartSequence("CheckCall", nullptr);
        FinishWithError(kResultBadConfiguration, kNoProvider);
        return false;
    }
    m_pInner->SetLine(GetLine());
    // The short limit belongs to the call that goes by SMS, not to later ones.
    m_nTextLimit = IsSmsLikeType(type) ? kSmsTextLimit : kTextLimit;
    // Set before the inner check, so the inner provider already finds the limit in the call when
    // it prepares the message.
    call.m_signallingKind = m_nTextLimit;
    return m_pInner->CheckCall(call);
}

void CServiceProviderQuorvane::SendCall(CPageCall& call) {
    // Relies on the inner provider that CheckCall made; none is made here.
    if (!m_pInner) {
        CServiceProviderAutomat::StartSequence("SendCall", nullptr);
        FinishWithError(kResultBadConfiguration, kNoProvider);
        return;
    }
    const std::string number = call.GetReceiverNumber().ApplyTemplate("G");
    // This text and the number serve only the trace line. The inner provider gets the call itself,
    // so trimming or replacing the text here does not change what is sent.
    std::string text = call.GetMessageText(true, true);
    const CReceiver& receiver = call.GetReceiver();
    if (IsValidReceiver(&receiver) && !receiver.GetMsgHandling().empty()) {
        (void)call.ParseMessagePrefix(receiver.GetMsgHandling());
    }
    // Without signalling XML the plain message text stays in the trace.
    if (std::optional<std::string> xml =
            GetEngineServices().BuildSignallingXml(call, m_nTextLimit)) {
        text = *xml;
    }
    TrimText(text);
    TraceCategoryPrintf(kTraceCategory,
                        "CServiceProviderQuorvane::SendCall: Quorvane TX(%s)[%d]: %s\n",
                        number.c_str(), static_cast<int>(text.size()), text.c_str());
    // Uses the limit chosen by the last CheckCall, so the two operations must be paired call by
    // call.
    call.m_signallingKind = m_nTextLimit;
    m_pInner->SendCall(call);
}
