// Endings of a call from outside (abort, finish by the tree, revoke, the
// news that another receiver acknowledged, option answers) and the notice
// calls that tell a receiver who already got the message what became of it.
#include <string>

#include "base/text.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"

namespace {

// Ends a page call on events from outside and tells its receiver about the outcome. The public
// endings check the call, hold a reference to it, settle it through Done where needed and then use
// the Send methods; InformSigned only chooses between them. Each Send method tests whether this
// receiver takes that kind of notice, and SendNotice builds the notice as a new call and hands it
// to the job services.
constexpr int kGoneSource = 2;
constexpr int kOptionSource = 3;
constexpr int kProcessingSource = 4;
constexpr std::uint16_t kProcessingNoticeCode = 56;
// These are separate bits of the receiver's option preset, tested with &, so a preset of 3 asks
// for both kinds.
constexpr std::uint32_t kPresetGroupResult = 1;
constexpr std::uint32_t kPresetProcessing = 2;

bool HasCapability(const CPageCall& call, std::uint32_t capability) {
    return GetEngineServices().GetProviders().HasCapability(call.GetReceiverType(), capability);
}

} // namespace

void CPageCall::CopyIds(const CPageCall& other) {
    m_callId = other.m_callId;
    m_shortCallId = other.m_shortCallId;
    m_clientId = other.m_clientId;
    m_reference = other.m_reference;
    m_jobId = other.m_jobId;
    m_serviceCallId = other.m_serviceCallId;
}

// `fill` sets what differs between the kinds of notice. It runs after the ids and source are set
// and before the notice is scheduled and handed over, so the notice is complete by then.
template <typename Fill> void CPageCall::SendNotice(int sourceIndex, Fill fill) {
    CCountedObjectPtr<CPageCall> notice =
        MakeCounted<CPageCall>(CCountedObjectPtr<CPageCall>(this));
    notice->CopyIds(*this);
    notice->m_source = GetSpecialSourceText(sourceIndex);
    fill(*notice);
    notice->ScheduleNow();
    if (PageJobServices* services = GetJobServices(); services != nullptr) {
        services->ResolveTargets(notice.Detach()); // the creator's reference goes with it
    }
    // No engine: no call list to deliver it from, and `notice` lets it go.
}

// Sends nothing unless an earlier message reached the receiver (m_successSent), the provider has
// the capability and the preset bit is set.
void CPageCall::SendGroupResult(std::int32_t code) {
    if (!IsValidReceiver(&m_receiver) || m_successSent == 0 ||
        !HasCapability(*this, kCapabilityGroupResultNotices) ||
        (m_receiver.m_optionPreset & kPresetGroupResult) == 0) {
        return;
    }
    SendNotice(kGoneSource, [code](CPageCall& notice) {
        // The notice holds only 16 bits of the code; 2 and 99, used in this file, fit.
        notice.m_noticeCode = static_cast<std::uint16_t>(code);
    });
}

// No preset bit is needed here. The state and text are taken from the call itself, so callers must
// set them first, as Abort and OptionDone do.
void CPageCall::SendOptionNotice(std::uint32_t optionBits) {
    if (!IsValidReceiver(&m_receiver) || m_successSent == 0 ||
        !HasCapability(*this, kCapabilityInformationNotices)) {
        return;
    }
    SendNotice(kOptionSource, [this, optionBits](CPageCall& notice) {
        notice.m_optionValue = optionBits;
        notice.m_optionState = m_optionState;
        notice.m_optionText = m_optionText;
    });
}

// Unlike the other two, this does not look at m_successSent, but it needs a nonzero sign mode. If
// a test fails, m_processorName also stays unchanged.
void CPageCall::SendProcessingNotice(const std::string& text) {
    if (!IsValidReceiver(&m_receiver) || !HasCapability(*this, kCapabilityInformationNotices) ||
        GetReceiverSignMode() == 0 || (m_receiver.m_optionPreset & kPresetProcessing) == 0) {
        return;
    }
    m_processorName = text.empty() ? GetReceiverFullName() : text;
    SendNotice(kProcessingSource,
               [](CPageCall& notice) { notice.m_noticeCode = kProcessingNoticeCode; });
}

void CPageCall::Abort(const std::string& infoText) {
    if (!IsValidPageCall(this)) {
        return;
    }
    // Keeps the call alive until this method returns, even if Done leads others to drop their
    // references.
    CCountedObjectPtr<CPageCall> keep(this);
    // Read before Done, which may change the state; the test at the end needs the state on entry.
    const bool wasInProcess = m_state == kCallInProcess;
    if (m_state == kCallProcessDoneOptions) {
        m_optionState = 2;
        m_optionText.clear();
        // Covers all options still open, and goes out before Done ends the call.
        SendOptionNotice(m_optionMask);
    }
    if (!IsFinished()) {
        Done(CCallResult(2, infoText), true);
    }
    if (!wasInProcess) {
        SendGroupResult(2);
    }
}

bool CPageCall::FinishWithResult(std::int32_t code) {
    // A finished call is refused, except for code 102, which may still be set on it.
    if (!IsValidPageCall(this) || (IsFinished() && code != 102)) {
        return false;
    }
    if ((m_state == kCallProcessDoneOptions || m_state == kCallInProcess) && m_optionMask != 0) {
        return false; // it waits for its options
    }
    CCountedObjectPtr<CPageCall> keep(this);
    m_result.Set(code, "");
    Done(CCallResult(code, ""), true);
    SendGroupResult(code);
    return true;
}

void CPageCall::Revoke() {
    if (!IsValidPageCall(this) || m_state == kCallInProcess) {
        return;
    }
    CCountedObjectPtr<CPageCall> keep(this);
    if (!IsFinished()) {
        Done(CCallResult(99, ""), true);
    }
    // Without a successful delivery there is nothing to take back, so ending the call is enough.
    if (m_successSent == 0) {
        return;
    }
    // Only a valid receiver that takes no group results stops here. With an invalid one the call
    // copy is still completed, and SendGroupResult then returns by itself.
    if (IsValidReceiver(&m_receiver) && (!HasCapability(*this, kCapabilityGroupResultNotices) ||
                                         (m_receiver.m_optionPreset & kPresetGroupResult) == 0)) {
        return;
    }
    if (PageJobServices* services = GetJobServices(); services != nullptr) {
        services->CompleteCallCopy(*this, CCallResult(99, ""));
    }
    SendGroupResult(99);
}

void CPageCall::InformSigned(const std::string& text) {
    if (!IsValidPageCall(this) || !IsValidReceiver(&m_receiver)) {
        return;
    }
    CCountedObjectPtr<CPageCall> keep(this);
    // A receiver that takes information notices is told who is processing if its call is in
    // process or signed; in other states the call is revoked. Without that capability, the call is
    // finished with 99 unless it is in process.
    if (HasCapability(*this, kCapabilityInformationNotices)) {
        if (m_state == kCallInProcess || m_state == kCallSigned) {
            SendProcessingNotice(text);
        } else {
            Revoke();
        }
    } else if (m_state != kCallInProcess) {
        (void)FinishWithResult(99);
    }
}

void CPageCall::OptionDone(std::uint16_t optionBits, std::uint16_t optionState,
                           const std::string& text) {
    if (!IsValidPageCall(this) || IsFinished()) {
        return;
    }
    CCountedObjectPtr<CPageCall> keep(this);
    m_optionState = optionState;
    m_optionText = text;
    // Clears only the answered bits: a mask of 6 answered with 2 leaves 4, and the call goes on
    // waiting. An answer with 4 then gives 0 and ends it.
    m_optionMask &= ~static_cast<std::uint32_t>(optionBits);
    if (m_optionMask == 0) {
        // State 2 with the text "late" gives "2: late".
        Done(CCallResult(101, std::to_string(optionState) + ": " + text), true);
    }
    // Each accepted answer is reported, including those that leave other options open.
    SendOptionNotice(optionBits);
}
