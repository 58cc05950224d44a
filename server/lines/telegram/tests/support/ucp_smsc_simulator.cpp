#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace simulator {
namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

// The data fields of the operations, after O/R and OT.
constexpr std::array<std::string_view, 5> kFields01 = {"AdC", "OAdC", "AC", "MT", "AMsg"};
constexpr std::array<std::string_view, 33> kFields5x = {
    "AdC", "OAdC", "AC",   "NRq",  "NAdC", "NT",   "NPID",  "LRq",   "LRAd", "LPID", "DD",
    "DDT", "VP",   "RPID", "SCTS", "Dst",  "Rsn",  "DSCTS", "MT",    "NB",   "Msg",  "MMS",
    "PR",  "DCs",  "MCLs", "RPI",  "CPg",  "RPLy", "OTOA",  "HPLMN", "XSer", "RES4", "RES5"};
constexpr std::size_t kMsgField = 20;
constexpr std::size_t kMtField = 18;
constexpr std::size_t kSctsField = 14;

// 5 March 2024 14:07:33 UTC.
constexpr std::int64_t kFirstStamp = 1709647653;

bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

bool Is5x(std::string_view type) {
    return type.size() == 2 && type[0] == '5' && type[1] >= '1' && type[1] <= '8';
}

// DDMMYYhhmmss as the identification of the listings: YYMMDDhhmmss.
std::string Identification(const std::string& stamp) {
    return stamp.substr(4, 2) + stamp.substr(2, 2) + stamp.substr(0, 2) + stamp.substr(6);
}

} // namespace

std::optional<std::string> UcpOperation::Field(std::string_view name) const {
    const std::string_view* begin = nullptr;
    std::size_t count = 0;
    if (type == "01") {
        begin = kFields01.data();
        count = kFields01.size();
    } else if (Is5x(type)) {
        begin = kFields5x.data();
        count = kFields5x.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (begin[i] == name) {
            return i < fields.size() ? std::optional<std::string>(fields[i]) : std::nullopt;
        }
    }
    return std::nullopt;
}

UcpSmscSimulator::UcpSmscSimulator(int fd, bool acknowledgeOperations)
    : StreamSimulator(fd), m_acknowledge(acknowledgeOperations), m_nextStamp(kFirstStamp) {
    StartThread();
}

UcpSmscSimulator::~UcpSmscSimulator() {
    StopThread();
}

std::string UcpSmscSimulator::Checksum(std::string_view header) {
    unsigned sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    return digits;
}

std::string UcpSmscSimulator::Frame(int number, std::string_view body) {
    char header[16];
    std::snprintf(header, sizeof header, "%02d/%05zu/", number, body.size() + 12);
    std::string text = header;
    text.append(body);
    text += '/';
    return Framed(text + Checksum(text));
}

std::string UcpSmscSimulator::Framed(std::string_view text) {
    return kStx + std::string(text) + kEtx;
}

UcpMessage UcpSmscSimulator::Parse(std::string_view text) {
    UcpMessage message;
    message.text = std::string(text);
    if (text.size() < 12 || text[2] != '/' || text[8] != '/' || text[text.size() - 3] != '/') {
        return message;
    }
    if (AllDigits(text.substr(0, 2))) {
        message.number = std::atoi(std::string(text.substr(0, 2)).c_str());
    }
    message.body = std::string(text.substr(9, text.size() - 12));
    message.lengthRight =
        AllDigits(text.substr(3, 5)) &&
        std::atoi(std::string(text.substr(3, 5)).c_str()) == static_cast<int>(text.size());
    message.checksumRight =
        Checksum(text.substr(0, text.size() - 2)) == text.substr(text.size() - 2);
    return message;
}

UcpOperation UcpSmscSimulator::SplitBody(std::string_view body) {
    UcpOperation operation;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = body.find('/', start);
        parts.emplace_back(
            body.substr(start, slash == std::string_view::npos ? body.npos : slash - start));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    if (parts.size() >= 2) {
        operation.kind = parts[0];
        operation.type = parts[1];
        operation.fields.assign(parts.begin() + 2, parts.end());
    }
    return operation;
}

std::string UcpSmscSimulator::Hex(std::string_view bytes) {
    std::string digits;
    for (const char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        digits += pair;
    }
    return digits;
}

std::optional<std::string> UcpSmscSimulator::FromHex(std::string_view digits) {
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int value = 0;
        for (const char c : digits.substr(i, 2)) {
            value *= 16;
            if (c >= '0' && c <= '9') {
                value += c - '0';
            } else if (c >= 'A' && c <= 'F') {
                value += c - 'A' + 10;
            } else {
                return std::nullopt;
            }
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

void UcpSmscSimulator::OnByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (c == kStx) {
        m_inFrame = true;
        m_text.clear();
        return;
    }
    if (!m_inFrame) {
        return;
    }
    if (c != kEtx) {
        m_text += c;
        return;
    }
    m_inFrame = false;
    UcpMessage message = Parse(m_text);
    if (m_centre) {
        ServeLocked(message);
    } else if (m_acknowledge && message.checksumRight && message.body.size() >= 4 &&
               message.body.compare(0, 2, "O/") == 0) {
        QueueLocked(Frame(message.number, "R/" + message.body.substr(2, 2) + "/A//"));
    }
    m_messages.push_back(std::move(message));
}

void UcpSmscSimulator::ServeLocked(const UcpMessage& message) {
    const int number = message.number >= 0 ? message.number : 0;
    const UcpOperation operation = SplitBody(message.body);
    const std::string type = operation.type.size() == 2 ? operation.type : "00";
    if (message.body.empty() || !message.lengthRight || message.number < 0) {
        QueueLocked(Frame(number, "R/" + type + "/N/02/Syntax error"));
        return;
    }
    if (!message.checksumRight) {
        QueueLocked(Frame(number, "R/" + type + "/N/01/Checksum error"));
        return;
    }
    m_operations.push_back(operation);
    if (operation.kind == "R") {
        if (operation.type == "57" && !operation.fields.empty() && operation.fields[0] == "A") {
            ++m_stateAcks;
        }
        return;
    }
    if (operation.kind != "O") {
        QueueLocked(Frame(number, "R/" + type + "/N/02/Syntax error"));
        return;
    }
    AnswerLocked(number, operation);
}

void UcpSmscSimulator::AnswerLocked(int number, const UcpOperation& operation) {
    const std::string& type = operation.type;
    const bool submit = type == "01" || type == "51";
    const bool inquiry = type == "55";
    const auto refuse = [&](int code, const std::string& text) {
        char head[16];
        std::snprintf(head, sizeof head, "R/%s/N/%02d/", type.c_str(), code);
        QueueLocked(Frame(number, head + text));
    };
    if (!submit && !inquiry) {
        if (type == "31" || type == "60" || type == "61") {
            QueueLocked(Frame(number, "R/" + type + "/A//"));
        } else {
            refuse(3, "Operation not supported");
        }
        return;
    }
    const std::size_t expected = type == "01" ? kFields01.size() : kFields5x.size();
    const std::string recipient = operation.fields.empty() ? "" : operation.fields[0];
    if (operation.fields.size() != expected || !AllDigits(recipient)) {
        refuse(2, "Syntax error");
        return;
    }
    UcpCentreAnswer answer;
    if (!m_script.empty()) {
        answer = m_script.front();
        m_script.pop_front();
    }
    switch (answer.kind) {
    case UcpCentreAnswer::Kind::Refuse:
        refuse(answer.code, answer.text);
        return;
    case UcpCentreAnswer::Kind::Silent:
        return;
    case UcpCentreAnswer::Kind::Malformed: {
        char text[32];
        std::snprintf(text, sizeof text, "%02d/00020/R/%s/A", number, type.c_str());
        QueueLocked(Framed(text));
        return;
    }
    case UcpCentreAnswer::Kind::HangUp:
        if (m_hangUp) {
            m_hangUp();
        }
        return;
    case UcpCentreAnswer::Kind::Accept:
    case UcpCentreAnswer::Kind::AcceptWithoutTimeStamp:
        break;
    }
    const std::string separator = type == "01" ? "/" : "//";
    if (inquiry) {
        const std::string stamp = NextTimeStampLocked();
        QueueLocked(Frame(number, "R/55/A//" + recipient + ":" + stamp));
        std::vector<std::string> fields(kFields5x.size());
        fields[0] = recipient;
        fields[kSctsField] = stamp;
        fields[kMtField] = "3";
        fields[kMsgField] = Hex(ListingLocked(recipient));
        std::string body = "O/57";
        for (const std::string& field : fields) {
            body += "/" + field;
        }
        m_ownNumber = (m_ownNumber + 1) % 100;
        QueueLocked(Frame(m_ownNumber, body));
        return;
    }
    const std::string mt = operation.Field("MT").value_or("");
    const std::optional<std::string> text =
        FromHex(operation.Field(type == "01" ? "AMsg" : "Msg").value_or(""));
    if (mt != "3" || !text) {
        refuse(2, "Syntax error");
        return;
    }
    UcpHeldMessage held;
    held.recipient = recipient;
    held.originator = operation.Field("OAdC").value_or("");
    held.authCode = operation.Field("AC").value_or("");
    held.timeStamp = NextTimeStampLocked();
    held.text = *text;
    held.validity = operation.Field("VP").value_or("");
    held.messageClass = operation.Field("MCLs").value_or("");
    m_held.push_back(held);
    if (answer.kind == UcpCentreAnswer::Kind::AcceptWithoutTimeStamp) {
        QueueLocked(Frame(number, "R/" + type + "/A" + separator + recipient));
    } else {
        QueueLocked(
            Frame(number, "R/" + type + "/A" + separator + recipient + ":" + held.timeStamp));
    }
}

std::string UcpSmscSimulator::NextTimeStampLocked() {
    const std::time_t when = static_cast<std::time_t>(m_nextStamp++);
    std::tm fields{};
    (void)gmtime_r(&when, &fields);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", fields.tm_mday,
                  fields.tm_mon + 1, fields.tm_year % 100, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
    return stamp;
}

std::string UcpSmscSimulator::ListingLocked(const std::string& recipient) const {
    std::string listing;
    for (const UcpHeldMessage& held : m_held) {
        if (held.delivered || held.recipient != recipient) {
            continue;
        }
        if (!listing.empty()) {
            listing += ' ';
        }
        listing += "Message for " + recipient + ", with identification " +
                   Identification(held.timeStamp) + " has been buffered";
    }
    return listing.empty() ? "No message for " + recipient + " buffered" : listing;
}

std::vector<UcpMessage> UcpSmscSimulator::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void UcpSmscSimulator::BeCentre() {
    std::lock_guard lock(m_mutex);
    m_centre = true;
}

void UcpSmscSimulator::Script(std::vector<UcpCentreAnswer> answers) {
    std::lock_guard lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

void UcpSmscSimulator::SetHangUpHook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_hangUp = std::move(hook);
}

void UcpSmscSimulator::SetNextTimeStamp(std::string_view stamp) {
    std::tm fields{};
    const auto pair = [&](std::size_t at) {
        return std::atoi(std::string(stamp.substr(at, 2)).c_str());
    };
    fields.tm_mday = pair(0);
    fields.tm_mon = pair(2) - 1;
    fields.tm_year = 100 + pair(4);
    fields.tm_hour = pair(6);
    fields.tm_min = pair(8);
    fields.tm_sec = pair(10);
    std::lock_guard lock(m_mutex);
    m_nextStamp = static_cast<std::int64_t>(timegm(&fields));
}

std::vector<UcpHeldMessage> UcpSmscSimulator::Held() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

void UcpSmscSimulator::MarkDelivered(std::size_t index) {
    std::lock_guard lock(m_mutex);
    if (index < m_held.size()) {
        m_held[index].delivered = true;
    }
}

std::vector<UcpOperation> UcpSmscSimulator::Operations() const {
    std::lock_guard lock(m_mutex);
    return m_operations;
}

int UcpSmscSimulator::StateAcknowledgements() const {
    std::lock_guard lock(m_mutex);
    return m_stateAcks;
}

} // namespace simulator
