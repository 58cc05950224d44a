// moltrane-regsvr [-u] LIBRARY: opens an in-process server library with the
// COM layer's checks and calls its DllRegisterServer (or, with -u,
// DllUnregisterServer). The classes go to the user's class folder, or the
// system's with MOLTRANE_BUS=system (the install step of the service).
// Exit status: 0 done, 1 the library's export failed, 2 the call was wrong
// or the library was refused.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com_in_process.h"

namespace {

constexpr const char* kUsage =
    "Usage: moltrane-regsvr [-u] LIBRARY\n"
    "Registers the COM classes of an in-process server library in the class folder;\n"
    "-u removes them. MOLTRANE_BUS=system chooses the system's class folder.\n";

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-u" || argument == "--unregister") {
            unregister = true;
        } else if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (library.empty() && !argument.empty() && argument.front() != '-') {
            library = argument;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (library.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(library.c_str(), nullptr),
                                                           &std::free);
    if (real == nullptr) {
        std::fprintf(stderr, "moltrane-regsvr: %s cannot be found\n", library.c_str());
        return 2;
    }
    auto loaded = platform::ComInProcessLibrary::Load(real.get());
    if (!loaded) {
        std::fprintf(stderr, "moltrane-regsvr: %s\n", loaded.error().c_str());
        return 2;
    }
    const HRESULT result =
        unregister ? loaded.value()->UnregisterServer() : loaded.value()->RegisterServer();
    if (FAILED(result)) {
        std::fprintf(stderr, "moltrane-regsvr: %s of %s failed with 0x%08X\n",
                     unregister ? "DllUnregisterServer" : "DllRegisterServer", real.get(),
                     static_cast<unsigned>(result));
        return 1;
    }
    std::printf("moltrane-regsvr: %s %s\n", unregister ? "unregistered" : "registered", real.get());
    return 0;
}
