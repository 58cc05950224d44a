/*
 * Serves script variable stores to other processes as bus objects of two classes: objects of the
 * global class all work on one store held by the server, while each object of the local class owns
 * its own. RunKeldry either changes the registration of both classes or opens a CKeldryServer and
 * stays in its Serve loop. That loop lets the bus servers process their messages; new objects come
 * from Factory, and their calls go through CKeldryObject::Invoke to the store. Global objects
 * refer to the server's store directly, so the server must outlive them.
 */
#include "components/keldry/keldry_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <utility>

#include "base/files.h"
#include "platform/com_class_registry.h"
#include "platform/com_keldry.h"
#include "platform/error_info.h"
#include "platform/tick_count.h"
#include "platform/unique_fd.h"
#include "script/value_storage.h"

namespace {

// Null both when the argument is missing and when it is not a text, so Invoke needs one check for
// either. The pointer is valid only as long as `in`.
const std::string* TextAt(const std::vector<platform::ComValue>& in, std::size_t i) {
    return i < in.size() ? std::get_if<std::string>(&in[i]) : nullptr;
}

// One object of either class.
class CKeldryObject final : public platform::IComBusObject {
public:
    // Exactly one source is needed: with `shared` null, `own` must not be, because m_store is then
    // bound to *m_own. This relies on m_own being declared, and so initialized, before m_store.
    CKeldryObject(CDataValueStorage* shared, std::unique_ptr<CDataValueStorage> own,
                  std::string progId)
        : m_own(std::move(own)), m_store(shared != nullptr ? *shared : *m_own),
          m_progId(std::move(progId)) {}

    HRESULT QueryInterface(std::string_view iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (platform::SameComId(iid, IID_IKeldry) || platform::SameComId(iid, IID_IUnknown)) {
            *object = this;
            // The reference counted here belongs to the caller, who gives it back with Release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override {
        // The decision uses the value the decrement returned. Reading m_references again could
        // find the count another thread left, or an object already deleted.
        const std::uint32_t left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    void SetEventChannel(platform::IComEventChannel* /*channel*/) override {}

    HRESULT Invoke(const platform::ComCaller& /*caller*/, std::string_view interfaceName,
                   std::string_view method, const std::vector<platform::ComValue>& in,
                   std::vector<platform::ComValue>& out) override;

private:
    // S_FALSE with the store's error text for the caller.
    HRESULT FailedWithErrorInfo() {
        // S_FALSE counts as success in COM, so a caller that tests only for failure misses it; the
        // reason travels separately as the thread's error info, under this object's class name.
        platform::SetThreadErrorInfo({platform::ErrorRecord{m_progId, m_store.GetLastErrorText()}});
        return S_FALSE;
    }

    std::unique_ptr<CDataValueStorage> m_own;
    CDataValueStorage& m_store;
    std::string m_progId;
    // Starts at 1: the reference that CreateInstance hands to its caller.
    std::atomic<std::uint32_t> m_references{1};
};

// Picks the method by name in three stages: NoOperation needs no argument, the next group needs a
// text first, and the rest need two. A new method must stand behind the check for the arguments it
// uses. Because the checks come before the names run out, an unknown method called without texts
// gives E_INVALIDARG, and E_NOTIMPL only with both present.
HRESULT CKeldryObject::Invoke(const platform::ComCaller& /*caller*/, std::string_view interfaceName,
                              std::string_view method, const std::vector<platform::ComValue>& in,
                              std::vector<platform::ComValue>& out) {
    if (interfaceName != platform::KeldryBusInterface().name) {
        return E_NOTIMPL;
    }
    const std::string* first = TextAt(in, 0);
    const std::string* second = TextAt(in, 1);
    if (method == "NoOperation") {
        return S_OK;
    }
    if (first == nullptr) {
        return E_INVALIDARG;
    }
    if (method == "GetVariable") {
        std::string value;
        const bool found = m_store.GetValue(*first, value, ScriptMode::Full);
        // A value goes out in either case, so an unknown variable gives an empty text, and only
        // S_FALSE tells it from one that is set but empty.
        out.emplace_back(found ? value : std::string());
        return found ? S_OK : S_FALSE;
    }
    if (method == "ExpandText") {
        // The store expands in place and `in` is const, hence the copy.
        std::string text = *first;
        m_store.ExpandText(text, false, 1, ScriptMode::Full);
        out.emplace_back(std::move(text));
        return S_OK;
    }
    if (method == "CheckSyntax") {
        // 0 means the syntax is correct; another value is sent back as the position, together with
        // the error text.
        const std::int32_t position = m_store.CheckSyntax(*first, false);
        out.emplace_back(position);
        return position == 0 ? S_OK : FailedWithErrorInfo();
    }
    if (method == "Evaluate") {
        std::string value;
        if (m_store.EvaluateText(*first, value, ScriptMode::Full)) {
            out.emplace_back(std::move(value));
            return S_OK;
        }
        // Failure also fills the one output, so the number of results does not depend on success.
        out.emplace_back(std::string());
        return FailedWithErrorInfo();
    }
    if (second == nullptr) {
        return E_INVALIDARG;
    }
    if (method == "SetVariable") {
        m_store.SetValue(*first, *second);
        return S_OK;
    }
    if (method == "ExpandFile") {
        return m_store.ExpandFile(*first, *second) ? S_OK : E_FAIL;
    }
    return E_NOTIMPL;
}

} // namespace

// The global store and the store of each local object are both made here, so they start with the
// same build and settings.
std::unique_ptr<CDataValueStorage> MakeKeldryStore(const CProfile* settings) {
    auto store = std::make_unique<CDataValueStorage>();
    store->UseBuild(ScriptBuild::DataStore);
    store->SetSettings(settings);
    return store;
}

// Nested in CKeldryServer so that it can reach the server's store and settings. With `global` set,
// a variable written through one object is seen by all others; otherwise each object starts with a
// fresh store.
class CKeldryServer::Factory final : public platform::IComClassFactory {
public:
    Factory(CKeldryServer& server, bool global) : m_server(server), m_global(global) {}
    HRESULT CreateInstance(const platform::ComCaller& /*caller*/,
                           platform::IComBusObject** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object =
            m_global ? new CKeldryObject(m_server.m_globalStore.get(), nullptr, kGlobalKeldryProgId)
                     : new CKeldryObject(nullptr, MakeKeldryStore(&m_server.m_settings),
                                         kLocalKeldryProgId);
        return S_OK;
    }

private:
    // A plain reference: the factory must not be used after the server is gone, which holds
    // because the server keeps it in m_factories.
    CKeldryServer& m_server;
    bool m_global;
};

CKeldryServer::CKeldryServer(std::string settingsPath)
    : m_settings(std::move(settingsPath)), m_globalStore(MakeKeldryStore(&m_settings)) {}

CKeldryServer::~CKeldryServer() {
    // Closed before the members go, since the bus servers hold bare pointers to the factories and
    // their global objects refer to m_globalStore.
    for (const auto& server : m_servers) {
        server->Close();
    }
}

// The two classes are opened independently: if one fails, the other is still served and the
// failure goes to stderr. Only when neither opens does the caller get an error, with both texts
// joined by "; ".
platform::Status CKeldryServer::Open(const platform::BusLocation& bus) {
    std::string errors;
    for (const bool global : {true, false}) {
        auto factory = std::make_unique<Factory>(*this, global);
        platform::ComServedClass served;
        served.info = platform::KeldryClassInfo(global, std::string());
        served.interfaces = {platform::KeldryBusInterface()};
        // The bus server gets no ownership, so the factory has to stay alive beside it. On failure
        // the later declared `server` is destroyed first, still ahead of its factory.
        served.factory = factory.get();
        auto server = std::make_unique<platform::ComLocalServer>();
        if (const platform::Status opened = server->Open(bus, std::move(served)); !opened) {
            errors += (errors.empty() ? "" : "; ") + opened.error();
            continue;
        }
        m_factories.push_back(std::move(factory));
        m_servers.push_back(std::move(server));
    }
    if (m_servers.empty()) {
        return platform::Error{"CKeldryServer::Open: " + errors};
    }
    if (!errors.empty()) {
        std::fprintf(stderr, "CKeldryServer::Open: %s\n", errors.c_str());
    }
    return {};
}

std::size_t CKeldryServer::GetObjectCount() const {
    std::size_t count = 0;
    for (const auto& server : m_servers) {
        count += server->GetObjectCount();
    }
    return count;
}

// Runs on the calling thread until the stop flag is set, no bus is open any more, the stop signal
// arrives or, with `untilLastRelease`, the objects are gone.
void CKeldryServer::Serve(const std::atomic<bool>& stop, bool untilLastRelease, int stopSignalFd) {
    const std::uint32_t started = platform::GetTickCount();
    bool hadObject = false;
    for (;;) {
        bool open = false;
        for (const auto& server : m_servers) {
            // Each bus is worked until nothing is left, so the object count and the poll below see
            // the state after all pending calls.
            while (server->IsOpen() && server->Process(64) > 0) {
            }
            // Asked after the processing, which may have closed the bus.
            open = open || server->IsOpen();
        }
        if (stop || !open) {
            return;
        }
        const std::size_t objects = GetObjectCount();
        // Remembers that a client came. Before that, no objects means still waiting, up to
        // kFirstObjectWait; afterwards it ends the loop at once. The unsigned tick difference
        // stays right when the count wraps.
        hadObject = hadObject || objects > 0;
        if (untilLastRelease && objects == 0 &&
            (hadObject ||
             platform::GetTickCount() - started >=
                 static_cast<std::uint32_t>(std::chrono::milliseconds(kFirstObjectWait).count()))) {
            return;
        }
        std::vector<pollfd> entries;
        // The upper limit in milliseconds, because setting `stop` does not wake poll and is
        // noticed only on the next turn. A bus can shorten it and a negative value asks for
        // nothing: -1 and 50 give 50.
        int timeout = 200;
        for (const auto& server : m_servers) {
            entries.push_back({server->GetDescriptor(), server->GetPollEvents(), 0});
            const int busTimeout = server->GetTimeoutMs();
            if (busTimeout >= 0 && busTimeout < timeout) {
                timeout = busTimeout;
            }
        }
        if (stopSignalFd >= 0) {
            // Must be added last: the check after poll finds it as entries.back().
            entries.push_back({stopSignalFd, POLLIN, 0});
        }
        (void)::poll(entries.data(), entries.size(), timeout);
        if (stopSignalFd >= 0 && (entries.back().revents & POLLIN) != 0) {
            return;
        }
    }
}

// With a registration switch it changes both classes and exits without serving. The first failure
// ends it with 1, and a class already done stays done.
int RunKeldry(const std::vector<std::string>& arguments) {
    const platform::ComServerSwitch choice = platform::FindComServerSwitch(arguments);
    const platform::ComRegistrationPlace place = platform::DefaultComRegistrationPlace(false);
    if (choice == platform::ComServerSwitch::UnregServer ||
        choice == platform::ComServerSwitch::RegServer) {
        const std::string program = GetProgramFilePath();
        for (const bool global : {true, false}) {
            const platform::Status done =
                choice == platform::ComServerSwitch::RegServer
                    ? platform::RegisterComLocalServer(platform::KeldryClassInfo(global, program),
                                                       {program, "-Embedding"}, place)
                    : platform::UnregisterComLocalServer(
                          platform::KeldryClassInfo(global, std::string()), place);
            if (!done) {
                std::fprintf(stderr, "RunKeldry: %s: %s\n",
                             choice == platform::ComServerSwitch::RegServer ? "RegServer"
                                                                            : "UnregServer",
                             done.error().c_str());
                return 1;
            }
        }
        return 0;
    }
    // SIGTERM and SIGINT end a start by hand through the loop, not in a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    // Blocked before the signalfd is made, since an unblocked signal would take its default action
    // and end the process. Threads started later inherit the mask.
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    (void)::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const platform::UniqueFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));

    CKeldryServer server(GetDataConfigPath());
    if (const platform::Status opened = server.Open(platform::ChooseBus("", false)); !opened) {
        std::fprintf(stderr, "RunKeldry: %s\n", opened.error().c_str());
        return 1;
    }
    // Never set here; this run ends by signal, by the last release or when the buses close.
    const std::atomic<bool> stop{false};
    // The registered command line carries -Embedding, so a server started for a client leaves
    // after the last object is released. One started by hand stays until a signal or until its
    // buses close.
    server.Serve(stop, choice == platform::ComServerSwitch::Embedding, stopFd.Get());
    return 0;
}
