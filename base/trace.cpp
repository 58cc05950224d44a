// The process-wide trace client and the trace functions.
#include "base/trace.h"
#include "base/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// printf-style formatting into a buffer of 8192 characters, doubled while the
// text and its terminator do not fit, up to 0x8000000 characters; beyond
// that nothing is sent.
constexpr std::size_t kFirstFormatBuffer = 8192;
constexpr std::size_t kLargestFormatBuffer = 0x8000000;

std::optional<std::string> FormatTraceText(const char* format, va_list args) {
    if (format == nullptr) {
        return std::nullopt;
    }
    std::string buffer(kFirstFormatBuffer, '\0');
    va_list first;
    va_copy(first, args);
    const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, first);
    va_end(first);
    if (needed < 0) {
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(needed);
    if (length + 1 > buffer.size()) {
        std::size_t size = buffer.size();
        while (size < length + 1) {
            size *= 2;
        }
        if (size > kLargestFormatBuffer) {
            return std::nullopt;
        }
        buffer.assign(size, '\0');
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
    }
    buffer.resize(length);
    return buffer;
}

constexpr std::string_view kTracePipePrefix = "\\\\";
// The system's pipe paths hold at most 259 characters.
constexpr std::size_t kMaxPipePath = 259;

// Fields whose value is a secret, up to the end of the line or the next ";".
// The AT commands are matched without their "AT": a command chained behind
// another on one line ("AT+CMGF=1;+CLCK=...") carries none.
constexpr std::string_view kSecretFields[] = {"+CPIN=", "+CPWD=", "+CLCK=", "Password=", "Pwd="};
constexpr std::string_view kMask = "****";

bool EndsSecretValue(char c) {
    return c == '\r' || c == '\n' || c == ';' || c == '\0';
}

void MaskFields(std::string& text) {
    for (const auto field : kSecretFields) {
        std::size_t at = 0;
        while (at + field.size() <= text.size()) {
            if (!EqualsIgnoringCase(std::string_view(text).substr(at, field.size()), field)) {
                ++at;
                continue;
            }
            const std::size_t valueStart = at + field.size();
            std::size_t valueEnd = valueStart;
            while (valueEnd < text.size() && !EndsSecretValue(text[valueEnd])) {
                ++valueEnd;
            }
            if (valueEnd > valueStart) {
                text.replace(valueStart, valueEnd - valueStart, kMask);
                valueEnd = valueStart + kMask.size();
            }
            at = valueEnd;
        }
    }
}

void MaskValue(std::string& text, std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
        text.replace(at, secret.size(), kMask);
    }
}

template <typename Secrets> std::string Mask(std::string_view text, const Secrets& secrets) {
    std::string masked(text);
    for (const auto& secret : secrets) {
        MaskValue(masked, secret);
    }
    MaskFields(masked);
    return masked;
}

void SendCategoryPrintf(std::uint32_t category, std::optional<std::uint32_t> color,
                        const char* format, va_list args) {
    auto& client = TraceClient::Process();
    if (!client.CanSend()) {
        return;
    }
    if (auto text = FormatTraceText(format, args)) {
        client.WriteCategoryText(category, color, *text);
    }
}

} // namespace

// ---- TraceClient ------------------------------------------------------------

TracePipeSenderOptions TraceClient::SenderOptions(TraceClientOptions options) {
    TracePipeSenderOptions sender;
    sender.clock = options.clock;
    sender.withoutPipe = TracePipeSenderOptions::WithoutPipe::ClearMask;
    sender.connectTimeout = options.connectTimeout;
    sender.replyTimeout = options.replyTimeout;
    sender.writeTimeout = options.writeTimeout;
    sender.address = [server = std::move(options.traceServer),
                      port = options.remotePort]() -> std::optional<platform::PipeAddress> {
        const std::string name = server ? server() : std::string(".");
        const std::string path = std::string(kTracePipePrefix) +
                                 (name.empty() ? std::string(".") : name) + "\\pipe\\" +
                                 std::string(trace::kTracePipeName);
        if (path.size() > kMaxPipePath) {
            return std::nullopt;
        }
        auto address = platform::PipeAddress::Parse(path, port);
        if (!address) {
            return std::nullopt;
        }
        return std::move(address.value());
    };
    return sender;
}

TraceClient::TraceClient(TraceClientOptions options)
    : m_sender(SenderOptions(std::move(options))) {}

// Never destroyed, only closed at exit: a trace from a destructor that runs
// later finds a closed client, not a freed one. Out of line, so that every
// trace call after the first is a guard test and a load.
[[gnu::noinline]] TraceClient& TraceClient::MakeProcessClient() {
    static TraceClient* const client = new TraceClient();
    static const struct CloseAtExit {
        ~CloseAtExit() { client->Close(); }
    } closeAtExit;
    return *client;
}

TraceClient& TraceClient::Process() {
    static TraceClient& client = MakeProcessClient();
    return client;
}

void TraceClient::Configure(TraceClientOptions options) {
    m_sender.Configure(SenderOptions(std::move(options)));
}

void TraceClient::WriteText(std::string_view text) {
    if (!m_sender.CanSend()) {
        return;
    }
    m_sender.Send(TraceRecord::TextPieces(text));
}

void TraceClient::WriteCategoryText(std::uint32_t category, std::optional<std::uint32_t> color,
                                    std::string_view text) {
    if (!m_sender.CanSend()) {
        return;
    }
    std::vector<std::string> records;
    records.push_back(TraceRecord::Category(category));
    if (color.has_value()) {
        records.push_back(TraceRecord::Color(*color));
    }
    for (auto& piece : TraceRecord::TextPieces(text)) {
        records.push_back(std::move(piece));
    }
    m_sender.Send(records);
}

void TraceClient::WriteDataByte(int direction, std::uint8_t byte) {
    if (m_sender.CanSend()) {
        m_sender.Send(TraceRecord::DataByte(direction, byte));
    }
}

void TraceClient::WriteDataBlock(int direction, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || !m_sender.CanSend()) {
        return;
    }
    std::vector<std::string> records;
    if (m_sender.ViewerVersion() <= trace::kOldViewerVersion) {
        records.reserve(bytes.size());
        for (const auto byte : bytes) {
            records.push_back(TraceRecord::DataByte(direction, byte));
        }
    } else {
        // The viewer reads at most 32000 bytes per message: a longer block
        // goes out as several block records.
        const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (std::size_t at = 0; at < all.size(); at += trace::kMaxBlockData) {
            records.push_back(
                TraceRecord::DataBlock(direction, all.substr(at, trace::kMaxBlockData)));
        }
    }
    m_sender.Send(records);
}

void TraceClient::WriteColor(std::uint32_t color) {
    if (m_sender.CanSend()) {
        m_sender.Send(TraceRecord::Color(color));
    }
}

void TraceClient::WriteCategory(std::uint32_t category) {
    if (m_sender.CanSend()) {
        m_sender.Send(TraceRecord::Category(category));
    }
}

void TraceClient::WriteClear() {
    if (m_sender.CanSend()) {
        m_sender.Send(TraceRecord::Clear());
    }
}

// ---- the trace functions ------------------------------------------------------

std::uint32_t TraceGetMask() noexcept {
    try {
        return TraceClient::Process().QueryMask();
    } catch (...) {
        return 0;
    }
}

void TraceText(std::string_view text) noexcept {
    try {
        TraceClient::Process().WriteText(text);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TracePrintf(const char* format, ...) noexcept {
    try {
        auto& client = TraceClient::Process();
        if (!client.CanSend()) {
            return;
        }
        va_list args;
        va_start(args, format);
        auto text = FormatTraceText(format, args);
        va_end(args);
        if (text) {
            client.WriteText(*text);
        }
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceCategoryPrintf(std::uint32_t category, const char* format, ...) noexcept {
    try {
        if ((TraceGetMask() & category) != category) {
            return;
        }
        va_list args;
        va_start(args, format);
        SendCategoryPrintf(category, std::nullopt, format, args);
        va_end(args);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceErrorPrintf(std::uint32_t category, const char* format, ...) noexcept {
    try {
        if ((TraceGetMask() & category) == 0) {
            return;
        }
        va_list args;
        va_start(args, format);
        SendCategoryPrintf(category, trace::kColorRed, format, args);
        va_end(args);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceAlarmPrintf(std::uint32_t category, const char* format, ...) noexcept {
    try {
        if ((TraceGetMask() & category) == 0) {
            return;
        }
        va_list args;
        va_start(args, format);
        SendCategoryPrintf(category, trace::kColorAlarm, format, args);
        va_end(args);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceUserText(int userTrace, std::string_view text) noexcept {
    const std::uint32_t category = trace::UserTraceCategory(userTrace);
    if (category == 0 || (TraceGetMask() & category) == 0) {
        return;
    }
    TraceText(text);
}

void TraceDataByte(int direction, std::uint8_t byte) noexcept {
    try {
        TraceClient::Process().WriteDataByte(direction, byte);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceDataBlock(int direction, std::size_t length, const void* bytes) noexcept {
    if (bytes == nullptr || length == 0) {
        return;
    }
    try {
        TraceClient::Process().WriteDataBlock(
            direction,
            std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceSetColor(std::uint32_t color) noexcept {
    try {
        TraceClient::Process().WriteColor(color);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceSetCategory(std::uint32_t category) noexcept {
    try {
        TraceClient::Process().WriteCategory(category);
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

void TraceClearScreen() noexcept {
    try {
        TraceClient::Process().WriteClear();
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}

std::string MaskTraceSecrets(std::string_view text,
                             std::initializer_list<std::string_view> secrets) {
    return Mask(text, secrets);
}

std::string MaskTraceSecrets(std::string_view text, std::span<const std::string> secrets) {
    return Mask(text, secrets);
}

void TraceMaskedText(std::string_view text,
                     std::initializer_list<std::string_view> secrets) noexcept {
    try {
        auto& client = TraceClient::Process();
        if (client.CanSend()) {
            client.WriteText(MaskTraceSecrets(text, secrets));
        }
    } catch (...) {
        // A trace that cannot go out is dropped: there is nowhere to report it.
    }
}
