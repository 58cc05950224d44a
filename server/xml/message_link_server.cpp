#include "server/xml/message_link_server.h"

#include <chrono>

#include "base/trace.h"
#include "platform/text_encoding.h"

namespace {

constexpr std::uint32_t kTraceCategory = 0x20000;
constexpr auto kAcceptWait = std::chrono::milliseconds(1000);
constexpr auto kReadWait = std::chrono::seconds(60);

} // namespace

bool CXmlMessageCache::Add(CXmlMessage message) {
    std::lock_guard lock(m_lock);
    if (m_messages.size() >= kMaxMessages || m_bytes + message.bytes.size() > kMaxBytes) {
        return false;
    }
    m_bytes += message.bytes.size();
    m_messages.push_back(std::move(message));
    m_count.store(m_messages.size());
    return true;
}

bool CXmlMessageCache::Take(CXmlMessage& message) {
    std::lock_guard lock(m_lock);
    if (m_messages.empty()) {
        return false;
    }
    message = std::move(m_messages.front());
    m_messages.pop_front();
    m_bytes -= message.bytes.size();
    m_count.store(m_messages.size());
    return true;
}

void CXmlMessageCache::RemoveAll() {
    std::lock_guard lock(m_lock);
    m_messages.clear();
    m_bytes = 0;
    m_count.store(0);
}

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
    return platform::Windows1252ToUtf8(std::string_view(bytes).substr(0, bytes.find('\0')));
}

CMessageLinkServer::~CMessageLinkServer() {
    Stop();
}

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
    m_stopping.store(false);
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
    m_server.Interrupt();
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    std::list<std::unique_ptr<Reader>> readers;
    {
        std::lock_guard lock(m_readersLock);
        readers.swap(m_readers);
    }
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
}

bool CMessageLinkServer::GetNextMessage(std::string& text, std::optional<uid_t>& writer) {
    CXmlMessage message;
    if (!m_cache.Take(message)) {
        return false;
    }
    text = MessageLinkText(message.bytes);
    writer = message.writer;
    return true;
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
    bool dropping = false;
    while (!m_stopping.load()) {
        std::string piece;
        const platform::PipeStatus status = connection.Receive(piece, kMaxPiece, kReadWait);
        if (status.result() == platform::PipeResult::TimedOut) {
            continue;
        }
        if (!status) {
            break; // closed, or a message beyond the piece size: the connection ends
        }
        if (!dropping && document.size() + piece.size() > kMaxDocumentBytes) {
            TraceCategoryPrintf(kTraceCategory, "MessageLink: document above %zu bytes dropped\n",
                                kMaxDocumentBytes);
            dropping = true;
            document.clear();
        }
        if (!dropping) {
            document += piece;
        }
        if (piece.size() >= kContinuedPiece) {
            continue;
        }
        if (!dropping && !m_cache.Add({std::move(document), writer})) {
            TraceCategoryPrintf(kTraceCategory, "MessageLink: cache full, document dropped\n");
        }
        document.clear();
        dropping = false;
    }
    connection.Shutdown();
    reader.done.store(true);
}
