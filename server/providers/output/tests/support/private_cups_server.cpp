/*
 * Sets up a scheduler of its own for printer tests and reads back what its queues write. The
 * constructor finds a free port, writes both configuration files, starts cupsd and polls its
 * socket; each failure leaves a reason in m_problem and returns early, so Problem() has to be read
 * before queues are added. Queues are created by running lpadmin over that socket with a PPD
 * generated here. Jobs arrive in the output files some time later, which is why WaitForOutput
 * polls. The page counter and the silent server stand apart and need no scheduler.
 */
#include "server/providers/output/tests/support/private_cups_server.h"

#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace output_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScheduler = "/usr/sbin/cupsd";
constexpr const char* kAdmin = "/usr/sbin/lpadmin";
constexpr const char* kTextToPdf = "/usr/lib/cups/filter/texttopdf";
// The pass-through filter of CUPS: it copies the job (uncompressed).
constexpr const char* kPassFilter = "gziptoany";

// A port on loopback that nothing listens on now, and a listener on it.
int ListenOnLoopback(int& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one;
    // getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With backlog 0 the port is only bound, which is enough to learn a free number; the silent
    // server passes 16 and really listens.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool CanConnect(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds, so the zero from the initialiser still
    // ends the path.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

// Returns the program's exit code, -1 when it does not start and -2 when Wait gives no exit, so
// only 0 is success.
int Run(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    platform::ChildSetup setup;
    setup.arguments = arguments;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        return -1;
    }
    const auto exit = child->Wait(timeout);
    return exit ? exit->exitCode : -2;
}

// A PPD of a generic device whose only filter lines are `filters`.
std::string Ppd(const std::string& model, const std::string& filters) {
    // The filters are pasted in as whole lines, so each must end with a newline or it would run
    // into *OpenUI. The page size 595 by 842 is A4 in points.
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
           "*Manufacturer: \"Test\"\n*Product: \"(" +
           model + ")\"\n*ModelName: \"" + model + "\"\n*ShortNickName: \"" + model +
           "\"\n*NickName: \"" + model +
           "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
           "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n" +
           filters +
           "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4/A4: \"\"\n"
           "*CloseUI: *PageSize\n*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n"
           "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n";
}

} // namespace

PrivateCupsServer::PrivateCupsServer() {
    if (::access(kScheduler, X_OK) != 0 || ::access(kAdmin, X_OK) != 0 ||
        ::access("/usr/bin/lp", X_OK) != 0) {
        m_problem = "cups and cups-client are not installed";
        return;
    }
    // The number stays in m_port, but the descriptor must be closed before cupsd starts, since
    // cupsd binds the same port.
    const int probe = ListenOnLoopback(m_port, 0);
    if (probe < 0) {
        m_problem = "no loopback port";
        return;
    }
    ::close(probe);
    // The filters run as the scheduler's user, who must reach the spool.
    ::chmod(m_folder.Root().c_str(), 0755);
    // All but ppd are named in cups-files.conf below.
    for (const char* sub : {"spool", "cache", "state", "log", "ppd"}) {
        std::filesystem::create_directory(m_folder.Path(sub));
    }
    const std::string& root = m_folder.Root();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // cupsd reads it. The socket serves lpadmin and the readiness check, the port serves clients
    // that use Host(). The policy asks for no login, so queues can be added without a password.
    std::ofstream(m_folder.Path("cupsd.conf"))
        << "Listen " << m_folder.Path("cups.sock") << "\nListen 127.0.0.1:" << m_port
        << "\nLogLevel warn\nWebInterface No\nBrowsing No\nMaxJobs 0\n"
           "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
           "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    // FileDevice Yes is what lets a queue use the file: address that AddQueue gives it.
    std::ofstream(m_folder.Path("cups-files.conf"))
        << "ServerRoot " << root << "\nRequestRoot " << root << "/spool\nCacheDir " << root
        << "/cache\nStateDir " << root << "/state\nTempDir " << root << "/spool\nErrorLog " << root
        << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
        << "/log/page_log\nPrintcap " << root << "/printcap\nFileDevice Yes\n";
    platform::ChildSetup setup;
    // With -f cupsd stays in the foreground, so the child held here is the scheduler itself and
    // its exit can be polled.
    setup.arguments = {kScheduler, "-f",
                       "-c",       m_folder.Path("cupsd.conf"),
                       "-s",       m_folder.Path("cups-files.conf")};
    setup.ownProcessGroup = true;
    auto scheduler = platform::ChildProcess::Start(setup);
    if (!scheduler) {
        m_problem = "cupsd does not start: " + scheduler.error();
        return;
    }
    m_scheduler = std::move(*scheduler);
    // 500 rounds of 20 ms give cupsd about ten seconds. If it exits earlier, the loop ends at once
    // and reports its error log.
    for (int i = 0; i < 500; ++i) {
        if (CanConnect(m_folder.Path("cups.sock"))) {
            return;
        }
        if (const auto exit = m_scheduler.Poll()) {
            m_problem = "cupsd ended with " + std::to_string(exit->exitCode) + ": " +
                        ReadFile(m_folder.Path("log/error_log"));
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    m_problem = "cupsd does not listen";
}

PrivateCupsServer::~PrivateCupsServer() {
    // The constructor may have returned before anything was started. SIGTERM gives cupsd five
    // seconds to end in order before it is killed; the folder is a member and goes only after this
    // body.
    if (m_scheduler.IsStarted()) {
        m_scheduler.Signal(SIGTERM);
        if (!m_scheduler.Wait(5000ms)) {
            (void)m_scheduler.Kill();
        }
    }
}

std::string PrivateCupsServer::Host() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string PrivateCupsServer::OutputPath(const std::string& name) const {
    return m_folder.Path(name);
}

bool PrivateCupsServer::AddQueue(const std::string& queue, const std::string& outputPath,
                                 const std::string& filters) {
    const std::string ppd = m_folder.Path(queue + ".ppd");
    std::ofstream(ppd) << Ppd(queue, filters);
    return Run({kAdmin, "-h", m_folder.Path("cups.sock"), "-p", queue, "-E", "-v",
                "file://" + outputPath, "-P", ppd},
               10000ms) == 0;
}

bool PrivateCupsServer::AddPassThroughQueue(const std::string& queue,
                                            const std::string& outputPath) {
    // Holds the tail of a filter line including its closing quote; the two lines below differ only
    // in the source type put in front.
    const std::string pass = std::string(" application/vnd.cups-raw 0 ") + kPassFilter + "\"\n";
    return AddQueue(queue, outputPath,
                    "*cupsFilter2: \"text/plain" + pass +
                        "*cupsFilter2: \"application/octet-stream" + pass);
}

bool PrivateCupsServer::AddPdfQueue(const std::string& queue, const std::string& outputPath) {
    // Checked first, so false can mean a missing filter as well as a failed lpadmin.
    if (::access(kTextToPdf, X_OK) != 0) {
        return false;
    }
    return AddQueue(queue, outputPath,
                    "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n");
}

std::string PrivateCupsServer::WaitForOutput(const std::string& path, std::size_t size,
                                             std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        text = ReadFile(path);
        if (text.size() >= size) {
            // Waits a little and reads again, so that bytes beyond the expected size show up in
            // the result too.
            std::this_thread::sleep_for(100ms);
            return ReadFile(path);
        }
        std::this_thread::sleep_for(20ms);
    }
    return text;
}

int PdfPageCount(const std::string& path) {
    // The output goes to a file in memory, so pdfinfo cannot block on a full pipe while this
    // function waits for its exit.
    platform::UniqueFd output(::memfd_create("pdfinfo", MFD_CLOEXEC));
    platform::ChildSetup setup;
    setup.arguments = {"/usr/bin/pdfinfo", path};
    setup.standardOutput = output.Get();
    auto child = platform::ChildProcess::Start(setup);
    if (!output || !child) {
        return -1;
    }
    const auto exit = child->Wait(10000ms);
    if (!exit || exit->exitCode != 0) {
        return -1;
    }
    char buffer[4096] = {};
    // Reads from offset 0 explicitly, because the child shares the file position and has moved it
    // to the end.
    const ssize_t n = ::pread(output.Get(), buffer, sizeof buffer - 1, 0);
    const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t at = text.find("Pages:");
    // Skips the six characters of "Pages:"; atoi passes over the blanks before the number.
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
}

SilentPrintServer::SilentPrintServer() {
    // Nothing here calls accept: the kernel completes connections into the queue, so a client
    // connects and then waits for an answer.
    m_fd = ListenOnLoopback(m_port, 16);
}

SilentPrintServer::~SilentPrintServer() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string SilentPrintServer::Host() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

} // namespace output_test
