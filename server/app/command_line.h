// The server's command line: switches after "-" or "/" and plain
// parameters. Switch names compare without regard to case; the values of
// "PATH:" and "REMOTE:" are kept as typed, since folder and host names are
// case-sensitive here. A plain parameter names the program that started
// the server; a later one replaces an earlier one.
#pragma once

#include <string>
#include <vector>

// The show states of the main window the switches ask for.
inline constexpr int kShowHidden = 0;
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMaximized = 3;
inline constexpr int kShowMinimized = 6;
inline constexpr int kShowMinimizedNoActivate = 7;

class CPageCommandLineInfo {
public:
    // One parameter: `isSwitch` when it came after "-" or "/" (which
    // `param` no longer holds). Any other switch is ignored.
    void ParseParam(const std::string& param, bool isSwitch, bool isLast);
    // Every parameter after the program's name, in order; the whole line
    // is kept in m_strCommandLine.
    void ParseCommandLine(int argc, const char* const* argv);

    bool m_bShowSplash = true;
    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
    int m_nShowCmd = kShowNormal;
    bool m_bHiddenStart = false;
    std::string m_strStartingProgram;
    std::string m_strCommandLine;
    // Set only when "PATH:" named an existing folder.
    std::string m_strDataFolder;
    // Set by "REMOTE:"; unset (empty and not given) otherwise.
    bool m_bRemoteGiven = false;
    std::string m_strRemoteServer;
    // "NOSTATUS": the status file is not read at start (the headless form
    // of holding Shift), so the next write replaces it.
    bool m_bSkipStatusReading = false;
    // "--help" and "--version": the program prints the text and ends.
    bool m_bShowHelp = false;
    bool m_bShowVersion = false;
    // What was ignored and should be said (a "PATH:" folder that is
    // missing, an unknown switch).
    std::vector<std::string> m_warnings;
};

// The position just after the first character of `text` that is one of
// `characters`, from `start` on; npos when there is none.
[[nodiscard]] std::string::size_type FindOneOf(const std::string& text, const char* characters,
                                               std::string::size_type start = 0);

// The parameters after the program's name joined by blanks: the line the
// registration switches are looked for in.
[[nodiscard]] std::string JoinCommandLine(int argc, const char* const* argv);

// What "--version" and "--help" print, in the program's two languages.
[[nodiscard]] std::string MoltraneVersionText();
[[nodiscard]] std::string MoltraneHelpText();
