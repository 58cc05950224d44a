// The script editor launch: a fake editor serves the class on a private bus
// (a thread of its own runs its loop); the host records the window work.
#include "script/script_editor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com_local_server.h"
#include "platform/tests/support/private_bus.h"
#include "script/wrenfold_com.h"

namespace {

using namespace std::chrono_literals;
using platform::ComValue;

// The editor's side: Edit answers "edited: " and the text, or fails with
// `failure`; while `hold` is set the answer waits until Release.
class FakeEditor final : public platform::IComClassFactory {
public:
    // Destroying a thread that is still joinable ends the process, so the loop is stopped and
    // joined here even when a test returns early.
    ~FakeEditor() override { Stop(); }

    // The server is opened before the loop thread starts, so the class is already served when this
    // returns true. From then on the loop thread alone uses m_server, up to and including its
    // Close.
    bool Start(const platform::BusLocation& bus) {
        platform::ComServedClass served;
        served.info = WrenfoldClassInfo("/usr/bin/false");
        served.interfaces = {WrenfoldBusInterface()};
        served.factory = this;
        if (!m_server.Open(bus, served).ok()) {
            return false;
        }
        m_loop = std::thread([this] {
            while (!m_stop) {
                // When there was nothing to process the loop sleeps for a millisecond instead of
                // spinning.
                if (m_server.Process(16) == 0) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            m_server.Close();
        });
        return true;
    }
    // The hold is lifted first, because a call waiting in Invoke does not look at m_stop and could
    // keep the join waiting. A second call does no harm, as the thread is then no longer joinable.
    void Stop() {
        ReleaseHeld();
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }
    void ReleaseHeld() {
        // The flag changes under the mutex that the waiting call holds while it tests it, so the
        // wake-up cannot slip in between its test and its sleep.
        std::lock_guard lock(m_mutex);
        hold = false;
        m_released.notify_all();
    }
    // Bounded wait for the count of live objects (real processes answer).
    bool AwaitLive(int count) {
        // Up to 2000 pauses of 1 ms, so at least two seconds before giving up; the comparison
        // after the loop decides the result.
        for (int i = 0; i < 2000 && live != count; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return live == count;
    }

    HRESULT CreateInstance(const platform::ComCaller&, platform::IComBusObject** object) override {
        *object = new Object(*this);
        // The new object starts with one reference, which now belongs to the caller.
        return S_OK;
    }

    std::mutex& mutex() { return m_mutex; }

    // Read anew for each Edit, after any hold has ended, so a test can change it between calls.
    std::atomic<HRESULT> failure{S_OK};
    bool hold = false; // under mutex()
    std::atomic<int> edits{0};
    // Objects created and not yet released for the last time; zero shows that the launch code gave
    // back what it got.
    std::atomic<int> live{0};

private:
    class Object final : public platform::IComBusObject {
    public:
        explicit Object(FakeEditor& editor) : m_editor(editor) { ++m_editor.live; }
        HRESULT QueryInterface(std::string_view, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        std::uint32_t AddRef() override { return ++m_references; }
        std::uint32_t Release() override {
            const std::uint32_t left = --m_references;
            if (left == 0) {
                --m_editor.live;
                delete this;
            }
            // The count was copied to a local, because the object may already be deleted at this
            // point.
            return left;
        }
        HRESULT Invoke(const platform::ComCaller&, std::string_view, std::string_view method,
                       const std::vector<ComValue>& in, std::vector<ComValue>& out) override {
            if (method != "Edit") {
                return E_NOTIMPL;
            }
            // Counted before the wait and before the failure, so held and failing calls are
            // included.
            ++m_editor.edits;
            {
                std::unique_lock lock(m_editor.m_mutex);
                // There is no time limit here; a test that sets hold relies on ReleaseHeld or Stop
                // to let the call go on.
                m_editor.m_released.wait(lock, [&] { return !m_editor.hold; });
            }
            if (FAILED(m_editor.failure.load())) {
                return m_editor.failure;
            }
            out.emplace_back("edited: " + std::get<std::string>(in.at(0)));
            return S_OK;
        }
        void SetEventChannel(platform::IComEventChannel*) override {}

    private:
        // Private, so that Release is the way an object ends and a stray delete from outside does
        // not compile.
        ~Object() = default;
        FakeEditor& m_editor;
        std::uint32_t m_references = 1;
    };

    platform::ComLocalServer m_server;
    std::thread m_loop;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
};

// Records the window work; pumps count, and a quit comes when asked.
class RecordingHost final : public IScriptEditorHost {
public:
    bool DisableLastActivePopup() override {
        steps.push_back("disable");
        return hasPopup;
    }
    Pump PumpOne() override {
        // Pumps are counted but not put into steps, since their number depends on timing and would
        // spoil the exact comparisons.
        ++pumps;
        // With 0 the quit is switched off. Once the count is reached, further calls answer Quit
        // again.
        if (quitAfter > 0 && pumps >= quitAfter) {
            steps.push_back("quit");
            return Pump::Quit;
        }
        return Pump::Pumped;
    }
    void Wait(std::chrono::milliseconds pause) override {
        // The pause is noted and not slept.
        steps.push_back("wait " + std::to_string(pause.count()));
    }
    void EnableWindow() override { steps.push_back("enable"); }
    void RaiseWindow() override { steps.push_back("raise"); }
    void FocusWindow() override { steps.push_back("focus"); }

    bool hasPopup = true;
    int quitAfter = 0;
    int pumps = 0;
    std::vector<std::string> steps;
};

class ScriptEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so machines without the daemon report
        // a skip and not a failure.
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.Start()) << bus.LastError();
    }
    PrivateBus bus;
    RecordingHost host;
};

// The steps of an edit that ran to its end, whether it succeeded or failed: the pause comes before
// the window is enabled, raised and focused.
const std::vector<std::string> kRestored = {"disable", "wait 100", "enable", "raise", "focus"};

TEST_F(ScriptEditorTest, TheEditedTextComesBackAndTheDialogReturnsInFront) {
    // The editor is a local of the test and the bus a member of the fixture, so the editor closes
    // its server while the bus is still running.
    FakeEditor editor;
    ASSERT_TRUE(editor.Start(bus.Location()));
    std::string text = "x := 1; (*nl*)y := 'ä'";
    EditScriptText(text, host, bus.Location());
    EXPECT_EQ(text, "edited: x := 1; (*nl*)y := 'ä'");
    EXPECT_EQ(host.steps, kRestored);
    EXPECT_TRUE(editor.AwaitLive(0)) << "the object is released after each edit";

    // No dialog to disable: nothing to bring back either.
    host.steps.clear();
    host.hasPopup = false;
    EditScriptText(text, host, bus.Location());
    // The result of the first edit went in again, hence the prefix twice.
    EXPECT_EQ(text, "edited: edited: x := 1; (*nl*)y := 'ä'");
    EXPECT_EQ(host.steps, std::vector<std::string>{"disable"});
}

TEST_F(ScriptEditorTest, AFailingOrMissingEditorLeavesTheText) {
    {
        // The inner scope ends the editor, so that nobody serves the class in the second half of
        // the test.
        FakeEditor editor;
        ASSERT_TRUE(editor.Start(bus.Location()));
        for (const HRESULT failure : {E_FAIL, E_OUTOFMEMORY, static_cast<HRESULT>(0x80070005)}) {
            editor.failure = failure;
            host.steps.clear();
            std::string text = "keep";
            EditScriptText(text, host, bus.Location());
            EXPECT_EQ(text, "keep");
            EXPECT_EQ(host.steps, kRestored); // the dialog comes back all the same
        }
        // Three launches made three calls: each failure came from the editor itself, and none was
        // tried again.
        EXPECT_EQ(editor.edits, 3);
    }
    // Nobody serves the class on this bus, and a bus that is not there.
    for (const platform::BusLocation& where :
         {bus.Location(), platform::ParseBusChoice("unix:path=/nonexistent/bus")}) {
        host.steps.clear();
        std::string text = "keep";
        EditScriptText(text, host, where);
        EXPECT_EQ(text, "keep");
        EXPECT_EQ(host.steps, kRestored);
    }
}

TEST_F(ScriptEditorTest, TheEditHasNoTimeOutAndThePumpRunsMeanwhile) {
    FakeEditor editor;
    ASSERT_TRUE(editor.Start(bus.Location()));
    {
        std::lock_guard lock(editor.mutex());
        // The hold is set before the launch, so the answer cannot come too early.
        editor.hold = true;
    }
    // The editor answers well after the bus's bound for other calls.
    std::thread answer([&] {
        std::this_thread::sleep_for(300ms);
        editor.ReleaseHeld();
    });
    std::string text = "slow";
    // The bound is 100 ms and the answer is held for about 300. If the bound applied to Edit as
    // well, the text would stay "slow".
    EditScriptText(text, host, bus.Location(), 100ms);
    answer.join();
    EXPECT_EQ(text, "edited: slow");
    EXPECT_GE(host.pumps, 5) << "the event loop ran while the user edited";
}

TEST_F(ScriptEditorTest, AQuitEndsTheWaitAndALateAnswerChangesNothing) {
    FakeEditor editor;
    ASSERT_TRUE(editor.Start(bus.Location()));
    {
        std::lock_guard lock(editor.mutex());
        editor.hold = true;
    }
    host.quitAfter = 3;
    // The text lives on the heap so that it can be freed before the answer comes. A late write
    // through the old reference would then hit freed memory, which the sanitizers report.
    auto text = std::make_unique<std::string>("before");
    EditScriptText(*text, host, bus.Location());
    EXPECT_EQ(*text, "before");
    EXPECT_EQ(host.steps, (std::vector<std::string>{"disable", "quit"})) << "the window stays";
    // The dialog is gone; then the editor answers: the worker writes only
    // into the state it shares (a fault here shows under the sanitizers).
    text.reset();
    // The object must exist before the hold ends. Without this check the wait for 0 below could
    // pass simply because no object had been created yet.
    ASSERT_TRUE(editor.AwaitLive(1));
    editor.ReleaseHeld();
    EXPECT_TRUE(editor.AwaitLive(0)) << "the worker finished and gave its object back";
}

} // namespace
