// The automation class's bus form and its client proxy.
#include "platform/com_moltrane.h"

namespace platform {

const ComBusInterface& MoltraneBusInterface() {
    static const ComBusInterface kInterface{
        "IMoltrane", {{"RunCommand", "s", "s", std::chrono::milliseconds(0)}}, {{"OnEvent", "s"}}};
    return kInterface;
}

ComClassInfo MoltraneClassInfo(const std::string& programPath) {
    ComClassInfo info;
    info.classId = std::string(CLSID_Moltrane);
    info.progId = kMoltraneProgId;
    info.versionIndependentProgId = kMoltraneVersionIndependentProgId;
    info.displayName = kMoltraneDisplayName;
    info.kind = ComServerKind::LocalServer;
    info.location = programPath;
    return info;
}

Result<CMoltraneProxy*> CMoltraneProxy::Create(const BusLocation& bus,
                                               std::chrono::milliseconds timeout) {
    Result<std::unique_ptr<ComBusClient>> client =
        ComBusClient::Create(bus, kMoltraneProgId, timeout);
    if (!client) {
        return Error{client.error()};
    }
    auto* proxy = new CMoltraneProxy(std::move(client.value()));
    const Status subscribed = proxy->m_client->Subscribe(
        MoltraneBusInterface().name, "OnEvent", [proxy](const std::vector<ComValue>& arguments) {
            const auto* text =
                arguments.empty() ? nullptr : std::get_if<std::string>(&arguments.front());
            const std::string event = text != nullptr ? *text : std::string();
            (void)proxy->m_events.ForEach(
                [&event](_IMoltraneEvents& sink) { return sink.OnEvent(event); });
        });
    if (!subscribed) {
        proxy->Release();
        return Error{subscribed.error()};
    }
    return proxy;
}

CMoltraneProxy::CMoltraneProxy(std::unique_ptr<ComBusClient> client)
    : m_client(std::move(client)) {}

HRESULT CMoltraneProxy::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (SameComId(iid, IID_IUnknown) || SameComId(iid, IID_IMoltrane)) {
        AddRef();
        *object = static_cast<IMoltrane*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CMoltraneProxy::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0) {
        m_client->Release();
        delete this;
    }
    return left;
}

HRESULT CMoltraneProxy::RunCommand(const std::string& command, std::string* reply) {
    if (reply == nullptr) {
        return E_POINTER;
    }
    std::vector<ComValue> out;
    const HRESULT hr = m_client->Call(MoltraneBusInterface().name,
                                      MoltraneBusInterface().methods.front(), {command}, out);
    if (FAILED(hr)) {
        return hr;
    }
    const auto* text = out.empty() ? nullptr : std::get_if<std::string>(&out.front());
    *reply = text != nullptr ? *text : std::string();
    return reply->empty() ? S_FALSE : S_OK;
}

void CMoltraneProxy::ProcessEvents(std::chrono::milliseconds bound) {
    m_client->WaitAndProcess(bound);
}

} // namespace platform
