#include "base/single_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"

namespace {

platform::UniqueFd ConnectTo(const std::string& path) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return platform::UniqueFd();
    }
    return socket;
}

TEST(SingleInstance, OnlyRaiseRunsTheHandlerAndASilentClientIsDropped) {
    ManualClock clock;
    TempFolder folder;
    SingleInstanceLock first(folder.Root());
    int raised = 0;
    first.SetRaiseHandler([&raised] { ++raised; });
    ASSERT_EQ(first.Acquire(), SingleInstanceLock::Outcome::Acquired) << first.GetError();

    SingleInstanceLock second(folder.Root());
    second.SetSendRaise(true);
    EXPECT_EQ(second.Acquire(), SingleInstanceLock::Outcome::HeldByOther);
    EXPECT_EQ(second.GetOtherPid(), ::getpid());
    first.ServeWaiting();
    EXPECT_EQ(raised, 1);

    // Any other word is closed unread.
    platform::UniqueFd other = ConnectTo(first.GetSocketPath());
    ASSERT_TRUE(other);
    ASSERT_EQ(::send(other.Get(), "quit\n", 5, MSG_NOSIGNAL), 5);
    first.ServeWaiting();
    EXPECT_EQ(raised, 1);

    // A client that says nothing waits at most the bound.
    platform::UniqueFd silent = ConnectTo(first.GetSocketPath());
    ASSERT_TRUE(silent);
    first.ServeWaiting();
    char byte = 0;
    EXPECT_LT(::recv(silent.Get(), &byte, 1, MSG_DONTWAIT), 0); // still open
    clock.Advance(SingleInstanceLock::kRaiseWaitMs);
    first.ServeWaiting();
    EXPECT_EQ(::recv(silent.Get(), &byte, 1, MSG_DONTWAIT), 0); // closed
    EXPECT_EQ(raised, 1);
}

TEST(SingleInstance, ALaterStartLeavesItsMessageUnderItsOwnName) {
    ManualClock clock;
    TempFolder folder;
    SingleInstanceLock server(folder.Root());
    SingleInstanceLock first(folder.Root(), "editor");
    std::vector<std::string> heard;
    first.SetMessageHandler([&heard](const std::string& message) { heard.push_back(message); });
    ASSERT_EQ(server.Acquire(), SingleInstanceLock::Outcome::Acquired);
    ASSERT_EQ(first.Acquire(), SingleInstanceLock::Outcome::Acquired) << "a lock of its own";
    EXPECT_NE(first.GetSocketPath(), server.GetSocketPath());

    SingleInstanceLock second(folder.Root(), "editor");
    second.SetSendMessage(std::string("open\0/a b", 10));
    EXPECT_EQ(second.Acquire(), SingleInstanceLock::Outcome::HeldByOther);
    EXPECT_TRUE(second.WasMessageSent());
    first.ServeWaiting();
    EXPECT_EQ(heard, std::vector<std::string>{std::string("open\0/a b", 10)});

    // Beyond the bound the message is dropped unread.
    SingleInstanceLock third(folder.Root(), "editor");
    third.SetSendMessage(std::string(SingleInstanceLock::kMaxMessageBytes + 1, 'x'));
    EXPECT_EQ(third.Acquire(), SingleInstanceLock::Outcome::HeldByOther);
    EXPECT_FALSE(third.WasMessageSent());
    platform::UniqueFd flood = ConnectTo(first.GetSocketPath());
    ASSERT_TRUE(flood);
    const std::string big(SingleInstanceLock::kMaxMessageBytes + 10, 'y');
    EXPECT_EQ(::send(flood.Get(), big.data(), big.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(big.size()));
    first.ServeWaiting();
    EXPECT_EQ(heard.size(), 1U);
}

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
