/*
 * Keeps one process-wide services pointer in an atomic; the acquire load sees what the installing
 * exchange published.
 */
#include "server/model/job_services.h"

#include <atomic>

namespace {
std::atomic<PageJobServices*> g_jobServices{nullptr};
} // namespace

PageJobServices* GetJobServices() {
    return g_jobServices.load(std::memory_order_acquire);
}

PageJobServices* SetJobServices(PageJobServices* services) {
    return g_jobServices.exchange(services, std::memory_order_acq_rel);
}
