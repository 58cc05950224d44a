// A fax end to end: the built server with line 1 on the fax modem
// simulator's pty (class 1, a receiving terminal at the far end), a
// "[send(...)]" over the TCP command port to a fax receiver, the page the
// far end kept, and the call's end in the text call log.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    (void)::pclose(pipe);
    return out;
}

TEST(FaxModemEndToEnd, AFaxReceiverGetsThePageAndTheCallEndsWith0) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    const std::string page = folder.Path("page.fax");
    ASSERT_TRUE(run.StartModem({"--class", "1", "--page", page}, FAX_MODEM_SIMULATOR))
        << run.modem->Output();
    run.WriteSettings("\nNumber=+49 30 1234", "[Receiver1]\nName=Faxer\nType=2\nNumber=4930555\n"
                                              "[Modem]\nCommPort=1\nMaxBaudrate=9600\n"
                                              "[FAX G3]\nFaxHeader=\n");
    ASSERT_TRUE(run.StartServer()) << (run.server ? run.server->Output() : std::string());
    const std::string command = "[send(E|Faxer|Pump 3 failed|||||)]\r\n";
    ASSERT_EQ(::send(run.client.Get(), command.data(), command.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(command.size()));

    const auto ended = [&] {
        for (auto& row : server_run::ReadCallLogRows(run.callLog)) {
            if (row["TARGET"] == "Faxer" && row["STATE"] != "16") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(server_run::WaitUntil(ended, {&*run.server, &*run.modem}))
        << run.server->Output() << run.modem->Output();
    std::string result;
    for (auto& row : server_run::ReadCallLogRows(run.callLog)) {
        if (row["TARGET"] == "Faxer") {
            result = row["RESULTCODE"];
        }
    }
    EXPECT_EQ(result, "0") << ReadAll(run.callLog);
    ASSERT_NE(run.modem->Output().find("FAX\t1\t"), std::string::npos) << run.modem->Output();

    // The kept page is the text, as the independent renderer draws it.
    std::ofstream(folder.Path("text.txt"), std::ios::binary) << "Pump 3 failed\r\n";
    Shell("fax2tiff -1 -L -o " + folder.Path("page.tif") + " " + page);
    Shell("tiffcp -c none " + folder.Path("page.tif") + " " + folder.Path("raw.tif"));
    EXPECT_EQ(Shell("python3 " MOLTRANE_SOURCE_DIR "/server/providers/fax/tests/fax_page_check.py " +
                  folder.Path("raw.tif") +
                  " " MOLTRANE_SOURCE_DIR "/server/providers/fax/fax_fonts.cpp 1 2 " +
                  folder.Path("text.txt")),
              "rows=" + std::to_string(78 + 32 + 2 + 78) + "\n");

    (void)::shutdown(run.client.Get(), SHUT_RDWR);
}

} // namespace
