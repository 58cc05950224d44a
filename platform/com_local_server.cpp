// The COM local server on the bus: the factory object, the objects per
// client with their owners, the generic method binding of the class's
// interfaces, the watch for owners that leave, and the addressed signals.
#include "platform/com_local_server.h"

#include <strings.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "platform/bus_names.h"
#include "platform/error_info.h"

namespace platform {

namespace {
std::shared_ptr<ComDeferredReply> DeferCurrentCall();
} // namespace

std::shared_ptr<ComDeferredReply> DeferComReply() {
    return DeferCurrentCall();
}

std::string ComBusInterfaceName(std::string_view interfaceName) {
    return "org.moltrane." + std::string(interfaceName);
}

namespace {

struct ServedObject;

} // namespace

struct ComLocalServer::Bindings {
    ComServedClass servedClass;
    sd_bus* bus = nullptr;
    std::string uniqueName;
    std::uint64_t nextObject = 0;
    std::map<std::string, std::unique_ptr<ServedObject>> objects; // by path
    // Member texts and tables stay here as long as the slots use them.
    std::vector<std::string> busInterfaceNames;
    std::deque<std::string> replySignatures;
    std::vector<std::vector<sd_bus_vtable>> vtables;
    std::vector<sd_bus_slot*> slots;

    Bindings() = default;
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;
    ~Bindings();
    void ReleaseObject(const std::string& path);
    void ReleaseAll();
};

namespace {

using Bindings = ComLocalServer::Bindings;

struct ServedObject final : IComEventChannel {
    Bindings* bindings = nullptr;
    std::string path;
    std::string owner;
    IComBusObject* object = nullptr;

    Status EmitSignal(std::string_view interfaceName, std::string_view signal,
                      const std::vector<ComValue>& arguments) override {
        sd_bus_message* message = nullptr;
        const std::string busInterface = ComBusInterfaceName(interfaceName);
        const std::string member(signal);
        int result = sd_bus_message_new_signal(bindings->bus, &message, path.c_str(),
                                               busInterface.c_str(), member.c_str());
        if (result >= 0) {
            result = sd_bus_message_set_destination(message, owner.c_str());
        }
        for (std::size_t i = 0; result >= 0 && i < arguments.size(); ++i) {
            if (const auto* text = std::get_if<std::string>(&arguments[i])) {
                result = sd_bus_message_append_basic(message, 's', ToBusText(*text).c_str());
            } else {
                const std::int32_t number = std::get<std::int32_t>(arguments[i]);
                result = sd_bus_message_append_basic(message, 'i', &number);
            }
        }
        if (result >= 0) {
            // Queued on our connection; the bus daemon buffers for the client.
            result = sd_bus_send(bindings->bus, message, nullptr);
        }
        if (message != nullptr) {
            sd_bus_message_unref(message);
        }
        if (result < 0) {
            return Error{"ComLocalServer: sending " + member + ": " + std::strerror(-result)};
        }
        return {};
    }
};

int ReplyHresult(sd_bus_error* error, HRESULT hr, const char* text) {
    char message[512];
    std::snprintf(message, sizeof message, "0x%08X: %s", static_cast<unsigned>(hr), text);
    if (hr == E_ACCESSDENIED) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, message);
    }
    return sd_bus_error_set(error, kComFailedError, message);
}

bool CallerAllowed(sd_bus_message* message, const Bindings& bindings) {
    const char* sender = sd_bus_message_get_sender(message);
    if (sender != nullptr && bindings.uniqueName == sender) {
        return true;
    }
    return IsSenderOwnUserOrGroup(message, bindings.servedClass.callerGroup.c_str());
}

int OnCreateInstance(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    if (!CallerAllowed(message, bindings)) {
        return ReplyHresult(error, E_ACCESSDENIED, "objects are not made for this user");
    }
    const char* sender = sd_bus_message_get_sender(message);
    ComCaller caller{sender != nullptr ? sender : ""};
    IComBusObject* object = nullptr;
    HRESULT hr = E_FAIL;
    try {
        hr = bindings.servedClass.factory->CreateInstance(caller, &object);
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr) || object == nullptr) {
        return ReplyHresult(error, FAILED(hr) ? hr : E_FAIL, "the class made no object");
    }
    auto served = std::make_unique<ServedObject>();
    served->bindings = &bindings;
    served->path = std::string(kComObjectPathPrefix) + "/" + std::to_string(++bindings.nextObject);
    served->owner = caller.connection;
    served->object = object;
    object->SetEventChannel(served.get());
    const std::string path = served->path;
    bindings.objects.emplace(path, std::move(served));
    return sd_bus_reply_method_return(message, "o", path.c_str());
}

int OnRelease(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const char* path = nullptr;
    int result = sd_bus_message_read(message, "o", &path);
    if (result < 0) {
        return result;
    }
    const char* sender = sd_bus_message_get_sender(message);
    const auto found = bindings.objects.find(path);
    if (found == bindings.objects.end() || sender == nullptr || found->second->owner != sender) {
        return ReplyHresult(error, E_INVALIDARG, "no object of this caller");
    }
    bindings.ReleaseObject(path);
    return sd_bus_reply_method_return(message, "");
}

// The object of the called path, answering its owner only.
ServedObject* CalledObject(sd_bus_message* message, Bindings& bindings) {
    const char* path = sd_bus_message_get_path(message);
    const char* sender = sd_bus_message_get_sender(message);
    const auto found = bindings.objects.find(path != nullptr ? path : "");
    if (found == bindings.objects.end() || sender == nullptr || found->second->owner != sender) {
        return nullptr;
    }
    return found->second.get();
}

const ComBusMethod* FindMethod(const Bindings& bindings, std::string_view busInterface,
                               std::string_view member, const ComBusInterface** owner) {
    for (const ComBusInterface& described : bindings.servedClass.interfaces) {
        if (ComBusInterfaceName(described.name) != busInterface) {
            continue;
        }
        for (const ComBusMethod& method : described.methods) {
            if (method.name == member) {
                *owner = &described;
                return &method;
            }
        }
    }
    return nullptr;
}

// The method return with `out` in the method's out signature; for a method
// that reports its status, then the code and the error information.
int SendMethodReturn(sd_bus_message* message, const ComBusMethod& method,
                     const std::vector<ComValue>& out, HRESULT hr, const ErrorRecord* info) {
    const std::string& outSignature = method.outSignature;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(message, &reply);
    for (std::size_t i = 0; result >= 0 && i < outSignature.size(); ++i) {
        const char type = outSignature[i];
        if (type == 's') {
            const auto* text = i < out.size() ? std::get_if<std::string>(&out[i]) : nullptr;
            result = sd_bus_message_append_basic(
                reply, 's', ToBusText(text != nullptr ? *text : std::string()).c_str());
        } else {
            const auto* number = i < out.size() ? std::get_if<std::int32_t>(&out[i]) : nullptr;
            const std::int32_t value = number != nullptr ? *number : 0;
            result = sd_bus_message_append_basic(reply, 'i', &value);
        }
    }
    if (result >= 0 && method.reportsStatus) {
        const std::int32_t code = static_cast<std::int32_t>(hr);
        result = sd_bus_message_append_basic(reply, 'i', &code);
        if (result >= 0) {
            result = sd_bus_message_append_basic(
                reply, 's', info != nullptr ? ToBusText(info->source).c_str() : "");
        }
        if (result >= 0) {
            result = sd_bus_message_append_basic(
                reply, 's', info != nullptr ? ToBusText(info->description).c_str() : "");
        }
    }
    if (result >= 0) {
        result = sd_bus_send(nullptr, reply, nullptr);
    }
    if (reply != nullptr) {
        sd_bus_message_unref(reply);
    }
    return result;
}

class DeferredMethodReply final : public ComDeferredReply {
public:
    DeferredMethodReply(sd_bus_message* message, const ComBusMethod& method)
        : m_message(sd_bus_message_ref(message)), m_method(method) {}
    DeferredMethodReply(const DeferredMethodReply&) = delete;
    DeferredMethodReply& operator=(const DeferredMethodReply&) = delete;
    ~DeferredMethodReply() override {
        if (!m_completed) {
            Complete(E_FAIL, {});
        }
        sd_bus_message_unref(m_message);
    }
    void Complete(HRESULT hr, const std::vector<ComValue>& out) override {
        if (m_completed) {
            return;
        }
        m_completed = true;
        if (FAILED(hr)) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            (void)ReplyHresult(&error, hr, m_method.name.c_str());
            (void)sd_bus_reply_method_error(m_message, &error);
            sd_bus_error_free(&error);
            return;
        }
        (void)SendMethodReturn(m_message, m_method, out, hr, nullptr);
    }

private:
    sd_bus_message* m_message;
    ComBusMethod m_method;
    bool m_completed = false;
};

// The method call Invoke runs in, for DeferComReply.
struct CurrentCall {
    sd_bus_message* message = nullptr;
    const ComBusMethod* method = nullptr;
    std::shared_ptr<ComDeferredReply> deferred;
};
thread_local CurrentCall* t_currentCall = nullptr;

class CurrentCallScope {
public:
    explicit CurrentCallScope(CurrentCall& call) : m_previous(t_currentCall) {
        t_currentCall = &call;
    }
    CurrentCallScope(const CurrentCallScope&) = delete;
    CurrentCallScope& operator=(const CurrentCallScope&) = delete;
    ~CurrentCallScope() { t_currentCall = m_previous; }

private:
    CurrentCall* m_previous;
};

std::shared_ptr<ComDeferredReply> DeferCurrentCall() {
    if (t_currentCall == nullptr || t_currentCall->message == nullptr) {
        return nullptr;
    }
    if (!t_currentCall->deferred) {
        t_currentCall->deferred =
            std::make_shared<DeferredMethodReply>(t_currentCall->message, *t_currentCall->method);
    }
    return t_currentCall->deferred;
}

int OnMethod(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    if (!CallerAllowed(message, bindings)) {
        return ReplyHresult(error, E_ACCESSDENIED, "calls are not taken from this user");
    }
    ServedObject* served = CalledObject(message, bindings);
    if (served == nullptr) {
        return ReplyHresult(error, E_ACCESSDENIED, "not the caller's object");
    }
    const char* interfaceName = sd_bus_message_get_interface(message);
    const char* member = sd_bus_message_get_member(message);
    const ComBusInterface* described = nullptr;
    const ComBusMethod* method = FindMethod(bindings, interfaceName != nullptr ? interfaceName : "",
                                            member != nullptr ? member : "", &described);
    if (method == nullptr) {
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, member);
    }
    std::vector<ComValue> in;
    for (const char type : method->inSignature) {
        if (type == 's') {
            const char* text = nullptr;
            const int result = sd_bus_message_read_basic(message, 's', &text);
            if (result < 0) {
                return result;
            }
            if (std::strlen(text) > kComMaxTextBytes) {
                return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "text too long");
            }
            in.emplace_back(std::string(text));
        } else {
            std::int32_t number = 0;
            const int result = sd_bus_message_read_basic(message, 'i', &number);
            if (result < 0) {
                return result;
            }
            in.emplace_back(number);
        }
    }
    std::vector<ComValue> out;
    HRESULT hr = E_FAIL;
    // Held for the call: a Release inside it cannot delete the object.
    IComBusObject* object = served->object;
    object->AddRef();
    ClearThreadErrorInfo();
    CurrentCall call{message, method, nullptr};
    try {
        CurrentCallScope scope(call);
        hr = object->Invoke(ComCaller{served->owner}, described->name, method->name, in, out);
    } catch (const std::exception& exception) {
        object->Release();
        return ReplyHresult(error, E_FAIL, exception.what());
    } catch (...) {
        hr = E_FAIL;
    }
    object->Release();
    if (call.deferred) {
        return 1; // the object answers later
    }
    if (FAILED(hr)) {
        // The object's own error text, when it left one, tells the caller why.
        const std::optional<std::vector<ErrorRecord>> info = TakeThreadErrorInfo();
        const std::string text = info && !info->empty() && !info->front().description.empty()
                                     ? ToBusText(info->front().description)
                                     : method->name;
        return ReplyHresult(error, hr, text.c_str());
    }
    const std::optional<std::vector<ErrorRecord>> info = TakeThreadErrorInfo();
    return SendMethodReturn(message, *method, out, hr,
                            info && !info->empty() ? &info->front() : nullptr);
}

int FindObject(sd_bus* /*bus*/, const char* path, const char* /*interface*/, void* userdata,
               void** found, sd_bus_error* /*error*/) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    if (bindings.objects.count(path) == 0) {
        return 0;
    }
    *found = userdata;
    return 1;
}

int OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& bindings = *static_cast<Bindings*>(userdata);
    const char* name = GoneConnectionOf(message);
    if (name == nullptr) {
        return 0;
    }
    std::vector<std::string> gone;
    for (const auto& [path, served] : bindings.objects) {
        if (served->owner == name) {
            gone.push_back(path);
        }
    }
    for (const std::string& path : gone) {
        bindings.ReleaseObject(path);
    }
    return 0;
}

const sd_bus_vtable kFactoryVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("CreateInstance", "", , "o", SD_BUS_PARAM(object), OnCreateInstance,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Release", "o", SD_BUS_PARAM(object), "", , OnRelease,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

bool SignatureFits(const std::string& signature) {
    return signature.find_first_not_of("si") == std::string::npos;
}

std::string Failure(const char* what, int result) {
    return std::string("ComLocalServer: ") + what + ": " + std::strerror(-result);
}

} // namespace

Bindings::~Bindings() {
    ReleaseAll();
    for (sd_bus_slot* slot : slots) {
        sd_bus_slot_unref(slot);
    }
}

void Bindings::ReleaseObject(const std::string& path) {
    const auto found = objects.find(path);
    if (found == objects.end()) {
        return;
    }
    std::unique_ptr<ServedObject> served = std::move(found->second);
    objects.erase(found);
    served->object->SetEventChannel(nullptr);
    served->object->Release();
}

void Bindings::ReleaseAll() {
    while (!objects.empty()) {
        ReleaseObject(objects.begin()->first);
    }
}

ComLocalServer::ComLocalServer() = default;

ComLocalServer::~ComLocalServer() {
    Close();
}

Status ComLocalServer::Open(const BusLocation& bus, ComServedClass servedClass) {
    Close();
    if (servedClass.factory == nullptr) {
        return Error{"ComLocalServer: no class factory"};
    }
    for (const ComBusInterface& described : servedClass.interfaces) {
        for (const ComBusMethod& method : described.methods) {
            if (!SignatureFits(method.inSignature) || !SignatureFits(method.outSignature)) {
                return Error{"ComLocalServer: " + method.name + ": only texts and integers"};
            }
        }
    }
    Result<BusConnection> connection = BusConnection::Open(bus);
    if (!connection) {
        return Error{connection.error()};
    }
    m_bus = std::move(connection.value());
    m_bindings = std::make_unique<Bindings>();
    m_bindings->servedClass = std::move(servedClass);
    m_bindings->bus = m_bus.Native();
    m_bindings->uniqueName = m_bus.GetUniqueName();
    Bindings& bindings = *m_bindings;
    void* userdata = m_bindings.get();
    sd_bus_slot* slot = nullptr;
    int result = sd_bus_add_object_vtable(bindings.bus, &slot, kComFactoryPath,
                                          kComFactoryInterface, kFactoryVtable, userdata);
    if (result >= 0) {
        bindings.slots.push_back(slot);
    }
    // One table per interface; its texts live in servedClass and the names.
    bindings.busInterfaceNames.reserve(bindings.servedClass.interfaces.size());
    bindings.vtables.reserve(bindings.servedClass.interfaces.size());
    for (const ComBusInterface& described : bindings.servedClass.interfaces) {
        if (result < 0) {
            break;
        }
        std::vector<sd_bus_vtable> table;
        table.push_back(SD_BUS_VTABLE_START(0));
        for (const ComBusMethod& method : described.methods) {
            // A method that reports its status answers its code and error information too.
            bindings.replySignatures.push_back(method.outSignature +
                                               (method.reportsStatus ? "iss" : ""));
            table.push_back(SD_BUS_METHOD(method.name.c_str(), method.inSignature.c_str(),
                                          bindings.replySignatures.back().c_str(), OnMethod,
                                          SD_BUS_VTABLE_UNPRIVILEGED));
        }
        for (const ComBusSignal& signal : described.signals) {
            table.push_back(SD_BUS_SIGNAL(signal.name.c_str(), signal.signature.c_str(), 0));
        }
        table.push_back(SD_BUS_VTABLE_END);
        bindings.busInterfaceNames.push_back(ComBusInterfaceName(described.name));
        bindings.vtables.push_back(std::move(table));
        slot = nullptr;
        result = sd_bus_add_fallback_vtable(bindings.bus, &slot, kComObjectPathPrefix,
                                            bindings.busInterfaceNames.back().c_str(),
                                            bindings.vtables.back().data(), FindObject, userdata);
        if (result >= 0) {
            bindings.slots.push_back(slot);
        }
    }
    if (result >= 0) {
        slot = nullptr;
        result = sd_bus_add_match_async(bindings.bus, &slot, kBusConnectionGoneMatch,
                                        OnNameOwnerChanged, nullptr, userdata);
        if (result >= 0) {
            bindings.slots.push_back(slot);
        }
    }
    if (result < 0) {
        Close();
        return Error{Failure("publishing the class", result)};
    }
    m_busName = ComLocalServerBusName(bindings.servedClass.info.progId);
    result = sd_bus_request_name(bindings.bus, m_busName.c_str(), 0);
    if (result <= 0) {
        const std::string text = result == -EEXIST || result == 0
                                     ? m_busName + " is owned by another program"
                                     : Failure(("asking for " + m_busName).c_str(), result);
        Close();
        return Error{text};
    }
    return {};
}

void ComLocalServer::Close() {
    m_bindings.reset(); // objects released, slots gone before their connection
    m_bus.Close();
    m_busName.clear();
}

int ComLocalServer::Process(int maxMessages) {
    const int handled = m_bus.ProcessUpTo(maxMessages);
    if (!m_bus.IsOpen()) {
        Close(); // a broken connection: the bindings go too
    }
    return handled;
}

std::size_t ComLocalServer::GetObjectCount() const {
    return m_bindings ? m_bindings->objects.size() : 0;
}

ComServerSwitch FindComServerSwitch(const std::vector<std::string>& arguments) {
    auto named = [](const std::string& argument, std::string_view wanted) {
        return argument.size() == wanted.size() + 1 && (argument[0] == '-' || argument[0] == '/') &&
               ::strncasecmp(argument.c_str() + 1, wanted.data(), wanted.size()) == 0;
    };
    for (const auto& [wanted, found] :
         {std::pair{std::string_view("UnregServer"), ComServerSwitch::UnregServer},
          std::pair{std::string_view("RegServer"), ComServerSwitch::RegServer},
          std::pair{std::string_view("Embedding"), ComServerSwitch::Embedding},
          std::pair{std::string_view("Automation"), ComServerSwitch::Embedding}}) {
        for (const std::string& argument : arguments) {
            if (named(argument, wanted)) {
                return found;
            }
        }
    }
    return ComServerSwitch::None;
}

} // namespace platform
