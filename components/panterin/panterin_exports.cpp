// The library's exports: the factories of its two classes, the unload test
// and the registration in the COM layer's registry folder. The library finds
// its own folder from its own address.
#include "components/panterin/panterin_exports.h"

#include <new>

#include "base/files.h"
#include "components/panterin/panterin.h"
#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"

namespace {

// Fills the registration records for two class ids, hands out one factory type for both and
// answers whether the library may be unloaded. A request passes the pointer and class id tests
// before a factory is made, and that factory gets an environment built from the library's own
// folder. Registering and unregistering cover the same two ids.
platform::ComClassInfo PanterinClassInfo() {
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_Panterin);
    info.progId = kPanterinProgId;
    info.versionIndependentProgId = kPanterinVersionIndependentProgId;
    info.displayName = kPanterinDisplayName;
    info.curVer = kPanterinProgId;
    return info;
}

platform::ComClassInfo InfoDialogsClassInfo() {
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_InfoDialogs);
    info.progId = kInfoDialogsProgId;
    info.versionIndependentProgId = kInfoDialogsProgId;
    info.displayName = kInfoDialogsDisplayName;
    return info;
}

// The address of a function in this library identifies the library file; a failed lookup gives an
// empty folder.
std::string OwnFolder() {
    const auto path = platform::ComLibraryPathOf(reinterpret_cast<const void*>(&DllGetClassObject));
    return path ? GetDirectoryPart(path.value()) : std::string();
}

} // namespace

HRESULT DllGetClassObject(const char* classId, const char* iid, void** object) {
    if (object == nullptr || classId == nullptr || iid == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!platform::SameComId(classId, CLSID_Panterin) &&
        !platform::SameComId(classId, CLSID_InfoDialogs))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow)
        CPanterinFactory(classId, panterin::Environment::ForLibrary(OwnFolder()));
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    // The requested interface takes its own reference, so the release drops only the creating one;
    // after a refused interface it frees the factory.
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

// Start windows and running print jobs hold counts too, so either one delays unloading.
HRESULT DllCanUnloadNow() {
    return panterin::ModuleReferences().load() == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
    return platform::ComRegisterInProcessServer(reinterpret_cast<const void*>(&DllRegisterServer),
                                                {PanterinClassInfo(), InfoDialogsClassInfo()});
}

HRESULT DllUnregisterServer() {
    return platform::ComUnregisterInProcessServer({CLSID_Panterin, CLSID_InfoDialogs});
}
