// VdS 2465 end to end: the built server with line 1 on the simulated CAPI
// controller, whose B channel reaches the receiving centre of the VdS
// provider's tests through a Unix socket; a "[send(...)]" over the TCP
// command port to a VdS receiver, the alarm the centre decoded, and the
// call's end in the text call log.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/server_run.h"
#include "server/providers/vds/tests/support/vds_receiving_centre.h"

namespace {

// Takes one alarm through a whole server process, in an order each step relies on: the socket
// listens before the server starts, its connection is accepted before the command is sent, and the
// centre's alarms are read only once the call log shows the call over. ReadAll just feeds failure
// messages; a file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VdsEndToEnd, TheCentreAcknowledgesAndTheCallEndsWith0) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    const std::string socketPath = folder.Path("b3.sock");
    // Non-blocking, so that accept4 in the wait below returns at once when no connection is
    // pending and the condition can be tried again.
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating null that strcpy writes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);

    // Two values come back in the checks at the end: "23H" before the "@" as alarm code 0x23, and
    // ID=12345 as the identification.
    run.WriteSettings("\nNumber=+49 30 1234",
                      "[Receiver1]\nName=Centre\nType=109\nCountryCode=49\nAreaCode=30\n"
                      "Number=23H@445566\n"
                      "[Modem]\nCommPort=-1\nController=1\n"
                      "[VdS 2465]\nAreaCode=40\nNumber=112233\nID=12345\n");
    ASSERT_TRUE(run.StartServer(
        {{"MOLTRANE_CAPI_LIBRARY", CAPI_SIMULATOR}, {"MOLTRANE_CAPISIM_B3_PEER", socketPath}}))
        << (run.server ? run.server->Output() : std::string());
    platform::UniqueFd farSide;
    ASSERT_TRUE(server_run::WaitUntil(
        [&] {
            // A failed accept gives -1, which leaves farSide empty and the wait going.
            farSide.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            return static_cast<bool>(farSide);
        },
        {&*run.server}))
        << run.server->Output();
    // The centre works on farSide's descriptor; farSide is declared first and so outlives it.
    simulator::VdsReceivingCentre centre(farSide.Get());

    const std::string command = "[send(E|Centre|Fire hall 2|||||)]\r\n";
    ASSERT_EQ(::send(run.client.Get(), command.data(), command.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(command.size()));
    const auto ended = [&] {
        for (auto& row : server_run::ReadCallLogRows(run.callLog)) {
            // A row in state 16 does not count as an end.
            if (row["TARGET"] == "Centre" && row["STATE"] != "16") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(server_run::WaitUntil(ended, {&*run.server})) << run.server->Output();
    std::string result;
    // The last matching row wins; with none, the result stays empty and the check fails.
    for (auto& row : server_run::ReadCallLogRows(run.callLog)) {
        if (row["TARGET"] == "Centre") {
            result = row["RESULTCODE"];
        }
    }
    EXPECT_EQ(result, "0") << ReadAll(run.callLog) << run.server->Output();
    ASSERT_EQ(centre.Alarms().size(), 1U);
    EXPECT_EQ(centre.Alarms()[0].code, 0x23);
    EXPECT_EQ(centre.Alarms()[0].text, "Fire hall 2");
    EXPECT_EQ(centre.Alarms()[0].identification, "12345");

    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

} // namespace
