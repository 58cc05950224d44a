#include "platform/system_log.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include <unistd.h>

#include "platform/tests/support/system_log_sink.h"

namespace {

TEST(SystemLog, EntryIsOneDatagramWithPriorityIdentAndProcess) {
    const TempFolder folder;
    {
        SystemLogSink sink(folder.Path("log"));
        ASSERT_TRUE(sink.IsBound());
        platform::SetSystemLogPath(sink.Path());
        const std::string pid = std::to_string(::getpid());

        EXPECT_TRUE(platform::WriteSystemLog(platform::SystemLogPriority::Warning, "Moltrane",
                                             "Engine: line one\nline two\r\n"));
        EXPECT_EQ(sink.Next(1000), "<12>Moltrane[" + pid + "]: Engine: line one line two");
        EXPECT_TRUE(
            platform::WriteSystemLog(platform::SystemLogPriority::Error, "Moltrane", "failed"));
        EXPECT_EQ(sink.Next(1000), "<11>Moltrane[" + pid + "]: failed");
    }
    // No log daemon: the entry is dropped and says so.
    EXPECT_FALSE(
        platform::WriteSystemLog(platform::SystemLogPriority::Error, "Moltrane", "nobody"));
    platform::SetSystemLogPath("/dev/log");
}

} // namespace
