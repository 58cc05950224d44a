// The engine's remote commands beyond send2 (base/remote_send_command.h).
#include "server/engine/remote_command.h"

std::string BuildRemoteSignCommand(const std::string& code) {
    return "[sign(\"" + EscapeRemoteArgument(code) + "\")]";
}
