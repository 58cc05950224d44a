#include "server/model/provider_registry.h"

#include <utility>

std::string ServiceProvider::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.GetDialString(CPhoneNumber::kModePlain, std::string());
}

bool ServiceProvider::IsOffline() const {
    return false;
}
CPhoneNumber ServiceProvider::GetDefaultAccessNumber() const {
    return {};
}
CPhoneNumber ServiceProvider::GetDefaultRecipientPrefix() const {
    return {};
}
std::string ServiceProvider::GetNetworkPrefix(int /*index*/) const {
    return {};
}
std::uint16_t ServiceProvider::GetTypeId() const {
    return 0;
}
int ServiceProvider::GetMaxCallsPerConnection() const {
    return 1;
}

void ServiceProvider::FinishUnsupported(const char* what) {
    Reset();
    FinishWithError(1, std::string(what) + " is not offered by " + GetName());
}

void ServiceProvider::ConnectToService() {
    FinishUnsupported("Connecting");
}
void ServiceProvider::WaitForSignCall() {
    FinishUnsupported("Waiting for sign calls");
}
void ServiceProvider::DisconnectFromService() {
    // Nothing is connected, so there is nothing to undo.
    Reset();
    Finish(0);
}
void ServiceProvider::SendCall(CPageCall& /*call*/) {
    FinishUnsupported("Sending");
}
void ServiceProvider::QueryDeliveryState(CPageCall& /*call*/) {
    FinishUnsupported("The delivery state");
}

bool ServiceProvider::IsBusy() const {
    return false;
}
bool ServiceProvider::IsConnected() const {
    return false;
}
bool ServiceProvider::IsDisconnected() const {
    return true;
}
std::string ServiceProvider::GetServiceCallId() const {
    return {};
}

bool ServiceProvider::CheckCall(CPageCall& /*call*/) {
    return true;
}
void ServiceProvider::AfterCall(CPageCall& /*call*/) {}
void ServiceProvider::ReleaseCall(CPageCall& /*call*/) {}
void ServiceProvider::CompleteCall(CPageCall& /*call*/) {}

void ServiceProvider::SetLine(int lineIndex) {
    m_nLine = lineIndex;
}
int ServiceProvider::GetLine() const {
    return m_nLine;
}

void ServiceProvider::Initialize() {}
void ServiceProvider::Terminate() {}
void ServiceProvider::Activate() {}
void ServiceProvider::Deactivate() {}
void ServiceProvider::Poll() {}
bool ServiceProvider::IsEnabled() {
    return true;
}

bool CServiceProviderInfoArray::Register(std::uint16_t typeId, ServiceProviderInfo info) {
    if (typeId == 0) {
        return false;
    }
    const std::lock_guard lock(m_mutex);
    m_types[typeId] = std::move(info);
    return true;
}

void CServiceProviderInfoArray::RemoveAll() {
    const std::lock_guard lock(m_mutex);
    m_types.clear();
}

std::unique_ptr<ServiceProvider> CServiceProviderInfoArray::Create(std::uint16_t typeId) const {
    std::function<std::unique_ptr<ServiceProvider>()> create;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_types.find(typeId);
        if (typeId == 0 || found == m_types.end() || !found->second.create) {
            return nullptr;
        }
        create = found->second.create;
    }
    try {
        return create();
    } catch (...) {
        return nullptr;
    }
}

bool CServiceProviderInfoArray::HasCapability(std::uint16_t typeId, std::uint32_t mask) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_types.find(typeId);
    return found != m_types.end() && (found->second.capabilities & mask) != 0;
}

std::uint32_t CServiceProviderInfoArray::GetLineKindMask(std::uint16_t typeId) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_types.find(typeId);
    return found != m_types.end() ? found->second.lineKindMask : 0;
}

std::string CServiceProviderInfoArray::GetName(std::uint16_t typeId) const {
    const auto provider = Create(typeId);
    return provider ? provider->GetName() : std::string();
}

std::string CServiceProviderInfoArray::GetDisplayText(std::uint16_t typeId) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_types.find(typeId);
    return found != m_types.end() ? found->second.displayText : std::string();
}
