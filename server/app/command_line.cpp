#include "server/app/command_line.h"

#include <strings.h>

#include <cstring>

#include "base/files.h"

namespace {

bool Is(const std::string& param, const char* name) {
    return ::strcasecmp(param.c_str(), name) == 0;
}

bool StartsWith(const std::string& param, const char* name) {
    return ::strncasecmp(param.c_str(), name, std::strlen(name)) == 0;
}

} // namespace

void CPageCommandLineInfo::ParseParam(const std::string& param, bool isSwitch, bool /*isLast*/) {
    if (!isSwitch) {
        m_strStartingProgram = param;
        return;
    }
    if (Is(param, "REGSERVER") || Is(param, "UNREGSERVER") || Is(param, "DDE") ||
        Is(param, "HIDE")) {
        m_bHiddenStart = true;
        m_nShowCmd = kShowHidden;
        m_bShowSplash = false;
    } else if (StartsWith(param, "MIN")) {
        m_nShowCmd = kShowMinimized;
        m_bShowSplash = false;
    } else if (StartsWith(param, "MAX")) {
        m_nShowCmd = kShowMaximized;
        m_bShowSplash = false;
    } else if (Is(param, "AUTOMATION")) {
        m_bRunAutomated = true;
        m_bShowSplash = false;
        m_nShowCmd = kShowMinimizedNoActivate;
    } else if (Is(param, "EMBEDDING")) {
        m_bRunEmbedded = true;
        m_bShowSplash = false;
        m_nShowCmd = kShowMinimizedNoActivate;
    } else if (StartsWith(param, "PATH:")) {
        const std::string folder = param.substr(5);
        if (!folder.empty() && DirectoryExists(folder)) {
            m_strDataFolder = folder;
        } else {
            m_warnings.push_back("CPageCommandLineInfo::ParseParam: the folder \"" + folder +
                                 "\" of -PATH: does not exist; the switch is ignored.");
        }
    } else if (StartsWith(param, "REMOTE:")) {
        m_bRemoteGiven = true;
        m_strRemoteServer = param.substr(7);
    } else if (StartsWith(param, "NOSPLASH")) {
        m_bShowSplash = false;
    } else if (Is(param, "NOSTATUS")) {
        m_bSkipStatusReading = true;
    }
}

void CPageCommandLineInfo::ParseCommandLine(int argc, const char* const* argv) {
    m_strCommandLine = JoinCommandLine(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string param = argv[i] != nullptr ? argv[i] : "";
        const bool isSwitch = !param.empty() && (param[0] == '-' || param[0] == '/');
        ParseParam(isSwitch ? param.substr(1) : param, isSwitch, i == argc - 1);
    }
}

std::string::size_type FindOneOf(const std::string& text, const char* characters,
                                 std::string::size_type start) {
    if (start >= text.size()) {
        return std::string::npos;
    }
    const std::string::size_type found = text.find_first_of(characters, start);
    return found == std::string::npos ? std::string::npos : found + 1;
}

std::string JoinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i] != nullptr ? argv[i] : "";
    }
    return line;
}
