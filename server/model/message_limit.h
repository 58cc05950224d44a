// Message limits keep a flood of equal messages from becoming a flood of
// calls: once a message of a key has passed, further messages of the key
// are suppressed for a while unless they are more urgent (a smaller
// priority number). A `CMessageLimit` stands for one key; a
// `CMessageLimitList` holds the limits of one kind; `CMessageLimitLists` is
// the engine's set of five lists and the check a job's tree builder asks.
//
// Deadlines are Tambrel deadlines (`CTimeout`), so tests move Tambrel's
// clock. None of the classes locks: the engine uses them on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/counted_object.h"
#include "comm/timeout.h"

class CProfile;

// The key of a text under a filter: the sub-matches 1 to 9 of the filter
// joined; the whole text when the filter is empty, does not compile or
// does not match.
[[nodiscard]] std::string GetMessageLimitKey(const std::string& text, const std::string& filter);

class CMessageLimit : public CCountedObject {
    DECLARE_CREATABLE_CLASS(CMessageLimit)

public:
    enum CheckAnswer { kNotThisLimit = 0, kSuppress = 1, kPass = 2 };

    CMessageLimit() = default;

    // The key of `text` under `filter`, the deadline started for `milliseconds`.
    void Create(bool follow, std::int32_t priority, const std::string& text,
                const std::string& filter, std::uint32_t milliseconds);
    // `renewMilliseconds` above 0 restarts the deadline of a passing message.
    [[nodiscard]] int Check(std::int32_t priority, const std::string& text,
                            std::int32_t renewMilliseconds);
    // A deadline of 0 counts as expired.
    [[nodiscard]] bool IsExpired() const {
        return !m_deadline.IsRunning() || m_deadline.IsExpired();
    }

    bool m_follow = false;
    // 0: every matching message is suppressed; -1: none yet, the next passes.
    std::int32_t m_priority = -1;
    std::string m_key;
    std::string m_filter;
    CTimeout m_deadline;
};

class CMessageLimitList {
public:
    CMessageLimitList() = default;
    CMessageLimitList(const CMessageLimitList&) = delete;
    CMessageLimitList& operator=(const CMessageLimitList&) = delete;
    ~CMessageLimitList() = default;

    // A filter that is not empty becomes every limit's filter (keys stay).
    void SetParameters(std::int32_t priority, const std::string& filter, std::int32_t seconds);
    // TRUE when the message is to be suppressed; the first message of a key
    // passes and, with a list time, leaves a limit behind.
    [[nodiscard]] bool IsLimited(std::int32_t priority, const std::string& text);
    void RemoveExpired();
    void Append(CCountedObjectPtr<CMessageLimit> limit) { m_limits.push_back(std::move(limit)); }
    [[nodiscard]] int GetCount() const { return static_cast<int>(m_limits.size()); }
    [[nodiscard]] CMessageLimit* GetAt(int index) const { return m_limits.at(index).Get(); }

private:
    std::vector<CCountedObjectPtr<CMessageLimit>> m_limits;
    std::int32_t m_priority = -1; // -1: each message's own
    std::int32_t m_milliseconds = 0;
    std::string m_filter;
};

// The engine's message-limit settings (section "Settings").
struct MessageLimitSettings {
    bool generalActive = false; // "MsgLimitGeneralActive"
    std::int32_t generalTime = 60;
    std::int32_t generalPriority = -1;
    bool messageActive = false; // "MsgLimitMessageActive"
    std::int32_t messageTime = 60;
    std::int32_t messagePriority = -1;
    std::string messageFilter;
    bool targetActive = false; // "MsgLimitTargetActive"
    std::int32_t targetTime = 60;
    std::int32_t targetPriority = -1;
};
[[nodiscard]] MessageLimitSettings ReadMessageLimitSettings(const CProfile& settings);

// The five lists in the order they are asked.
class CMessageLimitLists {
public:
    enum Kind { kNone = 0, kGeneral = 1, kMessage = 2, kTarget = 3, kExplicit = 4 };

    // 0 when no limit suppresses the message, else the kind of the first
    // list that does.
    [[nodiscard]] int Check(const MessageLimitSettings& settings, std::int32_t priority,
                            const std::string& targetFullName, const std::string& messageText);
    // Type 2 the explicit message list, type 3 the explicit target list;
    // priority -1 makes a limit that follows. False for another type.
    bool Add(int type, std::int32_t priority, const std::string& key, const std::string& filter,
             std::int32_t seconds);
    void RemoveExpired();

    CMessageLimitList m_general;
    CMessageLimitList m_message;
    CMessageLimitList m_target;
    CMessageLimitList m_explicitMessage;
    CMessageLimitList m_explicitTarget;
};
