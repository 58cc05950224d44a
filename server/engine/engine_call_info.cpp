// The CallInfo topic: a client pokes Id (a call id or a job id) and Index
// (the number of the match, 0 the first) and reads the call's details from
// the other items. Also the group members set by the membership tool.
#include <algorithm>
#include <string>
#include <vector>

#include "base/date_format.h"
#include "base/text.h"
#include "server/engine/page_engine.h"
#include "server/model/group.h"
#include "server/model/page_call.h"

namespace {

constexpr const char* kCallInfo = "CallInfo";
constexpr const char* kCallInfoDateForm = "%d.%m.%Y  %H:%M:%S";

constexpr const char* kCallInfoItems[] = {
    "ClientId",   "Priority",     "Receiver",         "ReceiverType", "Group",
    "GroupType",  "MessageText",  "MessageNumeric",   "SignCode",     "IsSigned",
    "Trigger",    "SignSource",   "CurrentState",     "Done",         "LastResultCode",
    "SendTime",   "SendCount",    "TotalChargeUnits", "RemoteNumber", "RemoteId",
    "NextAction", "CallDeadline", "SignDeadline",     "DoneTime",     "TotalOnlineTime",
};

std::string DateText(const COleDateTime& value) {
    return FormatDateTimePattern(kCallInfoDateForm, value);
}

// The text a provider sends, with the sign code. The receiver's message
// handling is not run: a poke must neither run a configured script nor
// change the call's attributes.
std::string MessageWithSignCode(const CPageCall& call) {
    std::string text = call.m_messageText;
    std::string trimmed = text;
    TrimText(trimmed);
    const bool xml = !trimmed.empty() && trimmed.front() == '<';
    if (!call.m_signCode.empty() && !xml && !call.GetSignStep(-1).empty()) {
        text += " (+" + call.m_signCode + ")";
    }
    return text;
}

// The position of "Trigger" among the items.
constexpr std::size_t kTriggerValue = 10;

// The 25 values of the CallInfo items, in the items' order.
std::vector<std::string> CallInfoValues(const CPageCall& c) {
    return {
        c.m_clientId,
        std::to_string(c.GetPriority()),
        c.GetReceiverFullName(),
        std::to_string(c.m_receiver.m_providerType),
        c.m_groupName,
        std::to_string(c.m_groupType),
        MessageWithSignCode(c),
        c.m_numericMessage,
        c.GetSignStep(-1),
        c.IsFullySigned() ? "1" : "0",
        c.m_source,
        c.m_signSource,
        std::to_string(c.m_state),
        c.IsFinished() ? "1" : "0",
        std::to_string(static_cast<std::uint16_t>(c.m_result.GetCode())),
        DateText(c.m_sendTime),
        std::to_string(c.m_sendCount),
        std::to_string(c.m_chargeUnits),
        c.m_receiver.m_remoteNumber,
        c.m_receiver.m_remoteId,
        DateText(c.m_nextActionTime),
        DateText(c.m_callDeadline),
        DateText(c.m_signDeadline),
        c.IsFinished() ? DateText(c.m_doneTime) : std::string(),
        std::to_string(c.m_onlineTime),
    };
}

// A value inside the TAB-separated record: a TAB would shift every field
// after it, a line break would end the reply line.
std::string RecordField(const std::string& value) {
    std::string field = OneLineValue(value);
    std::replace(field.begin(), field.end(), '\t', ' ');
    return field;
}

} // namespace

void CPageEngine::RefreshCallInfo() {
    const std::string id = GetDdeItem(kCallInfo, "Id");
    const int index = static_cast<int>(TextToLong(GetDdeItem(kCallInfo, "Index"), 0));
    CCountedObjectPtr<CPageCall> call = FindCall(id, 0, index, true);
    if (!IsValidPageCall(call.Get())) {
        call = FindCall(id, 6, index, true);
    }
    if (!IsValidPageCall(call.Get())) {
        for (const char* item : kCallInfoItems) {
            SetDdeItem(kCallInfo, item, std::string());
        }
        return;
    }
    const std::vector<std::string> values = CallInfoValues(*call);
    for (std::size_t i = 0; i < std::size(kCallInfoItems); ++i) {
        SetDdeItem(kCallInfo, kCallInfoItems[i], values[i]);
    }
}

std::string CPageEngine::GetCallInfoRecord(const std::string& key, int kind, int index) {
    const CCountedObjectPtr<CPageCall> call = FindCall(key, kind, index, true);
    if (!IsValidPageCall(call.Get())) {
        return std::string();
    }
    std::vector<std::string> values = CallInfoValues(*call);
    static_assert(std::size(kCallInfoItems) == 25);
    // The record: the call id in front, no trigger, the sign text last.
    values.erase(values.begin() + kTriggerValue);
    values.insert(values.begin(), call->GetCallId());
    values.push_back(call->m_signText);
    std::string record;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            record += '\t';
        }
        record += RecordField(values[i]);
    }
    return record;
}

std::string CPageEngine::AssignGroupMembers(const std::string& groupName,
                                            const std::string& members) {
    // Kept alive while it changes, whatever a reload does meanwhile.
    const CCountedObjectPtr<CCallTarget> target(
        m_targets.FindByName(groupName, CTargetList::kByFullNameOrId));
    if (!IsValidCallTarget(target.Get()) || !target->IsGroup()) {
        return "0";
    }
    std::vector<std::string> names;
    (void)SplitText(members, names, '\t');
    // Up to the first empty field.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            names.resize(i);
            break;
        }
    }
    auto* group = static_cast<CGroup*>(target.Get());
    group->m_members = std::move(names);
    group->m_modified = true;
    if (m_pTargetWriter != nullptr && m_pTargetWriter->SaveTargets()) {
        m_pTargetWriter->UpdateConfigTimeStamp();
    }
    return "1";
}

std::optional<std::string> CPageEngine::GetValueItem(const std::string& topic,
                                                     const std::string& item) {
    return m_ddeServer.GetItemText(topic, item);
}

std::string CPageEngine::SetValueItem(const CommandCaller& caller, const std::string& topic,
                                      const std::string& item, const std::string& value) {
    return m_ddeServer.AssignValue(caller, topic, item, value);
}

std::optional<CPhoneNumber> CPageEngine::GetDefaultRecipientPrefix(int type) {
    if (type < 0 || type > 0xFFFF) {
        return std::nullopt;
    }
    const std::unique_ptr<ServiceProvider> provider =
        m_providers.Create(static_cast<std::uint16_t>(type));
    if (!provider) {
        return std::nullopt;
    }
    return provider->GetDefaultRecipientPrefix();
}

void CPageEngine::SaveChangedTargets() {
    if (m_pTargetWriter != nullptr && m_pTargetWriter->SaveTargets()) {
        m_pTargetWriter->UpdateConfigTimeStamp();
    }
}

void CPageEngine::RenameGroupMember(const std::string& oldName, const std::string& newName) {
    if (m_pTargetWriter != nullptr) {
        m_pTargetWriter->RenameGroupMember(oldName, newName);
    }
}
