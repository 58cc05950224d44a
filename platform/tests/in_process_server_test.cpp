// The in-process half of the COM layer with a real library: the test class
// registered with moltrane-regsvr, created by ProgID and class id, kept
// loaded while an object or a lock lives and gone from the process after the
// free step; and what the loader refuses before anything is loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com_class_registry.h"
#include "platform/com_in_process.h"
#include "platform/shared_object.h"
#include "platform/tests/fixtures/test_class_library.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/shell_output.h"
#include "platform/tests/support/temp_folder.h"

namespace {

using platform::ComClassInfo;
using platform::ComClassRegistry;
using platform::ComInProcessLoader;

// The kernel names the file behind each mapping in /proc/self/maps, so a substring match on the
// path is enough. A bare file name such as libcopy.so therefore matches in whatever folder it
// lies. A maps file that cannot be read counts as not mapped.
bool MappedInThisProcess(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(path) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The library's own answer, asked without keeping it loaded.
HRESULT CanUnloadNow(const char* path) {
    // RTLD_NOLOAD yields a handle only for a library that is already loaded, so asking never
    // brings it in. The handle still adds a reference; without the dlclose below, the library
    // would stay mapped after the loader frees it.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return E_FAIL;
    }
    auto function = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
    // Called while the handle is still held, since the code behind the pointer may be gone after
    // dlclose. E_FAIL stands apart from the two real answers, S_OK (may go) and S_FALSE (still in
    // use).
    const HRESULT result = function != nullptr ? function() : E_FAIL;
    ::dlclose(handle);
    return result;
}

// Runs the tool as a child process with stderr joined to stdout, so that error texts can be
// searched in `output`. The result is the tool's exit code.
int RegSvr(const std::string& arguments, std::string* output = nullptr) {
    int status = -1;
    const std::string text =
        ShellOutput(std::string(MOLTRANE_REGSVR) + " " + arguments + " 2>&1", &status);
    if (output != nullptr) {
        *output = text;
    }
    // A tool ended by a signal has no exit code and gives -1, which matches none of the codes 0, 1
    // and 2 that the tests expect. The initial status of -1 does not count as a normal exit
    // either.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Points XDG_DATA_HOME at a temporary folder, so the tool, which inherits the environment, and the
// loader in this process share a class registry that belongs to one test alone.
class InProcServer : public ::testing::Test {
protected:
    void SetUp() override { m_bus.Unset(); }

    std::vector<std::string> ClassFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        // With the error_code overload a class folder that does not exist gives an empty list
        // instead of an exception. The order of entries is unspecified, which is no matter for
        // lists of one name or none.
        for (const auto& entry : std::filesystem::directory_iterator(m_classes, error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Hands the caller one reference to release. The check is an EXPECT because a function that
    // returns a value cannot use ASSERT, so null can come back and callers test for it.
    ITestCounter* Create(std::string_view name) {
        void* object = nullptr;
        const HRESULT result = m_loader.CreateInstance(name, nullptr, IID_ITestCounter, &object);
        EXPECT_EQ(result, S_OK) << name << ": " << m_loader.GetLastError();
        return static_cast<ITestCounter*>(object);
    }

    // A copy of a library in a folder of the test's, with `mode` on the folder.
    std::string CopyLibrary(const char* from, const std::string& folder, mode_t mode) {
        const std::string place = m_folder.Path(folder);
        std::filesystem::create_directories(place);
        // Each copy has the same file name, so one search of the memory map for libcopy.so covers
        // them all.
        const std::string to = place + "/libcopy.so";
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        ::chmod(place.c_str(), mode);
        return to;
    }

    // Writes the record straight into the registry, without the tool, so that locations the loader
    // must refuse can be registered at all. A failing ASSERT leaves only this helper, not the test
    // that called it.
    void RegisterAt(const std::string& classId, const std::string& progId,
                    const std::string& location) {
        ComClassInfo info;
        info.classId = classId;
        info.progId = progId;
        info.kind = platform::ComServerKind::InProcess;
        info.location = location;
        ASSERT_TRUE(ComClassRegistry(m_classes).Register(info).ok());
    }

    // Declared first because m_data and m_classes read its path while they are built. Destruction
    // runs backwards: the loader goes first, then the environment is restored, then the folder
    // goes.
    TempFolder m_folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", m_folder.Root()};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    std::string m_classes = m_folder.Root() + "/moltrane/classes";
    ComInProcessLoader m_loader{false};
};

// One loader follows the library through its whole life: two objects, then only a lock, then
// nothing. The loaded count stays at 1 until the last of these is gone and then drops to 0.
TEST_F(InProcServer, RegisteredByTheToolCreatedAndUnloadedOnlyWhenNothingOfItLives) {
    std::string output;
    ASSERT_EQ(RegSvr(MOLTRANE_TEST_CLASS_LIBRARY, &output), 0) << output;
    ASSERT_EQ(ClassFiles(), std::vector<std::string>{std::string(CLSID_TestCounter) + ".class"});
    const auto info = ComClassRegistry(m_classes).FindByProgId(kTestCounterIndependentProgId);
    ASSERT_TRUE(info.has_value());
    // The record holds the resolved absolute path, whatever form the tool was given. The same
    // string later finds the library with dlopen and in the memory map.
    EXPECT_EQ(info->location, std::filesystem::canonical(MOLTRANE_TEST_CLASS_LIBRARY).string());
    EXPECT_EQ(info->kind, platform::ComServerKind::InProcess);
    EXPECT_EQ(info->curVer, kTestCounterProgId);

    ITestCounter* byProgId = Create(kTestCounterIndependentProgId);
    // The class id goes through the same entry point as the ProgID. The loaded count of 1 below
    // shows that the second creation reused the library.
    ITestCounter* byClassId = Create("{6b1f5e2a-0000-4000-8000-0000000000c0}");
    ASSERT_NE(byProgId, nullptr);
    ASSERT_NE(byClassId, nullptr);
    // A counter shared by the two objects would make the second call answer 2.
    EXPECT_EQ(byProgId->Next(), 1);
    EXPECT_EQ(byClassId->Next(), 1); // two objects of one library
    EXPECT_EQ(m_loader.GetLoadedCount(), 1U);
    const std::string path = info->location;
    EXPECT_EQ(CanUnloadNow(path.c_str()), S_FALSE);

    // A lock on the factory keeps it too, with no object left.
    void* factoryObject = nullptr;
    {
        // The loader already has the library, so this finds it. Giving the handle back before the
        // factory is used is fine, because the loader's own reference keeps the code mapped.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto getClassObject =
            reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
        ASSERT_EQ(getClassObject(std::string(CLSID_TestCounter).c_str(),
                                 std::string(IID_IClassFactory).c_str(), &factoryObject),
                  S_OK);
        ::dlclose(handle);
    }
    auto* factory = static_cast<IClassFactory*>(factoryObject);
    // The lock is taken before the factory and both objects are released, so from then on it is
    // the only thing that keeps the library in use.
    ASSERT_EQ(factory->LockServer(true), S_OK);
    factory->Release();
    byProgId->Release();
    byClassId->Release();
    EXPECT_EQ(CanUnloadNow(path.c_str()), S_FALSE);
    m_loader.FreeUnusedLibraries();
    EXPECT_EQ(m_loader.GetLoadedCount(), 1U);
    EXPECT_TRUE(MappedInThisProcess(path));

    {
        // The first factory has been released, so a second one is fetched to undo the lock. This
        // works because the lock counts for the library, not for the factory that took it.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto getClassObject =
            reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
        ASSERT_EQ(getClassObject(std::string(CLSID_TestCounter).c_str(),
                                 std::string(IID_IClassFactory).c_str(), &factoryObject),
                  S_OK);
        ::dlclose(handle);
    }
    factory = static_cast<IClassFactory*>(factoryObject);
    ASSERT_EQ(factory->LockServer(false), S_OK);
    factory->Release();
    EXPECT_EQ(CanUnloadNow(path.c_str()), S_OK);
    m_loader.FreeUnusedLibraries();
    // The count is the loader's own bookkeeping; the memory map is the proof. A handle left open
    // anywhere above would keep the library mapped even with a count of 0.
    EXPECT_EQ(m_loader.GetLoadedCount(), 0U);
    EXPECT_FALSE(MappedInThisProcess(path));

    ASSERT_EQ(RegSvr(std::string("-u ") + MOLTRANE_TEST_CLASS_LIBRARY, &output), 0) << output;
    EXPECT_TRUE(ClassFiles().empty());
    void* object = nullptr;
    // The same loader created this class before, so the failure shows that it does not go on
    // answering from that earlier success.
    EXPECT_EQ(m_loader.CreateInstance(kTestCounterProgId, nullptr, IID_ITestCounter, &object),
              REGDB_E_CLASSNOTREG);
}

// Exit code 2 stands for a missing argument or a library that cannot be used, 1 for a usable
// library whose registration fails.
TEST_F(InProcServer, TheToolSaysWhatWentWrong) {
    std::string output;
    EXPECT_EQ(RegSvr("", &output), 2);
    EXPECT_NE(output.find("Usage: moltrane-regsvr"), std::string::npos);
    EXPECT_EQ(RegSvr(m_folder.Path("missing.so"), &output), 2);
    EXPECT_NE(output.find("cannot be found"), std::string::npos) << output;
    EXPECT_EQ(RegSvr(MOLTRANE_NO_FACTORY_LIBRARY, &output), 2);
    EXPECT_NE(output.find("does not export DllGetClassObject"), std::string::npos) << output;
    // The class folder cannot be made: a file stands where it would go.
    std::ofstream(m_folder.Path("moltrane")) << "in the way";
    EXPECT_EQ(RegSvr(MOLTRANE_TEST_CLASS_LIBRARY, &output), 1);
    EXPECT_NE(output.find("0x80040201"), std::string::npos) << output;
}

TEST_F(InProcServer, RefusedBeforeAnythingIsLoaded) {
    const std::string truncated = CopyLibrary(MOLTRANE_TEST_CLASS_LIBRARY, "truncated", 0700);
    // The start of the file survives, so it still begins like a library. Touching mapped pages
    // beyond the end of a shortened file raises SIGBUS, which is why the damage has to be found
    // before loading.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    const std::string open = CopyLibrary(MOLTRANE_TEST_CLASS_LIBRARY, "open", 0777);
    // The folder stays at 0700 and only the file gets 0775, so the refusal can come from nothing
    // but the file's own mode.
    const std::string groupWritable = CopyLibrary(MOLTRANE_TEST_CLASS_LIBRARY, "group", 0700);
    ::chmod(groupWritable.c_str(), 0775);

    struct Case {
        const char* what;
        std::string location;
        HRESULT result;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a library without DllGetClassObject", MOLTRANE_NO_FACTORY_LIBRARY, E_FAIL,
         "does not export DllGetClassObject"},
        {"a truncated library", truncated, E_FAIL, "damaged"},
        {"a library in a world-writable folder", open, E_FAIL, "writable by every user"},
        {"a library its group can write", groupWritable, E_FAIL, "writable by its group"},
        {"a relative location", "libcopy.so", E_FAIL, "not an absolute path"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The class id takes n before the increment and the ProgID after it: the first case is
        // ...0100 with Refused.Case.1, the fifth ...0104 with Refused.Case.5. One digit completes
        // the twelve of the last group, so this numbering holds for ten cases at most.
        const std::string classId =
            "{00000000-0000-4000-8000-00000000010" + std::to_string(n) + "}";
        const std::string progId = "Refused.Case." + std::to_string(++n);
        RegisterAt(classId, progId, c.location);
        void* object = nullptr;
        EXPECT_EQ(m_loader.CreateInstance(progId, nullptr, IID_IUnknown, &object), c.result)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
        EXPECT_NE(m_loader.GetLastError().find(c.says), std::string::npos)
            << c.what << ": " << m_loader.GetLastError();
    }
    EXPECT_EQ(m_loader.GetLoadedCount(), 0U);
    EXPECT_FALSE(MappedInThisProcess("libcopy.so"));

    // A class file that others can write names nothing, with the reason.
    ASSERT_EQ(RegSvr(MOLTRANE_TEST_CLASS_LIBRARY), 0);
    const std::string classFile = m_classes + "/" + std::string(CLSID_TestCounter) + ".class";
    ::chmod(classFile.c_str(), 0666);
    void* object = nullptr;
    // The result is the same as for a class that was never registered; only the error text tells
    // that a record exists and why it is ignored.
    EXPECT_EQ(m_loader.CreateInstance(kTestCounterProgId, nullptr, IID_ITestCounter, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_NE(m_loader.GetLastError().find("writable by every user"), std::string::npos)
        << m_loader.GetLastError();
    ::chmod(classFile.c_str(), 0644);
    ::chmod(m_classes.c_str(), 0777);
    // The file has its proper mode again, so the folder is now the only reason: whoever can write
    // there could put another file in its place.
    EXPECT_EQ(m_loader.CreateInstance(CLSID_TestCounter, nullptr, IID_ITestCounter, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_NE(m_loader.GetLastError().find("its folder"), std::string::npos)
        << m_loader.GetLastError();
    ::chmod(m_classes.c_str(), 0755);
    // The last group has eleven digits instead of twelve. The text in braces is reported as a
    // malformed class id, not as an unknown class.
    EXPECT_EQ(m_loader.CreateInstance("{6B1F5E2A-0000-4000-8000-0000000000C}", nullptr,
                                      IID_ITestCounter, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_NE(m_loader.GetLastError().find("is no class id"), std::string::npos)
        << m_loader.GetLastError();
    EXPECT_FALSE(MappedInThisProcess(MOLTRANE_TEST_CLASS_LIBRARY));
}

} // namespace
