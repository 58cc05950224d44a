// The dovecot peer: its configuration, the mails, the start and the stop.
#include "server/mail/tests/support/dovecot_server.h"

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/unique_fd.h"

namespace {

const char* const kDovecot = "/usr/sbin/dovecot";
// The macro must be a string literal, since it is joined with the path by literal concatenation.
const char* const kMailScript = MOLTRANE_SOURCE_DIR "/server/mail/tests/support/make_pop3_mails.py";

// The configuration needs names and the passwd file needs numbers, so both are kept.
struct Account {
    std::string name;
    std::string group;
    uid_t uid = 0;
    gid_t gid = 0;
};

// With nullptr it looks up the user this process runs as. The entry lies in static storage that
// later lookups may overwrite, which is why its values are copied out. A group without an entry
// gives an empty name; a missing user gives nullopt.
std::optional<Account> LookUp(const char* name) {
    const passwd* entry = name != nullptr ? ::getpwnam(name) : ::getpwuid(::geteuid());
    if (entry == nullptr) {
        return std::nullopt;
    }
    const group* primary = ::getgrgid(entry->pw_gid);
    return Account{entry->pw_name, primary != nullptr ? primary->gr_name : "", entry->pw_uid,
                   entry->pw_gid};
}

// A loopback port that was free a moment ago.
std::uint16_t FreePort() {
    // The socket is bound but never listens, and it is closed on return, so dovecot can bind the
    // port itself.
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0 from the initialisation, so the kernel chooses a port and getsockname
    // reads it back.
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// A successful connect means that something listens on the port. The connection is dropped at
// once, without reading the greeting.
bool Answers(std::uint16_t port) {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// False covers three cases alike: the program did not start, did not end within 60 seconds, or
// ended with a code other than 0. Its error output goes to the test's own.
bool RunToEnd(const std::vector<std::string>& arguments) {
    platform::ChildSetup setup;
    setup.arguments = arguments;
    setup.standardError = STDERR_FILENO;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        return false;
    }
    const auto exit = child->Wait(std::chrono::seconds(60));
    return exit && exit->exitCode == 0;
}

} // namespace

// A failed start does not throw. Port 0 tells the test, and m_startError holds the reason; the
// reset is needed because Start sets the port before its last steps can fail.
DovecotServer::DovecotServer(bool stls) {
    if (!Start(stls)) {
        m_port = 0;
    }
}

bool DovecotServer::Start(bool stls) {
    // Only root can switch to other users. Without root, all of dovecot's processes run as the
    // current user, so one account takes all three roles.
    const bool root = ::geteuid() == 0;
    const std::optional<Account> self = LookUp(nullptr);
    const std::optional<Account> internal = root ? LookUp("dovecot") : self;
    const std::optional<Account> login = root ? LookUp("dovenull") : self;
    if (!self || !internal || !login) {
        m_startError = "the users dovecot and dovenull are missing";
        return false;
    }
    // The login process runs as its own user and must reach the sockets.
    ::chmod(m_folder.Root().c_str(), 0711);
    std::filesystem::create_directories(m_folder.Path("run"));
    std::filesystem::create_directories(m_folder.Path("state"));
    std::filesystem::create_directories(m_folder.Path("expect"));
    const std::string home = m_folder.Path("home/alarm");
    if (stls) {
        std::filesystem::create_directories(m_folder.Path("tls"));
        // Must come before the configuration is written, which names the certificate and key
        // files.
        m_tls = MakeTestCertificate(m_folder.Path("tls"));
        if (m_tls.certificate.empty()) {
            m_startError = "openssl made no certificate";
            return false;
        }
    }
    // Gets the same uid and gid as the passwd line below, under which dovecot opens the Maildir.
    if (!RunToEnd({MOLTRANE_SYSTEM_PYTHON, kMailScript, home + "/Maildir", m_folder.Path("expect"),
                   std::to_string(internal->uid), std::to_string(internal->gid)})) {
        m_startError = "make_pop3_mails.py failed";
        return false;
    }
    {
        // The block closes the file, so it is complete on disk before dovecot reads it. The home
        // field is what "~" in mail_location stands for.
        std::ofstream passwd(m_folder.Path("passwd"));
        passwd << kUser << ":{PLAIN}" << kPassword << ":" << internal->uid << ":" << internal->gid
               << "::" << home << "::\n";
    }
    // Chosen after the slow steps, so that little time passes in which another process could take
    // the port.
    m_port = FreePort();
    {
        std::ofstream conf(m_folder.Path("dovecot.conf"));
        // All paths lie in the test's own folder, away from an installed dovecot's. The empty
        // chroot lines are needed because chroot takes root rights, port 0 turns the pop3s
        // listener off, and first_valid_uid = 1 admits system accounts with low ids.
        conf << "base_dir = " << m_folder.Path("run") << "\n"
             << "state_dir = " << m_folder.Path("state") << "\n"
             << "log_path = " << m_folder.Path("dovecot.log") << "\n"
             << "protocols = pop3\n"
             << "listen = 127.0.0.1\n"
             << "default_internal_user = " << internal->name << "\n"
             << "default_internal_group = " << internal->group << "\n"
             << "default_login_user = " << login->name << "\n"
             << "first_valid_uid = 1\n"
             << "auth_mechanisms = plain\n"
             << "auth_failure_delay = 0\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << m_folder.Path("passwd") << "\n}\n"
             << "userdb {\n  driver = passwd-file\n  args = username_format=%u "
             << m_folder.Path("passwd") << "\n}\n"
             << "mail_location = maildir:~/Maildir\n"
             << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n"
             << "    address = 127.0.0.1\n    port = " << m_port << "\n  }\n"
             << "  inet_listener pop3s {\n    port = 0\n  }\n}\n"
             << "service anvil {\n  chroot =\n}\n"
             << "service imap-login {\n  chroot =\n}\n";
        if (stls) {
            // Logins only after STLS: a clear password is refused.
            conf << "ssl = required\n"
                 << "ssl_cert = <" << m_tls.certificate << "\n"
                 << "ssl_key = <" << m_tls.key << "\n"
                 << "disable_plaintext_auth = yes\n";
        } else {
            // Without TLS a password can come only in clear, so such logins are allowed
            // explicitly.
            conf << "ssl = no\n"
                 << "disable_plaintext_auth = no\n";
        }
    }
    platform::ChildSetup setup;
    // -F keeps dovecot in the foreground, so the child is the server itself and signals and waits
    // reach it.
    setup.arguments = {kDovecot, "-F", "-c", m_folder.Path("dovecot.conf")};
    setup.standardError = STDERR_FILENO;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        m_startError = "dovecot did not start (is dovecot-pop3d installed?)";
        return false;
    }
    // Handed to the member before the wait, so that the destructor also stops a server that never
    // answered.
    m_child = std::move(*child);
    // dovecot's start is outside the test's clock: a bounded wait on the
    // wall clock for its port.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Answers(m_port)) {
        // Poll ends the wait early when dovecot has already exited, for example over its
        // configuration; the log then goes into the error.
        if (std::chrono::steady_clock::now() > until || m_child.Poll()) {
            m_startError = "dovecot did not answer: " + ReadFile(m_folder.Path("dovecot.log"));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Asks for an orderly end and kills only after 10 seconds. This runs before the members are
// destroyed, so dovecot is stopped while m_folder still exists.
DovecotServer::~DovecotServer() {
    if (m_child.IsStarted()) {
        m_child.Signal(SIGTERM);
        if (!m_child.Wait(std::chrono::seconds(10))) {
            m_child.Kill();
        }
    }
}

// Reads what the mail script left under expect/, so it has content only after a start that got
// past that script.
std::string DovecotServer::Expected(const std::string& name, const std::string& what) const {
    return ReadFile(m_folder.Path("expect/" + name + "/" + what));
}
