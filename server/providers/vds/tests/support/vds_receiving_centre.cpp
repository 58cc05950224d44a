/*
 * Plays the alarm receiving centre for tests, on the far end of a byte stream. OnByte collects
 * bytes into FT 1.2 frames and checks them, OnFrame answers the link functions, and OnUserData
 * decodes an alarm, stores it and replies as the script says. The frame count bit decides whether
 * user data is new or a repeat, and a link reset must come before it. The public calls lock
 * m_mutex; OnByte and the methods below it use the same fields without locking, so the mutex must
 * already be held when they run.
 */
#include "server/providers/vds/tests/support/vds_receiving_centre.h"

#include <mutex>

#include "server/lines/telegram/tests/support/ft12_peer_simulator.h"

namespace simulator {
namespace {

constexpr std::uint8_t kFixedStart = 0x10;
constexpr std::uint8_t kVariableStart = 0x68;
constexpr std::uint8_t kEnd = 0x16;
constexpr std::uint8_t kPrm = 0x40;
constexpr std::uint8_t kFcb = 0x20;
constexpr std::uint8_t kFcv = 0x10;
constexpr std::uint8_t kAck = 0x00;
constexpr std::uint8_t kNak = 0x01;
constexpr std::uint8_t kLinkStatus = 0x0B;

// Echoes the alarm's own values under the given type: 0x03 makes it the acknowledgement the
// provider waits for, 0x77 a record it does not count as one.
std::string AckWithRecord(std::uint8_t address, std::uint8_t type, const VdsAlarm& alarm) {
    std::string user{static_cast<char>(kAck), static_cast<char>(address)};
    user += static_cast<char>(5);
    user += static_cast<char>(type);
    user += std::string{static_cast<char>(alarm.area), static_cast<char>(alarm.address), 0, 1,
                        static_cast<char>(alarm.code)};
    return Ft12PeerSimulator::VariableFrame(user);
}

} // namespace

VdsReceivingCentre::VdsReceivingCentre(int fd) : StreamSimulator(fd) {
    StartThread();
}

VdsReceivingCentre::~VdsReceivingCentre() {
    // Must happen here: once this body ends, the members that OnByte works on are destroyed.
    StopThread();
}

// Replaces what is left of an earlier script. Each user data frame takes one entry, repeats
// included; an empty script means Ack.
void VdsReceivingCentre::Script(std::vector<CentreAnswer> answers) {
    std::lock_guard lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

// Silences replies to user data only: resets and status requests are still answered, alarms still
// stored and script entries still used up.
void VdsReceivingCentre::SetSilent(bool silent) {
    std::lock_guard lock(m_mutex);
    m_silent = silent;
}

std::vector<VdsAlarm> VdsReceivingCentre::Alarms() const {
    std::lock_guard lock(m_mutex);
    return m_alarms;
}

std::vector<std::uint8_t> VdsReceivingCentre::Controls() const {
    std::lock_guard lock(m_mutex);
    return m_controls;
}

int VdsReceivingCentre::Repeats() const {
    std::lock_guard lock(m_mutex);
    return m_repeats;
}

int VdsReceivingCentre::Resets() const {
    std::lock_guard lock(m_mutex);
    return m_resets;
}

int VdsReceivingCentre::BadFrames() const {
    std::lock_guard lock(m_mutex);
    return m_badFrames;
}

std::size_t VdsReceivingCentre::ReceivedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_receivedBytes;
}

// Fills the alarm as it goes, so after false it may be half filled and must be dropped. Unknown
// record types are noted and skipped; a list without a message record fails.
bool VdsReceivingCentre::Decode(const std::string& user, VdsAlarm& alarm) {
    const auto at = [&user](std::size_t i) { return static_cast<std::uint8_t>(user[i]); };
    std::size_t i = 2;
    bool hasMessage = false;
    while (i < user.size()) {
        if (i + 2 > user.size() || i + 2 + at(i) > user.size()) {
            return false;
        }
        const std::size_t length = at(i);
        const std::uint8_t type = at(i + 1);
        const std::string data = user.substr(i + 2, length);
        alarm.recordTypes.push_back(type);
        if (type == 0x02) {
            if (length != 5) {
                return false;
            }
            alarm.area = at(i + 2);
            alarm.address = at(i + 3);
            alarm.code = at(i + 6);
            hasMessage = true;
        } else if (type == 0x51) {
            if (length != 8) {
                return false;
            }
            alarm.hasManufacturer = true;
            alarm.manufacturer = data;
        } else if (type == 0x54) {
            alarm.hasText = true;
            alarm.text = data;
        } else if (type == 0x56) {
            for (std::size_t k = 0; k < data.size(); ++k) {
                const unsigned low = static_cast<unsigned char>(data[k]) & 0xFu;
                const unsigned high = static_cast<unsigned char>(data[k]) >> 4;
                // The reverse of PackDigits: 0x21 0x43 0xF5 gives "12345". A high nibble of 0xF is
                // filler and allowed in the last byte only.
                if (low > 9 || (high > 9 && (high != 0xF || k + 1 != data.size()))) {
                    return false;
                }
                alarm.identification += static_cast<char>('0' + low);
                if (high <= 9) {
                    alarm.identification += static_cast<char>('0' + high);
                }
            }
        }
        i += 2 + length;
    }
    return hasMessage;
}

void VdsReceivingCentre::Answer(const std::string& frame) {
    QueueLocked(frame);
}

void VdsReceivingCentre::OnByte(std::uint8_t byte) {
    ++m_receivedBytes;
    if (m_frame.empty() && byte != kFixedStart && byte != kVariableStart) {
        ++m_badFrames; // a stray byte
        return;
    }
    m_frame += static_cast<char>(byte);
    const auto at = [this](std::size_t i) { return static_cast<std::uint8_t>(m_frame[i]); };
    // A fixed frame is start, control, address, checksum and end. A variable one adds six bytes to
    // its user data: with a length byte of 9, total is 15 and the user part 15 - 4 - 2 = 9 bytes.
    std::size_t total = 5;
    std::size_t userStart = 1;
    if (at(0) == kVariableStart) {
        if (m_frame.size() < 4) {
            return;
        }
        total = 6 + at(1);
        userStart = 4;
    }
    if (m_frame.size() < total) {
        return;
    }
    const std::string user = m_frame.substr(userStart, total - userStart - 2);
    const bool right = at(total - 2) == Ft12PeerSimulator::Checksum(user) &&
                       at(total - 1) == kEnd &&
                       (at(0) == kFixedStart || (at(1) == at(2) && at(3) == kVariableStart));
    // The at helper reads m_frame, so this has to follow the checks; user is a copy and stays
    // valid.
    m_frame.clear();
    if (!right || user.size() < 2) {
        ++m_badFrames; // discarded without answer, as the link layer asks
        return;
    }
    OnFrame(user);
}

void VdsReceivingCentre::OnFrame(const std::string& user) {
    const auto control = static_cast<std::uint8_t>(user[0]);
    const auto address = static_cast<std::uint8_t>(user[1]);
    if ((control & kPrm) == 0) {
        ++m_badFrames;
        return;
    }
    m_controls.push_back(control);
    switch (control & 0x0F) {
    case 0: // reset of the remote link
        // The first user data after a reset must carry the bit set. The stored answer is dropped
        // so that it can't be repeated on the new link.
        m_reset = true;
        m_expectedFcb = true;
        m_lastAnswer.clear();
        ++m_resets;
        Answer(Ft12PeerSimulator::FixedFrame(kAck, address));
        break;
    case 9: // request status of link
        Answer(Ft12PeerSimulator::FixedFrame(kLinkStatus, address));
        break;
    case 3: // SEND/CONFIRM user data
        if (m_reset && (control & kFcv) != 0) {
            OnUserData(user);
        }
        break;
    default:
        Answer(Ft12PeerSimulator::FixedFrame(kNak, address));
        break;
    }
}

void VdsReceivingCentre::OnUserData(const std::string& user) {
    const auto control = static_cast<std::uint8_t>(user[0]);
    const auto address = static_cast<std::uint8_t>(user[1]);
    CentreAnswer answer = CentreAnswer::Ack;
    if (!m_script.empty()) {
        answer = m_script.front();
        m_script.pop_front();
    }
    if (m_silent) {
        answer = CentreAnswer::Silent;
    }
    const bool fcb = (control & kFcb) != 0;
    std::string reply;
    VdsAlarm alarm;
    // After an accepted alarm with the bit set, a clear bit is expected, so the same frame sent
    // again lands here.
    if (fcb != m_expectedFcb) {
        // A repeat: the last answer again, the alarm not taken twice.
        ++m_repeats;
        reply = m_lastAnswer.empty() ? Ft12PeerSimulator::FixedFrame(kAck, address) : m_lastAnswer;
        if (answer == CentreAnswer::UnknownRecord && !m_alarms.empty()) {
            reply = AckWithRecord(address, 0x77, m_alarms.back());
        }
    } else if (answer == CentreAnswer::Nak || !Decode(user, alarm)) {
        reply = Ft12PeerSimulator::FixedFrame(kNak, address);
        answer = answer == CentreAnswer::Silent ? answer : CentreAnswer::Nak;
    } else {
        alarm.control = control;
        alarm.raw = user;
        m_alarms.push_back(alarm);
        m_expectedFcb = !m_expectedFcb;
        // Keeps the proper acknowledgement even when this reply is an unknown record or gets a bad
        // checksum, so a repeat can still succeed.
        m_lastAnswer = AckWithRecord(address, 0x03, alarm);
        reply = answer == CentreAnswer::UnknownRecord ? AckWithRecord(address, 0x77, alarm)
                                                      : m_lastAnswer;
    }
    switch (answer) {
    case CentreAnswer::Silent:
        return;
    case CentreAnswer::BadChecksum:
        // The checksum is the byte before the end mark; one more makes it wrong and leaves the
        // framing intact.
        reply[reply.size() - 2] = static_cast<char>(reply[reply.size() - 2] + 1);
        break;
    default:
        break;
    }
    Answer(reply);
}

} // namespace simulator
