// The DDE bus client: method calls that wait within a bound while they keep
// the connection (and the wait hook) going, and the Changed signals of the
// advise loops.
#include "platform/dde_bus_client.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bus_names.h"

namespace platform {

namespace {

// How long one slice of a wait lasts while a wait hook has to run.
constexpr std::chrono::milliseconds kHookSlice{5};
// A call whose answer sd-bus did not report even after its own time-out
// ends here (it should never be needed).
constexpr std::chrono::milliseconds kExtraBound{1000};

std::string ObjectPathOf(const std::string& topic) {
    return topic.empty() ? std::string("/") : DdeTopicObjectPath(topic);
}

} // namespace

struct DdeBusClient::Call {
    bool done = false;
    DdeBusReply reply;
    std::vector<std::string>* list = nullptr;
    std::string sender;
};

struct DdeBusClient::Callbacks {
    static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
};

namespace {

int OnReply(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& call = *static_cast<DdeBusClient::Call*>(userdata);
    call.done = true;
    if (const char* sender = sd_bus_message_get_sender(message)) {
        call.sender = sender;
    }
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        call.reply.errorName = error != nullptr && error->name != nullptr ? error->name : "";
        call.reply.errorText = error != nullptr && error->message != nullptr ? error->message : "";
        call.reply.status = DdeStatusFromErrorName(call.reply.errorName);
        return 0;
    }
    const char* signature = sd_bus_message_get_signature(message, 1);
    const std::string_view kind = signature != nullptr ? signature : "";
    int result = 0;
    if (kind == "s") {
        const char* value = nullptr;
        result = sd_bus_message_read(message, "s", &value);
        if (result >= 0) {
            call.reply.value = value;
        }
    } else if (kind == "as" && call.list != nullptr) {
        char** texts = nullptr;
        result = sd_bus_message_read_strv(message, &texts);
        if (result >= 0 && texts != nullptr) {
            for (char** text = texts; *text != nullptr; ++text) {
                call.list->emplace_back(*text);
                std::free(*text);
            }
            std::free(texts);
        }
    }
    if (result < 0) {
        call.reply.status = DdeStatus::Failed;
        call.reply.errorText = std::string("unreadable answer: ") + std::strerror(-result);
        return 0;
    }
    call.reply.status = DdeStatus::Ok;
    return 0;
}

} // namespace

DdeBusClient::DdeBusClient() = default;

DdeBusClient::~DdeBusClient() {
    Close();
}

Status DdeBusClient::Open(const BusLocation& bus) {
    Close();
    Result<BusConnection> connection = BusConnection::Open(bus, m_timeout);
    if (!connection) {
        return Error{connection.error()};
    }
    m_bus = std::move(connection.value());
    const int result =
        sd_bus_add_filter(m_bus.Native(), &m_filter, &DdeBusClient::Callbacks::OnMessage, this);
    if (result < 0) {
        Close();
        return Error{std::string("DdeBusClient: filter: ") + std::strerror(-result)};
    }
    return {};
}

void DdeBusClient::Close() {
    if (m_filter != nullptr) {
        sd_bus_slot_unref(m_filter);
        m_filter = nullptr;
    }
    m_bus.Close();
    m_advisers.clear();
}

int DdeBusClient::Callbacks::OnMessage(sd_bus_message* message, void* userdata,
                                       sd_bus_error* /*error*/) {
    auto& client = *static_cast<DdeBusClient*>(userdata);
    if (!sd_bus_message_is_signal(message, kDdeInterface, kDdeChangedSignal)) {
        return 0;
    }
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || client.m_advisers.count(sender) == 0) {
        return 0; // no server of ours: a forged or stray signal
    }
    const char* item = nullptr;
    const char* value = nullptr;
    if (sd_bus_message_read(message, "ss", &item, &value) < 0) {
        return 0;
    }
    const char* path = sd_bus_message_get_path(message);
    const std::optional<std::string> topic = DdeTopicFromObjectPath(path != nullptr ? path : "");
    if (!topic || !client.m_changeHandler) {
        return 0;
    }
    try {
        client.m_changeHandler(DdeChange{*topic, item, value});
    } catch (...) {
        // The handler's failure is its own; the connection goes on.
    }
    return 0;
}

DdeBusReply DdeBusClient::Invoke(const std::string& service, const std::string& path,
                                 const char* member, const std::vector<std::string>& texts,
                                 const bool* flag, std::vector<std::string>* list) {
    Call call;
    call.list = list;
    if (!m_bus.IsOpen()) {
        call.reply.errorText = "DdeBusClient: not open";
        return call.reply;
    }
    sd_bus_message* message = nullptr;
    int result =
        sd_bus_message_new_method_call(m_bus.Native(), &message, DdeServiceBusName(service).c_str(),
                                       path.c_str(), kDdeInterface, member);
    for (std::size_t i = 0; result >= 0 && i < texts.size(); ++i) {
        result = sd_bus_message_append_basic(message, 's', ToBusText(texts[i]).c_str());
    }
    if (result >= 0 && flag != nullptr) {
        const int value = *flag ? 1 : 0;
        result = sd_bus_message_append_basic(message, 'b', &value);
    }
    sd_bus_slot* slot = nullptr;
    const auto timeoutUs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(m_timeout).count());
    if (result >= 0) {
        result = sd_bus_call_async(m_bus.Native(), &slot, message, OnReply, &call, timeoutUs);
    }
    if (message != nullptr) {
        sd_bus_message_unref(message);
    }
    if (result < 0) {
        call.reply.errorText =
            std::string("DdeBusClient: ") + member + ": " + std::strerror(-result);
        return call.reply;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_timeout + kExtraBound;
    while (!call.done && m_bus.IsOpen()) {
        bool worked = false;
        while (!call.done && m_bus.IsOpen()) {
            Result<bool> step = m_bus.ProcessOne();
            if (!step || !step.value()) {
                break;
            }
            worked = true;
        }
        if (call.done || !m_bus.IsOpen()) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        if (m_waitHook) {
            m_waitHook();
            if (!worked) {
                m_bus.Wait(kHookSlice);
            }
        } else {
            m_bus.Wait(std::min<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                std::chrono::milliseconds(100)));
        }
    }
    if (slot != nullptr) {
        sd_bus_slot_unref(slot); // a call still open is forgotten here
    }
    if (!call.done) {
        call.reply = DdeBusReply();
        call.reply.errorText = std::string("DdeBusClient: ") + member + ": no answer";
    } else if (call.reply.ok() && !call.sender.empty() && std::strcmp(member, "Advise") == 0) {
        m_advisers.insert(call.sender);
    }
    return call.reply;
}

DdeBusReply DdeBusClient::Request(const std::string& service, const std::string& topic,
                                  const std::string& item) {
    return Invoke(service, ObjectPathOf(topic), "Request", {item}, nullptr, nullptr);
}

DdeBusReply DdeBusClient::Poke(const std::string& service, const std::string& topic,
                               const std::string& item, const std::string& value) {
    return Invoke(service, ObjectPathOf(topic), "Poke", {item, value}, nullptr, nullptr);
}

DdeBusReply DdeBusClient::Execute(const std::string& service, const std::string& topic,
                                  const std::string& command) {
    return Invoke(service, ObjectPathOf(topic), "Execute", {command}, nullptr, nullptr);
}

DdeBusReply DdeBusClient::Advise(const std::string& service, const std::string& topic,
                                 const std::string& item, bool on) {
    return Invoke(service, ObjectPathOf(topic), "Advise", {item}, &on, nullptr);
}

Result<std::vector<std::string>> DdeBusClient::ListTopics(const std::string& service) {
    std::vector<std::string> topics;
    const DdeBusReply reply = Invoke(service, "/", "ListTopics", {}, nullptr, &topics);
    if (!reply.ok()) {
        return Error{reply.errorName + ": " + reply.errorText};
    }
    return topics;
}

DdeBusReply DdeBusClient::Probe(const std::string& service, const std::string& topic) {
    std::vector<std::string> items;
    return Invoke(service, ObjectPathOf(topic), "ListItems", {}, nullptr, &items);
}

Result<std::vector<std::string>> DdeBusClient::ListItems(const std::string& service,
                                                         const std::string& topic) {
    std::vector<std::string> items;
    const DdeBusReply reply =
        Invoke(service, ObjectPathOf(topic), "ListItems", {}, nullptr, &items);
    if (!reply.ok()) {
        return Error{reply.errorName + ": " + reply.errorText};
    }
    return items;
}

Result<std::vector<std::string>> DdeBusClient::ListServices() {
    if (!m_bus.IsOpen()) {
        return Error{"DdeBusClient: not open"};
    }
    // Bounded by the connection's call time-out.
    char** names = nullptr;
    const int result = sd_bus_list_names(m_bus.Native(), &names, nullptr);
    if (result < 0) {
        return Error{std::string("DdeBusClient: ListNames: ") + std::strerror(-result)};
    }
    std::vector<std::string> services;
    const std::string_view prefix = kDdeServicePrefix;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        const std::string_view text = *name;
        if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
            text.find('.', prefix.size()) == std::string_view::npos) {
            if (std::optional<std::string> service =
                    UnescapeBusNameElement(text.substr(prefix.size()));
                service &&
                std::find(services.begin(), services.end(), *service) == services.end()) {
                services.push_back(std::move(*service));
            }
        }
        std::free(*name);
    }
    std::free(names);
    return services;
}

int DdeBusClient::Process(int maxMessages) {
    int handled = 0;
    while (handled < maxMessages && m_bus.IsOpen()) {
        Result<bool> step = m_bus.ProcessOne();
        if (!step || !step.value()) {
            break;
        }
        ++handled;
    }
    return handled;
}

} // namespace platform
