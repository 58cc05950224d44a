/*
 * Lets a client have a script text edited by the editor program over the bus. Create connects a
 * bus client to the class by its program ID and wraps it in a proxy whose reference count starts
 * at one, so the caller owes one Release. Edit sends the text through the one method of the bus
 * interface and blocks until the answer comes. The last Release ends the client and deletes the
 * proxy.
 */
#include "script/wrenfold_com.h"

#include <variant>
#include <vector>

using platform::ComValue;

const platform::ComBusInterface& WrenfoldBusInterface() {
    static const platform::ComBusInterface kInterface{
        "IWrenfold", {{"Edit", "s", "s", platform::kComNoTimeout}}, {}};
    return kInterface;
}

platform::ComClassInfo WrenfoldClassInfo(const std::string& programPath) {
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_Wrenfold);
    info.progId = kWrenfoldProgId;
    info.versionIndependentProgId = kWrenfoldProgId;
    info.displayName = "Valdrin Wrenfold";
    info.kind = platform::ComServerKind::LocalServer;
    info.location = programPath;
    return info;
}

platform::Result<CWrenfoldProxy*> CWrenfoldProxy::Create(const platform::BusLocation& bus,
                                                         std::chrono::milliseconds timeout) {
    auto client = platform::ComBusClient::Create(bus, kWrenfoldProgId, timeout);
    if (!client) {
        return platform::Error{client.error()};
    }
    return new CWrenfoldProxy(std::move(client.value()));
}

HRESULT CWrenfoldProxy::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IWrenfold || iid == IID_IUnknown) {
        *object = static_cast<IWrenfold*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CWrenfoldProxy::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0) {
        // The client is released while the proxy that owns it still exists; once 0 is returned the
        // caller's pointer is dead.
        m_client->Release();
        delete this;
    }
    return left;
}

HRESULT CWrenfoldProxy::Edit(std::string* text) {
    if (text == nullptr) {
        return E_POINTER;
    }
    std::vector<ComValue> out;
    const HRESULT hr = m_client->Call(WrenfoldBusInterface().name,
                                      WrenfoldBusInterface().methods.front(), {*text}, out);
    if (FAILED(hr)) {
        return hr;
    }
    // An empty answer, or one whose first value is not a string, gives null here, so the caller's
    // text stays untouched.
    const auto* edited = out.empty() ? nullptr : std::get_if<std::string>(&out.front());
    if (edited == nullptr) {
        return E_FAIL; // an answer without the text hands nothing back
    }
    *text = *edited;
    return S_OK;
}
