// The pictures of the dialogs and where they come from: a BMP file checked
// before it is decoded, a bitmap resource of the calling program (its Qt
// resource ":/bitmaps/N"), or one of the component's own pictures, which
// are drawn rather than stored. Also the company file beside a picture.
#pragma once

#include <cstdint>
#include <string>

#include <QImage>

namespace panterin {

// Own pictures: 1 the start window's, 2 the about box's, 207 and 208 the
// headers of the system-information and language dialogs, 209 the strip of
// the ten 32-pixel flags.
inline constexpr int kOwnSplashPicture = 1;
inline constexpr int kOwnAboutPicture = 2;
inline constexpr int kSysInfoHeader = 207;
inline constexpr int kLanguageHeader = 208;
inline constexpr int kFlagStrip = 209;
inline constexpr int kFlagSize = 32;

// Files above this size are no picture of ours.
inline constexpr std::int64_t kMaxPictureFileBytes = 32 * 1024 * 1024;
inline constexpr int kMaxPictureSide = 8192;

// The BMP file's picture; a null image when it cannot be read, is no BMP,
// or its header does not match the file (sizes, offsets, dimensions).
[[nodiscard]] QImage LoadBitmapFile(const std::string& path);
// Only the header checks of LoadBitmapFile, on the file's bytes.
[[nodiscard]] bool IsConsistentBitmap(const QByteArray& bytes);
[[nodiscard]] QImage LoadResourcePicture(int number);
[[nodiscard]] QImage OwnPicture(int number);

// The first existing one of: `altImagePath` itself, `fileName` in the folder
// of `appPath`, `fileName` in `libraryFolder`; empty when none exists.
[[nodiscard]] std::string FindImageFile(const std::string& fileName,
                                        const std::string& altImagePath, const std::string& appPath,
                                        const std::string& libraryFolder);

// The texts of "company.inf", section "Info"; empty texts for a missing or
// unreadable file, or one too large to be a company file.
struct CompanyInfo {
    std::string company; // "Company1".."Company9", each followed by CR LF
    std::string copyright;
    std::string comment;
    std::string mail;
    std::string web;
};
inline constexpr std::int64_t kMaxCompanyFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxCompanyValue = 512;
[[nodiscard]] CompanyInfo ReadCompanyInfo(const std::string& folder);

} // namespace panterin
