// The four conversions. The destination is removed whenever a conversion
// does not finish with S_OK after creating it, so a caller never finds half
// a file under the target's name.
#include "components/ulmora/voice_convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>

#include "components/ulmora/alaw.h"
#include "components/ulmora/raw_file.h"
#include "components/ulmora/rockwell_codec.h"
#include "components/ulmora/wave_file.h"

namespace ulmora {

namespace {

// Converts between WAVE files and raw files of Rockwell ADPCM or A-law, and implements the COM
// object and factory that offer this. Each conversion runs inside Guarded: it opens the source,
// refuses a destination that is the same file, creates the destination, moves the samples across
// and closes both. Between the WAVE class and the codecs, samples travel at 256 times the 16-bit
// scale. Objects count their own references, and a shared counter records what still needs the
// library.
constexpr std::uint32_t kRockwellRate = 7200;
constexpr std::uint32_t kALawRate = 8000;

void Report(const char* routine, const std::string& text) {
    std::fprintf(stderr, "CVoiceConvert::%s: %s\n", routine, text.c_str());
}

// Only a refused format keeps a code of its own; the other failures to open share the file error.
HRESULT OpenResultCode(CWaveFile::OpenResult result) {
    return result == CWaveFile::OpenResult::BadFormat ? kVoiceConvertBadFormat
                                                      : kVoiceConvertFileError;
}

// The converter's scale back to 16 bits, saturated: the compression curve
// lifts loud samples past the 16-bit range.
std::int16_t To16Bits(std::int32_t sample) {
    // For example, 5592405 leaves the curve as 11184810, which shifts down to 43690 and is held at
    // 32767. A bare cast would wrap it to -21846, a loud click of the opposite sign.
    const std::int32_t value = sample >> 8;
    return static_cast<std::int16_t>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

// Meant for failures after the destination has been created. Earlier failures return directly,
// since a file already standing under that name is not theirs to remove.
HRESULT Failed(const char* routine, const std::string& destination, const std::string& text) {
    Report(routine, text);
    // Only a file this call made; never a device it was pointed at.
    struct stat info {};
    // lstat examines the name itself without following it, so a link, like a device or a pipe, is
    // not a regular file here and stays in place.
    if (::lstat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        (void)::unlink(destination.c_str());
    }
    return kVoiceConvertFileError;
}

// Creating the destination would truncate the source being read.
bool RefusedAsSource(const char* routine, const std::string& source,
                     const std::string& destination) {
    struct stat from {};
    struct stat to {};
    // Device and inode together identify a file, so another spelling of the path or a link to it
    // is recognised too. If either stat fails, usually because the destination does not exist yet,
    // there is nothing to compare and the conversion goes on.
    if (::stat(source.c_str(), &from) != 0 || ::stat(destination.c_str(), &to) != 0 ||
        from.st_dev != to.st_dev || from.st_ino != to.st_ino) {
        return false;
    }
    Report(routine, destination + ": the destination is the source");
    return true;
}

// Runs one conversion and turns whatever it throws into a result, as no exception may cross the
// COM boundary. The files are locals of the conversion, so they are destroyed before a handler
// here runs. bad_alloc has to be caught first because it derives from std::exception.
template <typename Convert>
HRESULT Guarded(const char* routine, const std::string& source, const std::string& destination,
                Convert convert) {
    if (source.empty() || destination.empty()) {
        return E_INVALIDARG;
    }
    try {
        return convert();
    } catch (const std::bad_alloc&) {
        Report(routine, "out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& error) {
        Report(routine, error.what());
        return E_FAIL;
    } catch (...) {
        Report(routine, "an unknown exception");
        return E_FAIL;
    }
}

} // namespace

std::atomic<long>& ModuleReferences() {
    // Built on the first call, which C++ makes thread-safe, so objects can count themselves
    // without depending on the order of static initialisation.
    static std::atomic<long> references{0};
    return references;
}

CVoiceConvert::CVoiceConvert() {
    ++ModuleReferences();
}

CVoiceConvert::~CVoiceConvert() {
    --ModuleReferences();
}

HRESULT CVoiceConvert::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // Both ids lead to the same pointer, and the reference added belongs to the caller. An unknown
    // id sets the pointer to null and adds nothing.
    if (platform::SameComId(iid, IID_IUnknown) || platform::SameComId(iid, IID_IVoiceConvert)) {
        *object = static_cast<IVoiceConvert*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CVoiceConvert::AddRef() {
    return ++m_references;
}

std::uint32_t CVoiceConvert::Release() {
    // The decremented value is kept in a local: once the count has dropped, another thread may
    // release the last reference, and after the delete no member may be read.
    const std::uint32_t left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CVoiceConvert::WaveToRockwell(const std::string& SrcFile, const std::string& DstFile,
                                      VARIANT_BOOL DynamicCompression) {
    return Guarded("WaveToRockwell", SrcFile, DstFile, [&]() -> HRESULT {
        CWaveFile wave;
        // The reader is asked for the codec's rate, so the samples it returns need no further
        // conversion of rate.
        if (const auto opened = wave.OpenRead(SrcFile, kRockwellRate);
            opened != CWaveFile::OpenResult::Opened) {
            Report("WaveToRockwell", wave.GetErrorText());
            return OpenResultCode(opened);
        }
        RawFileWriter out;
        std::string error;
        if (RefusedAsSource("WaveToRockwell", SrcFile, DstFile)) {
            return kVoiceConvertFileError;
        }
        if (!out.Create(DstFile, error)) {
            Report("WaveToRockwell", error);
            return kVoiceConvertFileError;
        }
        const bool compress = DynamicCompression != VARIANT_FALSE;
        CRockwellCodec codec(4);
        codec.Encode(
            [&](std::int16_t& x) {
                std::int32_t sample = 0;
                // Returning false ends the input, either at the end of the source or once a write
                // has failed, so a full disk does not keep the encoder running to the end of a
                // long file.
                if (out.HasFailed() || !wave.ReadSample(sample)) {
                    return false;
                }
                // The curve works on the wide scale, and reduction to 16 bits comes after it. 1000
                // on the wide scale becomes 2000 first; the other order would lose the low 8 bits
                // before the gain.
                x = To16Bits(compress ? InterpolateTable(sample) : sample);
                return true;
            },
            [&](std::uint8_t byte) { out.WriteByte(byte); });
        (void)wave.Close();
        // A failed write merely stops the loop above. This is where it becomes a result, so Close
        // must report earlier write errors as well as its own.
        if (!out.Close()) {
            return Failed("WaveToRockwell", DstFile, out.GetErrorText());
        }
        return S_OK;
    });
}

// The reverse of WaveToRockwell, except that dynamic compression is not undone: the samples are
// written at the level the decoder gives them.
HRESULT CVoiceConvert::RockwellToWave(const std::string& SrcFile, const std::string& DstFile) {
    return Guarded("RockwellToWave", SrcFile, DstFile, [&]() -> HRESULT {
        RawFileReader in;
        std::string error;
        if (!in.Open(SrcFile, error)) {
            Report("RockwellToWave", error);
            return kVoiceConvertFileError;
        }
        if (RefusedAsSource("RockwellToWave", SrcFile, DstFile)) {
            return kVoiceConvertFileError;
        }
        CWaveFile wave;
        // The codec's samples come at the rate the encoder converted to.
        if (wave.OpenWrite(DstFile, kRockwellRate) != CWaveFile::OpenResult::Opened) {
            Report("RockwellToWave", wave.GetErrorText());
            return kVoiceConvertFileError;
        }
        CRockwellCodec codec(4);
        (void)codec.Decode(
            [&](std::uint8_t* data, std::size_t size) { return in.Read(data, size); },
            [&](std::int16_t y) {
                // The product ranges from -8388608 to 8388352, well inside 32 bits. The widening
                // comes before the multiplication.
                wave.WriteSample(std::int32_t{y} * 256);
                // False asks the decoder to stop after a failed write; Close below then turns that
                // into the result.
                return !wave.HasWriteFailed();
            });
        if (!wave.Close()) {
            return Failed("RockwellToWave", DstFile, wave.GetErrorText());
        }
        return S_OK;
    });
}

HRESULT CVoiceConvert::WaveToALaw(const std::string& SrcFile, const std::string& DstFile) {
    return Guarded("WaveToALaw", SrcFile, DstFile, [&]() -> HRESULT {
        CWaveFile wave;
        if (const auto opened = wave.OpenRead(SrcFile, kALawRate);
            opened != CWaveFile::OpenResult::Opened) {
            Report("WaveToALaw", wave.GetErrorText());
            return OpenResultCode(opened);
        }
        RawFileWriter out;
        std::string error;
        if (RefusedAsSource("WaveToALaw", SrcFile, DstFile)) {
            return kVoiceConvertFileError;
        }
        if (!out.Create(DstFile, error)) {
            Report("WaveToALaw", error);
            return kVoiceConvertFileError;
        }
        std::int32_t sample = 0;
        while (!out.HasFailed() && wave.ReadSample(sample)) {
            // ReverseBits is applied last here and first in ALawToWave, so the two methods agree
            // on the bit order in the raw file. Changing one side alone would make them unable to
            // read each other's files.
            out.WriteByte(ReverseBits(LinearToALaw(To16Bits(sample))));
        }
        (void)wave.Close();
        if (!out.Close()) {
            return Failed("WaveToALaw", DstFile, out.GetErrorText());
        }
        return S_OK;
    });
}

HRESULT CVoiceConvert::ALawToWave(const std::string& SrcFile, const std::string& DstFile) {
    return Guarded("ALawToWave", SrcFile, DstFile, [&]() -> HRESULT {
        RawFileReader in;
        std::string error;
        if (!in.Open(SrcFile, error)) {
            Report("ALawToWave", error);
            return kVoiceConvertFileError;
        }
        if (RefusedAsSource("ALawToWave", SrcFile, DstFile)) {
            return kVoiceConvertFileError;
        }
        CWaveFile wave;
        if (wave.OpenWrite(DstFile, kALawRate) != CWaveFile::OpenResult::Opened) {
            Report("ALawToWave", wave.GetErrorText());
            return kVoiceConvertFileError;
        }
        std::uint8_t bytes[4096];
        // Failure is tested once per block, so at most 4096 more samples are handed over after a
        // write goes wrong.
        while (!wave.HasWriteFailed()) {
            const std::size_t got = in.Read(bytes, sizeof bytes);
            if (got == 0) {
                break;
            }
            // The last block may be short; only the bytes actually read are decoded.
            for (std::size_t i = 0; i < got; ++i) {
                wave.WriteSample(std::int32_t{ALawToLinear(ReverseBits(bytes[i]))} * 256);
            }
        }
        if (!wave.Close()) {
            return Failed("ALawToWave", DstFile, wave.GetErrorText());
        }
        return S_OK;
    });
}

CVoiceConvertFactory::CVoiceConvertFactory() {
    // A factory counts like a converter, so the library stays loaded while a client holds just the
    // factory.
    ++ModuleReferences();
}

CVoiceConvertFactory::~CVoiceConvertFactory() {
    --ModuleReferences();
}

HRESULT CVoiceConvertFactory::QueryInterface(std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (platform::SameComId(iid, IID_IUnknown) || platform::SameComId(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t CVoiceConvertFactory::AddRef() {
    return ++m_references;
}

std::uint32_t CVoiceConvertFactory::Release() {
    const std::uint32_t left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CVoiceConvertFactory::CreateInstance(IUnknown* outer, std::string_view iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The result pointer is already null at this point, so a refused or failed creation never
    // leaves the caller a stale one.
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    auto* converter = new (std::nothrow) CVoiceConvert();
    if (converter == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The converter begins with one reference, held here. After a successful query the Release
    // leaves the caller's alone; after a refused one it drops the last and deletes the object.
    const HRESULT result = converter->QueryInterface(iid, object);
    converter->Release();
    return result;
}

// A lock is simply one more count in ModuleReferences, with no object behind it. Each call with
// true needs one with false, or the library never reports that it can be unloaded.
HRESULT CVoiceConvertFactory::LockServer(bool lock) {
    if (lock) {
        ++ModuleReferences();
    } else {
        --ModuleReferences();
    }
    return S_OK;
}

} // namespace ulmora
