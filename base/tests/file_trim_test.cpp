#include "base/file_trim.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileTrimTest : public ::testing::Test {
protected:
    std::string Write(const std::string& content) {
        const std::string path = (m_folder / "log.txt").string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string Read(const std::string& path) { return ReadFile(path); }

    TempFolder m_temp;
    const fs::path m_folder{m_temp.Root()};
};

// Lines of 10 bytes, "NNNNNNNNN\n", numbered from 0.
std::string NumberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[16];
        std::snprintf(line, sizeof(line), "%09d\n", i);
        text += line;
    }
    return text;
}

TEST_F(FileTrimTest, KeepsTheLinesThatBeginWithinTheLastBytes) {
    struct Case {
        std::string content;
        std::uint64_t maximum;
        std::string expected;
    };
    const std::string lines = NumberedLines(100); // 1000 bytes
    const Case cases[] = {
        // The cut at byte 900 is a line start, which is dropped with its line.
        {lines, 100, lines.substr(910)},
        // The cut at byte 905 lies inside line 90: the kept part starts at line 91.
        {lines, 95, lines.substr(910)},
        {lines, 1000, lines},
        {lines, 5000, lines},
        // No line feed behind the cut: nothing is kept.
        {std::string(899, 'x') + "\n" + std::string(100, 'y'), 100, ""},
        {std::string(900, 'x') + "\n" + std::string(99, 'y'), 100, std::string(99, 'y')},
        {"short", 0, ""},
    };
    for (const auto& c : cases) {
        const std::string path = Write(c.content);
        EXPECT_TRUE(TrimFileToSize(path, c.maximum));
        EXPECT_EQ(Read(path), c.expected) << c.maximum;
    }
}

TEST_F(FileTrimTest, AKeptHeadStaysTheFirstLineWithinTheMaximum) {
    const std::string head = "HEAD\r\n"; // 6 bytes
    const std::string lines = NumberedLines(100);
    struct Case {
        std::string content;
        std::uint64_t maximum;
        std::string expected;
    };
    const Case cases[] = {
        // 106 bytes kept at most: the head and the lines in the last 100.
        {head + lines, 106, head + lines.substr(910)},
        {head + lines, 1006, head + lines},
        // A file that does not begin with the head is cut as any other.
        {lines, 106, lines.substr(900)},
        // No room beside the head: it is cut away like any line.
        {head + lines, 6, ""},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.content);
        EXPECT_TRUE(TrimFileToSize(path, c.maximum, head));
        EXPECT_EQ(Read(path), c.expected) << c.maximum;
    }
}

TEST_F(FileTrimTest, MovesLargeFilesInBlocks) {
    const std::string lines = NumberedLines(20000); // 200000 bytes, several blocks
    const std::string path = Write(lines);
    ASSERT_TRUE(TrimFileToSize(path, 150005));
    EXPECT_EQ(Read(path), lines.substr(50000));
}

TEST_F(FileTrimTest, MissingFileIsAFailure) {
    EXPECT_FALSE(TrimFileToSize((m_folder / "none").string(), 10));
}

TEST(ShellDisplayPath, JoinsPartsAndCutsAtTheBuffer) {
    struct Case {
        const char* path;
        int size;
        std::string expected;
    };
    const Case cases[] = {
        {"/var/log/moltrane/calls.tsv", 100, "/var/log/moltrane/calls.tsv"},
        {"//var///log/", 100, "/var/log"},
        {"logs/calls.tsv", 100, "logs/calls.tsv"},
        {"/var/log/moltrane", 10, "/var/log/"},
        {"/\xC3\xA4rger/x", 3, "/"}, // the "ä" does not fit whole
        {"/\xC3\xA4rger/x", 4, "/\xC3\xA4"},
        {"/bad\xFF/x.txt", 100, "/bad\xEF\xBF\xBD/x.txt"},
        {"", 10, ""},
        {nullptr, 10, ""},
    };
    for (const auto& c : cases) {
        char buffer[100];
        std::memset(buffer, '#', sizeof(buffer));
        const int count = GetShellDisplayPath(c.path, buffer, c.size);
        EXPECT_EQ(std::string(buffer), c.expected) << (c.path ? c.path : "(null)");
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    }
    char one[1] = {'#'};
    EXPECT_EQ(GetShellDisplayPath("/x", one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(GetShellDisplayPath("/x", nullptr, 10), 0);
}

} // namespace
