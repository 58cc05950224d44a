// Everything the server can call is a call target: a receiver (one person
// or device reached through one provider type) or a group of targets.
// CCallTarget holds what both share: identity, names, priority, the
// logged-in state, the shift, the colour, the selection condition, message
// combining, call timing and the options every call to the target inherits.
//
// All targets live in the one CTargetList; calls and tree nodes hold copies,
// never the list's objects, and test any pointer taken from a list with
// IsValidCallTarget before use.
#pragma once

#include <cstdint>
#include <string>

#include "base/counted_object.h"
#include "base/val_directory.h"
#include "platform/ole_date.h"
#include "server/model/call_timing.h"

class CArchive;
class CSection;
class CGroup;

class CCallTarget : public CCountedObject {
    DECLARE_RUNTIME_CLASS(CCallTarget)

public:
    // Answers of the dispatch check.
    enum DispatchAnswer {
        kDispatchGoOn = 0,
        kDispatchNot = 1,
        kDispatchDelay = 2,
        kDispatchShift = 3
    };

    CCallTarget();
    CCallTarget(const CCallTarget& other);
    CCallTarget& operator=(const CCallTarget& other);
    ~CCallTarget() override = default;

    // Every member back to its default (priority: the engine's present default).
    void Reset();

    // Copies the common part, the modified flag and section number included;
    // a copy onto itself does nothing.
    virtual void Copy(const CCallTarget& other);
    // The own priority, or the engine's default when it is 0.
    [[nodiscard]] virtual std::uint16_t GetPriority() const;
    // Announces the target's login state (groups announce nothing).
    virtual void SendEvent(int reason);
    [[nodiscard]] virtual bool IsGroup() const = 0;
    // A group of type 1, 2 or 3.
    [[nodiscard]] virtual bool HasGroupType() const = 0;
    // The name and a medium mark.
    [[nodiscard]] virtual std::string GetListName() const = 0;
    // The target's line of the target table, ending in CR LF.
    [[nodiscard]] virtual std::string GetExportLine() const = 0;

    // Name, or name "." shift.
    [[nodiscard]] std::string GetFullName() const;
    // The ID, else the full name without a leading "~".
    [[nodiscard]] std::string GetId() const;

    // Logs the target in or out: a change is recorded by the engine; an
    // event goes out when logging in, or out with reason 0 or 1; logging
    // out always ends the target's pending calls.
    void SetLoggedIn(bool loggedIn, const std::string& who, int reason);
    // TRUE when the target takes part: an empty condition, a non-zero
    // value, or a condition that fails to evaluate (which is traced).
    [[nodiscard]] bool CheckCondition() const;
    // The dispatch check of the call start (see DispatchAnswer).
    [[nodiscard]] int RequestDelayedDelivery(const CGroup* parent, const CValDirectory* values,
                                             const CValDirectory* attributes,
                                             const COleDateTime& earliest,
                                             COleDateTime& earliestChanged) const;

    // The status-file record of the common part.
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    // The settings keys of the common part in the section "Receiver%d" or
    // "Group%d"; writing leaves out values equal to their defaults.
    void ReadSettings(const CSection& section);
    void WriteSettings(CSection& section) const;

    // Members.
    bool m_modified = true;
    std::int32_t m_sectionNumber = -1;
    std::string m_id;
    std::string m_name;
    std::string m_comment;
    std::string m_costCentre;
    std::uint16_t m_priority = 0; // 0: the engine's default
    bool m_active = true;
    std::string m_shift;
    std::uint32_t m_color = 0xFFFFFF;
    std::string m_condition;
    std::uint32_t m_optionMask = 0;
    std::uint32_t m_optionPreset = 0;
    std::int32_t m_combineDelay = 0;
    std::int32_t m_combineLength = 160;
    std::string m_combineTimeMask;
    CCallTimingArray m_callTiming;
    std::uint32_t m_logFlags = 3;
    std::string m_logInfoTemplate;
};

// The live-object check for CCallTarget and every class derived from it.
[[nodiscard]] bool IsValidCallTarget(const CCallTarget* target);

// The user trace "Expressions": condition errors go to it.
inline constexpr std::uint32_t kTraceCategoryExpressions = 0x40000;
