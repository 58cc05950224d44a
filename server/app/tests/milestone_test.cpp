// The first road end to end: the built server started as `make run
// MODEM=...` starts it, line 1 on the GSM modem simulator's pty, short
// messages sent over the TCP command port to a configured receiver and to a
// target specification, and each call's end in the text call log and the
// call-log database.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/odbc.h"
#include "platform/tests/support/system_log_sink.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/server_run.h"

namespace {

using server_run::ReadSmsLog;
using server_run::SimulatedSms;
using server_run::WaitUntil;

// The text call log's last line per call: target -> its columns by header.
std::map<std::string, server_run::LogRow> LastLogLines(const std::string& path) {
    std::map<std::string, server_run::LogRow> calls;
    for (server_run::LogRow& row : server_run::ReadCallLogRows(path)) {
        const std::string target = row["TARGET"];
        calls[target] = std::move(row);
    }
    return calls;
}

// A run of the built server as an operator starts it: its own folder, line 1
// on the GSM modem simulator's pty, a client on the TCP command port.
class Milestone : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sink.IsBound()); }

    void StartModem(const std::vector<std::string>& options) {
        ASSERT_TRUE(run.StartModem(options)) << run.modem->Output();
        modem = &*run.modem;
    }

    // The own folder as an operator writes it before `make run MODEM=<pty>`,
    // then the server as `make run` starts it, and the client.
    void StartServer(const std::string& settings, const std::string& sections) {
        run.WriteSettings(settings, sections);
        ASSERT_TRUE(run.StartServer({{"MOLTRANE_SYSTEM_LOG", sink.Path()}}))
            << (run.server ? run.server->Output() : std::string());
        server = &*run.server;
    }

    void SendCommands(const std::string& commands) {
        ASSERT_EQ(::send(run.client.Get(), commands.data(), commands.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(commands.size()));
    }

    // The reply of one command: the next line that is neither the greeting
    // nor a notification; none within the bound.
    std::optional<std::string> Ask(const std::string& command) {
        SendCommands(command + "\r\n");
        std::optional<std::string> reply;
        (void)WaitUntil(
            [&] {
                for (std::size_t end; (end = received.find("\r\n")) != std::string::npos;) {
                    std::string line = received.substr(0, end);
                    received.erase(0, end + 2);
                    if (line.rfind("[", 0) != 0 && line.rfind("Moltrane ", 0) != 0) {
                        reply = std::move(line);
                        return true;
                    }
                }
                char chunk[4096];
                const ssize_t n = ::recv(run.client.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    received.append(chunk, static_cast<std::size_t>(n));
                }
                return false;
            },
            {server});
        return reply;
    }

    // After the server was told to end: it exits with status 0 within the
    // bound; then the modem is stopped.
    void ExpectServerEnds() {
        EXPECT_EQ(run.WaitForServerEnd(), 0) << server->Output();
        run.StopModem();
    }

    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    SystemLogSink sink{folder.Path("syslog")};
    const std::string& smsLog = run.smsLog;
    const std::string& database = run.database;
    const std::string& callLog = run.callLog;
    TerminalChild* modem = nullptr;
    TerminalChild* server = nullptr;
    const std::string& home = run.home;
    std::string received;
};

TEST_F(Milestone, ShortMessagesThroughTheSimulatedModemAreSentAndLogged) {
    ASSERT_NO_FATAL_FAILURE(StartModem({}));
    // Two receivers on the GSM provider (one with a number no modem takes),
    // and what the make target adds.
    ASSERT_NO_FATAL_FAILURE(StartServer("",
                                        "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                                        "[Receiver2]\nName=Nobody\nType=44\nNumber=0171-CALL-ME\n"
                                        "[Modem]\nCommPort=1\nGSM=1\n"));
    const std::string commands = "[send(E|Alice|Hello Alice|||||)]\r\n"
                                 "[send(S|Bob:44:4917099999:|Hello Bob, 5 > 3|||||)]\r\n"
                                 "[send(E|Nobody|Never sent|||||)]\r\n";
    ASSERT_NO_FATAL_FAILURE(SendCommands(commands));

    // The modem got both texts, each to its own number.
    ASSERT_TRUE(WaitUntil([&] { return ReadSmsLog(smsLog).size() >= 2; }, {server, modem}))
        << server->Output();
    const std::vector<SimulatedSms> received = ReadSmsLog(smsLog);
    ASSERT_EQ(received.size(), 2U);
    std::map<std::string, std::string> byNumber;
    for (const SimulatedSms& sms : received) {
        EXPECT_EQ(sms.form, "text");
        byNumber[sms.destination] = sms.text;
    }
    EXPECT_EQ(byNumber["4917012345"], "Hello Alice");
    EXPECT_EQ(byNumber["4917099999"], "Hello Bob, 5 > 3");

    // Each call's end in the text call log: state 0 and result 0 for the
    // two sent, state and result 5 with the reason for the refused one.
    const auto ended = [&] {
        const auto calls = LastLogLines(callLog);
        for (const char* target : {"Alice", "Bob", "Nobody"}) {
            const auto call = calls.find(target);
            if (call == calls.end() || call->second.at("STATE") == "16") {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(WaitUntil(ended, {server})) << ReadFile(callLog);
    auto calls = LastLogLines(callLog);
    for (const char* target : {"Alice", "Bob"}) {
        EXPECT_EQ(calls[target]["STATE"], "0") << target;
        EXPECT_EQ(calls[target]["RESULTCODE"], "0") << target;
    }
    EXPECT_EQ(calls["Nobody"]["STATE"], "5");
    EXPECT_EQ(calls["Nobody"]["RESULTCODE"], "5");
    EXPECT_NE(calls["Nobody"]["RESULTINFO"].find("0171-CALL-ME"), std::string::npos)
        << calls["Nobody"]["RESULTINFO"];

    // The same ends in the call-log database, under the same call ids; its
    // tables are made at the start, as the settings name a file not there.
    platform::OdbcConnection odbc;
    ASSERT_TRUE(odbc.Connect("Driver=SQLite3;Database=" + database));
    const std::string last =
        "SELECT b.TargetName, s.State, s.ResultCode, s.ResultInfo, b.CallID, b.TextMessage "
        "FROM PageCallBase b JOIN PageCallState s ON s.CallID = b.CallID "
        "WHERE s.StateIndex = (SELECT MAX(StateIndex) FROM PageCallState t "
        "WHERE t.CallID = b.CallID) ORDER BY b.TargetName";
    std::vector<platform::OdbcRow> rows;
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto result = odbc.Query(last);
            if (!result) {
                return false;
            }
            rows = *result;
            int finished = 0;
            for (const platform::OdbcRow& row : rows) {
                finished += row[1].value_or("16") != "16" ? 1 : 0;
            }
            return finished == 3;
        },
        {server}));
    ASSERT_EQ(rows.size(), 3U);
    const std::vector<std::vector<std::string>> expected = {{"Alice", "0", "0", "Hello Alice"},
                                                            {"Bob", "0", "0", "Hello Bob, 5 > 3"},
                                                            {"Nobody", "5", "5", "Never sent"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const platform::OdbcRow& row = rows[i];
        const std::string name = row[0].value_or("");
        EXPECT_EQ(name, expected[i][0]);
        EXPECT_EQ(row[1].value_or(""), expected[i][1]) << name;
        EXPECT_EQ(row[2].value_or(""), expected[i][2]) << name;
        EXPECT_EQ(row[5].value_or(""), expected[i][3]) << name;
        // The text log names the call as "<job>.<call>".
        const std::string textId = calls[name]["CALLID"];
        EXPECT_TRUE(!row[4].value_or("").empty() && textId.ends_with("." + *row[4]))
            << name << ": " << textId;
    }
    EXPECT_NE(rows[2][3].value_or("").find("0171-CALL-ME"), std::string::npos);
    EXPECT_FALSE(rows[0][3].has_value() && !rows[0][3]->empty());
    // One state row per stage: no stage of a call is written twice.
    auto repeated = odbc.Query(
        "SELECT CallID, State, ResultCode FROM PageCallState GROUP BY CallID, State, ResultCode, "
        "ResultInfo, SendCount, IsSigned, SuccessSent, SuccessSigned, NextAction, DoneTime "
        "HAVING COUNT(*) > 1");
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_TRUE(repeated->empty()) << repeated->size() << " stages written twice, first of call "
                                   << (*repeated)[0][0].value_or("");

    ASSERT_TRUE(server->Signal(SIGTERM));
    ExpectServerEnds();
}

// The road back: a call that waits for its acknowledgement, the line then
// kept as acknowledgement line, and the receiver's reply through the
// simulated modem's message store; the call ends acknowledged, in the text
// call log and with its state row in the call-log database.
TEST_F(Milestone, AReplyByShortMessageAcknowledgesTheCall) {
    ASSERT_NO_FATAL_FAILURE(StartModem({"--reply", "123 seen"}));
    ASSERT_NO_FATAL_FAILURE(StartServer(
        "\nSignModeLine=1", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\nSign=123\n"
                            "[Modem]\nCommPort=1\nGSM=1\n"));
    ASSERT_NO_FATAL_FAILURE(SendCommands("[send(E|Alice|Pump 3 stopped|||||)]\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return !ReadSmsLog(smsLog).empty(); }, {server, modem}))
        << server->Output();
    EXPECT_EQ(ReadSmsLog(smsLog)[0].text, "Pump 3 stopped");

    // Acknowledged: state 1 in the text call log and in the database.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto calls = LastLogLines(callLog);
            const auto alice = calls.find("Alice");
            return alice != calls.end() && alice->second.at("STATE") == "1";
        },
        {server}))
        << ReadFile(callLog) << server->Output();
    platform::OdbcConnection odbc;
    ASSERT_TRUE(odbc.Connect("Driver=SQLite3;Database=" + database));
    const std::string last = "SELECT b.TargetName, s.State FROM PageCallBase b "
                             "JOIN PageCallState s ON s.CallID = b.CallID "
                             "WHERE s.StateIndex = (SELECT MAX(StateIndex) FROM PageCallState t "
                             "WHERE t.CallID = b.CallID)";
    std::vector<platform::OdbcRow> rows;
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto result = odbc.Query(last);
            if (!result || result->empty()) {
                return false;
            }
            rows = *result;
            return rows[0][1].value_or("") == "1";
        },
        {server}));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][0].value_or(""), "Alice");
    // The server ends on a client's Exit command.
    ASSERT_NO_FATAL_FAILURE(SendCommands("<PageCmd Name=\"Exit\"><Mode>0</Mode></PageCmd>\r\n"));
    ExpectServerEnds();
}

// The operator's commands by id on the real program: a message with a later
// send time aborted by its job id before the line takes it (the simulator
// receives nothing of it), a delivered message acknowledged by its job id,
// the shift and the language written to the settings file by the
// application's writer, and the end on "[exit()]" after its reply.
TEST_F(Milestone, CommandWordsAbortAndAcknowledgeById) {
    ASSERT_NO_FATAL_FAILURE(StartModem({}));
    ASSERT_NO_FATAL_FAILURE(
        StartServer("", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\nSign=123\n"
                        "[Receiver2]\nName=Bob\nType=44\nNumber=4917099999\n"
                        "[Modem]\nCommPort=1\nGSM=1\n"));
    const std::optional<std::string> later = Ask("[send(E|Bob|Tomorrow|||||+1:00)]");
    ASSERT_TRUE(later && !later->empty()) << server->Output();
    EXPECT_EQ(Ask("[abortid(" + *later + ")]"), "1");
    EXPECT_EQ(Ask("[abortid(" + *later + ")]"), ""); // nothing left to abort
    const auto stateOf = [&](const char* target) {
        const auto calls = LastLogLines(callLog);
        const auto call = calls.find(target);
        return call == calls.end() ? std::string() : call->second.at("STATE");
    };
    // The job's last line: aborted.
    const auto jobState = [&](const std::string& job) {
        std::string state;
        for (server_run::LogRow& row : server_run::ReadCallLogRows(callLog)) {
            if (row["CALLID"].rfind(job + ".", 0) == 0) {
                state = row["STATE"];
            }
        }
        return state;
    };
    ASSERT_TRUE(WaitUntil([&] { return jobState(*later) == "4"; }, {server})) << ReadFile(callLog);

    // Alice's message goes out (the copy of the delivered step in the log)
    // and waits for its acknowledgement.
    const std::optional<std::string> signed_ = Ask("[send(E|Alice|Pump 3 stopped|||||)]");
    ASSERT_TRUE(signed_ && !signed_->empty());
    ASSERT_TRUE(WaitUntil([&] { return stateOf("Alice") == "0"; }, {server, modem}))
        << ReadFile(callLog);
    EXPECT_EQ(Ask("[signid(" + *signed_ + ")]"), "1");
    ASSERT_TRUE(WaitUntil([&] { return stateOf("Alice") == "1"; }, {server})) << ReadFile(callLog);
    // Only Alice's message reached the modem.
    const std::vector<SimulatedSms> received = ReadSmsLog(smsLog);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].destination, "4917012345");

    // The settings writer writes what the engine's thread handed it.
    EXPECT_EQ(Ask("[setshift(4)]"), "1");
    EXPECT_EQ(Ask("[setlang(2)]"), "1");
    EXPECT_EQ(Ask("[setlang(10)]"), "");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string settings = ReadFile(home + "/moltrane.cfg");
            return settings.find("CurrentShift=4") != std::string::npos &&
                   settings.find("Language=2") != std::string::npos;
        },
        {server}))
        << ReadFile(home + "/moltrane.cfg");
    EXPECT_EQ(Ask("[reloadsettings()]"), "1");
    EXPECT_EQ(Ask("[setup(R)]"), "0"); // no dialog without windows
    EXPECT_EQ(Ask("[setuptarget(Alice)]"), "");
    EXPECT_EQ(Ask("[exit()]"), "1");
    ExpectServerEnds();
}

} // namespace
