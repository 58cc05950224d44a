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

TraceWriter* SetPortTraceWriterForTesting(TraceWriter* writer) {
    return g_testWriter.exchange(writer, std::memory_order_acq_rel);
}

} // namespace tambrel
