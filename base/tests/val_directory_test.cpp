/*
 * Checks how a directory of text pairs is stored in an archive and loaded back, using memory
 * streams so that the bytes can be compared, cut short or made by hand. The stored form is a count
 * followed by keys and values. Loading drops the old entries and adds the pairs one at a time, so
 * a failure midway leaves those already read.
 */
#include "base/val_directory.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The bytes are taken while the archive still exists, so they must have reached the stream by then
// without a close.
std::string Stored(const CValDirectory& directory) {
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    StoreValDirectory(archive, directory);
    return stream.str();
}

// Takes the directory by value, so the caller's object stays unchanged and only the result shows
// the load.
CValDirectory Loaded(const std::string& bytes, CValDirectory directory = {}) {
    std::stringstream stream(bytes);
    CArchive archive(stream, CArchive::Mode::Load);
    LoadValDirectory(archive, directory);
    return directory;
}

TEST(ValDirectoryTest, EmptyDirectoryIsTwoZeroBytes) {
    const std::string bytes = Stored(CValDirectory{});
    EXPECT_EQ(bytes, std::string("\0\0", 2));
    EXPECT_TRUE(Loaded(bytes).IsEmpty());
}

TEST(ValDirectoryTest, RoundTripKeepsEveryEntry) {
    CValDirectory directory;
    directory.SetAt("Text", "Störung Kessel 3");
    directory.SetAt("text", "lower case is another key");
    directory.SetAt("Empty", "");
    // Longer than a 16-bit length can express, so the length prefix needs its wider form.
    directory.SetAt("Long", std::string(70000, 'x'));
    const CValDirectory back = Loaded(Stored(directory));
    ASSERT_EQ(back.GetCount(), 4u);
    for (const auto& [key, value] : directory) {
        std::string read;
        ASSERT_TRUE(back.Lookup(key, read)) << key;
        EXPECT_EQ(read, value) << key;
    }
}

TEST(ValDirectoryTest, LoadReplacesExistingEntriesAndLaterKeyWins) {
    // Hand-made: two entries with the same key, 8-bit texts.
    std::string bytes("\x02\x00", 2);
    // The count above is two bytes, lowest first. Each text follows as one length byte and its
    // characters, so "first" is 5 and then five letters.
    for (const char* text : {"k", "first", "k", "second"}) {
        bytes += static_cast<char>(std::char_traits<char>::length(text));
        bytes += text;
    }
    CValDirectory existing;
    existing.SetAt("old", "gone");
    const CValDirectory back = Loaded(bytes, existing);
    std::string value;
    EXPECT_FALSE(back.Lookup("old", value));
    ASSERT_TRUE(back.Lookup("k", value));
    EXPECT_EQ(value, "second");
}

TEST(ValDirectoryTest, TruncatedDirectoryRaisesEndOfFileAndKeepsWhatWasRead) {
    CValDirectory directory;
    directory.SetAt("a", "1");
    directory.SetAt("b", "2");
    std::string bytes = Stored(directory);
    // Cuts into the last pair only, so the pair stored before it is still complete.
    bytes.resize(bytes.size() - 3);
    std::stringstream stream(bytes);
    CArchive archive(stream, CArchive::Mode::Load);
    CValDirectory into;
    try {
        LoadValDirectory(archive, into);
        FAIL() << "no exception";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.GetCause(), CArchiveException::Cause::EndOfFile);
    }
    std::string value;
    EXPECT_TRUE(into.Lookup("a", value));
    EXPECT_EQ(value, "1");
}

TEST(ValDirectoryTest, CopyReplacesAllEntries) {
    CValDirectory source;
    source.SetAt("x", "1");
    CValDirectory target;
    target.SetAt("y", "2");
    target.Copy(source);
    std::string value;
    EXPECT_FALSE(target.Lookup("y", value));
    EXPECT_TRUE(target.Lookup("x", value));
    CValDirectory copy(source);
    EXPECT_EQ(copy.GetCount(), 1u);
}

TEST(ValDirectoryTest, MoreEntriesThanTheCountHoldsAreRefused) {
    CValDirectory directory;
    // 0x10000 entries are one more than a 16-bit count can hold.
    for (int i = 0; i < 0x10000; ++i) {
        directory.SetAt(std::to_string(i), "");
    }
    std::stringstream stream;
    CArchive archive(stream, CArchive::Mode::Store);
    EXPECT_THROW(StoreValDirectory(archive, directory), CArchiveException);
    // The refusal comes before the first byte is written, so the stream is not left with half a
    // directory.
    EXPECT_TRUE(stream.str().empty());
}

} // namespace
