// The bracket commands that the engine sends to another server of the same
// kind: send2 (base/remote_send_command.h) and sign. Every argument travels
// quoted and escaped, so no text of a message can add a command there.
#pragma once

#include <string>

#include "base/remote_send_command.h"

// "[sign("code")]", the code escaped as above.
[[nodiscard]] std::string BuildRemoteSignCommand(const std::string& code);
