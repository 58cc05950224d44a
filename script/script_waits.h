// Whether a script text may wait: it reads plant data through DDE, OPC or
// SNMP, reaches a database, a file or another host, starts a process
// (EXECUTE, ssh among them) or asks a person (MESSAGEBOX). These are the
// reads and acts the side-effect-free mode refuses; EVAL counts too, since
// its text is known only when it runs. Plain variables, arithmetic, text
// functions and the plant's own inputs and outputs never wait.
//
// The test only scans the text's tokens; nothing is executed or looked up.
#pragma once

#include <string_view>

[[nodiscard]] bool ScriptMayWait(std::string_view text);
