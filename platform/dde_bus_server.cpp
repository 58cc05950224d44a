// The DDE bus server: the objects "/" and /topic/TOPIC with the DDE
// interface, their methods mapped onto the handler, the watch for
// connections that leave the bus, and the addressed Changed signals.
#include "platform/dde_bus_server.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus_names.h"

namespace platform {

struct DdeBusServer::Bindings {
    IDdeBusHandler* handler = nullptr;
    std::string uniqueName;
    sd_bus_slot* root = nullptr;
    sd_bus_slot* topics = nullptr;
    sd_bus_slot* enumerator = nullptr;
    sd_bus_slot* gone = nullptr;

    Bindings() = default;
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;
    ~Bindings() {
        for (sd_bus_slot* slot : {root, topics, enumerator, gone}) {
            if (slot != nullptr) {
                sd_bus_slot_unref(slot);
            }
        }
    }
};

namespace {

using Bindings = DdeBusServer::Bindings;

int ReplyError(sd_bus_error* error, DdeStatus status, const char* text) {
    return sd_bus_error_set(error, DdeErrorName(status), text);
}

// The topic of the called object; the empty name for "/".
std::string CalledTopic(sd_bus_message* message) {
    const char* path = sd_bus_message_get_path(message);
    std::optional<std::string> topic = DdeTopicFromObjectPath(path != nullptr ? path : "");
    return topic.value_or(std::string());
}

DdeBusCaller CallerOf(sd_bus_message* message, const Bindings& bindings) {
    const char* sender = sd_bus_message_get_sender(message);
    DdeBusCaller caller;
    caller.connection = sender != nullptr ? sender : "";
    caller.self = !caller.connection.empty() && caller.connection == bindings.uniqueName;
    return caller;
}

// The group besides the server's own user whose members may change items
// and run commands.
constexpr const char* kChangeGroup = "moltrane";

// Pokes and executes change the plant and run commands: besides the bus
// policy, they are taken only from the server's user and the group, as the
// bus daemon vouches for the sender.
bool SenderMayChange(sd_bus_message* message, const Bindings& bindings) {
    return CallerOf(message, bindings).self || IsSenderOwnUserOrGroup(message, kChangeGroup);
}

int ReplyStrings(sd_bus_message* message, const std::vector<std::string>& texts) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(message, &reply);
    if (result < 0) {
        return result;
    }
    result = sd_bus_message_open_container(reply, 'a', "s");
    for (std::size_t i = 0; result >= 0 && i < texts.size(); ++i) {
        result = sd_bus_message_append_basic(reply, 's', ToBusText(texts[i]).c_str());
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(reply);
    }
    if (result >= 0) {
        result = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return result;
}

// Every handler call is fenced: nothing thrown crosses into sd-bus.
template <typename Work> int Guarded(sd_bus_error* error, Work work) {
    try {
        return work();
    } catch (const std::exception& exception) {
        return ReplyError(error, DdeStatus::Failed, exception.what());
    } catch (...) {
        return ReplyError(error, DdeStatus::Failed, "the server failed");
    }
}

class DeferredAnswer final : public DdeDeferredAnswer {
public:
    DeferredAnswer(sd_bus_message* message, std::string what)
        : m_message(sd_bus_message_ref(message)), m_what(std::move(what)) {}
    DeferredAnswer(const DeferredAnswer&) = delete;
    DeferredAnswer& operator=(const DeferredAnswer&) = delete;
    ~DeferredAnswer() override {
        if (!m_completed) {
            Complete(DdeStatus::Failed);
        }
        sd_bus_message_unref(m_message);
    }
    void Complete(DdeStatus status) override {
        if (m_completed) {
            return;
        }
        m_completed = true;
        if (status == DdeStatus::Ok) {
            (void)sd_bus_reply_method_return(m_message, "");
            return;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        (void)ReplyError(&error, status, m_what.c_str());
        (void)sd_bus_reply_method_error(m_message, &error);
        sd_bus_error_free(&error);
    }

private:
    sd_bus_message* m_message;
    std::string m_what;
    bool m_completed = false;
};

// The execute or poke a handler runs in, for DeferDdeAnswer.
struct CurrentChange {
    sd_bus_message* message = nullptr;
    const char* what = "";
    std::shared_ptr<DdeDeferredAnswer> deferred;
};
thread_local CurrentChange* t_currentChange = nullptr;

class CurrentChangeScope {
public:
    explicit CurrentChangeScope(CurrentChange& change) : m_previous(t_currentChange) {
        t_currentChange = &change;
    }
    CurrentChangeScope(const CurrentChangeScope&) = delete;
    CurrentChangeScope& operator=(const CurrentChangeScope&) = delete;
    ~CurrentChangeScope() { t_currentChange = m_previous; }

private:
    CurrentChange* m_previous;
};

int Answer(sd_bus_message* message, sd_bus_error* error, DdeStatus status, const char* what) {
    if (status != DdeStatus::Ok) {
        return ReplyError(error, status, what);
    }
    return sd_bus_reply_method_return(message, "");
}

bool NameFits(const char* name) {
    return std::strlen(name) <= kDdeMaxNameBytes;
}

int OnRequest(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const char* item = nullptr;
    int result = sd_bus_message_read(message, "s", &item);
    if (result < 0) {
        return result;
    }
    if (!NameFits(item)) {
        return ReplyError(error, DdeStatus::TooLarge, "item name too long");
    }
    return Guarded(error, [&] {
        std::string value;
        const DdeStatus status = bindings.handler->Request(CallerOf(message, bindings),
                                                           CalledTopic(message), item, value);
        if (status != DdeStatus::Ok) {
            return ReplyError(error, status, item);
        }
        return sd_bus_reply_method_return(message, "s", ToBusText(value).c_str());
    });
}

int OnPoke(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const char* item = nullptr;
    const char* value = nullptr;
    int result = sd_bus_message_read(message, "ss", &item, &value);
    if (result < 0) {
        return result;
    }
    if (!NameFits(item) || std::strlen(value) > kDdeMaxValueBytes) {
        return ReplyError(error, DdeStatus::TooLarge, "item name or value too long");
    }
    if (!SenderMayChange(message, bindings)) {
        return ReplyError(error, DdeStatus::AccessDenied, "pokes are not taken from this user");
    }
    return Guarded(error, [&] {
        CurrentChange change{message, item, nullptr};
        DdeStatus status = DdeStatus::Failed;
        {
            CurrentChangeScope scope(change);
            status = bindings.handler->Poke(CallerOf(message, bindings), CalledTopic(message), item,
                                            value);
        }
        return change.deferred ? 1 : Answer(message, error, status, item);
    });
}

int OnExecute(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const char* command = nullptr;
    int result = sd_bus_message_read(message, "s", &command);
    if (result < 0) {
        return result;
    }
    if (std::strlen(command) > kDdeMaxValueBytes) {
        return ReplyError(error, DdeStatus::TooLarge, "command too long");
    }
    if (!SenderMayChange(message, bindings)) {
        return ReplyError(error, DdeStatus::AccessDenied, "commands are not taken from this user");
    }
    return Guarded(error, [&] {
        CurrentChange change{message, "the command was not processed", nullptr};
        DdeStatus status = DdeStatus::Failed;
        {
            CurrentChangeScope scope(change);
            status = bindings.handler->Execute(CallerOf(message, bindings), CalledTopic(message),
                                               command);
        }
        return change.deferred ? 1 : Answer(message, error, status, change.what);
    });
}

int OnAdvise(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const char* item = nullptr;
    int on = 0;
    int result = sd_bus_message_read(message, "sb", &item, &on);
    if (result < 0) {
        return result;
    }
    if (!NameFits(item)) {
        return ReplyError(error, DdeStatus::TooLarge, "item name too long");
    }
    return Guarded(error, [&] {
        return Answer(message, error,
                      bindings.handler->Advise(CallerOf(message, bindings), CalledTopic(message),
                                               item, on != 0),
                      item);
    });
}

int OnListTopics(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    return Guarded(error, [&] { return ReplyStrings(message, bindings.handler->ListTopics()); });
}

int OnListItems(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    return Guarded(error, [&] {
        std::vector<std::string> items;
        const DdeStatus status =
            bindings.handler->ListItems(CallerOf(message, bindings), CalledTopic(message), items);
        if (status != DdeStatus::Ok) {
            return ReplyError(error, status, "no such topic");
        }
        return ReplyStrings(message, items);
    });
}

// Only topics the handler has exist as objects; the others are unknown.
int FindTopic(sd_bus* /*bus*/, const char* path, const char* /*interface*/, void* userdata,
              void** found, sd_bus_error* /*error*/) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const std::optional<std::string> topic = DdeTopicFromObjectPath(path);
    try {
        if (!topic || !bindings.handler->HasTopic(*topic)) {
            return 0;
        }
    } catch (...) {
        return 0;
    }
    *found = userdata;
    return 1;
}

// The topic objects for introspection (busctl tree).
int EnumerateTopics(sd_bus* /*bus*/, const char* /*prefix*/, void* userdata, char*** nodes,
                    sd_bus_error* /*error*/) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    std::vector<std::string> topics;
    try {
        topics = bindings.handler->ListTopics();
    } catch (...) {
        topics.clear();
    }
    auto** list = static_cast<char**>(std::calloc(topics.size() + 1, sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    for (std::size_t i = 0; i < topics.size(); ++i) {
        list[i] = ::strdup(DdeTopicObjectPath(topics[i]).c_str());
        if (list[i] == nullptr) {
            for (std::size_t j = 0; j < i; ++j) {
                std::free(list[j]);
            }
            std::free(list);
            return -ENOMEM;
        }
    }
    *nodes = list;
    return 0;
}

int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    if (const char* name = GoneConnectionOf(message); name != nullptr) {
        try {
            bindings.handler->OnConnectionGone(name);
        } catch (...) {
            // The next walk over the advise lists meets a connection that
            // no longer receives anything; nothing is harmed.
        }
    }
    return 0;
}

const sd_bus_vtable kTopicVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("Request", "s", SD_BUS_PARAM(item), "s", SD_BUS_PARAM(value),
                             OnRequest, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Poke", "ss", SD_BUS_PARAM(item) SD_BUS_PARAM(value), "", , OnPoke,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Execute", "s", SD_BUS_PARAM(command), "", , OnExecute,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Advise", "sb", SD_BUS_PARAM(item) SD_BUS_PARAM(on), "", , OnAdvise,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ListTopics", "", , "as", SD_BUS_PARAM(topics), OnListTopics,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ListItems", "", , "as", SD_BUS_PARAM(items), OnListItems,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("Changed", "ss", SD_BUS_PARAM(item) SD_BUS_PARAM(value), 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kRootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("ListTopics", "", , "as", SD_BUS_PARAM(topics), OnListTopics,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ListItems", "", , "as", SD_BUS_PARAM(items), OnListItems,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

std::string Failure(const char* what, int result) {
    return std::string("DdeBusServer: ") + what + ": " + std::strerror(-result);
}

} // namespace

std::shared_ptr<DdeDeferredAnswer> DeferDdeAnswer() {
    if (t_currentChange == nullptr || t_currentChange->message == nullptr) {
        return nullptr;
    }
    if (!t_currentChange->deferred) {
        t_currentChange->deferred =
            std::make_shared<DeferredAnswer>(t_currentChange->message, t_currentChange->what);
    }
    return t_currentChange->deferred;
}

DdeBusServer::DdeBusServer(IDdeBusHandler& handler) : m_handler(handler) {}

DdeBusServer::~DdeBusServer() {
    Close();
}

Status DdeBusServer::Open(const BusLocation& bus, const std::string& service) {
    Close();
    Result<BusConnection> connection = BusConnection::Open(bus);
    if (!connection) {
        return Error{connection.error()};
    }
    m_bus = std::move(connection.value());
    m_bindings = std::make_unique<Bindings>();
    m_bindings->handler = &m_handler;
    m_bindings->uniqueName = m_bus.GetUniqueName();
    sd_bus* native = m_bus.Native();
    void* userdata = m_bindings.get();
    int result = sd_bus_add_object_vtable(native, &m_bindings->root, "/", kDdeInterface,
                                          kRootVtable, userdata);
    if (result >= 0) {
        result = sd_bus_add_fallback_vtable(native, &m_bindings->topics, kDdeTopicPathPrefix,
                                            kDdeInterface, kTopicVtable, FindTopic, userdata);
    }
    if (result >= 0) {
        result = sd_bus_add_node_enumerator(native, &m_bindings->enumerator, kDdeTopicPathPrefix,
                                            EnumerateTopics, userdata);
    }
    if (result >= 0) {
        result = sd_bus_add_match_async(native, &m_bindings->gone, kBusConnectionGoneMatch,
                                        OnNameOwnerChanged, nullptr, userdata);
    }
    if (result < 0) {
        Close();
        return Error{Failure("publishing the DDE objects", result)};
    }
    // Within the connection's call time-out.
    const std::string name = DdeServiceBusName(service);
    result = sd_bus_request_name(native, name.c_str(), 0);
    m_ownsName = result > 0;
    if (!m_ownsName) {
        m_nameError = result == -EEXIST ? name + " is owned by another program"
                                        : Failure(("asking for " + name).c_str(), result);
    }
    return {};
}

void DdeBusServer::Close() {
    m_bindings.reset(); // the slots go before their connection
    m_bus.Close();
    m_ownsName = false;
    m_nameError.clear();
}

int DdeBusServer::Process(int maxMessages) {
    const int handled = m_bus.ProcessUpTo(maxMessages);
    if (!m_bus.IsOpen()) {
        Close(); // a broken connection: the bindings go too
    }
    return handled;
}

Status DdeBusServer::SendChanged(const std::string& connection, const std::string& topic,
                                 const std::string& item, const std::string& value) {
    if (!m_bus.IsOpen()) {
        return Error{"DdeBusServer::SendChanged: not open"};
    }
    sd_bus_message* signal = nullptr;
    int result =
        sd_bus_message_new_signal(m_bus.Native(), &signal, DdeTopicObjectPath(topic).c_str(),
                                  kDdeInterface, kDdeChangedSignal);
    if (result >= 0) {
        result = sd_bus_message_set_destination(signal, connection.c_str());
    }
    if (result >= 0) {
        result =
            sd_bus_message_append(signal, "ss", ToBusText(item).c_str(), ToBusText(value).c_str());
    }
    if (result >= 0) {
        result = sd_bus_send(m_bus.Native(), signal, nullptr);
    }
    if (signal != nullptr) {
        sd_bus_message_unref(signal);
    }
    if (result < 0) {
        return Error{Failure("sending Changed", result)};
    }
    return {};
}

} // namespace platform
