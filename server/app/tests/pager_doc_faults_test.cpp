// The status file under faults: a folder that refuses the write, a disk
// that takes no more, a process killed while it writes, a process killed
// after its minute's save. Each fault runs in a child process, so the
// limits and the kill touch nothing of the test itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/document_under_test.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

// The exit code of `body` run in a child; the negative signal number when
// a signal ended it.
int RunInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// 0 when the log holds exactly the status file's write failure with `code`.
int ExpectWriteFailureLogged(RecordingEngine& services, std::int32_t code) {
    const auto log = services.TakeLog();
    if (log.size() != 1) {
        return 20 + static_cast<int>(log.size());
    }
    if (log[0].first.GetCode() != code) {
        return 30;
    }
    return log[0].second == kStatusFileWriteFailure ? 0 : 31;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PagerDocFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(logFolder.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.Root().c_str(), 0755), 0); // another user may look in
        ASSERT_TRUE(first.doc.OpenStatusFile(path));
        oldBytes = ReadFile(path);
        (void)services.TakeLog();
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine services;
    TempFolder folder;
    std::string logFolder = folder.Path("log");
    std::string path = logFolder + "/Moltrane.sts";
    DocumentUnderTest first;
    std::string oldBytes;
};

TEST_F(PagerDocFaultsTest, AFolderThatRefusesTheWriteKeepsTheOldFileAndTheModifiedFlag) {
    DocumentUnderTest::AddCall(first.active, "not yet written");
    const int result = RunInChild([&] {
        if (::geteuid() == 0) {
            // Root writes anywhere: an ordinary user meets the folder's mode.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                return 10;
            }
        } else if (::chmod(logFolder.c_str(), 0555) != 0) {
            return 11;
        }
        if (first.doc.OnSaveDocument(path)) {
            return 1;
        }
        if (!first.doc.IsModified()) {
            return 2;
        }
        if (const int logged = ExpectWriteFailureLogged(services, 46); logged != 0) {
            return logged;
        }
        // A first start there: the empty file is owed, and tried again.
        DocumentUnderTest fresh;
        (void)fresh.doc.OnNewDocument(logFolder + "/Other.sts");
        return fresh.doc.IsModified() ? 0 : 3;
    });
    ::chmod(logFolder.c_str(), 0755);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(path), oldBytes);
    EXPECT_EQ(FilesIn(logFolder), std::vector<std::string>{"Moltrane.sts"});
}

TEST_F(PagerDocFaultsTest, AFailingWriteIsLoggedAndTheMinutesCheckTriesAgain) {
    const int result = RunInChild([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit wide = limit;
        limit.rlim_cur = 16; // less than the signature: every write fails
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 10;
        }
        DocumentUnderTest::AddCall(first.active, "submitted");
        clock.Advance(CPagerDoc::kSaveCheckMs + 100);
        first.doc.EngineTurn();
        first.doc.FinishBackgroundSave();
        if (!first.doc.IsModified()) {
            return 1;
        }
        if (const int logged = ExpectWriteFailureLogged(services, 4); logged != 0) {
            return logged;
        }
        if (ReadFile(path) != oldBytes) {
            return 2;
        }
        // The disk takes data again; the next minute's check writes.
        if (::setrlimit(RLIMIT_FSIZE, &wide) != 0) {
            return 11;
        }
        clock.Advance(CPagerDoc::kSaveCheckMs / 2);
        first.doc.EngineTurn();
        first.doc.FinishBackgroundSave();
        if (ReadFile(path) != oldBytes) {
            return 3; // not before the minute is over
        }
        clock.Advance(CPagerDoc::kSaveCheckMs / 2 + 100);
        first.doc.EngineTurn();
        first.doc.FinishBackgroundSave();
        return first.doc.IsModified() ? 4 : 0;
    });
    EXPECT_EQ(result, 0);
    DocumentUnderTest restarted;
    ASSERT_TRUE(restarted.doc.OnOpenDocument(path));
    EXPECT_EQ(DocumentUnderTest::Texts(restarted.active), std::vector<std::string>{"submitted"});
}

TEST_F(PagerDocFaultsTest, AKillWhileWritingLeavesTheOldFileOrTheNewOneWhole) {
    const std::vector<std::string> small{"A"};
    const std::vector<std::string> large{"B1", "B2", "B3", "B4"};
    std::mt19937 random(37);
    std::uniform_int_distribution<int> delayUs(500, 20000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0;; ++i) {
                first.active.RemoveAll();
                for (const std::string& text : i % 2 == 0 ? large : small) {
                    DocumentUnderTest::AddCall(first.active, text);
                }
                (void)first.doc.OnSaveDocument(path);
            }
        }
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        DocumentUnderTest restarted;
        ASSERT_TRUE(restarted.doc.OnOpenDocument(path));
        EXPECT_TRUE(services.TakeLog().empty()); // nothing damaged
        const auto texts = DocumentUnderTest::Texts(restarted.active);
        EXPECT_TRUE(texts.empty() || texts == small || texts == large) << texts.size();
    }
}

TEST_F(PagerDocFaultsTest, ACallSubmittedComesBackAfterAKillOnceItsMinuteHasPassed) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        DocumentUnderTest::AddCall(first.active, "submitted");
        first.doc.EngineTurn();
        clock.Advance(CPagerDoc::kSaveCheckMs + 100);
        first.doc.EngineTurn();
        first.doc.FinishBackgroundSave();
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "s", 1);
        for (;;) {
            ::pause(); // killed here, without any shut-down
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(WIFSIGNALED(status));

    DocumentUnderTest restarted;
    ASSERT_TRUE(restarted.doc.OpenStatusFile(path));
    EXPECT_EQ(DocumentUnderTest::Texts(restarted.active), std::vector<std::string>{"submitted"});
}

} // namespace
