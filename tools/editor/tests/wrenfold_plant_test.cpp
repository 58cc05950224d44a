// The editor's live evaluation against real peers: a DDE service on a
// private bus and a marker program. Typing, opening and cycling read the
// service's values but never poke, execute or start anything.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The bus protocol comes before Qt, whose keyword "signals" it uses as a name.
#include "platform/dde_bus_server.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

namespace {

using namespace std::chrono_literals;
using platform::DdeStatus;

// Topic "Plant" with the item "Level"; pokes and executes are counted.
class PlantService final : public platform::IDdeBusHandler {
public:
    PlantService() : m_server(*this) {}
    // Stops the loop and waits for it, because destroying a std::thread that is still joinable
    // ends the program. If Start failed, no thread was made and there is nothing to join.
    ~PlantService() override {
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }
    // Opens the service on the calling thread and only then starts the loop, so a failed open is
    // reported to the test and leaves no thread behind. From then on Process and Close run on the
    // loop thread alone.
    bool Start(const platform::BusLocation& bus) {
        if (!m_server.Open(bus, "PlantSim").ok()) {
            return false;
        }
        m_loop = std::thread([this] {
            while (!m_stop) {
                // A pass that handled nothing sleeps for a millisecond; otherwise the idle loop
                // would keep a processor core busy.
                if (m_server.Process(16) == 0) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            m_server.Close();
        });
        return true;
    }
    // Runs on the test thread while Request reads the value on the loop thread, hence the lock.
    // Nobody is notified; the new value shows at the next Request.
    void SetLevel(const std::string& level) {
        std::lock_guard lock(m_mutex);
        m_level = level;
    }

    bool HasTopic(const std::string& topic) override { return topic == "Plant"; }
    std::vector<std::string> ListTopics() override { return {"Plant"}; }
    DdeStatus ListItems(const platform::DdeBusCaller&, const std::string&,
                        std::vector<std::string>& items) override {
        items = {"Level"};
        return DdeStatus::Ok;
    }
    DdeStatus Request(const platform::DdeBusCaller&, const std::string& topic,
                      const std::string& item, std::string& value) override {
        if (topic != "Plant" || item != "Level") {
            return DdeStatus::NoItem;
        }
        std::lock_guard lock(m_mutex);
        value = m_level;
        return DdeStatus::Ok;
    }
    DdeStatus Poke(const platform::DdeBusCaller&, const std::string&, const std::string&,
                   const std::string&) override {
        // Counts and answers Ok, so a poke that did get through shows up in the final count and
        // not as an error in the editor.
        ++pokes;
        return DdeStatus::Ok;
    }
    DdeStatus Execute(const platform::DdeBusCaller&, const std::string&,
                      const std::string&) override {
        ++executes;
        return DdeStatus::Ok;
    }
    // Subscriptions are turned down, so a client sees a new level only by asking again with
    // Request.
    DdeStatus Advise(const platform::DdeBusCaller&, const std::string&, const std::string&,
                     bool) override {
        return DdeStatus::NotProcessed;
    }
    void OnConnectionGone(const std::string&) override {}

    // Counted on the loop thread and read by the test thread, so both counters are atomic.
    std::atomic<int> pokes{0};
    std::atomic<int> executes{0};

private:
    platform::DdeBusServer m_server;
    std::thread m_loop;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_level = "42";
};

class WrenfoldViewPlantTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::DaemonFound()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // The order matters: the bus must run before its address can go into the environment
        // variable, and both the variable and the service are in place before the app is built.
        ASSERT_TRUE(bus.Start()) << bus.LastError();
        m_bus.Set(bus.Address());
        ASSERT_TRUE(service.Start(bus.Location()));
        app = std::make_unique<CWrenfoldApp>(RegistryStore(folder.Path("registry")));
        CWrenfoldApp::Questions questions;
        // These answers replace modal dialogs, which would wait for a user and hang the test. An
        // empty file name counts as a cancelled save.
        questions.saveChanges = [](const QString&) { return QMessageBox::No; };
        questions.saveFileName = [](const QString&) { return QString(); };
        questions.inform = [](const QString&) {};
        app->SetQuestions(questions);
        app->Frame().show();
    }

    // Members are destroyed from last to first: the app ends while service and bus still run, then
    // the service joins its loop, and the folder goes last.
    TempFolder folder;
    PrivateBus bus;
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    PlantService service;
    std::unique_ptr<CWrenfoldApp> app;
};

TEST_F(WrenfoldViewPlantTest, NothingActsWhileTypingOpeningOrCyclingAndEachRefusalIsNamed) {
    // EXECUTE would create this file through touch, so its absence at the end shows that no
    // program was started.
    const std::string marker = folder.Path("marker");
    struct Row {
        std::string script;
        const char* refused;
    };
    const std::vector<Row> rows = {
        {"DDE('PlantSim','Plant','Level') := '7'", "DDE"},
        {"DDEEXEC('PlantSim','Plant','[Start]')", "DDEEXEC"},
        {"EXECUTE('/usr/bin/touch " + marker + "')", "EXECUTE"},
        {"DBEXEC(1, 'DELETE FROM t')", "DBEXEC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // Typed key by key,
        CWrenfoldView* typed = app->NewDocument()->Views().front();
        // The view evaluates at each key, so the unfinished beginnings of the script are run too,
        // not just the complete line.
        QTest::keyClicks(&typed->Edit(), QString::fromStdString(row.script));
        EXPECT_TRUE(app->Frame().ErrorText().startsWith(
            QString("Im nebenwirkungsfreien Modus nicht erlaubt: %1").arg(row.refused)))
            << app->Frame().ErrorText().toStdString();
        // opened from a file,
        const std::string file = folder.Path("script.stscr");
        // The stream is a temporary that closes at the end of this statement, so the script is
        // completely written before OpenDocument reads it.
        std::ofstream(file) << row.script;
        CWrenfoldDoc* opened = app->OpenDocument(QString::fromStdString(file));
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(app->Frame().ErrorText().contains(row.refused));
        // and ticked cyclically.
        CWrenfoldView* view = opened->Views().front();
        view->SetCyclic(true);
        for (int tick = 0; tick < 3; ++tick) {
            view->OnCyclicTimer();
        }
        EXPECT_TRUE(app->Frame().ErrorText().contains(row.refused));
        view->SetCyclic(false);
    }
    // Give the service the time to see anything that might still come.
    QTest::qWait(50);
    EXPECT_EQ(service.pokes, 0);
    EXPECT_EQ(service.executes, 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(WrenfoldViewPlantTest, ADdeReadShowsItsValueAndFollowsItInCyclicCalculation) {
    CWrenfoldView* view = app->NewDocument()->Views().front();
    view->SetText("DDE('PlantSim','Plant','Level')");
    EXPECT_EQ(app->Frame().ResultText(), "42");
    EXPECT_EQ(app->Frame().ErrorText(), "");
    app->Frame().CyclicBox().click();
    ASSERT_TRUE(view->IsTimerRunning());
    service.SetLevel("43");
    // The tick is called directly and asks the service again, so the check does not have to wait
    // for the timer.
    view->OnCyclicTimer();
    EXPECT_EQ(app->Frame().ResultText(), "43");
    service.SetLevel("44");
    view->OnCyclicTimer();
    EXPECT_EQ(app->Frame().ResultText(), "44");
}

} // namespace
