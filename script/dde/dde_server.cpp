// The DDE object library: items with their texts and advise lists, topics
// with their item lists, and the server that maps the bus's transactions
// onto them.
#include "script/dde/dde_server.h"

#include <algorithm>

#include "base/text.h"
#include "platform/bus_names.h"
#include "platform/thread_id.h"
#include "script/dde/dde_instances.h"

namespace {

// Folds the ASCII letters A to Z and compares other bytes exactly, independent of the locale.
// "System" equals "SYSTEM", while accented letters in UTF-8 must match byte for byte.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The separator goes in front of each name once there is text, so no tab trails: "A" and "B" give
// A, tab, B. An empty list gives an empty text.
template <typename Names> std::string JoinWithTabs(const Names& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) {
            text += '\t';
        }
        text += name;
    }
    return text;
}

} // namespace

std::string GetFormatName(int format) {
    static const char* const kNames[] = {"TEXT",        "BITMAP",      "METAFILEPICT", "SYLK",
                                         "DIF",         "TIFF",        "OEMTEXT",      "DIB",
                                         "PALETTE",     "PENDATA",     "RIFF",         "WAVE",
                                         "UNICODETEXT", "ENHMETAFILE", "HDROP",        "LOCALE"};
    // Formats count from 1 and the array from 0: format 13 reads index 12, "UNICODETEXT".
    if (format >= 1 && format <= 16) {
        return kNames[format - 1];
    }
    return std::string(); // no registered clipboard formats on the bus
}

// --- items ---------------------------------------------------------------

CDDEItem::~CDDEItem() {
    // Leaves the topic's list, which holds plain pointers and would otherwise keep one to a
    // destroyed item. A topic that is destroyed first has already set m_pTopic to null.
    if (m_pTopic != nullptr) {
        (void)m_pTopic->RemoveItem(this);
    }
}

void CDDEItem::Create(const std::string& name, bool readOnly) {
    m_name = name;
    m_bReadOnly = readOnly;
}

void CDDEItem::PostAdvise() {
    // Counted before the check for a server, so the count also moves when nothing can be sent.
    // CDDEServer::PokeItem compares it before and after a poke to see whether the item has advised
    // by itself.
    ++m_nPosted;
    if (m_pTopic != nullptr && m_pTopic->GetServer() != nullptr) {
        m_pTopic->GetServer()->PostAdvise(m_pTopic, this);
    }
}

bool CDDEItem::Request(std::string& /*value*/) {
    return false;
}

platform::DdeStatus CDDEItem::Poke(const CDDEClient& /*client*/, const std::string& /*value*/) {
    return platform::DdeStatus::NotProcessed;
}

// Derived from the virtual GetFormatList, so a subclass that overrides the list changes this
// answer and with it what AddAdvise accepts.
bool CDDEItem::IsFormatSupported(int format) const {
    const std::vector<int> formats = GetFormatList();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

std::vector<int> CDDEItem::GetFormatList() const {
    return {};
}

bool CDDEItem::AddAdvise(const std::string& connection) {
    // The bus carries text: an item without a text format has nothing to send.
    if (!IsFormatSupported(kClipboardText) && !IsFormatSupported(kClipboardUnicodeText)) {
        return false;
    }
    std::lock_guard lock(m_adviseLock);
    // Entries are not merged: a client that starts two loops on the item is listed twice and has
    // to stop twice.
    m_advise.push_back(connection);
    return true;
}

bool CDDEItem::RemoveAdvise(const std::string& connection) {
    std::lock_guard lock(m_adviseLock);
    const auto found = std::find(m_advise.begin(), m_advise.end(), connection);
    if (found == m_advise.end()) {
        return false;
    }
    // Erases a single entry, so a second loop of the same connection goes on.
    m_advise.erase(found);
    return true;
}

void CDDEItem::RemoveAllAdvises(const std::string& connection) {
    std::lock_guard lock(m_adviseLock);
    m_advise.erase(std::remove(m_advise.begin(), m_advise.end(), connection), m_advise.end());
}

bool CDDEItem::HasAdvise() const {
    std::lock_guard lock(m_adviseLock);
    return !m_advise.empty();
}

// Reduces the list to one entry per connection in order of first appearance: a, b, a gives a, b. A
// client with two loops thus gets one message per change. The result is a copy, so SendAdvise
// talks to the bus without holding the lock.
std::vector<std::string> CDDEItem::GetAdviseConnections() const {
    std::lock_guard lock(m_adviseLock);
    std::vector<std::string> connections;
    for (const std::string& connection : m_advise) {
        if (std::find(connections.begin(), connections.end(), connection) == connections.end()) {
            connections.push_back(connection);
        }
    }
    return connections;
}

bool CDDEStringItem::Request(std::string& value) {
    // The hook runs before the text is read, so a subclass can bring the value up to date for this
    // very request.
    OnRequest();
    value = GetText();
    return true;
}

platform::DdeStatus CDDEStringItem::Poke(const CDDEClient& client, const std::string& value) {
    // CDDETopic::Poke checks this too; the check here covers a poke made directly on the item.
    if (IsReadOnly()) {
        return platform::DdeStatus::ReadOnly;
    }
    // Data that is no text (broken UTF-8, a NUL) would be stored damaged.
    if (platform::ToBusText(value) != value) {
        return platform::DdeStatus::NotProcessed;
    }
    // CheckPoke may change its argument, so it works on a copy, and what it leaves there is what
    // gets stored.
    std::string text = value;
    if (!CheckPoke(client, text)) {
        return platform::DdeStatus::AccessDenied;
    }
    return SetData(text) ? platform::DdeStatus::Ok : platform::DdeStatus::NotProcessed;
}

std::vector<int> CDDEStringItem::GetFormatList() const {
    return {kClipboardText, kClipboardUnicodeText};
}

bool CDDEStringItem::CheckPoke(const CDDEClient& /*client*/, std::string& /*value*/) {
    return true;
}

// Succeeds whether or not the text changed and posts no advise of its own. CDDEServer::PokeItem
// posts one afterwards, unless OnPoke or an override has already done so.
bool CDDEStringItem::SetData(const std::string& value) {
    (void)StoreText(value);
    OnPoke();
    return true;
}

void CDDEStringItem::Clear() {
    if (StoreText(std::string())) {
        PostAdvise();
    }
}

void CDDEStringItem::SetText(const std::string& text) {
    // StoreText has released the text lock by the time the advise is posted. On the serving thread
    // PostAdvise goes straight on to Request and GetText, which take the same non-recursive lock,
    // so posting from inside it would deadlock.
    if (StoreText(text)) {
        PostAdvise();
    }
}

// Returns a copy made under the lock, since another thread may replace the text at any moment.
std::string CDDEStringItem::GetText() const {
    std::lock_guard lock(m_textLock);
    return m_text;
}

// Comparison and replacement share one lock, so of two threads that store the same new text just
// one gets true and advises.
bool CDDEStringItem::StoreText(const std::string& text) {
    std::lock_guard lock(m_textLock);
    if (m_text == text) {
        return false;
    }
    m_text = text;
    return true;
}

CDDENumericItem::CDDENumericItem() {
    (void)StoreText("0");
}

void CDDENumericItem::SetValue(std::int32_t value) {
    // An empty text also reads as 0, so the number alone is not enough: after Clear, SetValue(0)
    // still has to store "0" and advise.
    if (value == GetValue() && !GetText().empty()) {
        return;
    }
    SetText(LongToText(value));
}

std::int32_t CDDENumericItem::GetValue() const {
    return TextToLong(GetText(), 0);
}

std::vector<int> CDDESystemItem::GetFormatList() const {
    return {kClipboardText, kClipboardUnicodeText};
}

// Needs the way from item to topic to server; an item that is not attached that far declines. The
// list is built anew for each request and follows the order in which the topics were added.
bool CDDESystemItem_TopicList::Request(std::string& value) {
    const CDDETopic* topic = GetTopic();
    if (topic == nullptr || topic->GetServer() == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    for (const CDDETopic* each : topic->GetServer()->GetTopics()) {
        names.push_back(each->GetName());
    }
    value = JoinWithTabs(names);
    return true;
}

// The same class serves "SysItems" and "TopicItemList", since the list depends on just the topic
// the item sits in. The item itself is part of the list.
bool CDDESystemItem_ItemList::Request(std::string& value) {
    const CDDETopic* topic = GetTopic();
    if (topic == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    for (const CDDEItem* item : topic->GetItems()) {
        names.push_back(item->GetName());
    }
    value = JoinWithTabs(names);
    return true;
}

// Collects the formats in order of first appearance. In a topic with its two own items and one
// string item, each item offers 1 and 13, and the result is TEXT, tab, UNICODETEXT.
bool CDDESystemItem_FormatList::Request(std::string& value) {
    const CDDETopic* topic = GetTopic();
    if (topic == nullptr) {
        return false;
    }
    std::vector<int> formats;
    for (const CDDEItem* item : topic->GetItems()) {
        for (int format : item->GetFormatList()) {
            // Further formats are dropped once kMaxFormats are collected.
            if (formats.size() < kMaxFormats &&
                std::find(formats.begin(), formats.end(), format) == formats.end()) {
                formats.push_back(format);
            }
        }
    }
    std::vector<std::string> names;
    for (int format : formats) {
        names.push_back(GetFormatName(format));
    }
    value = JoinWithTabs(names);
    return true;
}

// --- topics --------------------------------------------------------------

CDDETopic::~CDDETopic() {
    // The items are detached directly, because RemoveItem would erase from the list being walked.
    // It must happen here: the topic's own two items are destroyed after this body, and their
    // destructors would otherwise call back into a topic that is going away.
    for (CDDEItem* item : m_items) {
        item->m_pTopic = nullptr;
    }
    if (m_pServer != nullptr) {
        (void)m_pServer->RemoveTopic(this);
    }
}

// Adds the two generated items; as AddItem skips a pointer it already holds, a second call renames
// the topic without listing them twice.
void CDDETopic::Create(const std::string& name) {
    m_name = name;
    m_itemList.Create("TopicItemList", false);
    m_formatList.Create("Formats", false);
    (void)AddItem(&m_itemList);
    (void)AddItem(&m_formatList);
}

bool CDDETopic::AddItem(CDDEItem* item) {
    if (item == nullptr) {
        return false;
    }
    // Adding the same item again succeeds and leaves its place in the list as it was.
    if (std::find(m_items.begin(), m_items.end(), item) == m_items.end()) {
        m_items.push_back(item);
    }
    item->m_pTopic = this;
    return true;
}

// An item that is not in this list keeps its m_pTopic, so a wrong call cannot detach it from
// another topic.
bool CDDETopic::RemoveItem(CDDEItem* item) {
    const auto found = std::find(m_items.begin(), m_items.end(), item);
    if (found == m_items.end()) {
        return false;
    }
    m_items.erase(found);
    item->m_pTopic = nullptr;
    return true;
}

// The first match in list order wins, so of two items whose names differ only in case the later
// one is not reached by name.
CDDEItem* CDDETopic::FindItem(const std::string& name) const {
    for (CDDEItem* item : m_items) {
        if (EqualsIgnoringCase(item->GetName(), name)) {
            return item;
        }
    }
    return nullptr;
}

platform::DdeStatus CDDETopic::Request(const std::string& item, std::string& value) {
    CDDEItem* found = FindItem(item);
    if (found == nullptr) {
        return platform::DdeStatus::NoItem;
    }
    return found->Request(value) ? platform::DdeStatus::Ok : platform::DdeStatus::NotProcessed;
}

platform::DdeStatus CDDETopic::Request(const CDDEClient& /*client*/, const std::string& item,
                                       std::string& value) {
    // Goes through the virtual overload without a client, so a subclass that overrides that one
    // also changes what clients receive.
    return Request(item, value);
}

platform::DdeStatus CDDETopic::Poke(const CDDEClient& client, const std::string& item,
                                    const std::string& value) {
    CDDEItem* found = FindItem(item);
    if (found == nullptr) {
        return platform::DdeStatus::NoItem;
    }
    // Refused before the item's virtual Poke runs, so a subclass item need not check the flag for
    // pokes that come through the topic.
    if (found->IsReadOnly()) {
        return platform::DdeStatus::ReadOnly;
    }
    return found->Poke(client, value);
}

bool CDDETopic::Execute(const CDDEClient& /*client*/, const std::string& /*command*/) {
    return false;
}

platform::DdeStatus CDDETopic::AdviseStart(const CDDEClient& client, const std::string& item) {
    CDDEItem* found = FindItem(item);
    if (found == nullptr) {
        return platform::DdeStatus::NoItem;
    }
    // NotProcessed here means that the item exists but declined the loop, which CDDEItem does when
    // it offers no text format.
    return found->AddAdvise(client.connection) ? platform::DdeStatus::Ok
                                               : platform::DdeStatus::NotProcessed;
}

platform::DdeStatus CDDETopic::AdviseStop(const CDDEClient& client, const std::string& item) {
    CDDEItem* found = FindItem(item);
    if (found == nullptr) {
        return platform::DdeStatus::NoItem;
    }
    return found->RemoveAdvise(client.connection) ? platform::DdeStatus::Ok
                                                  : platform::DdeStatus::NotProcessed;
}

void CDDETopic::PostAdvise(CDDEItem* item) {
    if (m_pServer != nullptr) {
        m_pServer->PostAdvise(this, item);
    }
}

// --- the server ----------------------------------------------------------

CDDEServer::CDDEServer() = default;

CDDEServer::~CDDEServer() {
    // Leaves the bus first, while the topics and items that Shutdown walks through are still
    // attached.
    Shutdown();
    for (CDDETopic* topic : m_topics) {
        // Topics can outlive this body, the server's own System topic among them. With the pointer
        // cleared, their destructors do not call RemoveTopic on a server that is being destroyed.
        topic->m_pServer = nullptr;
    }
    m_topics.clear();
}

bool CDDEServer::Build() {
    if (m_bBuilt) {
        return m_bBuildResult;
    }
    // Set before OnCreate runs, so OnCreate runs at most once: after a failure, later calls return
    // the stored false and do not try again.
    m_bBuilt = true;
    CDDETopic* system = GetSystemTopic();
    system->Create("System");
    (void)AddTopic(system);
    // Added after the topic's own two items, so the System topic lists TopicItemList, Formats,
    // Topics, SysItems, followed by whatever OnCreate adds.
    m_topicsItem.Create("Topics", false);
    (void)system->AddItem(&m_topicsItem);
    m_sysItemsItem.Create("SysItems", false);
    (void)system->AddItem(&m_sysItemsItem);
    m_bBuildResult = OnCreate();
    return m_bBuildResult;
}

bool CDDEServer::Create(const std::string& serviceName, const platform::BusLocation& bus) {
    const bool built = Build();
    // Gives back the slot of an earlier Create before a new one is claimed, so a server can be
    // created again even when the table is full.
    Shutdown();
    m_strServiceName = serviceName;
    m_strLastError.clear();
    m_nSlot = DdeInstanceTable::Claim(this, DdeInstanceTable::Kind::Server);
    if (m_nSlot < 0) {
        m_strLastError = "all DDE instances of the process are in use";
        return false;
    }
    // Stored before m_bPublished is set. PostAdvise on another thread tests m_bPublished first, so
    // once it sees true it compares against the right thread.
    m_nServingThread.store(platform::CurrentThreadId());
    if (serviceName.empty()) {
        // Without a name the server holds its slot and stays unpublished: PostAdvise and
        // ProcessTransactions return without doing anything.
        return built;
    }
    const platform::Status opened = m_bus.Open(bus, serviceName);
    if (!opened) {
        m_strLastError = opened.error();
        return false;
    }
    m_bPublished.store(true);
    return built;
}

void CDDEServer::Shutdown() {
    // Cleared first, so that posts arriving from now on are dropped instead of being queued for a
    // closed bus.
    m_bPublished.store(false);
    m_bus.Close();
    {
        std::lock_guard lock(m_conversationLock);
        m_conversations.clear();
    }
    DdeInstanceTable::Release(m_nSlot);
    // Back to -1, which Release ignores. A repeated Shutdown, such as the one in the destructor,
    // then cannot free a slot that another instance has taken meanwhile.
    m_nSlot = -1;
    for (CDDETopic* topic : m_topics) {
        for (CDDEItem* item : topic->GetItems()) {
            // Each advise list is cleared under its item's own lock, because other threads may be
            // asking HasAdvise.
            std::lock_guard lock(item->m_adviseLock);
            item->m_advise.clear();
        }
    }
    std::lock_guard lock(m_pendingLock);
    m_pendingAdvises.clear();
}

CDDETopic* CDDEServer::FindTopic(const std::string& name) const {
    for (CDDETopic* topic : m_topics) {
        if (EqualsIgnoringCase(topic->GetName(), name)) {
            return topic;
        }
    }
    return nullptr;
}

bool CDDEServer::AddTopic(CDDETopic* topic) {
    if (topic == nullptr) {
        return false;
    }
    // Adding a topic twice keeps one entry, so "Topics" does not name it twice.
    if (std::find(m_topics.begin(), m_topics.end(), topic) == m_topics.end()) {
        m_topics.push_back(topic);
    }
    topic->m_pServer = this;
    return true;
}

bool CDDEServer::RemoveTopic(CDDETopic* topic) {
    const auto found = std::find(m_topics.begin(), m_topics.end(), topic);
    if (found == m_topics.end()) {
        return false;
    }
    // Only the link is cut; the topic itself belongs to whoever built it.
    m_topics.erase(found);
    topic->m_pServer = nullptr;
    return true;
}

bool CDDEServer::OnServingThread() const {
    return platform::CurrentThreadId() == m_nServingThread.load();
}

// Posts without an advised client end here at little cost, so items may post on each change.
void CDDEServer::PostAdvise(CDDETopic* topic, CDDEItem* item) {
    if (topic == nullptr || item == nullptr || !m_bPublished.load() || !item->HasAdvise()) {
        return;
    }
    // The bus is served on one thread, so a post from any other is queued for ProcessTransactions.
    // The queue holds a pair of topic and item once: ten changes before the next processing lead
    // to one message.
    if (!OnServingThread()) {
        std::lock_guard lock(m_pendingLock);
        const std::pair<CDDETopic*, CDDEItem*> entry{topic, item};
        if (std::find(m_pendingAdvises.begin(), m_pendingAdvises.end(), entry) ==
            m_pendingAdvises.end()) {
            m_pendingAdvises.push_back(entry);
        }
        return;
    }
    SendAdvise(topic, item);
}

void CDDEServer::SendAdvise(CDDETopic* topic, CDDEItem* item) {
    std::string value;
    // The value is fetched at sending time, not when the advise was posted, so a queued advise
    // carries the newest text. It is fetched once, and all clients of this round get the same
    // text.
    if (!item->Request(value)) {
        return;
    }
    for (const std::string& connection : item->GetAdviseConnections()) {
        // A client that left meanwhile is told nothing; its loops end when
        // the bus reports it gone.
        (void)m_bus.SendChanged(connection, topic->GetName(), item->GetName(), value);
    }
}

bool CDDEServer::ProcessTransactions() {
    if (!m_bPublished.load()) {
        return false;
    }
    std::vector<std::pair<CDDETopic*, CDDEItem*>> pending;
    {
        std::lock_guard lock(m_pendingLock);
        // Swapping empties the queue under a short lock. The sending below runs item code that may
        // post again, and such a post must be able to take this lock; it then waits for the next
        // call.
        pending.swap(m_pendingAdvises);
    }
    for (const auto& [topic, item] : pending) {
        SendAdvise(topic, item);
    }
    const int handled = m_bus.Process(kMaxTransactionsPerCall);
    // A broken connection shows only after processing. Clearing the flag makes later calls return
    // false at once and drops further posts until Create publishes the service again.
    if (!m_bus.IsOpen()) {
        m_bPublished.store(false);
        m_strLastError = "CDDEServer::ProcessTransactions: the bus connection broke";
    }
    // Sent advises count as work too, so a loop that runs until this returns false picks up what
    // was queued meanwhile.
    return handled > 0 || !pending.empty();
}

int CDDEServer::GetTimeoutMs() const {
    {
        std::lock_guard lock(m_pendingLock);
        if (!m_pendingAdvises.empty()) {
            // Advises are waiting, so a poll with this timeout returns at once instead of sleeping
            // on an idle bus.
            return 0;
        }
    }
    return m_bus.GetTimeoutMs();
}

platform::DdeStatus CDDEServer::PokeItem(const CDDEClient& client, CDDETopic* topic,
                                         const std::string& item, const std::string& value) {
    CDDEItem* found = topic->FindItem(item);
    if (found == nullptr) {
        return platform::DdeStatus::NoItem;
    }
    // Compared after the poke. If the item's OnPoke calls SetText with a different text, the count
    // goes from, say, 4 to 5 and nothing more is posted; if it is still 4, the advise is posted
    // below.
    const std::uint32_t posted = found->GetPostCount();
    const platform::DdeStatus status = topic->Poke(client, item, value);
    // The clients hear of an accepted poke once, also of an unchanged
    // value; not of the server's own, as with a DDE conversation with itself.
    if (status == platform::DdeStatus::Ok && !client.self && found->GetPostCount() == posted) {
        found->PostAdvise();
    }
    return status;
}

bool CDDEServer::HasTopic(const std::string& topic) {
    return FindTopic(topic) != nullptr;
}

std::vector<std::string> CDDEServer::ListTopics() {
    std::vector<std::string> names;
    for (const CDDETopic* topic : m_topics) {
        names.push_back(topic->GetName());
    }
    return names;
}

platform::DdeStatus CDDEServer::ListItems(const platform::DdeBusCaller& caller,
                                          const std::string& topic,
                                          std::vector<std::string>& items) {
    // An empty topic name asks for the items of the System topic. Such a query opens no
    // conversation, as the check below leaves it out.
    const CDDETopic* found = topic.empty() ? GetSystemTopic() : FindTopic(topic);
    if (found == nullptr) {
        return platform::DdeStatus::NoTopic;
    }
    if (!topic.empty()) {
        OnConnectConfirm(caller, found);
    }
    for (const CDDEItem* item : found->GetItems()) {
        // Appended to the caller's list, which is not emptied first.
        items.push_back(item->GetName());
    }
    return platform::DdeStatus::Ok;
}

platform::DdeStatus CDDEServer::Request(const platform::DdeBusCaller& caller,
                                        const std::string& topic, const std::string& item,
                                        std::string& value) {
    CDDETopic* found = FindTopic(topic);
    if (found == nullptr) {
        return platform::DdeStatus::NoTopic;
    }
    // Recorded before the item is looked up, so a request for an unknown item still opens the
    // conversation, while an unknown topic has returned above without one.
    OnConnectConfirm(caller, found);
    return found->Request(CDDEClient{caller.connection, caller.self}, item, value);
}

platform::DdeStatus CDDEServer::Poke(const platform::DdeBusCaller& caller, const std::string& topic,
                                     const std::string& item, const std::string& value) {
    CDDETopic* found = FindTopic(topic);
    if (found == nullptr) {
        return platform::DdeStatus::NoTopic;
    }
    OnConnectConfirm(caller, found);
    // Goes through PokeItem rather than directly to the topic, so that the advise after an
    // accepted poke is included.
    return PokeItem(CDDEClient{caller.connection, caller.self}, found, item, value);
}

platform::DdeStatus CDDEServer::Execute(const platform::DdeBusCaller& caller,
                                        const std::string& topic, const std::string& command) {
    CDDETopic* found = FindTopic(topic);
    if (found == nullptr) {
        return platform::DdeStatus::NoTopic;
    }
    OnConnectConfirm(caller, found);
    // The topic answers just yes or no, so any refusal reaches the client as NotProcessed.
    return found->Execute(CDDEClient{caller.connection, caller.self}, command)
               ? platform::DdeStatus::Ok
               : platform::DdeStatus::NotProcessed;
}

platform::DdeStatus CDDEServer::Advise(const platform::DdeBusCaller& caller,
                                       const std::string& topic, const std::string& item, bool on) {
    CDDETopic* found = FindTopic(topic);
    if (found == nullptr) {
        return platform::DdeStatus::NoTopic;
    }
    OnConnectConfirm(caller, found);
    const CDDEClient client{caller.connection, caller.self};
    // A start or stop for an unknown item gives NoItem; a stop without a running loop gives
    // NotProcessed.
    return on ? found->AdviseStart(client, item) : found->AdviseStop(client, item);
}

void CDDEServer::OnConnectionGone(const std::string& connection) {
    // The loops go first, so no later change is sent to the connection that left. Each
    // RemoveAllAdvises takes its item's lock by itself.
    for (CDDETopic* topic : m_topics) {
        for (CDDEItem* item : topic->GetItems()) {
            item->RemoveAllAdvises(connection);
        }
    }
    std::lock_guard lock(m_conversationLock);
    std::erase_if(m_conversations, [&](const CDDEServerConversation& conversation) {
        return conversation.connection == connection;
    });
}

void CDDEServer::OnConnectConfirm(const platform::DdeBusCaller& caller, const CDDETopic* topic) {
    std::lock_guard lock(m_conversationLock);
    for (const CDDEServerConversation& conversation : m_conversations) {
        if (conversation.connection == caller.connection &&
            conversation.topic == topic->GetName()) {
            return;
        }
    }
    m_conversations.push_back({caller.connection, topic->GetName()});
}

std::vector<CDDEServerConversation> CDDEServer::GetConversations() const {
    std::lock_guard lock(m_conversationLock);
    return m_conversations;
}

// Ignores case in the topic, as FindTopic does, while the connection must match exactly.
bool CDDEServer::FindConversation(const std::string& connection, const std::string& topic) const {
    std::lock_guard lock(m_conversationLock);
    return std::any_of(m_conversations.begin(), m_conversations.end(),
                       [&](const CDDEServerConversation& conversation) {
                           return conversation.connection == connection &&
                                  EqualsIgnoringCase(conversation.topic, topic);
                       });
}

bool CDDEServer::DisconnectConversation(const std::string& connection, const std::string& topic) {
    // FindConversation takes and releases the conversation lock itself, so the lock is taken again
    // only further down; holding it across this call would deadlock.
    if (!FindConversation(connection, topic)) {
        return false;
    }
    // The topic may have been removed since the conversation began; the entry is then still erased
    // below.
    if (CDDETopic* found = FindTopic(topic); found != nullptr) {
        for (CDDEItem* item : found->GetItems()) {
            item->RemoveAllAdvises(connection);
        }
    }
    std::lock_guard lock(m_conversationLock);
    std::erase_if(m_conversations, [&](const CDDEServerConversation& conversation) {
        return conversation.connection == connection &&
               EqualsIgnoringCase(conversation.topic, topic);
    });
    return true;
}

void CDDEServer::DisconnectAll() {
    // Walks a copy, because each DisconnectConversation takes the lock and erases from the list
    // itself. A client that calls again later simply opens a new conversation.
    for (const CDDEServerConversation& conversation : GetConversations()) {
        (void)DisconnectConversation(conversation.connection, conversation.topic);
    }
}
