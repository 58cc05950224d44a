/*
 * Implements the state and behaviour that receivers and groups share. Reset, Copy, the archive
 * pair and the settings pair each list the members by hand, so a new member has to be added to
 * each of them that should carry it. Several methods lean on the engine services: for the default
 * priority, the value store that evaluates conditions, the time rules for dispatch and the ending
 * of calls at logout. Full name and ID are derived on each request and not stored, so a change of
 * name or shift shows at once.
 */
#include "server/model/call_target.h"

#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/archive.h"
#include "server/model/engine_services.h"

IMPLEMENT_RUNTIME_CLASS(CCallTarget, CCountedObject)

bool IsValidCallTarget(const CCallTarget* target) {
    return IsValidObject(target, RUNTIME_CLASS(CCallTarget));
}

CCallTarget::CCallTarget() {
    // Reads the engine's default priority, so the engine services must be available before any
    // target is constructed.
    Reset();
}

CCallTarget::CCallTarget(const CCallTarget& other) : CCountedObject(other) {
    // The qualified name states that only the common part is copied: during base construction a
    // virtual call would not reach a derived Copy, so a derived class must copy its own members.
    CCallTarget::Copy(other);
}

CCallTarget& CCallTarget::operator=(const CCallTarget& other) {
    // Here the call is virtual, so assigning through a base reference runs the derived class's
    // Copy.
    Copy(other);
    return *this;
}

void CCallTarget::Reset() {
    m_modified = true;
    m_sectionNumber = -1;
    m_id.clear();
    m_name.clear();
    m_comment.clear();
    m_costCentre.clear();
    m_priority = GetEngineServices().GetSettings().priorityDefault;
    m_active = true;
    m_shift.clear();
    m_color = 0xFFFFFF;
    m_condition.clear();
    m_optionMask = 0;
    m_optionPreset = 0;
    m_combineDelay = 0;
    m_combineLength = 160;
    m_combineTimeMask.clear();
    m_callTiming.clear();
    m_logFlags = 3;
    m_logInfoTemplate.clear();
}

void CCallTarget::Copy(const CCallTarget& other) {
    if (&other == this) {
        return;
    }
    // The modified flag and section number travel too, so a copy of an unsaved target also counts
    // as modified.
    m_modified = other.m_modified;
    m_sectionNumber = other.m_sectionNumber;
    m_id = other.m_id;
    m_name = other.m_name;
    m_comment = other.m_comment;
    m_costCentre = other.m_costCentre;
    m_priority = other.m_priority;
    m_active = other.m_active;
    m_shift = other.m_shift;
    m_color = other.m_color;
    m_condition = other.m_condition;
    m_optionMask = other.m_optionMask;
    m_optionPreset = other.m_optionPreset;
    m_combineDelay = other.m_combineDelay;
    m_combineLength = other.m_combineLength;
    m_combineTimeMask = other.m_combineTimeMask;
    m_callTiming = other.m_callTiming;
    m_logFlags = other.m_logFlags;
    m_logInfoTemplate = other.m_logInfoTemplate;
}

std::uint16_t CCallTarget::GetPriority() const {
    // Zero is resolved on each call, so such a target follows a later change of the engine's
    // default.
    return m_priority != 0 ? m_priority : GetEngineServices().GetSettings().priorityDefault;
}

void CCallTarget::SendEvent(int /*reason*/) {}

std::string CCallTarget::GetFullName() const {
    // Name "Desk" with shift "Night" gives "Desk.Night"; without a shift there is no dot.
    return m_shift.empty() ? m_name : m_name + "." + m_shift;
}

std::string CCallTarget::GetId() const {
    if (!m_id.empty()) {
        return m_id;
    }
    std::string fullName = GetFullName();
    // Only one leading "~" is dropped, and only from a derived ID: "~Desk" with shift "Night"
    // gives "Desk.Night", while an explicit m_id is returned unchanged.
    if (!fullName.empty() && fullName.front() == '~') {
        fullName.erase(0, 1);
    }
    return fullName;
}

void CCallTarget::SetLoggedIn(bool loggedIn, const std::string& who, int reason) {
    PageEngineServices& engine = GetEngineServices();
    // Repeating the present state writes no log entry and leaves the modified flag alone, but the
    // event and the ending of calls below do not depend on a change.
    if (loggedIn != m_active) {
        m_active = loggedIn;
        m_modified = true;
        engine.WriteLogInOutLog(who, m_name, loggedIn);
    }
    if (loggedIn || reason == 0 || reason == 1) {
        SendEvent(reason);
    }
    // Runs even if the target was logged out already, so calls still pending under its ID are
    // ended on every logout request.
    if (!loggedIn) {
        engine.EndCallsOfTarget(false, GetId(), "logout", nullptr);
    }
}

bool CCallTarget::CheckCondition() const {
    if (m_condition.empty()) {
        return true;
    }
    PageEngineServices& engine = GetEngineServices();
    CDataValueStorage& store = engine.GetValueStorage();
    // The variables live in the store shared by all targets. The lock spans setting and
    // evaluating, otherwise another thread could replace $RECEIVER between the two and the
    // condition would be judged for the wrong target.
    ScopedLock evaluation(store.GetEvaluationLock());
    store.SetVariable("$RECEIVER", m_name);
    store.SetVariableInt("$PRIORITY", m_priority);
    std::int32_t value = 0;
    // A faulty condition lets the target take part: a typing error leads to a trace line, not to
    // silently missing calls.
    if (!store.EvaluateInt(m_condition, value)) {
        TraceCategoryPrintf(kTraceCategoryExpressions, "%s: Script(%s) ERROR: %s\n",
                            engine.GetProgramName().c_str(), m_condition.c_str(),
                            store.GetLastErrorText().c_str());
        return true;
    }
    return value != 0;
}

int CCallTarget::RequestDelayedDelivery(const CGroup* parent, const CValDirectory* values,
                                        const CValDirectory* attributes,
                                        const COleDateTime& earliest,
                                        COleDateTime& earliestChanged) const {
    std::string noDispatch;
    // A job attribute NODISPATCH of "1" skips the time rules, while "0" acts as if it were absent.
    // On this path earliestChanged is not written, so the caller must preset it.
    if (attributes != nullptr && attributes->Lookup("NODISPATCH", noDispatch) &&
        TextToLong(noDispatch) != 0) {
        return kDispatchGoOn;
    }
    return GetEngineServices().HandleTimeCmdDelay(*this, parent, values, m_shift, m_priority,
                                                  earliest, earliestChanged);
}

void CCallTarget::Store(CArchive& archive) const {
    // The record has no field names, so order and width are the format: any change here must be
    // made in Load at the same place, and it makes records already written unreadable.
    archive.WriteString(m_id);
    archive.WriteString(m_name);
    archive.WriteString(m_comment);
    archive.WriteString(m_costCentre);
    archive.WriteUInt16(m_priority);
    archive.WriteUInt8(m_active ? 1 : 0);
    archive.WriteString(m_shift);
    archive.WriteUInt32(m_color);
    archive.WriteString(m_condition);
    archive.WriteUInt32(m_optionMask);
    archive.WriteUInt32(m_optionPreset);
    archive.WriteInt32(m_combineDelay);
    archive.WriteInt32(m_combineLength);
    archive.WriteString(m_combineTimeMask);
    archive.WriteUInt32(m_logFlags);
    archive.WriteString(m_logInfoTemplate);
}

void CCallTarget::Load(CArchive& archive) {
    // Reads in exactly the order of Store. Modified flag, section number and call timing are not
    // in the record and keep the values they had before.
    m_id = archive.ReadString();
    m_name = archive.ReadString();
    m_comment = archive.ReadString();
    m_costCentre = archive.ReadString();
    m_priority = archive.ReadUInt16();
    m_active = archive.ReadUInt8() != 0;
    m_shift = archive.ReadString();
    m_color = archive.ReadUInt32();
    m_condition = archive.ReadString();
    m_optionMask = archive.ReadUInt32();
    m_optionPreset = archive.ReadUInt32();
    m_combineDelay = archive.ReadInt32();
    m_combineLength = archive.ReadInt32();
    m_combineTimeMask = archive.ReadString();
    m_logFlags = archive.ReadUInt32();
    m_logInfoTemplate = archive.ReadString();
}

void CCallTarget::ReadSettings(const CSection& section) {
    const std::uint16_t defaultPriority = GetEngineServices().GetSettings().priorityDefault;
    m_id = section.GetString("ID");
    m_name = section.GetString("Name");
    m_comment = section.GetString("Comment");
    m_costCentre = section.GetString("CostCentre");
    // A missing key takes the engine's default of this moment, and the target then holds that
    // number instead of 0.
    m_priority = static_cast<std::uint16_t>(section.GetInt("Priority", defaultPriority));
    m_active = section.GetInt("Active", 1) != 0;
    m_shift = section.GetString("Shift");
    m_color = static_cast<std::uint32_t>(section.GetLong("Color", 0xFFFFFF));
    m_condition = section.GetString("Condition");
    m_combineDelay = section.GetLong("CombineDelay", 0);
    m_combineLength = section.GetLong("CombineLength", 160);
    m_combineTimeMask = section.GetString("CombineTimeMask");
}

void CCallTarget::WriteSettings(CSection& section) const {
    const std::uint16_t defaultPriority = GetEngineServices().GetSettings().priorityDefault;
    section.WriteString("ID", m_id, "");
    section.WriteString("Name", m_name, "");
    section.WriteString("Comment", m_comment, "");
    section.WriteString("CostCentre", m_costCentre, "");
    // The defaults here must equal those in ReadSettings, because a left-out key is read back as
    // the default. With an engine default of 5, a priority of 5 is left out and reads back as 5
    // only while that default stands.
    section.WriteIntDefault("Priority", m_priority, defaultPriority);
    section.WriteIntDefault("Active", m_active ? 1 : 0, 1);
    section.WriteString("Shift", m_shift, "");
    section.WriteLongDefault("Color", static_cast<std::int32_t>(m_color), 0xFFFFFF);
    section.WriteString("Condition", m_condition, "");
    section.WriteLongDefault("CombineDelay", m_combineDelay, 0);
    section.WriteLongDefault("CombineLength", m_combineLength, 160);
    section.WriteString("CombineTimeMask", m_combineTimeMask, "");
}
