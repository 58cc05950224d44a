/*
 * Takes XML documents from local pipe writers and queues them in one bounded cache for a consumer
 * to poll. An accept thread starts one reader thread per connection; each reader joins pieces into
 * whole documents and adds them to the cache, waiting while it is full. GetNextMessage then takes
 * the oldest document and turns it into UTF-8. Documents above the size limit are dropped and
 * noted in a separate list of refusals. Start must reopen the cache before the threads run, and
 * Stop closes it first so that waiting readers can end.
 */
#include "server/xml/message_link_server.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "base/trace.h"
#include "platform/text_encoding.h"
#include "platform/tick_count.h"

namespace {

constexpr std::uint32_t kTraceCategory = 0x20000;
constexpr auto kAcceptWait = std::chrono::milliseconds(1000);
// Running out of this time does not end an idle connection: the read loop just looks at m_stopping
// and waits again.
constexpr auto kReadWait = std::chrono::seconds(60);
// While a continued document waits for its next piece the deadline is
// looked at this often.
constexpr auto kContinuationPoll = std::chrono::milliseconds(50);

} // namespace

// Reads the queue and its byte total without locking, so the caller must hold m_lock, as Add does.
bool CXmlMessageCache::HasRoomFor(std::size_t bytes) const {
    // An empty cache takes any document, so that none waits for ever.
    return m_messages.empty() || (m_messages.size() < kMaxMessages && m_bytes + bytes <= kMaxBytes);
}

// Blocks the calling reader until there is room, which holds its writer back instead of losing
// documents. False means the cache was closed and the message was not queued.
bool CXmlMessageCache::Add(CXmlMessage message) {
    std::unique_lock lock(m_lock);
    if (!m_closed && !HasRoomFor(message.bytes.size())) {
        ++m_waiting;
        // The predicate is tested again after each wake-up, since another waiting reader may have
        // used the freed room first.
        m_room.wait(lock, [&] { return m_closed || HasRoomFor(message.bytes.size()); });
        --m_waiting;
    }
    // Closing also ends the wait above, so this must be tested before the message is queued, even
    // if there is room.
    if (m_closed) {
        return false;
    }
    m_bytes += message.bytes.size();
    m_messages.push_back(std::move(message));
    m_count.store(m_messages.size());
    return true;
}

bool CXmlMessageCache::Take(CXmlMessage& message) {
    {
        std::lock_guard lock(m_lock);
        if (m_messages.empty()) {
            return false;
        }
        message = std::move(m_messages.front());
        m_messages.pop_front();
        // The size is read from the caller's message, because the queue entry was moved from and
        // is already gone.
        m_bytes -= message.bytes.size();
        m_count.store(m_messages.size());
    }
    // Wakes all waiters because they hold documents of different sizes: the one woken alone might
    // still not fit while another would.
    m_room.notify_all();
    return true;
}

void CXmlMessageCache::RemoveAll() {
    {
        std::lock_guard lock(m_lock);
        m_messages.clear();
        m_bytes = 0;
        m_count.store(0);
    }
    m_room.notify_all();
}

// Refuses later adds and wakes waiting readers, but keeps what is queued; RemoveAll is what
// discards it.
void CXmlMessageCache::Close() {
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_room.notify_all();
}

void CXmlMessageCache::Open() {
    std::lock_guard lock(m_lock);
    m_closed = false;
}

// A zero second byte marks the text as UTF-16LE, as in 3C 00 for "<"; anything else is read as
// Windows-1252. Either way the text ends at the first zero unit, and an odd last byte of wide text
// is ignored.
std::string MessageLinkText(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[1] == '\0') {
        std::u16string units;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (unit == 0) {
                break;
            }
            units += unit;
        }
        return platform::Utf16ToUtf8(units);
    }
    // Without a zero byte find gives npos, and substr then keeps the whole text.
    return platform::Windows1252ToUtf8(std::string_view(bytes).substr(0, bytes.find('\0')));
}

namespace {

// Up to `count` text units of `bytes` from its start or its end, in the
// document's text form (UTF-16LE units, or one unit a byte).
std::u16string Units(const std::string& bytes, bool wide, std::size_t count, bool fromEnd) {
    const std::size_t unitSize = wide ? 2 : 1;
    // Rounds down, so half a unit at the end of wide text is left out: 5 bytes give 2 units. Units
    // are counted from the start of the bytes even when taken from the end.
    const std::size_t total = bytes.size() / unitSize;
    const std::size_t taken = std::min(count, total);
    const std::size_t first = fromEnd ? total - taken : 0;
    std::u16string units;
    units.reserve(taken);
    for (std::size_t i = first; i < first + taken; ++i) {
        const auto low = static_cast<unsigned char>(bytes[i * unitSize]);
        const auto high = wide ? static_cast<unsigned char>(bytes[i * unitSize + 1]) : 0;
        units += static_cast<char16_t>(low | high << 8);
    }
    return units;
}

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n' || unit == 0;
}

bool EndsName(char16_t unit) {
    return IsBlank(unit) || unit == u'/' || unit == u'>';
}

} // namespace

// Skips declarations, comments and other markup before the first element and returns that
// element's name: `<?xml version="1.0"?><Order id="1">` gives "Order". The result is empty if no
// complete name lies within the first 4096 units.
std::u16string MessageLinkRootName(const std::string& firstPiece, bool wide) {
    const std::u16string head = Units(firstPiece, wide, 4096, false);
    std::size_t at = 0;
    for (;;) {
        at = head.find(u'<', at);
        if (at == std::u16string::npos || at + 1 >= head.size()) {
            return {};
        }
        const std::u16string_view rest = std::u16string_view(head).substr(at);
        std::size_t skipTo = std::u16string::npos;
        if (rest.starts_with(u"<?")) {
            skipTo = head.find(u"?>", at);
        } else if (rest.starts_with(u"<!--")) {
            skipTo = head.find(u"-->", at);
        } else if (rest.starts_with(u"<!")) {
            skipTo = head.find(u'>', at);
        } else {
            std::size_t end = at + 1;
            while (end < head.size() && !EndsName(head[end])) {
                ++end;
            }
            // A name that runs up to the end of the head may be cut short, so it counts as not
            // found.
            return end < head.size() ? head.substr(at + 1, end - at - 1) : std::u16string();
        }
        if (skipTo == std::u16string::npos) {
            return {};
        }
        at = skipTo + 1;
    }
}

// Looks only at the end of this piece for the root's end tag. With root "Order", a piece ending in
// "</Order >" and a line break loses the break, the ">" and the blank, and what is left ends with
// "</Order". An empty root gives false, so the caller goes on waiting for more.
bool MessageLinkEndsDocument(const std::string& piece, bool wide, const std::u16string& root) {
    if (root.empty()) {
        return false;
    }
    // The extra 1024 units leave room for blanks after and inside the end tag.
    std::u16string tail = Units(piece, wide, root.size() + 1024, true);
    while (!tail.empty() && IsBlank(tail.back())) {
        tail.pop_back();
    }
    if (tail.empty() || tail.back() != u'>') {
        return false;
    }
    tail.pop_back();
    while (!tail.empty() && IsBlank(tail.back())) {
        tail.pop_back(); // "</Root >" is an end tag too
    }
    return std::u16string_view(tail).ends_with(u"</" + root);
}

CMessageLinkServer::~CMessageLinkServer() {
    Stop();
}

// Returns 0 when listening, 3 when already started, and 2 when the address, the pipe or the thread
// could not be made.
int CMessageLinkServer::Start(const std::string& suffix) {
    if (m_acceptThread.joinable()) {
        return 3;
    }
    auto address = platform::PipeAddress::Local(kPipePrefix + suffix);
    if (!address) {
        TraceCategoryPrintf(kTraceCategory, "MessageLink: %s\n", address.error().c_str());
        return 2;
    }
    auto server = platform::MessagePipeServer::Listen(*address);
    if (!server) {
        TraceCategoryPrintf(kTraceCategory, "MessageLink: %s\n", server.error().c_str());
        return 2;
    }
    m_server = std::move(server.value());
    m_pipeName = kPipePrefix + suffix;
    m_socketPath = m_server.SocketPath();
    // Both flags left by an earlier Stop must be reset before the thread starts, or the accept
    // loop would end at once and the cache would refuse every document.
    m_stopping.store(false);
    m_cache.Open();
    try {
        m_acceptThread = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        m_server.Close();
        m_pipeName.clear();
        return 2;
    }
    return 0;
}

void CMessageLinkServer::Stop() {
    m_stopping.store(true);
    m_cache.Close(); // readers waiting for room end too
    m_server.Interrupt();
    // The accept thread is joined before the readers are collected, so no reader can be added to
    // the list after the swap.
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    std::list<std::unique_ptr<Reader>> readers;
    {
        // The list is emptied under the lock but joined outside it, so GetWriterCount is not held
        // up by a slow reader.
        std::lock_guard lock(m_readersLock);
        readers.swap(m_readers);
    }
    // All connections are shut down before the first join, so the readers end side by side and not
    // one after another.
    for (const auto& reader : readers) {
        reader->connection->Shutdown();
    }
    for (const auto& reader : readers) {
        if (reader->thread.joinable()) {
            reader->thread.join();
        }
    }
    m_server.Close();
    m_pipeName.clear();
    m_cache.RemoveAll();
    std::lock_guard lock(m_refusalsLock);
    m_refusals.clear();
    m_refusalCount.store(0);
}

// Returns false at once when nothing is queued. The text is converted after Take has released the
// cache lock, so readers are not held up by it.
bool CMessageLinkServer::GetNextMessage(std::string& text, std::optional<uid_t>& writer) {
    CXmlMessage message;
    if (!m_cache.Take(message)) {
        return false;
    }
    text = MessageLinkText(message.bytes);
    writer = message.writer;
    return true;
}

bool CMessageLinkServer::TakeRefusedDocument(CXmlRefusedDocument& refusal) {
    // The counter lets a poll with nothing to report skip the lock; the list is tested again below
    // because it may have changed in between.
    if (m_refusalCount.load() == 0) {
        return false;
    }
    std::lock_guard lock(m_refusalsLock);
    if (m_refusals.empty()) {
        return false;
    }
    refusal = m_refusals.front();
    m_refusals.pop_front();
    m_refusalCount.store(m_refusals.size());
    return true;
}

void CMessageLinkServer::NoteRefusal(const std::optional<uid_t>& writer, std::size_t bytes) {
    std::lock_guard lock(m_refusalsLock);
    // When the list is full the new refusal is not recorded, so the earliest ones are kept.
    if (m_refusals.size() < kMaxRefusals) {
        m_refusals.push_back({writer, bytes});
        m_refusalCount.store(m_refusals.size());
    }
}

int CMessageLinkServer::GetWriterCount() {
    std::lock_guard lock(m_readersLock);
    int count = 0;
    for (const auto& reader : m_readers) {
        count += reader->done.load() ? 0 : 1;
    }
    return count;
}

void CMessageLinkServer::JoinFinishedReaders() {
    std::lock_guard lock(m_readersLock);
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            // The thread must be joined before this, since destroying a joinable std::thread ends
            // the program.
            it = m_readers.erase(it);
        } else {
            ++it;
        }
    }
}

void CMessageLinkServer::AcceptLoop() {
    while (!m_stopping.load()) {
        platform::PipeConnection connection;
        const platform::PipeStatus status = m_server.Accept(connection, kAcceptWait);
        // Runs after each wait, timed out or not, and before the writer limit is tested, so that
        // ended connections do not use up places.
        JoinFinishedReaders();
        if (status.result() == platform::PipeResult::Closed) {
            return;
        }
        if (!status) {
            continue;
        }
        std::lock_guard lock(m_readersLock);
        if (static_cast<int>(m_readers.size()) >= kMaxWriters) {
            TraceCategoryPrintf(kTraceCategory, "MessageLink: more than %d writers, one refused\n",
                                kMaxWriters);
            continue; // the connection closes as it goes
        }
        auto reader = std::make_unique<Reader>();
        reader->connection = std::make_shared<platform::PipeConnection>(std::move(connection));
        // The reference stays valid when the unique_ptr is moved into the list, because the Reader
        // itself does not move.
        Reader& started = *reader;
        try {
            started.thread = std::thread([this, &started] { ReadLoop(started); });
        } catch (const std::system_error&) {
            continue;
        }
        m_readers.push_back(std::move(reader));
    }
}

void CMessageLinkServer::ReadLoop(Reader& reader) {
    platform::PipeConnection& connection = *reader.connection;
    std::optional<uid_t> writer;
    if (const auto peer = connection.GetPeerCredentials()) {
        writer = peer->uid;
    }
    std::string document;
    std::size_t documentBytes = 0; // also of a document being dropped
    bool wide = false;
    std::u16string root;
    bool dropping = false;
    // Never reset, so a connection adds at most one refusal however many of its documents are
    // dropped.
    bool refusalNoted = false;
    bool continued = false; // the last piece asked for a next one
    std::uint32_t continuationDue = 0;

    // Hands the held document on; false when the server stops meanwhile.
    const auto complete = [&]() -> bool {
        bool kept = true;
        if (dropping) {
            TraceCategoryPrintf(kTraceCategory,
                                "CMessageLinkServer::ReadLoop: document of %zu bytes above %zu "
                                "bytes dropped\n",
                                documentBytes, kMaxDocumentBytes);
            if (!refusalNoted) {
                refusalNoted = true;
                NoteRefusal(writer, documentBytes);
            }
        } else {
            kept = m_cache.Add({std::move(document), writer});
        }
        // The string may have been moved from, so it is cleared to give the next document a known
        // empty start.
        document.clear();
        documentBytes = 0;
        dropping = false;
        continued = false;
        root.clear();
        return kept;
    };

    while (!m_stopping.load()) {
        std::string piece;
        const platform::PipeStatus status =
            connection.Receive(piece, kMaxPiece, continued ? kContinuationPoll : kReadWait);
        if (status.result() == platform::PipeResult::TimedOut) {
            // An idle connection between documents also times out here, but only a continued
            // document has a deadline to meet.
            if (continued && platform::TickReached(platform::GetTickCount(), continuationDue)) {
                TraceCategoryPrintf(kTraceCategory,
                                    "CMessageLinkServer::ReadLoop: no piece after %zu bytes "
                                    "within %u ms, the document is taken as complete\n",
                                    documentBytes, kContinuationMs);
                if (!complete()) {
                    break;
                }
            }
            continue;
        }
        if (!status) {
            if (continued) {
                // Nothing more can come: what was sent is the document.
                TraceCategoryPrintf(kTraceCategory,
                                    "CMessageLinkServer::ReadLoop: the writer left after %zu "
                                    "bytes of a continued document, taken as complete\n",
                                    documentBytes);
                (void)complete();
            }
            break; // closed, or a message beyond the piece size: the connection ends
        }
        // The text form and root are taken from the first piece and hold for the whole document. A
        // smaller first piece is already complete, so it needs no root.
        if (documentBytes == 0) {
            wide = piece.size() >= 2 && piece[1] == '\0';
            if (piece.size() >= kContinuedPiece) {
                root = MessageLinkRootName(piece, wide);
            }
        }
        documentBytes += piece.size();
        // The bytes held so far are released at once, but counting goes on, so the end of the
        // document is still found and its full size reported.
        if (!dropping && documentBytes > kMaxDocumentBytes) {
            dropping = true;
            document.clear();
        }
        if (!dropping) {
            document += piece;
        }
        // A piece below kContinuedPiece ends the document by its size alone; a larger one does so
        // only with the root's end tag. Otherwise each further piece starts the wait anew.
        if (piece.size() >= kContinuedPiece && !MessageLinkEndsDocument(piece, wide, root)) {
            continued = true;
            continuationDue = platform::GetTickCount() + kContinuationMs;
            continue;
        }
        if (!complete()) {
            break;
        }
    }
    connection.Shutdown();
    // Set last, as it lets the accept thread join this thread and erase the reader.
    reader.done.store(true);
}
