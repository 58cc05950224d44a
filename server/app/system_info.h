// The text of the system-information command: how the program ends, its
// folders, the service, speech, the communication library, the companion
// programs and the ISDN controller. Composed from plain inputs, so that the
// same facts always give the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What the CAPI driver says of itself.
struct CapiSystemInfo {
    std::string manufacturer;
    // CAPI major, CAPI minor, manufacturer major, manufacturer minor.
    std::array<std::uint8_t, 4> version{};
    unsigned controllers = 0;
    unsigned bChannels = 0;
    // A CAPI application could be registered: the features count.
    bool registered = false;
    bool fax = false;
    bool modem = false;
    bool dtmf = false;
};

struct SystemInfoInputs {
    bool serviceStopped = false;
    bool hiddenStart = false;
    std::string programFolder;
    std::string dataFolder;
    // Empty: no second settings file.
    std::string secondSettingsFolder;
    std::string logFolder;
    bool serviceInstalled = false;
    // The speech engine's name and version; empty when speech is unavailable.
    std::string speechEngine;
    std::string tambrelBanner;
    std::string ostrixVersion;
    std::string ostrixDate;
    std::string quemblyVersion;
    std::string quemblyDate;
    bool isdnDisabled = false;
    // None: no CAPI 2.0 found.
    std::optional<CapiSystemInfo> capi;
};

[[nodiscard]] std::string ComposeSystemInfo(const SystemInfoInputs& inputs);

// The CAPI driver's answers through the binding; none when it does not answer.
[[nodiscard]] std::optional<CapiSystemInfo> ReadCapiSystemInfo();
