// The COM layer: the class registry's files, the connection point's
// cookies and errors, and a local server on a private dbus-daemon with a
// small echo class: one object per client, calls answered to the owner
// only, signals to the owner only, failed HRESULTs carried back, objects
// released by Release and when the server closes, callers of other users
// refused.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <systemd/sd-bus.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/com_bus_client.h"
#include "platform/com_class_registry.h"
#include "platform/com_local_server.h"
#include "platform/com_moltrane.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComBusClient;
using platform::ComBusInterface;
using platform::ComCaller;
using platform::ComClassInfo;
using platform::ComClassRegistry;
using platform::ComValue;

// The one class all tests here share. The versioned ProgID is also what clients ask for and what
// the service file is named after, so a change here must be repeated in those expected texts.
ComClassInfo EchoClass() {
    ComClassInfo info;
    info.classId = "{11111111-2222-3333-4444-555555555555}";
    info.progId = "Test.Echo.1";
    info.versionIndependentProgId = "Test.Echo";
    info.displayName = "Test Echo";
    info.location = "/usr/bin/true";
    return info;
}

TEST(ComClassRegistry, FindsAClassByIdAndByEitherProgIdUntilItIsRemoved) {
    TempFolder folder;
    const ComClassRegistry registry(folder.Path("classes"));
    ASSERT_TRUE(registry.Register(EchoClass()).ok());
    // The three spellings cover the versioned and the version-independent ProgID, each in other
    // letter cases too: a lookup that compared case would fail on the second and third.
    for (const char* progId : {"Test.Echo.1", "test.echo", "TEST.ECHO.1"}) {
        const auto found = registry.FindByProgId(progId);
        ASSERT_TRUE(found.has_value()) << progId;
        EXPECT_EQ(found->classId, EchoClass().classId);
        EXPECT_EQ(found->location, "/usr/bin/true");
    }
    EXPECT_TRUE(registry.FindByClassId("{11111111-2222-3333-4444-555555555555}").has_value());
    EXPECT_FALSE(registry.FindByProgId("Test.Other").has_value());
    EXPECT_EQ(registry.List().size(), 1U);
    ASSERT_TRUE(registry.Unregister(EchoClass().classId).ok());
    EXPECT_FALSE(registry.FindByProgId("Test.Echo").has_value());
    EXPECT_TRUE(registry.Unregister(EchoClass().classId).ok()) << "a second removal is no error";
}

TEST(ComClassRegistry, RefusesWhatCouldEscapeItsFileOrLine) {
    TempFolder folder;
    const ComClassRegistry registry(folder.Path("classes"));
    ComClassInfo badId = EchoClass();
    // Braces alone do not make a class id. Used as part of a file name, this one would climb two
    // folders up.
    badId.classId = "{../../x}";
    ComClassInfo badLine = EchoClass();
    // The line break would start a second Location line in a file that holds one field per line,
    // and so replace the program that is registered.
    badLine.displayName = "Echo\nLocation=/bin/sh";
    EXPECT_FALSE(registry.Register(badId).ok());
    EXPECT_FALSE(registry.Register(badLine).ok());
    EXPECT_FALSE(registry.FindByClassId("{../../x}").has_value());
    // The refusals must also leave nothing behind: an entry written before the check would show up
    // in this list.
    EXPECT_TRUE(registry.List().empty());
}

TEST(ComClassRegistry, RegistrationWritesTheServiceFileAndRemovalTakesBoth) {
    TempFolder folder;
    const platform::ComRegistrationPlace place{folder.Path("classes"), folder.Path("services"), ""};
    // A command that is not an absolute path is refused. It runs first, so the successful
    // registration after it also shows that the failed one does not stand in its way.
    ASSERT_FALSE(platform::RegisterComLocalServer(EchoClass(), {"relative"}, place).ok());
    ASSERT_TRUE(
        platform::RegisterComLocalServer(EchoClass(), {"/opt/my server/echo", "-Embedding"}, place)
            .ok());
    const std::string service =
        ReadFile(folder.Path("services/org.moltrane.com.Test_2EEcho_2E1.service"));
    // Each dot of the ProgID is the byte 0x2E and becomes _2E, since a dot would split the bus
    // name into further elements. The program path holds a space and is therefore quoted, while
    // -Embedding is written as it is.
    EXPECT_EQ(service, "[D-BUS Service]\nName=org.moltrane.com.Test_2EEcho_2E1\n"
                       "Exec=\"/opt/my server/echo\" -Embedding\n");
    ASSERT_TRUE(platform::UnregisterComLocalServer(EchoClass(), place).ok());
    struct stat info {};
    // stat must fail here, which shows that the service file itself is gone; the next check looks
    // at the class entry in the other folder.
    EXPECT_NE(
        ::stat(folder.Path("services/org.moltrane.com.Test_2EEcho_2E1.service").c_str(), &info), 0);
    EXPECT_FALSE(ComClassRegistry(place.classFolder).FindByProgId("Test.Echo").has_value());
}

// A sink of the events, or (offersEvents false) of IUnknown only.
class Sink final : public _IMoltraneEvents {
public:
    // With offersEvents false the sink still answers IUnknown, so a refusal by the connection
    // point can come only from the missing events interface.
    explicit Sink(bool offersEvents = true) : m_offersEvents(offersEvents) {}
    // Follows the COM rule for handed-out pointers: the reference is added before the pointer is
    // returned, and the caller's pointer is set to null when the interface is refused.
    HRESULT QueryInterface(std::string_view iid, void** object) override {
        if (platform::SameComId(iid, IID_IUnknown) ||
            (m_offersEvents && platform::SameComId(iid, DIID__IMoltraneEvents))) {
            AddRef();
            *object = static_cast<_IMoltraneEvents*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++references; }
    // Only counts and does not delete at zero, because the sinks are local variables of the test.
    std::uint32_t Release() override { return --references; }
    HRESULT OnEvent(const std::string& text) override {
        events.push_back(text);
        return S_OK;
    }
    // Starts at 1 for the test's own hold, so a sink advised once stands at 2 and goes back to 1
    // after Unadvise.
    std::uint32_t references = 1;
    std::vector<std::string> events;

private:
    bool m_offersEvents;
};

TEST(ComServerSwitches, AreFoundAfterADashOrSlashWithoutRegardToCaseUnregServerFirst) {
    using platform::ComServerSwitch;
    using platform::FindComServerSwitch;
    // The rows fix the precedence as well as the spelling: UnregServer wins over a RegServer that
    // stands before it, and RegServer wins over an earlier Embedding. A word without dash or slash
    // does not count, nor does a longer or shorter word such as -RegServers or -Reg.
    const std::pair<std::vector<std::string>, ComServerSwitch> cases[] = {
        {{"/regserver"}, ComServerSwitch::RegServer},
        {{"-UNREGSERVER"}, ComServerSwitch::UnregServer},
        {{"-RegServer", "/UnregServer"}, ComServerSwitch::UnregServer},
        {{"-Embedding", "-RegServer"}, ComServerSwitch::RegServer},
        {{"-Embedding"}, ComServerSwitch::Embedding},
        {{"/automation"}, ComServerSwitch::Embedding},
        {{"RegServer", "x"}, ComServerSwitch::None},
        {{"-RegServers", "-Reg"}, ComServerSwitch::None},
        {{}, ComServerSwitch::None},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(FindComServerSwitch(arguments), expected)
            << (arguments.empty() ? std::string() : arguments.front());
    }
}

// Slot 0 gives cookie 1 and slot 1 gives cookie 2, which leaves 0 free to mean no connection.
TEST(ComConnectionPoint, CookiesAreSlotsPlusOneAndTheErrorsAreTheConnectionPoints) {
    Sink first;
    Sink second;
    Sink plain(false);
    platform::ComConnectionPoint<_IMoltraneEvents> point(DIID__IMoltraneEvents);
    std::uint32_t cookie = 0;
    // The plain sink answers E_NOINTERFACE to the query for the events interface, and the
    // connection point reports that as its own error. No slot is used up: the next Advise still
    // gets cookie 1.
    EXPECT_EQ(point.Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    ASSERT_EQ(point.Advise(&first, &cookie), S_OK);
    EXPECT_EQ(cookie, 1U);
    ASSERT_EQ(point.Advise(&second, &cookie), S_OK);
    EXPECT_EQ(cookie, 2U);
    EXPECT_EQ(first.references, 2U) << "held while advised";
    EXPECT_EQ(point.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point.Unadvise(1), S_OK);
    EXPECT_EQ(point.Unadvise(1), CONNECT_E_NOCONNECTION) << "a cookie given back";
    EXPECT_EQ(first.references, 1U);
    (void)point.ForEach([](_IMoltraneEvents& sink) { return sink.OnEvent("x"); });
    // The first sink was unadvised before the event was fired, so only the second may have heard
    // it.
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(second.events, std::vector<std::string>{"x"});
    // Slot 0 was freed above and is filled before a third one is opened. A cookie therefore
    // identifies a connection only until its Unadvise; afterwards the same number may belong to
    // another sink.
    ASSERT_EQ(point.Advise(&first, &cookie), S_OK);
    EXPECT_EQ(cookie, 1U) << "the free slot is taken again";
}

// The echo class: Echo(s) -> s, Fail(i) fails with the given code, and the
// signal Heard(s) fired on every Echo.
const ComBusInterface& EchoInterface() {
    // The tests pick methods by position, methods[0] for Echo and methods[1] for Fail, so the
    // order in this list matters. The letters are D-Bus types: s a string, i a 32-bit integer,
    // matching what Invoke reads from its arguments.
    static const ComBusInterface kInterface{
        "ITestEcho", {{"Echo", "s", "s", {}}, {"Fail", "i", "", {}}}, {{"Heard", "s"}}};
    return kInterface;
}

// Lives on the heap only and ends itself at its last Release; the private destructor keeps other
// code from deleting it or placing it on the stack.
class EchoObject final : public platform::IComBusObject {
public:
    // Counts itself into the factory's counter through a reference, so the factory has to outlive
    // its objects.
    explicit EchoObject(int& live) : m_live(live) { ++m_live; }
    HRESULT QueryInterface(std::string_view, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override {
        // The count is copied first because the member no longer exists after the delete.
        const std::uint32_t left = --m_references;
        if (left == 0) {
            --m_live;
            delete this;
        }
        return left;
    }
    // Looks at the method name only; whatever is not Fail is treated as Echo. The text is put into
    // out before the signal is sent, and at(0) throws if the argument is missing.
    HRESULT Invoke(const ComCaller&, std::string_view, std::string_view method,
                   const std::vector<ComValue>& in, std::vector<ComValue>& out) override {
        if (method == "Fail") {
            // The caller chooses the error code, which lets a test compare the HRESULT that
            // arrives with the one it sent.
            return static_cast<HRESULT>(std::get<std::int32_t>(in.at(0)));
        }
        const std::string text = std::get<std::string>(in.at(0));
        out.emplace_back(text);
        // Without a channel the call still succeeds, just without a signal.
        if (m_channel != nullptr) {
            (void)m_channel->EmitSignal("ITestEcho", "Heard", {text});
        }
        return S_OK;
    }
    // Keeps a plain pointer and takes no ownership.
    void SetEventChannel(platform::IComEventChannel* channel) override { m_channel = channel; }

private:
    ~EchoObject() = default;
    int& m_live;
    // The first reference belongs to whoever called CreateInstance.
    std::uint32_t m_references = 1;
    platform::IComEventChannel* m_channel = nullptr;
};

class EchoFactory final : public platform::IComClassFactory {
public:
    HRESULT CreateInstance(const ComCaller&, platform::IComBusObject** object) override {
        *object = new EchoObject(live);
        return S_OK;
    }
    // The number of objects not yet released, by which the tests tell whether an object has really
    // gone.
    int live = 0;
};

// A private bus, one server and its factory for each test. A client call blocks until it is
// answered, so somebody has to run the server meanwhile: Served does it on a second thread, and
// some tests do it in loops of their own.
class ComLocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // Other users may connect (as to a system bus): the server decides.
        ASSERT_TRUE(bus.Start("session", std::string(PrivateBus::kSessionPolicy) +
                                             "  <policy context=\"default\">\n"
                                             "    <allow user=\"*\"/>\n  </policy>\n"))
            << bus.LastError();
        platform::ComServedClass served;
        served.info = EchoClass();
        served.interfaces = {EchoInterface()};
        // Only the address is handed over; the factory stays a member of the fixture.
        served.factory = &factory;
        ASSERT_TRUE(server.Open(bus.Location(), served).ok());
    }

    // The client's work while the server answers on this thread.
    template <typename Work> auto Served(Work work) {
        // Atomic, because the calling thread writes it while the serving thread reads it.
        std::atomic<bool> done{false};
        std::thread serving([&] {
            while (!done) {
                // Sleeps only when there was nothing to do, so waiting requests are answered
                // without delay and an idle loop does not take a whole processor.
                if (server.Process(16) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        auto result = work();
        // Has to be set before join, which would otherwise wait for a loop that does not end.
        // After the join the server is used by one thread again, so tests may read the object
        // counter without a lock.
        done = true;
        serving.join();
        return result;
    }

    std::unique_ptr<ComBusClient> NewClient() {
        // Creating a client already needs answers from the server, hence the call through Served.
        auto client = Served([&] { return ComBusClient::Create(bus.Location(), "Test.Echo.1"); });
        EXPECT_TRUE(client) << (client ? "" : client.error());
        // A failure is recorded and null returned; the tests assert on the pointer before they use
        // it.
        return client ? std::move(client.value()) : nullptr;
    }

    // Members are destroyed in reverse order: first the server, then the factory its objects count
    // into, and last the bus they talk over.
    PrivateBus bus;
    EchoFactory factory;
    platform::ComLocalServer server;
};

TEST_F(ComLocalServerTest, EachClientGetsItsOwnObjectAndItsOwnSignals) {
    std::unique_ptr<ComBusClient> first = NewClient();
    std::unique_ptr<ComBusClient> second = NewClient();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->GetObjectPath(), second->GetObjectPath());
    EXPECT_EQ(server.GetObjectCount(), 2U);
    std::vector<std::string> firstHeard;
    std::vector<std::string> secondHeard;
    ASSERT_TRUE(first
                    ->Subscribe("ITestEcho", "Heard",
                                [&](const std::vector<ComValue>& a) {
                                    firstHeard.push_back(std::get<std::string>(a.at(0)));
                                })
                    .ok());
    ASSERT_TRUE(second
                    ->Subscribe("ITestEcho", "Heard",
                                [&](const std::vector<ComValue>& a) {
                                    secondHeard.push_back(std::get<std::string>(a.at(0)));
                                })
                    .ok());
    std::vector<ComValue> out;
    const HRESULT hr =
        Served([&] { return first->Call("ITestEcho", EchoInterface().methods[0], {"grüß"}, out); });
    ASSERT_EQ(hr, S_OK) << first->GetLastError();
    EXPECT_EQ(std::get<std::string>(out.at(0)), "grüß");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The signal travels separately from the reply and may come later. Server and client are
    // driven in turn on this thread, for at most five seconds.
    while (firstHeard.empty() && std::chrono::steady_clock::now() < deadline) {
        (void)server.Process(16);
        first->WaitAndProcess(std::chrono::milliseconds(10));
    }
    // Gives a misdirected signal time to arrive; without this wait the second list would be empty
    // in any case.
    second->WaitAndProcess(std::chrono::milliseconds(50));
    EXPECT_EQ(firstHeard, std::vector<std::string>{"grüß"});
    EXPECT_TRUE(secondHeard.empty()) << "another client's signal is not sent here";

    // A failed HRESULT comes back as it was.
    const HRESULT failed = Served([&] {
        return first->Call("ITestEcho", EchoInterface().methods[1],
                           {static_cast<std::int32_t>(CONNECT_E_ADVISELIMIT)}, out);
    });
    EXPECT_EQ(failed, CONNECT_E_ADVISELIMIT);
}

TEST_F(ComLocalServerTest, AnObjectAnswersItsOwnerOnlyAndGoesWithReleaseOrTheServer) {
    std::unique_ptr<ComBusClient> owner = NewClient();
    ASSERT_TRUE(owner);
    // Another connection calls the owner's object by its path.
    platform::Result<platform::BusConnection> other = platform::BusConnection::Open(bus.Location());
    ASSERT_TRUE(other);
    const int result = Served([&] {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int called = sd_bus_call_method(
            other.value().Native(), owner->GetServerName().c_str(), owner->GetObjectPath().c_str(),
            "org.moltrane.ITestEcho", "Echo", &error, &reply, "s", "x");
        // Read before the error is freed, since freeing clears its name. Demanding this very name
        // keeps other failures, such as a wrong path, from passing as a refusal.
        const bool denied = sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED);
        sd_bus_error_free(&error);
        if (reply != nullptr) {
            sd_bus_message_unref(reply);
        }
        return called < 0 && denied ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(factory.live, 1);
    owner->Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Releasing an object is the server's work, so it is served until the counter drops or five
    // seconds are over.
    while (factory.live > 0 && std::chrono::steady_clock::now() < deadline) {
        if (server.Process(16) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_EQ(factory.live, 0);
    std::unique_ptr<ComBusClient> later = NewClient();
    ASSERT_TRUE(later);
    EXPECT_EQ(factory.live, 1);
    // The client still holds its object here, so only the closing can bring the counter to zero.
    server.Close();
    EXPECT_EQ(factory.live, 0) << "closing the server releases every object";
}

TEST_F(ComLocalServerTest, ACallerOfAnotherUserIsRefusedAnObject) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a client as another user needs root";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody";
    }
    // Lets the other user enter the bus folder, so that a refusal comes from the server and not
    // from file permissions.
    ASSERT_EQ(::chmod(bus.Folder().c_str(), 0755), 0);
    // The ids are copied before the fork, since getpwnam returns a pointer to storage that later
    // lookups may overwrite.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    // The child reports by exit code: 3 the user could not be changed, 0 it got an object, 7 it
    // was denied, 2 another error. It leaves with _exit so that it neither runs the parent's
    // cleanup nor carries on with the tests.
    if (child == 0) {
        // Groups and group id go first: once the user id is given up, the process may no longer
        // change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(3);
        }
        auto client = ComBusClient::Create(bus.Location(), "Test.Echo.1");
        if (client) {
            ::_exit(0);
        }
        // 0x80070005 is E_ACCESSDENIED, looked for in the error text.
        const bool denied = client.error().find("0x80070005") != std::string::npos;
        if (!denied) {
            std::fprintf(stderr, "%s\n", client.error().c_str());
        }
        ::_exit(denied ? 7 : 2);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // The child waits for the server in this process, so the parent must not block: WNOHANG lets
    // it poll and serve in turn. A child killed after ten seconds has no exit code and fails the
    // check below.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            break;
        }
        if (server.Process(10) == 0) {
            ::usleep(2000);
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(factory.live, 0);
}

} // namespace
