// The far end of an IEC 60870-5-1 FT 1.2 link on a byte stream: it takes
// apart the frames that arrive and builds frames for the caller.
//
//   fixed length     0x10, two user bytes, checksum, 0x16
//   variable length  0x68, L, L, 0x68, L user bytes, checksum, 0x16
//   single character 0xE5
//
// The checksum is the arithmetic sum of the user bytes modulo 256. Every
// frame that arrives is kept with what was right about it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

struct Ft12Frame {
    std::string user;      // the user bytes
    bool variable = false; // a variable-length frame
    bool checksumRight = false;
    bool endRight = false; // 0x16 at the end
};

class Ft12PeerSimulator final : public StreamSimulator {
public:
    explicit Ft12PeerSimulator(int fd);
    ~Ft12PeerSimulator() override;

    [[nodiscard]] static std::uint8_t Checksum(std::string_view user);
    [[nodiscard]] static std::string FixedFrame(std::uint8_t first, std::uint8_t second);
    [[nodiscard]] static std::string VariableFrame(std::string_view user);

    void SendFrame(std::string_view user) {
        SendRaw(user.size() == 2 ? FixedFrame(static_cast<std::uint8_t>(user[0]),
                                              static_cast<std::uint8_t>(user[1]))
                                 : VariableFrame(user));
    }

    [[nodiscard]] std::vector<Ft12Frame> Frames() const;
    // Bytes that started no frame.
    [[nodiscard]] std::string Stray() const;

private:
    void OnByte(std::uint8_t byte) override;

    std::string m_frame; // the frame being taken apart, from its start byte
    std::vector<Ft12Frame> m_frames;
    std::string m_stray;
};

} // namespace simulator
