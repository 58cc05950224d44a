/*
 * Builds, sends and receives T.30 control frames in a single buffer, so building or receiving a
 * frame replaces the one held before. A builder starts the frame with Begin and appends with Put,
 * after which Send writes it out. Reception either blocks in Receive or is started by BeginReceive
 * and advanced by ReceiveStep until it no longer answers Pending. Both ways remove the DLE
 * shielding, run the bytes through the check register and leave the result for the accessors and
 * ParseDIS.
 */
#include "server/lines/hdlc_frame.h"

#include <chrono>
#include <thread>

#include "base/trace.h"
#include "base/trace_record.h"

namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint16_t kCcittReflected = 0x8408;
// Address, control, FCF and the two check bytes.
constexpr std::size_t kMinimumGoodLength = 5;
constexpr std::size_t kTsiLength = 20;

// Minimum scan-line times by the DIS code.
constexpr int kScanLineTimes[8] = {20, 10, 10, 40, 40, 20, 5, 0};

} // namespace

// Keeps the pointer and reads the handle anew at each transfer, so the owner's variable must
// outlive the frame. A null pointer stands for port 0.
CHdlcFrame::CHdlcFrame(const int* port) : m_pPort(port) {
    Crc16SetPolynom(&m_crc, kCcittReflected);
    m_crc.preset = 0xFFFF;
    Crc16Reset(&m_crc);
}

void CHdlcFrame::ResetCrc() {
    Crc16Reset(&m_crc);
}

void CHdlcFrame::UpdateCrc(std::uint8_t byte) {
    (void)Crc16Build(&m_crc, byte);
}

int CHdlcFrame::ScanLineTimeOfCode(int code) {
    // The mask keeps the index within the eight entries whatever the argument.
    return kScanLineTimes[code & 7];
}

// Not a full inverse of ScanLineTimeOfCode, since several codes share a time: code 1 means 10 ms,
// but 10 ms gives code 2.
int CHdlcFrame::ScanLineCodeOfTime(int milliseconds) {
    switch (milliseconds) {
    case 0:
        return 7;
    case 5:
        return 6;
    case 10:
        return 2;
    case 40:
        return 4;
    default:
        return 0; // 20 ms and any time without a code of its own
    }
}

// A frame longer than the buffer is read to its end, so that the next
// Receive starts at a frame boundary, and then refused.
bool CHdlcFrame::Receive() {
    m_bFinal = 0;
    m_nLength = 0;
    ResetCrc();
    const int port = m_pPort != nullptr ? *m_pPort : 0;
    // One deadline for the entire frame, including the bytes dropped ahead of it; arriving bytes
    // do not extend it.
    const std::uint32_t deadline = TimerStart(kReceiveMs);
    bool started = false;
    bool afterDle = false;
    bool tooLong = false;
    const auto store = [&](std::uint8_t byte) {
        if (m_nLength < kMaxLength) {
            m_data[m_nLength++] = byte;
        } else {
            tooLong = true;
        }
    };
    for (;;) {
        if (TimerTimeout(deadline) != 0) {
            TraceCategoryPrintf(trace::kCategoryProtocolStates,
                                "CHdlcFrame::Receive: no frame within %u ms\n", kReceiveMs);
            return false;
        }
        if (SerReceiveReady(port) == 0) {
            // As Tambrel's own waiting reads do.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(SerReceiveChar(port));
        if (!started) {
            if (byte != kAddress) {
                continue;
            }
            // No continue here: the address byte itself must be stored and counted in the check.
            started = true;
        }
        if (!afterDle) {
            if (byte == kDle) {
                afterDle = true;
            } else {
                store(byte);
                UpdateCrc(byte);
            }
            continue;
        }
        afterDle = false;
        if (byte == kEtx) {
            break;
        }
        if (byte == kDle) {
            store(kDle);
            UpdateCrc(kDle);
        } else {
            // Not a shielded pair: both kept, outside the check.
            store(kDle);
            store(byte);
        }
    }
    if (tooLong) {
        TraceCategoryPrintf(trace::kCategoryProtocolStates,
                            "CHdlcFrame::Receive: frame longer than %zu bytes\n", kMaxLength);
        m_nLength = 0;
        return false;
    }
    m_bFinal = m_nLength >= 2 && (m_data[1] & kFinalBit) != 0 ? 1 : 0;
    // The mask takes out the final bit, so 0x03 and 0x13 both pass. The received check bytes ran
    // through the register too, which is why an intact frame ends at a fixed residue and needs no
    // comparison with them.
    const bool good = m_nLength >= kMinimumGoodLength && m_data[0] == kAddress &&
                      (m_data[1] & 0xEF) == kControl && m_crc.value == kGoodResidue;
    if (!good) {
        TraceCategoryPrintf(trace::kCategoryProtocolStates,
                            "CHdlcFrame::Receive: bad frame of %zu bytes, check %04X\n", m_nLength,
                            m_crc.value);
    }
    return good;
}

// Needed before each stepped frame: ReceiveStep answers TimedOut at once when no receive is
// running.
void CHdlcFrame::BeginReceive() {
    m_bFinal = 0;
    m_nLength = 0;
    ResetCrc();
    m_bReceiving = true;
    m_bStarted = false;
    m_bAfterDle = false;
    m_bTooLong = false;
    m_bStrayDle = false;
    m_pRefusal = "";
    m_tDeadline = TimerStart(kReceiveMs);
}

bool CHdlcFrame::TakeByte(std::uint8_t byte) {
    if (!m_bStarted) {
        if (byte != kAddress) {
            return false;
        }
        m_bStarted = true;
    }
    // Bytes past the 80th are only flagged, and reading goes on to DLE ETX, so the rest is not
    // mistaken for the next frame.
    const auto store = [this](std::uint8_t b) {
        if (m_nLength < kMaxLength) {
            m_data[m_nLength++] = b;
        } else {
            m_bTooLong = true;
        }
    };
    if (!m_bAfterDle) {
        if (byte == kDle) {
            m_bAfterDle = true;
        } else {
            store(byte);
            UpdateCrc(byte);
        }
        return false;
    }
    m_bAfterDle = false;
    if (byte == kEtx) {
        return true;
    }
    if (byte == kDle) {
        store(kDle);
        UpdateCrc(kDle);
    } else {
        m_bStrayDle = true;
        store(kDle);
        store(byte);
    }
    return false;
}

// A step-wise frame also refuses a DLE followed by another byte: T.31
// knows no such pair in HDLC data.
bool CHdlcFrame::CheckFrame() {
    m_bReceiving = false;
    // The tests run from the coarsest to the finest and only the first reason is kept. The length
    // is tested before the address and control bytes because m_data may still hold bytes of an
    // earlier frame.
    if (m_bTooLong) {
        m_nLength = 0;
        m_pRefusal = "longer than 80 bytes";
        return false;
    }
    m_bFinal = m_nLength >= 2 && (m_data[1] & kFinalBit) != 0 ? 1 : 0;
    if (m_bStrayDle) {
        m_pRefusal = "a DLE followed by another byte";
        return false;
    }
    if (m_nLength < kMinimumGoodLength) {
        m_pRefusal = "fewer than 5 bytes";
        return false;
    }
    if (m_data[0] != kAddress || (m_data[1] & 0xEF) != kControl) {
        m_pRefusal = "a wrong address or control field";
        return false;
    }
    if (m_crc.value != kGoodResidue) {
        m_pRefusal = "a bad frame check";
        return false;
    }
    return true;
}

CHdlcFrame::ReceiveState CHdlcFrame::ReceiveStep() {
    if (!m_bReceiving) {
        return ReceiveState::TimedOut;
    }
    const int port = m_pPort != nullptr ? *m_pPort : 0;
    // Never more than a frame's worth per step, so that a stream of noise
    // cannot hold the step.
    for (int taken = 0; taken < 4 * static_cast<int>(kMaxLength) && SerReceiveReady(port) > 0;
         ++taken) {
        // Returns right at DLE ETX and leaves later bytes in the port's queue for the next frame.
        if (TakeByte(static_cast<std::uint8_t>(SerReceiveChar(port)))) {
            return CheckFrame() ? ReceiveState::Good : ReceiveState::Bad;
        }
    }
    // Looked at only after the waiting bytes were taken, so a frame whose end is already queued
    // still counts when the owner steps late.
    if (TimerTimeout(m_tDeadline) != 0) {
        m_bReceiving = false;
        m_pRefusal = m_bStarted ? "no DLE ETX within 3000 ms" : "no frame within 3000 ms";
        return m_bStarted ? ReceiveState::Bad : ReceiveState::TimedOut;
    }
    return ReceiveState::Pending;
}

// Meant for a frame from a builder. A received one still holds its two check bytes, which would go
// out as data.
void CHdlcFrame::Send() {
    const int port = m_pPort != nullptr ? *m_pPort : 0;
    for (std::size_t i = 0; i < m_nLength; ++i) {
        if (m_data[i] == kDle) {
            (void)SerSendChar(port, kDle);
        }
        (void)SerSendChar(port, m_data[i]);
    }
    (void)SerSendChar(port, kDle);
    (void)SerSendChar(port, kEtx);
}

void CHdlcFrame::Begin(bool final, std::uint8_t fcf) {
    m_nLength = 0;
    m_bFinal = final ? 1 : 0;
    Put(kAddress);
    Put(final ? static_cast<std::uint8_t>(kControl | kFinalBit) : kControl);
    Put(fcf);
}

// A byte beyond the 80th is dropped without notice; the longest frame built here, TSI, has 23.
void CHdlcFrame::Put(std::uint8_t byte) {
    if (m_nLength < kMaxLength) {
        m_data[m_nLength++] = byte;
    }
}

// The identification goes out last character first, as T.30 orders it,
// padded with blanks; a longer one keeps its last 20 characters.
void CHdlcFrame::BuildTSI(bool final, std::string_view identification) {
    Begin(final, kFcfTsi);
    if (identification.size() > kTsiLength) {
        identification.remove_prefix(identification.size() - kTsiLength);
    }
    // "123" goes out as "321" followed by 17 blanks.
    for (auto it = identification.rbegin(); it != identification.rend(); ++it) {
        Put(static_cast<std::uint8_t>(*it));
    }
    for (std::size_t i = identification.size(); i < kTsiLength; ++i) {
        Put(' ');
    }
}

// 9600 bit/s, fine and 10 ms give the FIF bytes 00 46 A0 00: 0x46 is 0x02 + 0x04 + 0x40, and 0xA0
// is 0x80 with code 2 in bits 4 to 6. A rate other than 9600 or 4800 sets no rate bit.
void CHdlcFrame::BuildDCS(bool final, int bitRate, bool fine, int scanLineMs) {
    Begin(final, kFcfDcs);
    std::uint8_t second = 0x02;
    if (bitRate == 9600) {
        second |= 0x04;
    } else if (bitRate == 4800) {
        second |= 0x08;
    }
    if (fine) {
        second |= 0x40;
    }
    Put(0x00);
    Put(second);
    Put(static_cast<std::uint8_t>(0x80 | (ScanLineCodeOfTime(scanLineMs) << 4)));
    Put(0x00);
}

void CHdlcFrame::BuildEOP(bool final) {
    Begin(final, kFcfEop);
}

void CHdlcFrame::BuildDCN(bool final) {
    Begin(final, kFcfDcn);
}

// The caller has made sure the frame is a DIS; bytes a short frame lacks
// read as 0.
void CHdlcFrame::ParseDIS(int& bitRate, int& fine, int& scanLineMs) const {
    // Three header bytes come first, so index 4 is the second FIF byte. A second byte of 0x4E
    // reads as 9600 and fine, and a third of 0x20 as code 2, which is 10 ms.
    const std::uint8_t second = m_nLength > 4 ? m_data[4] : 0;
    const std::uint8_t third = m_nLength > 5 ? m_data[5] : 0;
    bitRate = (second & 0x0C) == 0x0C ? 9600 : 4800;
    fine = (second & 0x40) != 0 ? 1 : 0;
    scanLineMs = ScanLineTimeOfCode((third & 0x70) >> 4);
}
