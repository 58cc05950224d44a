/*
 * Checks the application object from outside in three areas: which provider type ids it offers,
 * what it does with the system service when started by hand, and how settings and voice files move
 * to the user's own folder. The service tests run a whole start and exit in a child process on a
 * terminal, with a generated shell script in the place of systemctl. Script, child and test share
 * nothing but files and an exit status, so a test first prepares the unit's state, then runs the
 * start, then reads the recorded calls, the output and the state left behind.
 */
#include "server/app/moltrane_app.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/terminal_child.h"
#include "server/engine/page_engine.h"

namespace {

bool Offers(const std::vector<std::int32_t>& set, std::int32_t id) {
    return std::find(set.begin(), set.end(), id) != set.end();
}

TEST(OfferedProviderTypes, CompanyInfTakesOutTheTypesItNames) {
    TempFolder folder;
    // Nothing exists at this path during the first call, so that call yields the full list as the
    // baseline. The same path is written further down for the second call.
    const std::string missing = folder.Path("company.inf");
    const auto all = CMoltraneApp::BuildOfferedProviderTypes(false, false, missing);
    for (const std::int32_t id : {1, 44, 78, 99, 100, 109, 114, 115, 119}) {
        EXPECT_TRUE(Offers(all, id)) << id;
    }
    // 20, 66 and 113 are absent because both flags are false here; the ISDN test below gets them
    // by setting the flags.
    for (const std::int32_t id : {0, 5, 20, 66, 77, 113, 120}) {
        EXPECT_FALSE(Offers(all, id)) << id;
    }

    // The key alone takes a type out, whether its value is empty, text or 1. Keys may be decimal,
    // hexadecimal (0x72 is 7 * 16 + 2 = 114) or have blanks around them, and the 99 under another
    // section has no effect.
    std::ofstream(missing) << "[DisableServices]\n100=\n0x72=whatever\n 44 = 1\n[Other]\n99=\n";
    const auto reduced = CMoltraneApp::BuildOfferedProviderTypes(false, false, missing);
    EXPECT_FALSE(Offers(reduced, 100));
    EXPECT_FALSE(Offers(reduced, 114)); // "0x72"
    EXPECT_FALSE(Offers(reduced, 44));
    EXPECT_TRUE(Offers(reduced, 99)); // another section
    EXPECT_TRUE(Offers(reduced, 115));
    // The size shows that nothing beyond the three named types was lost.
    EXPECT_EQ(reduced.size(), all.size() - 3);
}

TEST(OfferedProviderTypes, TheEngineRegistersWhatIsOfferedAndNotWhatCompanyInfTookOut) {
    TempFolder folder;
    const std::string inf = folder.Path("company.inf");
    std::ofstream(inf) << "[DisableServices]\n100=\n";
    CPageEngine engine;
    engine.RegisterProviderTypes(CMoltraneApp::BuildOfferedProviderTypes(false, false, inf));
    const CServiceProviderInfoArray& registry = engine.GetProviders();
    // Find gives an index from 0 upwards, or -1 for a type that is not registered.
    EXPECT_EQ(registry.Find(100), -1);
    for (const std::int32_t id : {44, 99, 114, 115}) {
        EXPECT_GE(registry.Find(id), 0) << id;
    }
    EXPECT_EQ(registry.Find(66), -1); // ISDN, without CAPI
}

TEST(OfferedProviderTypes, IsdnAddsItsTypesAndFaxOnlyWithFax) {
    // With no file to read, nothing is taken out and the two flags alone decide the list.
    const std::string none = "/nonexistent/company.inf";
    const auto isdn = CMoltraneApp::BuildOfferedProviderTypes(true, false, none);
    for (const std::int32_t id : {66, 67, 73, 82, 87, 101, 113}) {
        EXPECT_TRUE(Offers(isdn, id)) << id;
    }
    // Type 20 needs both flags: ISDN alone and fax alone each leave it out.
    EXPECT_FALSE(Offers(isdn, 20));
    EXPECT_TRUE(Offers(CMoltraneApp::BuildOfferedProviderTypes(true, true, none), 20));
    EXPECT_FALSE(Offers(CMoltraneApp::BuildOfferedProviderTypes(false, true, none), 20));
}

// The port in the address stays 0, so the kernel picks a free one and getsockname reads it back.
// The socket closes on return, which leaves the number for the server to bind.
std::uint16_t FreePort() {
    platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    (void)::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// systemctl as far as the server uses it: "show", "stop" and "start" of
// one unit, its state in a file, every call recorded.
class FakeSystemctl {
public:
    // The script appends its arguments as one line per call, and answers "show" from the state
    // file. "stop" and "start" rewrite that file, so a later "show" sees their effect.
    explicit FakeSystemctl(const TempFolder& folder)
        : m_path(folder.Path("systemctl")), m_calls(folder.Path("calls")),
          m_state(folder.Path("state")), m_refuse(folder.Path("refuse")) {
        // The stream is a temporary that closes at the end of this statement. The script is
        // therefore complete, and no longer open for writing, before anything runs it.
        std::ofstream(m_path) << "#!/bin/sh\n"
                              << "echo \"$*\" >> '" << m_calls << "'\n"
                              << "case \"$1\" in\n"
                              << "show) echo LoadState=loaded; echo ActiveState=$(cat '" << m_state
                              << "');;\n"
                              << "stop) [ -e '" << m_refuse << "' ] && exit 4; echo inactive > '"
                              << m_state << "';;\n"
                              << "start) echo active > '" << m_state << "';;\n"
                              << "esac\nexit 0\n";
        ::chmod(m_path.c_str(), 0755);
        // "show" prints the content of this file, so it has to exist before the first start.
        SetState("active");
    }
    void SetState(const std::string& state) { std::ofstream(m_state) << state << "\n"; }
    // Only the existence of the file counts. "stop" then exits with 4 before it writes the state,
    // so the unit stays active.
    void RefuseStop() { std::ofstream(m_refuse) << ""; }
    [[nodiscard]] std::string State() const {
        std::string state;
        std::ifstream(m_state) >> state;
        return state;
    }
    // The verbs in order, for the server's unit only.
    [[nodiscard]] std::vector<std::string> Verbs() const {
        std::vector<std::string> verbs;
        std::ifstream calls(m_calls);
        for (std::string line; std::getline(calls, line);) {
            // A recorded line starts with the verb, so "stop moltrane.service" yields "stop".
            if (line.find("moltrane.service") != std::string::npos) {
                verbs.push_back(line.substr(0, line.find(' ')));
            }
        }
        return verbs;
    }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    // Paths are all this object keeps, because the script runs in other processes and can share
    // state only through files.
    std::string m_path, m_calls, m_state, m_refuse;
};

// The status stays -1 when the child does not end in time. A start that failed is reported as 100
// plus its exit status, which keeps it apart from a normal exit.
struct StartResult {
    int status = -1;
    std::string output;
};

// A start by hand (on a terminal) in its own folder, then the exit.
StartResult StartByHand(const TempFolder& folder, const FakeSystemctl& systemctl,
                        double tambrelVersion = 0, const std::vector<std::string>& switches = {}) {
    // An existing folder is accepted, so one test can start twice in the same home.
    const std::string home = folder.Path("home");
    std::filesystem::create_directories(home);
    std::ofstream(AppendPath(home, "app_tests.cfg"))
        << "[Settings]\nSocketPort=" << FreePort() << "\n";
    // The lambda is the child's whole program, and its return value is the exit status. systemd
    // sets INVOCATION_ID and NOTIFY_SOCKET for the processes of a unit; they are blanked so that a
    // test run under systemd still counts as a start by hand.
    TerminalChild child(
        [&] {
            ApplicationParts parts;
            // 0 keeps the default parts; a positive number replaces the version lookup with that
            // fixed answer.
            if (tambrelVersion > 0) {
                parts.tambrelVersion = [=] { return tambrelVersion; };
            }
            CMoltraneApp app(std::move(parts), ServiceControl(systemctl.Path()));
            const std::string path = "-PATH:" + home;
            // The array holds bare pointers into path and switches, which both outlive the call
            // that reads them.
            std::vector<const char*> argv{"moltrane", path.c_str()};
            for (const std::string& item : switches) {
                argv.push_back(item.c_str());
            }
            const bool running = app.InitInstance(static_cast<int>(argv.size()), argv.data());
            // Runs after a failed InitInstance as well, because a unit stopped by that start still
            // has to be started again.
            const int status = app.ExitInstance();
            // A clean run gives 0, a refused start with EXIT_FAILURE gives 101.
            return running ? status : 100 + status;
        },
        {{"INVOCATION_ID", ""},
         {"MOLTRANE_HOME", home},
         {"MOLTRANE_RUNTIME_DIR", home + "/run"},
         {"NOTIFY_SOCKET", ""}});
    StartResult result;
    result.status = child.Wait(60000).value_or(-1);
    // Read after the wait, so that the output includes what the exit printed.
    result.output = child.Output();
    return result;
}

TEST(ServiceStop, ARunningUnitIsStoppedAtStartAndStartedAtExit) {
    TempFolder folder;
    FakeSystemctl systemctl(folder);
    const StartResult result = StartByHand(folder, systemctl);
    EXPECT_EQ(result.status, 0) << result.output;
    const std::vector<std::string> verbs = systemctl.Verbs();
    ASSERT_GE(verbs.size(), 3U);
    EXPECT_EQ(verbs[0], "show");
    const auto stop = std::find(verbs.begin(), verbs.end(), "stop");
    // Must hold before the next search, which begins at this position to prove that the start came
    // after the stop.
    ASSERT_NE(stop, verbs.end());
    EXPECT_NE(std::find(stop, verbs.end(), "start"), verbs.end()); // at exit, after the stop
    EXPECT_EQ(systemctl.State(), "active");
}

TEST(ServiceStop, AFailedStartStartsTheUnitAgainToo) {
    TempFolder folder;
    FakeSystemctl systemctl(folder);
    // 6.2 lies below the required 6.3, so InitInstance fails. The verbs below show that the unit
    // had already been stopped by then.
    const StartResult result = StartByHand(folder, systemctl, 6.2);
    EXPECT_EQ(result.status, 100 + EXIT_FAILURE) << result.output;
    EXPECT_NE(result.output.find("Es ist Version 6.2 installiert - benötigt wird jedoch "
                                 "mindestens Version 6.3."),
              std::string::npos)
        << result.output;
    const std::vector<std::string> verbs = systemctl.Verbs();
    const auto stop = std::find(verbs.begin(), verbs.end(), "stop");
    ASSERT_NE(stop, verbs.end());
    EXPECT_NE(std::find(stop, verbs.end(), "start"), verbs.end());
    EXPECT_EQ(systemctl.State(), "active");
}

TEST(ServiceStop, ARefusedStopIsLoggedAndTheStartGoesOn) {
    TempFolder folder;
    FakeSystemctl systemctl(folder);
    systemctl.RefuseStop();
    const StartResult result = StartByHand(folder, systemctl);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("could not stop moltrane.service"), std::string::npos)
        << result.output;
    const std::vector<std::string> verbs = systemctl.Verbs();
    EXPECT_EQ(std::find(verbs.begin(), verbs.end(), "start"), verbs.end()); // not ours to start
}

TEST(ComServer, ARegistrationSwitchAsTheLastItemEndsTheStartAndRegistersNothing) {
    TempFolder folder;
    FakeSystemctl systemctl(folder);
    // With the unit inactive, no stop or start mixes into the result.
    systemctl.SetState("inactive");
    const StartResult registering = StartByHand(folder, systemctl, 0, {"/RegServer"});
    EXPECT_EQ(registering.status, 100 + EXIT_FAILURE) << registering.output;
    EXPECT_NE(registering.output.find("not offered"), std::string::npos) << registering.output;
    // Followed by another switch it is no registration: the server starts.
    const StartResult hidden = StartByHand(folder, systemctl, 0, {"-RegServer", "-HIDE"});
    EXPECT_EQ(hidden.status, 0) << hidden.output;
}

TEST(ServiceStop, AStoppedUnitIsLeftAlone) {
    TempFolder folder;
    FakeSystemctl systemctl(folder);
    systemctl.SetState("inactive");
    const StartResult result = StartByHand(folder, systemctl);
    EXPECT_EQ(result.status, 0) << result.output;
    // The whole list is compared: one query, and neither a stop nor a start after it.
    EXPECT_EQ(systemctl.Verbs(), std::vector<std::string>{"show"});
}

} // namespace

namespace {

TEST(ProgramFolderMove, SettingsAndVoiceFilesMoveOnceAndTheDeliveredPromptsStay) {
    TempFolder folder;
    const std::string program = folder.Path("program");
    const std::string own = folder.Path("own");
    std::filesystem::create_directories(program + "/Speech");
    // The own folder starts without a Speech folder, so the move has to create it.
    std::filesystem::create_directories(own);
    std::ofstream(program + "/moltrane.cfg") << "[Settings]\nSocketPort=20001\n";
    std::ofstream(program + "/Speech/0000002A.spc") << "recorded";
    std::ofstream(program + "/Speech/ffffffff.spc") << "prompt";

    CMoltraneApp::MoveFromProgramFolder(program, program + "/moltrane.cfg", own,
                                        own + "/moltrane.cfg");
    EXPECT_EQ(ReadFile(own + "/moltrane.cfg"), "[Settings]\nSocketPort=20001\n");
    EXPECT_FALSE(std::filesystem::exists(program + "/moltrane.cfg"));
    EXPECT_EQ(ReadFile(own + "/Speech/0000002A.spc"), "recorded");
    EXPECT_FALSE(std::filesystem::exists(program + "/Speech/0000002A.spc"));
    // The recorded file has left the program folder, while the prompt is now in both places.
    EXPECT_EQ(ReadFile(own + "/Speech/ffffffff.spc"), "prompt");
    EXPECT_TRUE(std::filesystem::exists(program + "/Speech/ffffffff.spc"));

    // Once: a settings file in the own folder is never replaced.
    std::ofstream(program + "/moltrane.cfg") << "[Settings]\nSocketPort=1\n";
    // The port differs from the first file, so a replacement would show in the content. The
    // program folder's file must also stay where it is.
    CMoltraneApp::MoveFromProgramFolder(program, program + "/moltrane.cfg", own,
                                        own + "/moltrane.cfg");
    EXPECT_EQ(ReadFile(own + "/moltrane.cfg"), "[Settings]\nSocketPort=20001\n");
    EXPECT_TRUE(std::filesystem::exists(program + "/moltrane.cfg"));
}

} // namespace
