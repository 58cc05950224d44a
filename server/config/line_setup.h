// One line of the engine (`CLineSetup`): its port, its modem commands and
// kind flags, its ISDN settings, and what the modem automaton keeps about it
// while the server runs (the full-initialisation request, the signal level,
// a PIN the SIM refused). It is the line the modem automaton reads
// (`ModemLineSetup`); the setup object holds one per configured line.
//
// The SIM PIN is a secret: no text of this class (description, list text)
// shows it, and a refused PIN is remembered only as a hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/lines/modem_setup.h"

class CSection;
class SetupCodeTexts;

// Port values of a line besides the serial ports 1 to 32.
inline constexpr std::int32_t kPortNone = 0;
inline constexpr std::int32_t kPortIsdn = -1;
inline constexpr std::int32_t kPortIsdnSecond = -2;
inline constexpr std::int32_t kPortNetwork = -99;

// The code-text group of the line descriptions.
inline constexpr int kLineTextGroup = 9;

class CLineSetup final : public ModemLineSetup {
public:
    explicit CLineSetup(std::int32_t lineIndex = 0);

    // Reads the line's keys from its section ("Modem" for line 1, "Modem2"
    // for line 2 ...). Port and usage keep their current values as defaults
    // for lines 2 on, so that the loader can take them over from older keys
    // first; line 1 never reads "SignOnly". Values are taken as the file
    // holds them.
    void Read(const CSection& section);

    // Port at least 1 and a GSM, TETRA or DAVedez modem.
    [[nodiscard]] bool IsMobileLine() const override;

    // What describes the port, from code texts of group 9: port 0 code 0;
    // -1 code 2 with the controller; -2 code 4 with the controller, the MSN
    // and the maximum baud rate; -99 code 5; a serial port code 1 with port
    // and baud rate, after "TETRA ", "DAVedez " or "GSM " by the first flag
    // set in that order.
    [[nodiscard]] std::string GetDescription(SetupCodeTexts& texts) const;
    // One row of the lines list: the line number ("%5d: " up to line 9,
    // "%4d: " from line 10), the description, the usage text (code 3 for
    // usage 1, code 6 for usage 2) and for a mobile line the signal bar
    // " [########]", "#" for each step of 4 the level reaches.
    [[nodiscard]] std::string GetListText(SetupCodeTexts& texts) const;

    // The modem automaton's view.
    [[nodiscard]] std::string GetModemText(ModemText text) const override;
    [[nodiscard]] bool HasModemFlag(ModemFlag flag) const override;
    [[nodiscard]] bool GetFullInitRequest() const override { return m_fullInit; }
    void SetFullInitRequest(bool request) override { m_fullInit = request; }
    [[nodiscard]] std::int32_t GetSignalQuality() const override { return m_signalLevel; }
    void SetSignalQuality(std::int32_t quality) override { m_signalLevel = quality; }
    [[nodiscard]] bool IsRefusedPin(std::string_view pin) const override;
    void SetRefusedPin(std::string_view pin) override;

    std::int32_t m_lineIndex;
    std::int32_t m_port = kPortNone;    // "CommPort"
    std::int32_t m_usage = 0;           // "SignOnly"
    std::int32_t m_maxBaudRate = 57600; // "MaxBaudrate"
    std::int32_t m_controller = 1;      // "Controller"
    std::string m_msn;                  // "MSN"
    // The modem texts start with the defaults of the modem layer's key
    // table (GetModemTextKey).
    std::string m_init;               // "Init"
    std::string m_hangUp;             // "HangUp"
    std::string m_reset;              // "Reset"
    std::string m_dialPulse;          // "DialPulse"
    std::string m_dialTone;           // "DialTone"
    std::string m_answer;             // "Answer"
    std::string m_blindOn;            // "BlindOn"
    std::string m_blindOff;           // "BlindOff"
    std::string m_escape;             // "Escape"
    bool m_gsm = false;               // "GSM"
    bool m_unicode = false;           // "Unicode"
    bool m_tetra = false;             // "TETRA"
    bool m_isdn = false;              // "ISDN"
    bool m_davedez = false;           // "DAVedez"
    std::int32_t m_messageFormat = 0; // "MessageFormat"
    std::string m_pin;                // "PIN"
    std::string m_cnIsdn;             // "CnIsdn"
    std::string m_cnAnalog;           // "CnAnalog"
    std::string m_t70On;              // "T70On"
    std::string m_t70Off;             // "T70Off"
    bool m_fullInit = true;           // the next modem initialisation is the full one
    std::int32_t m_signalLevel = 0;   // reported by GSM modems

private:
    bool m_hasRefusedPin = false;
    std::size_t m_refusedPinHash = 0;
};
