// The one list of all call targets of the server, receivers and groups in
// the order they were added (the loader adds all receivers, then all
// groups). The list owns its targets: removing one deletes it. Every
// operation holds the list's lock for its whole run; a target handed out by
// a search is not locked and is used on the thread that owns the
// configuration.
//
// A walk that meets an entry which is no longer a live target (deleted
// behind the list's back) passes over it and goes on with the next.
//
// Finding a target by telephone number only recognises who sent a
// message; it is no proof of identity and grants nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "platform/critical_section.h"
#include "server/model/call_target.h"

class CProfile;
class CReceiver;

class CTargetList {
public:
    // FindByName modes (bits).
    static constexpr int kByFullName = 1;
    static constexpr int kById = 2;
    static constexpr int kByFullNameOrId = 3;

    CTargetList() = default;
    CTargetList(const CTargetList&) = delete;
    CTargetList& operator=(const CTargetList&) = delete;
    ~CTargetList();

    // Takes over the creator's reference; false (and the target released)
    // for a pointer that is not a live target.
    bool Add(CCallTarget* target);

    // Bit 1: the full name equals the name, or, for a name holding "/",
    // ends with it; bit 2: GetId equals the name. Exact and case-sensitive.
    [[nodiscard]] CCallTarget* FindByName(const std::string& name, int mode);
    [[nodiscard]] CReceiver* FindByNumber(const std::string& number);
    // The first receiver behind `start` (from the head when null) whose
    // call number, as its provider formats it, is the number, or the number
    // behind "00" or "+". A receiver without a call number never matches;
    // none when `start` is not in the list.
    [[nodiscard]] CReceiver* FindByNumberFrom(const CReceiver* start, const std::string& number);

    // Removes the receiver of that full name and its first entry in every
    // group; false when there is no such target or it is a group.
    bool RemoveReceiver(const std::string& fullName);
    // Removes the group of that full name; member entries naming it stay.
    bool RemoveGroup(const std::string& fullName);
    [[nodiscard]] int GetReceiverCount();
    [[nodiscard]] int GetCount();
    void RemoveAll();
    // Takes over the creator's references and puts the targets in place of
    // the list's contents in one step under the lock, so a lookup on another
    // thread finds the old list or the new one, never an empty one. Entries
    // that are not live targets are left out.
    void ReplaceAll(std::vector<CCallTarget*> targets);
    // The live targets in list order, each with a reference of its own.
    [[nodiscard]] std::vector<CCountedObjectPtr<CCallTarget>> GetSnapshot();

    // The list names of the groups and of the receivers joined by "|",
    // and every export line, as the "Setup" items "Groups", "Receivers"
    // and "Targets".
    void PublishLists();

    // The configuration's targets: sections "Receiver%d" then "Group%d"
    // numbered from 1, at most the given counts, up to the first section
    // without a name. The read targets replace the list's contents; a
    // target without ID gets a new GUID and stays marked modified. Then
    // publishes the lists. Returns the number of targets read.
    int LoadFromSettings(CProfile& settings, int maxReceivers, int maxGroups);
    // Every target back into numbered sections, surplus sections removed;
    // clears the modified flags. False when the file could not be written.
    bool SaveToSettings(CProfile& settings);

private:
    [[nodiscard]] bool Matches(const CCallTarget& target, const std::string& name, int mode) const;
    [[nodiscard]] std::string CallNumber(const CReceiver& receiver) const;
    void Delete(CCallTarget* target);

    CCriticalSection m_lock;
    std::vector<CCallTarget*> m_targets;
};
