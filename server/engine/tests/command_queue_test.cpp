// The command queue, its records and the client ids: FIFO order, the
// overload rule at 2000 and 1000 pending commands with failure 5, one reply
// per executed command, and client ids that never repeat while in use.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "server/engine/client_ids.h"
#include "server/engine/command_queue.h"
#include "server/engine/moltrane_message.h"
#include "server/engine/tests/support/engine_fakes.h"

namespace {

using engine_test::EngineFixture;

// Keeps the routed replies for the tests to inspect. The lock covers the writing side only, so a
// test with threads must join them before it reads `replies`. The refuse flag is atomic because
// the insert that fills the queue sets it, which may happen on a producer's thread.
class RecordingRouter : public ICommandReplyRouter {
public:
    void RouteReply(const CMoltraneMessage& reply) override {
        std::lock_guard lock(mutex);
        replies.push_back(reply);
    }
    void SetRefuseConnections(bool on) override { refuse.store(on); }
    std::mutex mutex;
    std::vector<CMoltraneMessage> replies;
    std::atomic<bool> refuse{false};
};

// The client id doubles as a tag: the reply carries it back, which lets a test match replies to
// commands.
CMoltraneMessage Command(std::uint32_t id, const std::string& text) {
    CMoltraneMessage message(id, "NET:test");
    message.Text = text;
    return message;
}

TEST(MoltraneMessageQueue, PopsInOrderAndLeavesTheRecordWhenEmpty) {
    CMoltraneMessageQueue queue;
    // Push returns the number of records waiting, the new one included.
    EXPECT_EQ(queue.Push(Command(1, "a")), 1U);
    EXPECT_EQ(queue.Push(Command(2, "b")), 2U);
    CMoltraneMessage out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.Text, "a");
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.ClientId, 2U);
    // Popping an empty queue reports false and does not touch the caller's record, which therefore
    // still holds "b".
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(out.Text, "b");
}

// The counter fills the low 24 bits and holds the last number given out, so 0xFFFFFF is followed
// by 0. All kinds share it: after kind 3 took 0, kind 1 gets 1.
TEST(ClientIds, KindInTheHighByteAndWrapToZero) {
    CClientIds ids;
    ids.SetCounter(0xFFFFFF);
    EXPECT_EQ(ids.NewClientId(3), 0x03000000U);
    EXPECT_EQ(ids.NewClientId(1), 0x01000001U);
}

TEST(ClientIds, AWrappedCounterSkipsIdsStillInUse) {
    CClientIds ids;
    ids.SetCounter(0xFFFFFE);
    const std::uint32_t live = ids.NewClientId(3); // counter 0xFFFFFF
    const std::uint32_t zero = ids.NewClientId(3); // counter 0
    ids.ReleaseClientId(zero);
    // Sets the counter back so that the next candidate is 0xFFFFFF again, this time with that id
    // taken.
    ids.SetCounter(0xFFFFFE);
    // 0xFFFFFF is held by a live client; 0 is free again.
    EXPECT_EQ(ids.NewClientId(3), 0x03000000U);
    EXPECT_NE(ids.NewClientId(3), live);
}

// The high byte alone picks the prefix, and a kind without a name becomes "Unknown". The colon
// stays even when the client's own name is empty.
TEST(ClientIds, DisplayNames) {
    const struct {
        std::uint32_t id;
        const char* own;
        const char* name;
    } cases[] = {
        {0x03000012, "10.0.0.5", "NET:10.0.0.5"},
        {0x07000001, "x", "CNN:x"},
        {0x00000001, "x", "Unknown:x"},
        {0x01000001, "", "COM:"},
        {0x02000001, "a", "DDE:a"},
        {0x04000001, "a", "Pipe:a"},
        {0x05000001, "a", "Script:a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CClientIds::GetClientName(c.id, c.own), c.name) << c.id;
    }
}

// Two conditions must both hold before a command is taken: start-up has finished and the queue has
// had its first turn. Fixture f has the turn without the start, fixture g the start without the
// turn.
TEST(CommandQueue, RefusesBeforeStartUpAndBeforeTheFirstTurn) {
    EngineFixture f;
    EXPECT_FALSE(f.queue.InsertCommand(Command(1, "[check()]")));
    (void)f.queue.DoCommandHandling(); // opened, but start-up not finished
    EXPECT_FALSE(f.queue.InsertCommand(Command(1, "[check()]")));
    EngineFixture g;
    int wakeUps = 0;
    g.queue.SetWakeUp([&] { ++wakeUps; });
    g.queue.SetStarted();
    EXPECT_FALSE(g.queue.InsertCommand(Command(1, "[check()]")));
    EXPECT_EQ(wakeUps, 0); // a refused command wakes nobody
    g.Open();
    EXPECT_TRUE(g.queue.InsertCommand(Command(1, "[check()]")));
    EXPECT_EQ(wakeUps, 1); // a queued one wakes the loop that turns
}

// The two limits lie apart so that a queue near its limit does not close and open again with each
// command.
TEST(CommandQueue, OverloadClosesAt2000AndOpensBelow1000) {
    EngineFixture f;
    RecordingRouter router;
    f.queue.SetReplyRouter(&router);
    f.Open();
    for (int i = 0; i < 1999; ++i) {
        ASSERT_TRUE(f.queue.InsertCommand(Command(1, "[nothing()]")));
    }
    EXPECT_TRUE(f.queue.IsOpen());
    EXPECT_TRUE(f.queue.InsertCommand(Command(1, "[nothing()]"))); // the 2000th is queued
    EXPECT_FALSE(f.queue.IsOpen());
    EXPECT_TRUE(router.refuse.load());
    EXPECT_EQ(f.states.GetSystemFailureValue(5), 65);
    EXPECT_EQ(f.states.failureTexts[5], "2000 commands pending");
    EXPECT_EQ(f.states.State(5), 2000);
    EXPECT_FALSE(f.queue.InsertCommand(Command(1, "[nothing()]")));

    // From 2000 pending, 999 turns lead to 1001. The next turn leaves 1000, which is not yet below
    // the limit, and the one after leaves 999 and opens the queue. The ASSERT inside the loop ends
    // the test if a turn handles nothing, where the loop would otherwise never finish.
    while (f.queue.GetPendingCount() > 1001) {
        ASSERT_TRUE(f.queue.DoCommandHandling());
    }
    ASSERT_TRUE(f.queue.DoCommandHandling()); // leaves 1000: still closed
    EXPECT_FALSE(f.queue.IsOpen());
    EXPECT_EQ(f.states.GetSystemFailureValue(5), 65);
    ASSERT_TRUE(f.queue.DoCommandHandling()); // leaves 999
    EXPECT_TRUE(f.queue.IsOpen());
    EXPECT_FALSE(router.refuse.load());
    EXPECT_EQ(f.states.GetSystemFailureValue(5), 0);
    // 999 + 1 + 1 turns give 1001 replies; the refused insert got none.
    EXPECT_EQ(router.replies.size(), 1001U);
}

// Failure 5 can be set by others too. The queue may neither overwrite such an entry when it closes
// nor clear it when it opens, so value 63 and its text must outlast a whole overload.
TEST(CommandQueue, AFailure5OfAnotherCauseIsLeftAlone) {
    EngineFixture f;
    f.Open();
    f.states.SetSystemFailure(5, 63, "processor load");
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(f.queue.InsertCommand(Command(1, "[nothing()]")));
    }
    EXPECT_EQ(f.states.failureTexts[5], "processor load");
    // Draining to empty passes the mark of 999 pending, so the opening path really runs.
    while (f.queue.DoCommandHandling()) {
    }
    EXPECT_TRUE(f.queue.IsOpen());
    EXPECT_EQ(f.states.GetSystemFailureValue(5), 63);
}

TEST(CommandQueue, EveryExecutedCommandGetsOneReplyInItsForm) {
    EngineFixture f;
    RecordingRouter router;
    f.queue.SetReplyRouter(&router);
    f.Open();
    // Makes the send2 below throw inside the engine. The turn must survive this, or the two
    // commands queued behind it would never be answered.
    f.engine.throwOnSubmit = true;
    ASSERT_TRUE(f.queue.InsertCommand(Command(7, "[send2(\"a\",\"b\")]")));
    ASSERT_TRUE(f.queue.InsertCommand(Command(8, "<PageCmd><Check/></PageCmd>")));
    ASSERT_TRUE(f.queue.InsertCommand(Command(9, "[unknown()]")));
    while (f.queue.DoCommandHandling()) {
    }
    ASSERT_EQ(router.replies.size(), 3U);
    // The throwing command still answers, with the empty text.
    EXPECT_EQ(router.replies[0].ClientId, 7U);
    // A bracket command's reply carries both forms, so even the empty text has its XML event.
    EXPECT_EQ(router.replies[0].Text, "");
    EXPECT_EQ(router.replies[0].XmlText, "<PageEvent Text=\"\"/>");
    // An XML reply travels in its XML form only.
    EXPECT_EQ(router.replies[1].Text, "");
    EXPECT_EQ(router.replies[1].XmlText, "<PageResult Result=\"1\"/>");
    EXPECT_EQ(router.replies[2].ClientId, 9U);
}

TEST(CommandQueue, ManyProducersLoseAndDuplicateNothing) {
    EngineFixture f;
    RecordingRouter router;
    f.queue.SetReplyRouter(&router);
    f.Open();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 600; // 4800 in all: the queue must close and open again
    std::atomic<int> refusals{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Gives each command an id of its own from 1 to 4800: thread 0 uses 1 to 600,
                // thread 1 starts at 601. A lost or doubled command then shows up in the ids of
                // the replies.
                const auto id = static_cast<std::uint32_t>(t * kPerThread + i + 1);
                // A refused command is offered again until it is taken, so refusals delay commands
                // but lose none.
                while (!f.queue.InsertCommand(Command(id, "[nothing()]"))) {
                    ++refusals;
                    std::this_thread::yield();
                }
            }
        });
    }
    // Waiting for the queue to close forces an overload: 4800 commands cannot fit while nobody
    // takes any out. The test of `producing` keeps the wait from hanging if the queue never
    // closes.
    std::thread turn([&] {
        // The turn starts once the producers have filled the queue to its limit.
        while (f.queue.IsOpen() && producing.load()) {
            std::this_thread::yield();
        }
        while (producing.load() || f.queue.GetPendingCount() > 0) {
            if (!f.queue.DoCommandHandling()) {
                std::this_thread::yield();
            }
        }
    });
    for (auto& producer : producers) {
        producer.join();
    }
    // Cleared only after the producers are joined. Earlier, the turn could find the queue empty
    // for a moment and stop while commands were still to come.
    producing.store(false);
    turn.join();
    std::set<std::uint32_t> ids;
    for (const auto& reply : router.replies) {
        // A failed insert means a second reply to the same command; the size compared below finds
        // the missing ones.
        EXPECT_TRUE(ids.insert(reply.ClientId).second) << reply.ClientId;
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_GT(refusals.load(), 0);
    // Producers racing past an open queue never take it beyond its limit.
    EXPECT_EQ(f.states.highest[5], 2000);
}

} // namespace
