/*
 * Plays the modem's HDLC transmit and receive commands and keeps both directions for the test. A
 * transmit command holds the session's input, so the terminal's bytes arrive one at a time in
 * OnInput, which undoes the shielding and stores each frame until a final one gives the input
 * back. A receive command takes the oldest queued remote frame, adds the check bytes and shields
 * the result. The queue, the sent frames and the half-collected frame share one mutex.
 */
#include "server/lines/tests/support/class1_fax_modem.h"

#include <cstdint>

// The library's own header first: the CRC header needs its declarations.
#include <spandsp/telephony.h>

#include <spandsp/crc.h>

namespace simulator {
namespace {

constexpr char kDle = '\x10';
constexpr char kEtx = '\x03';

// A DLE in the data is doubled so that it cannot be taken for the start of the end mark: 41 10 42
// becomes 41 10 10 42 10 03.
std::string Shielded(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == kDle) {
            out += kDle;
        }
        out += c;
    }
    return out + kDle + kEtx;
}

} // namespace

std::string Class1FaxModem::WithFcs(std::string_view frame) {
    std::string out(frame);
    // The two bytes must exist before the call, which writes the check behind the given length.
    // That length is the frame's own: a frame of 3 bytes gives 5.
    out.append(2, '\0');
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    (void)crc_itu16_append(data, static_cast<int>(frame.size()));
    return out;
}

void Class1FaxModem::QueueRemoteFrame(RemoteHdlcFrame frame) {
    std::lock_guard lock(m_mutex);
    m_remote.push_back(std::move(frame));
}

std::vector<SentHdlcFrame> Class1FaxModem::SentFrames() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::optional<std::size_t> Class1FaxModem::HandleCommand(std::string_view rest,
                                                         ModemSession& session) {
    const std::string_view transmit = "+FTH=3";
    const std::string_view receive = "+FRH=3";
    std::lock_guard lock(m_mutex);
    if (rest.starts_with(transmit)) {
        // The results are sent from here and from OnInput, so the automatic one after the command
        // has to be held back.
        session.SuppressFinalResult();
        session.SendResult(ModemResultCode::Connect);
        m_frame.clear();
        m_afterDle = false;
        session.HoldInput();
        return transmit.size();
    }
    if (rest.starts_with(receive)) {
        session.SuppressFinalResult();
        if (m_remote.empty()) {
            return receive.size();
        }
        const RemoteHdlcFrame frame = m_remote.front();
        m_remote.pop_front();
        std::string line = WithFcs(frame.bytes);
        if (frame.badCheck) {
            // XOR with a nonzero value always changes the byte, and only the check is hit; the
            // frame's own bytes stay intact.
            line.back() = static_cast<char>(line.back() ^ 0x5A);
        }
        session.SendResult(ModemResultCode::Connect);
        session.SendRaw(Shielded(line));
        session.SendResult(frame.badCheck ? ModemResultCode::Error : ModemResultCode::Ok);
        return receive.size();
    }
    return std::nullopt;
}

void Class1FaxModem::OnInput(char c, ModemSession& session) {
    std::lock_guard lock(m_mutex);
    if (!m_afterDle) {
        if (c == kDle) {
            m_afterDle = true;
        } else {
            m_frame += c;
        }
        return;
    }
    m_afterDle = false;
    if (c != kEtx) {
        // DLE DLE is one 0x10; T.31 knows no other pair in HDLC data.
        m_frame += c;
        return;
    }
    SentHdlcFrame sent;
    sent.bytes = m_frame;
    sent.withFcs = WithFcs(m_frame);
    // The second byte is the control field: 0x13 has bit 0x10 set and ends the sequence, 0x03 does
    // not. A frame under two bytes counts as not final.
    sent.final = m_frame.size() >= 2 && (static_cast<std::uint8_t>(m_frame[1]) & 0x10) != 0;
    m_sent.push_back(sent);
    m_frame.clear();
    if (sent.final) {
        session.ReleaseInput();
        session.SendResult(ModemResultCode::Ok);
    } else {
        // The input stays held, so the next frame follows without another transmit command.
        session.SendResult(ModemResultCode::Connect);
    }
}

} // namespace simulator
