// `CHdlcFrame`: one T.30 control frame as a class 1 fax modem passes it in
// HDLC mode, and its way over the modem's serial port.
//
//   address 0xFF, control 0x03 (0x13 for the last frame of a sequence),
//   FCF, FIF bytes; a received frame also holds its two FCS bytes.
//
// Receive takes a frame within 3000 ms: bytes before the first 0xFF are
// dropped, DLE DLE is one 0x10, DLE ETX ends the frame, and the frame is
// good when it holds at least 5 bytes, its address and control are right
// and its frame check sequence leaves the HDLC residue 0xF0B8. Send writes
// the held bytes with each 0x10 doubled and DLE ETX; the modem adds the
// frame check sequence. The builders make the frames of a calling sender
// (TSI, DCS, EOP, DCN, each with the X bit of the calling station), and
// ParseDIS reads the rate, the resolution and the scan-line time of a
// received DIS. A frame holds at most 80 bytes.
//
// The frame check register is Tambrel's CRC-16 of x^16 + x^12 + x^5 + 1
// (reflected, preset 0xFFFF). Deadlines are Tambrel's timers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/tambrel.h"

class CHdlcFrame {
public:
    static constexpr std::size_t kMaxLength = 80;
    static constexpr std::uint16_t kGoodResidue = 0xF0B8;
    static constexpr std::uint32_t kReceiveMs = 3000;

    static constexpr std::uint8_t kAddress = 0xFF;
    static constexpr std::uint8_t kControl = 0x03;
    static constexpr std::uint8_t kFinalBit = 0x10;
    static constexpr std::uint8_t kFcfTsi = 0x43;
    static constexpr std::uint8_t kFcfDcs = 0x83;
    static constexpr std::uint8_t kFcfEop = 0x2F;
    static constexpr std::uint8_t kFcfDcn = 0xFB;

    // `port` points at the owner's Tambrel port handle, which may change
    // while the frame lives.
    explicit CHdlcFrame(const int* port);

    // True when a good frame came within 3000 ms; then the bytes, the
    // length and the final flag are those of that frame.
    [[nodiscard]] bool Receive();

    // The same receive in steps, for an owner that must not wait: Begin
    // starts the 3000 ms; each Step takes the bytes that are there and
    // answers Pending until the frame ended (Good or Bad) or the time ran
    // out. A bad frame's reason is in GetRefusal.
    enum class ReceiveState { Pending, Good, Bad, TimedOut };
    void BeginReceive();
    [[nodiscard]] ReceiveState ReceiveStep();
    [[nodiscard]] bool IsReceiving() const { return m_bReceiving; }
    [[nodiscard]] const char* GetRefusal() const { return m_pRefusal; }
    void Send();

    void BuildTSI(bool final, std::string_view identification);
    void BuildDCS(bool final, int bitRate, bool fine, int scanLineMs);
    void BuildEOP(bool final);
    void BuildDCN(bool final);
    // From a received DIS: 9600 or 4800 bit/s, 0 or 1 for fine, the
    // minimum scan-line time in ms.
    void ParseDIS(int& bitRate, int& fine, int& scanLineMs) const;

    // Adds one byte to the frame check register.
    void UpdateCrc(std::uint8_t byte);
    [[nodiscard]] std::uint16_t GetCrc() const { return m_crc.value; }
    void ResetCrc();

    [[nodiscard]] bool IsFinal() const { return m_bFinal != 0; }
    [[nodiscard]] std::size_t GetLength() const { return m_nLength; }
    [[nodiscard]] const std::uint8_t* GetData() const { return m_data.data(); }

    // The minimum scan-line time of a DIS code (bits 4 to 6), and the DCS
    // code of a scan-line time.
    [[nodiscard]] static int ScanLineTimeOfCode(int code);
    [[nodiscard]] static int ScanLineCodeOfTime(int milliseconds);

private:
    void Begin(bool final, std::uint8_t fcf);
    void Put(std::uint8_t byte);
    // One received byte; true at DLE ETX.
    bool TakeByte(std::uint8_t byte);
    [[nodiscard]] bool CheckFrame();

    bool m_bReceiving = false;
    bool m_bStarted = false;
    bool m_bAfterDle = false;
    bool m_bTooLong = false;
    bool m_bStrayDle = false;
    std::uint32_t m_tDeadline = 0;
    const char* m_pRefusal = "";

    const int* m_pPort;
    int m_bFinal = 0;
    std::size_t m_nLength = 0;
    std::array<std::uint8_t, kMaxLength> m_data{};
    Crc16Record m_crc{};
};
