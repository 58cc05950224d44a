// The CAPI 2.0 driver, bound at run time so that the server also starts on
// machines without ISDN. The driver library is "libcapi20.so.3", or the
// library that the environment variable "MOLTRANE_CAPI_LIBRARY" names (the
// tests' simulated controller). Its ten entry points are looked up by
// libcapi20's names; a missing library or entry point leaves a null pointer,
// and every function below then gives its "missing" answer.
//
// The functions keep the results the rest of the system relies on where
// libcapi20's calls differ: the registration's application id as result,
// the manufacturer and version of the CAPI itself, 0x1109 when missing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime_class.h"

struct timeval;

// The CAPI 2.0 error code for a CAPI that is not installed.
inline constexpr unsigned kCapiNotInstalled = 0x1109;
// The CAPI 2.0 error code of CAPI_GET_MESSAGE for an empty queue.
inline constexpr unsigned kCapiQueueEmpty = 0x1104;
// The environment variable naming another driver library.
inline constexpr const char* kCapiLibraryVariable = "MOLTRANE_CAPI_LIBRARY";
inline constexpr const char* kCapiDefaultLibrary = "libcapi20.so.3";

// The entry points, as libcapi20 declares them, in binding order.
struct CapiEntryPoints {
    unsigned (*installed)() = nullptr;
    unsigned (*registerApplication)(unsigned, unsigned, unsigned, unsigned*) = nullptr;
    unsigned (*release)(unsigned) = nullptr;
    unsigned (*putMessage)(unsigned, unsigned char*) = nullptr;
    unsigned (*getMessage)(unsigned, unsigned char**) = nullptr;
    unsigned (*waitForSignal)(unsigned, timeval*) = nullptr;
    unsigned char* (*getManufacturer)(unsigned, unsigned char*) = nullptr;
    unsigned char* (*getVersion)(unsigned, unsigned char*) = nullptr;
    unsigned char* (*getSerialNumber)(unsigned, unsigned char*) = nullptr;
    unsigned (*getProfile)(unsigned, unsigned char*) = nullptr;
};

// One binding: the library handle and its entry points. The process has one
// (Process), made at first use and freed at exit; tests make others.
class CCapiInit : public CObject {
public:
    explicit CCapiInit(const std::string& libraryName);
    CCapiInit(const CCapiInit&) = delete;
    CCapiInit& operator=(const CCapiInit&) = delete;
    ~CCapiInit() override;

    // The process's binding: the library of "MOLTRANE_CAPI_LIBRARY" when it
    // is set and not empty, else "libcapi20.so.3".
    static CCapiInit& Process();

    [[nodiscard]] bool IsLoaded() const { return m_pLibrary != nullptr; }
    [[nodiscard]] const CapiEntryPoints& EntryPoints() const { return m_entryPoints; }

    // The operations of the C functions below, on this binding.
    [[nodiscard]] bool Installed() const;
    [[nodiscard]] std::uint16_t Register(std::uint32_t messageBufferSize,
                                         std::uint32_t maxLogicalConnections,
                                         std::uint32_t maxDataBlocks, std::uint32_t maxDataLength,
                                         unsigned* error) const;
    [[nodiscard]] unsigned Release(std::uint16_t applicationId) const;
    [[nodiscard]] unsigned PutMessage(unsigned char* message, std::uint16_t applicationId) const;
    [[nodiscard]] unsigned GetMessage(std::uint16_t applicationId, unsigned char** message) const;
    // The buffer takes at least 64 bytes.
    [[nodiscard]] char* GetManufacturer(char* buffer) const;
    [[nodiscard]] std::uint8_t* GetVersion(std::uint8_t* buffer) const;
    [[nodiscard]] unsigned GetProfile(unsigned controller, std::uint8_t* buffer) const;

private:
    void* m_pLibrary = nullptr;
    CapiEntryPoints m_entryPoints;
};

// The driver functions of the process's binding.
[[nodiscard]] bool CapiInstalled();
// The message buffer size is the application's own: libcapi20 sizes the
// driver's buffer itself. 0 when not registered; the error out is left
// unchanged when the driver is missing.
[[nodiscard]] std::uint16_t CapiRegister(std::uint32_t messageBufferSize,
                                         std::uint32_t maxLogicalConnections,
                                         std::uint32_t maxDataBlocks, std::uint32_t maxDataLength,
                                         unsigned* error);
[[nodiscard]] unsigned CapiRelease(std::uint16_t applicationId);
[[nodiscard]] unsigned CapiPutMessage(unsigned char* message, std::uint16_t applicationId);
// The message stays the driver's until the next call.
[[nodiscard]] unsigned CapiGetMessage(std::uint16_t applicationId, unsigned char** message);
// The buffer (64 bytes at least), or null when missing or failing.
[[nodiscard]] char* CapiGetManufacturer(char* buffer);
// CAPI major, CAPI minor, manufacturer major, manufacturer minor; the
// buffer, or null when missing or failing.
[[nodiscard]] std::uint8_t* CapiGetVersion(std::uint8_t* buffer);
// 64 bytes; controller 0 answers the number of controllers in the first word.
[[nodiscard]] unsigned CapiGetProfile(unsigned controller, std::uint8_t* buffer);
