/*
 * Answers version questions about a program file from the constants of this build, not from the
 * file's contents. FindDeliverable is the gate: the file must exist and its name must be in the
 * table. Behind it, LookUpString serves the texts and GetFixedFileInfo the numbers, which the
 * number, float and test-build queries then evaluate. GetFileDateText stands apart and takes any
 * path that stat accepts. Nothing is cached, so each query looks at the file system again.
 */
#include "base/version.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include "base/version_constants.h"
#include "base/text.h"

namespace {

// The name serves both for matching, where case is ignored, and as the InternalName text, where
// its spelling shows. The library flag only selects the file type.
struct Deliverable {
    const char* name;
    bool library;
};

constexpr Deliverable kDeliverables[] = {
    {"Moltrane", false}, {"Tambrel", true},  {"Pivdex", true},   {"Maltrow", false},
    {"Harbick", false},  {"Ostrix", true},   {"Quembly", false}, {"Sonelk", false},
    {"Keldry", false},   {"Panterin", true}, {"Ulmora", true},   {"Wrenfold", false},
};

constexpr std::uint32_t kSignature = 0xFEEF04BD;
constexpr std::uint32_t kStructureVersion = 0x00010000;
constexpr std::uint32_t kFileTypeApplication = 1;
constexpr std::uint32_t kFileTypeLibrary = 2;
constexpr std::string_view kStringTablePath = "\\StringFileInfo\\040904E4\\";
constexpr std::size_t kMaxLookupPath = 199;
constexpr std::size_t kMaxValueLength = 199;

// Entry 0 stands in for a month out of range, so real months are counted from 1.
constexpr const char* kMonths[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view FileNamePart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Which of ours the file is: by its name, when it exists as a file.
std::optional<Deliverable> FindDeliverable(const char* file) {
    if (file == nullptr)
        return std::nullopt;
    struct stat info {};
    // stat follows symbolic links: a link must lead to a regular file, but it is matched by the
    // link's own name.
    if (::stat(file, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string_view title = FileNamePart(file);
    // A file named just "lib" keeps its name; the prefix goes only when something follows it.
    if (title.size() > 3 && EqualsIgnoringCase(title.substr(0, 3), "lib"))
        title.remove_prefix(3);
    // The cut is at the first dot, so "libTambrel.so.4" is reduced to "Tambrel". Without a dot,
    // find gives npos and substr keeps the whole title.
    title = title.substr(0, title.find('.'));
    for (const auto& deliverable : kDeliverables)
        if (EqualsIgnoringCase(title, deliverable.name))
            return deliverable;
    return std::nullopt;
}

std::optional<std::string> LookUpString(const char* file, const Deliverable& deliverable,
                                        std::string_view name) {
    std::string path(kStringTablePath);
    path += name;
    // The path serves only this length test. Its fixed part takes 25 characters, which leaves 174
    // for the name.
    if (path.size() > kMaxLookupPath)
        return std::nullopt;
    std::string value;
    // Value names are compared with case, unlike file names: "fileversion" is not found.
    if (name == "FileVersion" || name == "ProductVersion")
        value = MOLTRANE_VERSION_TEXT;
    else if (name == "ProductName")
        value = "Moltrane";
    else if (name == "InternalName")
        value = deliverable.name;
    else if (name == "OriginalFilename")
        value = FileNamePart(file);
    else
        return std::nullopt;
    return value.substr(0, kMaxValueLength);
}

// Packs major and minor into the high and low 16 bits: 4 and 8 give 0x00040008. A minor above
// 65535 would spill into the major.
constexpr std::uint32_t VersionMostSignificant() {
    return static_cast<std::uint32_t>(MOLTRANE_VERSION_MAJOR) << 16 |
           static_cast<std::uint32_t>(MOLTRANE_VERSION_MINOR);
}

constexpr std::uint32_t VersionLeastSignificant() {
    return static_cast<std::uint32_t>(MOLTRANE_VERSION_BUILD) << 16 |
           static_cast<std::uint32_t>(MOLTRANE_VERSION_REVISION);
}

} // namespace

std::string GetVersionString(const char* file, const char* valueName) {
    // A null name has to be caught here, because turning it into a string_view would read through
    // the pointer.
    if (valueName == nullptr)
        return {};
    const auto deliverable = FindDeliverable(file);
    if (!deliverable)
        return {};
    return LookUpString(file, *deliverable, valueName).value_or(std::string());
}

int GetVersionStrings(const char* file, std::vector<std::string>& names) {
    const auto deliverable = FindDeliverable(file);
    if (!deliverable)
        return 0;
    int found = 0;
    for (auto& name : names) {
        // The name is passed as a view into the very string that is replaced below, so the value
        // must be complete before the assignment.
        auto value = LookUpString(file, *deliverable, name);
        found += value ? 1 : 0;
        name = value.value_or(std::string());
    }
    return found;
}

std::string GetFileDateText(const char* path) {
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0)
        return {};
    std::tm local{};
    if (::localtime_r(&info.st_mtime, &local) == nullptr)
        return {};
    const int month = local.tm_mon + 1;
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, hence the corrections by 1 and 1900.
    std::snprintf(text, sizeof(text), "%02d-%s-%04d", local.tm_mday,
                  kMonths[month >= 1 && month <= 12 ? month : 0], local.tm_year + 1900);
    return text;
}

bool GetFixedFileInfo(const char* file, FixedFileInfo& info) {
    const auto deliverable = FindDeliverable(file);
    if (!deliverable)
        return false;
    // Clears the fields not set below, such as flags, operating system and file date. On failure
    // the caller's structure is left untouched.
    info = FixedFileInfo{};
    info.signature = kSignature;
    info.structureVersion = kStructureVersion;
    info.fileVersionMostSignificant = VersionMostSignificant();
    info.fileVersionLeastSignificant = VersionLeastSignificant();
    info.productVersionMostSignificant = VersionMostSignificant();
    info.productVersionLeastSignificant = VersionLeastSignificant();
    info.flagMask = 0x3F;
    info.fileType = deliverable->library ? kFileTypeLibrary : kFileTypeApplication;
    return true;
}

int VersionNumberOf(std::uint32_t mostSignificant) {
    // A single-digit minor is read as tenths, so 1 and 10 both give 10. The lower bound of the
    // loop matters: a minor of 0 would stay 0 and never leave it.
    int minor = static_cast<int>(mostSignificant & 0xFFFF);
    while (minor >= 1 && minor <= 9)
        minor *= 10;
    return static_cast<int>(mostSignificant >> 16) * 100 + minor;
}

bool IsTestVersionNumber(std::uint32_t mostSignificant, std::uint32_t leastSignificant) {
    return (mostSignificant & 0xFFFF) == 0 || (leastSignificant & 0xFFFF) != 1;
}

int GetFileVersionNumber(const char* file) {
    FixedFileInfo info{};
    return GetFixedFileInfo(file, info) ? VersionNumberOf(info.fileVersionMostSignificant) : 0;
}

// Most results, such as 4.8, have no exact float form, so compare GetFileVersionNumber where
// equality matters.
float GetFileVersion(const char* file) {
    return static_cast<float>(GetFileVersionNumber(file)) / 100.0f;
}

float GetProductVersion(const char* file) {
    FixedFileInfo info{};
    if (!GetFixedFileInfo(file, info))
        return 0.0f;
    return static_cast<float>(VersionNumberOf(info.productVersionMostSignificant)) / 100.0f;
}

bool IsTestVersion(const char* file) {
    FixedFileInfo info{};
    if (!GetFixedFileInfo(file, info))
        return true;
    return IsTestVersionNumber(info.fileVersionMostSignificant, info.fileVersionLeastSignificant);
}
