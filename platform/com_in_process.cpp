// Loading in-process servers. The loader trusts nothing but its registry
// folder: the library must be the absolute path a class file there names (a
// name without a slash would send dlopen along its search path to some other
// file) and pass the loaders' checks (platform/shared_object.h). The four
// exports are checked before any is called, so a stray library is refused
// with the name of what it lacks.
#include "platform/com_in_process.h"

#include <dlfcn.h>

#include <utility>

#include "platform/bus_connection.h"
#include "platform/shared_object.h"

namespace platform {

// Registers in-process COM classes for a library and creates their objects for a client. On the
// library's side, an address inside it yields the path that goes into its class files. On the
// client's side, CreateInstance goes from the name to the class file, the library, its factory and
// the object. The loader keeps its libraries in m_libraries, reuses them by path and drops them
// when they agree to unload. Registration picks its folder by the bus chosen and the loader by its
// `system` flag, so both must mean the same folder for a class to be found.
std::string ComInProcessRegistrationFolder() {
    return ComClassRegistry::DefaultFolder(ChooseBus({}, false).kind == BusKind::System);
}

Result<std::string> ComLibraryPathOf(const void* address) {
    Dl_info info{};
    // dladdr reports failure with 0. A relative name is refused as well, because Load accepts
    // absolute paths only.
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname != '/') {
        return Error{"ComLibraryPathOf: the library's path is not known"};
    }
    return std::string(info.dli_fname);
}

HRESULT ComRegisterInProcessServer(const void* addressInLibrary,
                                   std::vector<ComClassInfo> classes) noexcept {
    // An exception leaving a noexcept function would end the process, so even a failed allocation
    // becomes a result code.
    try {
        const Result<std::string> path = ComLibraryPathOf(addressInLibrary);
        if (!path) {
            return SELFREG_E_CLASS;
        }
        const ComClassRegistry registry(ComInProcessRegistrationFolder());
        for (ComClassInfo& info : classes) {
            // `classes` is this function's own copy; whatever kind and location the caller gave
            // are overwritten.
            info.kind = ComServerKind::InProcess;
            info.location = path.value();
            // Stops at the first failure; the classes written before it stay registered.
            if (!registry.Register(info).ok()) {
                return SELFREG_E_CLASS;
            }
        }
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT ComUnregisterInProcessServer(const std::vector<std::string_view>& classIds) noexcept {
    try {
        const ComClassRegistry registry(ComInProcessRegistrationFolder());
        HRESULT result = S_OK;
        for (const std::string_view classId : classIds) {
            // Goes on after a failure, unlike registration, so one bad id does not keep the other
            // class files in place.
            if (!registry.Unregister(classId).ok()) {
                result = SELFREG_E_CLASS;
            }
        }
        return result;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

Result<std::unique_ptr<ComInProcessLibrary>> ComInProcessLibrary::Load(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return Error{"ComInProcessLibrary::Load: not an absolute path: " + path};
    }
    // This must come before dlopen, which already runs the library's initialisers.
    if (Status checked = CheckLoadableLibrary(path); !checked) {
        return Error{"ComInProcessLibrary::Load: " + checked.error()};
    }
    ::dlerror();
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
    // keeps the equally named exports of several servers from being used to resolve one another's
    // symbols.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        return Error{"ComInProcessLibrary::Load: " +
                     (text != nullptr ? std::string(text) : path + " cannot be loaded")};
    }
    // The constructor is private, so std::make_unique cannot be used.
    std::unique_ptr<ComInProcessLibrary> library(new ComInProcessLibrary());
    library->m_path = path;
    std::string missing;
    // `function` takes the type of the member passed in, which gives the cast its target. Only the
    // first missing name is kept for the message.
    auto lookUp = [&](const char* name, auto& function) {
        function =
            reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (function == nullptr && missing.empty()) {
            missing = name;
        }
    };
    lookUp("DllGetClassObject", library->m_getClassObject);
    lookUp("DllCanUnloadNow", library->m_canUnloadNow);
    lookUp("DllRegisterServer", library->m_register);
    lookUp("DllUnregisterServer", library->m_unregister);
    if (!missing.empty()) {
        ::dlclose(handle);
        return Error{"ComInProcessLibrary::Load: " + path + " does not export " + missing};
    }
    // Set only once all four exports are found: the destructor takes a non-null handle to mean
    // that m_canUnloadNow can be called.
    library->m_handle = handle;
    return library;
}

ComInProcessLibrary::~ComInProcessLibrary() {
    if (m_handle != nullptr && CanUnloadNow()) {
        ::dlclose(m_handle);
    }
}

HRESULT ComInProcessLibrary::GetClassObject(std::string_view classId, std::string_view iid,
                                            void** object) const {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // A string_view need not end in a null character, but the export takes C strings; the copies
    // live until the call returns.
    const std::string classText(classId);
    const std::string iidText(iid);
    return m_getClassObject(classText.c_str(), iidText.c_str(), object);
}

bool ComInProcessLibrary::CanUnloadNow() const {
    // S_FALSE is a success code too, so SUCCEEDED would take a "no" for a "yes".
    return m_canUnloadNow() == S_OK;
}

ComInProcessLoader::ComInProcessLoader(bool system)
    : m_registry(ComClassRegistry::DefaultFolder(system)) {}

ComInProcessLoader::~ComInProcessLoader() = default;

HRESULT ComInProcessLoader::CreateInstance(std::string_view classIdOrProgId, IUnknown* outer,
                                           std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The first character decides: "{abc" is treated as a class id and fails the shape check, and
    // is not tried as a ProgID.
    const bool byId = !classIdOrProgId.empty() && classIdOrProgId.front() == '{';
    std::optional<ComClassInfo> info =
        byId ? m_registry.FindByClassId(classIdOrProgId) : m_registry.FindByProgId(classIdOrProgId);
    // A class registered as a local server is reported as not registered here.
    if (!info || info->kind != ComServerKind::InProcess) {
        m_lastError = "ComInProcessLoader::CreateInstance: no in-process class " +
                      std::string(classIdOrProgId) + " in " + m_registry.GetFolder();
        if (!m_registry.GetLastRefusal().empty()) {
            m_lastError += " (" + m_registry.GetLastRefusal() + ")";
        }
        return REGDB_E_CLASSNOTREG;
    }
    ComInProcessLibrary* library = nullptr;
    for (const std::unique_ptr<ComInProcessLibrary>& loaded : m_libraries) {
        if (loaded->GetPath() == info->location) {
            library = loaded.get();
        }
    }
    if (library == nullptr) {
        Result<std::unique_ptr<ComInProcessLibrary>> loaded =
            ComInProcessLibrary::Load(info->location);
        if (!loaded) {
            m_lastError = loaded.error();
            return E_FAIL;
        }
        // The vector holds pointers, so `library` stays valid when the vector grows.
        m_libraries.push_back(std::move(loaded.value()));
        library = m_libraries.back().get();
    }
    void* factoryObject = nullptr;
    // Uses the id from the class file, since the caller may have given a ProgID.
    HRESULT result = library->GetClassObject(info->classId, IID_IClassFactory, &factoryObject);
    // Success with a null factory is also a failure and becomes E_FAIL.
    if (FAILED(result) || factoryObject == nullptr) {
        m_lastError = "ComInProcessLoader::CreateInstance: " + library->GetPath() +
                      " offers no factory for " + info->classId;
        return FAILED(result) ? result : E_FAIL;
    }
    auto* factory = static_cast<IClassFactory*>(factoryObject);
    result = factory->CreateInstance(outer, iid, object);
    // Gives back the reference from GetClassObject whether or not an object was made.
    factory->Release();
    return result;
}

void ComInProcessLoader::FreeUnusedLibraries() {
    std::erase_if(m_libraries, [](const std::unique_ptr<ComInProcessLibrary>& library) {
        // Erasing an entry runs its destructor, which asks the library again before dlclose. A
        // later CreateInstance loads the library anew.
        return library->CanUnloadNow();
    });
}

} // namespace platform
