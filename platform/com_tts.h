// The text-to-speech converter's class as its clients and its program see
// it: the identities of the class TTS and of ITTS, and ITTS on the bus. The
// class is served by the program sonelk (components/sonelk), a local server
// that the bus starts on a client's first call.
//
// org.moltrane.ITTS:
//   IsAvailable() -> (i answer)            S_OK or S_FALSE as a number
//   ConvertTextToWave(s text, i language, i gender, s wavePath)
//   ShowLexiconDialog(i window, i language, i gender)
//   ShowGeneralDialog(i window, i language, i gender)
// A conversion that fails answers the error E_FAIL. A conversion may take
// up to the converter's 30 s bound, so its call waits longer than that.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/com_bus_protocol.h"
#include "platform/com_class_registry.h"

inline constexpr std::string_view CLSID_TTS = "{42322C3E-40CF-48D5-B541-720A63535E88}";
inline constexpr std::string_view IID_ITTS = "{B3BDE3B3-D154-47BC-9062-EC26B54F0EDD}";
inline constexpr std::string_view APPID_Sonelk = "{4E8DC7A6-7744-4F73-8881-F9AEBD1D63D9}";
inline constexpr const char* kTtsProgId = "Valdrin.TTS.1";
inline constexpr const char* kTtsVersionIndependentProgId = "Valdrin.TTS";
inline constexpr const char* kTtsDisplayName = "TTS Class";

// The converter's own bound on one conversion, and the client's wait for it.
inline constexpr std::chrono::milliseconds kTtsConversionBound{30000};
inline constexpr std::chrono::milliseconds kTtsConversionCallTimeout{45000};

namespace platform {

inline const ComBusInterface& TtsBusInterface() {
    static const ComBusInterface kInterface{
        "ITTS",
        {{"IsAvailable", "", "i", std::chrono::milliseconds(0)},
         {"ConvertTextToWave", "siis", "", kTtsConversionCallTimeout},
         {"ShowLexiconDialog", "iii", "", std::chrono::milliseconds(0)},
         {"ShowGeneralDialog", "iii", "", std::chrono::milliseconds(0)}},
        {}};
    return kInterface;
}

// The class's registry entry for the program at `programPath`.
inline ComClassInfo TtsClassInfo(const std::string& programPath) {
    ComClassInfo info;
    info.classId = std::string(CLSID_TTS);
    info.progId = kTtsProgId;
    info.versionIndependentProgId = kTtsVersionIndependentProgId;
    info.displayName = kTtsDisplayName;
    info.kind = ComServerKind::LocalServer;
    info.location = programPath;
    info.curVer = kTtsProgId;
    return info;
}

} // namespace platform
