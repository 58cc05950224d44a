// The simulated I/O service: channel values in memory, a state that follows
// open and close unless the test forces it, and a record of the calls. Every
// channel outside the counts it reports is counted as an out-of-range call,
// so a test can show that the manager never passed one on.
#include "iomanager/tests/support/simulated_io_service.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "iomanager/io_service.h"

#define SIMULATOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Simulator {
    std::int32_t inputCount = 8;
    std::int32_t outputCount = 8;
    std::array<std::int32_t, SIMULATOR_CHANNELS> inputs{};
    std::array<std::int32_t, SIMULATOR_CHANNELS> outputs{};
    std::int32_t openResult = 0;
    std::int32_t state = IO_SERVICE_INACTIVE;
    std::int32_t forcedState = -1;
    std::string name = "Simulator";
    SimulatorRecord record{};
};

Simulator g_simulator;

bool InRange(std::int32_t channel, std::int32_t count) {
    if (channel >= 0 && channel < count && channel < SIMULATOR_CHANNELS) {
        return true;
    }
    ++g_simulator.record.outOfRange;
    return false;
}

std::int32_t Clamp(std::int32_t count) {
    return std::min(count, SIMULATOR_CHANNELS);
}

} // namespace

SIMULATOR_EXPORT int32_t IoServiceGetName(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const auto length =
        std::min<std::size_t>(g_simulator.name.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, g_simulator.name.data(), length);
    buffer[length] = '\0';
    return static_cast<int32_t>(length);
}

SIMULATOR_EXPORT int32_t IoServiceGetNumberInputs(uint32_t service) {
    g_simulator.record.lastService = service;
    return g_simulator.inputCount;
}

SIMULATOR_EXPORT int32_t IoServiceGetNumberOutputs(uint32_t service) {
    g_simulator.record.lastService = service;
    return g_simulator.outputCount;
}

SIMULATOR_EXPORT int32_t IoServiceGetInfo(uint32_t service, uintptr_t argument) {
    g_simulator.record.lastService = service;
    g_simulator.record.lastInfoArgument = argument;
    return IO_SERVICE_INFO_OWN_CONFIG;
}

SIMULATOR_EXPORT int32_t IoServiceConfig(void* parentWindow) {
    g_simulator.record.lastParentWindow = parentWindow;
    return 1;
}

SIMULATOR_EXPORT int32_t IoServiceOpen(uint32_t service) {
    g_simulator.record.lastService = service;
    ++g_simulator.record.opens;
    g_simulator.state = g_simulator.openResult == 0 ? IO_SERVICE_READY : IO_SERVICE_ERROR;
    return g_simulator.openResult;
}

SIMULATOR_EXPORT void IoServiceClose(uint32_t service) {
    g_simulator.record.lastService = service;
    ++g_simulator.record.closes;
    g_simulator.state = IO_SERVICE_INACTIVE;
}

SIMULATOR_EXPORT int32_t IoServiceState(uint32_t service) {
    g_simulator.record.lastService = service;
    return g_simulator.forcedState >= 0 ? g_simulator.forcedState : g_simulator.state;
}

SIMULATOR_EXPORT void IoServiceSetOutput(int32_t channel, int32_t value) {
    ++g_simulator.record.outputWrites;
    if (InRange(channel, g_simulator.outputCount)) {
        g_simulator.outputs[static_cast<std::size_t>(channel)] = value;
    }
}

SIMULATOR_EXPORT int32_t IoServiceGetOutput(int32_t channel) {
    return InRange(channel, g_simulator.outputCount)
               ? g_simulator.outputs[static_cast<std::size_t>(channel)]
               : 0;
}

#ifndef SIMULATOR_WITHOUT_GET_INPUT
SIMULATOR_EXPORT int32_t IoServiceGetInput(int32_t channel) {
    return InRange(channel, g_simulator.inputCount)
               ? g_simulator.inputs[static_cast<std::size_t>(channel)]
               : 0;
}
#endif

SIMULATOR_EXPORT void SimulatorSetCounts(int32_t inputs, int32_t outputs) {
    g_simulator.inputCount = Clamp(inputs);
    g_simulator.outputCount = Clamp(outputs);
}

SIMULATOR_EXPORT void SimulatorSetInput(int32_t channel, int32_t value) {
    if (channel >= 0 && channel < SIMULATOR_CHANNELS) {
        g_simulator.inputs[static_cast<std::size_t>(channel)] = value;
    }
}

SIMULATOR_EXPORT int32_t SimulatorOutput(int32_t channel) {
    return channel >= 0 && channel < SIMULATOR_CHANNELS
               ? g_simulator.outputs[static_cast<std::size_t>(channel)]
               : 0;
}

SIMULATOR_EXPORT void SimulatorSetOpenResult(int32_t result) {
    g_simulator.openResult = result;
}

SIMULATOR_EXPORT void SimulatorForceState(int32_t state) {
    g_simulator.forcedState = state;
}

SIMULATOR_EXPORT void SimulatorSetName(const char* name) {
    g_simulator.name = name != nullptr ? name : "";
}

SIMULATOR_EXPORT void SimulatorGetRecord(SimulatorRecord* record) {
    if (record != nullptr) {
        *record = g_simulator.record;
    }
}

SIMULATOR_EXPORT void SimulatorReset(void) {
    g_simulator = Simulator{};
}
