// The trace writer that the line monitor, the modem traces and the export
// guard's line write to: the library's own (TheTraceWriter), or one that a
// test puts in its place so that it can serve the viewer and move the clock
// without touching the process's writer.
#pragma once

#include "comm/trace_writer.h"

namespace tambrel {

[[nodiscard]] TraceWriter& PortTraceWriter();
// Null gives back the library's writer; the writer must outlive its use.
// Returns the writer that was set before.
TraceWriter* SetPortTraceWriterForTesting(TraceWriter* writer);

} // namespace tambrel
