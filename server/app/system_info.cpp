/*
 * Composes the system-information text and, separately, gathers the CAPI driver's facts that go
 * into it. ReadCapiSystemInfo asks the binding for manufacturer, version and profiles, and its
 * result fits SystemInfoInputs::capi, from which ComposeSystemInfo writes the closing block.
 * Composing makes no CAPI calls itself; its headings and notices come from LoadUiText by number.
 */
#include "server/app/system_info.h"

#include <cstring>
#include <utility>

#include "base/file_trim.h"
#include "base/text.h"
#include "server/app/ui_texts.h"
#include "server/lines/capi/capi_automat.h"
#include "server/lines/capi/capi_binding.h"

namespace {

constexpr const char* kBreak = "\r\n    ";

// At most 260 characters, as the folder fields of the dialog take.
std::string DisplayPath(const std::string& path) {
    // Room for 260 characters and the terminating zero. It is zero-filled, so a call that writes
    // nothing gives an empty string.
    char buffer[261] = {};
    (void)GetShellDisplayPath(path.c_str(), buffer, static_cast<int>(sizeof buffer));
    return buffer;
}

std::string EndingText(const SystemInfoInputs& inputs) {
    // One UI text holds the endings, separated by ';'. A stopped service takes field 2 even after
    // a hidden start, a hidden start alone takes field 3, and otherwise it is field 1.
    const int field = inputs.serviceStopped ? 2 : (inputs.hiddenStart ? 3 : 1);
    std::string text = GetToken(LoadUiText(50), field, ';');
    TrimText(text);
    return text;
}

std::string CapiVersionLine(const CapiSystemInfo& capi) {
    const auto& v = capi.version;
    // With this manufacturer each of the last two bytes carries two numbers, one per half: 0x31
    // and 0x17 give "V3.11-07". For others the same bytes print whole, as "V49.23".
    if (capi.manufacturer == "AVM-GmbH") {
        return FormatText("CAPI %u.%u: %s V%u.%u%u-%02u", v[0], v[1], capi.manufacturer.c_str(),
                          unsigned{v[2]} >> 4, unsigned{v[2]} & 15u, unsigned{v[3]} >> 4,
                          unsigned{v[3]} & 15u);
    }
    return FormatText("CAPI %u.%u: %s V%u.%u", v[0], v[1], capi.manufacturer.c_str(), v[2], v[3]);
}

} // namespace

std::string ComposeSystemInfo(const SystemInfoInputs& inputs) {
    std::string text = LoadUiText(49) + kBreak + EndingText(inputs) + "\r\n\r\n";
    text += LoadUiText(51) + kBreak + inputs.programFolder + "\r\n\r\n";
    text += LoadUiText(20) + kBreak + DisplayPath(inputs.dataFolder);
    if (!inputs.secondSettingsFolder.empty()) {
        text += kBreak + DisplayPath(inputs.secondSettingsFolder);
    }
    text += "\r\n\r\n";
    text += LoadUiText(23) + kBreak + DisplayPath(inputs.logFolder) + "\r\n\r\n";
    if (inputs.serviceInstalled) {
        text += LoadUiText(47) + "\r\n\r\n";
    }
    if (!inputs.speechEngine.empty()) {
        text += inputs.speechEngine + " Text-to-Speech\r\n\r\n";
    }
    text += inputs.tambrelBanner + "\r\n";
    text += "Moltrane ActiveX  V" + inputs.ostrixVersion + " * " + inputs.ostrixDate + "\r\n";
    text += "Quembly  V" + inputs.quemblyVersion + " * " + inputs.quemblyDate + "\r\n";
    text += "\r\n";
    // Checked before the CAPI facts: with ISDN disabled its notice ends the text even if a driver
    // was found.
    if (inputs.isdnDisabled) {
        return text + LoadUiText(4137) + "\r\n\r\n";
    }
    if (!inputs.capi) {
        return text + LoadUiText(4118) + "\r\n\r\n";
    }
    const CapiSystemInfo& capi = *inputs.capi;
    text += CapiVersionLine(capi) + "\r\n";
    text += FormatText("%u S0-Port(s), ", capi.controllers);
    text += FormatText("%u B-Channels\r\n", capi.bChannels);
    if (capi.registered) {
        std::string features;
        // The features appear as fax, modem, DTMF, which is not the order of their text numbers.
        for (const auto& [present, id] : {std::pair{capi.fax, 4123u}, std::pair{capi.modem, 4125u},
                                          std::pair{capi.dtmf, 4124u}}) {
            if (present) {
                features += " - " + LoadUiText(id);
            }
        }
        if (!features.empty()) {
            text += features + "\r\n";
        }
    }
    return text + "\r\n";
}

std::optional<CapiSystemInfo> ReadCapiSystemInfo() {
    CapiSystemInfo capi;
    char manufacturer[64] = {};
    std::uint8_t version[4] = {};
    if (CapiGetManufacturer(manufacturer) == nullptr || CapiGetVersion(version) == nullptr) {
        return std::nullopt;
    }
    // The length is limited to the buffer, in case the name fills it without a terminating zero.
    capi.manufacturer.assign(manufacturer, ::strnlen(manufacturer, sizeof manufacturer));
    capi.version = {version[0], version[1], version[2], version[3]};
    std::uint8_t profile[64] = {};
    // Asked for controller 0, the profile starts with the number of controllers, low byte first:
    // 2, 0 means 2. If the call fails the count stays 0 and the loop below does nothing.
    if (CapiGetProfile(0, profile) == 0) {
        capi.controllers = profile[0] | unsigned{profile[1]} << 8;
    }
    for (unsigned controller = 1; controller <= capi.controllers; ++controller) {
        std::uint8_t own[64] = {};
        if (CapiGetProfile(controller, own) == 0) {
            // Channels are summed over the controllers: one with 2 and one with 30 give 32. A
            // controller whose profile cannot be read adds nothing.
            capi.bChannels += own[2] | unsigned{own[3]} << 8;
        }
    }
    CCapiAutomat automat;
    unsigned error = 0;
    // The features are asked of a registered application, which is released at once. If
    // registering fails, the facts gathered so far are still returned and the feature line is left
    // out.
    if (automat.Register(0, 0, &error)) {
        capi.registered = true;
        capi.fax = automat.HasProfileFeature(30);
        capi.modem = automat.HasProfileFeature(32);
        capi.dtmf = automat.HasProfileFeature(2);
        automat.Release();
    }
    return capi;
}
