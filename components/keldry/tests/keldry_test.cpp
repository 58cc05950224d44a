// The data-store server as its clients meet it: the program started by the
// bus after "RegServer", our client, a Python client and busctl on a private
// bus; the classes' stores, the methods' results and error information, a
// plant write through a DDE service, a client killed with its object, the end
// after the last release; and a caller of another user refused.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/com_bus_client.h"
#include "platform/com_class_registry.h"
#include "platform/com_keldry.h"
#include "platform/error_info.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComBusClient;
using platform::ComValue;

const char* kPython = "/usr/bin/python3";

// The name is compared exactly against the interface's own method table. An unknown name throws,
// so a misspelt method ends the test at once instead of sending a call that the server would have
// to refuse.
const platform::ComBusMethod& Method(const char* name) {
    for (const platform::ComBusMethod& method : platform::KeldryBusInterface().methods) {
        if (method.name == name) {
            return method;
        }
    }
    throw std::logic_error(name);
}

struct Answer {
    HRESULT hr = E_FAIL;
    std::vector<ComValue> out;
    std::optional<std::vector<platform::ErrorRecord>> info;
    [[nodiscard]] std::string Text() const {
        return out.empty() ? std::string("<none>") : std::get<std::string>(out.front());
    }
};

Answer Call(ComBusClient& client, const char* method, const std::vector<ComValue>& in) {
    Answer answer;
    answer.hr = client.Call(platform::KeldryBusInterface().name, Method(method), in, answer.out);
    // Error information belongs to the thread, so it is fetched straight after the call, before
    // another call on this thread can put its own in place.
    answer.info = platform::TakeThreadErrorInfo();
    return answer;
}

// A file that can't be opened gives an empty string, so a missing output shows up as a mismatch in
// the caller's comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own folders, registration and bus. The server is not started here: the first
// NewClient of a test makes the bus start it from the service files.
class KeldryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound() || ::access(kPython, X_OK) != 0) {
            GTEST_SKIP() << "dbus-daemon or python3 is not installed";
        }
        // An inherited MOLTRANE_BUS would steer the program away from the session bus, which is
        // its default.
        m_bus.Unset();
        std::filesystem::create_directories(folder.Path("data"));
        std::filesystem::create_directories(folder.Path("home"));
        // Registration comes before the bus starts, so that the service files already lie in the
        // servicedir when the daemon reads its configuration. They land under "data" because
        // XDG_DATA_HOME points there.
        ASSERT_EQ(Run(std::string(KELDRY_PROGRAM) + " -RegServer"), 0);
        for (const char* progId : {kGlobalKeldryProgId, kLocalKeldryProgId}) {
            ASSERT_TRUE(std::filesystem::exists(ServiceFile(progId))) << progId;
        }
        // Other users may connect, as to a shared bus: Keldry decides.
        ASSERT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy) +
                                             "  <policy context=\"default\">\n"
                                             "    <allow user=\"*\"/>\n  </policy>\n"
                                             "  <servicedir>" +
                                             folder.Path("data/dbus-1/services") +
                                             "</servicedir>\n"))
            << bus.LastError();
    }
    std::string ServiceFile(const char* progId) const {
        return folder.Path("data/dbus-1/services/" + platform::ComLocalServerBusName(progId) +
                           ".service");
    }
    // The command passes through a shell with stderr merged into the output. The result is the
    // exit code, or -1 when the program did not end by itself, for example when a signal killed
    // it.
    static int Run(const std::string& command, std::string* output = nullptr) {
        int status = 0;
        const std::string text = ShellOutput(command + " 2>&1", &status);
        if (output != nullptr) {
            *output = text;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A failure is recorded but does not stop the test, and the result is then null, so callers
    // must assert the pointer before using it. The 20 seconds also have to cover the start of the
    // program by the bus.
    std::unique_ptr<ComBusClient> NewClient(const char* progId) {
        auto client = ComBusClient::Create(bus.Location(), progId, std::chrono::seconds(20));
        EXPECT_TRUE(client) << (client ? "" : client.error());
        return client ? std::move(client.value()) : nullptr;
    }
    // The argument is put between single quotes for the shell, so it must not contain one itself.
    // The exit code is dropped; a failing script shows in the returned text, which includes its
    // stderr.
    std::string Python(const char* progId, const std::string& command,
                       const std::string& argument) {
        std::string output;
        (void)Run(std::string(kPython) + " " + MOLTRANE_SOURCE_DIR +
                      "/components/keldry/tests/support/keldry_client.py '" + bus.Address() + "' " +
                      platform::ComLocalServerBusName(progId) + " " + command + " '" + argument +
                      "'",
                  &output);
        return output;
    }
    // The process that owns the class's bus name.
    pid_t ServerPid() const {
        std::string output;
        (void)Run("busctl --address='" + bus.Address() +
                      "' call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus "
                      "GetConnectionUnixProcessID s " +
                      platform::ComLocalServerBusName(kGlobalKeldryProgId),
                  &output);
        // busctl prints the type before the value, so "u 4711" gives 4711. Anything else, such as
        // an error because nobody owns the name, gives -1.
        return output.rfind("u ", 0) == 0 ? static_cast<pid_t>(std::stol(output.substr(2))) : -1;
    }

    // The order of the members matters: the environment variables take their values from the
    // folder, and destruction runs backwards, so the bus goes before the variables and the folder
    // it was started with.
    TempFolder folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", folder.Path("data")};
    ScopedEnvironmentVariable m_home{"MOLTRANE_HOME", folder.Path("home")};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    PrivateBus bus;
};

// Two objects of each class are alive together, so that a value written through one can be looked
// for through its sibling and through the other class.
TEST_F(KeldryProgram, TheBusStartsItGlobalObjectsShareOneStoreLocalOnesDoNot) {
    std::unique_ptr<ComBusClient> global1 = NewClient(kGlobalKeldryProgId);
    std::unique_ptr<ComBusClient> global2 = NewClient(kGlobalKeldryProgId);
    std::unique_ptr<ComBusClient> local1 = NewClient(kLocalKeldryProgId);
    std::unique_ptr<ComBusClient> local2 = NewClient(kLocalKeldryProgId);
    ASSERT_TRUE(global1 && global2 && local1 && local2);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const Answer hour = Call(*global1, "GetVariable", {std::string("$HOUR")});
    EXPECT_EQ(hour.hr, S_OK) << global1->GetLastError();
    const int got = std::stoi(hour.Text());
    // The clock may pass the full hour between the test's reading and the server's, so the next
    // hour counts too: with 23 read here, both 23 and (23 + 1) % 24 = 0 pass.
    EXPECT_TRUE(got == local.tm_hour || got == (local.tm_hour + 1) % 24) << hour.Text();

    // Texts are UTF-8 end to end.
    EXPECT_EQ(Call(*global1, "SetVariable",
                   {std::string("Treffpunkt"), std::string("Halle 3 \u20AC \u00FC")})
                  .hr,
              S_OK);
    EXPECT_EQ(Call(*global2, "GetVariable", {std::string("Treffpunkt")}).Text(),
              "Halle 3 \u20AC \u00FC");
    // A client in another process and another language sees the value as well, so the store lies
    // in the server and not in this process's client code. The leading 0 is S_OK.
    EXPECT_EQ(Python(kGlobalKeldryProgId, "get", "Treffpunkt"), "0 Halle 3 \u20AC \u00FC\n");

    EXPECT_EQ(Call(*local1, "SetVariable", {std::string("Eigen"), std::string("1")}).hr, S_OK);
    EXPECT_EQ(Call(*local1, "GetVariable", {std::string("Eigen")}).Text(), "1");
    const Answer unseen = Call(*local2, "GetVariable", {std::string("Eigen")});
    EXPECT_EQ(unseen.hr, S_FALSE);
    EXPECT_EQ(unseen.Text(), "");
    EXPECT_FALSE(unseen.info.has_value()) << "nothing answers: no error information";
    // The separation holds towards the global store too: a name set in a local store stays unknown
    // there.
    EXPECT_EQ(Call(*global1, "GetVariable", {std::string("Eigen")}).hr, S_FALSE);

    const Answer empty = Call(*local1, "CheckSyntax", {std::string("")});
    EXPECT_EQ(empty.hr, S_OK);
    EXPECT_EQ(std::get<std::int32_t>(empty.out.at(0)), 0);
    const Answer faulty = Call(*local1, "CheckSyntax", {std::string("1 +")});
    EXPECT_EQ(faulty.hr, S_FALSE);
    // Only the sign is checked: 0 stands for a text without a fault, as with the empty one above,
    // and a positive number for a faulty one.
    EXPECT_GT(std::get<std::int32_t>(faulty.out.at(0)), 0);
    ASSERT_TRUE(faulty.info.has_value());
    // The source names the class whose object was called, so the same engine reports the local
    // ProgID here and the global one for Evaluate below.
    EXPECT_EQ(faulty.info->front().source, kLocalKeldryProgId);

    const Answer failed = Call(*global1, "Evaluate", {std::string("2 * (3 +")});
    EXPECT_EQ(failed.hr, S_FALSE);
    EXPECT_EQ(failed.Text(), "");
    ASSERT_TRUE(failed.info.has_value());
    EXPECT_EQ(failed.info->front().source, kGlobalKeldryProgId);
    const std::string& description = failed.info->front().description;
    // The description ends in " @" and a number. The search runs from the end because the text
    // before it might hold the same two characters, and at + 2 skips them to reach the digits.
    const std::size_t at = description.rfind(" @");
    ASSERT_NE(at, std::string::npos) << description;
    EXPECT_GT(std::stoi(description.substr(at + 2)), 0) << description;
    EXPECT_EQ(Call(*global1, "Evaluate", {std::string("2 * 21")}).Text(), "42");
    const std::string python = Python(kGlobalKeldryProgId, "eval", "2 * (3 +");
    // The script joins its fields with bars: 1 is S_FALSE, the empty field is the missing result,
    // and the source follows.
    EXPECT_EQ(python.rfind("1||Valdrin.GlobalKeldry.1|", 0), 0U) << python;

    // An expression with a fault expands to nothing and the text around it stays: {{1+2}} becomes
    // 3, {{1 +}} vanishes, which leaves "a3bc".
    EXPECT_EQ(Call(*local1, "ExpandText", {std::string("a{{1+2}}b{{1 +}}c")}).Text(), "a3bc");
    const std::string input = folder.Path("page.html");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server opens it. Eigen is still 1 in the store of local1, hence "1-4" in the output.
    std::ofstream(input) << "<p>{{Eigen}}-{{2*2}}</p>";
    EXPECT_EQ(Call(*local1, "ExpandFile", {input, folder.Path("out.html")}).hr, S_OK);
    EXPECT_EQ(ReadAll(folder.Path("out.html")), "<p>1-4</p>");
    EXPECT_EQ(Call(*local1, "ExpandFile", {folder.Path("missing.html"), folder.Path("o.html")}).hr,
              E_FAIL);
    EXPECT_EQ(Call(*local1, "NoOperation", {}).hr, S_OK);

    // busctl reaches the same factory.
    std::string made;
    EXPECT_EQ(Run("busctl --address='" + bus.Address() + "' call " +
                      platform::ComLocalServerBusName(kLocalKeldryProgId) +
                      " / org.moltrane.COM1 CreateInstance",
                  &made),
              0);
    EXPECT_EQ(made.rfind("o \"/object/", 0), 0U) << made;

    for (auto* client : {&global1, &global2, &local1, &local2}) {
        (*client)->Release();
    }
    // The switch is given with a slash and in lower case, where SetUp used a dash and mixed case;
    // both spellings have to work.
    ASSERT_EQ(Run(std::string(KELDRY_PROGRAM) + " /unregserver"), 0);
    EXPECT_FALSE(std::filesystem::exists(ServiceFile(kGlobalKeldryProgId)));
    EXPECT_FALSE(std::filesystem::exists(ServiceFile(kLocalKeldryProgId)));
}

TEST_F(KeldryProgram, SetVariableOfADdeReferencePokesThePlant) {
    platform::ChildSetup setup;
    setup.arguments = {
        kPython, std::string(MOLTRANE_SOURCE_DIR) + "/script/tests/support/dde_test_service.py",
        bus.Address(), "PyPlant"};
    platform::Result<platform::ChildProcess> service = platform::ChildProcess::Start(setup);
    ASSERT_TRUE(service) << service.error();
    std::unique_ptr<ComBusClient> client = NewClient(kLocalKeldryProgId);
    ASSERT_TRUE(client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The service needs a moment to claim its name, so the item is read every 50 ms until its
    // known value arrives. The deadline is checked only after a miss, and passing it ends the test
    // with the last answer in the message.
    for (Answer level;
         (level = Call(*client, "GetVariable", {std::string("PyPlant|Data!Level")})).Text() !=
         "py 17";) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the DDE service did not start: " << level.hr << " " << level.Text() << " "
            << client->GetLastError();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(
        Call(*client, "SetVariable", {std::string("PyPlant|Data!Count"), std::string("42")}).hr,
        S_OK);
    // The service reports the last write it received. Reading it back proves that the value
    // reached the service and was not merely kept as a variable in the store.
    EXPECT_EQ(Call(*client, "GetVariable", {std::string("PyPlant|Data!LastPoke")}).Text(),
              "Count=42");
    client->Release();
    service.value().Signal(SIGTERM);
    (void)service.value().Wait(std::chrono::seconds(5));
}

// Two objects keep the server alive, ours and the one of a forked client. Had the killed client's
// object stayed behind, our own release would not end the program, so the last check covers both
// halves of the name.
TEST_F(KeldryProgram, AKilledClientLosesItsObjectAndTheLastReleaseEndsTheProgram) {
    std::unique_ptr<ComBusClient> global = NewClient(kGlobalKeldryProgId);
    ASSERT_TRUE(global);
    const pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    const std::string marker = folder.Path("held");
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child must leave through exec or _exit. An ordinary return would run the fixture's
    // teardown a second time, on the bus and folder that the parent still uses.
    if (holder == 0) {
        const std::string script =
            std::string(MOLTRANE_SOURCE_DIR) + "/components/keldry/tests/support/keldry_client.py";
        const std::string name = platform::ComLocalServerBusName(kLocalKeldryProgId);
        ::execl(kPython, kPython, script.c_str(), bus.Address().c_str(), name.c_str(), "hold",
                marker.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The marker file tells that the client holds its object. Killing it earlier could pass
    // without any object having been lost. SIGKILL leaves it no chance to release, so the server
    // has to notice the loss by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(marker));
    ::kill(holder, SIGKILL);
    int status = 0;
    (void)::waitpid(holder, &status, 0);
    // Our object still keeps the program; once it goes nothing does.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(server, 0), 0);
    EXPECT_EQ(Call(*global, "NoOperation", {}).hr, S_OK);
    global->Release();
    const auto ends = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The bus started the server, so it is not a child of this process and waitpid can't be used;
    // the pid is polled until it is gone.
    while (::kill(server, 0) == 0 && std::chrono::steady_clock::now() < ends) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(::kill(server, 0), 0) << "keldry still runs after the last release";
}

TEST_F(KeldryProgram, ACallerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a client as another user needs root";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody";
    }
    std::unique_ptr<ComBusClient> ours = NewClient(kGlobalKeldryProgId); // starts the program
    ASSERT_TRUE(ours);
    // The other user must be able to pass through the folder to reach the bus; otherwise the
    // attempt would fail before Keldry is asked.
    ASSERT_EQ(::chmod(bus.Folder().c_str(), 0755), 0);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the uid last, because after setuid the process no longer has the
        // right to change its groups. The connection is opened only afterwards, so it carries the
        // new uid.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        auto client = ComBusClient::Create(bus.Location(), kGlobalKeldryProgId);
        if (client) {
            ::_exit(0);
        }
        // 0x80070005 is E_ACCESSDENIED. The exit code tells the cases apart: 7 refused as wanted,
        // 0 let in, 2 another error, 3 the change of user failed. Only 7 passes.
        const bool denied = client.error().find("0x80070005") != std::string::npos;
        if (!denied) {
            std::fprintf(stderr, "%s\n", client.error().c_str());
        }
        ::_exit(denied ? 7 : 2);
    }
    int status = 0;
    (void)::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    ours->Release();
}

} // namespace
