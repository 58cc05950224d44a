// A private CUPS scheduler for the printer tests: cupsd from Debian's cups,
// started in the foreground with its own configuration folder, a socket in
// it and a port on loopback, and stopped (with the filters it started) when
// the object goes. Queues write to files through CUPS's file: device, so the
// test reads back what a printer would have got.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/child_process.h"
#include "platform/tests/support/temp_folder.h"

namespace output_test {

class PrivateCupsServer {
public:
    PrivateCupsServer();
    ~PrivateCupsServer();
    PrivateCupsServer(const PrivateCupsServer&) = delete;
    PrivateCupsServer& operator=(const PrivateCupsServer&) = delete;

    // Empty when the scheduler runs; else why not (for GTEST_SKIP).
    [[nodiscard]] const std::string& Problem() const { return m_problem; }
    // "127.0.0.1:<port>", the host part of a network printer's name.
    [[nodiscard]] std::string Host() const;
    [[nodiscard]] std::string OutputPath(const std::string& name) const;

    // A queue whose device file gets the job's bytes unchanged.
    bool AddPassThroughQueue(const std::string& queue, const std::string& outputPath);
    // A queue that renders text into a PDF file (cups-filters' texttopdf);
    // false when the filters are not installed.
    bool AddPdfQueue(const std::string& queue, const std::string& outputPath);

    // What the file holds once it has `size` bytes and stays so, or what it
    // holds when `timeout` passes.
    [[nodiscard]] static std::string WaitForOutput(const std::string& path, std::size_t size,
                                                   std::chrono::milliseconds timeout);

private:
    bool AddQueue(const std::string& queue, const std::string& outputPath,
                  const std::string& filters);

    TempFolder m_folder;
    int m_port = 0;
    platform::ChildProcess m_scheduler;
    std::string m_problem;
};

// The pages of a PDF file as `pdfinfo` (poppler-utils) counts them; -1
// without the program or when it cannot read the file.
[[nodiscard]] int PdfPageCount(const std::string& path);

// A TCP port on loopback that accepts connections and never answers: a
// print server that does not respond.
class SilentPrintServer {
public:
    SilentPrintServer();
    ~SilentPrintServer();
    SilentPrintServer(const SilentPrintServer&) = delete;
    SilentPrintServer& operator=(const SilentPrintServer&) = delete;
    [[nodiscard]] bool IsListening() const { return m_fd >= 0; }
    [[nodiscard]] std::string Host() const;

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace output_test
