// The viewer of the tests: a main window on a pipe in a run-time folder of
// the test's own, and the helpers that wait for its rows while the GUI
// thread's loop runs.
#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "platform/message_pipe.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "tools/tracer/maltrow_frame.h"

// Runs the GUI loop until `done` holds or 10 s have passed.
inline bool PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that comes true in the last round still
    // counts, and one that already holds returns without running the loop.
    while (!done()) {
        if (timer.elapsed() > 10000) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Gives other threads and processes time to work; without it an idle wait would spin at
        // full load.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every category, no stamps, XML indented: the rows the tests expect.
inline MaltrowSettings ViewerSettings() {
    MaltrowSettings settings;
    // The low seven category bits and the sixteen user traces in the upper half; bits 7 to 15 stay
    // off.
    settings.mask = 0xFFFF007Fu;
    settings.options.showTimeStamps = false;
    settings.options.formatXml = true;
    // The document has a stamp flag of its own beside the one in the options, so both are cleared.
    settings.doc.showTimeStamps = false;
    return settings;
}

class MaltrowFixture : public ::testing::Test {
protected:
    // Runs after the members are built, so the environment variable already names this folder.
    void SetUp() override { ::mkdir(runtime.c_str(), 0750); }
    // Destroys the window while the run-time folder's variable is still set.
    void TearDown() override { frame.reset(); }

    void StartViewer(MaltrowSettings settings = ViewerSettings(),
                     TracePipeServerOptions pipe = {}) {
        // Overrides whatever the caller passed, so that a failed attempt to listen is soon
        // repeated.
        pipe.retryInterval = std::chrono::milliseconds(50);
        frame = std::make_unique<CMaltrowFrame>(settings, std::move(pipe));
        frame->StartPipe();
        // Waits until clients can connect. A failed ASSERT leaves only this function, not the test
        // that called it.
        ASSERT_TRUE(PumpUntil([this] { return frame->PipeServer().IsListening(); }));
    }

    [[nodiscard]] CStreamDoc& Doc() { return frame->Document(); }
    [[nodiscard]] std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int row = 0; row < Doc().LinesInUse(); ++row) {
            rows.push_back(Doc().RowUtf8(row));
        }
        return rows;
    }
    // Matches any part of a row and returns the first hit, or -1 when there is none.
    [[nodiscard]] int FindRow(const std::string& text) {
        for (int row = 0; row < Doc().LinesInUse(); ++row) {
            if (Doc().RowUtf8(row).find(text) != std::string::npos) {
                return row;
            }
        }
        return -1;
    }
    bool WaitForRow(const std::string& text) {
        return PumpUntil([&] { return FindRow(text) >= 0; });
    }

    [[nodiscard]] static platform::PipeConnection Connect() {
        auto address = platform::PipeAddress::Local(trace::kTracePipeName);
        auto connection = platform::PipeConnection::Connect(*address, platform::PipeMode::Message,
                                                            std::chrono::milliseconds(2000));
        // A failure is recorded, but the test goes on with an unconnected object.
        EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error());
        return connection.ok() ? std::move(connection.value()) : platform::PipeConnection();
    }

    [[nodiscard]] static TraceClientOptions LocalClient() {
        TraceClientOptions options;
        options.traceServer = [] { return std::string("."); };
        return options;
    }

    // The order of these members matters: the path is built from the folder and the variable from
    // the path. Destruction runs the other way, window first.
    TempFolder folder;
    std::string runtime = folder.Path("run");
    ScopedEnvironmentVariable runtimeVariable{"MOLTRANE_RUNTIME_DIR", runtime};
    std::unique_ptr<CMaltrowFrame> frame;
};
