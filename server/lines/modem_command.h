// CModemCommand drives a modem on a line's serial port with AT commands
// (V.250; the SIM, registration and signal-quality queries of 3GPP TS
// 27.007; the fax classes 1, 2 and 2.0; the "#" and the V.253 voice
// commands) in four sequences:
//
//   "ModemShortInit"     the line's hang-up command answers; on a mobile line
//                        the signal quality is read;
//   "ModemFullInit"      reset, SIM PIN, network registration and signal
//                        quality of a mobile modem, the line's init command,
//                        the connection-type and T.70 commands of an ISDN
//                        modem;
//   "HangUp"             leaves fax or voice mode and hangs up;
//   "ModemDialOrAnswer"  dials a number, or answers a call, in data, fax,
//                        voice, DTMF or ring-only mode.
//
// The owner opens the port, sets the dial mode (and the connect and
// ringback waits where it wants), starts a sequence and calls Run in each of
// its own steps until it gives true; GetResult is then the result code (0
// success; see modem_results.h). Every deadline is a Tambrel timer. A run may
// retry three times in all, whichever states spend the retries. Failures of
// the initialisation sequences set the line's full-initialisation request,
// so that the next StartInit runs the full sequence.
#pragma once

#include <cstdint>
#include <string>

#include "server/lines/line_port.h"
#include "server/lines/modem_automat.h"
#include "server/lines/modem_setup.h"

class CModemCommand : public CModemAutomat {
    DECLARE_CREATABLE_CLASS(CModemCommand)

public:
    // The dial modes.
    static constexpr std::int32_t kDialData = 0;
    static constexpr std::int32_t kDialFax = 1;
    static constexpr std::int32_t kDialVoice = 2;
    static constexpr std::int32_t kDialRingOnly = 3; // ringing the far end is enough
    static constexpr std::int32_t kDialDtmf = 4;
    static constexpr std::int32_t kDialNone = 5;

    // The voice command sets.
    static constexpr std::int32_t kVoiceHashSet = 0;
    static constexpr std::int32_t kVoicePlusVSet = 1;

    // State ids.
    static constexpr std::int32_t kShortInit = 103;
    static constexpr std::int32_t kShortInitStep3c = 104;
    static constexpr std::int32_t kFullInitStart = 106;
    static constexpr std::int32_t kFullInitStep2 = 107;
    static constexpr std::int32_t kFullInitStep3a = 108;
    static constexpr std::int32_t kFullInitStep3b = 109;
    static constexpr std::int32_t kFullInitStep3c = 110;
    static constexpr std::int32_t kFullInitStep4 = 111;
    static constexpr std::int32_t kFullInitStep5 = 112;
    static constexpr std::int32_t kFullInitExtended = 113;
    static constexpr std::int32_t kSelectBlindDial = 115;
    static constexpr std::int32_t kEnterFaxMode = 116;
    static constexpr std::int32_t kInitFaxMode = 117;
    static constexpr std::int32_t kEnterVoiceMode = 118;
    static constexpr std::int32_t kEnterDTMFMode = 119;
    static constexpr std::int32_t kDialNumber = 120;
    static constexpr std::int32_t kLeaveSpecialMode1 = 121;
    static constexpr std::int32_t kLeaveSpecialMode2 = 123;
    static constexpr std::int32_t kHangUp = 124;

    CModemCommand() = default;

    void StartShortInit(int lineIndex, CLinePort* port);
    // The full sequence while the line's full-initialisation request is set.
    void StartInit(int lineIndex, CLinePort* port);
    // An empty number answers a call. A number outside the dial alphabet
    // finishes at once with 134 and nothing is sent.
    void StartDial(int lineIndex, CLinePort* port, const std::string& number);
    void StartAnswer(int lineIndex, CLinePort* port);
    // Finishes at once with 0 without a port or a modem layer.
    void StartHangUp(int lineIndex, CLinePort* port);

    // Closes and opens the bound port again with its parameters and line
    // states: the open flag word of SerOpen, 0 when the parameters could not
    // be read.
    std::uint32_t ReopenPort();
    // 3 seconds for every "~".
    [[nodiscard]] static std::int32_t GetPauseSeconds(const std::string& command);
    // Milliseconds the modem needs to dial the number.
    [[nodiscard]] static std::int32_t GetDialDuration(std::int32_t dialType,
                                                      const std::string& number);

    // Set by the owner.
    std::int32_t m_nConnectWait = 120; // seconds
    std::int32_t m_nRingbackWait = 0;
    // Read by the owner after the finish.
    std::int32_t m_bFaxClass1 = 0;
    std::int32_t m_bFaxClass20 = 0;
    std::int32_t m_nVoiceCommandSet = kVoiceHashSet;
    std::int32_t m_bErrorCorrection = 0; // "LAPM" reported
    std::int32_t m_bIsdnConnection = 0;  // "ISDN" reported
    // 1 the line's "CnAnalog", else its "CnIsdn"; 1 "T70On", else "T70Off".
    std::int32_t m_nConnectionType = 1;
    std::int32_t m_nT70 = 0;

    std::int32_t m_nRetries = 0;
    std::int32_t m_nIndex = 0;
    std::int32_t m_nSubState = 0;
    std::uint32_t m_tCommandTimeout = 0;
    std::uint32_t m_tRingbackTimer = 0;
    std::uint32_t m_tDialDurationTimeout = 0;
    std::uint32_t m_tRegistrationTimeout = 0;
    std::string m_sNumber;
    std::int32_t m_nDialMode = kDialData;

private:
    friend struct ModemCommandStates;

    [[nodiscard]] ModemLineSetup& Line() const;
    [[nodiscard]] bool IsMobile() const;
    [[nodiscard]] bool IsDAVedez() const;

    // Sending: a configured text goes as it is (with its "~" pauses and "^"
    // control characters); Send with CR appends one carriage return.
    void Send(const std::string& text);
    void SendWithCr(const std::string& text);
    void StartCommandTimeout(std::uint32_t ms);
    [[nodiscard]] bool CommandTimedOut() const;
    [[nodiscard]] bool Result(std::uint32_t code) const { return m_nLastResult == code; }
    [[nodiscard]] bool Aborted() { return IsAbortRequested(); }
    // Takes a retry; true when one was left.
    bool TakeRetry();
    // Sets the line's full-initialisation request and finishes.
    void Fail(std::int32_t result);
    // Back to `retryState` on one of the run's retries, else Finish(result)
    // or Fail(result) (which also asks for a full initialisation).
    void RetryOrFinish(std::int32_t retryState, std::int32_t result);
    void RetryOrFail(std::int32_t retryState, std::int32_t result);
    void SetFullInitRequest(bool request);

    // The steps shared by several states.
    bool WaitWhileFlowHeld();
    void EscapeAndReset();
    void PostResetChoice();
    void LeaveSpecialModeByEscape();
    void StartLeaveTimeout();
    void SignalQualityStep(bool fullInit);
    void SignalQualityDone(bool fullInit);
    void SendPin();
    [[nodiscard]] std::string FaxCommand(int index) const;
    [[nodiscard]] std::string VoiceCommand(int index);
    void TraceEntry();

    void ShortInit();
    void ShortInitStep3c();
    void FullInitStart();
    void FullInitStep2();
    void FullInitStep3a();
    void FullInitStep3b();
    void FullInitStep3c();
    void FullInitStep4();
    void FullInitStep5();
    void FullInitExtended();
    void SelectBlindDial();
    void EnterFaxMode();
    void InitFaxMode();
    void EnterVoiceMode();
    void EnterDTMFMode();
    void DialNumber();
    void DialNumberEntry();
    void LeaveSpecialMode1();
    void LeaveSpecialMode2();
    void HangUp();
};
