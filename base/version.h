// Version information of a program file. Our programs and libraries carry
// no version resource on Linux: their numbers are the build's constants
// (base/version_constants.h, made by CMake from the project version), found
// by the file's name (Moltrane, Tambrel, Pivdex... with or without "lib"
// and any extension, in any case). Any other file has no version
// information. Missing data gives an empty text, 0, or a test build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fixed part of a version resource, 52 bytes as the system knows it.
struct FixedFileInfo {
    std::uint32_t signature;
    std::uint32_t structureVersion;
    std::uint32_t fileVersionMostSignificant;  // major << 16 | minor
    std::uint32_t fileVersionLeastSignificant; // build << 16 | revision
    std::uint32_t productVersionMostSignificant;
    std::uint32_t productVersionLeastSignificant;
    std::uint32_t flagMask;
    std::uint32_t flags;
    std::uint32_t operatingSystem;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint32_t fileDateMostSignificant;
    std::uint32_t fileDateLeastSignificant;
};
static_assert(sizeof(FixedFileInfo) == 52);

// A string value ("FileVersion", "ProductVersion", "ProductName",
// "InternalName", "OriginalFilename"), at most 199 characters.
[[nodiscard]] std::string GetVersionString(const char* file, const char* valueName);
// Replaces every name by its value (empty when not found) and returns how
// many were found; 0 and the names unchanged without version information.
int GetVersionStrings(const char* file, std::vector<std::string>& names);
// "%02d-%s-%04d" of the last modification (day, "Jan".."Dec", year), local time.
[[nodiscard]] std::string GetFileDateText(const char* path);

bool GetFixedFileInfo(const char* file, FixedFileInfo& info);
// major * 100 + the minor scaled to two digits (4.8 gives 480, 4.12 gives 412).
[[nodiscard]] int GetFileVersionNumber(const char* file);
[[nodiscard]] float GetFileVersion(const char* file);
[[nodiscard]] float GetProductVersion(const char* file);
// True unless the file is numbered major.minor.build.1 with a minor above 0.
[[nodiscard]] bool IsTestVersion(const char* file);

// The rules above on a version's double words.
[[nodiscard]] int VersionNumberOf(std::uint32_t mostSignificant);
[[nodiscard]] bool IsTestVersionNumber(std::uint32_t mostSignificant,
                                       std::uint32_t leastSignificant);
