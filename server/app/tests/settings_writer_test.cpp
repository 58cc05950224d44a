// The settings writer's thread: writes run off the caller's thread in
// order, a newer write of a key replaces the one still waiting, and Stop
// writes what waits before the thread ends.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/app/settings_writer.h"

namespace {

struct Written {
    void Add(const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
};

TEST(SettingsWriter, AWaitingWriteOfAKeyIsReplacedByTheNewerOne) {
    Written written;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CSettingsWriter writer;
    writer.Post("Busy", [&, released] {
        released.wait();
        written.Add("busy");
    });
    writer.Post("CurrentShift", [&] { written.Add("shift 1"); });
    writer.Post("Language", [&] { written.Add("language 2"); });
    writer.Post("CurrentShift", [&] { written.Add("shift 3"); });
    release.set_value();
    writer.Flush();
    EXPECT_EQ(written.order, (std::vector<std::string>{"busy", "shift 3", "language 2"}));
    for (const std::thread::id id : written.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SettingsWriter, StopWritesWhatWaitsAndLaterWritesRunAtOnce) {
    Written written;
    {
        CSettingsWriter writer;
        for (int i = 0; i < 20; ++i) {
            writer.Post("Key" + std::to_string(i), [&, i] { written.Add(std::to_string(i)); });
        }
        writer.Stop();
        EXPECT_EQ(written.order.size(), 20U);
        writer.Post("After", [&] { written.Add("after"); });
        EXPECT_EQ(written.order.back(), "after");
        EXPECT_EQ(written.threads.back(), std::this_thread::get_id());
    }
    EXPECT_EQ(written.order.size(), 21U);
}

} // namespace
