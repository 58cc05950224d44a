// fax_modem_simulator: a fax modem of class 1, 2 or 2.0 on a pty, with its
// receiving terminal at the far end (server/lines/tests/support/fax_modem.h),
// for a server started by hand or by an end-to-end test. It prints
// "PTY <path>" once the pty is open, then "FAX <n> <bytes>" for each page it
// received, and runs until SIGINT or SIGTERM. Options:
//   --class 1|2|2.0    the one fax class the modem takes (default 1)
//   --page FILE        each page received is written to FILE (T.4 coded)
//   --log FILE         the page lines also appended to FILE
//   --link PATH        a symbolic link to the pty
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "server/lines/tests/support/fax_modem.h"

namespace {

constexpr const char* kUsage = "usage: fax_modem_simulator [--class 1|2|2.0] [--page FILE] "
                               "[--log FILE] [--link PATH]\n"
                               "Prints \"PTY <path>\", then per page: FAX <n> <bytes>\n";

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

} // namespace

int main(int argc, char** argv) {
    std::string faxClass = "1";
    std::string pagePath;
    std::string logPath;
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << "fax_modem_simulator: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--class" && (value == "1" || value == "2" || value == "2.0")) {
            faxClass = value;
        } else if (arg == "--page") {
            pagePath = value;
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--link") {
            link = value;
        } else {
            std::cerr << "fax_modem_simulator: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    auto fax = std::make_shared<simulator::FaxModem>();
    fax->Sets().SetFaxClasses({"0", faxClass});
    simulator::PtyModemSimulator modem;
    if (!modem.IsRunning()) {
        std::cerr << "fax_modem_simulator: " << modem.Error() << "\n";
        return 1;
    }
    modem.SetExtension(fax);
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(modem.DevicePath().c_str(), link.c_str()) != 0) {
            std::cerr << "fax_modem_simulator: cannot link " << link << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::cout << "PTY " << modem.DevicePath() << std::endl;
    int printed = 0;
    while (!g_stop) {
        const int pages = fax->PagesReceived();
        if (pages > printed) {
            printed = pages;
            const std::string page = fax->Page();
            if (!pagePath.empty()) {
                std::ofstream(pagePath, std::ios::binary | std::ios::trunc) << page;
            }
            const std::string line =
                "FAX\t" + std::to_string(pages) + "\t" + std::to_string(page.size());
            std::cout << line << std::endl;
            if (!logPath.empty()) {
                std::ofstream(logPath, std::ios::app) << line << std::endl;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
    }
    return 0;
}
