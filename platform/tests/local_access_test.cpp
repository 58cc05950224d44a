/*
 * Checks how a runtime folder is prepared or refused, and how the process at the other end of a
 * local socket is identified. The folder tests work inside a fresh TempFolder and judge the
 * outcome by the returned error and by the mode bits on disk. The credentials test connects the
 * process to itself, so the expected pid and uid are known.
 */
#include "platform/local_access.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/tests/support/temp_folder.h"

namespace {

// Uses lstat, so a link would show its own mode and not its target's. A path that cannot be read
// gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(RuntimeFolder, ANewFolderGetsExactlyItsModeWhateverTheUmask) {
    TempFolder temp;
    // Under this mask a plain mkdir with 0750 would end up as 0700. The old mask is restored
    // before the first ASSERT, so a failure cannot leave it changed for later tests.
    const mode_t mask = ::umask(077);
    const std::string folder = temp.Path("run/user/moltrane");
    const auto made = platform::PrepareRuntimeFolder(folder);
    ::umask(mask);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(ModeOf(folder), 0750U);
    // A folder that already exists is brought to the mode asked for, here from 0750 to 0755.
    EXPECT_TRUE(platform::PrepareRuntimeFolder(folder, {0755, ::getegid()}).ok());
    EXPECT_EQ(ModeOf(folder), 0755U);
}

TEST(RuntimeFolder, WhatSomeoneCouldHaveTamperedWithIsRefused) {
    TempFolder temp;
    const std::string file = temp.Path("file");
    std::ofstream(file) << "x";
    const auto notFolder = platform::PrepareRuntimeFolder(file);
    ASSERT_FALSE(notFolder.ok());
    EXPECT_NE(notFolder.error().find("not a directory"), std::string::npos);
    EXPECT_EQ(errno, EPERM);

    const std::string open = temp.Path("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const auto writable = platform::PrepareRuntimeFolder(open);
    ASSERT_FALSE(writable.ok());
    EXPECT_NE(writable.error().find("writable by others"), std::string::npos);
    EXPECT_EQ(ModeOf(open), 0777U) << "left as it was";

    ASSERT_EQ(::symlink(temp.Path("elsewhere").c_str(), temp.Path("link").c_str()), 0);
    // The target has an acceptable mode, so it is the link itself that is refused.
    ASSERT_EQ(::mkdir(temp.Path("elsewhere").c_str(), 0750), 0);
    EXPECT_FALSE(platform::PrepareRuntimeFolder(temp.Path("link")).ok());
    EXPECT_FALSE(platform::PrepareRuntimeFolder("").ok());
}

TEST(PeerCredentials, OnlyALocalSocketHasAPeer) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto peer = platform::ReadPeerCredentials(pair[0]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(platform::ReadPeerCredentials(-1).has_value());
    const int pipeFd = ::dup(0);
    EXPECT_FALSE(platform::ReadPeerCredentials(pipeFd).has_value());
    ::close(pipeFd);
}

} // namespace
