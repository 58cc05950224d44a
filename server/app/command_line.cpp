/*
 * Splits the program's arguments into switches and plain parameters and records what they ask for
 * in public fields, which the program reads afterwards. ParseCommandLine keeps the joined line,
 * strips one leading "-" or "/" and passes each parameter on to ParseParam. Nothing here stops the
 * start: an unknown switch or a missing folder only adds a warning for the caller to report. The
 * remaining functions search text, join the arguments and supply the version and help texts.
 */
#include "server/app/command_line.h"

#include <strings.h>

#include <cstring>

#include "base/files.h"
#include "base/version_constants.h"

namespace {

bool Is(const std::string& param, const char* name) {
    return ::strcasecmp(param.c_str(), name) == 0;
}

// Compares only as many characters as `name` has, so "MIN" also accepts "minimized", and "PATH:"
// matches whatever value follows it.
bool StartsWith(const std::string& param, const char* name) {
    return ::strncasecmp(param.c_str(), name, std::strlen(name)) == 0;
}

} // namespace

// Parameters are applied one by one and fields are not reset in between, so for the window state
// the last switch wins: "-MIN -MAX" ends maximized. m_bHiddenStart stays set, though, once a
// hiding switch has been seen.
void CPageCommandLineInfo::ParseParam(const std::string& param, bool isSwitch, bool /*isLast*/) {
    if (!isSwitch) {
        m_strStartingProgram = param;
        return;
    }
    // The registration switches only hide the window here; the registering itself is not done by
    // the parser.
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
        // Skips the five characters of "PATH:" and keeps the rest as typed. If the switch is
        // repeated, a later folder that is missing leaves an earlier good one in force.
        const std::string folder = param.substr(5);
        if (!folder.empty() && DirectoryExists(folder)) {
            m_strDataFolder = folder;
        } else {
            m_warnings.push_back("CPageCommandLineInfo::ParseParam: the folder \"" + folder +
                                 "\" of -PATH: does not exist; the switch is ignored.");
        }
    } else if (StartsWith(param, "REMOTE:")) {
        // The flag tells "-REMOTE:" with an empty host apart from no switch at all, as the host
        // text is empty in both cases.
        m_bRemoteGiven = true;
        m_strRemoteServer = param.substr(7);
    } else if (StartsWith(param, "NOSPLASH")) {
        m_bShowSplash = false;
    } else if (Is(param, "NOSTATUS")) {
        m_bSkipStatusReading = true;
    } else if (Is(param, "-HELP") || Is(param, "HELP") || Is(param, "?")) {
        // Only one dash is stripped before this point, so "--help" arrives as "-help"; both
        // spellings have to be tested.
        m_bShowHelp = true;
    } else if (Is(param, "-VERSION") || Is(param, "VERSION")) {
        m_bShowVersion = true;
    } else {
        m_warnings.push_back("CPageCommandLineInfo::ParseParam: the switch \"-" + param +
                             "\" is unknown; it is ignored.");
    }
}

void CPageCommandLineInfo::ParseCommandLine(int argc, const char* const* argv) {
    m_strCommandLine = JoinCommandLine(argc, argv);
    for (int i = 1; i < argc; ++i) {
        // A null argument is treated as an empty one. Empty arguments count as plain parameters,
        // which also keeps param[0] from being used on them.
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
    // The position is one past the match, ready to be the next start: in "a-b/c" with "-/" the
    // results are 2, then 4. A match on the last character returns the text's size, which the test
    // above turns into npos on the next call.
    return found == std::string::npos ? std::string::npos : found + 1;
}

// No quoting is added, so the bounds between parameters are lost: "a b" and "c" give the same line
// as three separate ones.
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

std::string MoltraneVersionText() {
    return "Moltrane " MOLTRANE_VERSION_TEXT "\n";
}

// The list is kept by hand, apart from ParseParam: a switch added there does not show up here by
// itself.
std::string MoltraneHelpText() {
    return MoltraneVersionText() +
           "Server für Alarmmeldungen / unified-messaging (alarm) server\n"
           "\n"
           "Aufruf / usage: moltrane [Schalter / switches] [Programm / program]\n"
           "\n"
           "Schalter nach - oder /, Groß- und Kleinschreibung gleich /\n"
           "switches after - or /, in any case:\n"
           "  -PATH:ORDNER     anderer eigener Ordner / another own folder\n"
           "  -REMOTE:HOST     Server, an den weitergeleitet wird / the server to forward to\n"
           "  -NOSTATUS        Statusdatei beim Start nicht lesen /\n"
           "                   start without reading the status file\n"
           "  -HIDE, -MIN, -MAX, -NOSPLASH\n"
           "                   Fensterzustand beim Start / the window's state at start\n"
           "  -RegServer, -UnregServer\n"
           "                   Automationsklasse an- oder abmelden und enden /\n"
           "                   register or unregister the automation class and end\n"
           "  --help           diese Hilfe / this help\n"
           "  --version        die Version / the version\n"
           "Ein Parameter ohne - oder / nennt das startende Programm /\n"
           "a plain parameter names the program that started the server.\n"
           "\n"
           "Der Server läuft bis Strg-C (SIGINT) oder SIGTERM. Eigener Ordner: MOLTRANE_HOME /\n"
           "The server runs until Ctrl-C (SIGINT) or SIGTERM. Own folder: MOLTRANE_HOME\n"
           "(als Dienst / as a service: /var/lib/moltrane), Einstellungen / settings:\n"
           "moltrane.cfg, TCP-Kommandoport / TCP command port: SocketPort (20000).\n";
}
