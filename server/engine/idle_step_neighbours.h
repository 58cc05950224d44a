// What the engine's idle step needs of its neighbours, each as a narrow
// interface: the I/O manager (Pivdex) for its watchdog and the shift by
// digital inputs, and the signal list of the setup for the evaluation of
// digital-input signals and of the cyclic signal expressions. The engine
// uses Pivdex itself unless it is handed another I/O manager; without a
// signal list nothing is evaluated.
#pragma once

#include <cstdint>
#include <string>

class IEngineIoManager {
public:
    virtual ~IEngineIoManager() = default;
    // PivdexState: 0 ready, 1 initialising, 2 inactive, 3 error.
    [[nodiscard]] virtual std::int32_t GetState() = 0;
    virtual std::int32_t Open() = 0;
    virtual void Close() = 0;
    // Digital input by its 0-based number; 0 when off or unmapped.
    [[nodiscard]] virtual std::int32_t GetInput(std::int32_t input) = 0;
    // Digital outputs by their 0-based number over all services; an I/O
    // manager without outputs has none available.
    [[nodiscard]] virtual bool IsOutputAvailable(std::int32_t /*output*/) { return false; }
    [[nodiscard]] virtual std::int32_t GetOutput(std::int32_t /*output*/) { return 0; }
    virtual void SetOutput(std::int32_t /*output*/, std::int32_t /*value*/) {}
    virtual void SetOutputImpulse(std::int32_t /*output*/, std::int32_t /*value*/,
                                  std::uint32_t /*durationMs*/) {}
    // The tick of the impulse timer, which ends the impulses whose time is
    // up; the idle step gives it on every call.
    virtual void RunImpulseTimer() {}
};

// The I/O manager of the process is Pivdex (pivdex_io.h).

// The setup's signal list (CSignalList of the call model) as the idle step
// drives it.
class IEngineSignals {
public:
    virtual ~IEngineSignals() = default;
    [[nodiscard]] virtual bool IsEmpty() = 0;
    // The signals of input kind 0 (digital inputs), against the empty text.
    virtual void ProcessDigitalInputs() = 0;
    // Evaluates the expression signals in turn for at most 50 ms, resuming
    // where the last call stopped; with `restart` a new round begins. True
    // while the round is unfinished.
    virtual bool EvaluateCyclic(bool restart) = 0;
    // The signals of `inputKind` against `text`; true when one fired.
    virtual bool ProcessInput(int /*inputKind*/, const std::string& /*text*/) { return false; }
};
