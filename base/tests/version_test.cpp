/*
 * Checks version numbers, version strings and file dates. The fixture creates files that contain a
 * single character, so the version information found for them can come only from their names and
 * the build constants, not from their content. Known names give the build version; other names,
 * missing files and null give the "nothing found" results. The first test works on packed numbers
 * alone and needs no file.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/version_constants.h"

namespace fs = std::filesystem;

namespace {

class VersionTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name) {
        const std::string path = (m_folder / name).string();
        // The unnamed stream is destroyed at the end of the statement, so the file is written and
        // closed before its path is returned.
        std::ofstream(path) << "x";
        return path;
    }

    // Must be declared before m_folder, whose initialiser reads its root.
    TempFolder m_temp;
    const fs::path m_folder{m_temp.Root()};
};

TEST(VersionNumbers, FollowTheNumberingRules) {
    struct Case {
        unsigned major, minor, build, revision;
        int number;
        bool test;
    };
    // A one-digit minor number counts as tens, a two-digit one as it stands: 4.8 and 4.1 give 480
    // and 410, 4.12 gives 412. A version counts as a test version if its minor number is 0 or its
    // revision is not 1; the build number 7 changes nothing.
    const Case cases[] = {
        {4, 8, 0, 1, 480, false}, {4, 8, 0, 2, 480, true},   {4, 0, 0, 1, 400, true},
        {6, 3, 0, 1, 630, false}, {4, 12, 7, 1, 412, false}, {5, 0, 0, 0, 500, true},
        {4, 1, 0, 1, 410, false},
    };
    for (const auto& c : cases) {
        // Two 16-bit numbers are packed into each word, the more significant one on top: 4.12
        // becomes 0x0004000C.
        const std::uint32_t most = c.major << 16 | c.minor;
        const std::uint32_t least = c.build << 16 | c.revision;
        EXPECT_EQ(VersionNumberOf(most), c.number) << c.major << "." << c.minor;
        EXPECT_EQ(IsTestVersionNumber(most, least), c.test)
            << c.major << "." << c.minor << "." << c.build << "." << c.revision;
    }
}

TEST_F(VersionTest, OurFilesCarryTheBuildVersion) {
    const int expected = VersionNumberOf(MOLTRANE_VERSION_MAJOR << 16 | MOLTRANE_VERSION_MINOR);
    for (const char* name : {"moltrane", "Moltrane.exe", "libtambrel.so.6", "libpivdex.so"}) {
        const std::string file = Make(name);
        FixedFileInfo info{};
        ASSERT_TRUE(GetFixedFileInfo(file.c_str(), info)) << name;
        EXPECT_EQ(info.signature, 0xFEEF04BDu);
        EXPECT_EQ(info.fileVersionMostSignificant >> 16,
                  static_cast<std::uint32_t>(MOLTRANE_VERSION_MAJOR));
        EXPECT_EQ(GetFileVersionNumber(file.c_str()), expected);
        // The float is the number divided by 100, so 480 reads as 4.8. The comparison allows for
        // rounding.
        EXPECT_FLOAT_EQ(GetFileVersion(file.c_str()), static_cast<float>(expected) / 100.0f);
        EXPECT_FLOAT_EQ(GetProductVersion(file.c_str()), static_cast<float>(expected) / 100.0f);
        EXPECT_EQ(
            IsTestVersion(file.c_str()),
            IsTestVersionNumber(info.fileVersionMostSignificant, info.fileVersionLeastSignificant));
        EXPECT_EQ(GetVersionString(file.c_str(), "FileVersion"), MOLTRANE_VERSION_TEXT);
        EXPECT_EQ(GetVersionString(file.c_str(), "OriginalFilename"), name);
    }
    EXPECT_EQ(GetVersionString(Make("libtambrel.so").c_str(), "InternalName"), "Tambrel");
}

TEST_F(VersionTest, OtherFilesHaveNoVersionInformation) {
    const std::string other = Make("notepad");
    FixedFileInfo info{};
    // The last path ends in a known name but does not exist, so the name alone is not enough.
    for (const char* file : {other.c_str(), static_cast<const char*>(nullptr), "/no/moltrane"}) {
        EXPECT_FALSE(GetFixedFileInfo(file, info));
        EXPECT_EQ(GetFileVersionNumber(file), 0);
        EXPECT_EQ(GetFileVersion(file), 0.0f);
        // Without version information a file counts as a test version.
        EXPECT_TRUE(IsTestVersion(file));
        EXPECT_EQ(GetVersionString(file, "FileVersion"), "");
    }
    std::vector<std::string> names = {"FileVersion", "ProductName"};
    EXPECT_EQ(GetVersionStrings(other.c_str(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"FileVersion", "ProductName"}));
}

TEST_F(VersionTest, StringsAreLookedUpByName) {
    const std::string file = Make("moltrane");
    std::vector<std::string> names = {"ProductName", "CompanyName", "FileVersion"};
    // The names are replaced in place by their values, and the result counts those found.
    // CompanyName is not found and becomes empty, whereas a file without any version information
    // leaves the list untouched.
    EXPECT_EQ(GetVersionStrings(file.c_str(), names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"Moltrane", "", MOLTRANE_VERSION_TEXT}));
    EXPECT_EQ(GetVersionString(file.c_str(), nullptr), "");
    // The looked-up path holds at most 199 characters.
    EXPECT_EQ(GetVersionString(file.c_str(), std::string(175, 'x').c_str()), "");
}

TEST_F(VersionTest, FileDateTextIsTheLocalModificationDay) {
    const std::string file = Make("data.txt");
    std::tm local{};
    local.tm_year = 2007 - 1900;
    // Months count from 0, so 2 is March. Noon keeps the date away from midnight, and the -1 below
    // lets mktime decide about daylight saving time.
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    // The first entry is the access time, the second the modification time.
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(GetFileDateText(file.c_str()), "05-Mar-2007");
    EXPECT_EQ(GetFileDateText((m_folder / "none").c_str()), "");
    EXPECT_EQ(GetFileDateText(nullptr), "");
}

} // namespace
