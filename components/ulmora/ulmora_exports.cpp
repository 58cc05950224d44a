// The library's exports: the class factory, the unload test and the
// registration of the class in the COM layer's registry folder.
#include "components/ulmora/ulmora_exports.h"

#include <new>

#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"
#include "platform/com_voice_convert.h"

#include "components/ulmora/voice_convert.h"

namespace {

platform::ComClassInfo VoiceConvertClassInfo(const std::string& libraryPath) {
    platform::ComClassInfo info;
    info.classId = std::string(CLSID_VoiceConvert);
    info.progId = kVoiceConvertProgId;
    info.versionIndependentProgId = kVoiceConvertVersionIndependentProgId;
    info.displayName = kVoiceConvertDisplayName;
    info.kind = platform::ComServerKind::InProcess;
    info.location = libraryPath;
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
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

HRESULT DllCanUnloadNow() {
    return ulmora::ModuleReferences().load() == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
    try {
        const platform::Result<std::string> path =
            platform::ComLibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer));
        if (!path) {
            return SELFREG_E_CLASS;
        }
        const platform::ComClassRegistry registry(platform::ComInProcessRegistrationFolder());
        return registry.Register(VoiceConvertClassInfo(path.value())).ok() ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT DllUnregisterServer() {
    try {
        const platform::ComClassRegistry registry(platform::ComInProcessRegistrationFolder());
        return registry.Unregister(CLSID_VoiceConvert).ok() ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
