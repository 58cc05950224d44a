// The lists are shared by the user-interface thread and the command
// threads: each guards itself, and what a reader is handed stays alive.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/model/failure.h"
#include "server/model/page_call_array.h"
#include "server/model/target_list.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"

namespace {

TEST(Concurrency, ThreadsShareTheCallListTargetsAndFailures) {
    RecordingEngine engine;
    CPageCallArray calls;
    CTargetList targets;
    CFailure failures;
    targets.Add(MakeReceiver("Anna"));
    std::atomic<bool> stop{false};

    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        threads.emplace_back([&, writer] {
            for (int i = 0; i < 200; ++i) {
                auto* call = new CPageCall;
                call->m_priority = static_cast<std::uint16_t>(1 + (i + writer) % 8);
                calls.Add(call, i % 2 == 0);
                if (i % 3 == 0 && calls.Remove(call)) {
                    call->Release();
                }
                targets.Add(MakeReceiver("R" + std::to_string(writer) + "-" + std::to_string(i)));
                failures.SetFailure(writer, i % 2, "flapping");
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            for (int i = 0; i < calls.GetCount(); ++i) {
                const CCountedObjectPtr<CPageCall> call = calls.GetSortedAt(i);
                if (call) {
                    EXPECT_EQ(call->GetCallId().size(), 32u);
                }
            }
            EXPECT_NE(targets.FindByName("Anna", CTargetList::kByFullName), nullptr);
            (void)failures.GetText(0);
            (void)failures.IsSet(1);
        }
    });
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();

    EXPECT_EQ(calls.GetCount(), 2 * (200 - 67));
    EXPECT_EQ(targets.GetReceiverCount(), 1 + 2 * 200);
}

} // namespace
