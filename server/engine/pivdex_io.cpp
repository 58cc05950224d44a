/*
 * Passes the engine's digital input and output calls on to Pivdex through the function table in
 * m_entries, the only state kept here. Nearly every method is a plain forward, so numbers and
 * results have the meaning Pivdex gives them. The availability test alone does work of its own,
 * turning a global output number into a service and a channel.
 */
#include "server/engine/pivdex_io.h"

#include <algorithm>

std::int32_t PivdexIoManager::GetState() {
    return m_entries.state();
}

std::int32_t PivdexIoManager::Open() {
    return m_entries.open();
}

void PivdexIoManager::Close() {
    m_entries.close();
}

std::int32_t PivdexIoManager::GetInput(std::int32_t input) {
    return m_entries.getInput(input);
}

// Subtracts each service's output count until the number falls inside one. With services of 8 and
// 4 outputs, output 10 becomes channel 2 of the second, and output 12 is in neither and gives
// false.
bool PivdexIoManager::IsOutputAvailable(std::int32_t output) {
    if (output < 0) {
        return false;
    }
    // The global number runs over the services in their order; the
    // availability test wants the service's handle with its own channel.
    std::uint32_t service = m_entries.getFirstService();
    // Visits at most 20 services, so the walk ends even if the enumeration never returns 0.
    for (int guard = 0; guard < 20; ++guard) {
        const std::int32_t count = m_entries.serviceGetNumberOutputs(service);
        if (count > 0 && output < count) {
            return m_entries.isOutputAvailable(service | static_cast<std::uint32_t>(output)) != 0;
        }
        // A negative count is taken as 0; subtracting it would raise the number and shift every
        // later service.
        output -= std::max(count, 0);
        service = m_entries.getNextService();
        if (service == 0) {
            break;
        }
    }
    return false;
}

std::int32_t PivdexIoManager::GetOutput(std::int32_t output) {
    return m_entries.getOutput(output);
}

void PivdexIoManager::SetOutput(std::int32_t output, std::int32_t value) {
    m_entries.setOutput(output, value);
}

void PivdexIoManager::SetOutputImpulse(std::int32_t output, std::int32_t value,
                                       std::uint32_t durationMs) {
    (void)m_entries.setOutputImpulse(output, value, durationMs);
}

// Calls the timer procedure directly, so its timer arguments are just null and zeros.
void PivdexIoManager::RunImpulseTimer() {
    m_entries.impulseTimerProc(nullptr, 0, 0, 0);
}
