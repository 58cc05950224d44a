// An alarm receiving centre on a byte stream (the simulated CAPI
// controller's B channel): an FT 1.2 secondary station after IEC 60870-5-2
// with the frames of `simulator::Ft12PeerSimulator`. It answers the reset
// of the remote link (ACK), the request for the status of the link (status
// of link) and SEND/CONFIRM user data with the frame count check: after a
// reset the next user data must carry the bit set, and a frame whose bit
// equals the last one taken is a repeat, answered with the last answer (or
// a bare ACK when there is none since the reset) and not taken as an alarm.
// User data is decoded into its VdS 2465 records; the answer to each user
// data frame is, as the test scripts it, an ACK with an acknowledgement
// record (0x03, the default), a NAK, silence, an ACK whose checksum is
// wrong, or an ACK with a record of an unknown type.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

struct VdsAlarm {
    std::uint8_t control = 0;
    std::uint8_t area = 0;
    std::uint8_t address = 0;
    std::uint8_t code = 0;
    bool hasManufacturer = false;
    std::string manufacturer;
    bool hasText = false;
    std::string text;           // as it came, Windows-1252
    std::string identification; // the unpacked digits
    std::vector<std::uint8_t> recordTypes;
    std::string raw; // the user bytes
};

enum class CentreAnswer {
    Ack,           // ACK with the acknowledgement record
    Nak,           // NAK, the alarm not taken
    Silent,        // no answer
    BadChecksum,   // the ACK with a wrong checksum
    UnknownRecord, // ACK with a record of type 0x77 instead of 0x03
};

class VdsReceivingCentre final : public StreamSimulator {
public:
    explicit VdsReceivingCentre(int fd);
    ~VdsReceivingCentre() override;

    // The answers to the next user data frames, one each; then Ack.
    void Script(std::vector<CentreAnswer> answers);
    // Every user data frame unanswered from now on.
    void SetSilent(bool silent);

    // The alarms taken (repeats not counted), in order.
    [[nodiscard]] std::vector<VdsAlarm> Alarms() const;
    // Control fields of every primary frame that arrived, in order.
    [[nodiscard]] std::vector<std::uint8_t> Controls() const;
    [[nodiscard]] int Repeats() const;
    [[nodiscard]] int Resets() const;
    [[nodiscard]] int BadFrames() const;
    [[nodiscard]] std::size_t ReceivedBytes() const;

    // The records of user data (from byte 2) into an alarm; false when a
    // record runs past the end or a known record has the wrong length.
    static bool Decode(const std::string& user, VdsAlarm& alarm);

private:
    void OnByte(std::uint8_t byte) override;
    void OnFrame(const std::string& user);
    void OnUserData(const std::string& user);
    void Answer(const std::string& frame);

    std::string m_frame;
    std::deque<CentreAnswer> m_script;
    bool m_silent = false;
    bool m_reset = false;
    bool m_expectedFcb = true;
    std::string m_lastAnswer;
    std::vector<VdsAlarm> m_alarms;
    std::vector<std::uint8_t> m_controls;
    int m_repeats = 0;
    int m_resets = 0;
    int m_badFrames = 0;
    std::size_t m_receivedBytes = 0;
};

} // namespace simulator
