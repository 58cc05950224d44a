// A private copy of libpivdex.so in a temporary folder of its own, with its
// configuration file and plug-in files beside it, loaded with dlopen. The
// library finds its folder the way it does in production (the folder of the
// loaded file), so each test gets its own QORV.CFG and plug-ins, and loading
// the copy is the library's real load.
//
// A copy stays loaded until the process ends: the live-object registry of
// the platform layer inside it is never freed (objects with static storage
// may leave it during exit), so unloading would leak it. Tests of the unload
// itself run in a child process (UnloadInChild).
#pragma once

#include <filesystem>
#include <string>

#include "iomanager/pivdex.h"
#include "iomanager/pivdex_testing.h"
#include "iomanager/tests/support/simulated_io_service.h"

namespace pivdex_test {

// The exports of one loaded copy.
struct PivdexExports {
    decltype(&::PivdexOpen) Open = nullptr;
    decltype(&::PivdexClose) Close = nullptr;
    decltype(&::PivdexState) State = nullptr;
    decltype(&::PivdexGetInput) GetInput = nullptr;
    decltype(&::PivdexGetOutput) GetOutput = nullptr;
    decltype(&::PivdexSetOutput) SetOutput = nullptr;
    decltype(&::PivdexSetOutputImpulse) SetOutputImpulse = nullptr;
    decltype(&::ImpulseTimerProc) ImpulseTimerProc = nullptr;
    decltype(&::PivdexIsInputAvailable) IsInputAvailable = nullptr;
    decltype(&::PivdexIsOutputAvailable) IsOutputAvailable = nullptr;
    decltype(&::PivdexGetFirstService) GetFirstService = nullptr;
    decltype(&::PivdexGetNextService) GetNextService = nullptr;
    decltype(&::PivdexServiceGetName) ServiceGetName = nullptr;
    decltype(&::PivdexServiceGetNumberInputs) ServiceGetNumberInputs = nullptr;
    decltype(&::PivdexServiceGetNumberOutputs) ServiceGetNumberOutputs = nullptr;
    decltype(&::PivdexServiceGetInfo) ServiceGetInfo = nullptr;
    decltype(&::PivdexServiceConfig) ServiceConfig = nullptr;
    decltype(&::PivdexServiceOpen) ServiceOpen = nullptr;
    decltype(&::PivdexServiceClose) ServiceClose = nullptr;
    decltype(&::PivdexServiceState) ServiceState = nullptr;
    decltype(&::PivdexConfig) Config = nullptr;
    decltype(&::PivdexInstall) Install = nullptr;
    decltype(&::PivdexServiceInstalled) ServiceInstalled = nullptr;
    decltype(&::PivdexUninstall) Uninstall = nullptr;
    decltype(&::PivdexTestingSetSystemLogPath) SetSystemLogPath = nullptr;
};

// The test entry points of one loaded simulator file.
class SimulatorControl {
public:
    SimulatorControl() = default;
    explicit SimulatorControl(const std::filesystem::path& file);
    SimulatorControl(SimulatorControl&& other) noexcept;
    SimulatorControl& operator=(SimulatorControl&& other) noexcept;
    SimulatorControl(const SimulatorControl&) = delete;
    SimulatorControl& operator=(const SimulatorControl&) = delete;
    ~SimulatorControl();

    SimulatorSetCountsProc SetCounts = nullptr;
    SimulatorSetInputProc SetInput = nullptr;
    SimulatorOutputProc Output = nullptr;
    SimulatorSetOpenResultProc SetOpenResult = nullptr;
    SimulatorForceStateProc ForceState = nullptr;
    SimulatorSetNameProc SetName = nullptr;
    SimulatorGetRecordProc GetRecordProc = nullptr;
    SimulatorResetProc Reset = nullptr;
    SimulatorHoldConfigProc HoldConfig = nullptr;
    SimulatorWaitForConfigProc WaitForConfig = nullptr;
    SimulatorEndConfigProc EndConfig = nullptr;
    SimulatorStartCallbacksProc StartCallbacks = nullptr;
    SimulatorStopCallbacksProc StopCallbacks = nullptr;
    SimulatorWaitForCallbacksProc WaitForCallbacks = nullptr;
    SimulatorThrowFromInputProc ThrowFromInput = nullptr;
    SimulatorCallFromConfigProc CallFromConfig = nullptr;

    [[nodiscard]] SimulatorRecord Record() const;

private:
    void* m_handle = nullptr;
};

class PivdexCopy {
public:
    PivdexCopy();
    PivdexCopy(const PivdexCopy&) = delete;
    PivdexCopy& operator=(const PivdexCopy&) = delete;
    ~PivdexCopy();

    [[nodiscard]] const std::filesystem::path& Folder() const { return m_folder; }

    // Places a copy of the simulator (or of another file) as NAME.IOS.
    void AddSimulator(const std::string& name);
    void AddFile(const std::string& fileName, const std::filesystem::path& source);
    void WriteFile(const std::string& fileName, const std::string& contents);
    // Writes QORV.CFG with these lines (the section line included).
    void WriteConfiguration(const std::string& contents) { WriteFile("QORV.CFG", contents); }

    // Loads the simulator file NAME.IOS of this folder for the test's control;
    // the manager's later load of the same file shares this instance.
    [[nodiscard]] SimulatorControl Simulator(const std::string& name) const;

    // Loads the library copy, which reads QORV.CFG; once per copy.
    const PivdexExports& Load();
    // Unloads the copy for good; only in a child process that ends with _exit.
    void UnloadInChild();
    [[nodiscard]] const PivdexExports& Exports() const { return m_exports; }

private:
    std::filesystem::path m_folder;
    void* m_library = nullptr;
    PivdexExports m_exports;
};

// Where the build left the files the tests copy.
[[nodiscard]] std::filesystem::path BuiltLibrary();
[[nodiscard]] std::filesystem::path BuiltSimulator();
[[nodiscard]] std::filesystem::path BuiltIncompleteSimulator();
[[nodiscard]] std::filesystem::path BuiltNotAService();

} // namespace pivdex_test
