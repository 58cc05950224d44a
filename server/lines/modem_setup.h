// What the modem automaton reads and writes of the server's setup: per line
// the modem commands, the modem kind flags, the full-initialisation request
// and the signal quality (`CLineSetup`); for all lines the dial type, the
// wait for the dial tone and the station's own number (`CSetup`).
//
// The automaton reaches these through two small interfaces, so that it does
// not depend on the setup object. The setup object implements them and
// installs itself with InstallModemSetup when it is loaded; until then
// ProfileModemSetup reads the same keys straight from the settings file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/profile.h"

// The texts of a line's modem section.
enum class ModemText {
    Init,
    HangUp,
    Reset,
    DialPulse,
    DialTone,
    Answer,
    BlindOn,
    BlindOff,
    Escape,
    CnAnalog,
    CnIsdn,
    T70On,
    T70Off,
    Pin,
};

// The modem kind flags of a line.
enum class ModemFlag { Gsm, Tetra, DAVedez, Isdn };

struct ModemTextKey {
    const char* key;
    const char* defaultValue;
};

// Key and default of each ModemText, in the order of the enum.
[[nodiscard]] const ModemTextKey& GetModemTextKey(ModemText text);
[[nodiscard]] const char* GetModemFlagKey(ModemFlag flag);

// One line, as the modem automaton sees it.
class ModemLineSetup {
public:
    virtual ~ModemLineSetup() = default;

    [[nodiscard]] virtual std::string GetModemText(ModemText text) const = 0;
    [[nodiscard]] virtual bool HasModemFlag(ModemFlag flag) const = 0;
    // A COM port and the GSM, TETRA or DAVedez flag.
    [[nodiscard]] virtual bool IsMobileLine() const = 0;

    // Set when the line is set up and after every failed initialisation;
    // the next initialisation is then the full one.
    [[nodiscard]] virtual bool GetFullInitRequest() const = 0;
    virtual void SetFullInitRequest(bool request) = 0;
    // 0 unknown, 1 to 32.
    [[nodiscard]] virtual std::int32_t GetSignalQuality() const = 0;
    virtual void SetSignalQuality(std::int32_t quality) = 0;

    // A SIM locks itself after a few wrong PINs, so a PIN it refused is not
    // offered again until the line's "PIN" setting is a different one.
    [[nodiscard]] virtual bool IsRefusedPin(std::string_view pin) const = 0;
    virtual void SetRefusedPin(std::string_view pin) = 0;
};

// The setup of all lines, as the modem automaton sees it.
class ModemSetup {
public:
    virtual ~ModemSetup() = default;

    // The line with that index (0 for line 1), none when there is none.
    [[nodiscard]] virtual ModemLineSetup* GetLine(int lineIndex) = 0;
    // 0 "ATD", 1 the line's "DialTone", 2 its "DialPulse".
    [[nodiscard]] virtual std::int32_t GetDialType() const = 0;
    [[nodiscard]] virtual bool GetWaitForDialtone() const = 0;
    // The fax station identification.
    [[nodiscard]] virtual std::string GetStationNumber() const = 0;
};

// The setup the automata use; none at first. Returns the one installed before.
ModemSetup* InstallModemSetup(ModemSetup* setup);
[[nodiscard]] ModemSetup* GetInstalledModemSetup();

// The line of the installed setup, or a line with the built-in defaults
// (whose request flag and signal quality are not kept) when there is none.
[[nodiscard]] ModemLineSetup& GetModemLineSetup(int lineIndex);

// The keys read from a settings file: "Number" in "Settings", "DialType" and
// "WaitForDialtone" in "Modem", and for line n the section "Modem" (line 1)
// or "Modem<n>", through the profile at every use; the request flag, the signal
// quality and a refused PIN are kept in memory, one set per line.
class ProfileModemSetup final : public ModemSetup {
public:
    explicit ProfileModemSetup(CProfile& profile);
    ~ProfileModemSetup() override;
    ProfileModemSetup(const ProfileModemSetup&) = delete;
    ProfileModemSetup& operator=(const ProfileModemSetup&) = delete;

    [[nodiscard]] ModemLineSetup* GetLine(int lineIndex) override;
    [[nodiscard]] std::int32_t GetDialType() const override;
    [[nodiscard]] bool GetWaitForDialtone() const override;
    [[nodiscard]] std::string GetStationNumber() const override;

    // The section of a line's modem settings.
    [[nodiscard]] static std::string LineSectionName(int lineIndex);

private:
    class Line;

    CProfile& m_profile;
    std::map<int, std::unique_ptr<Line>> m_lines;
};
