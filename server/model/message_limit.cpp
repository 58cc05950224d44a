/*
 * Decides whether a message is suppressed because one with the same key passed recently.
 * CMessageLimitLists::Check hands the current settings to each active list and asks it; the list
 * drops its expired limits, lets the first limit that recognises the key decide, and otherwise
 * creates a limit and lets the message pass. Asking therefore changes state: it can create limits,
 * restart deadlines and lower priorities. Explicit limits come in through Add and are only
 * consulted, never created by a message.
 */
#include "server/model/message_limit.h"

#include "base/profile.h"
#include "base/regexp.h"

IMPLEMENT_CREATABLE_CLASS(CMessageLimit, CCountedObject)

std::string GetMessageLimitKey(const std::string& text, const std::string& filter) {
    if (filter.empty()) {
        return text;
    }
    // With the filter "([a-z]+) failed ([0-9]+)" the text "disk failed 12" gives the key "disk12",
    // so texts that differ only outside the groups share one limit.
    CRegExp expression(filter);
    if (!expression.IsValid() || !expression.Match(text)) {
        return text;
    }
    return expression.Substitute("\\1\\2\\3\\4\\5\\6\\7\\8\\9");
}

void CMessageLimit::Create(bool follow, std::int32_t priority, const std::string& text,
                           const std::string& filter, std::uint32_t milliseconds) {
    m_follow = follow;
    m_priority = priority;
    m_filter = filter;
    m_key = GetMessageLimitKey(text, filter);
    m_deadline.Start(milliseconds);
}

int CMessageLimit::Check(std::int32_t priority, const std::string& text,
                         std::int32_t renewMilliseconds) {
    // The text is reduced with the limit's own filter, so it is compared in the same form as the
    // stored key.
    if (GetMessageLimitKey(text, m_filter) != m_key) {
        return kNotThisLimit;
    }
    const auto renew = [&] {
        if (renewMilliseconds > 0) {
            m_deadline.Start(static_cast<std::uint32_t>(renewMilliseconds));
        }
    };
    // An expired limit lets the message through and takes over its priority as the new threshold,
    // except that 0 stays 0 and goes on suppressing everything once the deadline is renewed.
    if (m_deadline.IsRunning() && m_deadline.IsExpired()) {
        if (m_priority != 0) {
            m_priority = priority;
        }
        renew();
        return kPass;
    }
    // A smaller number is more urgent, and an equal one does not pass: at threshold 5, priorities
    // 5 and 7 are suppressed and 3 passes. The -1 exception lets a limit without a threshold pass
    // its first message.
    if (m_priority == 0 || (priority >= m_priority && m_priority != -1)) {
        return kSuppress;
    }
    // A following limit tightens with each message passed: after 3 gets past 5, another 3 is
    // suppressed. A fixed limit stays at 5 and lets each 3 through.
    if (m_follow) {
        m_priority = priority;
    }
    renew();
    return kPass;
}

void CMessageLimitList::SetParameters(std::int32_t priority, const std::string& filter,
                                      std::int32_t seconds) {
    m_priority = priority;
    m_filter = filter;
    m_milliseconds = seconds * 1000;
    // An empty filter leaves the limits' own filters alone, which the explicit lists depend on.
    if (!filter.empty()) {
        for (CMessageLimit* limit : m_limits) {
            limit->m_filter = filter;
        }
    }
}

bool CMessageLimitList::IsLimited(std::int32_t priority, const std::string& text) {
    // Done first, so that a limit whose time is up cannot decide and its key starts afresh below.
    RemoveExpired();
    for (CMessageLimit* limit : m_limits) {
        switch (limit->Check(priority, text, m_milliseconds)) {
        case CMessageLimit::kSuppress:
            return true;
        case CMessageLimit::kPass:
            return false;
        // kNotThisLimit: the key belongs to another limit, so the search goes on.
        default:
            break;
        }
    }
    // No limit is left behind for an empty text, nor when the list has no time set.
    if (text.empty() || m_milliseconds == 0) {
        return false;
    }
    CCountedObjectPtr<CMessageLimit> limit = MakeCounted<CMessageLimit>();
    // With -1 the new limit starts at this message's priority and follows later ones; otherwise
    // the list's fixed priority is the threshold. A fixed 0 suppresses every repeat until the
    // deadline.
    if (m_priority == -1) {
        limit->Create(true, priority, text, m_filter, static_cast<std::uint32_t>(m_milliseconds));
    } else {
        limit->Create(false, m_priority, text, m_filter,
                      static_cast<std::uint32_t>(m_milliseconds));
    }
    m_limits.push_back(std::move(limit));
    return false;
}

void CMessageLimitList::RemoveExpired() {
    std::erase_if(m_limits,
                  [](const CCountedObjectPtr<CMessageLimit>& limit) { return limit->IsExpired(); });
}

MessageLimitSettings ReadMessageLimitSettings(const CProfile& settings) {
    // A default-constructed object supplies the fallback for absent times and priorities, so those
    // defaults are kept only in the struct.
    const MessageLimitSettings defaults;
    MessageLimitSettings read;
    const auto get = [&settings](const char* key, int defaultValue) {
        return settings.GetInt("Settings", key, defaultValue);
    };
    read.generalActive = get("MsgLimitGeneralActive", 0) != 0;
    read.generalTime = get("MsgLimitGeneralTime", defaults.generalTime);
    read.generalPriority = get("MsgLimitGeneralPriority", defaults.generalPriority);
    read.messageActive = get("MsgLimitMessageActive", 0) != 0;
    read.messageTime = get("MsgLimitMessageTime", defaults.messageTime);
    read.messagePriority = get("MsgLimitMessagePriority", defaults.messagePriority);
    read.messageFilter = settings.GetString("Settings", "MsgLimitMessageFilter", "");
    read.targetActive = get("MsgLimitTargetActive", 0) != 0;
    read.targetTime = get("MsgLimitTargetTime", defaults.targetTime);
    read.targetPriority = get("MsgLimitTargetPriority", defaults.targetPriority);
    return read;
}

int CMessageLimitLists::Check(const MessageLimitSettings& settings, std::int32_t priority,
                              const std::string& targetFullName, const std::string& messageText) {
    if (settings.generalActive && !messageText.empty()) {
        m_general.SetParameters(settings.generalPriority, std::string(), settings.generalTime);
        // The constant key makes all messages share a single limit, whatever their text or target.
        if (m_general.IsLimited(priority, "*")) {
            return kGeneral;
        }
    }
    if (settings.messageActive && !messageText.empty()) {
        m_message.SetParameters(settings.messagePriority, settings.messageFilter,
                                settings.messageTime);
        // A message suppressed here has already been counted by the general list, which may have
        // created or renewed its limit.
        if (m_message.IsLimited(priority, messageText)) {
            return kMessage;
        }
    }
    if (settings.targetActive) {
        m_target.SetParameters(settings.targetPriority, std::string(), settings.targetTime);
        if (m_target.IsLimited(priority, targetFullName)) {
            return kTarget;
        }
    }
    if (m_explicitMessage.GetCount() > 0) {
        // Zero time keeps IsLimited from creating or renewing limits here, and the empty filter
        // preserves the one given to Add. The priority 0 has no effect, as it is used only for new
        // limits.
        m_explicitMessage.SetParameters(0, std::string(), 0);
        if (m_explicitMessage.IsLimited(priority, messageText)) {
            return kExplicit;
        }
    }
    if (m_explicitTarget.GetCount() > 0) {
        m_explicitTarget.SetParameters(0, std::string(), 0);
        if (m_explicitTarget.IsLimited(priority, targetFullName)) {
            return kExplicit;
        }
    }
    return kNone;
}

bool CMessageLimitLists::Add(int type, std::int32_t priority, const std::string& key,
                             const std::string& filter, std::int32_t seconds) {
    CMessageLimitList* list = type == 2   ? &m_explicitMessage
                              : type == 3 ? &m_explicitTarget
                                          : nullptr;
    if (list == nullptr) {
        return false;
    }
    CCountedObjectPtr<CMessageLimit> limit = MakeCounted<CMessageLimit>();
    // Priority -1 creates a limit with no threshold yet; the first matching message passes and
    // sets it. Zero or negative seconds become a deadline of 0, which counts as expired.
    limit->Create(priority == -1, priority, key, filter,
                  static_cast<std::uint32_t>(seconds > 0 ? seconds : 0) * 1000U);
    list->Append(std::move(limit));
    return true;
}

void CMessageLimitLists::RemoveExpired() {
    // Check prunes only the lists it asks, so this also clears limits left in a list whose setting
    // has since been switched off.
    for (CMessageLimitList* list :
         {&m_general, &m_message, &m_target, &m_explicitMessage, &m_explicitTarget}) {
        list->RemoveExpired();
    }
}
