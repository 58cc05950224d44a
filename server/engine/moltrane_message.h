// CMoltraneMessage carries one command into the engine's command queue and
// one reply or notification back out to a client; CMoltraneMessageQueue is
// the thread-safe first-in first-out queue of such records (the engine's
// command queue, and each TCP connection's reply queue).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/critical_section.h"

struct CMoltraneMessage {
    CMoltraneMessage() = default;
    CMoltraneMessage(std::uint32_t clientId, std::string clientName)
        : ClientId(clientId), ClientName(std::move(clientName)) {}

    // The sender of a command, the addressee of a reply or notification.
    std::uint32_t ClientId = 0;
    std::string ClientName;
    // Replies and notifications only: the addressee reads the XML form.
    bool IsXml = false;
    // The command, or the text form of a reply or notification.
    std::string Text;
    // The XML form of a reply or notification; empty on commands.
    std::string XmlText;
};

class CMoltraneMessageQueue {
public:
    CMoltraneMessageQueue() = default;
    CMoltraneMessageQueue(const CMoltraneMessageQueue&) = delete;
    CMoltraneMessageQueue& operator=(const CMoltraneMessageQueue&) = delete;
    ~CMoltraneMessageQueue();

    // Appends a copy; the count after the insertion.
    std::uint32_t Push(const CMoltraneMessage& message);
    std::uint32_t Push(CMoltraneMessage&& message);
    // The oldest record into `message` (removed from the queue); false, and
    // `message` unchanged, when the queue is empty.
    bool Pop(CMoltraneMessage& message);
    // Every record, oldest first, in one step; false when there was none.
    bool PopAll(std::deque<CMoltraneMessage>& messages);
    [[nodiscard]] std::uint32_t GetCount();
    void RemoveAll();
    // Removes the oldest record of `clientId` with the text `text`; false
    // when there is none.
    bool RemoveFirst(std::uint32_t clientId, const std::string& text);

private:
    CCriticalSection m_lock;
    std::deque<CMoltraneMessage> m_messages;
};
