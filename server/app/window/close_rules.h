// Whether the main window may close, and whether the desktop session may
// end while the server runs: plain decisions over what the frame finds, so
// that the rules read in their order and tests drive them directly.
#pragma once

#include <functional>
#include <string>

struct CloseInputs {
    bool hiddenStart = false;
    // Right 10, asked with its prompt.
    std::function<bool()> exitRightGranted;
    // The automation class's live objects.
    int comObjectCount = 0;
    std::string startingProgram;
    // Shift, Ctrl and Alt all held; read anew for each test.
    std::function<bool()> overrideKeysHeld;
};

enum class CloseDecision {
    kHide,
    kRefusedByRight,
    // String 4136.
    kRefusedByClients,
    // String 4110 with the starting program.
    kRefusedByStarter,
    kClose,
};

[[nodiscard]] CloseDecision DecideClose(const CloseInputs& inputs);

struct EndSessionInputs {
    // The setting "LockShutdown".
    int lockShutdown = 1;
    // The frame's own check (documents may object).
    bool frameAgrees = true;
    std::string startingProgram;
    int comObjectCount = 0;
    // Right 28, asked without a prompt.
    std::function<bool()> shutdownRightGranted;
};

enum class EndSessionDecision {
    // "LockShutdown" 0: the session ends, the ending mode stays.
    kAgree,
    // The ending mode becomes 2.
    kAgreeAndEnd,
    kRefusedByFrame,
    // String 44.
    kRefused,
};

[[nodiscard]] EndSessionDecision DecideEndSession(const EndSessionInputs& inputs);

// The message texts of the refusals.
[[nodiscard]] std::string FormatClientsRefusal();
[[nodiscard]] std::string FormatStarterRefusal(const std::string& startingProgram);
[[nodiscard]] std::string FormatShutdownRefusal();
