#include "script/plant/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/profile.h"
#include "base/regexp.h"
#include "base/trace.h"

namespace {

// A bound on the walk, far above any real list.
constexpr int kMaxIdentities = 10000;

bool IsPrivateFile(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return false; // no store: nothing to say
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        TracePrintf("Credential store %s not used: it must be a file of ours with mode 0600",
                    path.c_str());
        return false;
    }
    return true;
}

std::string FirstGroup(const char* pattern, const std::string& text) {
    CRegExp expression(pattern);
    return expression.Match(text) ? expression.GetSubMatch(1) : std::string();
}

} // namespace

PowerCredentials LookupIdentity(const std::string& storePath, const std::string& name) {
    PowerCredentials found;
    if (storePath.empty() || !IsPrivateFile(storePath)) {
        return found;
    }
    const CProfile store(storePath);
    for (int index = 0; index < kMaxIdentities; ++index) {
        const std::string section = "Brisnal/Identities/" + std::to_string(index);
        std::vector<std::string> keys;
        if (store.GetKeyNames(section.c_str(), keys) <= 0) {
            break;
        }
        if (store.GetString(section.c_str(), "Name", "") == name) {
            found.user = store.GetString(section.c_str(), "UserName", "");
            found.password = store.GetString(section.c_str(), "Password", "");
            break;
        }
    }
    return found;
}

PowerCredentials ResolvePowerCredentials(const std::string& storePath,
                                         const std::string& credentials) {
    PowerCredentials result = LookupIdentity(storePath, credentials);
    if (result.user.empty()) {
        result.user = FirstGroup("User=([^;]+)", credentials);
    }
    if (result.password.empty()) {
        result.password = FirstGroup("Password=([^;]+)", credentials);
    }
    return result;
}
