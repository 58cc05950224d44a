/*
 * Keeps one set of error records per thread, so threads never see each other's.
 */
#include "platform/error_info.h"

#include <utility>

namespace platform {

namespace {

thread_local std::optional<std::vector<ErrorRecord>> t_errorInfo;

} // namespace

void SetThreadErrorInfo(std::vector<ErrorRecord> records) {
    t_errorInfo = std::move(records);
}

std::optional<std::vector<ErrorRecord>> TakeThreadErrorInfo() {
    std::optional<std::vector<ErrorRecord>> taken = std::move(t_errorInfo);
    // Moving leaves the optional engaged; without this a second take would not return none.
    t_errorInfo.reset();
    return taken;
}

void ClearThreadErrorInfo() {
    t_errorInfo.reset();
}

} // namespace platform
