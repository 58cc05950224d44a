#include "server/app/single_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/tests/support/temp_folder.h"

namespace {

TEST(SingleInstance, ASecondLockInTheSameFolderNamesTheFirstsPid) {
    TempFolder folder;
    SingleInstanceLock first(folder.Root());
    ASSERT_EQ(first.Acquire(), SingleInstanceLock::Outcome::Acquired) << first.GetError();
    struct stat info {};
    ASSERT_EQ(::stat(first.GetLockPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(first.GetSocketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0U);

    SingleInstanceLock second(folder.Root());
    EXPECT_EQ(second.Acquire(), SingleInstanceLock::Outcome::HeldByOther);
    EXPECT_EQ(second.GetOtherPid(), ::getpid());
    first.ServeWaiting();

    // Another folder is another server.
    TempFolder other;
    SingleInstanceLock third(other.Root());
    EXPECT_EQ(third.Acquire(), SingleInstanceLock::Outcome::Acquired);
}

TEST(SingleInstance, ALockLeftByAKilledServerBlocksNobody) {
    TempFolder folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        SingleInstanceLock lock(folder.Root());
        const char result = lock.Acquire() == SingleInstanceLock::Outcome::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &result, 1);
        ::pause();
        ::_exit(0);
    }
    char result = 0;
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 'y');
    {
        SingleInstanceLock blocked(folder.Root());
        EXPECT_EQ(blocked.Acquire(), SingleInstanceLock::Outcome::HeldByOther);
        EXPECT_EQ(blocked.GetOtherPid(), child);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // Lock file, pid and socket file are all still there.
    SingleInstanceLock next(folder.Root());
    EXPECT_EQ(next.Acquire(), SingleInstanceLock::Outcome::Acquired) << next.GetError();
    SingleInstanceLock after(folder.Root());
    EXPECT_EQ(after.Acquire(), SingleInstanceLock::Outcome::HeldByOther);
    EXPECT_EQ(after.GetOtherPid(), ::getpid());
}

TEST(SingleInstance, AFolderThatCannotHoldTheLockFails) {
    SingleInstanceLock lock("/nonexistent/moltrane");
    EXPECT_EQ(lock.Acquire(), SingleInstanceLock::Outcome::Failed);
    EXPECT_NE(lock.GetError().find("/nonexistent/moltrane/Moltrane.lock"), std::string::npos);
}

} // namespace
