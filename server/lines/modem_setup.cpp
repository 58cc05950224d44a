// The setup interfaces of the modem automaton, the installed setup, and the
// reading of the same keys from a settings file.
#include "server/lines/modem_setup.h"

#include <atomic>
#include <functional>

namespace {

// GetModemTextKey uses the ModemText value as the index, so the order must follow that
// enumeration. The second string is what a line gets when its settings lack the key.
constexpr ModemTextKey kModemTextKeys[] = {
    {"Init", "AT S0=0 E1 V1 Q0"},
    {"HangUp", "ATH"},
    {"Reset", "AT &F Z"},
    {"DialPulse", "ATDP"},
    {"DialTone", "ATDT"},
    {"Answer", "ATA"},
    {"BlindOn", "ATX3"},
    {"BlindOff", "ATX4"},
    {"Escape", "~+++~"},
    {"CnAnalog", ""},
    {"CnIsdn", ""},
    {"T70On", ""},
    {"T70Off", ""},
    {"PIN", ""},
};

// Indexed by the ModemFlag value, so the order must follow that enumeration.
constexpr const char* kModemFlagKeys[] = {"GSM", "TETRA", "DAVedez", "ISDN"};

// Bounds the line objects GetLine can create: indexes 0 to 999, with "Modem1000" as the last
// section.
constexpr int kHighestLineIndex = 999;

// Holds a plain pointer and no ownership. Whoever installs a setup must keep it alive while it can
// still be used.
std::atomic<ModemSetup*> g_installedSetup{nullptr};

// The refused PIN is kept only as a hash, so that no copy of the secret
// stays in memory beside the settings.
std::size_t PinHash(std::string_view pin) {
    // std::hash promises equal values only within one run of the program, so the result must not
    // be stored in the settings.
    return std::hash<std::string_view>{}(pin);
}

// A line with the built-in defaults and nothing more.
class BuiltInLine final : public ModemLineSetup {
public:
    [[nodiscard]] std::string GetModemText(ModemText text) const override {
        return GetModemTextKey(text).defaultValue;
    }
    [[nodiscard]] bool HasModemFlag(ModemFlag) const override { return false; }
    [[nodiscard]] bool IsMobileLine() const override { return false; }
    // Stays true because the setter below keeps nothing. With no state of its own, one object can
    // serve every line.
    [[nodiscard]] bool GetFullInitRequest() const override { return true; }
    void SetFullInitRequest(bool) override {}
    [[nodiscard]] std::int32_t GetSignalQuality() const override { return 0; }
    void SetSignalQuality(std::int32_t) override {}
    [[nodiscard]] bool IsRefusedPin(std::string_view) const override { return false; }
    void SetRefusedPin(std::string_view) override {}
};

} // namespace

const ModemTextKey& GetModemTextKey(ModemText text) {
    return kModemTextKeys[static_cast<std::size_t>(text)];
}

const char* GetModemFlagKey(ModemFlag flag) {
    return kModemFlagKeys[static_cast<std::size_t>(flag)];
}

// Hands back the setup installed before, so that the caller can restore it; a null pointer brings
// the built-in defaults back.
ModemSetup* InstallModemSetup(ModemSetup* setup) {
    return g_installedSetup.exchange(setup);
}

ModemSetup* GetInstalledModemSetup() {
    return g_installedSetup.load();
}

// Gives a usable line in every case: without a setup, or when the setup has no line for the index,
// the shared built-in one stands in.
ModemLineSetup& GetModemLineSetup(int lineIndex) {
    static BuiltInLine builtIn;
    ModemSetup* setup = GetInstalledModemSetup();
    ModemLineSetup* line = setup != nullptr ? setup->GetLine(lineIndex) : nullptr;
    return line != nullptr ? *line : builtIn;
}

class ProfileModemSetup::Line final : public ModemLineSetup {
public:
    Line(CProfile& profile, int lineIndex) : m_section(profile, LineSectionName(lineIndex)) {}

    [[nodiscard]] std::string GetModemText(ModemText text) const override {
        const ModemTextKey& key = GetModemTextKey(text);
        return m_section.GetString(key.key, key.defaultValue);
    }
    [[nodiscard]] bool HasModemFlag(ModemFlag flag) const override {
        return m_section.GetInt(GetModemFlagKey(flag), 0) != 0;
    }
    [[nodiscard]] bool IsMobileLine() const override {
        // The mobile flags count only on a line with a port number of 1 or more.
        const int port = m_section.GetInt("CommPort", 0);
        return port >= 1 && (HasModemFlag(ModemFlag::Gsm) || HasModemFlag(ModemFlag::Tetra) ||
                             HasModemFlag(ModemFlag::DAVedez));
    }
    [[nodiscard]] bool GetFullInitRequest() const override { return m_fullInitRequest; }
    void SetFullInitRequest(bool request) override { m_fullInitRequest = request; }
    [[nodiscard]] std::int32_t GetSignalQuality() const override { return m_signalQuality; }
    void SetSignalQuality(std::int32_t quality) override { m_signalQuality = quality; }
    [[nodiscard]] bool IsRefusedPin(std::string_view pin) const override {
        // The flag is tested first, so the initial hash of 0 cannot pass for a refused PIN.
        return m_hasRefusedPin && m_refusedPinHash == PinHash(pin);
    }
    void SetRefusedPin(std::string_view pin) override {
        m_hasRefusedPin = true;
        m_refusedPinHash = PinHash(pin);
    }

private:
    CSection m_section;
    // Starts true, so the first initialisation of a line runs the full sequence.
    bool m_fullInitRequest = true;
    std::int32_t m_signalQuality = 0;
    bool m_hasRefusedPin = false;
    std::size_t m_refusedPinHash = 0;
};

ProfileModemSetup::ProfileModemSetup(CProfile& profile) : m_profile(profile) {}

ProfileModemSetup::~ProfileModemSetup() = default;

std::string ProfileModemSetup::LineSectionName(int lineIndex) {
    // Index 0 gives "Modem" without a number and index 1 gives "Modem2"; there is no "Modem1".
    return lineIndex <= 0 ? "Modem" : "Modem" + std::to_string(lineIndex + 1);
}

ModemLineSetup* ProfileModemSetup::GetLine(int lineIndex) {
    if (lineIndex < 0 || lineIndex > kHighestLineIndex) {
        return nullptr;
    }
    // A line is made on first use and then kept, because its full-initialisation request, signal
    // quality and refused PIN live only in this object. The setup owns it; callers must not delete
    // it.
    auto& line = m_lines[lineIndex];
    if (!line) {
        line = std::make_unique<Line>(m_profile, lineIndex);
    }
    return line.get();
}

std::int32_t ProfileModemSetup::GetDialType() const {
    return m_profile.GetInt("Modem", "DialType", 1);
}

bool ProfileModemSetup::GetWaitForDialtone() const {
    return m_profile.GetInt("Modem", "WaitForDialtone", 1) != 0;
}

std::string ProfileModemSetup::GetStationNumber() const {
    return m_profile.GetString("Settings", "Number", "");
}
