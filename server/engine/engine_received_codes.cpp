// The engine's handling of codes received from outside: short messages and
// rings that the lines' acknowledgement listeners hand on, log-in and
// log-out texts, acknowledgements and remote-control texts. A code from
// outside acknowledges only the calls of its sender, logs in or out only
// the receivers of its number, and a remote-control text is taken only from
// a configured receiver with the password.
#include <cctype>
#include <vector>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/tick_count.h"
#include "comm/tambrel.h"
#include "server/engine/page_engine.h"
#include "server/model/call_result_codes.h"
#include "server/model/page_call.h"
#include "server/xml/xml_document.h"
#include "server/config/phone_number.h"
#include "server/config/setup.h"
#include "server/providers/tap/service_provider_davedez.h"
#include "server/providers/tap/tap_texts.h"

namespace {

// The longest received text taken; longer ones are refused whole.
constexpr std::size_t kMaxReceivedText = 1024;

// The sizes are compared first, so the loop can index both strings with one counter. "Login"
// equals "login", while "login " with a trailing blank does not; the caller trims before asking.
bool EqualsNoCase(const std::string& a, const char* b) {
    const std::string other = b;
    if (a.size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold for letters outside ASCII.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(other[i]))) {
            return false;
        }
    }
    return true;
}

// Whether `text` begins with `password` and "#": every character of the
// password is compared, whatever the text holds.
bool StartsWithPassword(const std::string& text, const std::string& password) {
    // Starts at 1 unless the text is longer than the password, since a "#" must still follow it.
    // With password "1234", the text "1234" fails here and "1234#5" goes on with 0.
    unsigned difference = text.size() > password.size() ? 0u : 1u;
    for (std::size_t i = 0; i < password.size(); ++i) {
        // A text shorter than the password is padded with a null character, so the loop runs the
        // full password length without reading past the text.
        const char c = i < text.size() ? text[i] : '\0';
        difference |= static_cast<unsigned char>(c ^ password[i]);
    }
    if (difference != 0) {
        return false;
    }
    // The index is in range: a text no longer than the password has already returned through the
    // non-zero difference.
    return text[password.size()] == '#';
}

// The receivers whose number is the sender's, in list order.
std::vector<CReceiver*> FindReceiversOf(CTargetList& targets, const std::string& sender,
                                        std::vector<CCountedObjectPtr<CCallTarget>>& keep) {
    std::vector<CReceiver*> found;
    // The returned pointers are raw; the counted references in `keep` hold their objects. A caller
    // must let `keep` live as long as it uses the result.
    keep = targets.GetSnapshot();
    for (const CCountedObjectPtr<CCallTarget>& target : keep) {
        // Groups must be skipped before the cast below, which holds only for targets that are
        // receivers.
        if (!IsValidCallTarget(target.Get()) || target->IsGroup()) {
            continue;
        }
        auto* receiver = static_cast<CReceiver*>(target.Get());
        // An empty sender matches no receiver, so the result is then empty and callers need no
        // check of their own.
        if (CPageEngine::IsSendersNumber(receiver->m_phoneNumber, sender)) {
            found.push_back(receiver);
        }
    }
    return found;
}

// Only a cheap look at the first character that is not blank; whether the text really is a
// document is decided by LoadXml in the caller.
bool LooksLikeXml(const std::string& text) {
    std::string trimmed = text;
    TrimText(trimmed);
    return !trimmed.empty() && trimmed.front() == '<';
}

constexpr std::uint32_t kGatewayTraceCategory = 0x4000000;

// An international number of the own country in its national form, by the
// own location's country code and national template ("+4930..." becomes
// "030..." with the template "0FG"); any other text as it is.
std::string NationalForm(const std::string& number) {
    const CPhoneNumber own = GetCurrentOwnLocationNumber();
    const std::string international = "+" + own.GetCountryCode();
    const std::string& national = own.GetNationalTemplate();
    const std::size_t area = national.find('F');
    // Without a country code the prefix would be a bare "+" and match every international number,
    // so that case returns the number unchanged, as does a template without an "F".
    if (own.GetCountryCode().empty() || area == std::string::npos ||
        !number.starts_with(international)) {
        return number;
    }
    // With country code "49" and template "0FG" the "F" is at index 1, so "+493012" becomes "0"
    // plus "3012".
    return national.substr(0, area) + number.substr(international.size());
}

} // namespace

// Both sides are brought to the form "+", country code, area code and number without blanks or
// hyphens: a template result of "49 30-123" is compared as "+4930123". An empty number on either
// side gives false, so an unknown sender can vouch for nothing.
bool CPageEngine::IsSendersNumber(const CPhoneNumber& number, const std::string& sender) {
    if (number.IsEmpty() || sender.empty()) {
        return false;
    }
    std::string full = "+";
    for (const char c : number.ApplyTemplate("EFG")) {
        if (c != ' ' && c != '-') {
            full += c;
        }
    }
    return CanonicalizeNumber(sender) == full;
}

// Signs the pending calls whose receiver has the sender's number; a non-null `call` narrows the
// search to that one call. Returns true when at least one call accepted the code.
bool CPageEngine::SignForSender(const std::string& source, const std::string& sender,
                                const std::string& code, const std::string& remark,
                                CPageCall* call) {
    // The calls are collected under the list lock and signed after its release. The counted
    // references keep them alive in between, and MoveDoneCallsToLog can then take the move lock,
    // which the lock order places before the active list.
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    {
        CPageCallArray& active = GetActiveCalls();
        ScopedLock lock(active.GetLock());
        for (int i = 0; i < active.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> candidate = active.GetAt(i);
            if (IsValidPageCall(candidate.Get()) && candidate->IsSignPending() &&
                (call == nullptr || candidate.Get() == call)) {
                calls.push_back(candidate);
            }
        }
    }
    bool signedAny = false;
    bool refused = false;
    for (const CCountedObjectPtr<CPageCall>& candidate : calls) {
        if (!IsSendersNumber(candidate->GetReceiverNumber(), sender)) {
            refused = true;
            continue;
        }
        // Sign stands left of the "||" so that it runs for every candidate; the other way round,
        // the first success would skip the remaining calls.
        signedAny = candidate->Sign(source, code, remark) || signedAny;
    }
    // A refusal is traced only when nothing was signed: pending calls of other receivers are
    // normal while the sender's own call is acknowledged.
    if (signedAny) {
        (void)MoveDoneCallsToLog();
    } else if (refused) {
        TracePrintf("%s: the code from %s acknowledges no call of another receiver\n",
                    m_strEngineName.c_str(), MaskTraceSecrets(sender).c_str());
    }
    return signedAny;
}

// Tries the meanings of a text in a fixed order: XML command, login or logout, the given call,
// then the code against the pending calls. The first two end the handling; the later ones run only
// while no call has been signed.
void CPageEngine::HandleReceivedCode(const std::string& source, const std::string& sender,
                                     const std::string& text, CPageCall* call, CReceiver* target,
                                     const std::string& tracePrefix) {
    if (LooksLikeXml(text)) {
        CXmlDocument document;
        // A text that begins with "<" but does not load as XML falls through and is treated like
        // any other code.
        if (document.LoadXml(text)) {
            if ((TraceGetMask() & kGatewayTraceCategory) != 0) {
                TraceCategoryPrintf(kGatewayTraceCategory, "%s: Quorvane RX(%s)[%d]: %s\n",
                                    m_strEngineName.c_str(), sender.c_str(),
                                    static_cast<int>(text.size()), text.c_str());
            }
            // Only what the sender's number vouches for is done.
            ExecuteQuorvaneCommand(source, sender, text, GatewayOrigin::ReceivedCode);
            return;
        }
    }
    std::string trimmed = text;
    TrimText(trimmed);
    const bool login = EqualsNoCase(trimmed, "login");
    // Without a target the words "login" and "logout" are not special and go on as acknowledgement
    // codes.
    if (target != nullptr && (login || EqualsNoCase(trimmed, "logout"))) {
        // The given receiver and every other of the sender's number; with
        // a known sender no receiver of another number.
        std::vector<CCountedObjectPtr<CCallTarget>> keep;
        std::vector<CReceiver*> chosen;
        // With an empty sender the given target is the only one chosen, since FindReceiversOf then
        // finds none.
        if (sender.empty() || IsSendersNumber(target->m_phoneNumber, sender)) {
            chosen.push_back(target);
        }
        for (CReceiver* receiver : FindReceiversOf(GetTargetList(), sender, keep)) {
            // The target may be among the receivers found; skipping it here keeps it from being
            // activated twice.
            if (receiver != target) {
                chosen.push_back(receiver);
            }
        }
        for (CReceiver* receiver : chosen) {
            (void)ActivateTarget(receiver, login, source, 1);
        }
        return;
    }
    std::string code = text;
    std::string remark;
    // Only the first blank separates: "123 on my way" gives the code "123" and the remark "on my
    // way". Without a blank the whole text is the code.
    if (const std::size_t blank = text.find(' '); blank != std::string::npos) {
        code = text.substr(0, blank);
        remark = text.substr(blank + 1);
    }
    bool signedCall = false;
    // The call the line already knows is tried first, but a known sender must be its receiver. If
    // that fails, the code is still tried against the other pending calls below.
    if (IsValidPageCall(call) &&
        (sender.empty() || IsSendersNumber(call->GetReceiverNumber(), sender))) {
        signedCall = call->SignWithCode(source, 1, sender);
        if (signedCall) {
            (void)MoveDoneCallsToLog();
        }
    }
    if (!signedCall && !text.empty()) {
        // Only a text without a sender's number is looked up by its code alone; with a number the
        // search is limited to that sender's calls.
        signedCall = sender.empty() ? SignByCode(source, code, remark)
                                    : SignForSender(source, sender, code, remark, nullptr);
    }
    if (!signedCall && text.empty() && !sender.empty()) {
        // The sender's number is the code, for that receiver's calls only.
        signedCall = SignForSender(source, sender, sender, std::string(), nullptr);
        // Set only for the trace below, which would otherwise show an empty code.
        code = sender;
    }
    if (!tracePrefix.empty()) {
        TracePrintf("%s Signing with code \"%s\" %s\n", tracePrefix.c_str(), code.c_str(),
                    signedCall ? "succeeded." : "failed.");
    }
}

// Returns the state before the change as "1" or "0", or an empty string for an invalid target.
std::string CPageEngine::ActivateTarget(CCallTarget* target, bool activate,
                                        const std::string& source, int mode) {
    if (!IsValidCallTarget(target)) {
        return std::string();
    }
    const bool before = target->m_active;
    // A repeated login still goes through SetLoggedIn in modes 0 and 1, while a repeated logout
    // does not. The branch below is therefore reached only by a logout in mode 1 of a target
    // already logged out.
    if (activate != before || (activate && (mode == 0 || mode == 1))) {
        target->SetLoggedIn(activate, source, mode);
        // The time stamp is renewed only when SaveTargets wrote something, so that the stamp on
        // record follows the server's own write.
        if (m_pTargetWriter != nullptr && m_pTargetWriter->SaveTargets()) {
            m_pTargetWriter->UpdateConfigTimeStamp();
        }
    } else if (mode == 1) {
        target->SendEvent(mode);
    }
    // Sent for every valid target, also when its state stayed the same.
    Notify("[ConfigChanged(A)]");
    return before ? "1" : "0";
}

// --- what the lines' listeners hand on ------------------------------------------

bool CPageEngine::ReceivedCodes::HandleRemoteControl(const std::string& source,
                                                     const std::string& sender,
                                                     const std::string& text) {
    // The result tells whether the text is used up, not whether a command ran: refusals after a
    // correct password also return true. False lets the caller treat the text as an
    // acknowledgement code. An empty password switches remote control off.
    const CSetup* setup = GetInstalledSetup();
    const std::string password = setup != nullptr ? setup->m_remoteControlPassword : std::string();
    if (password.empty() || text.find('#') == std::string::npos) {
        return false;
    }
    // Failures are counted under the canonical number, so spellings of one number that
    // canonicalize alike share a count.
    const std::string key = CanonicalizeNumber(sender);
    std::deque<std::uint32_t>& failures = m_failures[key];
    const std::uint32_t now = platform::GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it is 0x200, or 512 ms. New failures are added at the back, so the loop can stop at the
    // first one still inside the window.
    while (!failures.empty() && now - failures.front() >= kRemoteControlFailureWindowMs) {
        failures.pop_front();
    }
    const bool matches = StartsWithPassword(text, password);
    if (!matches) {
        // Also an acknowledgement code may hold "#": the text goes on as
        // one, but counts against the sender's remote control.
        failures.push_back(now);
        TracePrintf("%s: a remote-control password from %s was wrong\n",
                    m_engine.m_strEngineName.c_str(), sender.c_str());
        return false;
    }
    // Checked after the password, so a sender over the limit is refused even with the right one. A
    // correct password neither clears nor adds failures; the refusal ends as old entries leave the
    // window.
    if (static_cast<int>(failures.size()) >= kMaxRemoteControlFailures) {
        TracePrintf("%s: remote control from %s refused after %d wrong passwords\n",
                    m_engine.m_strEngineName.c_str(), sender.c_str(), kMaxRemoteControlFailures);
        return true;
    }
    std::vector<CCountedObjectPtr<CCallTarget>> keep;
    const std::vector<CReceiver*> receivers =
        FindReceiversOf(m_engine.GetTargetList(), sender, keep);
    if (receivers.empty()) {
        TracePrintf("%s: remote control from %s refused: no receiver has that number\n",
                    m_engine.m_strEngineName.c_str(), sender.c_str());
        return true;
    }
    // Skips the password and its "#": with password "1234" the text "1234#A1" gives "A1".
    // StartsWithPassword has ensured the text is long enough, and "1234#" gives an empty command.
    const std::string command = text.substr(password.size() + 1);
    // The signals' codes first, then the output commands, for the sender's
    // receiver.
    if (!m_engine.ExecuteRemoteControl(RemoteSender{sender, sender}, command) &&
        !m_engine.ExecuteRemoteControl(source, command, receivers.front()->GetId())) {
        TracePrintf("%s: the remote-control command \"%s\" from %s (%s) was refused\n",
                    m_engine.m_strEngineName.c_str(), command.c_str(), sender.c_str(),
                    source.c_str());
    }
    // Also after a refused command, so that a text holding the password does not go on to the
    // acknowledgement codes.
    return true;
}

void CPageEngine::ReceivedCodes::HandleReceivedText(const std::string& source,
                                                    const std::string& sender,
                                                    const std::string& text) {
    // Comes before any parsing or password check, so an oversized text does not count as a wrong
    // password either.
    if (text.size() > kMaxReceivedText) {
        TracePrintf("%s: a text of %zu characters from %s refused\n",
                    m_engine.m_strEngineName.c_str(), text.size(), sender.c_str());
        return;
    }
    if (HandleRemoteControl(source, sender, text)) {
        return;
    }
    std::vector<CCountedObjectPtr<CCallTarget>> keep;
    const std::vector<CReceiver*> receivers =
        FindReceiversOf(m_engine.GetTargetList(), sender, keep);
    // The first receiver in list order stands for the sender; HandleReceivedCode looks up the
    // others itself for a login or logout. `keep` holds the receiver until that call returns.
    CReceiver* target = receivers.empty() ? nullptr : receivers.front();
    const std::string prefix = (TraceGetMask() & 0x2u) != 0 ? "Modem:" : "";
    m_engine.HandleReceivedCode(source, sender, text, nullptr, target, prefix);
}

void CPageEngine::ReceivedCodes::HandleRingCode(const std::string& source,
                                                const std::string& caller) {
    // SignForSender would match no call for an empty caller anyway; returning here leaves a trace
    // of the reason.
    if (caller.empty()) {
        TracePrintf("%s: rings on %s without a caller's number acknowledge nothing\n",
                    m_engine.m_strEngineName.c_str(), source.c_str());
        return;
    }
    (void)m_engine.SignForSender(source, caller, "*", std::string(), nullptr);
}

void CPageEngine::ReceivedCodes::HandleUnansweredRings(const std::string& source,
                                                       const std::string& caller) {
    // The command is fixed: the ring itself is the trigger.
    (void)caller;
    // The sender is passed empty, so the command runs without a caller's number, unlike in
    // HandleReleasedCall.
    if (!m_engine.ExecuteRemoteControl(RemoteSender{}, "*")) {
        TracePrintf("%s: the remote-control command \"*\" of %s did nothing\n",
                    m_engine.m_strEngineName.c_str(), source.c_str());
    }
}

// The caller's number serves as both the sender and the code. A null `call` means all pending
// calls of that caller.
bool CPageEngine::ReceivedCodes::HandleCallerCode(const std::string& source,
                                                  const std::string& caller, CPageCall* call) {
    return !caller.empty() && m_engine.SignForSender(source, caller, caller, std::string(), call);
}

// A caller's number proves nothing: only a configured receiver's number
// runs the command, and then as that receiver's.
void CPageEngine::ReceivedCodes::HandleReleasedCall(const std::string& source,
                                                    const std::string& caller) {
    std::vector<CCountedObjectPtr<CCallTarget>> keep;
    if (caller.empty() || FindReceiversOf(m_engine.GetTargetList(), caller, keep).empty()) {
        TracePrintf("%s: a call released on %s by %s runs no remote control\n",
                    m_engine.m_strEngineName.c_str(), source.c_str(),
                    caller.empty() ? "an unknown caller" : MaskTraceSecrets(caller).c_str());
        return;
    }
    RemoteSender sender;
    sender.calledNumber = caller;
    sender.reportedNumber = caller;
    if (!m_engine.ExecuteRemoteControl(sender, "*")) {
        TracePrintf("%s: the remote-control command \"*\" of %s did nothing\n",
                    m_engine.m_strEngineName.c_str(), source.c_str());
    }
}

void CPageEngine::ReceivedCodes::HandleDeliveryReport(const std::string& source,
                                                      const std::string& recipient,
                                                      const std::string& text, DeliveryList list) {
    // The gateway provider keeps the recipient, a tab and the first
    // characters of the text as the call's service call id.
    const std::string body =
        tap::FirstCharacters(text, CServiceProviderDAVedez::kCallIdTextCharacters);
    // Returns the first unfinished call in list order whose id is the number, a tab and the
    // shortened text. The result is a counted reference, so the call stays alive after the list
    // lock is released.
    const auto findOpen = [this, &body](const std::string& number) {
        const std::string key = number + '\t' + body;
        CPageCallArray& active = m_engine.GetActiveCalls();
        ScopedLock lock(active.GetLock());
        for (int i = 0; i < active.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = active.GetAt(i);
            if (IsValidPageCall(call.Get()) && call->m_serviceCallId == key &&
                !call->IsFinished()) {
                return call;
            }
        }
        return CCountedObjectPtr<CPageCall>();
    };
    CCountedObjectPtr<CPageCall> call = findOpen(recipient);
    // The report may name the number internationally while the call was filed under the national
    // form: after "+493012" finds nothing, "03012" is tried. The second search is skipped when
    // both forms are the same.
    if (call.Get() == nullptr && NationalForm(recipient) != recipient) {
        call = findOpen(NationalForm(recipient));
    }
    if (call.Get() == nullptr) {
        return;
    }
    switch (list) {
    case DeliveryList::Unsent:
        // Finishes the call with the no-confirmation result, whereas the other two lists answer it
        // through SignWithCode.
        call->Done(CCallResult(kResultNoConfirmation, std::string()), true);
        break;
    case DeliveryList::Read:
        // The read receipt counts as a positive answer.
        (void)call->SignWithCode(source, 1, std::string());
        break;
    case DeliveryList::NegativeAck: {
        // A negative answer is passed on only when the call's sign step contains "%" or "&";
        // otherwise the call stays as it is and only the trace below records the report.
        const std::string step = call->GetSignStep(-1);
        if (step.find_first_of("%&") != std::string::npos) {
            (void)call->SignWithCode(source, 0, std::string());
        }
        break;
    }
    }
    TracePrintf("%s: delivery report %d of %s for call %s\n", m_engine.m_strEngineName.c_str(),
                static_cast<int>(list), source.c_str(), call->GetCallId().c_str());
}
