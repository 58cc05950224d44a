// The XML command documents: a "PageCmd" document names one of 29 commands
// in its root's "Name"; the one-line "PageResult" document answers it.
// Every command asks the rights object for the right its operation has in
// the user interface; a refused command answers its negative reply. The
// interpreter keeps nothing between documents.
#pragma once

#include <string>
#include <string_view>

#include "server/engine/engine_neighbours.h"

class CPageEngine;

// The reply of a command document that is refused (its right, or a missing
// or wrong command password): the root with its "Name", and "0" as the
// root text for the commands whose failure answers so.
[[nodiscard]] std::string BuildRefusedXmlReply(const std::string& commandName);
// The text as traces and logs may show it: every "Password" attribute left out.
[[nodiscard]] std::string WithoutXmlPassword(std::string_view text);
// The serialised reply: "us-ascii", no declaration, one line (line
// breaks inside values as character references).
class CXmlDocument;
[[nodiscard]] std::string SerializeXmlReply(const CXmlDocument& reply);

class CXmlCommandInterpreter final : public IXmlCommands {
public:
    explicit CXmlCommandInterpreter(CPageEngine& engine) : m_engine(engine) {}
    // The empty text for a text that is not a "PageCmd" document, and for
    // the commands that need an activated engine while it is not.
    [[nodiscard]] std::string ExecuteXmlCommand(const CommandCaller& caller,
                                                const std::string& xml) override;

private:
    CPageEngine& m_engine;
};
