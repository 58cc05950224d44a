/*
 * Checks how a caught exception is turned into text, both from a stored pointer and from the
 * exception being handled. Standard exceptions give their own message, other types a fixed phrase,
 * and no exception a third one. The trace text puts the routine and an optional remark in front.
 */
#include "base/caught_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct NotAStandardException {};

// Throwing and catching is what yields the pointer. The deduced type keeps the thrown type exact,
// so a runtime_error is not sliced to a base class.
std::exception_ptr Thrown(auto value) {
    try {
        throw value;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(CaughtExceptionTest, TextNamesWhatWasCaught) {
    struct Case {
        std::exception_ptr exception;
        std::string text;
    };
    const Case cases[] = {
        {Thrown(std::runtime_error("the journal is full")), "the journal is full"},
        {Thrown(std::out_of_range("index 7")), "index 7"},
        {Thrown(42), "an exception of an unknown type"},
        {Thrown(NotAStandardException{}), "an exception of an unknown type"},
        {nullptr, "no exception"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExceptionText(c.exception), c.text);
    }
}

TEST(CaughtExceptionTest, CurrentExceptionIsTheOneBeingHandled) {
    EXPECT_EQ(CurrentExceptionText(), "no exception");
    try {
        throw std::logic_error("outer");
    } catch (...) {
        try {
            throw 1;
        } catch (...) {
            EXPECT_EQ(CurrentExceptionText(), "an exception of an unknown type");
        }
        // Back in the outer handler: its exception again.
        EXPECT_EQ(CurrentExceptionText(), "outer");
    }
}

TEST(CaughtExceptionTest, TraceTextStartsWithTheRoutine) {
    const std::exception_ptr failure = Thrown(std::runtime_error("disk gone"));
    EXPECT_EQ(CaughtExceptionTrace("CPageEngine::ClearCalls", "the done calls stay", failure),
              "CPageEngine::ClearCalls: the done calls stay: disk gone\n");
    // An empty remark also drops its separator, so no doubled colon appears.
    EXPECT_EQ(CaughtExceptionTrace("CPageJob::Abort", "", failure), "CPageJob::Abort: disk gone\n");
    // Callable from any catch, also with nothing being handled.
    TraceCaughtException("CaughtExceptionTest::Trace");
}

} // namespace
