// The target, value and call-information commands of the bracket
// dispatcher: the published values by topic and item, logging targets in
// and out, the details of one call, and reading, creating, changing,
// deleting and renaming receivers and groups.
//
// Every reply is one line: a line break inside a value is written
// "(*nl*)", the settings file's own form, which settarget stores as it is. A number stored here
// must be a dial string, so that nothing but a dial reaches a modem later.
#include <string>
#include <vector>

#include "base/dial_string.h"
#include "base/text.h"
#include "base/web_text.h"
#include "server/engine/command_handler.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"

namespace {

constexpr std::string_view kLineBreak = "(*nl*)";

// A full name's base name and its dispatching suffix: the text after the
// last "." when it is empty or digits only; any other text after the last
// "." belongs to the name ("Mr.X").
struct NameParts {
    std::string base;
    std::string suffix;
};

// Cuts at the last "." only if it stands behind the last "\", so a dot in a folder name never
// splits. "Staff\Smith.12" gives "Staff\Smith" and "12"; "Smith." gives "Smith" and an empty
// suffix, losing its dot; "Mr.X" and "v1.2\Smith" stay whole. The base keeps its folder and may
// come out empty, as for ".5", which SetTarget and RenameTarget test for.
NameParts SplitTargetName(const std::string& fullName) {
    NameParts parts;
    const std::size_t folder = fullName.find_last_of('\\');
    const std::size_t start = folder == std::string::npos ? 0 : folder + 1;
    const std::size_t dot = fullName.rfind('.');
    if (dot == std::string::npos || dot < start) {
        parts.base = fullName;
        return parts;
    }
    parts.suffix = fullName.substr(dot + 1);
    if (parts.suffix.empty() || IsDigitsOnly(parts.suffix.c_str())) {
        // Whatever stands before the last "\" or "/" stays in the name.
        parts.base = fullName.substr(0, dot);
    } else {
        parts.base = fullName;
        parts.suffix.clear();
    }
    return parts;
}

// Splits at the last `separator`; false when there is none.
bool SplitAtLast(const std::string& text, char separator, std::string& before, std::string& after) {
    // Either part may be empty: "Smith," gives "Smith" and "". Without a separator both outputs
    // keep what they held. `text` must not be the same string as `before`, which is overwritten
    // while `text` is still needed for the second part.
    const std::size_t at = text.rfind(separator);
    if (at == std::string::npos) {
        return false;
    }
    before = text.substr(0, at);
    after = text.substr(at + 1);
    return true;
}

std::string Trimmed(std::string text) {
    TrimText(text);
    return text;
}

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool EqualsNoCase(const std::string& a, const char* b) {
    const std::string_view other(b);
    if (a.size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(other[i])) {
            return false;
        }
    }
    return true;
}

// A target by full name or ID; null when none is valid.
CCountedObjectPtr<CCallTarget> FindCommandTarget(CTargetList* targets, const std::string& name) {
    // A missing list counts as "not found", so callers that only look up need no test of their
    // own. The counted pointer holds a reference for as long as the caller works with the target.
    if (targets == nullptr) {
        return CCountedObjectPtr<CCallTarget>();
    }
    CCountedObjectPtr<CCallTarget> target(targets->FindByName(name, CTargetList::kByFullNameOrId));
    if (!IsValidCallTarget(target.Get())) {
        return CCountedObjectPtr<CCallTarget>();
    }
    return target;
}

// The number as it is dialled: blanks and "-" are layout only.
bool IsStorableNumber(const std::string& countryCode, const std::string& areaCode,
                      const std::string& number) {
    // The three parts are judged as one string, the way they are dialled: "49", "30" and "12-34 5"
    // are tested as "493012345". An entirely empty number passes, so a receiver without a number
    // can be stored.
    std::string dial;
    for (char c : countryCode + areaCode + number) {
        if (c != ' ' && c != '-') {
            dial += c;
        }
    }
    return dial.empty() || IsValidDialString(dial);
}

std::string Number(long value) {
    return std::to_string(value);
}

} // namespace

// Replaces each line break by one mark: "\r\n" is taken as a pair, while a lone "\r" or "\n"
// counts by itself. "a\r\nb" becomes "a(*nl*)b", and "a\n\nb" gets two marks. Tabs pass unchanged,
// so the callers can use them as separators.
std::string OneLineValue(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            result += kLineBreak;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string CCommandHandler::GetValue(const CommandCaller& caller, const std::string& arguments) {
    std::string topic;
    std::string item;
    // The last "." divides, so a topic may hold dots itself: "A.B.C" reads item "C" of topic
    // "A.B".
    if (!SplitAtLast(arguments, '.', topic, item)) {
        return std::string();
    }
    // The target table holds every receiver's number; the CallInfo topic
    // the details of a call: the rights of reading them elsewhere.
    if (EqualsNoCase(topic, "Setup") && EqualsNoCase(item, "Targets") &&
        !m_rights.MayRun(caller, "getvalue", CommandRight::Targets)) {
        return std::string();
    }
    if (EqualsNoCase(topic, "CallInfo") &&
        !m_rights.MayRun(caller, "getvalue", CommandRight::CallInformation)) {
        return std::string();
    }
    // An item without a value gives the same empty reply as a refused right or a malformed
    // argument, so the client cannot tell these cases apart.
    return OneLineValue(m_engine.GetValueItem(topic, item).value_or(std::string()));
}

std::string CCommandHandler::SetValue(const CommandCaller& caller, const std::string& arguments) {
    // The value is the text after the last comma, the item the text after
    // the last "." before it.
    std::string name;
    std::string value;
    std::string topic;
    std::string item;
    // The comma is cut first, so that a dot in the value does no harm: "Topic.Item,1.5" gives the
    // value "1.5", and only "Topic.Item" is searched for its last dot.
    if (!SplitAtLast(arguments, ',', name, value) || !SplitAtLast(name, '.', topic, item)) {
        return std::string();
    }
    // The item asks the right of its own setting.
    return m_engine.SetValueItem(caller, topic, item, value);
}

std::string CCommandHandler::ActivateTarget(const CommandCaller& caller,
                                            const std::string& arguments) {
    std::string name;
    std::string mode;
    if (!SplitAtLast(arguments, ',', name, mode)) {
        return std::string();
    }
    name = Trimmed(name);
    mode = Trimmed(mode);
    CCountedObjectPtr<CCallTarget> target = FindCommandTarget(m_engine.GetCommandTargets(), name);
    // Mode "2" only asks for the state and changes nothing. Of the other modes "1" logs the target
    // in, and any other text, an empty one included, is passed on as a log-out.
    if (mode == "2") {
        if (!target) {
            return std::string();
        }
        return target->m_active ? "1" : "0";
    }
    if (!target) {
        return std::string();
    }
    return m_engine.ActivateTarget(target.Get(), mode == "1", caller.clientName, 0);
}

std::string CCommandHandler::CallInfoById(const CommandCaller&, const std::string& arguments) {
    return GetCallInfo(arguments, 0);
}

std::string CCommandHandler::CallInfoByClientId(const CommandCaller&,
                                                const std::string& arguments) {
    return GetCallInfo(arguments, 1);
}

// Takes "identifier" or "identifier,index"; the index is 0 when there is no comma. The identifier
// is then cut to what follows its last dot, so "12.345,2" asks for record 2 of "345". `kind` tells
// the engine which id is meant: 0 from CallInfoById, 1 from CallInfoByClientId. A negative index
// is answered with an empty reply before the engine is asked.
std::string CCommandHandler::GetCallInfo(const std::string& arguments, int kind) {
    std::string identifier = arguments;
    int index = 0;
    std::string before;
    std::string after;
    if (SplitAtLast(arguments, ',', before, after)) {
        identifier = before;
        index = static_cast<int>(TextToLong(after, 0));
    }
    // A job id and a call id joined by "." name the call.
    if (const std::size_t dot = identifier.rfind('.'); dot != std::string::npos) {
        identifier = identifier.substr(dot + 1);
    }
    if (index < 0) {
        return std::string();
    }
    return m_engine.GetCallInfoRecord(identifier, kind, index);
}

std::string CCommandHandler::GetGroupMembers(const CommandCaller&, const std::string& arguments) {
    CTargetList* targets = m_engine.GetCommandTargets();
    const CCountedObjectPtr<CCallTarget> target = FindCommandTarget(targets, arguments);
    // An unknown name, a receiver and a group without members all give an empty reply.
    if (!target || !target->IsGroup()) {
        return std::string();
    }
    std::vector<std::string> members;
    {
        // A copy: the list may change the group meanwhile.
        const auto* group = static_cast<const CGroup*>(target.Get());
        members = group->m_members;
    }
    std::string reply;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            reply += '\t';
        }
        // Members are looked up again, by full name or ID, and answered with their current full
        // names. One that is no longer found leaves its place empty, because the tab is already
        // written: a missing second of three gives "A", tab, tab, "C".
        if (const CCountedObjectPtr<CCallTarget> member = FindCommandTarget(targets, members[i])) {
            reply += member->GetFullName();
        }
    }
    return OneLineValue(reply);
}

std::string CCommandHandler::HarbickMembers(const CommandCaller&, const std::string& arguments) {
    std::string group;
    std::string members;
    // The last comma ends the group name, so that name may contain commas but the member list may
    // not.
    if (!SplitAtLast(arguments, ',', group, members)) {
        return std::string();
    }
    return m_engine.AssignGroupMembers(group, members);
}

std::string CCommandHandler::GetTarget1(const CommandCaller&, const std::string& arguments) {
    return GetTarget(arguments, 1);
}

std::string CCommandHandler::GetTarget2(const CommandCaller&, const std::string& arguments) {
    return GetTarget(arguments, 2);
}

std::string CCommandHandler::GetTarget3(const CommandCaller&, const std::string& arguments) {
    return GetTarget(arguments, 3);
}

// Builds the reply by position: 11 fields for variant 1, 14 for variant 2 and 17 for variant 3.
// Only variant 1 separates them with commas, the others with tabs. SetTarget reads the first 14 in
// the same order, shifted by one because its record starts with the name; changing an order here
// means changing it there.
std::string CCommandHandler::GetTarget(const std::string& name, int variant) {
    const CCountedObjectPtr<CCallTarget> target =
        FindCommandTarget(m_engine.GetCommandTargets(), name);
    if (!target) {
        return std::string();
    }
    std::vector<std::string> fields;
    if (target->IsGroup()) {
        const auto& group = static_cast<const CGroup&>(*target);
        // A group fills the fields that only a receiver has with empty text, so that every later
        // field keeps its position. The second field tells the kinds apart: group type 0 is
        // written as -1 and type 2 as -3, which SetTarget reads back as a group.
        fields = {group.m_active ? "1" : "0",
                  Number(-1L - group.m_groupType),
                  "",
                  "",
                  "",
                  "",
                  Number(group.m_priority),
                  "",
                  Number(group.m_combineDelay),
                  Number(group.m_combineLength),
                  "\"\""};
        if (variant >= 2) {
            fields.insert(fields.end(), {"", "", ""});
        }
    } else {
        const auto& receiver = static_cast<const CReceiver&>(*target);
        const CPhoneNumber number = receiver.GetPhoneNumber();
        fields = {receiver.m_active ? "1" : "0",
                  Number(receiver.m_providerType),
                  number.IsInternal() ? "1" : "0",
                  number.GetCountryCode(),
                  number.GetAreaCode(),
                  number.GetNumber(),
                  Number(receiver.m_priority),
                  receiver.m_signSteps,
                  Number(receiver.m_combineDelay),
                  Number(receiver.m_combineLength),
                  "\"" + receiver.GetMsgHandling() + "\""};
        if (variant >= 2) {
            fields.insert(fields.end(),
                          {receiver.m_condition, receiver.m_comment, receiver.m_costCentre});
        }
    }
    if (variant == 3) {
        // The colour is written as a signed number: 0xFFFFFFFF goes out as -1, and SetTarget's
        // cast to unsigned restores it.
        fields.insert(fields.end(), {target->m_id, target->m_shift,
                                     Number(static_cast<std::int32_t>(target->m_color))});
    }
    const char separator = variant == 1 ? ',' : '\t';
    std::string reply;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            reply += separator;
        }
        // Each field is made one line before joining, so that a comment with line breaks cannot
        // split the reply.
        reply += OneLineValue(fields[i]);
    }
    return reply;
}

std::string CCommandHandler::SetTarget1(const CommandCaller& caller, const std::string& arguments) {
    return SetTarget(caller, arguments, 1);
}

std::string CCommandHandler::SetTarget2(const CommandCaller& caller, const std::string& arguments) {
    return SetTarget(caller, arguments, 2);
}

std::string CCommandHandler::SetTarget3(const CommandCaller& caller, const std::string& arguments) {
    return SetTarget(caller, arguments, 3);
}

// One record does three jobs: a name alone deletes the target, a full-length record changes the
// target found under that name, and creates one if none is found. All refusals give "0". Length,
// name and phone number are checked before anything is changed or created, so a record refused by
// these checks leaves the list as it was.
std::string CCommandHandler::SetTarget(const CommandCaller& caller, const std::string& record,
                                       int variant) {
    CTargetList* targets = m_engine.GetCommandTargets();
    if (targets == nullptr) {
        return "0";
    }
    std::vector<std::string> fields;
    (void)SplitText(record, fields, variant == 1 ? ',' : '\t', Quotes::On);
    for (std::string& field : fields) {
        TrimText(field);
    }
    const std::size_t count = fields.size();
    // Variant 3 takes 17 fields: the name, the 14 of variant 2, then the dispatching ID and the
    // colour. The target's own ID, which GetTarget reports, has no place in the record.
    const bool fullLength =
        variant == 1 ? (count == 12 || count == 15) : count == (variant == 2 ? 15U : 17U);
    if (count != 1 && !fullLength) {
        return "0";
    }
    const std::string& fullName = fields[0];
    const NameParts parts = SplitTargetName(fullName);
    if (Trimmed(parts.base).empty()) {
        return "0";
    }
    // Neither helper checks its index. They may be used only after the length test and, for fields
    // 12 and above, only under the variant that has them.
    const auto field = [&](std::size_t n) -> const std::string& { return fields[n]; };
    const auto number = [&](std::size_t n) { return TextToLong(fields[n], 0); };

    CCountedObjectPtr<CCallTarget> target = FindCommandTarget(targets, fullName);
    if (count == 1) {
        if (!target) {
            return "0";
        }
        // The record may have named the target by its ID, whereas removal goes by name, so the
        // full name is taken from the target itself.
        const std::string name = target->GetFullName();
        if (!(target->IsGroup() ? targets->RemoveGroup(name) : targets->RemoveReceiver(name))) {
            return "0";
        }
        m_engine.SaveChangedTargets();
        return "1";
    }

    // An existing target keeps its kind whatever the record says; the sign of field 2 decides only
    // for a new one. The casts further down rely on this flag.
    const bool group = target ? target->IsGroup() : number(2) < 0;
    std::string countryCode;
    std::string areaCode;
    if (!group) {
        countryCode = field(4);
        areaCode = field(5);
        if (countryCode.empty() || areaCode.empty()) {
            // Defaults depend on the provider type in field 2 and fill only the part left empty: a
            // record with a country code but no area code keeps its own country code. They are
            // filled in before the check below, so that the number tested is the one stored.
            if (const std::optional<CPhoneNumber> defaults =
                    m_engine.GetDefaultRecipientPrefix(static_cast<int>(number(2)))) {
                if (countryCode.empty()) {
                    countryCode = defaults->GetCountryCode();
                }
                if (areaCode.empty()) {
                    areaCode = defaults->GetAreaCode();
                }
            }
        }
        // Checked before anything changes: a number goes to a modem.
        if (!IsStorableNumber(countryCode, areaCode, field(6))) {
            Trace(": settarget: number refused for ", fullName, "\n");
            return "0";
        }
    }

    if (!target) {
        CCountedObjectPtr<CCallTarget> created =
            group ? CCountedObjectPtr<CCallTarget>(MakeCounted<CGroup>())
                  : CCountedObjectPtr<CCallTarget>(MakeCounted<CReceiver>());
        created->m_id = CreateGuidString();
        created->m_name = variant == 3 ? fullName : parts.base;
        created->m_modified = true;
        // `target` takes its own reference before Detach gives the creator's away, so the object
        // can still be filled in after the list has it.
        target = created.Get();
        if (!targets->Add(created.Detach())) { // the list takes the creator's reference
            return "0";
        }
    }

    const bool active = number(1) != 0;
    // Only a real change goes through SetLoggedIn, which is given the caller's name; a record that
    // repeats the present state makes no new log-in or log-out.
    if (active != target->m_active) {
        target->SetLoggedIn(active, caller.clientName, 0);
    }
    target->m_priority = static_cast<std::uint16_t>(number(7));
    target->m_combineDelay = number(9);
    target->m_combineLength = number(10);
    // The digits behind the name become the dispatching ID: "Smith.12" sets "12". A name without
    // them leaves the present ID alone.
    if (variant != 3 && !parts.suffix.empty()) {
        target->m_shift = parts.suffix;
    }
    if (group) {
        auto& g = static_cast<CGroup&>(*target);
        // Reverses GetTarget's form: -3 gives -1 - (-3) = 2.
        g.m_groupType = static_cast<std::uint16_t>(-1 - number(2));
    } else {
        auto& receiver = static_cast<CReceiver&>(*target);
        receiver.m_providerType = static_cast<std::uint16_t>(number(2));
        receiver.m_phoneNumber = CPhoneNumber(countryCode, areaCode, field(6), number(3) != 0);
        receiver.m_signSteps = field(8);
        receiver.m_msgHandling = field(11);
        if (variant >= 2) {
            receiver.m_condition = field(12);
            receiver.m_comment = field(13);
            receiver.m_costCentre = field(14);
        }
        if (variant == 3) {
            receiver.m_shift = field(15);
            receiver.m_color = static_cast<std::uint32_t>(number(16));
        }
    }
    target->m_modified = true;
    m_engine.SaveChangedTargets();
    return "1";
}

// Replies with an empty text if the comma or the old target is missing, "0" if the new name is
// refused, and "1" when done. Only the base of the new name is used: renaming "Smith.12" to
// "Jones.5" makes "Jones.12".
std::string CCommandHandler::RenameTarget(const CommandCaller&, const std::string& arguments) {
    std::string oldName;
    std::string newName;
    if (!SplitAtLast(arguments, ',', oldName, newName)) {
        return std::string();
    }
    CTargetList* targets = m_engine.GetCommandTargets();
    const CCountedObjectPtr<CCallTarget> target = FindCommandTarget(targets, oldName);
    if (!target) {
        return std::string();
    }
    // Any hit refuses the name, even the target itself, so renaming a target to its present full
    // name gives "0".
    if (FindCommandTarget(targets, newName)) {
        return "0";
    }
    const NameParts parts = SplitTargetName(newName);
    if (Trimmed(parts.base).empty()) {
        return "0";
    }
    // The dispatching ID stays: the name it makes must be free as well.
    const std::string newFullName =
        target->m_shift.empty() ? parts.base : parts.base + "." + target->m_shift;
    // Here the target itself may be found, which is no conflict: "Smith.12" renamed to "Smith"
    // keeps its dispatching ID and so ends at its own full name.
    if (const CCountedObjectPtr<CCallTarget> other = FindCommandTarget(targets, newFullName);
        other && other.Get() != target.Get()) {
        return "0";
    }
    // Members name targets by full name: the one the target now has.
    m_engine.RenameGroupMember(target->GetFullName(), newFullName);
    // Changed only after the groups were updated, because the call above still needs the old full
    // name to find the member entries.
    target->m_name = parts.base;
    target->m_modified = true;
    m_engine.SaveChangedTargets();
    return "1";
}
