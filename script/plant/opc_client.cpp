/*
 * Reads, writes and browses items of OPC servers, with one connection for each thread, server and
 * node. COpcClient finds or makes a COpcServerConnection and runs the work on it, connecting again
 * when the server was lost. The connection holds the server, a group and a table of items by key.
 * Values enter that table from StoreRead, which asks the device, and from the event sink through
 * ApplyDataChange. Methods that hold the core's lock call others that take it again, so the lock
 * must let its own thread re-enter.
 */
#include "script/plant/opc_client.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "base/com_lookups.h"
#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/files.h"
#include "base/regexp.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/version.h"
#include "platform/opc_layer.h"
#include "platform/thread_id.h"
#include "platform/tick_count.h"

using platform::ComPtr;
using platform::OpcVariant;

namespace {

// Shared by every client and connection of the process.
std::atomic<std::int32_t> g_nextClientHandle{1};

constexpr std::int32_t kSystemDefaultLocale = 0x800;

// Algorithms of the value texts: arrays, texts, empty, else the variant
// conversion with the locale's separator turned into ".".
bool ValueToText(const OpcVariant& value, std::string& text, const std::string& separator) {
    if (value.IsArray()) {
        text = "?ARRAY?";
        return true;
    }
    // A text is passed on as it stands; only converted values have their separator replaced. With
    // a comma as separator the text "1,5" keeps it, while the number 1.5 ends as "1.5".
    if (value.Type() == VT_BSTR) {
        text = value.GetText();
        return true;
    }
    if (value.Type() == VT_EMPTY) {
        text.clear();
        return true;
    }
    OpcVariant converted;
    if (FAILED(value.ChangeType(VT_BSTR, converted, separator))) {
        return false;
    }
    text = converted.GetText();
    if (separator != ".") {
        // A separator of several bytes is replaced as a whole, and the search resumes after the
        // single "." just written.
        for (std::size_t at = text.find(separator); at != std::string::npos;
             at = text.find(separator, at + 1)) {
            text.replace(at, separator.size(), ".");
        }
    }
    return true;
}

// A stamp before 1900 (zero included) is "now"; else the UTC stamp in
// local time, with the offset that held at the stamp.
COleDateTime StampToLocal(double utcDate) {
    const COleDateTime stamp(utcDate);
    // Day 0 of an automation date is 30 December 1899, which is why a stamp that was never set
    // falls under this test.
    if (stamp.GetYear() < 1900) {
        return COleDateTime::GetCurrentTime();
    }
    return UtcToLocalDateTime(stamp);
}

// An element of an event's array, converted only when it is not already
// of the type.
bool AsInteger(const OpcVariant& value, std::int64_t& number) {
    if (value.Type() == VT_I4) {
        number = value.GetInt();
        return true;
    }
    OpcVariant converted;
    if (FAILED(value.ChangeType(VT_I4, converted))) {
        return false;
    }
    number = converted.GetInt();
    return true;
}

bool AsDate(const OpcVariant& value, double& date) {
    if (value.Type() == VT_DATE) {
        date = value.GetDouble();
        return true;
    }
    OpcVariant converted;
    if (FAILED(value.ChangeType(VT_DATE, converted))) {
        return false;
    }
    date = converted.GetDouble();
    return true;
}

// Linux lists the live threads of a process under /proc/self/task by kernel thread id, so the id
// given must be of that kind. An id the system has since handed to a new thread counts as alive.
bool ThreadHasEnded(std::uint32_t thread) {
    struct stat status {};
    const std::string path = "/proc/self/task/" + std::to_string(thread);
    return ::stat(path.c_str(), &status) != 0;
}

std::string TrimBlanks(std::string text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    // A first non-blank character was found above, so a last one exists and npos needs no test.
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> PathParts(const std::string& path, char separator) {
    std::vector<std::string> parts;
    for (int field = 1;; ++field) {
        std::string part = TrimBlanks(GetToken(path, field, separator, Quotes::On));
        // The first part that is empty after trimming ends the list, so nothing behind it is used.
        if (part.empty()) {
            break;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace

// The system's message comes first, less one trailing line feed. Without one, a code from
// 0x80040200 to 0x8004FFFF is given by its offset, so 0x80040207 becomes "IDispatch error #7", and
// other codes are shown in hexadecimal.
std::string OpcErrorText(HRESULT code) {
    if (std::optional<std::string> text = platform::SystemMessageText(code)) {
        if (!text->empty() && text->back() == '\n') {
            text->pop_back();
        }
        return *text;
    }
    const auto value = static_cast<std::uint32_t>(code);
    if (value >= 0x80040200U && value <= 0x8004FFFFU) {
        return FormatText("IDispatch error #%d", static_cast<int>(value - 0x80040200U));
    }
    return FormatText("Unknown error 0x%0lX", static_cast<unsigned long>(value));
}

// The mask drops the two limit bits and everything above the low byte, so 0xC3 reads as 0xC0,
// "GOOD". A code without a case shows its masked number: 0x20 gives "QUALITY(32)".
std::string OpcQualityToText(std::uint32_t quality) {
    switch (quality & 0xFC) {
    case 0x00:
        return "BAD";
    case 0x40:
        return "UNCERTAIN";
    case 0xC0:
        return "GOOD";
    case 0x04:
        return "CONFIG_ERROR";
    case 0x08:
        return "NOT_CONNECTED";
    case 0x0C:
        return "DEVICE_FAILURE";
    case 0x10:
        return "SENSOR_FAILURE";
    case 0x14:
        return "LAST_KNOWN";
    case 0x18:
        return "COMM_FAILURE";
    case 0x1C:
        return "OUT_OF_SERVICE";
    case 0x44:
        return "LAST_USABLE";
    case 0x50:
        return "SENSOR_CAL";
    case 0x54:
        return "EGU_EXCEEDED";
    case 0x58:
        return "SUB_NORMAL";
    case 0xD8:
        return "LOCAL_OVERRIDE";
    default:
        return FormatText("QUALITY(%d)", static_cast<int>(quality & 0xFC));
    }
}

// The whole number is compared, so a type with the array flag 0x2000 added, such as 0x2003, finds
// no case and gives "UNKNOWN". The 0 that GetItemDataType returns on failure gives the same text,
// as does type 13.
std::string COpcClient::GetTypeName(VARTYPE type) {
    switch (type) {
    case 1:
        return "NULL";
    case 2:
        return "I2";
    case 3:
        return "I4";
    case 4:
        return "R4";
    case 5:
        return "R8";
    case 6:
        return "CY";
    case 7:
        return "DATE";
    case 8:
        return "BSTR";
    case 9:
        return "DISPATCH";
    case 10:
        return "ERROR";
    case 11:
        return "BOOL";
    case 12:
        return "VARIANT";
    case 13:
        return "UNKNOWN";
    case 14:
        return "DECIMAL";
    case 16:
        return "I1";
    case 17:
        return "UI1";
    case 18:
        return "UI2";
    case 19:
        return "UI4";
    case 20:
        return "I8";
    case 21:
        return "UI8";
    case 22:
        return "INT";
    case 23:
        return "UINT";
    case 24:
        return "VOID";
    case 25:
        return "HRESULT";
    case 26:
        return "PTR";
    case 27:
        return "SAFEARRAY";
    case 28:
        return "CARRAY";
    case 29:
        return "USERDEFINED";
    case 30:
        return "LPSTR";
    case 31:
        return "LPWSTR";
    case 36:
        return "RECORD";
    case 64:
        return "FILETIME";
    case 65:
        return "BLOB";
    case 66:
        return "STREAM";
    case 67:
        return "STORAGE";
    case 68:
        return "STREAMED_OBJECT";
    case 69:
        return "STORED_OBJECT";
    case 70:
        return "BLOB_OBJECT";
    case 71:
        return "CF";
    case 72:
        return "CLSID";
    case 4095:
        return "BSTR_BLOB";
    case 4096:
        return "VECTOR";
    default:
        return "UNKNOWN";
    }
}

// ---- the item table ----

COpcItemInfo* COpcItemInfos::Find(const std::string& key) {
    const auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : &found->second;
}

// m_items owns the records and m_byClientHandle points into them, so m_items must keep its
// elements in place while others are added. The old handle leaves the index first; otherwise it
// would go on leading to a record that now has another handle. A client handle of 0 means none, as
// in records made by browsing, and is not indexed.
void COpcItemInfos::Set(const std::string& key, COpcItemInfo info) {
    if (const COpcItemInfo* old = Find(key); old != nullptr && old->clientHandle != 0) {
        m_byClientHandle.erase(old->clientHandle);
    }
    const std::int32_t clientHandle = info.clientHandle;
    COpcItemInfo& stored = m_items[key];
    stored = std::move(info);
    if (clientHandle != 0) {
        m_byClientHandle[clientHandle] = &stored;
    }
}

void COpcItemInfos::Remove(const std::string& key) {
    if (const COpcItemInfo* old = Find(key); old != nullptr) {
        // The index entry goes before the record, because old points into the record that the
        // erase destroys.
        if (old->clientHandle != 0) {
            m_byClientHandle.erase(old->clientHandle);
        }
        m_items.erase(key);
    }
}

void COpcItemInfos::RemoveAll() {
    // The pointers are cleared before the records they lead to.
    m_byClientHandle.clear();
    m_items.clear();
}

COpcItemInfo* COpcItemInfos::FindByClientHandle(std::int32_t clientHandle) {
    const auto found = m_byClientHandle.find(clientHandle);
    return found == m_byClientHandle.end() ? nullptr : found->second;
}

// ---- the event sink ----

void COpcGroupEventHandler::DataChange(std::int32_t, std::int32_t count,
                                       const OpcVariant& clientHandles, const OpcVariant& values,
                                       const OpcVariant& qualities, const OpcVariant& timeStamps) {
    // The sink shares the core and may outlive the connection. Disconnect sets the pointer to null
    // under this same lock, so an event that arrives late finds null and does nothing.
    ScopedLock hold(m_core->lock);
    if (m_core->connection != nullptr) {
        m_core->connection->ApplyDataChange(count, clientHandles, values, qualities, timeStamps);
    }
}

// Runs under the lock that DataChange holds. The four arrays belong together by position; an
// element that does not convert, or whose client handle has no record here, is skipped and the
// others are still applied.
void COpcServerConnection::ApplyDataChange(std::int32_t count, const OpcVariant& clientHandles,
                                           const OpcVariant& values, const OpcVariant& qualities,
                                           const OpcVariant& timeStamps) {
    if (count <= 0) {
        return;
    }
    // The shortest array bounds the loop: a count of 5 with only 3 values handles 3 elements.
    const std::size_t n = std::min({static_cast<std::size_t>(count),
                                    clientHandles.Elements().size(), values.Elements().size(),
                                    qualities.Elements().size(), timeStamps.Elements().size()});
    const std::string separator = GetDecimalSeparator();
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t handle = 0;
        std::int64_t quality = 0;
        double stamp = 0.0;
        if (!AsInteger(clientHandles.Elements()[i], handle) ||
            !AsInteger(qualities.Elements()[i], quality) ||
            !AsDate(timeStamps.Elements()[i], stamp)) {
            continue;
        }
        COpcItemInfo* info = m_items.FindByClientHandle(static_cast<std::int32_t>(handle));
        if (info == nullptr || !ValueToText(values.Elements()[i], text, separator)) {
            continue;
        }
        // The swap leaves the record's old text behind in the buffer, which does no harm because
        // ValueToText overwrites it whole whenever it succeeds.
        info->valueText.swap(text);
        info->quality = static_cast<std::uint32_t>(quality);
        info->timeStamp = StampToLocal(stamp);
    }
}

// ---- the connection ----

COpcServerConnection::COpcServerConnection(platform::ComClassRegistry registry, std::string server,
                                           std::string node)
    : m_registry(std::move(registry)), m_core(std::make_shared<COpcConnectionCore>()),
      m_serverName(std::move(server)), m_nodeName(std::move(node)),
      m_ownerThread(platform::CurrentThreadId()), m_lastConnectTick(platform::GetTickCount()) {}

COpcServerConnection::~COpcServerConnection() {
    // Clears the core's pointer to this object, so that no later event reaches a destroyed
    // connection.
    Disconnect();
}

void COpcServerConnection::ClearError() {
    m_lastError = 0;
    m_lastErrorText.clear();
}

// Keeps the first failure after ClearError: a failing HRESULT is negative, so once one is stored,
// those that follow from it do not hide it. A lost server also disconnects, which empties the item
// table and resets the interfaces. After this call a caller must not use a record pointer it held
// before and must test the interface members again.
void COpcServerConnection::HandleFailure(HRESULT hr) {
    if (m_lastError >= 0) {
        m_lastError = hr;
        m_lastErrorText = OpcErrorText(hr);
    }
    if (hr == RPC_E_SERVER_UNAVAILABLE) {
        Disconnect();
    }
}

bool COpcServerConnection::IsConnected() const {
    // m_server alone proves nothing, as a failed DoConnect can leave it set while the group or its
    // items are absent.
    return m_server && m_groups && m_group && m_itemCollection;
}

bool COpcServerConnection::MayRetryConnect() const {
    // Counts from the start of the last attempt, whether that succeeded or failed.
    return platform::GetTickCount() - m_lastConnectTick >= kReconnectPeriodMs;
}

bool COpcServerConnection::Connect() {
    // Taken before the attempt, so that failed attempts are spaced out by MayRetryConnect as well.
    m_lastConnectTick = platform::GetTickCount();
    try {
        return DoConnect();
    } catch (const std::exception&) {
        // A backend that throws is a failed connect, as a crash inside the
        // server's code would be.
        m_group.Reset();
        return false;
    }
}

// Builds the connection from the outside in: automation object, server, groups, group, item
// collection, group settings and last the event sink. The automation object is kept when a later
// step fails, so the next attempt does not create it again.
bool COpcServerConnection::DoConnect() {
    ClearError();
    if (!m_server) {
        const HRESULT hr = platform::CreateOpcAutomation(m_registry, m_server.Out());
        if (FAILED(hr) || !m_server) {
            m_server.Reset();
            // A call that succeeds without giving an object is recorded as E_FAIL, so that the
            // stored code is a failure in both cases.
            m_lastError = FAILED(hr) ? hr : E_FAIL;
            m_lastErrorText = "Could not load OPC.Automation";
            return false;
        }
    }
    HRESULT hr = m_server->put_LocaleID(kSystemDefaultLocale);
    if (FAILED(hr)) {
        HandleFailure(hr);
        // IsConnected tests m_group, so dropping it marks the connection as not usable while
        // m_server stays for the next attempt.
        m_group.Reset();
        return false;
    }
    HRESULT connected = E_FAIL;
    std::optional<std::string> current;
    // Names are tried in turn: the one GetCurrentProgID yields, then the name as given, then the
    // name with ".1" if the registry yielded none. For "Plant.Opc" without a current name that
    // means "Plant.Opc" and then "Plant.Opc.1".
    if (std::string progId; GetCurrentProgID(m_registry, m_serverName, progId)) {
        current = std::move(progId);
    }
    if (current) {
        connected = m_server->Connect(*current, m_nodeName);
    }
    if (FAILED(connected)) {
        connected = m_server->Connect(m_serverName, m_nodeName);
        // A failure of the ".1" try is not kept, so the code recorded below is the one for the
        // plain name.
        if (FAILED(connected) && !current &&
            SUCCEEDED(m_server->Connect(m_serverName + ".1", m_nodeName))) {
            connected = S_OK;
        }
    }
    if (FAILED(connected)) {
        m_lastError = connected;
        m_lastErrorText = FormatText("Could not connect to server '%s'", m_serverName.c_str());
        return false;
    }
    hr = m_server->get_OPCGroups(m_groups.Out());
    if (FAILED(hr) || !m_groups) {
        m_lastError = FAILED(hr) ? hr : E_FAIL;
        m_lastErrorText = "Could not get groups";
        return false;
    }
    hr = m_groups->put_DefaultGroupLocaleID(kSystemDefaultLocale);
    if (FAILED(hr)) {
        HandleFailure(hr);
        m_group.Reset();
        return false;
    }
    m_group.Reset();
    // Three ways to a group, each used only when the one before gave none: an unnamed new group, a
    // new one called "ClientGroup", and an existing one of that name.
    if (FAILED(m_groups->Add(nullptr, m_group.Out())) || !m_group) {
        const std::string name = "ClientGroup";
        if (FAILED(m_groups->Add(&name, m_group.Out())) || !m_group) {
            (void)m_groups->GetOPCGroup(name, m_group.Out());
        }
    }
    if (!m_group) {
        return false;
    }
    if (FAILED(m_group->get_OPCItems(m_itemCollection.Out())) || !m_itemCollection) {
        m_itemCollection.Reset();
        return false;
    }
    // The list is built before the loop starts, so all three settings are made even if the first
    // fails; the loop then reports the first failure.
    for (const HRESULT step : {m_group->put_IsActive(true), m_group->put_IsSubscribed(true),
                               m_group->put_UpdateRate(m_updateRate)}) {
        if (FAILED(step)) {
            HandleFailure(step);
            m_group.Reset();
            return false;
        }
    }
    {
        // The core must point here before the sink is handed over, since events may arrive from
        // then on and DataChange drops those that find no connection.
        ScopedLock hold(m_core->lock);
        m_core->connection = this;
    }
    m_sink = ComPtr<COpcGroupEventHandler>::Attach(new COpcGroupEventHandler(m_core));
    (void)m_group->Advise(m_sink.Get(), &m_cookie);
    return true;
}

// Goes from the inside out: records with their item references, sink, item collection, group,
// groups and at last the server. It may run inside a method that already holds the lock, and a
// second run finds nothing left and returns true.
bool COpcServerConnection::Disconnect() {
    ScopedLock hold(m_core->lock);
    m_items.RemoveAll();
    // Set before Unadvise, so that an event raised during that call no longer touches the table.
    m_core->connection = nullptr;
    if (m_sink) {
        if (m_group) {
            (void)m_group->Unadvise(m_cookie);
        }
        m_sink.Reset();
        m_cookie = 0;
    }
    m_itemCollection.Reset();
    m_group.Reset();
    m_groups.Reset();
    if (!m_server) {
        return true;
    }
    // Moved into a local first, so m_server is already null while the server handles the call, and
    // the reference is released however the call ends.
    ComPtr<IOPCAutoServer> server = std::move(m_server);
    const HRESULT hr = server->Disconnect();
    // A server that is gone cannot take its disconnect; the references go
    // all the same.
    return SUCCEEDED(hr);
}

// The result is true only if the switch worked and the group was active before. GetItem uses it to
// turn back on only a group that was on. A lost server disconnects here, so the caller must test
// the interfaces afterwards.
bool COpcServerConnection::EnableGroup(bool active) {
    if (!m_group) {
        return false;
    }
    bool before = false;
    HRESULT hr = m_group->get_IsActive(&before);
    if (SUCCEEDED(hr)) {
        hr = m_group->put_IsActive(active);
    }
    if (hr == RPC_E_SERVER_UNAVAILABLE) {
        Disconnect();
    }
    return SUCCEEDED(hr) && before;
}

// Looks for the item in this order: the reference in its record, the server's item for a stored
// server handle, a new item under the key, and a new item under the ID that ResolveItemId finds.
// For the last two the group is inactive while the item is added.
ComPtr<OPCItem> COpcServerConnection::GetItem(const std::string& key) {
    ScopedLock hold(m_core->lock);
    if (!m_server && !Connect()) {
        return {};
    }
    COpcItemInfo base;
    if (COpcItemInfo* found = m_items.Find(key)) {
        if (found->item) {
            return found->item;
        }
        if (found->serverHandle != 0 && m_itemCollection) {
            ComPtr<OPCItem> item;
            const HRESULT hr = m_itemCollection->GetOPCItem(found->serverHandle, item.Out());
            if (SUCCEEDED(hr) && item) {
                return item;
            }
            // This may empty the table, so found must not be used after it. Remove then does
            // nothing, and the null m_itemCollection ends the call below; otherwise the item is
            // added anew.
            HandleFailure(FAILED(hr) ? hr : E_FAIL);
            m_items.Remove(key);
        } else {
            // A record from browsing has no item yet. It is copied, not pointed to, because the
            // calls below can change the table.
            base = *found;
        }
    }
    if (!m_itemCollection) {
        return {};
    }
    const bool wasActive = EnableGroup(false);
    if (!m_itemCollection) {
        return {}; // the server was lost on the way
    }
    // The counter serves the whole process and starts at 1, as 0 stands for no handle. A handle
    // spent on a failed add is not used again.
    const std::int32_t clientHandle = g_nextClientHandle.fetch_add(1);
    ComPtr<OPCItem> item;
    HRESULT hr = m_itemCollection->AddItem(key, clientHandle, item.Out());
    std::string resolved;
    // An unknown item ID is no failure yet: the key may be a browse path whose real ID differs,
    // which ResolveItemId finds out. Other failures end here, after the group is turned back on if
    // the connection still stands.
    if (hr != OPC_E_UNKNOWNITEMID && FAILED(hr)) {
        HandleFailure(hr);
        if (IsConnected() && wasActive) {
            EnableGroup(true);
        }
        return {};
    }
    if (!item) {
        resolved = ResolveItemId(key);
        // Browsing can lose the server and reset m_itemCollection, hence the second test.
        if (!resolved.empty() && m_itemCollection) {
            hr = m_itemCollection->AddItem(resolved, clientHandle, item.Out());
            if (FAILED(hr)) {
                HandleFailure(hr);
                if (IsConnected() && wasActive) {
                    EnableGroup(true);
                }
                return {};
            }
        }
    }
    if (wasActive && IsConnected()) {
        EnableGroup(true);
    }
    if (!item) {
        m_lastError = E_FAIL;
        m_lastErrorText = "Unknown:" + (resolved.empty() ? key : resolved);
        return {};
    }
    COpcItemInfo info = base;
    // The name is the part after the last dot: "Line1.Tank.Level" gives "Level", and a key without
    // a dot is its own name.
    const std::size_t dot = key.rfind('.');
    info.name = dot == std::string::npos ? key : key.substr(dot + 1);
    // The four calls all run before the first result is tested. After a failure nothing is stored,
    // so the next GetItem does not find a half-filled record. The client handle read here is the
    // one by which events find the record.
    for (const HRESULT step :
         {item->get_ItemID(&info.itemId), item->get_CanonicalDataType(&info.canonicalDataType),
          item->get_ServerHandle(&info.serverHandle), item->get_ClientHandle(&info.clientHandle)}) {
        if (FAILED(step)) {
            HandleFailure(step);
            return {};
        }
    }
    info.item = item;
    m_items.Set(key, std::move(info));
    return item;
}

// Reads the item synchronously into the out values and its record.
bool COpcServerConnection::StoreRead(const std::string& key, ComPtr<OPCItem>& item,
                                     std::string& text, std::uint32_t& quality,
                                     COleDateTime& timeStamp) {
    OpcVariant value;
    OpcVariant qualityValue;
    OpcVariant stampValue;
    // OPC_DS_DEVICE has the server read the device instead of answering from its cache.
    HRESULT hr = item->Read(OPC_DS_DEVICE, &value, &qualityValue, &stampValue);
    if (FAILED(hr)) {
        HandleFailure(hr);
        return false;
    }
    // The out values are set one by one, so a failure further down leaves the earlier ones
    // changed. The record is written only after every conversion has succeeded.
    if (!ValueToText(value, text, GetDecimalSeparator())) {
        HandleFailure(DISP_E_TYPEMISMATCH);
        return false;
    }
    OpcVariant number;
    if (FAILED(hr = qualityValue.ChangeType(VT_I4, number))) {
        HandleFailure(hr);
        return false;
    }
    quality = static_cast<std::uint32_t>(number.GetInt());
    OpcVariant date;
    if (FAILED(hr = stampValue.ChangeType(VT_DATE, date))) {
        HandleFailure(hr);
        return false;
    }
    timeStamp = StampToLocal(date.GetDouble());
    if (COpcItemInfo* info = m_items.Find(key)) {
        info->valueText = text;
        info->quality = quality;
        info->timeStamp = timeStamp;
    }
    return true;
}

// Only an item without a live reference is read from the device; after that the text, quality and
// stamp come from the record that events keep current. With BAD quality the result is false and
// the text empty, but quality and stamp are still set.
bool COpcServerConnection::GetCachedValue(const std::string& key, std::string& text,
                                          std::uint32_t& quality, COleDateTime& timeStamp) {
    ScopedLock hold(m_core->lock);
    ClearError();
    if (!m_server && !Connect()) {
        return false;
    }
    text.clear();
    COpcItemInfo* info = m_items.Find(key);
    if (info != nullptr && info->item) {
        // A server the layer reports lost gives no more values.
        std::int32_t state = 0;
        if (const HRESULT hr = m_server->get_ServerState(&state); FAILED(hr)) {
            HandleFailure(hr);
            return false;
        }
    } else {
        ComPtr<OPCItem> item = GetItem(key);
        if (!item) {
            return false;
        }
        // The first read of a new item asks the server once.
        std::string first;
        std::uint32_t firstQuality = 0;
        COleDateTime firstStamp;
        if (!StoreRead(key, item, first, firstQuality, firstStamp)) {
            return false;
        }
        // Looked up again because GetItem and StoreRead can add, replace or remove records. The
        // pointer then holds to the end, as the lock keeps events out.
        info = m_items.Find(key);
        if (info == nullptr) {
            return false;
        }
    }
    text = info->valueText;
    quality = info->quality;
    timeStamp = info->timeStamp;
    if (!IsValidDateTime(timeStamp)) {
        return false;
    }
    // The mask leaves the two major bits: COMM_FAILURE, 0x18, becomes 0 and is refused like plain
    // BAD, while EGU_EXCEEDED, 0x54, becomes 0x40 and passes.
    if ((quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD) {
        m_lastError = E_FAIL;
        m_lastErrorText = OpcQualityToText(quality);
        text.clear();
        return false;
    }
    return true;
}

// Asks the device on each call and, unlike GetCachedValue, returns true for a value of BAD
// quality, so the caller has to look at quality.
bool COpcServerConnection::ReadDeviceValue(const std::string& key, std::string& text,
                                           std::uint32_t& quality, COleDateTime& timeStamp) {
    ScopedLock hold(m_core->lock);
    ClearError();
    if (!m_server && !Connect()) {
        return false;
    }
    text.clear();
    ComPtr<OPCItem> item = GetItem(key);
    if (!item) {
        return false;
    }
    return StoreRead(key, item, text, quality, timeStamp);
}

VARTYPE COpcServerConnection::GetItemDataType(const std::string& key) {
    ComPtr<OPCItem> item = GetItem(key);
    if (!item) {
        return 0;
    }
    // The type is asked from the server again and not taken from the record; 0 stands for any
    // failure.
    VARTYPE type = 0;
    if (const HRESULT hr = item->get_CanonicalDataType(&type); FAILED(hr)) {
        HandleFailure(hr);
        return 0;
    }
    return type;
}

bool COpcServerConnection::WriteValue(const std::string& key, const std::string& text) {
    ScopedLock hold(m_core->lock);
    ClearError();
    if (!m_server && !Connect()) {
        return false;
    }
    ComPtr<OPCItem> item = GetItem(key);
    if (!item) {
        return false;
    }
    // The text is converted to the item's own type before it is sent, so one that does not fit
    // fails here and never reaches the server. The record is left as it is; the new value enters
    // the table by an event or a device read.
    VARTYPE type = 0;
    HRESULT hr = item->get_CanonicalDataType(&type);
    if (FAILED(hr)) {
        HandleFailure(hr);
        return false;
    }
    OpcVariant converted;
    if (FAILED(hr = OpcVariant::Text(text).ChangeType(type, converted, GetDecimalSeparator()))) {
        HandleFailure(hr);
        return false;
    }
    if (FAILED(hr = item->Write(converted))) {
        HandleFailure(hr);
        return false;
    }
    return true;
}

// ---- browsing ----

ComPtr<OPCBrowser> COpcServerConnection::OpenBrowser(std::int32_t& organization) {
    if (!m_server && !Connect()) {
        return {};
    }
    ComPtr<OPCBrowser> browser;
    if (FAILED(m_server->CreateBrowser(browser.Out())) || !browser) {
        return {};
    }
    if (const HRESULT hr = browser->get_Organization(&organization); FAILED(hr)) {
        HandleFailure(hr);
        // HandleFailure disconnects only for a lost server, whereas here each failure does. When
        // it has already done so, this second call finds nothing to do.
        Disconnect();
        return {};
    }
    return browser;
}

bool COpcServerConnection::HasRecord(const std::string& path, const std::string& name) {
    return m_items.Find(path.empty() ? name : path + "." + name) != nullptr;
}

void COpcServerConnection::Record(const std::string& path, const std::string& name,
                                  const std::string& itemId) {
    const std::string key = path.empty() ? name : path + "." + name;
    // An existing record stays untouched, since it may hold a live item and the client handle that
    // events use. Path "Line1" and name "Level" share the key "Line1.Level" with GetItem.
    if (m_items.Find(key) != nullptr) {
        return;
    }
    COpcItemInfo info;
    info.name = name;
    info.itemId = itemId;
    m_items.Set(key, std::move(info));
}

int COpcServerConnection::BrowseLeaves(const std::string& path, const std::string& filter,
                                       std::vector<std::string>& names,
                                       std::vector<std::string>& itemIds) {
    ScopedLock hold(m_core->lock);
    return BrowseLeavesLocked(path, filter, names, itemIds);
}

namespace {

// Turns a failed call into an exception, so that a row of browser calls stops at the first failure
// and is handled in one catch block.
void Check(HRESULT hr) {
    if (FAILED(hr)) {
        throw ComErrorException(hr);
    }
}

// From the root down the path's parts; false when one of them is missing.
bool MoveDownPath(OPCBrowser& browser, const std::string& path, char separator) {
    // Starting at the root makes the path independent of where the browser stood. A failure of
    // this call throws, while a part that cannot be entered only gives false, so a missing branch
    // ends as an empty list and not as an error.
    Check(browser.MoveToRoot());
    for (const std::string& part : PathParts(path, separator)) {
        if (FAILED(browser.MoveDown(part))) {
            return false;
        }
    }
    return true;
}

} // namespace

// The caller must hold the lock. Names are appended and the size of the whole vector is returned,
// so it must come in empty for the result to count this browse alone. After a failure midway the
// error is recorded and the names found so far are kept.
int COpcServerConnection::BrowseLeavesLocked(const std::string& path, const std::string& filter,
                                             std::vector<std::string>& names,
                                             std::vector<std::string>& itemIds) {
    std::int32_t organization = 0;
    ComPtr<OPCBrowser> browser = OpenBrowser(organization);
    if (!browser) {
        return 0;
    }
    try {
        if (!MoveDownPath(*browser.Get(), path, '.')) {
            return 0;
        }
        Check(browser->put_DataType(VT_EMPTY));
        Check(browser->put_Filter(filter));
        Check(browser->put_AccessRights(3));
        Check(browser->ShowLeafs(false));
        std::int32_t count = 0;
        Check(browser->get_Count(&count));
        const bool everything = filter == "*";
        CRegExp expression(EscapeRegexChars(filter));
        // The browser numbers its items from 1, so count itself is a valid index.
        for (std::int32_t i = 1; i <= count; ++i) {
            std::string name;
            Check(browser->Item(OpcVariant::Int(VT_I4, i), &name));
            std::string id;
            Check(browser->GetItemID(name, &id));
            // Recorded before the filter is applied, so a leaf that the expression turns away
            // still gets a record with its ID.
            Record(path, name, id);
            if (everything || !expression.IsValid() || expression.Match(name)) {
                names.push_back(name);
                itemIds.push_back(id);
            }
        }
    } catch (const ComErrorException& failure) {
        HandleFailure(failure.Error());
    }
    return static_cast<int>(names.size());
}

int COpcServerConnection::BrowseBranches(const std::string& path, const std::string& filter,
                                         std::vector<std::string>& names) {
    ScopedLock hold(m_core->lock);
    std::int32_t organization = 0;
    ComPtr<OPCBrowser> browser = OpenBrowser(organization);
    // A flat address space has no branches to list.
    if (!browser || organization != OPC_NS_HIERARCHIAL) {
        return 0;
    }
    try {
        if (!MoveDownPath(*browser.Get(), path, '/')) {
            return 0;
        }
        Check(browser->put_Filter(filter));
        Check(browser->ShowBranches());
        std::int32_t count = 0;
        Check(browser->get_Count(&count));
        for (std::int32_t i = 1; i <= count; ++i) {
            std::string name;
            Check(browser->Item(OpcVariant::Int(VT_I4, i), &name));
            // The ID is asked only for a branch without a record, which saves a server call for
            // those already known.
            if (!HasRecord(path, name)) {
                std::string id;
                Check(browser->GetItemID(name, &id));
                Record(path, name, id);
            }
            names.push_back(name);
        }
    } catch (const ComErrorException& failure) {
        HandleFailure(failure.Error());
    }
    return static_cast<int>(names.size());
}

// A key with a record gets its stored ID without a browse. Otherwise "Line1.Tank.Level" is split
// at the last dot, and the leaves below "Line1.Tank" are browsed with "Level" as the filter. An
// empty text means that no such leaf was found.
std::string COpcServerConnection::ResolveItemId(const std::string& key) {
    ScopedLock hold(m_core->lock);
    if (const COpcItemInfo* info = m_items.Find(key)) {
        return info->itemId;
    }
    const std::size_t dot = key.rfind('.');
    const std::string path = dot == std::string::npos ? std::string() : key.substr(0, dot);
    const std::string leaf = dot == std::string::npos ? key : key.substr(dot + 1);
    std::vector<std::string> names;
    std::vector<std::string> ids;
    BrowseLeavesLocked(path, leaf, names, ids);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The filter can let other names through as well, so the exact name is compared here.
        if (names[i] == leaf) {
            return ids[i];
        }
    }
    return {};
}

// ---- the client ----

COpcClient::COpcClient()
    : COpcClient(platform::ComClassRegistry(platform::ComClassRegistry::DefaultFolder(false))) {}

COpcClient::COpcClient(platform::ComClassRegistry registry) : m_registry(std::move(registry)) {}

COpcClient::~COpcClient() {
    DisconnectAll();
    m_serverListObject.Reset();
}

// The new client shares only the registry: connections, server list and update rate are not
// carried over.
std::unique_ptr<OpcClient> COpcClient::Fresh() const {
    return std::make_unique<COpcClient>(m_registry);
}

// The thread id leads the key, so two threads never share a connection. Thread 0x1A2B with server
// "S" and no node gives "00001A2B:S@.", the same key as for the node ".".
std::string COpcClient::MakeConnectionKey(const std::string& server, const std::string& node) {
    return FormatText("%08lX:", static_cast<unsigned long>(platform::CurrentThreadId())) + server +
           "@" + (node.empty() ? std::string(".") : node);
}

// Clears the last error on each call but loads the list only once. If the automation object cannot
// be made, m_initialised is set all the same: the result is true, m_available stays false and this
// client does not try again.
bool COpcClient::LoadServerList() {
    m_lastError = 0;
    m_lastErrorText.clear();
    if (m_initialised) {
        return true;
    }
    if (!m_serverListObject) {
        m_available =
            SUCCEEDED(platform::CreateOpcAutomation(m_registry, m_serverListObject.Out())) &&
            m_serverListObject;
    }
    if (m_available) {
        m_serverList.clear();
        OpcVariant servers;
        const HRESULT hr = m_serverListObject->GetOPCServers("", &servers);
        if (FAILED(hr)) {
            // Tried again on the next call.
            m_lastError = hr;
            m_lastErrorText = OpcErrorText(hr);
            return false;
        }
        for (const OpcVariant& element : servers.Elements()) {
            OpcVariant text;
            if (FAILED(element.ChangeType(VT_BSTR, text))) {
                continue;
            }
            std::string independent;
            // A version-independent name is preferred where the registry has one; DoConnect asks
            // GetCurrentProgID for the current name when it connects.
            m_serverList.push_back(
                GetVersionIndependentProgID(m_registry, text.GetText(), independent)
                    ? independent
                    : text.GetText());
        }
    }
    m_initialised = true;
    return true;
}

bool COpcClient::IsAvailable() {
    (void)LoadServerList();
    return m_available;
}

int COpcClient::GetServerList(std::list<std::string>& names) {
    (void)LoadServerList();
    names.assign(m_serverList.begin(), m_serverList.end());
    return static_cast<int>(m_serverList.size());
}

int COpcClient::GetServerList(std::vector<std::string>& names) {
    (void)LoadServerList();
    names = m_serverList;
    return static_cast<int>(m_serverList.size());
}

void COpcClient::RemoveConnectionsOfEndedThreads() {
    std::erase_if(m_connections,
                  [](const auto& entry) { return ThreadHasEnded(entry.second->GetOwnerThread()); });
}

// The map owns the connection, so the pointer holds until its entry is removed. One found in the
// map may have lost its server, which the caller must check; a new one enters the map only after
// it has connected.
COpcServerConnection* COpcClient::GetConnection(const std::string& server,
                                                const std::string& node) {
    if (!LoadServerList()) {
        return nullptr;
    }
    const std::string key = MakeConnectionKey(server, node);
    if (const auto found = m_connections.find(key); found != m_connections.end()) {
        return found->second.get();
    }
    // No other thread looks up the keys of an ended one, so its connections would otherwise stay.
    // The scan runs only before a new connection is made, not on the usual path.
    RemoveConnectionsOfEndedThreads();
    auto connection = std::make_unique<COpcServerConnection>(m_registry, server, node);
    // DoConnect hands the rate to the group, so it has to be set before Connect.
    connection->SetUpdateRate(m_updateRate);
    if (!connection->Connect()) {
        m_lastError = connection->GetLastErrorCode();
        m_lastErrorText = connection->GetLastErrorText();
        return nullptr;
    }
    return m_connections.emplace(key, std::move(connection)).first->second.get();
}

// Runs the work and, if it failed because the server was lost, connects once more and runs it a
// second time. A failure on a connection that still stands, such as an unknown item, is not
// repeated. The work must therefore bear being run twice; a write may be sent again.
template <typename Work>
bool COpcClient::RunOnConnection(const std::string& server, const std::string& node, Work work) {
    COpcServerConnection* connection = GetConnection(server, node);
    if (connection == nullptr) {
        return false;
    }
    if (!connection->IsConnected()) {
        // Lost before this call: tried again at most once per period.
        if (!connection->MayRetryConnect()) {
            return false;
        }
        if (!connection->Connect()) {
            m_lastError = connection->GetLastErrorCode();
            m_lastErrorText = connection->GetLastErrorText();
            return false;
        }
    }
    if (work(*connection)) {
        return true;
    }
    if (!connection->IsConnected()) {
        // The server was lost during this very call, so the waiting period of MayRetryConnect does
        // not apply to this one attempt.
        if (GetConnection(server, node) != connection || !connection->Connect()) {
            m_lastError = connection->GetLastErrorCode();
            m_lastErrorText = connection->GetLastErrorText();
            return false;
        }
        if (work(*connection)) {
            return true;
        }
    }
    m_lastError = connection->GetLastErrorCode();
    m_lastErrorText = connection->GetLastErrorText();
    return false;
}

bool COpcClient::ReadItem(const std::string& server, const std::string& node,
                          const std::string& key, std::string& text, std::uint32_t& quality,
                          COleDateTime& timeStamp) {
    // Cleared here because the work, which would set them, does not run at all without a
    // connection.
    text.clear();
    quality = 0;
    return RunOnConnection(server, node, [&](COpcServerConnection& connection) {
        return connection.GetCachedValue(key, text, quality, timeStamp);
    });
}

bool COpcClient::WriteItem(const std::string& server, const std::string& node,
                           const std::string& key, const std::string& text) {
    return RunOnConnection(server, node, [&](COpcServerConnection& connection) {
        return connection.WriteValue(key, text);
    });
}

bool COpcClient::ReadItem(const std::string& server, const std::string& node,
                          const std::string& item, std::string& value, std::string& error) {
    std::uint32_t quality = 0;
    COleDateTime stamp;
    std::string text;
    // value is changed only on success and error only on failure.
    if (ReadItem(server, node, item, text, quality, stamp)) {
        value = std::move(text);
        return true;
    }
    error = m_lastErrorText;
    return false;
}

bool COpcClient::WriteItem(const std::string& server, const std::string& node,
                           const std::string& item, const std::string& value, std::string& error) {
    if (WriteItem(server, node, item, value)) {
        return true;
    }
    error = m_lastErrorText;
    return false;
}

void COpcClient::DisconnectAll() {
    m_connections.clear();
}

void COpcClient::RemoveConnection(const std::string& server, const std::string& node) {
    // The key holds the calling thread's id, so another thread's connection to the same server
    // stays. Erasing the entry runs the destructor, which disconnects.
    m_connections.erase(MakeConnectionKey(server, node));
}

// ---- the component version ----

std::string GetFileVersionText(const std::string& path) {
    // The vector goes in with the names of the version strings and comes back with their values in
    // the same places.
    std::vector<std::string> strings{"FileDescription", "FileVersion"};
    if (GetVersionStrings(path.c_str(), strings) == 0) {
        return {};
    }
    // Description "X" and version "2.0" give "X,  Version 2.0,  " followed by the file's
    // modification time, which is left out when stat fails.
    std::string text = strings[0] + ",  Version " + strings[1] + ",  ";
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        text +=
            FormatLocaleTime(CTime(static_cast<std::int64_t>(status.st_mtime)), kDatePartDateTime);
    }
    return text;
}

// The text is empty when the component is not registered, when its file does not exist and when
// the file has no version strings.
std::string GetOpcAutomationInfo(const platform::ComClassRegistry& registry) {
    std::string path;
    if (!GetComServerPath(registry, platform::kOpcAutomationProgId, path)) {
        return {};
    }
    return FileExists(path) ? GetFileVersionText(path) : std::string();
}
