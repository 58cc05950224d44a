// Text displays end to end: the built server with a Siebert display on a
// serial port (a pty that its Tambrel settings name as port 3) and a
// network WIBOND display on loopback, a "[send(...)]" to each over the TCP
// command port, the pages on the simulated screens and result 0 in the
// text call log.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"
#include "server/providers/display/display_telegrams.h"
#include "server/providers/display/tests/support/loopback_display_peer.h"
#include "server/providers/display/tests/support/text_display_simulator.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DisplayEndToEnd, SiebertAndNetworkWibondShowThePage) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    display_test::LoopbackDisplayPeer wall;
    run.WriteSettings("\nNumber=+49 30 1234",
                      "[Receiver1]\nName=Board\nType=88\nNumber=1\n"
                      "[Receiver2]\nName=Wall\nType=108\nNumber=127.0.0.1:" +
                          std::to_string(wall.Port()) +
                          "\n"
                          "[NetDisplay WIBOND]\nResetPort=0\n"
                          "[Modem]\nCommPort=1\nMaxBaudrate=9600\n");
    // After the settings: the display's port joins the modem's.
    display_test::TextDisplaySimulator board(display_test::TextDisplaySimulator::Protocol::Siebert,
                                             run.home + "/SYSTEM.INI", 3);
    ASSERT_TRUE(board.IsReady());
    ASSERT_TRUE(run.StartServer()) << (run.server ? run.server->Output() : std::string());
    const std::string command = "[send(E|Board|Pump 3 failed|||||)]\r\n"
                                "[send(E|Wall|Pump 4 failed|||||)]\r\n";
    ASSERT_EQ(::send(run.client.Get(), command.data(), command.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(command.size()));

    const auto ended = [&] {
        int done = 0;
        for (auto& row : server_run::ReadCallLogRows(run.callLog)) {
            if ((row["TARGET"] == "Board" || row["TARGET"] == "Wall") && row["STATE"] != "16") {
                ++done;
            }
        }
        return done == 2;
    };
    ASSERT_TRUE(server_run::WaitUntil(ended, {&*run.server, &*run.modem}))
        << run.server->Output() << ReadAll(run.callLog);
    for (auto& row : server_run::ReadCallLogRows(run.callLog)) {
        if (row["TARGET"] == "Board" || row["TARGET"] == "Wall") {
            EXPECT_EQ(row["RESULTCODE"], "0") << row["TARGET"] << ReadAll(run.callLog);
        }
    }
    ASSERT_TRUE(board.WaitFor(std::string("01$L1Pump 3 failed\r").size()))
        << "the board got \"" << board.Raw() << "\"\n"
        << run.server->Output() << ReadAll(run.callLog);
    EXPECT_EQ(board.Screen(1, 0), "Pump 3 failed");
    const std::string telegram = display::WibondNetTelegram(0, 0, 0, "Pump 4 failed");
    ASSERT_TRUE(wall.WaitForBytes(telegram.size()));
    EXPECT_EQ(wall.Received(), telegram);

    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

} // namespace
