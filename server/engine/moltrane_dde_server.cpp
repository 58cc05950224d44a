// The engine's DDE service: the item table of its five topics, the command
// execution of the System topic, and the poke reactions with their rights.
#include "server/engine/moltrane_dde_server.h"

#include <functional>
#include <utility>

#include "platform/dde_bus_server.h"

#include "base/caught_exception.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/engine/client_ids.h"
#include "server/engine/command_handler.h"
#include "server/engine/page_engine.h"
#include "server/xml/xml_document.h"

namespace {

// Picks the item class for a row: Number makes a CDDENumericItem, Text a CDDEStringItem. Both are
// kept as CDDEStringItem pointers, so later code handles them alike.
enum class Kind { Text, Number };

// One item of a topic table. A row that leaves out pokeable describes a read-only item, so write
// access has to be spelled out.
struct ItemRow {
    const char* name;
    Kind kind;
    bool pokeable = false;
};

// The order of the rows matters: the same table first makes the items and later names them by
// index.
constexpr ItemRow kSetupItems[] = {
    {"LastChange", Kind::Text}, {"Receivers", Kind::Text}, {"Groups", Kind::Text},
    {"Targets", Kind::Text},    {"Messages", Kind::Text},  {"VoiceMessages", Kind::Text},
};
constexpr ItemRow kJobItems[] = {
    {"Count", Kind::Number}, {"State", Kind::Number},    {"StateText", Kind::Text},
    {"Next", Kind::Text},    {"CallIdList", Kind::Text},
};
constexpr ItemRow kLogItems[] = {
    {"Count", Kind::Number},
    {"Last", Kind::Text},
    {"SignedIdList", Kind::Text},
};
// Id and Index are the pokeable items of their own classes.
constexpr ItemRow kCallInfoItems[] = {
    {"Id", Kind::Text, true},
    {"ClientId", Kind::Text},
    {"Index", Kind::Number, true},
    {"Priority", Kind::Number},
    {"Receiver", Kind::Text},
    {"ReceiverType", Kind::Number},
    {"Group", Kind::Text},
    {"GroupType", Kind::Number},
    {"MessageText", Kind::Text},
    {"MessageNumeric", Kind::Text},
    {"SignCode", Kind::Text},
    {"IsSigned", Kind::Number},
    {"Trigger", Kind::Text},
    {"SignSource", Kind::Text},
    {"CurrentState", Kind::Number},
    {"Done", Kind::Number},
    {"LastResultCode", Kind::Number},
    {"SendTime", Kind::Text},
    {"SendCount", Kind::Number},
    {"TotalChargeUnits", Kind::Number},
    {"RemoteNumber", Kind::Text},
    {"RemoteId", Kind::Text},
    {"NextAction", Kind::Text},
    {"CallDeadline", Kind::Text},
    {"SignDeadline", Kind::Text},
    {"DoneTime", Kind::Text},
    {"TotalOnlineTime", Kind::Number},
};

// Makes one unnamed item per row, so that items[i] belongs to rows[i]. AddItems relies on that
// pairing and must get the same table.
template <std::size_t N>
void MakeItems(const ItemRow (&rows)[N], std::vector<std::unique_ptr<CDDEStringItem>>& items) {
    for (const ItemRow& row : rows) {
        items.push_back(row.kind == Kind::Number ? std::make_unique<CDDENumericItem>()
                                                 : std::make_unique<CDDEStringItem>());
    }
}

// Names the items made earlier and hangs them into their topic. The vector must hold at least N
// items, because the loop indexes it by the table's size without a check.
template <std::size_t N>
void AddItems(CDDEServer& server, CDDETopic& topic, const char* name, const ItemRow (&rows)[N],
              std::vector<std::unique_ptr<CDDEStringItem>>& items) {
    for (std::size_t i = 0; i < N; ++i) {
        // Create takes a read-only flag, the opposite of pokeable: Id with pokeable true is
        // created with false, ClientId with true.
        items[i]->Create(rows[i].name, !rows[i].pokeable);
    }
    topic.Create(name);
    (void)server.AddTopic(&topic);
    for (auto& item : items) {
        (void)topic.AddItem(item.get());
    }
}

// Common end of both refusal paths, Authorize and Allows. The mask is tested first, so nothing is
// formatted while the category is off.
void TraceRefusal(CPageEngine& engine, const std::string& clientText) {
    if ((TraceGetMask() & CPageEngine::kTraceCategory) == 0) {
        return;
    }
    TraceCategoryPrintf(CPageEngine::kTraceCategory, "%s: DDE poke refused: %s\n",
                        engine.GetEngineName().c_str(), clientText.c_str());
}

} // namespace

// --- the System topic ----------------------------------------------------

bool CMoltraneSystemTopic::Execute(const CDDEClient& client, const std::string& command) {
    // Builds the client text from service and topic, with kServiceName standing in while the
    // service has no name yet. The answer kind stays at its default, Execute, so an empty reply
    // counts as not processed.
    return ExecuteCommandText(m_owner.GetServiceName().empty()
                                  ? std::string(CMoltraneDdeServer::kServiceName) + "|" + GetName()
                                  : m_owner.GetServiceName() + "|" + GetName(),
                              command, client.connection);
}

platform::DdeStatus CMoltraneSystemTopic::Request(const CDDEClient& client, const std::string& item,
                                                  std::string& value) {
    // Result is recognised by the address of the found item, which leaves the matching of names to
    // FindItem. Other items, unknown names and connections without a reply of their own fall
    // through to the plain Request.
    if (CDDEItem* found = FindItem(item); found == &m_owner.ResultItem()) {
        // Held until the text is copied out, since another command or ForgetClient may change the
        // map entry.
        const std::lock_guard lock(m_resultLock);
        if (const auto own = m_clientResults.find(client.connection);
            own != m_clientResults.end()) {
            value = own->second;
            return platform::DdeStatus::Ok;
        }
    }
    return CDDETopic::Request(item, value);
}

// Erasing a connection that ran no command does nothing, so the caller need not know whether there
// is an entry.
void CMoltraneSystemTopic::ForgetClient(const std::string& connection) {
    const std::lock_guard lock(m_resultLock);
    m_clientResults.erase(connection);
}

std::size_t CMoltraneSystemTopic::GetClientResultCount() const {
    const std::lock_guard lock(m_resultLock);
    return m_clientResults.size();
}

// Runs a command under a temporary client id and delivers the reply in one of three ways: later,
// when a remote server must answer first; now, with the bus answer held for the journal; or now,
// with the return value as the answer. Both exits release the client id.
bool CMoltraneSystemTopic::ExecuteCommandText(const std::string& clientText,
                                              const std::string& commandText,
                                              const std::string& connection, DdeAnswer answer) {
    CPageEngine& engine = m_owner.GetEngine();
    const std::uint32_t clientId = engine.NewClientId(ClientKind::Dde);
    const std::string clientName = CClientIds::GetClientName(clientId, clientText);
    CDDEStringItem& result = m_owner.ResultItem();
    // Emptied before the command runs, so that the previous reply does not stand in Result while
    // this one is still pending or after it failed.
    result.Clear();
    CDurableReplies& replies = engine.GetDurableReplies();
    // Must be taken before the command runs: together with the second Mark below it brackets what
    // the command wrote to the journal.
    const CDurableReplies::Sequence before = replies.Mark();
    std::string reply;
    std::shared_ptr<CAwaitedReply> awaited;
    try {
        // The scope has to surround ExecuteCommand. Finish then tells whether the reply is still
        // to come from the remote link; if not, awaited stays null.
        CRemoteLink::Awaiting scope(engine.GetRemoteLink());
        reply = engine.ExecuteCommand(clientId, clientName, commandText);
        awaited = scope.Finish(reply);
    } catch (...) {
        // Finish can throw after reply was already filled, so both results are reset and the
        // command counts as failed as a whole. The code below still runs and releases the client
        // id.
        TraceCaughtException("CMoltraneSystemTopic::ExecuteCommandText", "the command failed");
        reply.clear(); // reported as not processed
        awaited.reset();
    }
    // The answer that the command was taken leaves once what it wrote to
    // the journal is on disk, after the connection's earlier answers.
    const std::uint64_t key = CDurableReplies::ClientKey(
        CDurableReplies::Road::Dde,
        std::hash<std::string>{}(connection.empty() ? clientText : connection));
    const CDurableReplies::Sequence needed = CDurableReplies::Needed(before, replies.Mark());
    if (awaited != nullptr) {
        // The result item and the answer once the remote server answered.
        std::shared_ptr<platform::DdeDeferredAnswer> deferred = platform::DeferDdeAnswer();
        // Runs after this method has returned, so the locals it needs are captured by copy. The
        // exception is result, a reference to the owner's item, which stays valid without the
        // stack frame.
        replies.Reply(key, needed, awaited, [this, &result, deferred, awaited, answer, connection] {
            const std::string text = awaited->Text();
            result.SetText(text);
            if (!connection.empty()) {
                const std::lock_guard lock(m_resultLock);
                m_clientResults[connection] = text;
            }
            // Without a deferred answer there is nothing to complete; the item and the
            // connection's own reply are still set.
            if (deferred != nullptr) {
                // A poke is completed with Ok even for an empty text, in line with SetData, which
                // accepts whatever the reply. An execute with an empty text ends as NotProcessed.
                deferred->Complete(answer == DdeAnswer::Poke || !text.empty()
                                       ? platform::DdeStatus::Ok
                                       : platform::DdeStatus::NotProcessed);
            }
        });
        // The callback does not use the client id, so it can go back before the remote answer
        // arrives. The true returned next says that the command was taken, not that its reply is
        // known.
        engine.ReleaseClientId(clientId);
        return true;
    }
    // Even a command that wrote nothing, with needed at 0, must queue when the key still holds
    // earlier answers; otherwise its answer would overtake them.
    if (needed != 0 || replies.IsHeld(key)) {
        // When no answer can be deferred, nothing is queued and the return value alone decides the
        // acknowledgement.
        if (std::shared_ptr<platform::DdeDeferredAnswer> deferred = platform::DeferDdeAnswer()) {
            const platform::DdeStatus status = answer == DdeAnswer::Poke || !reply.empty()
                                                   ? platform::DdeStatus::Ok
                                                   : platform::DdeStatus::NotProcessed;
            replies.Reply(key, needed, [deferred, status] { deferred->Complete(status); });
        }
    }
    // Only the bus answer waits for the disk. Result and the connection's own copy take the reply
    // at once.
    result.SetText(reply);
    if (!connection.empty()) {
        const std::lock_guard lock(m_resultLock);
        m_clientResults[connection] = reply;
    }
    engine.ReleaseClientId(clientId);
    return !reply.empty();
}

// --- pokes and their rights ----------------------------------------------

bool CMoltranePokeGuard::Authorize(const std::string& clientText, std::string& value) {
    // A client id is taken just for this check and released on both outcomes. AuthenticateText
    // works on value itself, so what the item stores afterwards is the text without its password.
    CPageEngine& engine = m_server.GetEngine();
    const std::uint32_t clientId = engine.NewClientId(ClientKind::Dde);
    const std::string clientName = CClientIds::GetClientName(clientId, clientText);
    const std::optional<CommandCaller> caller =
        engine.GetCommandHandler().AuthenticateText(clientId, clientName, value);
    // The right is asked for only when authentication gave a caller; a wrong password therefore
    // ends here without reaching MayRun.
    const bool allowed = caller.has_value() && engine.MayRun(*caller, m_word, m_right);
    engine.ReleaseClientId(clientId);
    if (!allowed) {
        TraceRefusal(engine, clientText);
    }
    return allowed;
}

// Needs neither a new client id nor the value, because the caller was identified when its command
// was taken. The right asked for is the same as for a poke over the bus.
bool CMoltranePokeGuard::Allows(const CommandCaller& caller) {
    const bool allowed = m_server.GetEngine().MayRun(caller, m_word, m_right);
    if (!allowed) {
        TraceRefusal(m_server.GetEngine(), caller.clientName);
    }
    return allowed;
}

template <typename Item>
bool CMoltraneGuardedItem<Item>::CheckPoke(const CDDEClient& /*client*/, std::string& value) {
    return Authorize(m_server.PokeClientText(*this), value);
}

// The connection is noted here because SetData receives only the value. SetData takes it out
// again, so it serves a single poke.
bool CMoltraneSystemItemCommand::CheckPoke(const CDDEClient& client, std::string& value) {
    m_pokingConnection = client.connection;
    return CDDEStringItem::CheckPoke(client, value);
}

// Two forms of the text are in use: the item stores it without the password, while the command
// gets the value unchanged, since it does its own password check.
bool CMoltraneSystemItemCommand::SetData(const std::string& value) {
    // The value stays readable by every client: never with the password.
    (void)StoreText(WithoutCommandPassword(value));
    OnPoke();
    // A poke over the bus passed CheckPoke just before; the assignment form
    // of a command comes without one.
    const std::string connection = std::exchange(m_pokingConnection, std::string());
    (void)m_server.GetMoltraneSystemTopic().ExecuteCommandText(
        m_server.PokeClientText(*this), value, connection, CMoltraneSystemTopic::DdeAnswer::Poke);
    return true;
}

CMoltraneCallSystemItemShift::CMoltraneCallSystemItemShift(CMoltraneDdeServer& server)
    : CMoltraneGuardedItem<CDDENumericItem>(server, "shift", CommandRight::SetShift) {}

// Replaces the usual order of store, then react: the engine decides first. A refused shift returns
// before OnPoke, and the item is left untouched.
bool CMoltraneCallSystemItemShift::SetData(const std::string& value) {
    // The engine publishes the accepted shift into this item itself.
    if (!m_server.GetEngine().SetCurrentShift(TextToLong(value, 0))) {
        return false;
    }
    OnPoke();
    return true;
}

template <typename Item>
CMoltraneBarringItem<Item>::CMoltraneBarringItem(CMoltraneDdeServer& server)
    : CMoltraneGuardedItem<Item>(server, "barring", CommandRight::GeneralSettings) {}

template <typename Item> void CMoltraneBarringItem<Item>::OnPoke() {
    // The event carries the texts of all three barring items, whichever one was poked. The this->
    // is required, as m_server comes from a base that depends on the template parameter.
    this->m_server.PostBarringChangedEvent();
}

CMoltraneCallSystemItemPortLock::CMoltraneCallSystemItemPortLock(CMoltraneDdeServer& server)
    : CMoltraneGuardedItem<CDDENumericItem>(server, "portlock", CommandRight::Lines) {}

template <typename Item>
CMoltraneCallInfoItem<Item>::CMoltraneCallInfoItem(CMoltraneDdeServer& server)
    : CMoltraneGuardedItem<Item>(server, "callinfo", CommandRight::CallInformation) {}

template <typename Item> void CMoltraneCallInfoItem<Item>::OnPoke() {
    this->m_server.RefreshCallInfo();
}

// The member bodies of these templates exist only in this source file, so the classes used
// elsewhere must be instantiated here. A further item type needs its own line, or it will not
// link.
template class CMoltraneGuardedItem<CDDEStringItem>;
template class CMoltraneGuardedItem<CDDENumericItem>;
template class CMoltraneBarringItem<CDDEStringItem>;
template class CMoltraneBarringItem<CDDENumericItem>;
template class CMoltraneCallInfoItem<CDDEStringItem>;
template class CMoltraneCallInfoItem<CDDENumericItem>;

// --- the server ----------------------------------------------------------

CMoltraneDdeServer::CMoltraneDdeServer(CPageEngine& engine)
    : m_engine(engine), m_systemTopic(*this), m_shift(*this), m_command(*this),
      m_barringActive(*this), m_barringLevel(*this), m_barringDelay(*this), m_portLock(*this) {
    // The members above received *this while the server was still under construction; their
    // constructors merely keep the reference. The items made here have no names until OnCreate.
    MakeItems(kSetupItems, m_setupItems);
    MakeItems(kJobItems, m_jobItems);
    MakeItems(kLogItems, m_logItems);
    // MakeItems cannot serve this table, because the pokeable items need their own classes and the
    // server. Id (Text, pokeable) becomes a CMoltraneCallInfoItemId, Index (Number, pokeable) a
    // CMoltraneCallInfoItemIndex, Priority a plain numeric item.
    for (const ItemRow& row : kCallInfoItems) {
        if (row.pokeable && row.kind == Kind::Text) {
            m_callInfoItems.push_back(std::make_unique<CMoltraneCallInfoItemId>(*this));
        } else if (row.pokeable) {
            m_callInfoItems.push_back(std::make_unique<CMoltraneCallInfoItemIndex>(*this));
        } else if (row.kind == Kind::Number) {
            m_callInfoItems.push_back(std::make_unique<CDDENumericItem>());
        } else {
            m_callInfoItems.push_back(std::make_unique<CDDEStringItem>());
        }
    }
    // Every member is in place: the topics and items hold values from now on.
    (void)Build();
}

// The items are members of this class and are destroyed before the base destructor runs, so the
// shutdown cannot be left to the base.
CMoltraneDdeServer::~CMoltraneDdeServer() {
    // Off the bus before any item goes.
    Shutdown();
}

bool CMoltraneDdeServer::OnCreate() {
    // The System items are members of differing classes, so the table refers to them through their
    // common base. Its flag is readOnly, the reverse of pokeable in ItemRow.
    struct SystemRow {
        CDDEItem* item;
        const char* name;
        bool readOnly;
    };
    const SystemRow systemItems[] = {
        {&m_deviceState, "DeviceState", true},    {&m_shift, "Shift", false},
        {&m_command, "Command", false},           {&m_barringActive, "BarringActive", false},
        {&m_barringLevel, "BarringLevel", false}, {&m_barringDelay, "BarringDelay", false},
        {&m_portLock, "PortLock", false},         {&m_result, "Result", true},
        {&m_lineState, "LineState", true},        {&m_extAppInstalled, "ExtAppInstalled", true},
        {&m_extAppState, "ExtAppState", true},
    };
    for (const SystemRow& row : systemItems) {
        row.item->Create(row.name, row.readOnly);
        (void)m_systemTopic.AddItem(row.item);
    }
    AddItems(*this, m_setupTopic, "Setup", kSetupItems, m_setupItems);
    AddItems(*this, m_jobTopic, "Job", kJobItems, m_jobItems);
    AddItems(*this, m_logTopic, "Log", kLogItems, m_logItems);
    AddItems(*this, m_callInfoTopic, "CallInfo", kCallInfoItems, m_callInfoItems);
    return true;
}

// Drops the connection's stored reply as well; otherwise the map would keep an entry for each
// departed client that ran a command.
void CMoltraneDdeServer::OnConnectionGone(const std::string& connection) {
    CDDEServer::OnConnectionGone(connection);
    m_systemTopic.ForgetClient(connection);
}

// The engine's way in: it checks neither the read-only flag nor a right, and so can fill items
// that clients may only read.
bool CMoltraneDdeServer::SetItemText(const std::string& topic, const std::string& item,
                                     const std::string& text) {
    CDDETopic* found = FindTopic(topic);
    auto* target =
        found != nullptr ? dynamic_cast<CDDEStringItem*>(found->FindItem(item)) : nullptr;
    // An unknown topic, an unknown item and an item that holds no text all arrive here as null.
    if (target == nullptr) {
        return false;
    }
    target->SetText(text);
    return true;
}

std::optional<std::string> CMoltraneDdeServer::GetItemText(const std::string& topic,
                                                           const std::string& item) const {
    const CDDETopic* found = FindTopic(topic);
    const auto* target =
        found != nullptr ? dynamic_cast<const CDDEStringItem*>(found->FindItem(item)) : nullptr;
    if (target == nullptr) {
        return std::nullopt;
    }
    return target->GetText();
}

std::string CMoltraneDdeServer::AssignSystemItem(const CommandCaller& caller,
                                                 const std::string& item,
                                                 const std::string& value) {
    return AssignItem(caller, m_systemTopic, item, value);
}

std::string CMoltraneDdeServer::AssignValue(const CommandCaller& caller, const std::string& topic,
                                            const std::string& item, const std::string& value) {
    CDDETopic* found = FindTopic(topic);
    // An unknown topic gives the same empty reply as a refused assignment.
    return found != nullptr ? AssignItem(caller, *found, item, value) : std::string();
}

// Checks first that the item exists and is writable, then the caller's right, and only then sets
// the value. SetData brings the same reaction as a poke.
std::string CMoltraneDdeServer::AssignItem(const CommandCaller& caller, CDDETopic& topic,
                                           const std::string& item, const std::string& value) {
    auto* target = dynamic_cast<CDDEStringItem*>(topic.FindItem(item));
    if (target == nullptr || target->IsReadOnly()) {
        return std::string();
    }
    // A cast across to the guard base finds out whether the item has a right to check. Command has
    // no guard and passes on to SetData, where the command it runs does the checking.
    if (auto* guard = dynamic_cast<CMoltranePokeGuard*>(target);
        guard != nullptr && !guard->Allows(caller)) {
        return std::string();
    }
    const std::uint32_t posted = target->GetPostCount();
    if (!target->SetData(value)) {
        return std::string();
    }
    // Tells the advise loops unless SetData already did: with a count of 7 before and 8 after
    // nothing more is sent, with 7 and 7 the post is made here.
    if (target->GetPostCount() == posted) {
        target->PostAdvise();
    }
    return "1";
}

void CMoltraneDdeServer::PostBarringChangedEvent() {
    CXmlDocument document("PageEvent");
    (void)document.SetAttribute("", "Type", "BarringChanged");
    (void)document.SetElementText("Active", m_barringActive.GetText());
    (void)document.SetElementText("Level", m_barringLevel.GetText());
    (void)document.SetElementText("Delay", m_barringDelay.GetText());
    m_engine.PostEvent(std::string(), document.GetXml());
}

void CMoltraneDdeServer::RefreshCallInfo() {
    // Calling an empty std::function would throw, and a poke may come before a refresh is
    // installed.
    if (m_callInfoRefresh) {
        m_callInfoRefresh();
    }
}

// Uses the same fallback name as Execute. An item that is in no topic still gives a usable text,
// such as "Moltrane|!Shift".
std::string CMoltraneDdeServer::PokeClientText(const CDDEItem& item) const {
    const std::string service = GetServiceName().empty() ? kServiceName : GetServiceName();
    const CDDETopic* topic = item.GetTopic();
    return service + "|" + (topic != nullptr ? topic->GetName() : std::string()) + "!" +
           item.GetName();
}
