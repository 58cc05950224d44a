// The library's exports: the class factory, the unload test and the
// registration of the class in the COM layer's registry folder.
#include "components/ulmora/ulmora_exports.h"

#include <new>

#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"
#include "platform/com_voice_convert.h"

#include "components/ulmora/voice_convert.h"

namespace {

// Connects the converter class to the COM layer: it hands out the class factory, tells whether the
// library may be unloaded and registers or unregisters the class. Registration uses the
// description built here, while unregistration needs only the class id. The unload test reads the
// counter that live objects and factory locks keep in voice_convert.cpp.
platform::ComClassInfo VoiceConvertClassInfo() {
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_VoiceConvert);
    info.progId = kVoiceConvertProgId;
    info.versionIndependentProgId = kVoiceConvertVersionIndependentProgId;
    info.displayName = kVoiceConvertDisplayName;
    info.curVer = kVoiceConvertProgId;
    return info;
}

} // namespace

HRESULT DllGetClassObject(const char* classId, const char* iid, void** object) {
    if (object == nullptr || classId == nullptr || iid == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!platform::SameComId(classId, CLSID_VoiceConvert)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new (std::nothrow) ulmora::CVoiceConvertFactory();
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The new factory starts with one reference, held here. QueryInterface adds the caller's, so
    // Release leaves exactly that one; if the interface is refused, Release destroys the factory.
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

HRESULT DllCanUnloadNow() {
    return ulmora::ModuleReferences().load() == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
    return platform::ComRegisterInProcessServer(reinterpret_cast<const void*>(&DllRegisterServer),
                                                {VoiceConvertClassInfo()});
}

HRESULT DllUnregisterServer() {
    return platform::ComUnregisterInProcessServer({CLSID_VoiceConvert});
}
