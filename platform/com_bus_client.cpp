// The COM bus client: CreateInstance on the class's bus name, calls on the
// object at the server's unique name, signal matches, Release.
#include "platform/com_bus_client.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/bus_names.h"
#include "platform/com_class_registry.h"
#include "platform/error_info.h"

namespace platform {

// The match's callback gets this object's address as its user data, so the object must not move or
// be copied while the slot lives. Dropping the slot removes the match, and with it the last use of
// that address.
struct ComBusClient::Subscription {
    sd_bus_slot* slot = nullptr;
    SignalHandler handler;
    Subscription() = default;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() {
        if (slot != nullptr) {
            sd_bus_slot_unref(slot);
        }
    }
};

namespace {

std::uint64_t Microseconds(std::chrono::milliseconds timeout) {
    // Tested before the multiplication, since kComNoTimeout is the largest millisecond count and
    // would overflow when scaled. An ordinary 5000 ms becomes 5000000.
    if (timeout == kComNoTimeout) {
        return UINT64_MAX; // sd-bus: no time-out
    }
    return static_cast<std::uint64_t>(timeout.count()) * 1000U;
}

// The HRESULT of a failed call: the server's code, else E_FAIL.
HRESULT HresultOf(const sd_bus_error& error) {
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) {
        return E_ACCESSDENIED;
    }
    // The code stands at the start of the message and strtoul stops at the first character that is
    // no hex digit, so "0x80070005 denied" gives 0x80070005 and the words after it do not matter.
    if (sd_bus_error_has_name(&error, kComFailedError) && error.message != nullptr &&
        std::strncmp(error.message, "0x", 2) == 0) {
        // An error is a failure whatever code it names.
        const auto code = static_cast<HRESULT>(std::strtoul(error.message + 2, nullptr, 16));
        return FAILED(code) ? code : E_FAIL;
    }
    return E_FAIL;
}

// Gathers the leading text and integer arguments of a signal and hands them to the subscription's
// handler. The end of the message, a failed read or an argument of another type ends the
// gathering, and the handler then runs with what was read so far.
int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto& subscription = *static_cast<ComBusClient::Subscription*>(userdata);
    std::vector<ComValue> arguments;
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0) {
            break;
        }
        if (type == 's') {
            const char* text = nullptr;
            if (sd_bus_message_read_basic(message, 's', &text) < 0) {
                break;
            }
            // The text belongs to the message, so the handler gets a copy.
            arguments.emplace_back(std::string(text));
        } else if (type == 'i') {
            std::int32_t number = 0;
            if (sd_bus_message_read_basic(message, 'i', &number) < 0) {
                break;
            }
            arguments.emplace_back(number);
        } else {
            break;
        }
    }
    // An exception must not unwind through the C frames of sd-bus that called this function.
    try {
        subscription.handler(arguments);
    } catch (...) {
        // A sink that throws loses this event; the connection goes on.
    }
    // Zero lets sd-bus offer the message to further matches; a positive value would end its
    // dispatch here.
    return 0;
}

} // namespace

// Opens a connection, asks the class's factory for an object and records where that object lives.
// On an early return the half-built client is destroyed, and its Release then just closes the bus,
// as there is no object path yet.
Result<std::unique_ptr<ComBusClient>> ComBusClient::Create(const BusLocation& bus,
                                                           std::string_view progId,
                                                           std::chrono::milliseconds timeout) {
    Result<BusConnection> connection = BusConnection::Open(bus, timeout);
    if (!connection) {
        return Error{connection.error()};
    }
    std::unique_ptr<ComBusClient> client(new ComBusClient());
    client->m_bus = std::move(connection.value());
    client->m_timeout = timeout;
    const std::string busName = ComLocalServerBusName(progId);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(client->m_bus.Native(), busName.c_str(), kComFactoryPath,
                                    kComFactoryInterface, "CreateInstance", &error, &reply, "");
    if (result < 0) {
        std::string text = "ComBusClient: CreateInstance of " + std::string(progId) + ": " +
                           (error.message != nullptr ? error.message : std::strerror(-result));
        sd_bus_error_free(&error);
        return Error{std::move(text)};
    }
    const char* path = nullptr;
    // The call went to the class's well-known name, but the reply's sender is the unique name of
    // the process that made the object. Later calls go to that name, so a server started
    // afterwards under the same class name never receives them.
    const char* sender = sd_bus_message_get_sender(reply);
    result = sd_bus_message_read(reply, "o", &path);
    // Path and sender point into the reply and are copied before it is released. Both are stored
    // or neither, so the empty path tested below stands for either one missing.
    if (result >= 0 && sender != nullptr) {
        client->m_objectPath = path;
        client->m_serverName = sender;
    }
    sd_bus_message_unref(reply);
    if (client->m_objectPath.empty()) {
        return Error{"ComBusClient: CreateInstance gave no object"};
    }
    return client;
}

ComBusClient::~ComBusClient() {
    Release();
}

// Builds the message, sends it and waits, then reads the reply in its wire order: out values
// first, then the status if the method reports one. `result` carries the first failure through, so
// a failed append skips the remaining arguments and the sending, and ends in the common error
// branch.
HRESULT ComBusClient::Call(std::string_view interfaceName, const ComBusMethod& method,
                           const std::vector<ComValue>& in, std::vector<ComValue>& out) {
    out.clear();
    if (!m_bus.IsOpen()) {
        m_lastError = "ComBusClient: released";
        m_lastErrorName.clear();
        return E_FAIL;
    }
    sd_bus* bus = m_bus.Native();
    const std::string busInterface = ComBusInterfaceName(interfaceName);
    sd_bus_message* call = nullptr;
    int result =
        sd_bus_message_new_method_call(bus, &call, m_serverName.c_str(), m_objectPath.c_str(),
                                       busInterface.c_str(), method.name.c_str());
    for (std::size_t i = 0; result >= 0 && i < in.size(); ++i) {
        if (const auto* text = std::get_if<std::string>(&in[i])) {
            result = sd_bus_message_append_basic(call, 's', ToBusText(*text).c_str());
        } else {
            const std::int32_t number = std::get<std::int32_t>(in[i]);
            result = sd_bus_message_append_basic(call, 'i', &number);
        }
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (result >= 0) {
        // Zero in the method means the client's own time-out; kComNoTimeout is positive, so it
        // passes this test and reaches Microseconds.
        const auto timeout = method.timeout.count() > 0 ? method.timeout : m_timeout;
        result = sd_bus_call(bus, call, Microseconds(timeout), &error, &reply);
    }
    if (call != nullptr) {
        sd_bus_message_unref(call);
    }
    if (result < 0) {
        // Text and name are copied before the error that owns them is freed. If the message could
        // not even be built, no error is set: the text then comes from the errno value, the name
        // is empty and the result is E_FAIL.
        m_lastError = error.message != nullptr ? error.message : std::strerror(-result);
        m_lastErrorName = error.name != nullptr ? error.name : "";
        const HRESULT hr = sd_bus_error_is_set(&error) ? HresultOf(error) : E_FAIL;
        sd_bus_error_free(&error);
        return hr;
    }
    // Reading moves the reply's cursor, so the values must be taken in signature order. A failed
    // read ends the loop, which leaves `out` with fewer values than the signature names.
    for (const char type : method.outSignature) {
        if (type == 's') {
            const char* text = nullptr;
            if (sd_bus_message_read_basic(reply, 's', &text) < 0) {
                break;
            }
            out.emplace_back(std::string(text));
        } else {
            std::int32_t number = 0;
            if (sd_bus_message_read_basic(reply, 'i', &number) < 0) {
                break;
            }
            out.emplace_back(number);
        }
    }
    HRESULT hr = S_OK;
    if (method.reportsStatus) {
        std::int32_t code = 0;
        const char* source = nullptr;
        const char* description = nullptr;
        if (sd_bus_message_read(reply, "iss", &code, &source, &description) < 0) {
            sd_bus_message_unref(reply);
            m_lastError = "ComBusClient: " + method.name + " answered without its status";
            m_lastErrorName.clear();
            return E_FAIL;
        }
        // An answer is a success whatever code it names.
        hr = FAILED(static_cast<HRESULT>(code)) ? S_OK : static_cast<HRESULT>(code);
        // One non-empty text is enough to record an error. With both empty the thread's error
        // object is cleared, so a reason left by an earlier call is not taken for this one's.
        if (*description != '\0' || *source != '\0') {
            SetThreadErrorInfo({ErrorRecord{source, description}});
        } else {
            ClearThreadErrorInfo();
        }
    }
    // Released only here because source and description point into the reply.
    sd_bus_message_unref(reply);
    return hr;
}

Status ComBusClient::Subscribe(std::string_view interfaceName, std::string_view signal,
                               SignalHandler handler) {
    if (!m_bus.IsOpen()) {
        return Error{"ComBusClient: released"};
    }
    // Only the server that made the object, only this object.
    const std::string rule = "type='signal',sender='" + m_serverName + "',path='" + m_objectPath +
                             "',interface='" + ComBusInterfaceName(interfaceName) + "',member='" +
                             std::string(signal) + "'";
    // Allocated on its own so that its address, given to sd-bus below, stays the same when the
    // owning pointer moves into the vector and when the vector grows.
    auto subscription = std::make_unique<Subscription>();
    subscription->handler = std::move(handler);
    const int result = sd_bus_add_match(m_bus.Native(), &subscription->slot, rule.c_str(), OnSignal,
                                        subscription.get());
    if (result < 0) {
        return Error{std::string("ComBusClient: subscribing: ") + std::strerror(-result)};
    }
    m_subscriptions.push_back(std::move(subscription));
    return {};
}

// Runs up to `maxMessages` steps and returns how many did something. It stops early when nothing
// is pending or a step fails; a failure is told only through m_lastError, and the steps before it
// still count.
int ComBusClient::Process(int maxMessages) {
    int handled = 0;
    while (handled < maxMessages && m_bus.IsOpen()) {
        Result<bool> result = m_bus.ProcessOne();
        if (!result) {
            m_lastError = result.error();
            break;
        }
        if (!result.value()) {
            break;
        }
        ++handled;
    }
    return handled;
}

void ComBusClient::WaitAndProcess(std::chrono::milliseconds bound) {
    // Messages already pending are handled first, and the wait is skipped if there were any. Each
    // batch ends after 64 steps, so a steady stream of signals cannot keep the thread here.
    if (Process(64) == 0) {
        m_bus.Wait(bound);
        (void)Process(64);
    }
}

void ComBusClient::Release() {
    // A closed bus marks a client already released, so the destructor can follow an explicit
    // Release without giving the object back twice.
    if (!m_bus.IsOpen()) {
        return;
    }
    // The matches go while their bus is still open, before the object is given back.
    m_subscriptions.clear();
    if (!m_objectPath.empty()) {
        // Without waiting for the answer: leaving the bus releases it too.
        (void)sd_bus_call_method_async(m_bus.Native(), nullptr, m_serverName.c_str(),
                                       kComFactoryPath, kComFactoryInterface, "Release", nullptr,
                                       nullptr, "o", m_objectPath.c_str());
    }
    m_bus.Close();
}

} // namespace platform
