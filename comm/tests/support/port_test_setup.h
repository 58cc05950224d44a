// What the tests of Tambrel's port families share: the library's clock
// moved by the test, a settings file of their own that maps ports to pty
// devices, and a trace writer (with an optional test viewer) in place of
// the process's, so that the tests never reach a real trace viewer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/tests/support/test_trace_viewer.h"

#include "comm/trace_writer.h"

namespace tambrel_test {

// The longest a test waits for something that should happen at once (bytes
// on a pty, a simulated modem's answer). The wait ends with the event, so
// only a fault costs the whole bound; it is set for a loaded machine.
inline constexpr std::chrono::milliseconds kEventBound{10000};

// The library's tick source while it lives: the live tick count (or, once
// frozen, the count at that moment) plus an offset the test moves; with
// auto-advance every read moves it further, so that bounded waits end at
// once.
class TestTick {
public:
    TestTick();
    ~TestTick();
    TestTick(const TestTick&) = delete;
    TestTick& operator=(const TestTick&) = delete;

    static void Advance(std::uint32_t ms) { s_offset += ms; }
    static void AutoAdvance(std::uint32_t msPerRead) { s_autoAdvance = msPerRead; }
    // Time stands still but for Advance.
    static void Freeze();
    static std::uint32_t Now();

private:
    static inline std::atomic<std::uint32_t> s_offset{0};
    static inline std::atomic<std::uint32_t> s_autoAdvance{0};
    static inline std::atomic<bool> s_frozen{false};
    static inline std::atomic<std::uint32_t> s_frozenAt{0};
};

// A "SYSTEM.INI" in a temporary folder, named by TAMBREL_SYSTEM_INI while
// the object lives.
class TestSettings {
public:
    TestSettings();
    ~TestSettings();
    TestSettings(const TestSettings&) = delete;
    TestSettings& operator=(const TestSettings&) = delete;

    void Set(const std::string& section, const std::string& key, const std::string& value);
    [[nodiscard]] const std::string& Folder() const { return m_folder; }

private:
    void Write() const;

    std::string m_folder;
    std::string m_path;
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

// A trace writer installed for the port families while the object lives
// (the one installed before comes back after it); with a viewer mask it
// also serves a test viewer that answers with that mask.
class TestPortTrace {
public:
    TestPortTrace();
    explicit TestPortTrace(std::uint32_t viewerMask);
    ~TestPortTrace();
    TestPortTrace(const TestPortTrace&) = delete;
    TestPortTrace& operator=(const TestPortTrace&) = delete;

    [[nodiscard]] TestTraceViewer& Viewer() { return *m_viewer; }
    [[nodiscard]] tambrel::TraceWriter& Writer() { return *m_writer; }
    // The mask query happens at most every 10 s: lets the next one happen.
    void ExpireMaskQuery() { TestTick::Advance(10000); }

private:
    std::string m_folder;
    std::unique_ptr<TestTraceViewer> m_viewer;
    std::unique_ptr<tambrel::TraceWriter> m_writer;
    tambrel::TraceWriter* m_previous = nullptr;
};

} // namespace tambrel_test
