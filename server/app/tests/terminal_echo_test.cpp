// The terminal of a start by hand never holds the logging thread: a pipe
// nobody reads takes what fits, the rest is dropped and counted, and the
// echo still ends when nobody ever reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "server/app/terminal_echo.h"

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string ReadAvailable() const {
        (void)::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    int fds[2] = {-1, -1};
};

TEST(TerminalEcho, APipeNobodyReadsDropsLinesAndNeverHoldsTheCaller) {
    Pipe pipe;
    const std::string line(200, 'x');
    {
        TerminalEcho echo(pipe.fds[1]);
        // Far more than the pipe and the queue hold together.
        for (int i = 0; i < 20000; ++i) {
            echo.Say(line);
        }
        EXPECT_GT(echo.GetDroppedCount(), 0U);
    } // ends within its bound though the pipe stays full
    const std::string shown = pipe.ReadAvailable();
    ASSERT_FALSE(shown.empty());
    // Whole lines only, none cut by a partial write; a drop may be said
    // between them when the writer caught up for a moment.
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string got = shown.substr(at, end - at);
        if (!got.starts_with("TerminalEcho: ")) {
            EXPECT_EQ(got, line);
            ++lines;
        }
    }
    EXPECT_GT(lines, 0U);
}

TEST(TerminalEcho, LinesComeInOrderAndADropIsSaidOnceThereIsRoom) {
    Pipe pipe;
    TerminalEcho echo(pipe.fds[1]);
    const std::string filler(1000, 'f');
    for (int i = 0; i < 3000; ++i) {
        echo.Say(filler); // fills the pipe, then the queue, then drops
    }
    std::string shown;
    // Reading makes room: the queued lines follow, then the drop's line.
    while (shown.find("lines were not shown") == std::string::npos) {
        shown += pipe.ReadAvailable();
        echo.Say("next");
        ::usleep(1000);
    }
    echo.Say("last");
    while (shown.find("last\n") == std::string::npos) {
        shown += pipe.ReadAvailable();
        ::usleep(1000);
    }
    EXPECT_LT(shown.find("lines were not shown"), shown.find("last\n"));
}

} // namespace
