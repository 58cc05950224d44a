// The guard of the C exports: an exception inside an export becomes the
// export's failure value and one trace line that names the export and the
// exception's type (never its text, which may hold a number or a PIN).
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/trace_record.h"

#include "comm/export_guard.h"
#include "comm/tests/support/port_test_setup.h"

extern "C" int GuardedTestExport(int how) noexcept {
    return tambrel::Guarded(-1, [&]() -> int {
        if (how == 1) {
            throw std::runtime_error("PIN 1234");
        }
        if (how == 2) {
            throw 42;
        }
        return 7;
    });
}

extern "C" void GuardedVoidTestExport(int* reached) noexcept {
    tambrel::Guarded(0, [&] {
        *reached = 1;
        throw std::bad_alloc();
        return 0;
    });
}

namespace {

std::string TextRecord(const std::string& text) {
    return TraceRecord::TextPieces(text, 1000).at(0);
}

TEST(ExportGuardTest, AnExceptionGivesTheFailureValueAndOneTraceLineOfItsType) {
    tambrel_test::TestTick tick;
    tambrel_test::TestPortTrace trace(0x1);
    ASSERT_EQ(trace.Writer().QueryMask(), 0x1u);

    EXPECT_EQ(GuardedTestExport(0), 7);
    EXPECT_EQ(GuardedTestExport(1), -1);
    EXPECT_EQ(GuardedTestExport(2), -1);
    int reached = 0;
    GuardedVoidTestExport(&reached);
    EXPECT_EQ(reached, 1);

    ASSERT_TRUE(trace.Viewer().WaitForRecords(3));
    const std::vector<std::string> expected = {
        TextRecord("GuardedTestExport: exception std::runtime_error\n"),
        TextRecord("GuardedTestExport: exception int\n"),
        TextRecord("GuardedVoidTestExport: exception std::bad_alloc\n"),
    };
    EXPECT_EQ(trace.Viewer().Records(), expected);
}

} // namespace
