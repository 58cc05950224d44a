// Voice files: the three kinds of speech file the server handles (WAVE,
// the ADPCM of voice modems, raw ISDN A-law), the names derived from a
// kind, and their conversion, which the server never does itself: each one
// is a call into a new object of the voice converter's class, created
// through the COM layer's in-process loader (platform/com_in_process.h).
//
// A conversion reads and writes whole files: it belongs on the conversion
// worker (voice_conversion_worker.h), never on the engine thread. Nothing
// here throws; every failure, the converter's class not registered
// included, is a false result, and the callers word their own error.
//
// Speech files of standard and system messages are named by the engine
// (`CPageEngine::GetSpeechFileName`: "%08X.spc" for voice modems and
// "%08X.alw" for ISDN in the speech folder); `ConvertVoiceFile` routes the
// lower-case "spc" like "SPC", while `GetVoiceFileType` knows only the
// upper-case extensions.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class ComInProcessLoader;
}

inline constexpr int kVoiceFileNone = 0;
inline constexpr int kVoiceFileWave = 1;
inline constexpr int kVoiceFileRockwell = 2;
inline constexpr int kVoiceFileALaw = 3;

// "", "WAV", "RW4" or "ALW", without a dot.
[[nodiscard]] std::string GetVoiceFileExtension(int type);
// The path with its file name's extension replaced by the type's.
[[nodiscard]] std::string ChangeVoiceFileExtension(const std::string& path, int type);

// One conversion each, by a new object of the converter's class; true only
// when the converter answered S_OK.
[[nodiscard]] bool VoiceConvertWaveToALaw(platform::ComInProcessLoader& loader,
                                          const std::string& source, const std::string& target);
[[nodiscard]] bool VoiceConvertALawToWave(platform::ComInProcessLoader& loader,
                                          const std::string& source, const std::string& target);
[[nodiscard]] bool VoiceConvertWaveToRockwell(platform::ComInProcessLoader& loader,
                                              const std::string& source, const std::string& target,
                                              bool dynamicCompression);
[[nodiscard]] bool VoiceConvertRockwellToWave(platform::ComInProcessLoader& loader,
                                              const std::string& source, const std::string& target);

// Converts by the source's extension (upper-cased) to the target type 1 to
// 3. True without converting when source and target are the same text or
// the target exists and may not be overwritten; false for a source without
// a ".", a route that does not exist, a failed conversion, and a target
// that exists and cannot be deleted for overwriting. Rockwell to A-law goes
// through a temporary WAVE file in a private folder, always removed.
[[nodiscard]] bool ConvertVoiceFile(platform::ComInProcessLoader& loader, const std::string& source,
                                    const std::string& target, int type, bool overwrite,
                                    bool dynamicCompression);
// ConvertVoiceFile to the source's path with the type's extension.
[[nodiscard]] bool ConvertVoiceFileTo(platform::ComInProcessLoader& loader,
                                      const std::string& source, int type, bool overwrite,
                                      bool dynamicCompression);

// By the extension compared exactly: "WAV" 1, "RW4" and "ICS" 2, "ALW" 3,
// anything else (lower case and "SPC" too) 0.
[[nodiscard]] int GetVoiceFileType(const std::string& path);
// The estimated play time: minutes x 256 + seconds (rounded, may be 60),
// with 0x8000 added when another holder locks the file; 0 when it cannot
// be opened or its extension gives no rate.
[[nodiscard]] std::uint32_t GetVoiceFilePlayTime(const std::string& path);
// Deletes the path's "WAV", "RW4", "ICS" and "ALW" files; failures are ignored.
void DeleteVoiceFileVariants(const std::string& path);
