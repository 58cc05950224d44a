// The message centre simulator's own rules, frame by frame over a
// socketpair: what it refuses (checksum 01, syntax 02, unknown operation
// 03), what it holds and lists, and the answers a test scripts.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "server/lines/telegram/tests/support/ucp_smsc_simulator.h"

namespace {

using simulator::StreamSimulator;
using simulator::UcpCentreAnswer;
using simulator::UcpSmscSimulator;

class UcpCentre : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        terminal.Reset(fds[0]);
        far.Reset(fds[1]);
        centre = std::make_unique<UcpSmscSimulator>(far.Get());
        centre->BeCentre();
    }

    // Sends bytes as the terminal and reads the centre's answers until
    // `frames` ETX have come.
    std::string Exchange(const std::string& bytes, int frames = 1) {
        EXPECT_EQ(::write(terminal.Get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        std::string answer;
        (void)StreamSimulator::WaitUntil([&] {
            char buffer[1024];
            const ssize_t got = ::recv(terminal.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                answer.append(buffer, static_cast<std::size_t>(got));
            }
            return std::count(answer.begin(), answer.end(), '\x03') >= frames;
        });
        return answer;
    }

    platform::UniqueFd terminal;
    platform::UniqueFd far;
    std::unique_ptr<UcpSmscSimulator> centre;
};

TEST_F(UcpCentre, RefusesWhatTheDocumentRefuses) {
    std::string badChecksum = UcpSmscSimulator::Frame(1, "O/01/079///3/41");
    badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
    EXPECT_EQ(Exchange(badChecksum), UcpSmscSimulator::Frame(1, "R/01/N/01/Checksum error"));
    std::string badLength = UcpSmscSimulator::Frame(2, "O/01/079///3/41");
    badLength[7] = '9';
    EXPECT_EQ(Exchange(badLength), UcpSmscSimulator::Frame(2, "R/01/N/02/Syntax error"));
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(3, "O/01/079//3/41")),
              UcpSmscSimulator::Frame(3, "R/01/N/02/Syntax error"))
        << "01 has five data fields";
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(4, "O/01/079///3/4")),
              UcpSmscSimulator::Frame(4, "R/01/N/02/Syntax error"))
        << "an odd hexadecimal message";
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(5, "O/51/079")),
              UcpSmscSimulator::Frame(5, "R/51/N/02/Syntax error"));
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(6, "O/99/x")),
              UcpSmscSimulator::Frame(6, "R/99/N/03/Operation not supported"));
    EXPECT_TRUE(centre->Held().empty());
}

TEST_F(UcpCentre, HoldsListsAndAnswersAsScripted) {
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(1, "O/01/079/0/4711/3/41")),
              UcpSmscSimulator::Frame(1, "R/01/A/079:050324140733"));
    centre->Script({{UcpCentreAnswer::Kind::Refuse, 8, "Legitimisation code failure"},
                    {UcpCentreAnswer::Kind::AcceptWithoutTimeStamp}});
    const std::string submit51 = "O/51/079/0//0///////////////3//42////////////";
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(2, submit51)),
              UcpSmscSimulator::Frame(2, "R/51/N/08/Legitimisation code failure"));
    EXPECT_EQ(Exchange(UcpSmscSimulator::Frame(3, submit51)),
              UcpSmscSimulator::Frame(3, "R/51/A//079"));
    ASSERT_EQ(centre->Held().size(), 2u);
    EXPECT_EQ(centre->Held()[0].authCode, "4711");
    EXPECT_EQ(centre->Held()[1].text, "B");
    centre->MarkDelivered(1);
    const std::string answer =
        Exchange(UcpSmscSimulator::Frame(4, "O/55/079/0/" + std::string(30, '/')), 2);
    EXPECT_EQ(answer.find(UcpSmscSimulator::Frame(4, "R/55/A//079:050324140735")), 0u);
    const std::string listing = "Message for 079, with identification 240305140733 has been "
                                "buffered";
    EXPECT_NE(answer.find("/3//" + UcpSmscSimulator::Hex(listing) + "/"), std::string::npos);
    EXPECT_EQ(UcpSmscSimulator::FromHex(UcpSmscSimulator::Hex(listing)), listing);
    (void)Exchange(UcpSmscSimulator::Frame(1, "R/57/A//"), 0);
    EXPECT_TRUE(StreamSimulator::WaitUntil([&] { return centre->StateAcknowledgements() == 1; }));
}

} // namespace
