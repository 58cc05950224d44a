#include "server/model/provider_registry.h"

#include <utility>

std::string ServiceProvider::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.GetDialString(CPhoneNumber::kModePlain, std::string());
}

void ServiceProvider::CheckCall(CPageCall& /*call*/) {}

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
