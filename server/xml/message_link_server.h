// The message link: the local pipe through which programs hand XML
// documents to the server. An accepting thread takes every writer, one
// reader thread per writer joins its pipe messages into documents (a
// message of 60000 bytes or more continues in the next, unless it already
// ends its document) and keeps each, with the writer's user as the kernel
// saw it connect, in a bounded cache that the engine turn empties one
// document at a time. While the cache is full the readers wait, so the
// writers wait in their sockets' queues and nothing is dropped. Nothing is
// sent back.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/message_pipe.h"

// One received document: its bytes and who wrote it.
struct CXmlMessage {
    std::string bytes;
    std::optional<uid_t> writer;
};

// First in, first out, with its own lock; bounded in count and bytes.
class CXmlMessageCache {
public:
    static constexpr std::size_t kMaxMessages = 1000;
    static constexpr std::size_t kMaxBytes = 32U * 1024U * 1024U;

    // Waits while the cache is full, until a Take makes room; false once the
    // cache is closed (the document is not kept).
    bool Add(CXmlMessage message);
    bool Take(CXmlMessage& message);
    void RemoveAll();
    // Close wakes every waiting Add and refuses further ones; Open takes
    // documents again.
    void Close();
    void Open();
    // Read without the lock, as a quick test whether a document waits.
    [[nodiscard]] std::size_t GetCount() const { return m_count.load(); }
    // Readers waiting in Add for room.
    [[nodiscard]] int GetWaitingCount() const { return m_waiting.load(); }

private:
    [[nodiscard]] bool HasRoomFor(std::size_t bytes) const;

    std::mutex m_lock;
    std::condition_variable m_room;
    std::deque<CXmlMessage> m_messages;
    std::size_t m_bytes = 0;
    bool m_closed = false;
    std::atomic<std::size_t> m_count{0};
    std::atomic<int> m_waiting{0};
};

// A document refused for its size: who wrote it and how long it was.
struct CXmlRefusedDocument {
    std::optional<uid_t> writer;
    std::size_t bytes = 0;
};

class CMessageLinkServer {
public:
    static constexpr const char* kPipePrefix = "ValdrinMessageLink_";
    // A pipe message of this size or more continues in the next one.
    static constexpr std::size_t kContinuedPiece = 60000;
    static constexpr std::size_t kMaxPiece = 64000;
    // A document longer than this (the parser's bound in UTF-16 with its
    // terminating zero) is dropped whole.
    static constexpr std::size_t kMaxDocumentBytes = 2U * 102400U + 2U;
    static constexpr int kMaxWriters = 100;
    // A continued document whose next piece does not come within this time
    // (on the tick count) is taken as complete.
    static constexpr std::uint32_t kContinuationMs = 5000;
    // Refusals kept for the engine's log until it takes them.
    static constexpr std::size_t kMaxRefusals = 100;

    CMessageLinkServer() = default;
    CMessageLinkServer(const CMessageLinkServer&) = delete;
    CMessageLinkServer& operator=(const CMessageLinkServer&) = delete;
    virtual ~CMessageLinkServer();

    // 0 started, 2 the pipe could not be served, 3 already running.
    int Start(const std::string& suffix);
    // Ends every thread (the readers too) and discards what is cached.
    void Stop();

    [[nodiscard]] std::size_t GetMessageCount() const { return m_cache.GetCount(); }
    // The oldest document as text (UTF-16LE when its second byte is 0, else
    // Windows-1252), up to its first zero character; false when none waits.
    bool GetNextMessage(std::string& text, std::optional<uid_t>& writer);
    // The next document refused for its size, each connection's first only;
    // false when none is left.
    bool TakeRefusedDocument(CXmlRefusedDocument& refusal);
    // For the tests: where writers connect.
    [[nodiscard]] const std::string& GetSocketPath() const { return m_socketPath; }
    [[nodiscard]] int GetWriterCount();
    [[nodiscard]] int GetWaitingReaderCount() const { return m_cache.GetWaitingCount(); }

private:
    struct Reader {
        std::shared_ptr<platform::PipeConnection> connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void ReadLoop(Reader& reader);
    void JoinFinishedReaders();
    void NoteRefusal(const std::optional<uid_t>& writer, std::size_t bytes);

    std::string m_pipeName;
    std::string m_socketPath;
    platform::MessagePipeServer m_server;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_readersLock;
    std::list<std::unique_ptr<Reader>> m_readers;
    CXmlMessageCache m_cache;
    std::mutex m_refusalsLock;
    std::deque<CXmlRefusedDocument> m_refusals;
    std::atomic<std::size_t> m_refusalCount{0};
};

// The text of one cached document.
[[nodiscard]] std::string MessageLinkText(const std::string& bytes);
// The name of the document's root element as its first piece gives it
// (after a declaration, comments and processing instructions), in the
// piece's text form; empty when the piece shows none.
[[nodiscard]] std::u16string MessageLinkRootName(const std::string& firstPiece, bool wide);
// True when `piece` ends with the end tag of `root`, white space and zero
// characters aside.
[[nodiscard]] bool MessageLinkEndsDocument(const std::string& piece, bool wide,
                                           const std::u16string& root);
