// The EADS datagram gateway: devices, pending messages, the five datagram
// forms and the three listeners.
#include "server/providers/radio/eads_gateway.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "base/socket_client.h"
#include "base/text.h"
#include "base/trace.h"
#include "platform/unique_fd.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/job_services.h"
#include "server/model/page_call.h"

IMPLEMENT_RUNTIME_CLASS(CEADSSocketListener, CSocketListener)

namespace {

constexpr std::uint32_t kTrace = CEADSGateway::kTraceCategory;
// Handed to `Connect` in `SendLocked`, where the socket gets its own address and source port.
constexpr std::uint32_t kBindTimeoutMs = 10000;

std::string DottedAddress(std::uint32_t address) {
    in_addr in{};
    in.s_addr = htonl(address);
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, buffer, sizeof buffer);
    return buffer;
}

// The local address the system sends from towards `device`.
std::string SourceAddressTowards(std::uint32_t device) {
    // Connecting a UDP socket sends nothing; it makes the system pick a route and with it a local
    // address, which `getsockname` then reads. The port has no effect beyond being a valid one.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid()) {
        return {};
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(device);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return {};
    }
    sockaddr_in own{};
    socklen_t length = sizeof own;
    // An unspecified address means that no source was chosen. The empty answer makes `StartLocked`
    // fall back to the host name.
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
        own.sin_addr.s_addr == htonl(INADDR_ANY)) {
        return {};
    }
    return DottedAddress(ntohl(own.sin_addr.s_addr));
}

// The host name's first IPv4 address.
std::string HostNameAddress() {
    // Zero-filled and passed one byte short, so the name stays terminated even if the system cuts
    // it.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return "127.0.0.1";
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type given, the resolver does not list the same address again for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.data(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return "127.0.0.1";
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // Copied into a string before the list, which owns the address, is freed.
    std::string text = DottedAddress(ntohl(v4->sin_addr.s_addr));
    ::freeaddrinfo(found);
    return text;
}

// `direction` is 0 for received and 1 for sent bytes. The line break closes the trace line whose
// head the caller has already written.
void TraceBytes(int direction, const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        TraceDataByte(direction, static_cast<std::uint8_t>(data[i]));
    }
    TraceCategoryPrintf(kTrace, "\n");
}

// Accepts just the dotted form with four parts; host names fail. The result is in host byte order,
// and `address` is left untouched on failure.
bool ParseDotted(const std::string& text, std::uint32_t& address) {
    in_addr in{};
    if (inet_pton(AF_INET, text.c_str(), &in) != 1) {
        return false;
    }
    address = ntohl(in.s_addr);
    return true;
}

} // namespace

// --- listener ----------------------------------------------------------------

CEADSSocketListener::~CEADSSocketListener() {
    (void)Stop();
}

// Runs on a listener's thread. `port` is the sender's port; `m_nPort`, set by `Attach`, tells the
// gateway which of its three ports the datagram reached and so what kind it is.
bool CEADSSocketListener::OnDatagram(const std::string& address, std::uint16_t port,
                                     const char* data, std::size_t length) {
    TraceCategoryPrintf(kTrace, "EADS: RX(%s:%04X -> :%04X): ", address.c_str(), port, m_nPort);
    TraceBytes(0, data, length);
    if (m_pGateway == nullptr || data == nullptr) {
        return false;
    }
    // An exception must not leave the listener's thread function. The datagram is given up with a
    // trace line and still counts as handled.
    try {
        m_pGateway->HandleDatagram(address, port, m_nPort, data, length);
    } catch (const std::exception& e) {
        TraceCategoryPrintf(kTrace, "CEADSSocketListener::OnDatagram: dropped: %s\n", e.what());
    }
    return true;
}

// --- pending messages --------------------------------------------------------------

CEADSDeviceMessage* CEADSDeviceMessages::Find(std::int32_t id) {
    // The pointer stays valid while other entries come and go, but not beyond the removal of this
    // one; `HandleSignLocked` copies what it needs first.
    auto it = m_map.find(id);
    return it == m_map.end() ? nullptr : &it->second;
}

// Walks the map in id order, so with several messages for one call the lowest id wins. 0 can mean
// "none" because the id counter starts at 1.
std::int32_t CEADSDeviceMessages::FindIdOfCall(const std::string& callId) const {
    for (const auto& [id, message] : m_map) {
        if (message.callId == callId) {
            return id;
        }
    }
    return 0;
}

void CEADSDeviceMessages::RemoveExpired() {
    for (auto it = m_map.begin(); it != m_map.end();) {
        // `erase` returns the following element, which keeps the walk valid after a removal.
        it = it->second.bound.IsExpired() ? m_map.erase(it) : std::next(it);
    }
}

// --- gateway -----------------------------------------------------------------------

CEADSGateway::CEADSGateway() {
    for (CEADSSocketListener& listener : m_listeners) {
        listener.SetProtocol(CSocketListener::kProtocolUdp);
    }
}

// Stops the listeners while the lock and the device map still exist, since their threads use both
// in `HandleDatagram`. The lock is not taken here: a listener may need it to finish its current
// datagram.
CEADSGateway::~CEADSGateway() {
    for (CEADSSocketListener& listener : m_listeners) {
        (void)listener.Stop();
    }
}

// Built at the first call; the language makes that first construction happen once, even with
// several threads.
CEADSGateway& CEADSGateway::Shared() {
    static CEADSGateway gateway;
    return gateway;
}

// Timeouts, network ids and outgoing ports are read at each use, so new values apply to the next
// datagram. The listeners take their ports once, in `StartLocked`.
void CEADSGateway::SetSettings(const EADSSettings& settings) {
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

EADSSettings CEADSGateway::GetSettings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

bool CEADSGateway::IsStarted() const {
    std::lock_guard lock(m_mutex);
    return m_bStarted;
}

std::string CEADSGateway::GetOwnAddress() const {
    std::lock_guard lock(m_mutex);
    return m_sOwnAddress;
}

std::size_t CEADSGateway::GetDeviceCount() const {
    std::lock_guard lock(m_mutex);
    return m_devices.size();
}

std::size_t CEADSGateway::GetPendingCount(std::uint32_t deviceAddress) const {
    std::lock_guard lock(m_mutex);
    // The map key is the low 20 bits, the part of the address below the network and subnetwork
    // ids. 0x01100005 and 5 therefore find the same device.
    auto it = m_devices.find(deviceAddress & 0xFFFFF);
    return it == m_devices.end() ? 0 : it->second->messages.GetCount();
}

std::uint32_t CEADSGateway::GetDroppedCount() const {
    std::lock_guard lock(m_mutex);
    return m_nDropped;
}

// Has a lock of its own because `SendMessage` calls it with `m_mutex` held, and a `std::mutex`
// cannot be locked twice by one thread. The order is `m_mutex` first, then this one.
std::int32_t CEADSGateway::NextMessageId() {
    std::lock_guard lock(m_counterMutex);
    ++m_nCounter;
    // After 9999 the counter reaches 10000 and falls back to 1. The same test catches an
    // out-of-range value from `SetMessageIdCounter`, so 0 is not handed out; it means "nothing
    // sent".
    if (m_nCounter < 1 || m_nCounter > kMaxMessageId) {
        m_nCounter = 1;
    }
    return m_nCounter;
}

void CEADSGateway::SetMessageIdCounter(std::int32_t value) {
    std::lock_guard lock(m_counterMutex);
    // Sets the last value used, not the next: after 41 the next id is 42.
    m_nCounter = value;
}

std::string CEADSGateway::GetDeviceAddressText(std::uint32_t deviceAddress) const {
    std::lock_guard lock(m_mutex);
    return DeviceTextLocked(deviceAddress);
}

std::string CEADSGateway::DeviceTextLocked(std::uint32_t deviceAddress) const {
    return DottedAddress((m_settings.networkId << 24) | (m_settings.subNetworkId << 20) |
                         deviceAddress);
}

// Called by every `SendMessage`, but does its work once, at the first message. It needs a device
// address to find out which local address leads to the radio network.
void CEADSGateway::StartLocked(std::uint32_t deviceAddress) {
    if (m_bStarted) {
        return;
    }
    if (m_sOwnAddress.empty()) {
        m_sOwnAddress = SourceAddressTowards((m_settings.networkId << 24) |
                                             (m_settings.subNetworkId << 20) | deviceAddress);
        if (m_sOwnAddress.empty()) {
            m_sOwnAddress = HostNameAddress();
        }
    }
    const std::uint32_t ports[3] = {m_settings.pingReplyPort, m_settings.confirmPort,
                                    m_settings.signPort};
    for (int i = 0; i < 3; ++i) {
        // Attached before it is started: the listener may deliver a datagram at once and then
        // needs the gateway and its port number.
        m_listeners[i].Attach(this, static_cast<std::uint16_t>(ports[i]));
        // A port that cannot be opened is traced and does not stop the others or the sending.
        if (!m_listeners[i].Start(static_cast<std::uint16_t>(ports[i]), nullptr, nullptr)) {
            TraceCategoryPrintf(kTrace, "CEADSGateway::Start: cannot listen on port %u\n",
                                ports[i]);
        }
    }
    m_bStarted = true;
    // The first datagram is not held back by a delay.
    m_sendDelay.Stop();
}

// A full sender address works here too, because its upper bits are masked off. A caller that cares
// about the network has to compare the whole address itself, as `HandleDatagram` does.
CEADSDevice* CEADSGateway::FindLocked(std::uint32_t deviceAddress) {
    auto it = m_devices.find(deviceAddress & 0xFFFFF);
    return it == m_devices.end() ? nullptr : it->second.get();
}

// Ends the handshake, not the messages: the entries stay and wait for their acknowledgement. The
// idle bound starts afresh, so the device is kept for another hour even without entries.
void CEADSGateway::SetIdleLocked(CEADSDevice& device) {
    device.state = CEADSDevice::kIdle;
    device.deadline.Stop();
    device.idleBound.Start(kDefaultBoundMs);
}

// Erases devices, so no `CEADSDevice` pointer taken before it may be used afterwards; both callers
// look the device up after the call.
void CEADSGateway::RemoveExpiredLocked() {
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        CEADSDevice& device = *it->second;
        // Entries go first, so a device emptied by this pass can be dropped in the same pass. Any
        // state but idle keeps the device.
        device.messages.RemoveExpired();
        const bool gone = device.state == CEADSDevice::kIdle && device.messages.IsEmpty() &&
                          device.idleBound.IsExpired();
        it = gone ? m_devices.erase(it) : std::next(it);
    }
}

// Stores the message under its id, queues a PING or the message itself and returns at once. The id
// says that the message was accepted; its datagram may still sit in the outbox, and the outcome
// comes from `QueryState`.
std::int32_t CEADSGateway::SendMessage(bool pingFirst, std::uint32_t deviceAddress,
                                       const std::string& deviceText,
                                       const std::string& messageText, std::int32_t messageId,
                                       const std::string& callId, std::uint32_t boundMs) {
    (void)deviceText;
    std::lock_guard lock(m_mutex);
    StartLocked(deviceAddress);
    RemoveExpiredLocked();
    CEADSDevice* device = FindLocked(deviceAddress);
    if (device == nullptr) {
        auto made = std::make_unique<CEADSDevice>();
        made->address = deviceAddress;
        device = made.get();
        m_devices.emplace(deviceAddress & 0xFFFFF, std::move(made));
    }
    // One handshake per device at a time: a device still waiting for a reply takes no second
    // message, and the caller gets 0. An idle or refused device goes on.
    if (device->state == CEADSDevice::kWaitPingReply ||
        device->state == CEADSDevice::kWaitConfirm) {
        return 0;
    }
    // A caller's own id is kept, and an entry already stored under it is replaced.
    device->messageId = messageId != 0 ? messageId : NextMessageId();
    CEADSDeviceMessage entry;
    entry.text = messageText;
    entry.callId = callId;
    entry.bound.Start(boundMs != 0 ? boundMs : kDefaultBoundMs);
    device->messages.Set(device->messageId, std::move(entry));
    // The device is in use again; `SetIdleLocked` restarts the bound.
    device->idleBound.Stop();
    TraceCategoryPrintf(kTrace, "EADS: send message (id=%ld) call (callid=%s).\n",
                        static_cast<long>(device->messageId), callId.c_str());
    if (m_settings.pingSourcePort == 0) {
        // No handshake: the entry stays for the acknowledgement.
        QueueLocked(*device, false);
        // Nothing will be confirmed, so the device is idle at once and `QueryState` answers 1.
        // `pingFirst` has no effect in this mode.
        SetIdleLocked(*device);
    } else {
        QueueLocked(*device, pingFirst);
    }
    PumpLocked();
    return device->messageId;
}

// The state changes when the datagram is queued, not when it is sent, so a held-back datagram
// already keeps further messages away. The deadline stays stopped until `SendLocked`, so time in
// the outbox does not count against the device.
void CEADSGateway::QueueLocked(CEADSDevice& device, bool ping) {
    if (m_settings.pingSourcePort != 0) {
        device.state = ping ? CEADSDevice::kWaitPingReply : CEADSDevice::kWaitConfirm;
        device.deadline.Stop();
    }
    m_outbox.push_back({device.address, ping, device.messageId});
}

void CEADSGateway::Pump() {
    std::lock_guard lock(m_mutex);
    PumpLocked();
}

// Sends in queue order until a send starts the delay. With 50 ms and two datagrams, the first goes
// out now and the second on a later call that finds the delay expired. With a delay of 0 the loop
// empties the outbox in one go.
void CEADSGateway::PumpLocked() {
    while (!m_outbox.empty() && !m_sendDelay.IsRunning()) {
        const Outgoing next = m_outbox.front();
        m_outbox.pop_front();
        // The device may have been forgotten while its datagram waited; that datagram is then
        // discarded.
        if (CEADSDevice* device = FindLocked(next.deviceAddress); device != nullptr) {
            SendLocked(*device, next.ping, next.messageId);
        }
    }
    // An expired delay must be stopped before the loop can go on. The repeated call sends the next
    // datagram, which starts a new delay.
    if (m_sendDelay.IsExpired()) {
        m_sendDelay.Stop();
        PumpLocked();
    }
}

void CEADSGateway::SendLocked(CEADSDevice& device, bool ping, std::int32_t messageId) {
    std::string datagram;
    if (ping) {
        datagram = "Z";
    } else {
        // The entry is looked up by the queued id at the moment of sending. If it has expired or
        // been acknowledged meanwhile, nothing is sent and no delay starts.
        CEADSDeviceMessage* entry = device.messages.Find(messageId);
        if (entry == nullptr) {
            return;
        }
        datagram.push_back('\0');
        datagram += entry->text;
        // The one-character texts "#" and "*" take the id without a blank. "Alarm" with id 17
        // becomes a zero byte and "Alarm id=17"; "#" becomes a zero byte and "#id=17".
        datagram += entry->text == "#" || entry->text == "*" ? "id=" : " id=";
        datagram += std::to_string(messageId);
    }
    const std::uint32_t sourcePort =
        ping ? m_settings.pingSourcePort : m_settings.messageSourcePort;
    const std::uint32_t destinationPort =
        ping ? m_settings.pingDestinationPort : m_settings.messageDestinationPort;
    const std::string deviceText = DeviceTextLocked(device.address);
    TraceCategoryPrintf(kTrace, "EADS: TX(%s:%04X -> %s:%04X): ", m_sOwnAddress.c_str(), sourcePort,
                        deviceText.c_str(), destinationPort);
    TraceBytes(1, datagram.data(), datagram.size());
    if (m_settings.sendDelayMs != 0) {
        // The delay spaces the datagrams of all devices, since the gateway has one outbox and one
        // delay.
        m_sendDelay.Start(m_settings.sendDelayMs);
    }
    CSocketClient client;
    client.SetProtocol(CSocketClient::kProtocolUdp);
    // A failed send is traced and not returned. With the handshake on, the deadline below starts
    // all the same, so the failure shows up as a timeout in `QueryState`.
    if (!client.Connect(m_sOwnAddress, static_cast<std::uint16_t>(sourcePort), kBindTimeoutMs) ||
        !client.SendTo(deviceText, static_cast<std::uint16_t>(destinationPort), datagram.data(),
                       datagram.size())) {
        TraceCategoryPrintf(kTrace, "CEADSGateway::Send: not sent to %s (error %d)\n",
                            deviceText.c_str(), client.GetLastError());
    }
    (void)client.Close();
    if (m_settings.pingSourcePort != 0) {
        if (ping) {
            // The settings are in seconds, the deadline in milliseconds: 30 becomes 30000.
            device.deadline.Start(m_settings.pingReplyTimeoutS * 1000);
            device.state = CEADSDevice::kWaitPingReply;
        } else {
            device.deadline.Start(m_settings.confirmTimeoutS * 1000);
            device.state = CEADSDevice::kWaitConfirm;
        }
    }
}

// The provider's polling step. It also moves the outbox on, so datagrams held back by the delay
// leave without a thread or timer of their own.
int CEADSGateway::QueryState(std::uint32_t deviceAddress, const std::string& deviceText,
                             int* state) {
    (void)deviceText;
    std::lock_guard lock(m_mutex);
    PumpLocked();
    RemoveExpiredLocked();
    CEADSDevice* device = FindLocked(deviceAddress);
    // Taken before the deadlines are looked at: when a PING times out, the caller gets the answer
    // 3 together with the waiting state 2.
    if (state != nullptr) {
        *state = device != nullptr ? device->state : 0;
    }
    if (device == nullptr) {
        return 4;
    }
    switch (device->state) {
    case CEADSDevice::kIdle:
        return 1;
    case CEADSDevice::kRefused:
        return 4;
    case CEADSDevice::kWaitPingReply:
        if (device->deadline.IsExpired()) {
            // A timeout is reported once. The device is idle afterwards, ready for the next
            // message, and a further query answers 1.
            SetIdleLocked(*device);
            return 3;
        }
        return 0;
    case CEADSDevice::kWaitConfirm:
        if (device->deadline.IsExpired()) {
            SetIdleLocked(*device);
            return 2;
        }
        return 0;
    default:
        return 0;
    }
}

void CEADSGateway::RepeatPing(std::uint32_t deviceAddress, const std::string& deviceText) {
    (void)deviceText;
    std::lock_guard lock(m_mutex);
    CEADSDevice* device = FindLocked(deviceAddress);
    // Repeats a PING just while its reply is outstanding; after the reply the device is in another
    // state and the call does nothing. Queuing stops the deadline, and the full reply time runs
    // again from the new send.
    if (m_bStarted && device != nullptr && device->state == CEADSDevice::kWaitPingReply) {
        QueueLocked(*device, true);
        PumpLocked();
    }
}

// `text` lacks the datagram's first byte, but `length` counts the whole datagram. The minimum of 5
// is that byte, "id=" and one digit.
std::int32_t CEADSGateway::ParseMessageId(const std::string& text, std::size_t length) {
    if (length < 5) {
        return 0;
    }
    const std::size_t at = text.find("id=");
    if (at == std::string::npos) {
        return 0;
    }
    const std::string rest = text.substr(at + 3);
    std::size_t digits = 0;
    // Takes the digits up to the first foreign character, so "id=42abc" yields "42". With a 0x
    // prefix, hexadecimal digits count too; the prefix alone gives -1.
    if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        digits = 2;
        while (digits < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[digits]))) {
            ++digits;
        }
        if (digits == 2) {
            return -1;
        }
    } else {
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
            ++digits;
        }
        if (digits == 0) {
            return -1;
        }
    }
    return TextToLong(rest.substr(0, digits));
}

// Entry point of the three listener threads. The sender must be a device that a message has made
// known; the local port then decides whether this is a PING reply, a confirmation or an
// acknowledgement.
void CEADSGateway::HandleDatagram(const std::string& address, std::uint16_t port,
                                  std::uint16_t localPort, const char* data, std::size_t length) {
    std::lock_guard lock(m_mutex);
    std::uint32_t sender = 0;
    CEADSDevice* device = nullptr;
    if (ParseDotted(address, sender)) {
        device = FindLocked(sender);
        // The whole configured address, network ids included.
        if (device != nullptr && DeviceTextLocked(device->address) != address) {
            device = nullptr;
        }
    }
    if (device == nullptr) {
        ++m_nDropped;
        TraceCategoryPrintf(kTrace, "CEADSGateway::HandleDatagram: %s is no known device\n",
                            address.c_str());
        return;
    }
    if (length > CSocketListener::kMaxDatagram) {
        ++m_nDropped;
        TraceCategoryPrintf(kTrace, "CEADSGateway::HandleDatagram: %zu bytes: dropped\n", length);
        return;
    }
    std::string text;
    if (length > 1) {
        // The first byte is not part of the text, and a zero byte ends it early. Without a zero
        // byte `find` gives `npos`, and the whole rest is kept.
        text.assign(data + 1, length - 1);
        text = text.substr(0, text.find('\0'));
    }
    if (localPort == m_settings.pingReplyPort) {
        // A late or repeated reply must not send the message a second time.
        if (device->state != CEADSDevice::kWaitPingReply) {
            TraceCategoryPrintf(kTrace, "EADS: unexpected PING reply.\n");
            return;
        }
        // The reply's text is the number of messages the device holds; a reply without text counts
        // as 0.
        const int count = length < 2 ? 0 : static_cast<int>(TextToLong(text));
        const CEADSDeviceMessage* entry = device->messages.Find(device->messageId);
        // Up to 3 held messages let the new one go out, 4 or more refuse it. The text "#" goes out
        // whatever the count.
        if ((entry != nullptr && entry->text == "#") || count <= 3) {
            QueueLocked(*device, false);
            PumpLocked();
        } else {
            // `QueryState` reports this as 4. The state lasts until the next `SendMessage` to the
            // device.
            device->state = CEADSDevice::kRefused;
            device->deadline.Stop();
        }
        TraceCategoryPrintf(kTrace, "EADS: PING reply (%d messages).\n", count);
        return;
    }
    if (localPort != m_settings.confirmPort && localPort != m_settings.signPort) {
        TraceCategoryPrintf(kTrace, "EADS: unhandled message.\n");
        return;
    }
    const std::int32_t id = ParseMessageId(text, length);
    // 0 (no id) and -1 (no number) are treated alike: without an id there is no entry to match.
    if (id <= 0) {
        ++m_nDropped;
        TraceCategoryPrintf(kTrace, "CEADSGateway::HandleDatagram: no message id: dropped\n");
        return;
    }
    if (localPort == m_settings.confirmPort) {
        // A confirmation must name an entry still pending for this very device. The entry is left
        // in place, because the acknowledgement arrives later under the same id.
        if (device->messages.Find(id) == nullptr) {
            ++m_nDropped;
            TraceCategoryPrintf(kTrace, "EADS: confirm message: unexpected message id=%ld.\n",
                                static_cast<long>(id));
            return;
        }
        if (device->state == CEADSDevice::kWaitConfirm) {
            SetIdleLocked(*device);
        } else {
            TraceCategoryPrintf(kTrace, "EADS: confirm message: unexpected message state.\n");
        }
        return;
    }
    HandleSignLocked(*device, id, text,
                     FormatText("EADS/%s:%lu-%lu", address.c_str(),
                                static_cast<unsigned long>(port),
                                static_cast<unsigned long>(localPort)));
}

void CEADSGateway::HandleSignLocked(CEADSDevice& device, std::int32_t id, const std::string& text,
                                    const std::string& source) {
    // Each device has its own entries, so an id that belongs to another device is not found here.
    CEADSDeviceMessage* entry = device.messages.Find(id);
    if (entry == nullptr) {
        ++m_nDropped;
        TraceCategoryPrintf(kTrace, "EADS: sign message: unexpected message (id=%ld).\n",
                            static_cast<long>(id));
        return;
    }
    // An acknowledgement shows that the message arrived, so a confirmation lost on the way is made
    // up for here; otherwise the provider would run into its timeout.
    if (device.state == CEADSDevice::kWaitConfirm) {
        TraceCategoryPrintf(
            kTrace, "EADS: Missing MessageConfirm - handle this here gracefully (id=%ld).\n",
            static_cast<long>(id));
        SetIdleLocked(device);
    }
    // Copied before `Remove`, which destroys the entry.
    const std::string callId = entry->callId;
    const char first = text.empty() ? '\0' : text[0];
    // A leading '1' gives kind 2, '3' gives kind 3; anything else, an empty text included, gives
    // 0.
    const int kind = first == '1' ? 2 : first == '3' ? 3 : 0;
    // Kind 2 is an interim answer: the entry stays, so that a later one with the same id still
    // finds its call. The other kinds are final.
    if (kind != 2) {
        device.messages.Remove(id);
    }
    if (callId.empty()) {
        return;
    }
    // The call is the engine's: found, finished and signed on its thread.
    const bool posted = GetEngineServices().PostEngineWork([callId, id, kind, text, source] {
        // Runs later on the engine's thread, without the gateway's lock. It therefore works on
        // copies and must not use the device or the entry, which may be gone by then.
        CCountedObjectPtr<CPageCall> call;
        if (PageJobServices* jobs = GetJobServices(); jobs != nullptr) {
            call = jobs->FindCall(callId, 0, 0, false);
        }
        int signKind = kind;
        std::string kindText = kind == 2 ? "PROCESSING" : kind == 3 ? "DONE" : "NAK";
        // Without a call object the corrections are skipped, but the signing by id below is still
        // tried.
        if (call) {
            // The call was closed as unconfirmed, yet its recipient has answered. If it has sign
            // steps and none is pending, it is first finished as successful, so that the
            // acknowledgement meets a sent call.
            if (!call->IsSignPending() && call->GetResult().GetCode() == kResultNoConfirmation &&
                call->GetSignStepCount() > 0) {
                TraceCategoryPrintf(
                    kTrace, "EADS: Sign for unsent message - simulate successful sent (id=%ld).\n",
                    static_cast<long>(id));
                call->Done(CCallResult(kResultOk, nullptr), true);
            }
            // With sign mode 1 the interim answer counts as the acknowledgement itself, so kind 2
            // becomes 1.
            if (kind == 2 && call->GetReceiverSignMode() == 1) {
                signKind = 1;
                kindText = "ACKNOWLEDGE";
            }
        }
        TraceCategoryPrintf(kTrace, "EADS: signing message (id=%ld) call (callid=%s) %s.\n",
                            static_cast<long>(id), callId.c_str(), kindText.c_str());
        if (!GetEngineServices().SignById(source, callId, 0, text, signKind)) {
            TraceCategoryPrintf(kTrace, "EADS: signing call failed.\n");
        }
    });
    // The post can be refused; that is traced, and the datagram is not tried again.
    if (!posted) {
        TraceCategoryPrintf(kTrace, "CEADSGateway::HandleDatagram: the engine refused (id=%ld)\n",
                            static_cast<long>(id));
    }
}
