// The library frame: attachment counting, module order and the banner.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/library_frame.h"
#include "comm/tambrel.h"
#include "comm/tambrel_testing.h"

namespace {

// A global, because a module's start and end are plain functions without an argument that could
// carry a log.
std::vector<std::string> g_calls;

// One instance per letter gives each module distinct functions, so the log shows the order.
template <char Name> void Start() noexcept {
    g_calls.push_back(std::string("start ") + Name);
}
template <char Name> void End() noexcept {
    g_calls.push_back(std::string("end ") + Name);
}

TEST(LibraryFrameTest, ModulesStartAtTheFirstAttachAndEndInReverseAtTheLast) {
    constexpr tambrel::LibraryModule modules[] = {{Start<'T'>, End<'T'>},
                                                  {Start<'S'>, End<'S'>},
                                                  {Start<'M'>, End<'M'>},
                                                  {Start<'P'>, End<'P'>}};
    // A frame of its own, so the counting can be tested without stopping the modules of the loaded
    // library.
    tambrel::LibraryFrame frame(modules);
    g_calls.clear();

    frame.Attach();
    // Only the step from 0 to 1 starts the modules; the second attach just raises the count.
    frame.Attach();
    EXPECT_EQ(frame.ReferenceCount(), 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"start T", "start S", "start M", "start P"}));

    g_calls.clear();
    frame.Detach();
    EXPECT_TRUE(g_calls.empty()) << "the first of two detaches releases nothing";
    frame.Detach();
    EXPECT_EQ(frame.ReferenceCount(), 0);
    // The end runs in reverse, so a module is still running while those started after it shut
    // down.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"end P", "end M", "end S", "end T"}));

    g_calls.clear();
    // The count must stay at 0. If it fell to -1, the next attach would only bring it back to 0
    // and start nothing.
    frame.Detach();
    EXPECT_EQ(frame.ReferenceCount(), 0);
    EXPECT_TRUE(g_calls.empty()) << "a detach without attachment";

    frame.Attach();
    EXPECT_EQ(g_calls.size(), 4u)
        << "attached again after the last detach, the modules start again";
    frame.Detach();
}

// The tick source takes no argument, so the test's time has to be a global.
std::uint32_t g_tick = 0;
std::uint32_t TestTick() {
    return g_tick;
}

TEST(LibraryFrameTest, TheLibraryIsAttachedOnceLoadedAndItsStartUnlocksTheTimers) {
    tambrel::LibraryFrame& frame = tambrel::TheLibraryFrame();
    EXPECT_EQ(frame.ReferenceCount(), 1);
    TambrelTestingSetTickSource(TestTick);
    g_tick = 100;
    // Takes away the library's only attachment, so the modules end here and the attach below
    // really starts them.
    frame.Detach();
    // Locked between detach and attach at tick 100, so that only the start can release the lock.
    // While it holds, 300 lies ahead even though the source already says 500.
    TimerLock();
    g_tick = 500;
    EXPECT_EQ(TimerTimeout(300), 0);
    frame.Attach();
    EXPECT_EQ(frame.ReferenceCount(), 1);
    EXPECT_EQ(TimerTimeout(300), 1) << "the time is live again";
    // The tick source belongs to the whole process; left in place, it would freeze time for the
    // tests that follow.
    TambrelTestingSetTickSource(nullptr);
}

TEST(LibraryFrameTest, DllInfoCopiesTheBannerCut) {
    struct Case {
        int size;
        int copied;
        std::string text;
    };
    const std::string banner = "Tambrel/WNT V6.40.001 * 22-Jan-2007";
    // The size includes the closing zero: 36 is the smallest that holds the whole banner, 35 loses
    // one character and 1 leaves room for the zero alone.
    const Case cases[] = {
        {200, 35, banner},    {36, 35, banner}, {35, 34, banner.substr(0, 34)},
        {10, 9, "Tambrel/W"}, {1, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[256];
        // The filler makes a stray write visible at the first byte behind the zero.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(TambrelGetDllInfo(buffer, c.size), c.copied) << c.size;
        EXPECT_EQ(std::string(buffer), c.text) << c.size;
        EXPECT_EQ(buffer[c.copied + 1], 'x') << "nothing written beyond the zero";
    }
    char untouched = 'x';
    // With size 0 there is no room even for the zero, so the character must stay as it was.
    EXPECT_EQ(TambrelGetDllInfo(&untouched, 0), 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(TambrelGetDllInfo(nullptr, 10), 0);
}

} // namespace
