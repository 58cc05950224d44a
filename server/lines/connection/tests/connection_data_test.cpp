// The data channel of the ISDN connection and its byte queues: single bytes
// gathered into blocks, SendData cut into blocks, at most 7 blocks in
// flight, received blocks taken in as bytes.
#include <numeric>

#include "comm/tambrel_testing.h"
#include "server/lines/connection/tests/support/connection_test_support.h"

namespace {

using conntest::ConnectionTest;
using Lengths = std::vector<std::size_t>;

std::vector<std::uint8_t> Counting(std::size_t count) {
    // The factor 7 has no divisor in common with 256, so the values repeat only after 256 bytes
    // and a lost or doubled byte shows up in a comparison.
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

TEST(ByteQueue, GrowsPastFiveMebibytesAByteAtATime) {
    CByteQueue queue;
    // 5242880 + 4097 = 5246977 bytes, a size that is not a round number, so the end does not fall
    // on an even limit.
    constexpr std::uint32_t kCount = 5 * 1024 * 1024 + 4097;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(queue.Append(static_cast<std::uint8_t>(i)));
    }
    ASSERT_EQ(queue.Length(), kCount);
    // Growing may leave room to spare, but less than the amount in use.
    EXPECT_LT(queue.Capacity(), 2 * kCount);
    // The first and the last byte, and positions on both sides of 4 MiB (0x400000), must have kept
    // their values while the queue grew.
    for (const std::uint32_t at : {0u, 0x3FFFFFu, 0x400000u, 0x400001u, kCount - 1}) {
        EXPECT_EQ(queue.Data()[at], static_cast<std::uint8_t>(at)) << at;
    }
    EXPECT_EQ(queue.Last(), static_cast<std::uint8_t>(kCount - 1));
    const std::uint32_t capacity = queue.Capacity();
    queue.Clear();
    EXPECT_EQ(queue.Length(), 0u);
    EXPECT_EQ(queue.Capacity(), capacity) << "cleared, the capacity stays";
}

TEST(ByteQueue, TakeReadAndRefusedGrowth) {
    CByteQueue queue;
    // An empty queue gives 0 from all three calls, the same as a stored zero byte; only Length
    // tells the two apart.
    EXPECT_EQ(queue.TakeFirst(), 0);
    EXPECT_EQ(queue.First(), 0);
    EXPECT_EQ(queue.Last(), 0);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(queue.Read(buffer, sizeof buffer), 0u);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(queue.Append(bytes, 5));
    // Of 1 to 5, TakeFirst removes 1, First shows 2 without removing it, and Read takes 2, 3 and
    // 4, so buffer[2] is 4 and only 5 is left.
    EXPECT_EQ(queue.TakeFirst(), 1);
    EXPECT_EQ(queue.First(), 2);
    EXPECT_EQ(queue.Read(buffer, 3), 3u);
    EXPECT_EQ(buffer[2], 4);
    EXPECT_EQ(queue.Length(), 1u);
    // A size past the limit is refused whole, before anything is read.
    EXPECT_FALSE(queue.Append(bytes, CByteQueue::kMaxLength));
    EXPECT_EQ(queue.Length(), 1u);
    EXPECT_EQ(queue.First(), 5);
}

TEST_F(ConnectionTest, SendDataCutsBlocksAndQueuesTheRest) {
    CallUp();
    const auto bytes = Counting(5000);
    m_conn.SendData(bytes.data(), 5000);
    // 5000 bytes are two full blocks and 904 over. SendData sends the full ones at once and queues
    // the rest, with a countdown of 1 instead of the three polls that single bytes wait for.
    EXPECT_EQ(SentLengths(), (Lengths{2048, 2048}));
    EXPECT_EQ(m_conn.SendQueue().Length(), 904u);
    EXPECT_EQ(m_conn.GetFlushCountdown(), 1);
    EXPECT_EQ(m_conn.ReceiveReady(), 0); // the one poll that flushes
    EXPECT_EQ(SentLengths(), (Lengths{2048, 2048, 904}));
    std::vector<std::uint8_t> sent;
    for (const auto& block : capisim::SentData()) {
        sent.insert(sent.end(), block.begin(), block.end());
    }
    EXPECT_EQ(sent, bytes);
    EXPECT_TRUE(m_conn.IsSendDone());
}

TEST_F(ConnectionTest, SingleBytesLeaveAfterThreeQuietPolls) {
    CallUp();
    // Each poll through ReceiveReady counts as a quiet one. The first two send nothing, and the
    // third sends the three bytes as one block.
    for (const std::uint8_t b : {'a', 'b', 'c'}) {
        m_conn.SendByte(b);
    }
    EXPECT_EQ(m_conn.ReceiveReady(), 0);
    EXPECT_EQ(m_conn.ReceiveReady(), 0);
    EXPECT_TRUE(capisim::SentData().empty());
    EXPECT_EQ(m_conn.ReceiveReady(), 0);
    ASSERT_EQ(capisim::SentData().size(), 1u);
    EXPECT_EQ(capisim::SentData()[0], (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // A full block goes at once.
    for (std::uint32_t i = 0; i < 2048; ++i) {
        m_conn.SendByte(static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(SentLengths(), (Lengths{3, 2048}));
}

TEST_F(ConnectionTest, SevenBlocksInFlightKeepTheRestQueued) {
    CallUp();
    // The confirmations are held back, so no block is freed and the limit of seven is reached: 7 *
    // 2048 bytes leave and 2058 stay queued.
    capisim::DelayConfirmations("DATA_B3_CONF", true);
    const auto bytes = Counting(8 * 2048 + 10);
    m_conn.SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(SentLengths().size(), 7u);
    EXPECT_EQ(m_conn.CanSendData(), 0);
    EXPECT_EQ(m_conn.SendQueue().Length(), 2048u + 10u) << "kept, not dropped";
    m_conn.FlushSendData();
    EXPECT_EQ(m_conn.SendQueue().Length(), 2048u + 10u);
    EXPECT_FALSE(m_conn.IsSendDone());
    // The held confirmations are released first, then the delay is switched off so that the last
    // two blocks are confirmed as well.
    capisim::ReleaseConfirmations();
    capisim::DelayConfirmations("DATA_B3_CONF", false);
    // The loop has no body: the polling is done by IsSendDone in the condition, at most five
    // times.
    for (int i = 0; i < 5 && !m_conn.IsSendDone(); ++i) {
    }
    EXPECT_TRUE(m_conn.IsSendDone());
    EXPECT_EQ(SentLengths(), (Lengths{2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 10}));
    std::vector<std::uint8_t> sent;
    for (const auto& block : capisim::SentData()) {
        sent.insert(sent.end(), block.begin(), block.end());
    }
    EXPECT_EQ(sent, bytes);
}

std::uint32_t MovingTicks() {
    capitest::AdvanceTicks(1);
    return capitest::Ticks();
}

TEST_F(ConnectionTest, SendByteWaitsForAFreeBlockOnlySoLong) {
    CallUp();
    // Dropped, not delayed: these confirmations never come, so none of the seven blocks is ever
    // freed and the wait in SendByte can only end by the clock.
    capisim::DropConfirmations("DATA_B3_CONF", true);
    const auto bytes = Counting(7 * 2048);
    m_conn.SendData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(SentLengths().size(), 7u);
    // The wait reads the clock; here every reading moves it on.
    TambrelTestingSetTickSource(&MovingTicks);
    m_conn.SendByte('x');
    // The usual clock is put back straight away, or every later reading would go on moving the
    // time.
    TambrelTestingSetTickSource(&capitest::Ticks);
    EXPECT_EQ(m_conn.SendQueue().Length(), 0u) << "the byte was refused";
    // Bytes queued while the blocks are out stay queued...
    capisim::DropConfirmations("DATA_B3_CONF", false);
    // The count is set by hand: with 6 out SendByte finds a free block and queues its byte, then
    // with 7 out the flush cannot send it.
    m_conn.Capi().m_nSendOutstanding = 6;
    m_conn.SendByte('q');
    m_conn.Capi().m_nSendOutstanding = 7;
    m_conn.FlushSendData();
    EXPECT_EQ(m_conn.SendQueue().Length(), 1u);
    // ...until the B channel is gone: then they are dropped, and said so.
    capisim::FarEndHangsUp();
    m_conn.Capi().PumpMessages();
    m_conn.FlushSendData();
    EXPECT_EQ(m_conn.SendQueue().Length(), 0u);
    EXPECT_EQ(m_conn.CanSendData(), 0);
    // Without a B channel a new byte is not queued at all, so nothing builds up for a connection
    // that is gone.
    m_conn.SendByte('y');
    EXPECT_EQ(m_conn.SendQueue().Length(), 0u);
}

TEST_F(ConnectionTest, ReceivedBytes) {
    CallUp();
    EXPECT_EQ(m_conn.ReceiveChar(), 0);
    EXPECT_EQ(m_conn.ReceiveNext(), 0);
    EXPECT_EQ(m_conn.ReceiveLast(), 0);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(m_conn.ReceiveData(buffer, sizeof buffer), 0u);
    capisim::FarEndData({'a', 'b', 'c'});
    capisim::FarEndData({'d'});
    EXPECT_EQ(m_conn.ReceiveReady(), 4);
    EXPECT_EQ(m_conn.ReceiveNext(), 'a');
    EXPECT_EQ(m_conn.ReceiveLast(), 'd');
    // Taking 'a' and then reading two bytes gives 'b' and 'c', which leaves only 'd'. Block
    // borders do not matter to the reader.
    EXPECT_EQ(m_conn.ReceiveChar(), 'a');
    EXPECT_EQ(m_conn.ReceiveData(buffer, 2), 2u);
    EXPECT_EQ(buffer[1], 'c');
    EXPECT_EQ(m_conn.ReceiveReady(), 1);
    capisim::FarEndData({'e'});
    // 'e' has arrived but no poll has fetched it yet. ClearReceived must drop it together with the
    // queued 'd', or the next poll would bring it up.
    m_conn.ClearReceived();
    EXPECT_EQ(m_conn.ReceiveReady(), 0) << "what had arrived went too";
    EXPECT_EQ(capisim::UnansweredIndications(), 0);
}

} // namespace
