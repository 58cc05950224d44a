// The setup commands' frame: the settings writer's batches on its thread,
// handed back to the GUI thread by a queued call, and the frame's order of
// stamp, notification and read-back; the setup text command's hand-over.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/profile.h"
#include "server/app/setup_frame.h"
#include "server/app/setup_writer.h"

namespace {

// Creates its folder on construction and removes it with all its contents on destruction. Declare
// it before whatever writes into it, so that it is destroyed last, and do not copy it, as each
// copy would remove the same folder.
struct TempFolder {
    TempFolder() {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X's.
        char pattern[] = "/tmp/setup_frame_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The queued call of the GUI loop, dropped once the context is gone.
CSetupSettingsWriter::Poster QueuedOn(QObject& context) {
    // The context is captured by reference and must outlive the writer that holds this function;
    // the tests and FrameRig declare it first for that reason.
    return [&context](std::function<void()> call) {
        // The queued type is named so that the call waits for the event loop of the context's
        // thread, even when it is posted from that same thread.
        QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
    };
}

} // namespace

TEST(SetupSettingsWriter, BatchesWrittenInOrderAndHandedBackOnTheGuiThread) {
    TempFolder folder;
    const std::string file = folder.path + "/moltrane.cfg";
    {
        std::ofstream seed(file);
        // Three things to tell apart afterwards: a comment that must survive, a key that batch 3
        // removes and a key that no batch touches.
        seed << "; kept\n[Settings]\nOld=1\nStay=2\n";
    }
    QObject context;
    CSetupSettingsWriter writer(file, QueuedOn(context));
    std::vector<int> order;
    bool onGuiThread = true;
    const QThread* gui = QThread::currentThread();
    for (int batch = 0; batch < 20; ++batch) {
        // Every batch overwrites the same Value and adds a section of its own, so batch 7 leaves
        // Area7 with Key=x. Value shows which batch came last, the sections show that none was
        // lost.
        SettingChanges changes{{"Settings", "Value", std::to_string(batch)},
                               {"Area" + std::to_string(batch), "Key", "x"}};
        if (batch == 3) {
            // A change without a value removes the key.
            changes.push_back({"Settings", "Old", std::nullopt});
        }
        // The batch number is captured by value because the loop has moved on when the callback
        // runs. The rest is captured by reference and has to live until all 20 answers are in.
        writer.Submit(std::move(changes), [&, batch](const SettingsWriteResult& result) {
            EXPECT_TRUE(result.written) << result.error;
            // Once false it stays false, so a single callback on another thread is enough to fail
            // the test.
            onGuiThread = onGuiThread && QThread::currentThread() == gui;
            order.push_back(batch);
        });
    }
    // Nothing comes back inside Submit: only through the loop.
    EXPECT_TRUE(order.empty());
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), std::size_t{20}, 10000);
    EXPECT_TRUE(onGuiThread);
    for (int batch = 0; batch < 20; ++batch) {
        EXPECT_EQ(order[static_cast<std::size_t>(batch)], batch);
    }
    CProfile profile(file);
    // 19 is the number of the last batch: any other order of writing could leave a smaller one
    // here.
    EXPECT_EQ(profile.GetString("Settings", "Value", ""), "19");
    // The default comes back because batch 3 removed the key; the seed's "1" would mean that the
    // removal was lost.
    EXPECT_EQ(profile.GetString("Settings", "Old", "gone"), "gone");
    EXPECT_EQ(profile.GetString("Settings", "Stay", ""), "2");
    EXPECT_EQ(profile.GetString("Area7", "Key", ""), "x");
    EXPECT_NE(ReadFile(file).find("; kept"), std::string::npos);
}

TEST(SetupSettingsWriter, FailedBatchReportedAndStopWritesWhatWaits) {
    TempFolder folder;
    QObject context;
    std::vector<SettingsWriteResult> results;
    {
        // The folders in this path do not exist, so the writer cannot create its file.
        CSetupSettingsWriter broken(folder.path + "/missing/folder/moltrane.cfg",
                                    QueuedOn(context));
        broken.Submit({{"Settings", "A", "1"}},
                      [&](const SettingsWriteResult& result) { results.push_back(result); });
        broken.Stop();
        // A batch submitted after Stop still gets its callback, with written false, so a caller
        // that counts its answers is not left waiting.
        broken.Submit({{"Settings", "B", "1"}},
                      [&](const SettingsWriteResult& result) { results.push_back(result); });
    }
    // The writer is already destroyed here. Its answers still arrive because they are queued on
    // the context, which lives on.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), std::size_t{2}, 10000);
    EXPECT_FALSE(results[0].written);
    EXPECT_FALSE(results[0].error.empty());
    EXPECT_FALSE(results[1].written);

    const std::string file = folder.path + "/moltrane.cfg";
    int done = 0;
    {
        CSetupSettingsWriter writer(file, QueuedOn(context));
        for (int batch = 0; batch < 5; ++batch) {
            writer.Submit({{"Settings", "N", std::to_string(batch)}},
                          [&](const SettingsWriteResult&) { ++done; });
        }
    } // Stop: everything waiting is on disk before the thread ends
    // Read before the loop turns, so no callback has run yet and the destructor alone must have
    // brought the last value, 4, to disk.
    EXPECT_EQ(CProfile(file).GetString("Settings", "N", ""), "4");
    QTRY_COMPARE_WITH_TIMEOUT(done, 5, 10000);
}

namespace {

// Runs a frame on a real writer but replaces its services by entries in one list, so a test can
// compare the whole order at once. The members are declared in the order they depend on each
// other: the writer posts to the context and the frame is built on the writer.
struct FrameRig {
    explicit FrameRig(const std::string& file) : writer(file, QueuedOn(context)) {
        // The services below keep a pointer to this rig, so it has to stay in place as long as the
        // frame lives.
        SetupFrameServices services;
        services.checkRight = [this](int right) {
            // Noted before the answer is given, so a refused right leaves its entry too.
            steps.push_back("right " + std::to_string(right));
            return grant;
        };
        services.waitCursor = [this](bool on) { steps.push_back(on ? "wait" : "unwait"); };
        services.stamp = [this] { steps.push_back("stamp"); };
        services.notify = [this](const std::string& text) { steps.push_back("notify " + text); };
        // The text is dropped: the tests check when an error is shown, not its wording.
        services.showError = [this](const std::string&) { steps.push_back("error"); };
        services.post = [this](std::function<void()> call) {
            QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
        };
        frame = std::make_unique<CSetupFrame>(std::move(services), writer);
    }
    QObject context;
    CSetupSettingsWriter writer;
    std::unique_ptr<CSetupFrame> frame;
    std::vector<std::string> steps;
    bool grant = true;
};

} // namespace

TEST(SetupDispatch, SaveAndAnnounceInItsOrderAndOnlyAfterTheWrite) {
    TempFolder folder;
    const std::string file = folder.path + "/moltrane.cfg";
    FrameRig rig(file);
    rig.frame->RunSaveAndAnnounce(11, [&] {
        rig.steps.push_back("dialog");
        SetupSave save;
        save.changes = {{"Settings", "K", "v"}};
        // Opens the file anew from inside the callback, so the entry says what was on disk at that
        // moment and not what the frame believes.
        save.written = [&] {
            rig.steps.push_back(CProfile(file).GetString("Settings", "K", "") == "v"
                                    ? "written on disk"
                                    : "written too early");
        };
        save.notification = "[ConfigChanged(R)]";
        save.readBack = [&] { rig.steps.push_back("read back"); };
        return std::optional<SetupSave>(std::move(save));
    });
    // The loop has not turned yet, so the list ends with the wait cursor: whatever follows the
    // write needs the queued answer.
    EXPECT_EQ(rig.steps, (std::vector<std::string>{"right 11", "dialog", "wait"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.frame->GetSavesInFlight(), 0, 10000);
    EXPECT_EQ(rig.steps,
              (std::vector<std::string>{"right 11", "dialog", "wait", "written on disk", "stamp",
                                        "notify [ConfigChanged(R)]", "read back", "unwait"}));

    // Refused: no dialog; cancelled: nothing saved.
    rig.steps.clear();
    rig.grant = false;
    rig.frame->RunSaveAndAnnounce(13, [&] {
        rig.steps.push_back("dialog");
        // An empty optional stands for a cancelled dialog.
        return std::optional<SetupSave>();
    });
    rig.grant = true;
    rig.frame->RunSaveAndAnnounce(13, [&] {
        rig.steps.push_back("dialog");
        return std::optional<SetupSave>();
    });
    // The first "right 13" is the refusal, the second leads on to the dialog. No "wait" follows,
    // so neither call started a save.
    EXPECT_EQ(rig.steps, (std::vector<std::string>{"right 13", "right 13", "dialog"}));
}

TEST(SetupDispatch, FailedWriteShownNeitherStampedNorAnnounced) {
    TempFolder folder;
    FrameRig rig(folder.path + "/missing/moltrane.cfg");
    SetupSave save;
    save.changes = {{"Settings", "K", "v"}};
    save.notification = "[ConfigChanged(T)]";
    // Called directly, without a right or a dialog, which is why the expected steps begin with
    // "wait". "unwait" must follow a failure as well, or the cursor would stay.
    rig.frame->Save(std::move(save));
    QTRY_COMPARE_WITH_TIMEOUT(rig.frame->GetSavesInFlight(), 0, 10000);
    EXPECT_EQ(rig.steps, (std::vector<std::string>{"wait", "error", "unwait"}));
}

TEST(SetupDispatch, CodesPostTheirAreaAfterTheCommand) {
    TempFolder folder;
    FrameRig rig(folder.path + "/moltrane.cfg");
    std::vector<std::string> ran;
    rig.frame->Register(32773, 'R', [&](const std::string& code) { ran.push_back(code); });
    int closed = 0;
    struct Case {
        const char* code;
        bool started;
    };
    // The second letter is checked too: "RA" passes and "RX" does not. "T" has no registered area,
    // and "r" fails because case counts.
    for (const Case& c : {Case{"R", true}, Case{"RA", true}, Case{"r", false}, Case{"RX", false},
                          Case{"T", false}, Case{"", false}}) {
        EXPECT_EQ(rig.frame->StartByCode(c.code, [&] { ++closed; }), c.started) << c.code;
    }
    // Posted, not run inside the command.
    EXPECT_TRUE(ran.empty());
    // Two codes were accepted, "R" and "RA", so two closing calls are due; the refused ones must
    // not add any.
    QTRY_COMPARE_WITH_TIMEOUT(closed, 2, 10000);
    EXPECT_EQ(ran, (std::vector<std::string>{"R", "RA"}));
    EXPECT_TRUE(rig.frame->RunCommand(32773));
    EXPECT_FALSE(rig.frame->RunCommand(32782));
    // The command ran its handler at once, without the loop, and handed it an empty code instead
    // of letters.
    EXPECT_EQ(ran.back(), "");
}
