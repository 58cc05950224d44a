// The Buffer family on caller-owned records.
#include <cstdint>

#include <gtest/gtest.h>

#include "comm/tambrel.h"

namespace {

// A record as a caller keeps it: size preset, the rest zero, freed at the end.
class OwnedBuffer {
public:
    // The size has to be in the record before the first Buffer call, because the block is
    // allocated from it. The other fields start at zero through the initialiser of `record`.
    explicit OwnedBuffer(std::uint32_t size) { record.size = size; }
    // A copy would hold the same `data` pointer, and both destructors would free the one block.
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    // Runs also when an ASSERT_ leaves the test early, so the block is released on that path too.
    ~OwnedBuffer() { BufferFree(&record); }
    BufferRecord* operator->() { return &record; }
    BufferRecord* get() { return &record; }

    // Public, so that a test can plant stale field values or look at the raw block past the checks
    // of the accessor functions.
    BufferRecord record{};
};

// BufferPut moves the position and the length together, so a freshly written buffer has nothing to
// read. BufferReset puts the position back to 0 and keeps the length, which is what makes the four
// bytes readable.
TEST(BufferTest, SenderWritesRewindsAndReadsBackUntilEmpty) {
    OwnedBuffer buffer(16);
    ASSERT_EQ(BufferNew(buffer.get()), 1);
    for (const char c : {'A', 'T', 'Z', '\r'}) {
        BufferPut(buffer.get(), static_cast<std::uint8_t>(c));
    }
    BufferReset(buffer.get());
    std::string sent;
    while (BufferEmpty(buffer.get()) == 0) {
        // One byte is read per round, so sent.size() equals the position and the remainder runs 4,
        // 3, 2, 1.
        EXPECT_EQ(BufferRemain(buffer.get()), 4u - sent.size());
        // BufferNext looks at the byte under the position without moving it; the BufferGet that
        // follows returns the same byte and steps on.
        EXPECT_EQ(BufferNext(buffer.get()), static_cast<unsigned char>("ATZ\r"[sent.size()]));
        sent += static_cast<char>(BufferGet(buffer.get()));
    }
    EXPECT_EQ(sent, "ATZ\r");
    // At the end BufferGet answers 0 and leaves the position at 4. A stored zero byte would give
    // the same answer, so a reader has to loop on BufferEmpty and not on the value.
    EXPECT_EQ(BufferGet(buffer.get()), 0);
    EXPECT_EQ(BufferGetPos(buffer.get()), 4u);
    EXPECT_EQ(BufferOverflow(buffer.get()), 0);
}

// Overflow is kept in the length alone: a length one above the size means that at least one byte
// was dropped.
TEST(BufferTest, PutsBeyondTheSizeMarkOverflowAndReadingStopsAtTheSize) {
    OwnedBuffer buffer(10);
    for (std::uint32_t i = 1; i <= 12; ++i) {
        // Puts 1 to 10 return the new length. The 11th finds no room and lifts the length to the
        // mark, 10 + 1 = 11; the 12th leaves it there, so the mark does not count the lost bytes.
        EXPECT_EQ(BufferPut(buffer.get(), static_cast<std::uint8_t>(i)), i <= 10 ? i : 11u) << i;
    }
    EXPECT_EQ(BufferGetLength(buffer.get()), 11u);
    EXPECT_EQ(BufferOverflow(buffer.get()), 1);
    EXPECT_EQ(BufferFull(buffer.get()), 1);
    // The position stops at the size although the length reads 11.
    EXPECT_EQ(BufferGetPos(buffer.get()), 10u);

    BufferReset(buffer.get());
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(BufferGet(buffer.get()), i);
    }
    EXPECT_EQ(BufferGet(buffer.get()), 0);
    EXPECT_EQ(BufferNext(buffer.get()), 0);
    EXPECT_EQ(BufferGetPos(buffer.get()), 10u);
    // Index 10 is below the length of 11 but not below the size, so checking against the length
    // alone would read behind the block.
    EXPECT_EQ(BufferGetData(buffer.get(), 10), 0);
}

TEST(BufferTest, PutWithoutBlockAllocatesAsNew) {
    OwnedBuffer buffer(4);
    // Were these values kept, the put would start at index 3 with a length already above the size
    // of 4. The result 1 shows that allocation starts the record afresh, station included.
    buffer->position = 3; // stale fields of a record never used
    buffer->length = 9;
    buffer->station = 5;
    EXPECT_EQ(BufferPut(buffer.get(), 0x41), 1u);
    ASSERT_NE(buffer->data, nullptr);
    EXPECT_EQ(BufferGetLength(buffer.get()), 1u);
    EXPECT_EQ(BufferGetStation(buffer.get()), 0);
    EXPECT_EQ(BufferGetData(buffer.get(), 0), 0x41);
}

TEST(BufferTest, NewOnAnExistingBlockKeepsItsContents) {
    OwnedBuffer buffer(4);
    BufferPut(buffer.get(), 7);
    BufferPut(buffer.get(), 8);
    BufferSetStation(buffer.get(), 42);
    // Remembered to show that BufferNew reuses the block: it clears position, length and station
    // but neither allocates again nor wipes the bytes.
    const std::uint8_t* block = buffer->data;
    EXPECT_EQ(BufferNew(buffer.get()), 1);
    EXPECT_EQ(buffer->data, block);
    EXPECT_EQ(BufferGetPos(buffer.get()), 0u);
    EXPECT_EQ(BufferGetLength(buffer.get()), 0u);
    EXPECT_EQ(BufferGetStation(buffer.get()), 0);
    // Read through the raw pointer, because BufferGetData hides the old bytes once the length is
    // 0.
    EXPECT_EQ(buffer->data[0], 7);
    EXPECT_EQ(buffer->data[1], 8);
    EXPECT_EQ(BufferGetData(buffer.get(), 0), 0) << "beyond the length";
}

TEST(BufferTest, EveryQueryWithoutBlockAnswersAsEmpty) {
    // The fields in order are position, length, size, station and data. Position 3 and length 5
    // would mean two readable bytes, so the answers below can only come from the missing block.
    BufferRecord record{3, 5, 8, 9, nullptr};
    EXPECT_EQ(BufferEmpty(&record), 1);
    EXPECT_EQ(BufferFull(&record), 1);
    // Length 5 is below size 8; the null block alone gives the 1 here and for BufferFull above.
    EXPECT_EQ(BufferOverflow(&record), 1);
    EXPECT_EQ(BufferGet(&record), 0);
    EXPECT_EQ(BufferNext(&record), 0);
    EXPECT_EQ(BufferGetLength(&record), 0u);
    EXPECT_EQ(BufferRemain(&record), 0u);
    EXPECT_EQ(BufferGetData(&record, 0), 0);
    EXPECT_EQ(record.position, 3u) << "BufferGet changes nothing";
    // The fields that do not depend on the block.
    EXPECT_EQ(BufferGetPos(&record), 3u);
    EXPECT_EQ(BufferGetSize(&record), 8u);
    EXPECT_EQ(BufferGetStation(&record), 9);
}

TEST(BufferTest, SetPosBelowTheSizeCoversItWithTheLength) {
    OwnedBuffer buffer(8);
    BufferNew(buffer.get());
    // A position below the size pulls the length up to cover that byte: position 5 needs a length
    // of at least 6.
    EXPECT_EQ(BufferSetPos(buffer.get(), 5), 5u);
    EXPECT_EQ(BufferGetLength(buffer.get()), 6u);
    // Position 8 is refused, and the result is the unchanged old position. A caller detects the
    // refusal by comparing the result with what it asked for.
    EXPECT_EQ(BufferSetPos(buffer.get(), 8), 5u) << "at the size nothing changes";
    EXPECT_EQ(BufferGetLength(buffer.get()), 6u);
    EXPECT_EQ(BufferSetPos(buffer.get(), 2), 2u);
    EXPECT_EQ(BufferGetLength(buffer.get()), 6u) << "the length is never lowered";
    // Length 6 less position 2.
    EXPECT_EQ(BufferRemain(buffer.get()), 4u);
}

TEST(BufferTest, SetDataWithoutBlockAllocatesAndLeavesPositionAndStation) {
    OwnedBuffer buffer(8);
    buffer->position = 2;
    buffer->station = 3;
    // A length of 77 cannot belong to a block of 8 bytes. When BufferSetData allocates, it drops
    // this value and counts from its own index, 4 + 1 = 5, while position and station survive,
    // unlike with BufferPut.
    buffer->length = 77;
    EXPECT_EQ(BufferSetData(buffer.get(), 4, 0x99), 0x99);
    ASSERT_NE(buffer->data, nullptr);
    EXPECT_EQ(BufferGetLength(buffer.get()), 5u);
    EXPECT_EQ(BufferGetPos(buffer.get()), 2u);
    EXPECT_EQ(BufferGetStation(buffer.get()), 3);
    EXPECT_EQ(BufferGetData(buffer.get(), 4), 0x99);
    EXPECT_EQ(BufferGetData(buffer.get(), 3), 0) << "zero-filled";
    // Valid indices are 0 to 7. The refused write returns 0, which a successful write of a zero
    // byte returns as well.
    EXPECT_EQ(BufferSetData(buffer.get(), 8, 0x11), 0) << "index at the size";
    EXPECT_EQ(BufferGetLength(buffer.get()), 5u);
    EXPECT_EQ(BufferSetData(buffer.get(), 1, 0x22), 0x22);
    EXPECT_EQ(BufferGetLength(buffer.get()), 5u) << "a lower index keeps the length";
}

TEST(BufferTest, SetSizeWithoutBlockAllocatesNothingAndKeepsTheFieldsWithin) {
    // Position 1, length 2, size 8, station 3 and no block.
    BufferRecord record{1, 2, 8, 3, nullptr};
    EXPECT_EQ(BufferSetSize(&record, 64), 64u);
    EXPECT_EQ(record.size, 64u);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.position, 1u);
    EXPECT_EQ(record.length, 2u);
    EXPECT_EQ(record.station, 3);

    // Shrinking below the position: the block that BufferSetData allocates
    // next must not start with its cursor behind its end.
    record.position = 6;
    record.length = 7;
    EXPECT_EQ(BufferSetSize(&record, 4), 4u);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(BufferGetPos(&record), 4u);
    EXPECT_EQ(record.length, 4u);
    // This call allocates but leaves the position alone, so the cursor must already have been
    // brought within the size by BufferSetSize.
    EXPECT_EQ(BufferSetData(&record, 0, 0x31), 0x31);
    EXPECT_LE(BufferGetPos(&record), BufferGetSize(&record));
    // A plain record has no destructor to free the block that BufferSetData allocated.
    BufferFree(&record);
}

TEST(BufferTest, GrowingKeepsTheContentsAndZeroFillsTheRest) {
    OwnedBuffer buffer(3);
    for (std::uint8_t b : {1, 2, 3}) {
        BufferPut(buffer.get(), b);
    }
    EXPECT_EQ(BufferSetSize(buffer.get(), 100), 100u);
    EXPECT_EQ(BufferGetSize(buffer.get()), 100u);
    EXPECT_EQ(BufferGetLength(buffer.get()), 3u);
    EXPECT_EQ(BufferGetPos(buffer.get()), 3u);
    for (std::uint32_t i = 3; i < 100; ++i) {
        // Checked on the raw block: BufferGetData answers 0 for indices beyond the length of 3
        // whether or not the new memory was cleared.
        ASSERT_EQ(buffer->data[i], 0) << i;
    }
    // The position was kept at 3, so writing continues right behind the old contents.
    EXPECT_EQ(BufferPut(buffer.get(), 4), 4u);
    EXPECT_EQ(BufferGetData(buffer.get(), 2), 3);
    EXPECT_EQ(BufferGetData(buffer.get(), 3), 4);
}

TEST(BufferTest, ShrinkingBringsLengthAndPositionWithinTheNewSize) {
    OwnedBuffer buffer(10);
    for (std::uint8_t b = 1; b <= 8; ++b) {
        BufferPut(buffer.get(), b);
    }
    // Length and position both stand at 8 and are cut to 5; bytes 6 to 8 are lost.
    EXPECT_EQ(BufferSetSize(buffer.get(), 5), 5u);
    EXPECT_EQ(BufferGetLength(buffer.get()), 5u);
    EXPECT_EQ(BufferGetPos(buffer.get()), 5u) << "a position at the new size stays";
    EXPECT_EQ(BufferFull(buffer.get()), 1);
    EXPECT_EQ(BufferOverflow(buffer.get()), 0);
    // The position already stands at the size, so the 9 is not stored and the length becomes the
    // mark, 5 + 1 = 6.
    EXPECT_EQ(BufferPut(buffer.get(), 9), 6u) << "the next put overflows";
    BufferReset(buffer.get());
    EXPECT_EQ(BufferGet(buffer.get()), 1);
    EXPECT_EQ(BufferGetData(buffer.get(), 4), 5);
}

TEST(BufferTest, GrowingAnOverflowedBufferDropsTheByteThatWasNeverStored) {
    OwnedBuffer buffer(2);
    for (std::uint8_t b : {1, 2, 3}) {
        BufferPut(buffer.get(), b);
    }
    ASSERT_EQ(BufferGetLength(buffer.get()), 3u);
    // With the length left at 3, index 2 would pass for data in the larger block although the
    // third byte was dropped. The resize therefore cuts the length to the old size of 2.
    EXPECT_EQ(BufferSetSize(buffer.get(), 8), 8u);
    EXPECT_EQ(BufferGetLength(buffer.get()), 2u);
    EXPECT_EQ(BufferOverflow(buffer.get()), 0);
}

// Every resize brings the length within the size, the same size included:
// the overflow mark belongs to the fill before the resize, as it does when
// the block grows or shrinks.
TEST(BufferTest, ResizingToTheSameSizeCutsTheOverflowMarkAsEveryResizeDoes) {
    // One size that shrinks the block, one that keeps it and one that grows it, each on a newly
    // overflowed buffer.
    for (const std::uint32_t newSize : {1u, 2u, 8u}) {
        SCOPED_TRACE(newSize);
        OwnedBuffer buffer(2);
        for (std::uint8_t b : {1, 2, 3}) {
            BufferPut(buffer.get(), b);
        }
        ASSERT_EQ(BufferOverflow(buffer.get()), 1);
        EXPECT_EQ(BufferSetSize(buffer.get(), newSize), newSize);
        EXPECT_EQ(BufferOverflow(buffer.get()), 0);
        EXPECT_EQ(BufferGetLength(buffer.get()), newSize < 2 ? newSize : 2u);
        EXPECT_LE(BufferGetPos(buffer.get()), newSize);
        // With a new size of 1, index 1 lies outside the length and answers 0; otherwise the
        // second byte, 2, is still there.
        EXPECT_EQ(BufferGetData(buffer.get(), 1), newSize < 2 ? 0 : 2);
    }
}

TEST(BufferTest, SetLengthAllocatesAndGrowsTheBlock) {
    OwnedBuffer buffer(4);
    // Planted to show the difference from BufferSetData: allocation through BufferSetLength clears
    // the station.
    buffer->station = 6;
    EXPECT_EQ(BufferSetLength(buffer.get(), 3), 3u);
    ASSERT_NE(buffer->data, nullptr);
    EXPECT_EQ(BufferGetStation(buffer.get()), 0) << "as BufferNew";
    EXPECT_EQ(BufferGetSize(buffer.get()), 4u);
    // A length above the size grows the block to exactly that length, 4 to 20 here, instead of
    // setting the overflow mark.
    EXPECT_EQ(BufferSetLength(buffer.get(), 20), 20u);
    EXPECT_EQ(BufferGetSize(buffer.get()), 20u);
    EXPECT_EQ(BufferGetData(buffer.get(), 19), 0);
    EXPECT_EQ(BufferSetData(buffer.get(), 19, 0x55), 0x55);
    EXPECT_EQ(BufferFull(buffer.get()), 1);
}

TEST(BufferTest, LengthCutBelowThePositionLeavesNothingToRead) {
    OwnedBuffer buffer(8);
    for (std::uint8_t b = 1; b <= 6; ++b) {
        BufferPut(buffer.get(), b);
    }
    // Only the length is cut; the position stays at 6, behind the end.
    EXPECT_EQ(BufferSetLength(buffer.get(), 2), 2u);
    EXPECT_EQ(BufferGetPos(buffer.get()), 6u);
    // The fields are unsigned, so a bare 2 - 6 would wrap to a huge count. BufferRemain has to
    // answer 0 when the position is past the length.
    EXPECT_EQ(BufferRemain(buffer.get()), 0u);
    EXPECT_EQ(BufferEmpty(buffer.get()), 1);
    EXPECT_EQ(BufferGet(buffer.get()), 0);
}

TEST(BufferTest, ZeroSizeRecordHasABlockAndOverflowsAtOnce) {
    OwnedBuffer buffer(0);
    EXPECT_EQ(BufferNew(buffer.get()), 1);
    // The pointer must not be null even for zero bytes, because a null pointer is how the
    // functions recognise a record without a block.
    EXPECT_NE(buffer->data, nullptr);
    // Nothing can be stored, so the first put already sets the mark, 0 + 1 = 1.
    EXPECT_EQ(BufferPut(buffer.get(), 1), 1u);
    EXPECT_EQ(BufferOverflow(buffer.get()), 1);
    EXPECT_EQ(BufferGet(buffer.get()), 0);
}

TEST(BufferTest, FreeReleasesTheBlockAndClearsTheRecord) {
    BufferRecord record{0, 0, 4, 0, nullptr};
    BufferPut(&record, 1);
    BufferSetStation(&record, 3);
    BufferFree(&record);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.position, 0u);
    EXPECT_EQ(record.length, 0u);
    EXPECT_EQ(record.station, 0);
    // The size survives the free, so the record can be used again: a later BufferPut would
    // allocate a block of 4 bytes.
    EXPECT_EQ(record.size, 4u);
    BufferFree(&record); // a second free is harmless
}

TEST(BufferTest, NullRecordIsRefusedEverywhere) {
    EXPECT_EQ(BufferNew(nullptr), 0);
    EXPECT_EQ(BufferPut(nullptr, 1), 0u);
    EXPECT_EQ(BufferSetData(nullptr, 0, 1), 0);
    EXPECT_EQ(BufferSetLength(nullptr, 4), 0u);
    EXPECT_EQ(BufferSetSize(nullptr, 4), 0u);
    EXPECT_EQ(BufferSetPos(nullptr, 1), 0u);
    // A null record counts as empty, so a loop that reads until BufferEmpty ends at once.
    EXPECT_EQ(BufferEmpty(nullptr), 1);
    BufferFree(nullptr);
    BufferReset(nullptr);
}

} // namespace
