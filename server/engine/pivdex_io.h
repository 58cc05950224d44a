// The engine's I/O manager over Pivdex: digital inputs and outputs by their
// 0-based number over all I/O services. It calls Pivdex through a table of
// its exports, by default those of the library the process links; a test
// hands the exports of a private copy of the library that it loaded with
// its own configuration and plug-ins.
#pragma once

#include <cstdint>

#include "iomanager/pivdex.h"
#include "server/engine/idle_step_neighbours.h"

struct PivdexEntryPoints {
    decltype(&::PivdexState) state = &::PivdexState;
    decltype(&::PivdexOpen) open = &::PivdexOpen;
    decltype(&::PivdexClose) close = &::PivdexClose;
    decltype(&::PivdexGetInput) getInput = &::PivdexGetInput;
    decltype(&::PivdexGetOutput) getOutput = &::PivdexGetOutput;
    decltype(&::PivdexSetOutput) setOutput = &::PivdexSetOutput;
    decltype(&::PivdexSetOutputImpulse) setOutputImpulse = &::PivdexSetOutputImpulse;
    decltype(&::ImpulseTimerProc) impulseTimerProc = &::ImpulseTimerProc;
    decltype(&::PivdexIsOutputAvailable) isOutputAvailable = &::PivdexIsOutputAvailable;
    decltype(&::PivdexGetFirstService) getFirstService = &::PivdexGetFirstService;
    decltype(&::PivdexGetNextService) getNextService = &::PivdexGetNextService;
    decltype(&::PivdexServiceGetNumberOutputs) serviceGetNumberOutputs =
        &::PivdexServiceGetNumberOutputs;
    // The manager's own settings dialog, for the setup commands.
    decltype(&::PivdexConfig) config = &::PivdexConfig;
};

class PivdexIoManager : public IEngineIoManager {
public:
    PivdexIoManager() = default;
    explicit PivdexIoManager(const PivdexEntryPoints& entries) : m_entries(entries) {}

    [[nodiscard]] std::int32_t GetState() override;
    std::int32_t Open() override;
    void Close() override;
    [[nodiscard]] std::int32_t GetInput(std::int32_t input) override;
    [[nodiscard]] bool IsOutputAvailable(std::int32_t output) override;
    [[nodiscard]] std::int32_t GetOutput(std::int32_t output) override;
    void SetOutput(std::int32_t output, std::int32_t value) override;
    void SetOutputImpulse(std::int32_t output, std::int32_t value,
                          std::uint32_t durationMs) override;
    void RunImpulseTimer() override;

private:
    PivdexEntryPoints m_entries;
};
