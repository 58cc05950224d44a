// The voice-file vocabulary and the calls into the voice converter.
#include "server/providers/voice/voice_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/com_in_process.h"
#include "platform/com_voice_convert.h"

#include "base/files.h"

namespace {

// Maps only the ASCII letters a to z, so the result does not depend on the locale and other bytes
// pass unchanged.
std::string UpperCase(std::string text) {
    for (char& c : text) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

// One method of a new converter object; true only for S_OK.
template <typename Call> bool CallConverter(platform::ComInProcessLoader& loader, Call call) {
    // Whatever is thrown by the loader, the converter or the passed call ends here as false. The
    // callers rely on this, because they report a failed conversion through their result alone.
    try {
        void* object = nullptr;
        const HRESULT created =
            loader.CreateInstance(CLSID_VoiceConvert, nullptr, IID_IUnknown, &object);
        if (FAILED(created) || object == nullptr) {
            return false;
        }
        auto* unknown = static_cast<IUnknown*>(object);
        void* converter = nullptr;
        const HRESULT queried = unknown->QueryInterface(IID_IVoiceConvert, &converter);
        // Released whether or not the query succeeded. On success QueryInterface has given the
        // converter pointer a reference of its own, which keeps the object alive.
        unknown->Release();
        if (FAILED(queried) || converter == nullptr) {
            return false;
        }
        auto* voiceConvert = static_cast<IVoiceConvert*>(converter);
        HRESULT result = E_FAIL;
        // The inner try exists only for the reference: the interface is released before the
        // exception goes on to the outer handlers.
        try {
            result = call(*voiceConvert);
        } catch (...) {
            voiceConvert->Release();
            throw;
        }
        voiceConvert->Release();
        // A plain SUCCEEDED test would be too weak, since S_FALSE is a success code as well and
        // has to count as a failed conversion.
        return result == S_OK;
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return false;
    }
}

// A private folder with one empty "CVT....WAV" file in it; both removed on
// destruction.
class TemporaryWave {
public:
    // Either step may fail without an exception. The members are set only after their step
    // succeeded, so an empty path tells the user of the object that there is no file, and the
    // destructor removes just what was created.
    TemporaryWave() {
        std::string folder = GetTempDirectory() + "moltrane-voice-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            return;
        }
        m_folder = folder;
        std::string file = m_folder + "/CVTXXXXXX.WAV";
        // The 4 is the length of ".WAV": mkstemps replaces the six X before that suffix and leaves
        // the extension alone, which the file needs to keep its kind.
        const int fd = ::mkstemps(file.data(), 4);
        if (fd >= 0) {
            ::close(fd);
            m_path = file;
        }
    }
    // A copy would remove the same file and folder a second time, while the other object still
    // uses them.
    TemporaryWave(const TemporaryWave&) = delete;
    TemporaryWave& operator=(const TemporaryWave&) = delete;
    // The file has to go first, because rmdir removes only an empty folder.
    ~TemporaryWave() {
        if (!m_path.empty()) {
            (void)::unlink(m_path.c_str());
        }
        if (!m_folder.empty()) {
            (void)::rmdir(m_folder.c_str());
        }
    }
    [[nodiscard]] const std::string& GetPath() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

} // namespace

std::string GetVoiceFileExtension(int type) {
    // The index is the kVoiceFile constant itself, so the order of this table must follow those
    // constants.
    static const char* const kExtensions[] = {"", "WAV", "RW4", "ALW"};
    return type >= 0 && type <= 3 ? kExtensions[type] : "";
}

// With type 0 or an unknown type the extension is empty and the result ends in a bare dot.
std::string ChangeVoiceFileExtension(const std::string& path, int type) {
    return RemoveFileExtension(path) + "." + GetVoiceFileExtension(type);
}

bool VoiceConvertWaveToALaw(platform::ComInProcessLoader& loader, const std::string& source,
                            const std::string& target) {
    // Capturing by reference is enough, since CallConverter runs the lambda before it returns.
    return CallConverter(
        loader, [&](IVoiceConvert& converter) { return converter.WaveToALaw(source, target); });
}

bool VoiceConvertALawToWave(platform::ComInProcessLoader& loader, const std::string& source,
                            const std::string& target) {
    return CallConverter(
        loader, [&](IVoiceConvert& converter) { return converter.ALawToWave(source, target); });
}

bool VoiceConvertWaveToRockwell(platform::ComInProcessLoader& loader, const std::string& source,
                                const std::string& target, bool dynamicCompression) {
    return CallConverter(loader, [&](IVoiceConvert& converter) {
        // COM's VARIANT_TRUE is -1 and not 1, so the bool is translated instead of being passed
        // on.
        return converter.WaveToRockwell(source, target,
                                        dynamicCompression ? VARIANT_TRUE : VARIANT_FALSE);
    });
}

bool VoiceConvertRockwellToWave(platform::ComInProcessLoader& loader, const std::string& source,
                                const std::string& target) {
    return CallConverter(
        loader, [&](IVoiceConvert& converter) { return converter.RockwellToWave(source, target); });
}

bool ConvertVoiceFile(platform::ComInProcessLoader& loader, const std::string& source,
                      const std::string& target, int type, bool overwrite,
                      bool dynamicCompression) {
    if (source.find('.') == std::string::npos) {
        return false;
    }
    // This test has to stay ahead of the unlink below: with overwrite set, equal paths would
    // otherwise delete the source before it is read.
    if (source == target) {
        return true;
    }
    // The literal path: FileExists would take "*" and "?" as a pattern.
    struct stat existing {};
    // lstat looks at the name itself, so a symbolic link counts as an existing target even when it
    // points nowhere, and the unlink removes the link and not the file behind it.
    if (::lstat(target.c_str(), &existing) == 0) {
        if (!overwrite) {
            return true;
        }
        // ENOENT means that the target vanished after the lstat, which is the wanted state anyway.
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
            return false;
        }
    }
    const std::string extension = UpperCase(GetFileExtension(source));
    const bool wave = extension == "WAV";
    const bool rockwell = extension == "RW4" || extension == "ICS" || extension == "SPC";
    const bool aLaw = extension == "ALW";
    // A source already of the wanted kind has no route here: a WAV file to another WAV name gives
    // false, and so does A-law to Rockwell.
    switch (type) {
    case kVoiceFileWave:
        return rockwell ? VoiceConvertRockwellToWave(loader, source, target)
                        : aLaw && VoiceConvertALawToWave(loader, source, target);
    case kVoiceFileRockwell:
        return wave && VoiceConvertWaveToRockwell(loader, source, target, dynamicCompression);
    case kVoiceFileALaw:
        if (wave) {
            return VoiceConvertWaveToALaw(loader, source, target);
        }
        if (rockwell) {
            // The temporary file lives until the whole return expression is evaluated, so the
            // second conversion can still read it. The && chain stops at the first step that
            // fails.
            const TemporaryWave temporary;
            return !temporary.GetPath().empty() &&
                   VoiceConvertRockwellToWave(loader, source, temporary.GetPath()) &&
                   VoiceConvertWaveToALaw(loader, temporary.GetPath(), target);
        }
        return false;
    default:
        return false;
    }
}

bool ConvertVoiceFileTo(platform::ComInProcessLoader& loader, const std::string& source, int type,
                        bool overwrite, bool dynamicCompression) {
    // A source that already carries the type's extension yields itself as target, which
    // ConvertVoiceFile answers with true without converting.
    return ConvertVoiceFile(loader, source, ChangeVoiceFileExtension(source, type), type, overwrite,
                            dynamicCompression);
}

int GetVoiceFileType(const std::string& path) {
    const std::string extension = GetFileExtension(path);
    if (extension == "WAV") {
        return kVoiceFileWave;
    }
    if (extension == "RW4" || extension == "ICS") {
        return kVoiceFileRockwell;
    }
    if (extension == "ALW") {
        return kVoiceFileALaw;
    }
    return kVoiceFileNone;
}

std::uint32_t GetVoiceFilePlayTime(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO; the S_ISREG test below then
    // turns such a path away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // A holder of an exclusive lock is writing it: the time is noted as "in use".
    const bool inUse = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!known) {
        return 0;
    }
    const std::string extension = GetFileExtension(path);
    // Bytes per second of play time, by extension. The whole file length is divided by it, so a
    // file header counts as sound too.
    std::uint64_t rate = 0;
    if (extension == "WAV") {
        rate = 11025;
    } else if (extension == "RW4" || extension == "ICS") {
        rate = 3600;
    } else if (extension == "ALW") {
        rate = 8192;
    } else {
        return 0;
    }
    const auto length = static_cast<std::uint64_t>(info.st_size);
    // An ALW file of 1,000,000 bytes has 491,520 bytes to the minute: 2 minutes and a rest of
    // 16,960, which rounds to 2 seconds, so the result is 2 * 256 + 2 = 514. At 491,519 bytes the
    // rest rounds up to 60 seconds and is not carried into the minutes.
    const std::uint64_t minutes = length / (60 * rate);
    const std::uint64_t rest = length % (60 * rate);
    const std::uint64_t seconds = (rate / 2 + rest) / rate;
    std::uint32_t result = static_cast<std::uint32_t>(minutes * 256 + (seconds & 0xFF));
    if (inUse) {
        // The mark stays apart from the time as long as the minutes are below 128, because 128 *
        // 256 is 0x8000 itself.
        result += 0x8000;
    }
    return result;
}

// Only the stem of the path counts, so the name of one variant is enough to remove all four. The
// names are built in upper case and match exactly on a case-sensitive file system.
void DeleteVoiceFileVariants(const std::string& path) {
    const std::string stem = RemoveFileExtension(path);
    for (const char* extension : {"WAV", "RW4", "ICS", "ALW"}) {
        (void)::unlink((stem + "." + extension).c_str());
    }
}
