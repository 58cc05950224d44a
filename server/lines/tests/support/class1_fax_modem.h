// The HDLC side of a class 1 fax modem (ITU-T T.31) as a command set of the
// pty modem simulator:
//
//  - "+FTH=3": CONNECT, then the terminal's frame with DLE shielding up to
//    DLE ETX; the modem adds the frame check sequence and sends it to the
//    remote station, then answers OK after a frame whose control field has
//    the final bit, CONNECT for the next frame otherwise;
//  - "+FRH=3": CONNECT, then the next frame of the remote station with its
//    two frame check bytes, DLE shielded, and DLE ETX, then OK when its
//    check was good and ERROR when not; with no frame queued the modem
//    stays silent.
//
// The frame check sequence is that of the spandsp library (the CRC-ITU of
// HDLC), so that the frames do not rest on the server's own check.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/tests/support/pty_modem_simulator.h"

namespace simulator {

struct RemoteHdlcFrame {
    std::string bytes;     // address through FIF
    bool badCheck = false; // a frame check sequence that does not fit
};

struct SentHdlcFrame {
    std::string bytes;   // address through FIF, shielding undone
    std::string withFcs; // as the modem sends it on the line
    bool final = false;
};

class Class1FaxModem final : public ModemCommandExtension {
public:
    // The frame with its frame check sequence (low byte first).
    [[nodiscard]] static std::string WithFcs(std::string_view frame);

    void QueueRemoteFrame(RemoteHdlcFrame frame);
    [[nodiscard]] std::vector<SentHdlcFrame> SentFrames() const;

    std::optional<std::size_t> HandleCommand(std::string_view rest, ModemSession& session) override;
    void OnInput(char c, ModemSession& session) override;

private:
    mutable std::mutex m_mutex;
    std::deque<RemoteHdlcFrame> m_remote;
    std::vector<SentHdlcFrame> m_sent;
    std::string m_frame;
    bool m_afterDle = false;
};

} // namespace simulator
