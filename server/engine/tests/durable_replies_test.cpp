// Replies held until their journal records are on disk: with the journal
// writer's flush held back, the turns go on, other clients are answered,
// and the job id (with the same client's later replies) leaves only after
// the flush, in the client's order.
#include "server/engine/durable_replies.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/engine/command_queue.h"
#include "server/engine/tests/support/engine_fakes.h"

namespace {

using engine_test::EngineFixture;

// Runs the command queue against a real journal whose flush the tests can hold, and records what
// reaches the router. A send command runs the fake engine's submit hook, which appends a journal
// record, so its reply stays in the reply holder; a check appends nothing. The tests run turns by
// hand, then let the flush go, wait for the last record to be on disk and call Release, which
// hands the held replies to the router. Replies are compared as pairs of client id and text.
class RecordingRouter : public ICommandReplyRouter {
public:
    void RouteReply(const CMoltraneMessage& reply) override {
        std::lock_guard lock(mutex);
        replies.push_back(reply);
    }
    void SetRefuseConnections(bool) override {}
    // Copies under the lock, so a test compares a snapshot that later replies cannot change.
    std::vector<std::pair<std::uint32_t, std::string>> Seen() {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::uint32_t, std::string>> seen;
        for (const CMoltraneMessage& reply : replies) {
            seen.emplace_back(reply.ClientId, reply.Text);
        }
        return seen;
    }
    std::mutex mutex;
    std::vector<CMoltraneMessage> replies;
};

CMoltraneMessage Command(std::uint32_t id, const std::string& text) {
    CMoltraneMessage message(id, "NET:test");
    message.Text = text;
    return message;
}

class JournalHeldFlushTest : public ::testing::Test {
protected:
    JournalHeldFlushTest() {
        std::string error;
        // Throws because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        if (!journal.Start(folder.Path("Moltrane.jnl"), {"1", folder.Path("")}, {}, error)) {
            throw std::runtime_error(error);
        }
        replies.SetJournal(&journal);
        f.queue.SetReplyRouter(&router);
        f.queue.SetDurableReplies(&replies);
        // One record for each submit is what ties the send's reply to the journal.
        f.engine.onSubmit = [this] { (void)journal.Append("job"); };
        f.Open();
    }

    // Members are destroyed in reverse order, so the journal ends before the folder it writes to.
    TempFolder folder;
    CJournalFile journal;
    CDurableReplies replies;
    EngineFixture f;
    RecordingRouter router;
};

TEST_F(JournalHeldFlushTest, TheJobIdLeavesOnlyAfterTheFlushAndTheClientsOrderHolds) {
    // Held before the first command; otherwise the writer could flush the record before the held
    // replies are counted.
    journal.HoldFlush(true);
    ASSERT_TRUE(f.queue.InsertCommand(Command(7, "[send(E|Otto|alarm|||||)]")));
    ASSERT_TRUE(f.queue.InsertCommand(Command(7, "[check()]")));
    ASSERT_TRUE(f.queue.InsertCommand(Command(8, "[check()]")));
    // The turns go on while the writer is held.
    for (int turn = 0; turn < 10; ++turn) {
        (void)f.queue.DoCommandHandling();
    }
    EXPECT_EQ(f.queue.GetPendingCount(), 0U);
    ASSERT_EQ(router.Seen().size(), 1U);
    EXPECT_EQ(router.Seen()[0].first, 8U);
    const std::string checkReply = router.Seen()[0].second;
    // Client 7 has two replies held: the job id, and the check's reply, which wrote nothing itself
    // but must not overtake it.
    EXPECT_EQ(replies.GetHeldCount(), 2U);
    EXPECT_EQ(replies.Release(), 0U);

    journal.HoldFlush(false);
    // Without this wait Release could run before the writer has flushed, and would then not return
    // 2.
    ASSERT_TRUE(journal.WaitDurable(journal.GetLastSequence()));
    EXPECT_EQ(replies.Release(), 2U);
    EXPECT_EQ(router.Seen(), (std::vector<std::pair<std::uint32_t, std::string>>{
                                 {8, checkReply}, {7, "1001"}, {7, checkReply}}));
}

TEST_F(JournalHeldFlushTest, RepliesThatWroteNothingLeaveAtOnceAndNoJournalHoldsNothing) {
    journal.HoldFlush(true);
    ASSERT_TRUE(f.queue.InsertCommand(Command(9, "[check()]")));
    (void)f.queue.DoCommandHandling();
    EXPECT_EQ(router.Seen().size(), 1U);

    // Without a journal a send is answered at once.
    replies.SetJournal(nullptr);
    ASSERT_TRUE(f.queue.InsertCommand(Command(9, "[send(E|Otto|alarm|||||)]")));
    (void)f.queue.DoCommandHandling();
    EXPECT_EQ(router.Seen().size(), 2U);
    journal.HoldFlush(false);
}

} // namespace
