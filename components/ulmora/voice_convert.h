// CVoiceConvert, the voice converter's one class: IVoiceConvert over the
// WAVE reader and writer, the ADPCM codec and A-law. Each method opens its
// two files, converts and closes both; the object keeps nothing between
// calls, so any number of conversions may run at once on different files.
// Nothing thrown inside leaves a method: it becomes a result.
//
// Results: E_INVALIDARG for an empty path; 110 when the source cannot be
// opened, the destination cannot be created, is the source itself (under
// any name) or a write to it fails (then the partial destination is
// removed); 0x80040001 for a WAVE source of a
// form the reader refuses; S_OK when done. Why a file was refused goes to
// the standard error stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com_in_process.h"
#include "platform/com_voice_convert.h"

namespace ulmora {

// What keeps the library loaded: its live objects and factory locks.
[[nodiscard]] std::atomic<long>& ModuleReferences();

class CVoiceConvert final : public IVoiceConvert {
public:
    CVoiceConvert();
    CVoiceConvert(const CVoiceConvert&) = delete;
    CVoiceConvert& operator=(const CVoiceConvert&) = delete;

    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT WaveToRockwell(const std::string& SrcFile, const std::string& DstFile,
                           VARIANT_BOOL DynamicCompression) override;
    HRESULT RockwellToWave(const std::string& SrcFile, const std::string& DstFile) override;
    HRESULT WaveToALaw(const std::string& SrcFile, const std::string& DstFile) override;
    HRESULT ALawToWave(const std::string& SrcFile, const std::string& DstFile) override;

private:
    ~CVoiceConvert();

    std::atomic<std::uint32_t> m_references{1};
};

// The class factory of CVoiceConvert; aggregation is refused.
class CVoiceConvertFactory final : public IClassFactory {
public:
    CVoiceConvertFactory();
    HRESULT QueryInterface(std::string_view iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT CreateInstance(IUnknown* outer, std::string_view iid, void** object) override;
    HRESULT LockServer(bool lock) override;

private:
    ~CVoiceConvertFactory();

    std::atomic<std::uint32_t> m_references{1};
};

} // namespace ulmora
