// What the network providers' listeners and senders ask of the engine: the
// work queue that brings their elements to the engine's thread, the client
// ids of their connections, and the signalling element of a call.
#include <string>
#include <utility>

#include "base/trace.h"
#include "server/engine/client_ids.h"
#include "server/engine/page_engine.h"
#include "server/model/signalling_xml.h"

bool CPageEngine::PostEngineWork(std::function<void()> work) {
    if (m_workQueue.Post(std::move(work))) {
        return true;
    }
    TracePrintf("CPageEngine::PostEngineWork: the work queue is full (%zu): refused\n",
                m_workQueue.GetPendingCount());
    return false;
}

void CPageEngine::ExecuteQuorvaneCommand(const std::string& clientName, const std::string& sender,
                                         const std::string& xml) {
    ExecuteQuorvaneCommand(clientName, sender, xml, GatewayOrigin::GatewayConnection);
}

std::uint32_t CPageEngine::NewNetworkClientId() {
    return NewClientId(ClientKind::Net);
}

void CPageEngine::ReleaseNetworkClientId(std::uint32_t clientId) {
    ReleaseClientId(clientId);
}

std::string CPageEngine::GetNetworkClientName(std::uint32_t clientId, const std::string& ownText) {
    return CClientIds::GetClientName(clientId, ownText);
}

std::optional<std::string> CPageEngine::BuildSignallingXml(CPageCall& call, int maxLength) {
    if (maxLength <= 0) {
        return std::nullopt;
    }
    return ::BuildSignallingXml(kSignallingFromSource, call, static_cast<std::size_t>(maxLength));
}
