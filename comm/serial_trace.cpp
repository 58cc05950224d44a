#include "comm/serial_trace.h"

#include <atomic>

namespace tambrel {
namespace {

constinit std::atomic<TraceWriter*> g_testWriter{nullptr};

} // namespace

TraceWriter& PortTraceWriter() {
    TraceWriter* writer = g_testWriter.load(std::memory_order_acquire);
    return writer != nullptr ? *writer : TheTraceWriter();
}

void SetPortTraceWriterForTesting(TraceWriter* writer) {
    g_testWriter.store(writer, std::memory_order_release);
}

} // namespace tambrel
