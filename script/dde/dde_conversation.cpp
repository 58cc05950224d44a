// DDE client conversations, the conversation cache and the store's DDE
// client on the bus.
#include "script/dde/dde_conversation.h"

#include <algorithm>
#include <string_view>

#include "script/dde/dde_instances.h"
#include "script/dde/dde_server.h"

namespace {

// Folds only the letters A to Z, whatever the locale; other bytes, such as those of accented UTF-8
// letters, must match exactly. The sizes are compared first, because std::equal reads as many
// characters from b as a has.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

bool IsNoOwner(const platform::DdeBusReply& reply) {
    return reply.errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           reply.errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

bool IsTimeout(const platform::DdeBusReply& reply) {
    if (reply.errorName.empty()) {
        // The client's own bound ended the wait.
        return reply.errorText.ends_with("no answer");
    }
    return reply.errorName == "org.freedesktop.DBus.Error.NoReply" ||
           reply.errorName == "org.freedesktop.DBus.Error.Timeout" ||
           reply.errorName == "org.freedesktop.DBus.Error.TimedOut";
}

} // namespace

// The order of the tests decides the number. A failed connect gives kDdeErrorNoConversation
// whatever the cause; a missing topic or closed bus is tested next, and time-outs by kind after
// that. So a NoReply error becomes kDdeErrorPokeTimeout for a poke but kDdeErrorNoConversation for
// a connect.
std::uint32_t DdeErrorOf(const platform::DdeBusReply& reply, DdeTransaction kind) {
    if (reply.ok()) {
        return 0;
    }
    if (kind == DdeTransaction::Connect || reply.status == platform::DdeStatus::NoTopic ||
        IsNoOwner(reply) || reply.errorName == "org.freedesktop.DBus.Error.Disconnected" ||
        reply.errorText.ends_with("not open")) {
        return kDdeErrorNoConversation;
    }
    if (IsTimeout(reply)) {
        switch (kind) {
        case DdeTransaction::Request:
            return kDdeErrorRequestTimeout;
        case DdeTransaction::Poke:
            return kDdeErrorPokeTimeout;
        case DdeTransaction::Execute:
            return kDdeErrorExecuteTimeout;
        case DdeTransaction::Advise:
            return kDdeErrorAdviseTimeout;
        case DdeTransaction::Connect:
            break;
        }
        return kDdeErrorNoConversation;
    }
    // A refused item, right or value, a value too large, a failed server.
    return kDdeErrorNotProcessed;
}

// ---- CDDEConvCache ----

std::shared_ptr<CDDEConv> CDDEConvCache::Find(const std::string& service,
                                              const std::string& topic) const {
    for (const std::shared_ptr<CDDEConv>& conversation : m_conversations) {
        // A conversation that was disconnected elsewhere keeps its names and is still found here;
        // BusDdeClient::ByName notices when its work fails, and then removes it.
        if (conversation->GetServiceName() == service && conversation->GetTopicName() == topic) {
            return conversation;
        }
    }
    return nullptr;
}

// Does not look for duplicates, so Find should be tried first, as ByName does. Of two entries with
// the same names Find returns the earlier one.
void CDDEConvCache::Add(std::shared_ptr<CDDEConv> conversation) {
    if (conversation) {
        m_conversations.push_back(std::move(conversation));
    }
}

bool CDDEConvCache::Remove(const std::shared_ptr<CDDEConv>& conversation) {
    const auto found = std::find(m_conversations.begin(), m_conversations.end(), conversation);
    if (found == m_conversations.end()) {
        return false;
    }
    // Keeps the object alive through the erase, which may destroy the very element that the
    // argument refers to, so that Disconnect can still be called on it.
    const std::shared_ptr<CDDEConv> kept = *found;
    m_conversations.erase(found);
    kept->Disconnect();
    return true;
}

void CDDEConvCache::RemoveByName(const std::string& service, const std::string& topic) {
    if (std::shared_ptr<CDDEConv> conversation = Find(service, topic)) {
        Remove(conversation);
    }
}

void CDDEConvCache::RemoveAll() {
    std::vector<std::shared_ptr<CDDEConv>> conversations;
    // The list is emptied before the first Disconnect, so code run from there sees an empty cache,
    // while the local vector keeps the objects alive until the loop ends.
    conversations.swap(m_conversations);
    for (const std::shared_ptr<CDDEConv>& conversation : conversations) {
        conversation->Disconnect();
    }
}

// ---- CDDEClientInstance ----

CDDEClientInstance::~CDDEClientInstance() {
    Shutdown();
}

bool CDDEClientInstance::Create(const platform::BusLocation& bus) {
    if (m_bus.IsOpen()) {
        return true;
    }
    if (m_nSlot < 0) {
        m_nSlot = DdeInstanceTable::Claim(this, DdeInstanceTable::Kind::Client);
    }
    if (m_nSlot < 0) {
        m_lastError = kDdeErrorNotInitialized;
        return false;
    }
    if (!m_bus.Open(bus)) {
        // Gives the slot back, so that an instance without a bus does not occupy the table; the
        // next Create claims one again.
        DdeInstanceTable::Release(m_nSlot);
        m_nSlot = -1;
        m_lastError = kDdeErrorNoConversation;
        return false;
    }
    m_bus.SetChangeHandler([this](const platform::DdeChange& change) { OnChange(change); });
    // SetWaitHook sets this flag even before the bus is open, so a hook chosen by the user is not
    // replaced here.
    if (!m_hasOwnHook) {
        // The thread's own services answer while its calls wait.
        m_bus.SetWaitHook([] {
            for (CDDEServer* server : DdeInstanceTable::ServersOfThread()) {
                (void)server->ProcessTransactions();
            }
        });
    }
    return true;
}

// The order matters: conversations are disconnected before the bus is closed and the slot given
// up. Disconnecting the cached ones also takes them out of m_conversations, so DisconnectAll meets
// only the rest.
void CDDEClientInstance::Shutdown() {
    m_cache.RemoveAll();
    DisconnectAll();
    m_bus.Close();
    DdeInstanceTable::Release(m_nSlot);
    m_nSlot = -1;
}

std::uint32_t CDDEClientInstance::GetLastError() {
    const std::uint32_t error = m_lastError;
    m_lastError = 0;
    return error;
}

void CDDEClientInstance::AddConversation(const std::shared_ptr<CDDEConv>& conversation) {
    if (conversation && std::find(m_conversations.begin(), m_conversations.end(), conversation) ==
                            m_conversations.end()) {
        m_conversations.push_back(conversation);
    }
}

bool CDDEClientInstance::RemoveConversation(const CDDEConv* conversation) {
    const auto found =
        std::find_if(m_conversations.begin(), m_conversations.end(),
                     [conversation](const auto& listed) { return listed.get() == conversation; });
    if (found == m_conversations.end()) {
        return false;
    }
    // The list's reference may be the last one: release it after the erase.
    const std::shared_ptr<CDDEConv> kept = *found;
    m_conversations.erase(found);
    return true;
}

void CDDEClientInstance::DisconnectAll() {
    // Works on a copy, because Disconnect comes back through RemoveConversation and erases from
    // m_conversations, which would break a loop over the list itself.
    const std::vector<std::shared_ptr<CDDEConv>> conversations = m_conversations;
    for (const std::shared_ptr<CDDEConv>& conversation : conversations) {
        conversation->Disconnect();
    }
}

void CDDEClientInstance::OnChange(const platform::DdeChange& change) {
    // The copy lets an OnAdviseData override connect or disconnect conversations while the loop
    // runs.
    const std::vector<std::shared_ptr<CDDEConv>> conversations = m_conversations;
    for (const std::shared_ptr<CDDEConv>& conversation : conversations) {
        if (EqualsIgnoringCase(conversation->GetTopicName(), change.topic)) {
            (void)conversation->OnAdviseData(change.topic, change.item, change.value);
        }
    }
}

// ---- CDDEConv ----

bool CDDEConv::Connect(const std::string& service, const std::string& topic) {
    if (m_pInstance == nullptr || !m_pInstance->IsCreated() || m_bConnected) {
        // A conversation that is already connected is refused without an error number, so the
        // error of its last transaction is not overwritten.
        if (m_pInstance != nullptr && !m_bConnected) {
            m_pInstance->SetLastError(kDdeErrorNoConversation);
        }
        return false;
    }
    platform::DdeBusClient& bus = m_pInstance->GetBus();
    std::string busService = service;
    platform::DdeBusReply reply = bus.Probe(busService, topic);
    if (!reply.ok() && IsNoOwner(reply)) {
        // Service names ignore case: the owner may spell it otherwise.
        if (platform::Result<std::vector<std::string>> services = bus.ListServices()) {
            for (const std::string& owned : services.value()) {
                // The exact spelling was probed above and is skipped. Asked for "plant" with
                // "Plant" on the bus, busService becomes "Plant" and the probe is repeated with
                // it. Only the first match is tried.
                if (owned != service && EqualsIgnoringCase(owned, service)) {
                    busService = owned;
                    reply = bus.Probe(busService, topic);
                    break;
                }
            }
        }
    }
    if (!reply.ok()) {
        m_pInstance->SetLastError(DdeErrorOf(reply, DdeTransaction::Connect));
        return false;
    }
    // The members are set only after a successful probe, so a failed attempt leaves the object as
    // it was. Both spellings are kept: cache searches use the caller's, bus calls the owner's.
    m_strService = service;
    m_strBusService = busService;
    m_strTopic = topic;
    m_bConnected = true;
    m_pInstance->AddConversation(shared_from_this());
    return true;
}

bool CDDEConv::Disconnect() {
    if (!m_bConnected) {
        return false;
    }
    // Cleared before the removal, so that a nested Disconnect returns false. The object may be
    // gone after the removal, so no member may be used from there on.
    m_bConnected = false;
    if (m_pInstance != nullptr) {
        m_pInstance->RemoveConversation(this); // may release the last reference
    }
    return true;
}

// Stores the number for successes too, so an answered call resets the instance's error to 0.
// m_pInstance is not tested here: callers check m_bConnected first, which Connect sets only when
// there is an instance.
bool CDDEConv::Finish(const platform::DdeBusReply& reply, DdeTransaction kind) {
    const std::uint32_t error = DdeErrorOf(reply, kind);
    m_pInstance->SetLastError(error);
    return error == 0;
}

bool CDDEConv::RequestText(const std::string& item, std::string& text) {
    // This return sets no error number; ByName reports such a failure as kDdeErrorNotProcessed.
    // text is written only after an answered request.
    if (!m_bConnected || item.empty()) {
        return false;
    }
    const platform::DdeBusReply reply =
        m_pInstance->GetBus().Request(m_strBusService, m_strTopic, item);
    if (!Finish(reply, DdeTransaction::Request)) {
        return false;
    }
    text = reply.value;
    return true;
}

bool CDDEConv::AdviseStart(const std::string& item) {
    // The test of m_bConnected must stay on the left: && then skips the bus call for an
    // unconnected conversation, whose m_pInstance may be null.
    return m_bConnected &&
           Finish(m_pInstance->GetBus().Advise(m_strBusService, m_strTopic, item, true),
                  DdeTransaction::Advise);
}

bool CDDEConv::AdviseStop(const std::string& item) {
    return m_bConnected &&
           Finish(m_pInstance->GetBus().Advise(m_strBusService, m_strTopic, item, false),
                  DdeTransaction::Advise);
}

bool CDDEConv::Execute(const std::string& command) {
    return m_bConnected &&
           Finish(m_pInstance->GetBus().Execute(m_strBusService, m_strTopic, command),
                  DdeTransaction::Execute);
}

bool CDDEConv::PokeText(const std::string& item, const std::string& text) {
    if (!m_bConnected || item.empty()) {
        return false;
    }
    (void)m_pInstance->GetLastError(); // a pending error is not this poke's
    return Finish(m_pInstance->GetBus().Poke(m_strBusService, m_strTopic, item, text),
                  DdeTransaction::Poke);
}

// A failed listing and a bus without services both give 0, and no error number is set to tell them
// apart.
std::size_t CDDEConv::GetServerList(CDDEClientInstance& instance,
                                    std::vector<std::string>& services) {
    services.clear();
    if (!instance.IsCreated()) {
        return 0;
    }
    if (platform::Result<std::vector<std::string>> listed = instance.GetBus().ListServices()) {
        services = std::move(listed.value());
    }
    return services.size();
}

std::size_t CDDEConv::GetTopicList(CDDEClientInstance& instance, const std::string& service,
                                   std::vector<std::string>& topics) {
    topics.clear();
    if (!instance.IsCreated()) {
        return 0;
    }
    if (platform::Result<std::vector<std::string>> listed = instance.GetBus().ListTopics(service)) {
        topics = std::move(listed.value());
    }
    return topics.size();
}

// ---- BusDdeClient ----

BusDdeClient::BusDdeClient(platform::BusLocation bus) : m_bus(std::move(bus)) {}

BusDdeClient::~BusDdeClient() = default;

void BusDdeClient::SetWaitHook(std::function<void()> hook) {
    // The hook is kept for an instance made later and handed to one that exists already, so it
    // takes effect in either order.
    const std::lock_guard<std::mutex> lock(m_lock);
    m_waitHook = hook;
    if (m_instance) {
        m_instance->SetWaitHook(std::move(hook));
    }
}

// The first thread to call becomes the owner for good. The owner's open instance is preferred,
// then one that another client opened on the calling thread, then the owner's own, which may not
// be open yet. Another thread with no instance gets null, and ByName then uses its private one.
CDDEClientInstance* BusDdeClient::ThreadInstance() {
    const std::lock_guard<std::mutex> lock(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner == std::thread::id()) {
        m_owner = self;
    }
    if (m_owner == self && m_instance && m_instance->IsCreated()) {
        return m_instance.get();
    }
    // Another store's client made this thread's instance already.
    if (CDDEClientInstance* shared = DdeInstanceTable::FirstClientOfThread();
        shared != nullptr && shared != m_instance.get()) {
        return shared;
    }
    if (m_owner != self) {
        return nullptr;
    }
    if (!m_instance) {
        m_instance = std::make_unique<CDDEClientInstance>();
        if (m_waitHook) {
            m_instance->SetWaitHook(m_waitHook);
        }
    }
    return m_instance.get();
}

std::size_t BusDdeClient::GetCachedCount() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_instance ? m_instance->GetCache().GetCount() : 0;
}

// Tries the cached conversation first. When work fails on it, the conversation is dropped and work
// runs again on a new one, so a single call can run work twice.
bool BusDdeClient::ByName(const std::string& service, const std::string& topic, const Work& work,
                          std::uint32_t& error) {
    // Declared before the conversation, so that it is destroyed after it. It takes no slot and
    // opens no bus until Create is called on it.
    CDDEClientInstance privateInstance;
    CDDEClientInstance* instance = ThreadInstance();
    if (instance == nullptr) {
        instance = &privateInstance;
    }
    // The owning thread's instance connects once and then stays open; a
    // bus that could not be reached is tried again on the next call.
    if (!instance->Create(m_bus)) {
        error = instance->GetLastError();
        return false;
    }
    (void)instance->GetLastError();
    CDDEConvCache& cache = instance->GetCache();
    if (std::shared_ptr<CDDEConv> cached = cache.Find(service, topic)) {
        if (work(*cached)) {
            error = 0;
            return true;
        }
        cache.Remove(cached);
    }
    const auto conversation = std::make_shared<CDDEConv>(instance);
    bool done = false;
    if (conversation->Connect(service, topic)) {
        done = work(*conversation);
        // Only a conversation that has done its work on a lasting instance is cached. The private
        // instance ends with this call, so its conversation is disconnected instead.
        if (done && instance != &privateInstance) {
            cache.Add(conversation);
        } else {
            conversation->Disconnect();
        }
    }
    error = done ? 0 : instance->GetLastError();
    // Some failures leave no number. With an empty item Connect succeeds, RequestText returns
    // false at once and GetLastError gives 0; the caller then gets 0x4009, not the 0 that stands
    // for success.
    if (!done && error == 0) {
        error = kDdeErrorNotProcessed;
    }
    return done;
}

bool BusDdeClient::RequestText(const std::string& service, const std::string& topic,
                               const std::string& item, std::string& value, std::uint32_t& error) {
    return ByName(
        service, topic,
        [&](CDDEConv& conversation) { return conversation.RequestText(item, value); }, error);
}

bool BusDdeClient::PokeText(const std::string& service, const std::string& topic,
                            const std::string& item, const std::string& value,
                            std::uint32_t& error) {
    return ByName(
        service, topic, [&](CDDEConv& conversation) { return conversation.PokeText(item, value); },
        error);
}

bool BusDdeClient::ExecuteCommand(const std::string& service, const std::string& topic,
                                  const std::string& command, std::uint32_t& error) {
    return ByName(
        service, topic, [&](CDDEConv& conversation) { return conversation.Execute(command); },
        error);
}

std::unique_ptr<DdeClient> BusDdeClient::Fresh() const {
    // The new client gets the same bus and wait hook but no owner, instance or cache, so the first
    // thread that uses it becomes its owner. Nobody else knows the object yet, so only this
    // client's lock is needed.
    auto fresh = std::make_unique<BusDdeClient>(m_bus);
    const std::lock_guard<std::mutex> lock(m_lock);
    fresh->m_waitHook = m_waitHook;
    return fresh;
}

std::unique_ptr<DdeClient> MakeDefaultDdeClient() {
    return std::make_unique<BusDdeClient>(platform::ChooseBus("", false));
}
