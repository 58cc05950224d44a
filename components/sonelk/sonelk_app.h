// The program sonelk: its switches and its run. "-RegServer" and
// "-UnregServer" (after "-" or "/", without regard to case, "UnregServer"
// looked for first) write or remove the class file and the bus's service
// file and end the program; otherwise it serves the class TTS on the bus
// that MOLTRANE_BUS names (the session bus by default) until it has been
// idle for the keep-alive time. "Embedding" and "Automation" mark a start by
// the bus; a start by hand serves the same way.
#pragma once

#include <string>
#include <vector>

class CSonelkApp {
public:
    // The exit code.
    int Run(const std::vector<std::string>& arguments);
};
