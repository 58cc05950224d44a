/*
 * Simulates an OPC automation server inside the process. Constructing an OpcSimulator registers a
 * class and a factory; the factory makes a server object, and that object's Connect must succeed
 * before it gives out groups or browsers. The COM objects are thin handles: the items, groups and
 * counters live in one shared State behind one mutex, and a Life in each handle tells whether the
 * server it came from is still the running one. A background thread looks for groups whose period
 * is over, gathers their changed items under the lock and calls the sinks with the lock released.
 * Tests change values, stop and restart the server, and wait on the counters.
 */
#include "platform/tests/support/opc_simulator.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/tick_count.h"

using platform::ComObjectBase;
using platform::ComPtr;
using platform::OpcVariant;

namespace {

// Milliseconds since 1970 become days, moved on by the 25569 days between the OLE epoch (30
// December 1899) and 1970. 43200000 ms gives 0.5 + 25569 = 25569.5, noon on 1 January 1970.
double NowUtcOleDate() {
    return static_cast<double>(platform::GetWallClockMilliseconds()) / 86400000.0 + 25569.0;
}

// The server's filter: '*' any run, '?' one character; without either the
// name must hold the filter; an empty filter passes everything.
bool WildcardMatch(const char* pattern, const char* name) {
    if (*pattern == '\0') {
        return *name == '\0';
    }
    // First lets the star stand for nothing, then lets it swallow one character and tries again.
    // "a*c" against "abc": the star faces "bc", "c" does not match there, so it takes 'b' and "c"
    // then matches "c".
    if (*pattern == '*') {
        return WildcardMatch(pattern + 1, name) ||
               (*name != '\0' && WildcardMatch(pattern, name + 1));
    }
    // The end of the name is tested first, so '?' cannot match the terminator and name + 1 stays
    // inside the string.
    return *name != '\0' && (*pattern == '?' || *pattern == *name) &&
           WildcardMatch(pattern + 1, name + 1);
}

bool ServerFilterPasses(const std::string& filter, const std::string& name) {
    if (filter.empty()) {
        return true;
    }
    // A plain filter is a substring test, while a pattern has to cover the whole name: "Temp"
    // passes "MyTemp1", but "Temp*" does not.
    if (filter.find_first_of("*?") == std::string::npos) {
        return name.find(filter) != std::string::npos;
    }
    return WildcardMatch(filter.c_str(), name.c_str());
}

} // namespace

// One data point. Its index in State::items is its identity for branches, groups and byId, so
// items are appended and not removed or reordered.
struct SimItem {
    std::string id;
    std::string name;
    OpcVariant value;
    std::int32_t quality = 0xC0;
    double stamp = 0.0;
    // Goes up with every stored change. It starts at 1, above the 0 a new group entry holds, so an
    // item just added to a group counts as changed.
    std::uint64_t version = 1;
};

// A node of the browse tree. Leaves are indexes into State::items; child branches sit behind
// pointers, so a branch keeps its address when siblings are added.
struct SimBranch {
    std::string name;
    std::vector<std::unique_ptr<SimBranch>> branches;
    std::vector<std::size_t> leaves;

    // Looks at direct children only, by exact name, and gives null when there is none.
    SimBranch* Find(const std::string& part) {
        for (auto& branch : branches) {
            if (branch->name == part) {
                return branch.get();
            }
        }
        return nullptr;
    }
};

// An item's membership in one group. The item has news for the group while sentVersion differs
// from the item's version.
struct SimGroupItem {
    std::size_t item = 0;
    std::int32_t clientHandle = 0;
    std::uint64_t sentVersion = 0;
};

// A group's data, shared by the State map and the COM objects that refer to it, so an object can
// still use it after the map has dropped it.
struct SimGroup {
    std::string name;
    // The number of the connection that made the group. Name lookups and Disconnect are limited to
    // groups with their own number.
    std::uint64_t server = 0;
    bool active = true;
    bool subscribed = true;
    std::int32_t rate = 1000;
    std::uint32_t lastTick = 0;
    std::map<std::int32_t, SimGroupItem> items;
    platform::ComConnectionPoint<DIOPCGroupEvent> sinks{DIID_DIOPCGroupEvent};
};

// The whole server. The lock guards everything here except the thread handle, which the
// simulator's constructor sets and its destructor joins. COM objects, the factory and the thread
// share ownership, so the State outlives the simulator if a client still holds an object.
struct OpcSimulator::State {
    mutable std::mutex lock;
    std::condition_variable changed;
    bool running = true;
    bool quit = false;
    bool flat = false;
    bool restartOnWrite = false;
    // Raised at each stop. Objects remember the value they were made under, so those from before a
    // stop remain dead after the server runs again.
    std::uint64_t generation = 1;
    std::uint64_t nextServer = 1;
    std::int32_t nextServerHandle = 1;
    std::vector<SimItem> items;
    std::map<std::string, std::size_t> byId;
    SimBranch root;
    std::map<std::uint64_t, std::shared_ptr<SimGroup>> groups; // by a running number
    std::uint64_t nextGroup = 1;
    std::size_t dataChanges = 0;
    std::size_t writes = 0;
    std::size_t reads = 0;
    std::thread thread;

    // The caller holds the lock. Items, their values and the counters survive; groups do not, as
    // in a server process that ended.
    void StopLocked() {
        running = false;
        ++generation;
        groups.clear();
    }
    // The events due now, with the sinks to send them to.
    struct Due {
        // Send releases each of these pointers after its call, so a collected Due has to go
        // through Send.
        std::vector<DIOPCGroupEvent*> sinks;
        OpcVariant handles, values, qualities, stamps;
        std::int32_t count = 0;
    };
    // The caller holds the lock. With `all` set, neither the period nor the sent versions hold an
    // item back, but inactive and unsubscribed groups are still passed over.
    std::vector<Due> CollectLocked(bool all) {
        std::vector<Due> due;
        if (!running) {
            return due;
        }
        const std::uint32_t now = platform::GetTickCount();
        for (auto& [number, group] : groups) {
            if (!group->active || !group->subscribed) {
                continue;
            }
            // Unsigned subtraction stays right when the tick count wraps: now 0x10 minus last
            // 0xFFFFFFF0 is 32 ms. A rate of 0 is due on every pass.
            if (!all && now - group->lastTick < static_cast<std::uint32_t>(group->rate)) {
                continue;
            }
            // The period restarts even if nothing turns out to have changed. At rate 1000, a check
            // at tick 5000 that finds nothing leaves a change at 5001 waiting until 6000. A forced
            // send leaves this schedule alone.
            if (!all) {
                group->lastTick = now;
            }
            std::vector<OpcVariant> handles, values, qualities, stamps;
            for (auto& [handle, entry] : group->items) {
                const SimItem& item = items[entry.item];
                if (!all && entry.sentVersion == item.version) {
                    continue;
                }
                // Several changes within one period merge into one report of the latest value. The
                // mark is set before the sinks are looked up, so a change collected while nobody
                // listens is not offered again by the timed pass.
                entry.sentVersion = item.version;
                handles.push_back(OpcVariant::Int(VT_I4, entry.clientHandle));
                values.push_back(item.value);
                qualities.push_back(OpcVariant::Int(VT_I4, item.quality));
                stamps.push_back(OpcVariant::Date(item.stamp));
            }
            if (handles.empty()) {
                continue;
            }
            Due event;
            // Counted before the move below empties the vector.
            event.count = static_cast<std::int32_t>(handles.size());
            event.handles = OpcVariant::Array(VT_I4, std::move(handles));
            event.values = OpcVariant::Array(VT_VARIANT, std::move(values));
            event.qualities = OpcVariant::Array(VT_I4, std::move(qualities));
            event.stamps = OpcVariant::Array(VT_DATE, std::move(stamps));
            event.sinks = group->sinks.EnumConnections();
            if (event.sinks.empty()) {
                continue;
            }
            due.push_back(std::move(event));
        }
        return due;
    }
    // Call this without the lock: a sink may call back into an item or group, which takes the same
    // non-recursive mutex and would deadlock.
    void Send(std::vector<Due>& due) {
        for (Due& event : due) {
            for (DIOPCGroupEvent* sink : event.sinks) {
                sink->DataChange(0, event.count, event.handles, event.values, event.qualities,
                                 event.stamps);
                sink->Release();
            }
        }
        // Counts one per group event, whatever the number of sinks or items: a group with two
        // sinks and five changed items adds 1. It is added after the sinks have returned, so a
        // waiter wakes to finished deliveries.
        if (!due.empty()) {
            const std::lock_guard<std::mutex> hold(lock);
            dataChanges += due.size();
            changed.notify_all();
        }
    }
};

namespace {

using State = OpcSimulator::State;

// What every object of one server life shares.
struct Life {
    std::shared_ptr<State> state;
    std::uint64_t generation = 0;

    // Needs the lock and a non-null state. A client connected at generation 1 sees Stop make it 2;
    // Start sets running again, but 1 is not 2, so the client has to connect anew.
    [[nodiscard]] bool Alive() const { return state->running && generation == state->generation; }
};

// A handle to one group entry. It keeps the server handle and looks the entry up again on each
// call, rather than holding a pointer into the map.
class SimItemObject final : public ComObjectBase<OPCItem> {
public:
    SimItemObject(Life life, std::shared_ptr<SimGroup> group, std::int32_t serverHandle)
        : m_life(std::move(life)), m_group(std::move(group)), m_serverHandle(serverHandle) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_OPCItem, object);
    }
    HRESULT get_ItemID(std::string* itemId) override {
        return With([&](SimItem& item, SimGroupItem&) { *itemId = item.id; });
    }
    HRESULT get_CanonicalDataType(VARTYPE* type) override {
        return With([&](SimItem& item, SimGroupItem&) { *type = item.value.Type(); });
    }
    HRESULT get_ServerHandle(std::int32_t* handle) override {
        return With([&](SimItem&, SimGroupItem&) { *handle = m_serverHandle; });
    }
    HRESULT get_ClientHandle(std::int32_t* handle) override {
        return With([&](SimItem&, SimGroupItem& entry) { *handle = entry.clientHandle; });
    }
    // The first argument is ignored, so any source asked for yields the stored value. The count
    // goes up under the lock that With holds.
    HRESULT Read(std::int16_t, OpcVariant* value, OpcVariant* quality,
                 OpcVariant* timeStamp) override {
        return With([&](SimItem& item, SimGroupItem&) {
            ++m_life.state->reads;
            *value = item.value;
            *quality = OpcVariant::Int(VT_I4, item.quality);
            *timeStamp = OpcVariant::Date(item.stamp);
        });
    }
    HRESULT Write(const OpcVariant& value) override {
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        // Works once. Stopping and running again within one hold of the lock makes the restart
        // look instant: the generation has moved, the groups are gone, and this write is neither
        // stored nor counted.
        if (m_life.state->restartOnWrite) {
            m_life.state->restartOnWrite = false;
            m_life.state->StopLocked();
            m_life.state->running = true;
            return RPC_E_SERVER_UNAVAILABLE;
        }
        const auto found = m_group->items.find(m_serverHandle);
        if (found == m_group->items.end()) {
            return OPC_E_INVALIDHANDLE;
        }
        SimItem& item = m_life.state->items[found->second.item];
        OpcVariant converted;
        // The value takes on the item's present type, so a VT_R8 item stays VT_R8 whatever the
        // client sends. A failed conversion leaves the item as it was.
        if (FAILED(value.ChangeType(item.value.Type(), converted))) {
            return OPC_E_BADTYPE;
        }
        item.value = converted;
        item.quality = 0xC0;
        item.stamp = NowUtcOleDate();
        // Makes the write show up as a change in every group holding the item, the writer's own
        // included.
        ++item.version;
        ++m_life.state->writes;
        return S_OK;
    }

private:
    ~SimItemObject() override = default;
    // Runs `work` with the item and its group entry under the lock, once the server life and the
    // handle have been checked. The references hold only inside `work`, which must not call
    // anything that takes the lock again.
    template <typename Work> HRESULT With(Work work) {
        if (!m_life.state) {
            return E_POINTER;
        }
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        const auto found = m_group->items.find(m_serverHandle);
        if (found == m_group->items.end()) {
            return OPC_E_INVALIDHANDLE;
        }
        work(m_life.state->items[found->second.item], found->second);
        return S_OK;
    }
    Life m_life;
    std::shared_ptr<SimGroup> m_group;
    std::int32_t m_serverHandle;
};

class SimItemsObject final : public ComObjectBase<OPCItems> {
public:
    SimItemsObject(Life life, std::shared_ptr<SimGroup> group)
        : m_life(std::move(life)), m_group(std::move(group)) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_OPCItems, object);
    }
    // The result is cleared before the checks, so a failed call leaves null behind. Adding the
    // same id twice makes two entries, each with its own server handle.
    HRESULT AddItem(const std::string& itemId, std::int32_t clientHandle, OPCItem** item) override {
        if (item == nullptr) {
            return E_POINTER;
        }
        *item = nullptr;
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        if (itemId.empty()) {
            return OPC_E_INVALIDITEMID;
        }
        const auto found = m_life.state->byId.find(itemId);
        if (found == m_life.state->byId.end()) {
            return OPC_E_UNKNOWNITEMID;
        }
        // Handles run on across all groups, so a handle from one group is not found in another.
        const std::int32_t serverHandle = m_life.state->nextServerHandle++;
        m_group->items[serverHandle] = SimGroupItem{found->second, clientHandle, 0};
        *item = new SimItemObject(m_life, m_group, serverHandle);
        return S_OK;
    }
    // Makes a fresh object on each call; objects for the same handle share the one entry in the
    // group.
    HRESULT GetOPCItem(std::int32_t serverHandle, OPCItem** item) override {
        if (item == nullptr) {
            return E_POINTER;
        }
        *item = nullptr;
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        if (!m_group->items.contains(serverHandle)) {
            return OPC_E_INVALIDHANDLE;
        }
        *item = new SimItemObject(m_life, m_group, serverHandle);
        return S_OK;
    }

private:
    ~SimItemsObject() override = default;
    Life m_life;
    std::shared_ptr<SimGroup> m_group;
};

// Several objects may stand for the same group; a setting made through one shows in the others,
// since it is stored in the shared SimGroup.
class SimGroupObject final : public ComObjectBase<IOPCGroup> {
public:
    SimGroupObject(Life life, std::shared_ptr<SimGroup> group)
        : m_life(std::move(life)), m_group(std::move(group)) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_IOPCGroup, object);
    }
    HRESULT get_IsActive(bool* active) override {
        return With([&] { *active = m_group->active; });
    }
    // While a group is inactive the collector touches neither its lastTick nor its sent versions,
    // so changes made meanwhile go out once it is active again and due.
    HRESULT put_IsActive(bool active) override {
        return With([&] { m_group->active = active; });
    }
    HRESULT put_IsSubscribed(bool subscribed) override {
        return With([&] { m_group->subscribed = subscribed; });
    }
    HRESULT put_UpdateRate(std::int32_t milliseconds) override {
        // The collector casts the rate to unsigned, where -1 would become a period of about 49
        // days.
        if (milliseconds < 0) {
            return E_INVALIDARG;
        }
        return With([&] {
            m_group->rate = milliseconds;
            // The new period counts from now: a rate of 200 set at tick 5000 makes the group due
            // at 5200.
            m_group->lastTick = platform::GetTickCount();
        });
    }
    HRESULT get_OPCItems(OPCItems** items) override {
        return With([&] { *items = new SimItemsObject(m_life, m_group); });
    }
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override {
        HRESULT hr = S_OK;
        // Two results are in play: With tells whether the server is alive, `hr` what the sink list
        // answered. When With fails the work has not run and `hr` is still S_OK, so With's result
        // has to win.
        const HRESULT alive = With([&] { hr = m_group->sinks.Advise(sink, cookie); });
        return FAILED(alive) ? alive : hr;
    }
    HRESULT Unadvise(std::uint32_t cookie) override {
        HRESULT hr = S_OK;
        const HRESULT alive = With([&] { hr = m_group->sinks.Unadvise(cookie); });
        return FAILED(alive) ? alive : hr;
    }

private:
    ~SimGroupObject() override = default;
    template <typename Work> HRESULT With(Work work) {
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        work();
        return S_OK;
    }
    Life m_life;
    std::shared_ptr<SimGroup> m_group;
};

// The view one connection has of the shared group map, narrowed by its server number.
class SimGroupsObject final : public ComObjectBase<IOPCGroups> {
public:
    SimGroupsObject(Life life, std::uint64_t server) : m_life(std::move(life)), m_server(server) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_IOPCGroups, object);
    }
    HRESULT put_DefaultGroupLocaleID(std::int32_t) override {
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        return m_life.Alive() ? S_OK : RPC_E_SERVER_UNAVAILABLE;
    }
    HRESULT Add(const std::string* name, IOPCGroup** group) override {
        if (group == nullptr) {
            return E_POINTER;
        }
        *group = nullptr;
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        auto made = std::make_shared<SimGroup>();
        // The number is used up even if the name is refused below. A null name gets one built from
        // it, such as "Group3".
        const std::uint64_t number = m_life.state->nextGroup++;
        made->name = name != nullptr ? *name : "Group" + std::to_string(number);
        for (const auto& [other, existing] : m_life.state->groups) {
            // Names have to differ within a connection only; two connected clients may each own a
            // group called "A".
            if (existing->server == m_server && existing->name == made->name) {
                return E_INVALIDARG; // a duplicate name
            }
        }
        made->server = m_server;
        // Starts the first period here, so with the default rate the first timed event comes no
        // sooner than 1000 ms from now.
        made->lastTick = platform::GetTickCount();
        m_life.state->groups[number] = made;
        *group = new SimGroupObject(m_life, made);
        return S_OK;
    }
    HRESULT GetOPCGroup(const std::string& name, IOPCGroup** group) override {
        if (group == nullptr) {
            return E_POINTER;
        }
        *group = nullptr;
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        for (const auto& [number, existing] : m_life.state->groups) {
            if (existing->server == m_server && existing->name == name) {
                *group = new SimGroupObject(m_life, existing);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

private:
    ~SimGroupsObject() override = default;
    Life m_life;
    std::uint64_t m_server;
};

// Browsing works in steps: set the position and filters, call ShowLeafs or ShowBranches to take a
// snapshot of names, then read it with get_Count and Item. Moving or changing a filter leaves the
// last snapshot as it is.
class SimBrowserObject final : public ComObjectBase<OPCBrowser> {
public:
    explicit SimBrowserObject(Life life) : m_life(std::move(life)) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_OPCBrowser, object);
    }
    HRESULT get_Organization(std::int32_t* organization) override {
        return With([&] {
            *organization = m_life.state->flat ? OPC_NS_FLAT : OPC_NS_HIERARCHIAL;
            return S_OK;
        });
    }
    HRESULT MoveToRoot() override {
        return With([&] {
            m_position.clear();
            return S_OK;
        });
    }
    HRESULT MoveDown(const std::string& branch) override {
        return With([&] {
            SimBranch* at = Position();
            // A flat server has no branches to enter, so every move is refused. A refused move
            // keeps the old position.
            SimBranch* next = at == nullptr || m_life.state->flat ? nullptr : at->Find(branch);
            if (next == nullptr) {
                return E_INVALIDARG;
            }
            m_position.push_back(branch);
            return S_OK;
        });
    }
    HRESULT put_DataType(VARTYPE type) override {
        return With([&] {
            m_dataType = type;
            return S_OK;
        });
    }
    HRESULT put_Filter(const std::string& filter) override {
        return With([&] {
            m_filter = filter;
            return S_OK;
        });
    }
    HRESULT put_AccessRights(std::int32_t rights) override {
        // Checks the range and stores nothing, so listings are the same for 1, 2 and 3.
        return With([&] { return rights >= 1 && rights <= 3 ? S_OK : E_INVALIDARG; });
    }
    HRESULT ShowLeafs(bool flat) override {
        return With([&] {
            m_names.clear();
            const State& state = *m_life.state;
            // A flat listing covers the whole server with full ids, wherever the browser stands;
            // otherwise the short names at the current position are listed. On a hierarchical
            // server the name filter still tests the short name, even when ids are listed.
            if (state.flat || flat) {
                for (const SimItem& item : state.items) {
                    if (Passes(item)) {
                        m_names.push_back(item.id);
                    }
                }
                return S_OK;
            }
            for (const std::size_t leaf : Position()->leaves) {
                if (Passes(state.items[leaf])) {
                    m_names.push_back(state.items[leaf].name);
                }
            }
            return S_OK;
        });
    }
    HRESULT ShowBranches() override {
        return With([&] {
            m_names.clear();
            // A flat server answers with success and an empty list. The data type filter plays no
            // part for branches.
            if (m_life.state->flat) {
                return S_OK;
            }
            for (const auto& branch : Position()->branches) {
                if (ServerFilterPasses(Filter(), branch->name)) {
                    m_names.push_back(branch->name);
                }
            }
            return S_OK;
        });
    }
    HRESULT get_Count(std::int32_t* count) override {
        return With([&] {
            *count = static_cast<std::int32_t>(m_names.size());
            return S_OK;
        });
    }
    HRESULT Item(const OpcVariant& index, std::string* name) override {
        return With([&] {
            OpcVariant number;
            // Indexes start at 1 and may come in any type that converts to VT_I4. With three
            // names, 1 to 3 are valid, and 3 reads m_names[2]; 0 and 4 are refused.
            if (FAILED(index.ChangeType(VT_I4, number)) || number.GetInt() < 1 ||
                number.GetInt() > static_cast<std::int64_t>(m_names.size())) {
                return E_INVALIDARG;
            }
            *name = m_names[static_cast<std::size_t>(number.GetInt() - 1)];
            return S_OK;
        });
    }
    // Looks the name up at the current position, not in the snapshot. A leaf wins over a branch of
    // the same name.
    HRESULT GetItemID(const std::string& leaf, std::string* itemId) override {
        return With([&] {
            const State& state = *m_life.state;
            if (state.flat) {
                if (!state.byId.contains(leaf)) {
                    return E_INVALIDARG;
                }
                *itemId = leaf;
                return S_OK;
            }
            SimBranch* at = Position();
            for (const std::size_t index : at->leaves) {
                if (state.items[index].name == leaf) {
                    *itemId = state.items[index].id;
                    return S_OK;
                }
            }
            // A branch's id: its path.
            if (at->Find(leaf) != nullptr) {
                std::string path;
                // At position "Plant", "Line1" the branch "Motor" gets "Plant.Line1.Motor".
                for (const std::string& part : m_position) {
                    path += part + ".";
                }
                *itemId = path + leaf;
                return S_OK;
            }
            return E_INVALIDARG;
        });
    }

    // When off, put_Filter still succeeds but names are no longer filtered; the data type still
    // is. It takes no lock, so it is called before the browser is handed out.
    void SetServerFilters(bool on) { m_serverFilters = on; }

private:
    ~SimBrowserObject() override = default;
    template <typename Work> HRESULT With(Work work) {
        const std::lock_guard<std::mutex> hold(m_life.state->lock);
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        return work();
    }
    // Walks from the root by name each time. It falls back to the root if a step is missing, so
    // callers can use the result without a null test.
    SimBranch* Position() {
        SimBranch* at = &m_life.state->root;
        for (const std::string& part : m_position) {
            at = at->Find(part);
            if (at == nullptr) {
                return &m_life.state->root;
            }
        }
        return at;
    }
    [[nodiscard]] std::string Filter() const { return m_serverFilters ? m_filter : std::string(); }
    [[nodiscard]] bool Passes(const SimItem& item) const {
        const VARTYPE type = item.value.Type();
        return ServerFilterPasses(Filter(), m_life.state->flat ? item.id : item.name) &&
               (m_dataType == VT_EMPTY || m_dataType == type);
    }
    Life m_life;
    std::vector<std::string> m_position;
    std::string m_filter;
    VARTYPE m_dataType = VT_EMPTY;
    std::vector<std::string> m_names;
    bool m_serverFilters = true;
};

// One client's connection. m_state is there from the start and supplies the lock; m_life is filled
// between Connect and Disconnect, which lets calls made without a connection (E_FAIL) be told from
// calls to a dead server (RPC_E_SERVER_UNAVAILABLE).
class SimServerObject final : public ComObjectBase<IOPCAutoServer> {
public:
    explicit SimServerObject(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        return Answer(iid, IID_IOPCAutoServer, object);
    }
    HRESULT put_LocaleID(std::int32_t) override { return S_OK; }
    HRESULT Connect(const std::string&, const std::string&) override {
        const std::lock_guard<std::mutex> hold(m_state->lock);
        if (!m_state->running) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        // Takes the present generation, so the same object can connect again after a restart. The
        // new server number keeps it apart from groups of earlier connections.
        m_life = Life{m_state, m_state->generation};
        m_server = m_state->nextServer++;
        return S_OK;
    }
    HRESULT Disconnect() override {
        const std::lock_guard<std::mutex> hold(m_state->lock);
        if (m_life.state == nullptr) {
            return E_FAIL;
        }
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        // Without its map entry a group is no longer seen by the collector, so its events end;
        // groups of other connections stay.
        std::erase_if(m_state->groups,
                      [&](const auto& entry) { return entry.second->server == m_server; });
        m_life = Life{};
        return S_OK;
    }
    HRESULT get_ServerState(std::int32_t* state) override {
        return With([&] {
            *state = OPC_STATUS_RUNNING;
            return S_OK;
        });
    }
    HRESULT get_OPCGroups(IOPCGroups** groups) override {
        return With([&] {
            *groups = new SimGroupsObject(m_life, m_server);
            return S_OK;
        });
    }
    HRESULT GetOPCServers(const std::string&, OpcVariant* servers) override {
        *servers = OpcVariant::Array(VT_BSTR, {});
        return S_OK;
    }
    HRESULT CreateBrowser(OPCBrowser** browser) override {
        return With([&] {
            auto* made = new SimBrowserObject(m_life);
            made->SetServerFilters(m_serverFilters);
            *browser = made;
            return S_OK;
        });
    }

    void SetServerFilters(bool on) { m_serverFilters = on; }

private:
    ~SimServerObject() override = default;
    // `work` may create objects that share m_life, as their constructors take no lock.
    template <typename Work> HRESULT With(Work work) {
        const std::lock_guard<std::mutex> hold(m_state->lock);
        if (m_life.state == nullptr) {
            return E_FAIL;
        }
        if (!m_life.Alive()) {
            return RPC_E_SERVER_UNAVAILABLE;
        }
        return work();
    }
    std::shared_ptr<State> m_state;
    Life m_life;
    std::uint64_t m_server = 0;
    bool m_serverFilters = true;
};

} // namespace

OpcSimulator::OpcSimulator(const platform::ComClassRegistry& registry, Options options)
    : m_state(std::make_shared<State>()), m_registry(registry), m_classId(options.classId) {
    m_state->flat = options.flat;
    platform::ComClassInfo info;
    info.classId = options.classId;
    info.progId = options.progId;
    info.versionIndependentProgId = options.versionIndependentProgId;
    info.displayName = "Simulated OPC server";
    info.kind = platform::ComServerKind::InProcess;
    info.location = "/nonexistent/opc_simulator";
    (void)registry.Register(info);
    // The factory and the thread capture the State and not `this`, so neither depends on the
    // simulator object's address or lifetime.
    std::shared_ptr<State> state = m_state;
    const bool serverFilters = options.serverFilters;
    m_registration = platform::OpcBackendRegistry::Register(
        options.classId, [state, serverFilters](IOPCAutoServer** server) {
            {
                const std::lock_guard<std::mutex> hold(state->lock);
                // A stopped server already fails at creation, with another code than the one
                // objects of an ended life give.
                if (!state->running) {
                    return static_cast<HRESULT>(0x80080005);
                }
            }
            auto* made = new SimServerObject(state);
            made->SetServerFilters(serverFilters);
            *server = made;
            return S_OK;
        });
    m_state->thread = std::thread([state] {
        std::unique_lock<std::mutex> hold(state->lock);
        while (!state->quit) {
            std::vector<State::Due> due = state->CollectLocked(false);
            if (!due.empty()) {
                // The sinks run unlocked, so clients can call back in and other threads can work
                // meanwhile. Afterwards the loop tests `quit` and collects again without waiting.
                hold.unlock();
                state->Send(due);
                hold.lock();
                continue;
            }
            // Waiting releases the mutex. The short real-time wait makes this a poll, so a tick
            // count moved from elsewhere is noticed without a notification.
            state->changed.wait_for(hold, std::chrono::milliseconds(1));
        }
    });
}

OpcSimulator::~OpcSimulator() {
    {
        const std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->quit = true;
        // Client objects that outlive the simulator now answer that the server is unavailable,
        // rather than working on a server that is gone.
        m_state->StopLocked();
        m_state->changed.notify_all();
    }
    // Has to come after the lock is released, as the thread needs it to see `quit`. The join also
    // waits for sinks still being called, so a sink must not destroy the simulator.
    m_state->thread.join();
    m_registration = platform::OpcBackendRegistry::Registration();
    (void)m_registry.Unregister(m_classId);
}

void OpcSimulator::AddItem(const std::vector<std::string>& branches, const std::string& name,
                           const std::string& itemId, OpcVariant value, std::int32_t quality,
                           double timeStampUtc) {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    SimBranch* at = &m_state->root;
    // Missing branches are made on the way down and existing ones reused. An empty path puts the
    // item at the root.
    for (const std::string& part : branches) {
        SimBranch* next = at->Find(part);
        if (next == nullptr) {
            at->branches.push_back(std::make_unique<SimBranch>());
            next = at->branches.back().get();
            next->name = part;
        }
        at = next;
    }
    SimItem item;
    item.id = itemId;
    item.name = name;
    item.value = std::move(value);
    item.quality = quality;
    // A negative stamp asks for the present time.
    item.stamp = timeStampUtc < 0 ? NowUtcOleDate() : timeStampUtc;
    // The size before the append is the index the new item will get, so both lines have to precede
    // the push_back. If an id is added twice, byId points to the later item while both remain in
    // the tree.
    m_state->byId[itemId] = m_state->items.size();
    at->leaves.push_back(m_state->items.size());
    m_state->items.push_back(std::move(item));
}

void OpcSimulator::AddItem(const std::string& dottedId, OpcVariant value, std::int32_t quality,
                           double timeStampUtc) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    // "Plant.Line1.Temp" gives the branches "Plant" and "Line1" and the name "Temp"; the id stays
    // whole. Without a dot the item goes to the root.
    for (std::size_t dot = dottedId.find('.'); dot != std::string::npos;
         dot = dottedId.find('.', begin)) {
        parts.push_back(dottedId.substr(begin, dot - begin));
        begin = dot + 1;
    }
    const std::string name = dottedId.substr(begin);
    // The other overload takes the lock; holding it here as well would deadlock.
    AddItem(parts, name, dottedId, std::move(value), quality, timeStampUtc);
}

void OpcSimulator::SetValue(const std::string& itemId, OpcVariant value, std::int32_t quality,
                            double timeStampUtc) {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    // An id that was not added throws std::out_of_range, here and in GetValue.
    SimItem& item = m_state->items.at(m_state->byId.at(itemId));
    // Stored without conversion, so unlike a client's Write this can change the item's type. It
    // also works while the server is stopped, and does not count as a write.
    item.value = std::move(value);
    item.quality = quality;
    item.stamp = timeStampUtc < 0 ? NowUtcOleDate() : timeStampUtc;
    // Even an equal value counts as a change and is reported.
    ++item.version;
}

OpcVariant OpcSimulator::GetValue(const std::string& itemId) const {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->items.at(m_state->byId.at(itemId)).value;
}

void OpcSimulator::Stop() {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->StopLocked();
}

void OpcSimulator::Start() {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    // The generation is left alone, so calling this on a running server disturbs nobody.
    m_state->running = true;
}

void OpcSimulator::RestartDuringNextWrite() {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    // Stays armed until a write reaches a live item object, also across Stop and Start.
    m_state->restartOnWrite = true;
}

bool OpcSimulator::WaitForDataChanges(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_state->lock);
    // The count runs from construction, not from this call: to wait for one more event, pass
    // DataChangesSent() + 1. False means the limit passed first.
    return m_state->changed.wait_for(hold, limit, [&] { return m_state->dataChanges >= count; });
}

std::size_t OpcSimulator::DataChangesSent() const {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->dataChanges;
}

std::size_t OpcSimulator::GroupCount() const {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    // Covers the groups of every connection, and is 0 after a stop.
    return m_state->groups.size();
}

std::size_t OpcSimulator::WritesReceived() const {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    // Counts writes that were stored; refused ones and the one that triggers a restart are left
    // out.
    return m_state->writes;
}

std::size_t OpcSimulator::ItemReads() const {
    const std::lock_guard<std::mutex> hold(m_state->lock);
    // Counts Read calls on item objects; values sent in events or fetched with GetValue do not add
    // to it.
    return m_state->reads;
}

// The sinks are called on the caller's thread, before this returns. What it sends is marked as
// sent, so the timed pass does not repeat it.
void OpcSimulator::SendAllNow() {
    std::vector<State::Due> due;
    {
        // The lock ends with this block because Send takes it again.
        const std::lock_guard<std::mutex> hold(m_state->lock);
        due = m_state->CollectLocked(true);
    }
    m_state->Send(due);
}
