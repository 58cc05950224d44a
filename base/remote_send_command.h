// The send2 command by which a message is forwarded to another server of
// the same kind. Every argument travels quoted, and every character that
// would let a text end the command, start another one or shift the
// arguments (quotes, brackets, the backslash, line breaks and other control
// characters) travels as "\xHH", which the receiving send2 decodes. No text
// of a message can therefore add a command on the remote server. Here, below
// the engine, so that the providers that forward reach it too.
#pragma once

#include <string>
#include <string_view>

// The text with each special character as "\xHH".
[[nodiscard]] std::string EscapeRemoteArgument(std::string_view text);
// Each "\xHH" (two hexadecimal digits) back to its byte; any other
// backslash stays as it is.
[[nodiscard]] std::string UnescapeRemoteArgument(std::string_view text);

// "[send2("target","text","numeric",priority,"source","client id",time)]",
// each text escaped; the time (empty for none) stands last, unquoted.
[[nodiscard]] std::string BuildRemoteSendCommand(const std::string& target, const std::string& text,
                                                 const std::string& numericMessage, int priority,
                                                 const std::string& source,
                                                 const std::string& clientId,
                                                 const std::string& sendTimeText);
