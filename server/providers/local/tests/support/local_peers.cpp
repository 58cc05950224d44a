// The stand-in mail program, the private exim4 and the run of a program.
#include "server/providers/local/tests/support/local_peers.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace local_test {

namespace {

// A file that is missing or cannot be opened reads as an empty string, so callers need no check
// for it.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string SupportFile(const char* name) {
    return std::string(MOLTRANE_SOURCE_DIR) + "/server/providers/local/tests/support/" + name;
}

} // namespace

// The output goes to a file in memory, not a pipe: a pipe would have to be emptied while the
// program runs, or a long output would block it until the timeout. An empty result can mean no
// output, a failed start or a timeout, and the exit code is not looked at.
std::string RunForOutput(const std::vector<std::string>& arguments, int timeoutMs) {
    platform::UniqueFd output(::memfd_create("run-output", MFD_CLOEXEC));
    platform::ChildSetup setup;
    setup.arguments = arguments;
    setup.standardOutput = output.Get();
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        return std::string();
    }
    // A program that overruns its time is killed, and what it wrote up to then is dropped.
    if (!child->Wait(std::chrono::milliseconds(timeoutMs))) {
        (void)child->Kill();
        return std::string();
    }
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // Reads from its own offset, because the child's writes move the position that both
        // processes share; a plain read would start at the end and find nothing.
        const ssize_t n = ::pread(output.Get(), buffer, sizeof buffer, offset);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

// Needs a folder without a "sendmail" in it, as creating the link throws if the name exists. The
// cue is written at once so that there is one before the first run.
MailStandIn::MailStandIn(std::string folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
    m_program = m_folder + "/sendmail";
    std::filesystem::create_symlink(SupportFile("sendmail_stand_in.py"), m_program);
    Cue("{}");
}

// Replaces the earlier cue. The stream is a temporary and closes at the end of the statement, so
// the file is complete before a program can be started.
void MailStandIn::Cue(const std::string& json) const {
    std::ofstream(m_folder + "/cue") << json;
}

// Runs are numbered from 1 without gaps, and counting stops at the first number that is missing:
// with input.1 and input.2 present the result is 2.
int MailStandIn::Count() const {
    int count = 0;
    while (std::filesystem::exists(m_folder + "/input." + std::to_string(count + 1))) {
        ++count;
    }
    return count;
}

std::string MailStandIn::Arguments(int n) const {
    return ReadAll(m_folder + "/arguments." + std::to_string(n));
}

std::string MailStandIn::Input(int n) const {
    return ReadAll(m_folder + "/input." + std::to_string(n));
}

// Without an executable exim nothing is set up and m_program is not assigned, so a test has to
// look at the availability first.
PrivateExim::PrivateExim(std::string folder) : m_folder(std::move(folder)) {
    m_available = ::access(kExim, X_OK) == 0;
    if (!m_available) {
        return;
    }
    std::filesystem::create_directories(m_folder + "/spool");
    std::filesystem::create_directories(m_folder + "/mail");
    // Root may not deliver as itself; anyone else delivers as itself.
    std::string user = "nobody";
    std::string groupName = "nogroup";
    std::string own = "root";
    std::string ownGroup = "root";
    // Without root's rights exim cannot change to another user, so the caller's own account runs
    // it and delivers. An id without an account entry is written as its number.
    if (::geteuid() != 0) {
        const passwd* entry = ::getpwuid(::geteuid());
        const struct group* primary = ::getgrgid(::getegid());
        user = own = entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
        groupName = ownGroup = primary != nullptr ? primary->gr_name : std::to_string(::getegid());
    } else {
        const passwd* entry = ::getpwnam(user.c_str());
        const struct group* primary = ::getgrnam(groupName.c_str());
        // The mail folder was made by root, and the delivering user must be able to write into it.
        if (entry != nullptr && primary != nullptr) {
            (void)::chown((m_folder + "/mail").c_str(), entry->pw_uid, primary->gr_gid);
        }
        // The delivering user passes through the test's private folders.
        namespace fs = std::filesystem;
        for (const fs::path& path : {fs::path(m_folder), fs::path(m_folder).parent_path()}) {
            // Group too: the delivery may keep root's supplementary group.
            fs::permissions(path,
                            fs::perms::group_exec | fs::perms::group_read | fs::perms::others_exec |
                                fs::perms::others_read,
                            fs::perm_options::add);
        }
    }
    const std::string config = m_folder + "/exim.conf";
    // The only router accepts every address and hands it to the folder transport, so no mail
    // leaves the machine. Exim puts the log's kind in place of %s, which gives the mainlog and
    // paniclog that Log() reads.
    std::ofstream(config) << "spool_directory = " << m_folder << "/spool\n"
                          << "log_file_path = " << m_folder << "/%slog\n"
                          << "primary_hostname = moltrane.test\n"
                          << "qualify_domain = moltrane.test\n"
                          << "exim_user = " << own << "\nexim_group = " << ownGroup << "\n"
                          << "never_users =\n"
                          << "trusted_users = " << own << "\n"
                          << "begin routers\n"
                          << "everyone:\n  driver = accept\n  transport = folder\n"
                          << "begin transports\n"
                          << "folder:\n  driver = appendfile\n  directory = " << m_folder
                          << "/mail\n  maildir_format\n  user = " << user
                          << "\n  group = " << groupName << "\n";
    m_program = m_folder + "/sendmail";
    // Delivered before exim ends, so a test sees the mail once the call ends.
    std::ofstream(m_program) << "#!/bin/sh\nexec " << kExim << " -C " << config << " -odi \"$@\"\n";
    // Replaces the mode the stream created the script with, which has no execute permission.
    std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
}

std::vector<std::vector<std::string>> PrivateExim::Mails() const {
    std::vector<std::vector<std::string>> mails;
    // Exim makes this folder with its first delivery, so its absence means no mail yet.
    if (!std::filesystem::exists(m_folder + "/mail/new")) {
        return mails;
    }
    std::istringstream lines(
        RunForOutput({"/usr/bin/python3", SupportFile("read_mail.py"), m_folder + "/mail"}));
    std::vector<std::string> mail;
    for (std::string line; std::getline(lines, line);) {
        // A line "end" closes a mail. Lines after the last "end" belong to no complete mail and
        // are left out.
        if (line == "end") {
            mails.push_back(std::move(mail));
            // A moved-from vector has no promised content, so it is emptied before the next mail.
            mail.clear();
        } else {
            mail.push_back(line);
        }
    }
    return mails;
}

// Meant for a failed test's message. Delivery as another user depends on every folder above the
// mail folder, so their modes and owners come before exim's own logs.
std::string PrivateExim::Log() const {
    std::string modes;
    namespace fs = std::filesystem;
    // Climbs one folder at a time and stops at the root, which has no relative part left.
    for (fs::path path = m_folder + "/mail"; path.has_relative_path(); path = path.parent_path()) {
        std::error_code error;
        // Zeroed first, so a folder that cannot be queried is listed with zeros instead of
        // leftover values.
        struct stat info {};
        (void)::stat(path.c_str(), &info);
        // The mask drops the file type and keeps the permission bits, so a private folder shows as
        // 700.
        modes += FormatText("%s %o %u:%u\n", path.c_str(), info.st_mode & 07777, info.st_uid,
                            info.st_gid);
    }
    return modes + ReadAll(m_folder + "/mainlog") + ReadAll(m_folder + "/paniclog");
}

} // namespace local_test
