// The in-process half of the COM layer: a class served by a shared library
// that the client loads into its own process.
//
// Such a library exports four C functions: DllGetClassObject hands out the
// class factory of a class id, DllCanUnloadNow says whether no object or
// lock of the library is left, DllRegisterServer writes its classes' files
// into the class registry (kind "inproc", the library's path as location)
// and DllUnregisterServer removes them.
//
// ComInProcessLoader creates objects of registered in-process classes. It
// loads a library only from the absolute path that a class file of its
// registry folder names, and only when the loaders' checks pass (a complete
// shared object that nobody but its owner, this user or root, can change:
// platform/shared_object.h); it refuses a library that lacks one of the
// four exports, and unloads a library only when the library's
// DllCanUnloadNow agrees: an object or a lock still alive keeps it loaded.
// The host frees unused libraries in its idle loop (FreeUnusedLibraries),
// and the loader's end does the same for what is left. A loader belongs to
// the thread that uses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_base.h"
#include "platform/com_class_registry.h"
#include "platform/result.h"

inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

inline constexpr std::string_view IID_IClassFactory = "{00000001-0000-0000-C000-000000000046}";

class IClassFactory : public IUnknown {
public:
    // A new object with one reference for the caller; an outer object asks
    // for aggregation.
    virtual HRESULT CreateInstance(IUnknown* outer, std::string_view iid, void** object) = 0;
    // Keeps the library loaded while locked, without an object.
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The four exports; the ids are their registry texts ("{...}").
extern "C" {
using DllGetClassObjectFunction = HRESULT (*)(const char* classId, const char* iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
}

namespace platform {

// Where DllRegisterServer writes: the system's class folder when
// MOLTRANE_BUS chooses the system bus (the install step for the service),
// else the user's.
[[nodiscard]] std::string ComInProcessRegistrationFolder();
// The path of the shared library that holds `address` (for DllRegisterServer).
[[nodiscard]] Result<std::string> ComLibraryPathOf(const void* address);

// What a library's DllRegisterServer and DllUnregisterServer do: write each
// class's file (kind "inproc", the library that holds `addressInLibrary` as
// its location) into the registration folder, or remove them. S_OK, or
// SELFREG_E_CLASS when a class file cannot be written or removed.
[[nodiscard]] HRESULT ComRegisterInProcessServer(const void* addressInLibrary,
                                                 std::vector<ComClassInfo> classes) noexcept;
[[nodiscard]] HRESULT
ComUnregisterInProcessServer(const std::vector<std::string_view>& classIds) noexcept;

// One loaded in-process server.
class ComInProcessLibrary {
public:
    // Opens the library with every symbol bound now and looks up the four
    // exports; a library that lacks one is unloaded again.
    [[nodiscard]] static Result<std::unique_ptr<ComInProcessLibrary>> Load(const std::string& path);

    ComInProcessLibrary(const ComInProcessLibrary&) = delete;
    ComInProcessLibrary& operator=(const ComInProcessLibrary&) = delete;
    // Unloads only when DllCanUnloadNow agrees; otherwise the library stays
    // in the process, since a live object's code is in it.
    ~ComInProcessLibrary();

    [[nodiscard]] const std::string& GetPath() const { return m_path; }
    HRESULT GetClassObject(std::string_view classId, std::string_view iid, void** object) const;
    [[nodiscard]] bool CanUnloadNow() const;
    HRESULT RegisterServer() const { return m_register(); }
    HRESULT UnregisterServer() const { return m_unregister(); }

private:
    ComInProcessLibrary() = default;

    std::string m_path;
    void* m_handle = nullptr;
    DllGetClassObjectFunction m_getClassObject = nullptr;
    DllCanUnloadNowFunction m_canUnloadNow = nullptr;
    DllRegisterServerFunction m_register = nullptr;
    DllUnregisterServerFunction m_unregister = nullptr;
};

class ComInProcessLoader {
public:
    // The classes of the user's registry folder, or the system's.
    explicit ComInProcessLoader(bool system);
    ComInProcessLoader(const ComInProcessLoader&) = delete;
    ComInProcessLoader& operator=(const ComInProcessLoader&) = delete;
    ~ComInProcessLoader();

    // An object of the class named by its class id ("{...}") or ProgID,
    // asked for the interface `iid`. REGDB_E_CLASSNOTREG when no in-process
    // class has that name, E_FAIL when its library is refused (GetLastError
    // says why), else what the library's factory answers.
    HRESULT CreateInstance(std::string_view classIdOrProgId, IUnknown* outer, std::string_view iid,
                           void** object);

    // Unloads every library whose DllCanUnloadNow agrees.
    void FreeUnusedLibraries();

    [[nodiscard]] const std::string& GetFolder() const { return m_registry.GetFolder(); }
    [[nodiscard]] std::size_t GetLoadedCount() const { return m_libraries.size(); }
    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }

private:
    ComClassRegistry m_registry;
    std::vector<std::unique_ptr<ComInProcessLibrary>> m_libraries;
    std::string m_lastError;
};

} // namespace platform
