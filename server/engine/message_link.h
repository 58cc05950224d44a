// The engine's message link: the pipe server of the mail subsystem as the
// engine's neighbour (its start with the engine's name, its stop, and the
// documents it cached).
#pragma once

#include <cstddef>
#include <string>

#include "server/engine/engine_neighbours.h"
#include "server/xml/message_link_server.h"

class CEngineMessageLink final : public IEngineMessageLink {
public:
    int Start(const std::string& engineName) override { return m_server.Start(engineName); }
    void Stop() override { m_server.Stop(); }
    std::size_t GetMessageCount() override { return m_server.GetMessageCount(); }
    bool GetNextMessage(MessageLinkDocument& document) override {
        return m_server.GetNextMessage(document.text, document.writer);
    }
    bool TakeRefusal(MessageLinkRefusal& refusal) override {
        CXmlRefusedDocument refused;
        if (!m_server.TakeRefusedDocument(refused)) {
            return false;
        }
        refusal.writer = refused.writer;
        refusal.bytes = refused.bytes;
        return true;
    }
    [[nodiscard]] CMessageLinkServer& GetServer() { return m_server; }

private:
    CMessageLinkServer m_server;
};
