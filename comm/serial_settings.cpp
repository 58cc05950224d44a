#include "comm/serial_settings.h"

#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace tambrel {
namespace {

constexpr const char kDefaultPath[] = "/etc/moltrane/SYSTEM.INI";
// A settings line longer than this is not a setting of ours.
constexpr std::size_t kMaxLine = 4096;

std::string Trim(const std::string& text) {
    const char* const blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string PortKey(const char* prefix, int port) {
    return prefix + std::to_string(port);
}

} // namespace

std::string TambrelSettingsPath() {
    const char* path = std::getenv("TAMBREL_SYSTEM_INI");
    return path != nullptr && *path != '\0' ? path : kDefaultPath;
}

std::string ReadTambrelSetting(const std::string& section, const std::string& key,
                               const std::string& fallback) {
    std::ifstream file(TambrelSettingsPath());
    if (!file) {
        return fallback;
    }
    bool inSection = false;
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() > kMaxLine) {
            continue;
        }
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') {
            continue;
        }
        if (text.front() == '[') {
            const auto end = text.find(']');
            inSection = end != std::string::npos &&
                        ::strcasecmp(Trim(text.substr(1, end - 1)).c_str(), section.c_str()) == 0;
            continue;
        }
        if (!inSection) {
            continue;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos ||
            ::strcasecmp(Trim(text.substr(0, equals)).c_str(), key.c_str()) != 0) {
            continue;
        }
        std::string value = Trim(text.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return fallback;
}

std::string SerialDevicePath(int port) {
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
