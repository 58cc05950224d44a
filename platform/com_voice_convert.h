// The voice converter's class as its clients and its library see it: the
// identities of the class and of IVoiceConvert, whose four methods convert
// between WAVE files, the 4-bit ADPCM of voice modems and raw ISDN A-law.
// Paths cross as UTF-8; each method returns S_OK only when the conversion
// was done. The class lives in the in-process server of components/ulmora.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com_base.h"

inline constexpr std::string_view CLSID_VoiceConvert = "{D6646994-150D-11D4-9A30-004005A3E7A1}";
inline constexpr std::string_view IID_IVoiceConvert = "{D6646993-150D-11D4-9A30-004005A3E7A1}";
inline constexpr std::string_view LIBID_VoiceConvertLib = "{673301B1-1430-11D4-9A2E-004005A3E7A1}";
inline constexpr const char* kVoiceConvertProgId = "Valdrin.VoiceConvert.1";
inline constexpr const char* kVoiceConvertVersionIndependentProgId = "Valdrin.VoiceConvert";
inline constexpr const char* kVoiceConvertDisplayName = "VoiceConvert Class";

// The automation boolean: -1 true, 0 false.
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Not a failure code, yet not S_OK: a file could not be opened or created.
inline constexpr HRESULT kVoiceConvertFileError = 110;
// The WAVE source is not a form the converter reads.
inline constexpr HRESULT kVoiceConvertBadFormat = static_cast<HRESULT>(0x80040001);

class IVoiceConvert : public IUnknown {
public:
    virtual HRESULT WaveToRockwell(const std::string& SrcFile, const std::string& DstFile,
                                   VARIANT_BOOL DynamicCompression) = 0;
    virtual HRESULT RockwellToWave(const std::string& SrcFile, const std::string& DstFile) = 0;
    virtual HRESULT WaveToALaw(const std::string& SrcFile, const std::string& DstFile) = 0;
    virtual HRESULT ALawToWave(const std::string& SrcFile, const std::string& DstFile) = 0;

protected:
    ~IVoiceConvert() = default;
};
