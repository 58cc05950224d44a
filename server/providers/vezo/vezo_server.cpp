// The VEZO protocol on the one connection: session, C-Groups, outgoing
// calls, notifications and the collected keys.
#include "server/providers/vezo/vezo_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/scoped_lock.h"
#include "server/providers/vezo_api/vezo_api.h"

namespace {

// Reference for messages that belong to no slot. Its low 32 bits are all ones, which read back as
// the int -1, the same number LogText gets for lines without a slot.
constexpr std::uint64_t kNoReference64 = 0x00000000FFFFFFFFULL;

// At most `limit` bytes of `text` into `field`, the rest of it 0.
void PutText(char* field, std::size_t width, const std::string& text, std::size_t limit) {
    // Clearing the whole field first leaves zeros behind a shorter text. A text as long as the
    // field leaves no terminating zero, so the receiver has to go by the field width.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min({text.size(), limit, width}));
}

// Converts in place: fill in every field before the call, because afterwards the message holds
// network byte order and can only be sent.
template <typename Message> bool ToNetwork(Message& message) {
    return VezoApiConvert(&message, sizeof message, VezoApiDirection::ToNetwork);
}

// The result is cut at 255 characters. The values go straight to snprintf, so they must match the
// format exactly; a std::string has to be passed as c_str().
std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

} // namespace

// Built at the first call and destroyed at program end, so the destructor may run after other
// static objects are gone.
CVezoServer& TheVezoServer() {
    static CVezoServer server;
    return server;
}

CVezoServer::~CVezoServer() {
    // At program end the trace client may be gone already: closed untraced.
    m_nLoginState = 0;
    m_phase = Phase::Idle;
    CloseSocket();
}

// An invalid slot reads as 0, the same value a slot has after its call ended, so callers can't
// tell the two apart.
std::uint16_t CVezoServer::GetConnectionState(int slot) const {
    return IsSlot(slot) ? m_slots[static_cast<std::size_t>(slot)].connectionState : 0;
}

// Holds the detailed cause of the last released connection. It outlives the call and goes away
// when the slot is reset.
std::uint16_t CVezoServer::GetCause(int slot) const {
    return IsSlot(slot) ? m_slots[static_cast<std::size_t>(slot)].cause : 0;
}

// Checks no range and takes no lock; both are up to the caller. Ids, called number, cause and
// unread input are all lost together.
void CVezoServer::ResetSlot(int slot) {
    m_slots[static_cast<std::size_t>(slot)] = VezoConnectionSlot{};
}

void CVezoServer::ResetAllSlots() {
    const ScopedLock lock(m_slotLock);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        ResetSlot(slot);
    }
    // A dial that waited for a C-Group of the lost connection starts anew
    // (and fails while there is no connection).
    for (DialWait& wait : m_dialWaits) {
        wait.waiting = false;
        wait.deadline.Stop();
    }
}

// Disconnecting alone leaves the slot records as they were, so they are cleared here as a separate
// step, after the connection is gone.
void CVezoServer::Reset() {
    DisconnectServer();
    ResetAllSlots();
    m_bDisableMultipleCalls = false;
    m_keepAlive.Stop();
}

// Runs as a step machine, Idle to Connecting to Pausing to Ready: call it again while it returns
// Pending. Host and port are taken over when an attempt starts from Idle; different values passed
// while one is running have no effect on it.
VezoStep CVezoServer::ConnectServer(const std::string& host, int port) {
    // Asking for a connection cancels a disconnect planned with DisconnectAfter, even when the
    // connection is already up.
    m_disconnectDeadline.Stop();
    if (IsConnected()) {
        return VezoStep::Done;
    }
    long error = 0;
    // Ready without a connection means the earlier one was lost, so the attempt has to start from
    // the beginning.
    if (m_phase == Phase::Ready) {
        m_phase = Phase::Idle;
    }
    if (m_phase == Phase::Idle) {
        m_nLoginState = 0;
        m_sHost = host;
        m_nPort = port;
        m_phase = Phase::Connecting;
        m_phaseDeadline.Start(kConnectMs);
        // When the start fails at once, going back to Idle skips both phase blocks below and leads
        // to the failure report with the error set here.
        if (!BeginConnect(host, port, error)) {
            m_phase = Phase::Idle;
        }
    }
    if (m_phase == Phase::Connecting) {
        const ConnectProgress progress = ContinueConnect(error);
        if (progress == ConnectProgress::Pending) {
            if (!m_phaseDeadline.IsExpired()) {
                return VezoStep::Pending;
            }
            // The time limit covers the whole connect, not each step. Running out of it takes the
            // same way out as a refused connect.
            error = ETIMEDOUT;
        } else if (progress == ConnectProgress::Connected) {
            LogText(-1, "Connected to server");
            // The TCP connection stands, but the caller still sees Pending; Done comes from a
            // later call, once the pause is over.
            m_phase = Phase::Pausing;
            m_phaseDeadline.Start(kFixedInfosPauseMs);
            return VezoStep::Pending;
        }
        if (m_phase == Phase::Connecting) {
            m_phase = Phase::Idle;
        }
    }
    if (m_phase == Phase::Pausing) {
        if (!IsSocketOpen()) {
            // Lost during the pause.
            m_phase = Phase::Idle;
            return VezoStep::Failed;
        }
        if (!m_phaseDeadline.IsExpired()) {
            return VezoStep::Pending;
        }
        m_phase = Phase::Ready;
        VezoApiFixedInfosRequest request;
        VezoApiInitFixedInfosRequest(request, 4);
        request.header.reference = kNoReference64;
        // A failure to send this request doesn't fail the connect. Its answer is merely logged in
        // OnApiMessage, so nothing waits for it.
        if (ToNetwork(request)) {
            (void)SendApiMessage(&request, true);
        }
        m_keepAlive.Start(kKeepAliveMs);
        return VezoStep::Done;
    }
    LogText(-1,
            Format("Connecting to server (%s:%d) failed (%ld)!", m_sHost.c_str(), m_nPort, error));
    CloseSocket();
    m_phase = Phase::Idle;
    return VezoStep::Failed;
}

// Ends the connection and the login state but keeps the slot records; use Reset to clear those
// too. Login and Logout also come here when their request can't be sent.
void CVezoServer::DisconnectServer() {
    if (IsConnected()) {
        LogText(-1, "Disonnect from server");
    }
    m_nLoginState = 0;
    m_phase = Phase::Idle;
    m_disconnectDeadline.Stop();
    CloseSocket();
}

// Only sets the timer. The disconnect itself happens in Service, so it needs Service to keep being
// called.
void CVezoServer::DisconnectAfter(std::uint32_t ms) {
    m_disconnectDeadline.Start(ms);
}

void CVezoServer::Service() {
    // A due disconnect takes the place of the socket work in this round. DisconnectServer stops
    // the timer, so the next round serves the socket again.
    if (m_disconnectDeadline.IsExpired()) {
        DisconnectServer();
        return;
    }
    ServiceSocket();
}

// Error 0 changes nothing here. For a real error the login state and slots are dropped, since
// C-Group and connection ids mean nothing on a new connection.
void CVezoServer::OnClose(int error) {
    if (error == 0) {
        return;
    }
    m_nLoginState = 0;
    ResetAllSlots();
    CVezoSocket::OnClose(error);
    // A connection lost in the pause fails that connect (ConnectServer
    // reports it); any other is simply gone.
    if (m_phase != Phase::Pausing) {
        m_phase = Phase::Idle;
    }
}

// Returning true means the request is on its way or a login already exists, not that the server
// accepted it. m_nLoginState goes from 0 to 1 here, and the response handled in OnApiMessage turns
// it into 2, or back to 0.
bool CVezoServer::Login(const std::string& sessionName, std::int32_t sessionNumber,
                        const std::string& hostApplicationName, const std::string& protocolVersion,
                        const std::string& serialNumber) {
    if (!IsConnected()) {
        return false;
    }
    if (m_nLoginState == 2 || m_nLoginState == 1) {
        return true;
    }
    VezoApiLoginRequest request;
    VezoApiInitLoginRequest(request);
    request.header.reference = kNoReference64;
    PutText(request.protocolVersion, sizeof request.protocolVersion, protocolVersion, 11);
    // Left-pads to 12 hex digits and keeps the last 12: "12AB" becomes "0000000012AB" and so the
    // bytes 00 00 00 00 12 AB. A longer number loses its leading digits.
    const std::string padded = "000000000000" + serialNumber;
    const std::string digits = padded.substr(padded.size() - 12);
    for (std::size_t i = 0; i < 6; ++i) {
        const char high = digits[2 * i];
        const char low = digits[2 * i + 1];
        // The first pair that isn't hexadecimal ends the loop, which keeps std::stoul from
        // throwing; the bytes from there on stay as the init call left them. The cast is needed
        // because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(high)) ||
            !std::isxdigit(static_cast<unsigned char>(low))) {
            break;
        }
        request.serialNumber[i] =
            static_cast<std::uint8_t>(std::stoul(std::string{high, low}, nullptr, 16));
    }
    PutText(request.hostName, sizeof request.hostName, hostApplicationName, 32);
    // Only the low 8 bits are sent, so session number 257 goes out as 1.
    request.sessionNumber = static_cast<std::uint8_t>(sessionNumber & 0xFF);
    PutText(request.sessionName, sizeof request.sessionName, sessionName, 15);
    if (!ToNetwork(request) || !SendApiMessage(&request, true)) {
        DisconnectServer();
        return false;
    }
    m_nLoginState = 1;
    m_keepAlive.Start(kKeepAliveMs);
    return true;
}

// The login state isn't touched when the request is sent; it falls to 0 when the logout response
// arrives.
bool CVezoServer::Logout() {
    if (!IsConnected()) {
        return false;
    }
    VezoApiLogoutRequest request;
    VezoApiInitLogoutRequest(request);
    if (!ToNetwork(request) || !SendApiMessage(&request, true)) {
        DisconnectServer();
        return false;
    }
    return true;
}

// Meant to be called repeatedly: true also covers the case that no message is due yet, false means
// no connection or a failed send.
bool CVezoServer::KeepAlive() {
    if (!IsConnected()) {
        return false;
    }
    if (!m_keepAlive.IsExpired()) {
        return true;
    }
    VezoApiKeepAliveIndication message;
    VezoApiInitKeepAliveIndication(message);
    message.header.reference = kNoReference64;
    return ToNetwork(message) && SendApiMessage(&message, false);
}

// PlaceCall stores the number as soon as the request is sent and it is cleared when the call ends
// or is refused, so a number counts as busy before anyone answers.
bool CVezoServer::IsNumberBusy(const std::string& number) {
    const ScopedLock lock(m_slotLock);
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [&](const VezoConnectionSlot& slot) { return slot.calledNumber == number; });
}

// Works in two stages, as a call needs a C-Group first. Without one, the first call requests it
// and returns Pending; repeated calls then poll until OnApiMessage has stored the id, and the call
// is placed. The names and numbers aren't kept in between, so pass them again each time.
VezoStep CVezoServer::Dial(int slot, const std::string& calledNumber,
                           const std::string& callingName, const std::string& callingNumber) {
    if (!IsSlot(slot)) {
        return VezoStep::Failed;
    }
    DialWait& wait = m_dialWaits[static_cast<std::size_t>(slot)];
    const VezoConnectionSlot& record = m_slots[static_cast<std::size_t>(slot)];
    if (!wait.waiting) {
        if (m_bDisableMultipleCalls && IsNumberBusy(calledNumber)) {
            return VezoStep::Failed;
        }
        // 0xFFFF stands for no C-Group. A slot that still has one from an earlier call skips the
        // request and dials at once.
        if (record.cGroupId == 0xFFFF) {
            ResetSlot(slot);
            VezoApiActivateCGroupRequest request;
            VezoApiInitActivateCGroupRequest(request);
            // The slot number travels as the reference, which is how OnApiMessage finds the slot
            // for the response.
            VezoApiSetReference32(request.header, slot);
            if (ToNetwork(request) && SendApiMessage(&request, true)) {
                wait.waiting = true;
                wait.deadline.Start(kCGroupWaitMs);
                return VezoStep::Pending;
            }
            LogText(slot, "Failed to create C-Group");
            return VezoStep::Failed;
        }
    } else if (record.cGroupId == 0xFFFF) {
        // A refused C-Group is merely logged when its response arrives, so the id stays 0xFFFF and
        // the dial fails here once the deadline has passed.
        if (IsConnected() && !wait.deadline.IsExpired()) {
            return VezoStep::Pending;
        }
        wait.waiting = false;
        LogText(slot, "Failed to create C-Group");
        return VezoStep::Failed;
    }
    // Cleared before the call is placed, so that whatever the outcome, the next Dial starts afresh
    // instead of continuing this wait.
    wait.waiting = false;
    return PlaceCall(slot, calledNumber, callingName, callingNumber) ? VezoStep::Done
                                                                     : VezoStep::Failed;
}

// Expects a valid slot with a C-Group, which Dial has made sure of. Success means the request was
// sent; the connection id follows with the response.
bool CVezoServer::PlaceCall(int slot, const std::string& calledNumber,
                            const std::string& callingName, const std::string& callingNumber) {
    VezoConnectionSlot& record = m_slots[static_cast<std::size_t>(slot)];
    VezoApiOutgoingCallRequest request;
    VezoApiInitOutgoingCallRequest(request);
    VezoApiSetReference32(request.header, slot);
    request.cGroupId = record.cGroupId;
    request.byte26 = 2;
    request.byte27 = 4;
    PutText(request.calledNumber, sizeof request.calledNumber, calledNumber, 22);
    request.byte54 = 1;
    PutText(request.callingNumber, sizeof request.callingNumber, callingNumber, 22);
    PutText(request.callingName, sizeof request.callingName, callingName, 32);
    request.byte176 = 2;
    request.byte252 = 3;
    if (!ToNetwork(request) || !SendApiMessage(&request, true)) {
        LogText(slot, "Failed to dial");
        return false;
    }
    // Set without waiting for the server, so the slot shows a call in progress right after
    // dialling. Later connection events overwrite this state.
    record.connectionState = 1;
    record.calledNumber = calledNumber;
    return true;
}

// Sends the commands but leaves the record standing; the slot is reset when the server reports the
// C-Group as deleted. It takes no lock itself, and OnApiMessage calls it with the lock already
// held.
void CVezoServer::ReleaseConnection(int slot) {
    if (!IsSlot(slot)) {
        return;
    }
    m_dialWaits[static_cast<std::size_t>(slot)].waiting = false;
    const VezoConnectionSlot& record = m_slots[static_cast<std::size_t>(slot)];
    const std::uint16_t cGroupId = record.cGroupId;
    // The connection is ended before its C-Group is deleted. A refused call stored no connection
    // id, so in that case just the C-Group is deleted.
    if (record.connectionId != 0xFFFF) {
        VezoApiDisconnectCommand command;
        VezoApiInitDisconnectCommand(command);
        VezoApiSetReference32(command.header, slot);
        command.cGroupId = cGroupId;
        command.connectionId = record.connectionId;
        if (ToNetwork(command)) {
            (void)SendApiMessage(&command, true);
        }
    }
    // Looks at the slot again rather than at the copy taken above, so the id the slot holds after
    // the first send decides.
    if (m_slots[static_cast<std::size_t>(slot)].cGroupId != 0xFFFF) {
        VezoApiDeleteCGroupCommand command;
        VezoApiInitDeleteCGroupCommand(command);
        VezoApiSetReference32(command.header, slot);
        command.cGroupId = m_slots[static_cast<std::size_t>(slot)].cGroupId;
        command.byte26 = 1;
        if (ToNetwork(command)) {
            (void)SendApiMessage(&command, true);
        }
    }
}

bool CVezoServer::SendNotification(int slot, const std::string& text, int mode, int lengthValue,
                                   int countValue) {
    if (!IsSlot(slot)) {
        return false;
    }
    const VezoConnectionSlot& record = m_slots[static_cast<std::size_t>(slot)];
    VezoApiNotificationCommand command;
    VezoApiInitNotificationCommand(command);
    VezoApiSetReference32(command.header, slot);
    command.cGroupId = record.cGroupId;
    command.connectionId = record.connectionId;
    command.list[0] = 0xE104;
    command.byte64 = 10;
    command.byte65 = 1;
    command.word70 = 1023;
    command.byte72 = 4;
    command.byte78 = 1;
    command.byte79 = 0;
    command.byte80 = 1;
    // Count and length are each sent as their low 8 bits: 300 goes out as 44.
    command.byte81 = static_cast<std::uint8_t>(countValue & 0xFF);
    command.byte82 = static_cast<std::uint8_t>(lengthValue & 0xFF);
    command.byte83 = 1;
    switch (mode) {
    case 0:
        command.byte69 = 0;
        command.byte84 = 1;
        break;
    case 1:
        command.byte69 = 2;
        command.byte84 = 1;
        break;
    case 2:
        command.byte69 = 3;
        command.byte84 = 0;
        break;
    // Any other mode keeps the values the init call gave byte69 and byte84.
    default:
        break;
    }
    std::string body = text;
    // Applies to repeated texts that fit into lengthValue: adding that many spaces and a dot makes
    // the body longer than lengthValue in every case. "HELLO" with length 10 and count 2 becomes 5
    // + 10 + 1 = 16 characters. The test for a negative length must come first, as the cast would
    // turn it into a huge size.
    if (countValue > 1 && lengthValue >= 0 &&
        body.size() <= static_cast<std::size_t>(lengthValue)) {
        body.append(static_cast<std::size_t>(lengthValue), ' ');
        body += '.';
    }
    // At most 256 bytes are sent, so the closing dot is lost once text and padding alone fill
    // them.
    PutText(command.text, sizeof command.text, body, 256);
    return ToNetwork(command) && SendApiMessage(&command, true);
}

std::string CVezoServer::TakeInput(int slot) {
    if (!IsSlot(slot)) {
        return {};
    }
    // Hands over the text and empties the slot in one step, so the same input isn't returned
    // twice.
    return std::exchange(m_slots[static_cast<std::size_t>(slot)].input, std::string());
}

// Takes the oldest character and leaves the rest for later calls: "12" returns '1' and keeps "2".
// 0 means no input or an invalid slot.
char CVezoServer::TakeFirstInputChar(int slot) {
    if (!IsSlot(slot)) {
        return 0;
    }
    std::string& input = m_slots[static_cast<std::size_t>(slot)].input;
    if (input.empty()) {
        return 0;
    }
    const char first = input.front();
    input.erase(0, 1);
    return first;
}

// Handles one received message under the slot lock and converts it in place, so the caller's
// buffer is changed. The buffer must hold at least a full header, which is read before the length
// is looked at.
void CVezoServer::OnApiMessage(std::uint8_t* message, std::size_t length) {
    const ScopedLock lock(m_slotLock);
    VezoApiHeader header;
    std::memcpy(&header, message, sizeof header);
    // The message is still in network byte order here, so the code is swapped by hand to decide
    // whether it is worth converting.
    const std::uint32_t code = __builtin_bswap32(header.code);
    if (code == VezoApiBChannelResourcesIndication::kCode) {
        return;
    }
    if (VezoApiFindType(code) == nullptr) {
        // The conversion doesn't run for unknown types, so the reference is swapped by hand too.
        // Its low 32 bits give the slot for the log.
        const auto unknownReference =
            static_cast<int>(static_cast<std::uint32_t>(__builtin_bswap64(header.reference)));
        LogText(unknownReference, Format("Rx: %08lX", static_cast<unsigned long>(code)));
        return;
    }
    if (!VezoApiConvert(message, length, VezoApiDirection::ToHost)) {
        LogText(-1, Format("Rx: %08lX: refused", static_cast<unsigned long>(code)));
        return;
    }
    // The first copy of the header still has network byte order; the reference must come from the
    // converted one.
    std::memcpy(&header, message, sizeof header);
    const int reference = VezoApiGetReference32(header);
    // The reference comes from the other side and may name no slot. The record is null then, and
    // the cases below must check it before use.
    VezoConnectionSlot* record =
        IsSlot(reference) ? &m_slots[static_cast<std::size_t>(reference)] : nullptr;
    switch (code) {
    case VezoApiLoginResponse::kCode: {
        const auto& response = *reinterpret_cast<const VezoApiLoginResponse*>(message);
        if (response.cause == 0 || response.cause == 6) {
            LogText(-1, "logged in");
            m_nLoginState = 2;
        } else {
            LogText(-1, VezoApiCauseText(response.cause));
            // Back to 0, so that the next Login sends a new request instead of returning true at
            // once.
            m_nLoginState = 0;
        }
        break;
    }
    case VezoApiLogoutResponse::kCode:
        LogText(-1, "logged out");
        m_nLoginState = 0;
        break;
    case VezoApiFixedInfosResponse::kCode: {
        const auto& response = *reinterpret_cast<const VezoApiFixedInfosResponse*>(message);
        LogText(-1, Format("Info: max %d B-Channels, Session:%d, Public:%d",
                           static_cast<int>(response.maxBChannels),
                           static_cast<int>(response.sessionBChannels),
                           static_cast<int>(response.publicBChannels)));
        break;
    }
    case VezoApiAllocCGroupResponse::kCode: {
        const auto& response = *reinterpret_cast<const VezoApiAllocCGroupResponse*>(message);
        if (response.cause == 0) {
            LogText(reference, Format("C-Group Id: %i", static_cast<int>(response.cGroupId)));
            if (record != nullptr) {
                // This is what a waiting Dial polls for; its next call places the outgoing call.
                record->cGroupId = response.cGroupId;
            }
        } else {
            LogText(reference, VezoApiCauseText(response.cause));
        }
        break;
    }
    case VezoApiOutgoingCallResponse::kCode: {
        const auto& response = *reinterpret_cast<const VezoApiOutgoingCallResponse*>(message);
        if (response.cause == 0) {
            if (record != nullptr) {
                record->connectionId = response.connectionId;
            }
        } else {
            LogText(reference, VezoApiCauseText(response.cause));
            if (record != nullptr) {
                record->connectionState = 0;
                record->calledNumber.clear();
                // A refused call gives up its C-Group as well, so the next dial on this slot
                // normally has to request a new one after the deletion is reported.
                ReleaseConnection(reference);
            }
        }
        break;
    }
    case VezoApiDeletedCGroupIndication::kCode: {
        const auto& indication = *reinterpret_cast<const VezoApiDeletedCGroupIndication*>(message);
        LogText(reference, Format("C-Group deleted: %i", static_cast<int>(indication.cGroupId)));
        if (record != nullptr) {
            ResetSlot(reference);
        }
        break;
    }
    case VezoApiConnectionEventIndication::kCode: {
        const auto& event = *reinterpret_cast<const VezoApiConnectionEventIndication*>(message);
        LogText(reference,
                Format("ConnectionId %i : ConnectionState %i", static_cast<int>(event.connectionId),
                       static_cast<int>(event.connectionState)));
        if (record != nullptr) {
            record->connectionState = event.connectionState;
            // State 0 ends the call but not the C-Group, which the slot keeps for its next call.
            if (event.connectionState == 0) {
                record->calledNumber.clear();
                record->connectionId = 0xFFFF;
            }
        }
        break;
    }
    case VezoApiConnectionDisconnectedIndication::kCode: {
        const auto& indication =
            *reinterpret_cast<const VezoApiConnectionDisconnectedIndication*>(message);
        LogText(reference, Format("ConnectionId %i : Disconnected => Cause %i : DetailedCause %i",
                                  static_cast<int>(indication.connectionId),
                                  static_cast<int>(indication.cause),
                                  static_cast<int>(indication.detailedCause)));
        // Without the released flag the message is just logged and the call stays recorded.
        if (record != nullptr && indication.released != 0) {
            record->connectionState = 0;
            record->calledNumber.clear();
            record->connectionId = 0xFFFF;
            record->cause = indication.detailedCause;
        }
        break;
    }
    case VezoApiInputIndication::kCode: {
        const auto& indication = *reinterpret_cast<const VezoApiInputIndication*>(message);
        LogText(reference,
                Format("ConnectionId %i : Input(%c) %c", static_cast<int>(indication.connectionId),
                       static_cast<char>(indication.input[0]),
                       static_cast<char>(indication.input[1])));
        std::string gathered;
        // The entries are byte pairs: a zero first byte ends the list, the second byte is the
        // character. A '*' discards what came before it, in this message and in the slot's unread
        // input: with "12" stored, the characters 3, *, 4 leave "4".
        for (std::size_t entry = 0; entry < 16 && indication.input[2 * entry] != 0; ++entry) {
            const char character = static_cast<char>(indication.input[2 * entry + 1]);
            if (character == '*') {
                gathered.clear();
                if (record != nullptr) {
                    record->input.clear();
                }
            } else {
                gathered += character;
            }
        }
        if (record != nullptr) {
            record->input += gathered;
        }
        break;
    }
    // Known types that need no action end up here with their code in the log.
    default:
        LogText(reference, Format("Rx: %08lX", static_cast<unsigned long>(code)));
        break;
    }
}
