/*
 * Gives port tests a controlled clock, a settings file and a trace writer, each installed by a
 * constructor and taken back by the destructor. The clock state is static, so TestTick objects
 * share it, and the trace writers read the same clock through TestTick::Now. Settings are held in
 * memory and the whole file is rewritten on each change.
 */
#include "comm/tests/support/port_test_setup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/tick_count.h"

#include "comm/serial_trace.h"
#include "comm/tambrel_testing.h"

namespace tambrel_test {
namespace {

std::string MakeTemporaryFolder(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string; a
    // failure gives an empty name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

} // namespace

TestTick::TestTick() {
    s_offset = 0;
    s_autoAdvance = 0;
    s_frozen = false;
    TambrelTestingSetTickSource(&TestTick::Now);
}

TestTick::~TestTick() {
    TambrelTestingSetTickSource(nullptr);
}

void TestTick::Freeze() {
    // The count is stored before the flag, so a thread that sees the clock frozen also finds the
    // count to use.
    s_frozenAt = platform::GetTickCount();
    s_frozen = true;
}

std::uint32_t TestTick::Now() {
    const std::uint32_t base = s_frozen.load() ? s_frozenAt.load() : platform::GetTickCount();
    // fetch_add returns the offset before the step: with 50 ms per read, successive reads add 0,
    // 50, 100.
    return base + s_offset.fetch_add(s_autoAdvance.load());
}

TestSettings::TestSettings() : m_folder(MakeTemporaryFolder("tambrel-settings")) {
    m_path = m_folder + "/SYSTEM.INI";
    Write();
    ::setenv("TAMBREL_SYSTEM_INI", m_path.c_str(), 1);
}

TestSettings::~TestSettings() {
    ::unsetenv("TAMBREL_SYSTEM_INI");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void TestSettings::Set(const std::string& section, const std::string& key,
                       const std::string& value) {
    m_sections[section][key] = value;
    Write();
}

void TestSettings::Write() const {
    std::ofstream file(m_path, std::ios::trunc);
    for (const auto& [section, keys] : m_sections) {
        file << '[' << section << "]\n";
        for (const auto& [key, value] : keys) {
            file << key << '=' << value << '\n';
        }
    }
}

TestPortTrace::TestPortTrace() {
    TracePipeSenderOptions options;
    options.address = []() -> std::optional<platform::PipeAddress> { return std::nullopt; };
    options.clock = &TestTick::Now;
    m_writer = std::make_unique<tambrel::TraceWriter>(std::move(options));
    m_previous = tambrel::SetPortTraceWriterForTesting(m_writer.get());
}

TestPortTrace::TestPortTrace(std::uint32_t viewerMask)
    : m_folder(MakeTemporaryFolder("tambrel-viewer")) {
    const auto address = platform::PipeAddress::AtPath(m_folder + "/Valdrin.Maltrow4");
    m_viewer = std::make_unique<TestTraceViewer>(address.value());
    m_viewer->SetMask(viewerMask);
    TracePipeSenderOptions options;
    options.address = [address]() -> std::optional<platform::PipeAddress> {
        return address.value();
    };
    options.clock = &TestTick::Now;
    m_writer = std::make_unique<tambrel::TraceWriter>(std::move(options));
    m_previous = tambrel::SetPortTraceWriterForTesting(m_writer.get());
}

TestPortTrace::~TestPortTrace() {
    // The earlier writer goes back in before this one is destroyed, so the installed pointer does
    // not dangle.
    tambrel::SetPortTraceWriterForTesting(m_previous);
    m_writer.reset();
    m_viewer.reset();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

} // namespace tambrel_test
