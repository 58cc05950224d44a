/*
 * Routes trace output through one atomic pointer, which is null while the library's own writer is
 * in use.
 */
#include "comm/serial_trace.h"

#include <atomic>
#include <string>

#include "comm/export_guard.h"

namespace tambrel {
namespace {

constinit std::atomic<TraceWriter*> g_testWriter{nullptr};

} // namespace

TraceWriter& PortTraceWriter() {
    // Pairs with the release in the exchange below, so a thread that sees a new writer also sees
    // its construction.
    TraceWriter* writer = g_testWriter.load(std::memory_order_acquire);
    return writer != nullptr ? *writer : TheTraceWriter();
}

void TraceExportException(std::string_view exportName, std::string_view exceptionType) {
    PortTraceWriter().WriteText(std::string(exportName) + ": exception " +
                                std::string(exceptionType) + "\n");
}

TraceWriter* SetPortTraceWriterForTesting(TraceWriter* writer) {
    return g_testWriter.exchange(writer, std::memory_order_acq_rel);
}

} // namespace tambrel
