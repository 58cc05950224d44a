/*
 * Builds a key such as COM3 from a port number and looks it up through a CProfile made anew for
 * each call, passing a device path computed from the same number as the fallback.
 */
#include "comm/serial_settings.h"

#include <cstdlib>

#include "base/profile.h"

namespace tambrel {
namespace {

constexpr const char kDefaultPath[] = "/etc/moltrane/SYSTEM.INI";

std::string PortKey(const char* prefix, int port) {
    return prefix + std::to_string(port);
}

} // namespace

std::string TambrelSettingsPath() {
    const char* path = std::getenv("TAMBREL_SYSTEM_INI");
    // A variable that is set but empty counts as unset, so the path never comes out empty.
    return path != nullptr && *path != '\0' ? path : kDefaultPath;
}

std::string ReadTambrelSetting(const std::string& section, const std::string& key,
                               const std::string& fallback) {
    const CProfile profile(TambrelSettingsPath());
    return profile.GetString(section.c_str(), key.c_str(), fallback.c_str());
}

std::string SerialDevicePath(int port) {
    // Ports count from 1 but device names from 0, so port 1 falls back to /dev/ttyS0; the caller
    // must pass 1 or more.
    return ReadTambrelSetting("Ports", PortKey("COM", port),
                              "/dev/ttyS" + std::to_string(port - 1));
}

std::string PrinterDevicePath(int port) {
    return ReadTambrelSetting("Ports", PortKey("LPT", port), "/dev/lp" + std::to_string(port - 1));
}

std::string ParallelRegisterDevicePath(int port) {
    return ReadTambrelSetting("Ports", PortKey("PARPORT", port),
                              "/dev/parport" + std::to_string(port - 1));
}

} // namespace tambrel
