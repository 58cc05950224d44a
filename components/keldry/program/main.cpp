// The program keldry: the data-store server's local COM server.
#include <string>
#include <vector>

#include "base/crash_guard.h"
#include "components/keldry/keldry_server.h"

int main(int argc, char** argv) {
    const CrashGuard guard("Keldry");
    return RunKeldry(std::vector<std::string>(argv + 1, argv + argc));
}
