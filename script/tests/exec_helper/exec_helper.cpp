// Started by the EXECUTE tests: writes its arguments, where its standard
// streams go and the descriptors it holds into the file named by its first
// argument (through a temporary renamed over it, so that the test reads the
// whole report or none).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    std::string report;
    for (int i = 2; i < argc; ++i) {
        report += "arg:" + std::string(argv[i]) + "\n";
    }
    for (int fd = 0; fd < 3; ++fd) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        report += "std" + std::to_string(fd) + ":" +
                  (length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "-") + "\n";
    }
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return 3;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && std::atoi(name.c_str()) != ::dirfd(folder)) {
            report += "fd:" + name + "\n";
        }
    }
    ::closedir(folder);
    const std::string target = argv[1];
    const std::string temporary = target + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return 4;
    }
    std::fputs(report.c_str(), file);
    std::fclose(file);
    return std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : 5;
}
