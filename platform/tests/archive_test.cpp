#include "platform/archive.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string Store(const std::string& text) {
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    archive.WriteString(text);
    return stream.str();
}

std::string Load(const std::string& bytes) {
    std::stringstream stream(bytes);
    CArchive archive(stream, CArchive::Mode::Load);
    return archive.ReadString();
}

// The length form switches at 255 and 65534 characters.
TEST(ArchiveTest, LengthFormsAtTheirBoundaries) {
    struct Case {
        std::size_t length;
        std::string prefix; // after the wide marker FF FE FF
    };
    const Case cases[] = {
        {0, std::string("\x00", 1)},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {65533, "\xFF\xFD\xFF"},
        {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'a');
        const std::string bytes = Store(text);
        ASSERT_EQ(bytes.substr(0, 3), "\xFF\xFE\xFF") << c.length;
        EXPECT_EQ(bytes.substr(3, c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(bytes.size(), 3 + c.prefix.size() + 2 * c.length) << c.length;
        EXPECT_EQ(Load(bytes), text) << c.length;
    }
}

TEST(ArchiveTest, WideTextIsUtf16LittleEndian) {
    const std::string bytes = Store("Ä€😀");
    EXPECT_EQ(bytes, std::string("\xFF\xFE\xFF\x04\xC4\x00\xAC\x20\x3D\xD8\x00\xDE", 12));
    EXPECT_EQ(Load(bytes), "Ä€😀");
}

TEST(ArchiveTest, EightBitTextsAreWindows1252) {
    EXPECT_EQ(Load(std::string("\x04\xC4\x80\x9F\x41", 5)), "Ä€ŸA");
    // The long length form without the wide marker.
    std::string longText(300, '\xE9');
    EXPECT_EQ(Load(std::string("\xFF\x2C\x01", 3) + longText).size(), 600u);
}

TEST(ArchiveTest, TruncatedDataRaisesEndOfFile) {
    const std::string full = Store(std::string(300, 'z'));
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{2}, std::size_t{4}, full.size() - 1}) {
        try {
            (void)Load(full.substr(0, cut));
            FAIL() << "no exception at " << cut;
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.GetCause(), CArchiveException::Cause::EndOfFile) << cut;
        }
    }
    // A damaged length far beyond the data fails without allocating it.
    EXPECT_THROW((void)Load(std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10)),
                 CArchiveException);
}

TEST(ArchiveTest, NumbersAreLittleEndian) {
    std::stringstream stream;
    CArchive out(stream, CArchive::Mode::Store);
    out.WriteUInt16(0x1234);
    out.WriteUInt32(0xA1B2C3D4);
    out.WriteDouble(45658.5);
    EXPECT_EQ(stream.str().substr(0, 6), "\x34\x12\xD4\xC3\xB2\xA1");
    CArchive in(stream, CArchive::Mode::Load);
    EXPECT_EQ(in.ReadUInt16(), 0x1234);
    EXPECT_EQ(in.ReadUInt32(), 0xA1B2C3D4u);
    EXPECT_EQ(in.ReadDouble(), 45658.5);
    EXPECT_THROW((void)in.ReadUInt8(), CArchiveException);
}

} // namespace
