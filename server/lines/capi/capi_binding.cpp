/*
 * Loads a CAPI driver library at run time and forwards calls to it through a table of function
 * pointers. The constructor fills the table once, and each wrapper tests its own pointer before
 * the call, so a library that lacks one symbol loses just that operation. The wrappers also adapt
 * the argument order and the results to what their callers expect. The free functions at the end
 * go through the one process-wide binding, which the first call creates. No application id is kept
 * here; the caller passes it to each call that needs one.
 */
#include "server/lines/capi/capi_binding.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

// The cast takes its type from the destination field, so the compiler cannot check it against the
// library: a wrong signature in CapiEntryPoints would show only when the function is called. An
// absent symbol stores null.
template <typename Function> void Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

CCapiInit::CCapiInit(const std::string& libraryName) {
    // RTLD_NOW makes a library with unresolved functions fail here instead of in the middle of a
    // call. After a failure the table keeps its null initialisers.
    m_pLibrary = dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pLibrary == nullptr) {
        return;
    }
    Resolve(m_pLibrary, "capi20_isinstalled", m_entryPoints.installed);
    Resolve(m_pLibrary, "capi20_register", m_entryPoints.registerApplication);
    Resolve(m_pLibrary, "capi20_release", m_entryPoints.release);
    Resolve(m_pLibrary, "capi20_put_message", m_entryPoints.putMessage);
    Resolve(m_pLibrary, "capi20_get_message", m_entryPoints.getMessage);
    Resolve(m_pLibrary, "capi20_waitformessage", m_entryPoints.waitForSignal);
    Resolve(m_pLibrary, "capi20_get_manufacturer", m_entryPoints.getManufacturer);
    Resolve(m_pLibrary, "capi20_get_version", m_entryPoints.getVersion);
    Resolve(m_pLibrary, "capi20_get_serial_number", m_entryPoints.getSerialNumber);
    Resolve(m_pLibrary, "capi20_get_profile", m_entryPoints.getProfile);
}

CCapiInit::~CCapiInit() {
    // Cleared before dlclose, which may unmap the code the pointers lead to.
    m_entryPoints = {};
    if (m_pLibrary != nullptr) {
        dlclose(m_pLibrary);
        m_pLibrary = nullptr;
    }
}

CCapiInit& CCapiInit::Process() {
    // Being a local static, it is built once even if several threads arrive together, and the
    // environment is read only then. Changing the variable later has no effect.
    static CCapiInit binding([] {
        const char* name = std::getenv(kCapiLibraryVariable);
        return std::string(name != nullptr && *name != '\0' ? name : kCapiDefaultLibrary);
    }());
    return binding;
}

bool CCapiInit::Installed() const {
    // The driver reports success as 0, so the test turns its result round.
    return m_entryPoints.installed != nullptr && m_entryPoints.installed() == 0;
}

std::uint16_t CCapiInit::Register(std::uint32_t /*messageBufferSize*/,
                                  std::uint32_t maxLogicalConnections, std::uint32_t maxDataBlocks,
                                  std::uint32_t maxDataLength, unsigned* error) const {
    if (m_entryPoints.registerApplication == nullptr) {
        return 0;
    }
    unsigned applicationId = 0;
    const unsigned result = m_entryPoints.registerApplication(maxLogicalConnections, maxDataBlocks,
                                                              maxDataLength, &applicationId);
    // The caller may pass null if it does not want the code. Otherwise it gets the driver's result
    // on success too, as 0.
    if (error != nullptr) {
        *error = result;
    }
    // Failure gives 0 whatever the driver left in applicationId, so callers can test the id alone.
    return result == 0 ? static_cast<std::uint16_t>(applicationId) : 0;
}

unsigned CCapiInit::Release(std::uint16_t applicationId) const {
    return m_entryPoints.release != nullptr ? m_entryPoints.release(applicationId)
                                            : kCapiNotInstalled;
}

unsigned CCapiInit::PutMessage(unsigned char* message, std::uint16_t applicationId) const {
    // The driver wants the id first and the message second, the reverse of this wrapper's
    // parameters.
    return m_entryPoints.putMessage != nullptr ? m_entryPoints.putMessage(applicationId, message)
                                               : kCapiNotInstalled;
}

unsigned CCapiInit::GetMessage(std::uint16_t applicationId, unsigned char** message) const {
    if (m_entryPoints.getMessage == nullptr) {
        return kCapiNotInstalled;
    }
    return m_entryPoints.getMessage(applicationId, message);
}

char* CCapiInit::GetManufacturer(char* buffer) const {
    if (m_entryPoints.getManufacturer == nullptr || buffer == nullptr) {
        return nullptr;
    }
    // Controller 0: the CAPI itself.
    auto* bytes = reinterpret_cast<unsigned char*>(buffer);
    // The driver's pointer serves only as a success flag; the caller gets its own buffer back.
    return m_entryPoints.getManufacturer(0, bytes) != nullptr ? buffer : nullptr;
}

std::uint8_t* CCapiInit::GetVersion(std::uint8_t* buffer) const {
    if (m_entryPoints.getVersion == nullptr || buffer == nullptr) {
        return nullptr;
    }
    // libcapi20 answers four unsigned numbers; the system keeps one byte each.
    unsigned version[4] = {};
    if (m_entryPoints.getVersion(0, reinterpret_cast<unsigned char*>(version)) == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        // Narrowing keeps the low byte: 2 stays 2, while 0x102 would also become 2. The caller's
        // buffer is written only after the driver has succeeded.
        buffer[i] = static_cast<std::uint8_t>(version[i]);
    }
    return buffer;
}

unsigned CCapiInit::GetProfile(unsigned controller, std::uint8_t* buffer) const {
    return m_entryPoints.getProfile != nullptr ? m_entryPoints.getProfile(controller, buffer)
                                               : kCapiNotInstalled;
}

bool CapiInstalled() {
    return CCapiInit::Process().Installed();
}

std::uint16_t CapiRegister(std::uint32_t messageBufferSize, std::uint32_t maxLogicalConnections,
                           std::uint32_t maxDataBlocks, std::uint32_t maxDataLength,
                           unsigned* error) {
    return CCapiInit::Process().Register(messageBufferSize, maxLogicalConnections, maxDataBlocks,
                                         maxDataLength, error);
}

unsigned CapiRelease(std::uint16_t applicationId) {
    return CCapiInit::Process().Release(applicationId);
}

unsigned CapiPutMessage(unsigned char* message, std::uint16_t applicationId) {
    return CCapiInit::Process().PutMessage(message, applicationId);
}

unsigned CapiGetMessage(std::uint16_t applicationId, unsigned char** message) {
    return CCapiInit::Process().GetMessage(applicationId, message);
}

char* CapiGetManufacturer(char* buffer) {
    return CCapiInit::Process().GetManufacturer(buffer);
}

std::uint8_t* CapiGetVersion(std::uint8_t* buffer) {
    return CCapiInit::Process().GetVersion(buffer);
}

unsigned CapiGetProfile(unsigned controller, std::uint8_t* buffer) {
    return CCapiInit::Process().GetProfile(controller, buffer);
}
