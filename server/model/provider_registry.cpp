/*
 * Supplies the default behaviour of a service provider and the table from which provider objects
 * are made by type id. Add and Register fill the table; a lookup copies the matching entry out
 * under the mutex, and a provider is then created from that copy with the mutex released. Masks
 * and capabilities are answered from the stored entry, while the name and the enabled setting need
 * a provider made for the question and destroyed right after. The mutex guards the entries and the
 * highest id together.
 */
#include "server/model/provider_registry.h"

#include <array>
#include <utility>

#include "base/caught_exception.h"
#include "server/model/engine_services.h"

// The class keeps pure virtual methods, so only classes derived from it can be created as objects.
IMPLEMENT_RUNTIME_CLASS(ServiceProvider, CAutomat)

std::string ServiceProvider::GetDisplayName() const {
    return GetName();
}
std::uint32_t ServiceProvider::GetCapabilities() const {
    return 0;
}
// With a count of 0, a caller that loops over the prefixes does not reach GetNetworkPrefix, whose
// default ignores the index.
int ServiceProvider::GetNetworkPrefixCount() const {
    return 0;
}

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

// Ends a sequence in the call that started it, with result 1 and a text such as "Sending is not
// offered by " plus the name. GetName is virtual, so the text carries the derived provider's name.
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
// Unlike the other default sequences this one ends with 0, success, which agrees with
// IsDisconnected returning true by default.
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

// The index is stored unchecked; until the first call GetLine returns -1.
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

namespace {

// The image index of the type ids 0 to 119: 2 unless listed.
std::array<std::uint8_t, 120> MakeTypeImages() {
    // The ids below are written with the unchecked operator[], so an id of 120 or more needs a
    // larger array first. An id named in two lists would take the image of the later one.
    std::array<std::uint8_t, 120> images{};
    images.fill(2);
    images[0] = 0;
    images[13] = 0;
    const auto set = [&](int image, std::initializer_list<int> ids) {
        for (const int id : ids) {
            images[static_cast<std::size_t>(id)] = static_cast<std::uint8_t>(image);
        }
    };
    set(1, {5,  6,  9,  10, 11, 12, 15, 17, 18, 19, 22, 23, 24, 28, 31,
            38, 42, 59, 63, 65, 73, 74, 77, 83, 85, 86, 87, 90, 91, 92});
    set(3, {2, 20});
    set(4, {3});
    set(5, {4, 66});
    set(6, {16, 82});
    set(7, {35, 72});
    set(8, {37});
    set(9, {43, 79, 88});
    set(10, {52, 80, 89, 97});
    set(11, {51});
    set(12, {53});
    set(13, {54});
    set(14, {70});
    set(15, {78, 105});
    set(16, {100, 101});
    set(17, {106, 107, 108});
    return images;
}

constexpr int kCodeTextGroupProviderTypes = 10;

} // namespace

// The sample is created before the mutex is taken, because std::mutex is not recursive and a
// provider's constructor may run any code. The inner lock ends with the if block, so the second
// one does not lock twice.
void CServiceProviderInfoArray::Add(std::int32_t typeId, const CRuntimeClass* runtimeClass) {
    CServiceProviderInfo entry;
    entry.m_nTypeId = typeId;
    entry.m_pRuntimeClass = runtimeClass;
    if (const auto sample = MakeObject(entry)) {
        // Only the low 16 bits are kept; the line-kind bits defined so far, up to 1024, fit.
        entry.m_nLineKindMask = static_cast<std::uint16_t>(sample->GetLineKindMask());
        entry.m_nCapabilities = sample->GetCapabilities();
        const std::lock_guard lock(m_mutex);
        if (typeId > m_nHighestId) {
            m_nHighestId = typeId;
        }
    }
    const std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

bool CServiceProviderInfoArray::Register(std::uint16_t typeId, ServiceProviderInfo info) {
    if (typeId == 0) {
        return false;
    }
    CServiceProviderInfo entry;
    entry.m_nTypeId = typeId;
    entry.m_nLineKindMask = static_cast<std::uint16_t>(info.lineKindMask);
    entry.m_nCapabilities = info.capabilities;
    entry.m_create = std::move(info.create);
    // No text given: the object's own display name.
    if (!info.displayText.empty()) {
        entry.m_displayText = std::move(info.displayText);
    }
    const std::lock_guard lock(m_mutex);
    for (CServiceProviderInfo& existing : m_entries) {
        if (existing.m_nTypeId == typeId) {
            // The whole entry is replaced in place, run-time class included, so the type keeps its
            // index and from now on uses the new factory.
            existing = std::move(entry);
            return true;
        }
    }
    m_entries.push_back(std::move(entry));
    if (typeId > m_nHighestId) {
        m_nHighestId = typeId;
    }
    return true;
}

// Provider objects already handed out belong to their callers and are not touched.
void CServiceProviderInfoArray::RemoveAll() {
    const std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_nHighestId = 0;
}

// An index stays valid until RemoveAll, since entries are only appended or replaced in place.
int CServiceProviderInfoArray::Find(std::int32_t typeId) const {
    const std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].m_nTypeId == typeId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int CServiceProviderInfoArray::GetSize() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

CServiceProviderInfo CServiceProviderInfoArray::GetAt(int index) const {
    const std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) {
        return {};
    }
    return m_entries[static_cast<std::size_t>(index)];
}

std::int32_t CServiceProviderInfoArray::GetHighestId() const {
    const std::lock_guard lock(m_mutex);
    return m_nHighestId;
}

// Returning a copy lets callers go on without the lock, even if the entry is replaced or removed
// meanwhile.
std::optional<CServiceProviderInfo>
CServiceProviderInfoArray::FindEntry(std::int32_t typeId) const {
    const std::lock_guard lock(m_mutex);
    for (const CServiceProviderInfo& entry : m_entries) {
        if (entry.m_nTypeId == typeId) {
            return entry;
        }
    }
    return std::nullopt;
}

// A factory takes precedence over the run-time class. Null means that neither is set, the object
// is not a ServiceProvider, or its creation threw.
std::unique_ptr<ServiceProvider>
CServiceProviderInfoArray::MakeObject(const CServiceProviderInfo& entry) {
    try {
        if (entry.m_create) {
            return entry.m_create();
        }
        if (entry.m_pRuntimeClass == nullptr) {
            return nullptr;
        }
        CObject* object = entry.m_pRuntimeClass->CreateObject();
        auto* provider = dynamic_cast<ServiceProvider*>(object);
        // The object is still owned here when the cast fails, so it is deleted; deleting null does
        // nothing.
        if (provider == nullptr) {
            delete object;
            return nullptr;
        }
        return std::unique_ptr<ServiceProvider>(provider);
    } catch (...) {
        // A constructor that throws leaves no object behind (C++ frees it).
        TraceCaughtException("CServiceProviderInfoArray::MakeObject", "no provider made");
        return nullptr;
    }
}

std::unique_ptr<ServiceProvider> CServiceProviderInfoArray::Create(std::uint16_t typeId) const {
    if (typeId == 0) {
        return nullptr;
    }
    const auto entry = FindEntry(typeId);
    return entry ? MakeObject(*entry) : nullptr;
}

// One shared bit is enough: capabilities 1 against mask 3 gives true. A mask of 0 gives false.
bool CServiceProviderInfoArray::HasCapability(std::uint16_t typeId, std::uint32_t mask) const {
    const auto entry = FindEntry(typeId);
    return entry && (entry->m_nCapabilities & mask) != 0;
}

std::uint32_t CServiceProviderInfoArray::GetLineKindMask(std::uint16_t typeId) const {
    const auto entry = FindEntry(typeId);
    return entry ? entry->m_nLineKindMask : 0;
}

// Independent of IsGsm: a type with mask 20 (4 + 16) is both.
bool CServiceProviderInfoArray::IsIsdn(std::uint16_t typeId) const {
    return (GetLineKindMask(typeId) & kLineKindIsdn) != 0;
}

bool CServiceProviderInfoArray::IsGsm(std::uint16_t typeId) const {
    return (GetLineKindMask(typeId) & kLineKindGsm) != 0;
}

std::string CServiceProviderInfoArray::GetName(std::uint16_t typeId) const {
    const auto provider = Create(typeId);
    return provider ? provider->GetName() : std::string();
}

std::string CServiceProviderInfoArray::GetDisplayText(std::uint16_t typeId) const {
    const auto entry = FindEntry(typeId);
    if (!entry) {
        return {};
    }
    // A provider is made only when no text was registered; if that fails, the empty text goes to
    // the code text lookup.
    std::string text;
    if (entry->m_displayText) {
        text = *entry->m_displayText;
    } else if (const auto provider = MakeObject(*entry)) {
        text = provider->GetDisplayName();
    }
    return GetEngineServices().GetCodeText(kCodeTextGroupProviderTypes, typeId, text);
}

bool CServiceProviderInfoArray::IsEnabled(std::uint16_t typeId) const {
    const auto provider = Create(typeId);
    return provider && provider->IsEnabled();
}

// The table is built once, on the first call. For example, id 20 gives 3, the unlisted id 14 gives
// 2, and 120 gives 0.
int CServiceProviderInfoArray::GetTypeImage(std::int32_t typeId) {
    static const std::array<std::uint8_t, 120> images = MakeTypeImages();
    if (typeId < 0 || typeId >= static_cast<std::int32_t>(images.size())) {
        return 0;
    }
    return images[static_cast<std::size_t>(typeId)];
}
