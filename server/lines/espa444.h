// `CESPA444`: one paging call at a time to a paging system on a serial line,
// by the ESPA 4.4.4 procedure. The automaton selects the paging system
// (EOT, "1" ENQ, "2" ENQ), writes the call record once the selection is
// acknowledged, and finishes when the record is acknowledged:
//
//   SOH "1" STX "1" US <call address> RS "2" US <message text> ETX BCC
//
// with BCC the XOR of every byte after SOH through ETX. When the paging
// system answers the selection with "1" ENQ it wants to send first: the
// automaton accepts, acknowledges each record at its ETX and selects again
// once the system ends with EOT. Selections, records and the system's own
// transfers share three repetitions; every end of a call writes EOT.
//
// The call address and the text are outside input: every control
// character is removed from both before the record is built, so that
// neither can end a field or the record early. The text goes out in the
// German 7-bit set, at most 160 characters.
//
// The owner opens the port (Open and Close are counted, so several users
// share one port), calls Send and steps the automaton with Run until it
// has finished, then reads the result: 0 accepted, 2 aborted or no port
// open, 6 the port did not open, 11 the selection was not answered, 18 the
// call was refused or not answered. Every wait is a Tambrel deadline.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/automat.h"
#include "comm/tambrel.h"
#include "comm/timeout.h"

namespace espa_result {

inline constexpr std::int32_t kAccepted = 0;
inline constexpr std::int32_t kAborted = 2;
inline constexpr std::int32_t kPortNotOpened = 6;
inline constexpr std::int32_t kNoAnswer = 11;
inline constexpr std::int32_t kRefused = 18;

} // namespace espa_result

// The default serial parameter record: 30 bytes, port 1, 9600 8N1, no
// handshake, XON 17 and XOFF 19, queues of 1024 bytes, limits of 128;
// every other byte 0.
SerParams& InitSerParams(SerParams& params);

// An 8-bit text from the Windows code set to the German 7-bit set.
[[nodiscard]] std::string ConvertTextToGerman7Bit(std::string_view text);

class CESPA444 : public CAutomat {
    DECLARE_CREATABLE_CLASS(CESPA444)

public:
    static constexpr std::int32_t kConnect = 60;
    static constexpr std::int32_t kSendMessage = 61;
    static constexpr std::int32_t kReceiveReply = 63;
    static constexpr std::size_t kMaxTextLength = 160;

    // Port 1, the other line parameters those of InitSerParams.
    CESPA444();
    // The parity index points into "NEOMS".
    CESPA444(int port, int baudRate, int dataBits, int parityIndex, int stopBits);
    // Closes the port when it is still open.
    ~CESPA444() override;

    // True when the port is open; each true result needs one Close.
    [[nodiscard]] bool Open();
    void Close();
    // Starts the call; the texts are UTF-8.
    void Send(const std::string& callAddress, const std::string& messageText);

    [[nodiscard]] std::int32_t GetPortNumber() const { return m_nPort; }
    // 0 while the port is closed.
    [[nodiscard]] std::int32_t GetPortHandle() const { return m_nPortHandle; }
    // Not empty from Send until the sender empties it: users that share the
    // port read it as the port's busy mark.
    [[nodiscard]] const std::string& GetCallAddress() const { return m_sCallAddress; }
    void ClearCallAddress() { m_sCallAddress.clear(); }

private:
    friend struct Espa444States;

    void Connect();
    void SendMessage();
    void ReceiveReply();

    // What every state does first: false when the state has nothing more
    // to do in this step (no port, the entry work done, an abort).
    [[nodiscard]] bool BeginStep(void (CESPA444::*entry)());
    void EnterConnect();
    void EnterSendMessage();
    void EnterReceiveReply();
    // False when no attempt is left; otherwise one fewer.
    [[nodiscard]] bool UseAttempt();
    void Write(std::string_view bytes);
    [[nodiscard]] std::string BuildRecord() const;

    std::int32_t m_nPort = 1;
    std::int32_t m_nBaudRate = 0;
    std::int32_t m_nDataBits = 0;
    std::int32_t m_nParityIndex = 0;
    std::int32_t m_nStopBits = 0;
    std::int32_t m_nUseCount = 0;
    std::int32_t m_nPortHandle = 0;
    std::string m_sCallAddress; // Windows code set, no control characters
    std::string m_sMessage;     // German 7-bit set, no control characters
    std::int32_t m_nAttemptsLeft = 0;
    CTimeout m_recordTimeout;
    CTimeout m_answerTimeout;
    std::size_t m_nReceiveIndex = 0;
    std::array<std::uint8_t, 512> m_receiveBuffer{};
};
