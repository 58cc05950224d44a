/*
 * Gives each test a temporary folder holding its own copy of the library, and reaches the library
 * and its simulated plug-ins through function pointers found with dlsym. A test first fills the
 * folder with plug-ins and configuration, may then open a plug-in to preset it, and loads the
 * library last. Both sides open a plug-in by the same path, so what a test sets through
 * SimulatorControl is what the manager meets. A file that cannot be copied, opened or bound ends
 * in an exception.
 */
#include "iomanager/tests/support/pivdex_copy.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace pivdex_test {

namespace {

void* Resolve(void* handle, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("symbol missing: ") + name);
    }
    return symbol;
}

// Proc is deduced from the destination pointer, so the cast follows the field's declared type.
// Nothing checks that the exported name belongs to that type: name and field must be paired by
// hand.
template <typename Proc> void Bind(void* handle, const char* name, Proc& proc) {
    proc = reinterpret_cast<Proc>(Resolve(handle, name));
}

} // namespace

std::filesystem::path BuiltLibrary() {
    return PIVDEX_LIBRARY_FILE;
}
std::filesystem::path BuiltSimulator() {
    return SIMULATOR_FILE;
}
std::filesystem::path BuiltIncompleteSimulator() {
    return INCOMPLETE_SIMULATOR_FILE;
}
std::filesystem::path BuiltNotAService() {
    return NOT_A_SERVICE_FILE;
}

SimulatorControl::SimulatorControl(const std::filesystem::path& file) {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // names out of global lookup, which matters because every simulator copy exports the same
    // ones.
    m_handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* error = ::dlerror();
        throw std::runtime_error(error != nullptr ? error : "dlopen failed");
    }
    // One missing export throws, so an object built from a file has all its pointers set. The
    // simulator built without IoServiceGetInput still passes, as only test entry points are bound.
    Bind(m_handle, "SimulatorSetCounts", SetCounts);
    Bind(m_handle, "SimulatorSetInput", SetInput);
    Bind(m_handle, "SimulatorOutput", Output);
    Bind(m_handle, "SimulatorSetOpenResult", SetOpenResult);
    Bind(m_handle, "SimulatorForceState", ForceState);
    Bind(m_handle, "SimulatorSetName", SetName);
    Bind(m_handle, "SimulatorGetRecord", GetRecordProc);
    Bind(m_handle, "SimulatorReset", Reset);
    Bind(m_handle, "SimulatorHoldConfig", HoldConfig);
    Bind(m_handle, "SimulatorWaitForConfig", WaitForConfig);
    Bind(m_handle, "SimulatorEndConfig", EndConfig);
    Bind(m_handle, "SimulatorStartCallbacks", StartCallbacks);
    Bind(m_handle, "SimulatorStopCallbacks", StopCallbacks);
    Bind(m_handle, "SimulatorWaitForCallbacks", WaitForCallbacks);
    Bind(m_handle, "SimulatorThrowFromInput", ThrowFromInput);
    Bind(m_handle, "SimulatorCallFromConfig", CallFromConfig);
}

// The member initializers have already made m_handle null, so the assignment finds nothing to
// close.
SimulatorControl::SimulatorControl(SimulatorControl&& other) noexcept {
    *this = std::move(other);
}

SimulatorControl& SimulatorControl::operator=(SimulatorControl&& other) noexcept {
    if (this != &other) {
        if (m_handle != nullptr) {
            ::dlclose(m_handle);
        }
        // Emptying the source leaves one owner of the handle, so dlclose runs once for it. The
        // source keeps its function pointers, which hold only while the file stays loaded.
        m_handle = std::exchange(other.m_handle, nullptr);
        SetCounts = other.SetCounts;
        SetInput = other.SetInput;
        Output = other.Output;
        SetOpenResult = other.SetOpenResult;
        ForceState = other.ForceState;
        SetName = other.SetName;
        GetRecordProc = other.GetRecordProc;
        Reset = other.Reset;
        HoldConfig = other.HoldConfig;
        WaitForConfig = other.WaitForConfig;
        EndConfig = other.EndConfig;
        StartCallbacks = other.StartCallbacks;
        StopCallbacks = other.StopCallbacks;
        WaitForCallbacks = other.WaitForCallbacks;
        ThrowFromInput = other.ThrowFromInput;
        CallFromConfig = other.CallFromConfig;
    }
    return *this;
}

SimulatorControl::~SimulatorControl() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
    }
}

// Returns a snapshot that later calls do not change. The object must come from a file: a
// default-constructed one has a null GetRecordProc.
SimulatorRecord SimulatorControl::Record() const {
    SimulatorRecord record{};
    GetRecordProc(&record);
    return record;
}

PivdexCopy::PivdexCopy() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "pivdex-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_folder = pattern;
    std::filesystem::copy_file(BuiltLibrary(), m_folder / "libpivdex.so");
}

PivdexCopy::~PivdexCopy() {
    // Close is set only between Load and UnloadInChild, so a copy that was never loaded skips the
    // call.
    if (m_exports.Close != nullptr) {
        m_exports.Close(); // the plug-ins unload now, the library at exit
    }
    // The overload with an error code does not throw on a file system error, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void PivdexCopy::AddSimulator(const std::string& name) {
    AddFile(name + ".IOS", BuiltSimulator());
}

void PivdexCopy::AddFile(const std::string& fileName, const std::filesystem::path& source) {
    std::filesystem::copy_file(source, m_folder / fileName,
                               std::filesystem::copy_options::overwrite_existing);
}

void PivdexCopy::WriteFile(const std::string& fileName, const std::string& contents) {
    std::ofstream file(m_folder / fileName, std::ios::binary | std::ios::trunc);
    file << contents;
    // The flush brings a buffered write error to light here; a failed open shows up in the same
    // test.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + fileName);
    }
}

SimulatorControl PivdexCopy::Simulator(const std::string& name) const {
    return SimulatorControl(m_folder / (name + ".IOS"));
}

const PivdexExports& PivdexCopy::Load() {
    // The handle is kept even if a later Bind throws, so another Load after such a failure ends
    // here too.
    if (m_library != nullptr) {
        throw std::logic_error("the library copy is loaded already");
    }
    const std::filesystem::path library = m_folder / "libpivdex.so";
    m_library = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) {
        const char* error = ::dlerror();
        throw std::runtime_error(error != nullptr ? error : "dlopen failed");
    }
    // Filled in place: the returned reference stays valid as long as this object, and Exports
    // gives the same struct.
    PivdexExports& e = m_exports;
    Bind(m_library, "PivdexOpen", e.Open);
    Bind(m_library, "PivdexClose", e.Close);
    Bind(m_library, "PivdexState", e.State);
    Bind(m_library, "PivdexGetInput", e.GetInput);
    Bind(m_library, "PivdexGetOutput", e.GetOutput);
    Bind(m_library, "PivdexSetOutput", e.SetOutput);
    Bind(m_library, "PivdexSetOutputImpulse", e.SetOutputImpulse);
    Bind(m_library, "ImpulseTimerProc", e.ImpulseTimerProc);
    Bind(m_library, "PivdexIsInputAvailable", e.IsInputAvailable);
    Bind(m_library, "PivdexIsOutputAvailable", e.IsOutputAvailable);
    Bind(m_library, "PivdexGetFirstService", e.GetFirstService);
    Bind(m_library, "PivdexGetNextService", e.GetNextService);
    Bind(m_library, "PivdexServiceGetName", e.ServiceGetName);
    Bind(m_library, "PivdexServiceGetNumberInputs", e.ServiceGetNumberInputs);
    Bind(m_library, "PivdexServiceGetNumberOutputs", e.ServiceGetNumberOutputs);
    Bind(m_library, "PivdexServiceGetInfo", e.ServiceGetInfo);
    Bind(m_library, "PivdexServiceConfig", e.ServiceConfig);
    Bind(m_library, "PivdexServiceOpen", e.ServiceOpen);
    Bind(m_library, "PivdexServiceClose", e.ServiceClose);
    Bind(m_library, "PivdexServiceState", e.ServiceState);
    Bind(m_library, "PivdexConfig", e.Config);
    Bind(m_library, "PivdexInstall", e.Install);
    Bind(m_library, "PivdexServiceInstalled", e.ServiceInstalled);
    Bind(m_library, "PivdexUninstall", e.Uninstall);
    Bind(m_library, "PivdexTestingSetSystemLogPath", e.SetSystemLogPath);
    return m_exports;
}

void PivdexCopy::UnloadInChild() {
    if (m_library != nullptr) {
        ::dlclose(m_library);
        // With the exports cleared as well, the destructor does not call Close at an address that
        // may no longer be mapped.
        m_library = nullptr;
        m_exports = {};
    }
}

} // namespace pivdex_test
