// A thread-safe first-in first-out store of parsed XML documents for one
// producer side and one consumer side on any threads, with an optional
// bound (the oldest documents go) and a wake-up event for a consumer that
// sleeps until documents arrive.
//
// Thread contract: every operation takes the cache's lock for its whole
// run. The wake-up event is not owned; its owner attaches it before the
// threads start and keeps it alive as long as the cache. A consumer waits on
// the event, resets it, and pops until Pop answers false; Pop sets the
// event again while documents remain, so a second consumer wakes too. A
// popped document belongs to the taker's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "server/xml/xml_document.h"

class CXmlMessageBagCache {
public:
    CXmlMessageBagCache() = default;
    CXmlMessageBagCache(const CXmlMessageBagCache&) = delete;
    CXmlMessageBagCache& operator=(const CXmlMessageBagCache&) = delete;
    ~CXmlMessageBagCache() = default;

    // 0 or less: no bound. Above 0 the oldest documents go at once until
    // at most `limit` remain.
    void SetLimit(std::int32_t limit);
    [[nodiscard]] bool IsEmpty() const;
    // Appends, sets the event, and drops the oldest documents above the limit.
    void Push(CXmlMessageBag document);
    // Puts the document first (taken next) and sets the event; the limit is
    // not applied.
    void PushFront(CXmlMessageBag document);
    // False when empty, `document` untouched; else hands out the oldest.
    bool Pop(CXmlMessageBag& document);

    // The eventfd that Push, PushFront and Pop add 1 to, so that a server
    // loop or a waiting thread can watch it; -1: none. Not owned.
    void SetWakeEvent(int eventFd);

private:
    void TrimToLimit();
    void Signal() const;

    mutable std::mutex m_lock;
    std::deque<CXmlMessageBag> m_documents;
    std::int32_t m_limit = -1;
    int m_wakeEvent = -1;
};
