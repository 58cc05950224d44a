/*
 * Answers the configuration store calls from an INI file and resolves a user and password with it.
 * CCredentialFileStore reads the identities in its constructor; its nodes and lists only point
 * into that vector, so they must not outlive the store. LookupIdentity drives the store through
 * CConfigStoreClient: open the application, find the identity, read its two entries.
 * ResolvePowerCredentials starts from that result and fills what stayed empty from the credentials
 * text.
 */
#include "script/plant/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/profile.h"
#include "base/regexp.h"
#include "base/trace.h"

namespace {

constexpr const char* kApplication = "Brisnal";
constexpr const char* kIdentitiesNode = "Identities";

// lstat does not follow links, so a symbolic link fails the regular-file test whatever it points
// to. Modes 0600 and 0400 pass, 0640 fails on a group bit. A path that cannot be examined gives
// false without a trace.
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

// An entry missing from the section stays nullopt and gets no child node; an entry that is present
// but empty holds an empty text and does get one.
struct Identity {
    std::string name;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// A node of the file: the identities' list, one identity, or one entry.
class CFileNode final : public IConfigNode {
public:
    // The constructor chosen decides the kind of node: a text makes an entry, a vector the
    // identities' list, an Identity a node whose value is its name. Both pointers are borrowed
    // from the store.
    explicit CFileNode(std::string value) : m_value(std::move(value)) {}
    CFileNode(const std::vector<Identity>* identities) : m_identities(identities) {}
    CFileNode(const Identity* identity) : m_value(identity->name), m_identity(identity) {}

    bool GetValue(std::string& value) const override {
        value = m_value;
        return true;
    }
    bool GetChild(const std::string& name, std::unique_ptr<IConfigNode>& child) const override;
    bool GetChildren(std::unique_ptr<IConfigNodeList>& children) const override;

private:
    std::string m_value;
    const std::vector<Identity>* m_identities = nullptr;
    const Identity* m_identity = nullptr;
};

class CFileNodeList final : public IConfigNodeList {
public:
    explicit CFileNodeList(const std::vector<Identity>* identities) : m_identities(identities) {}
    bool GetCount(std::int32_t& count) const override {
        // CFileNode::GetChildren passes null for a node that is not the identities' list, so such
        // a node has 0 children instead of an error.
        count = m_identities != nullptr ? static_cast<std::int32_t>(m_identities->size()) : 0;
        return true;
    }
    bool GetItem(std::int32_t index, std::unique_ptr<IConfigNode>& node) const override {
        if (m_identities == nullptr || index < 0 ||
            static_cast<std::size_t>(index) >= m_identities->size()) {
            return false;
        }
        node = std::make_unique<CFileNode>(&(*m_identities)[static_cast<std::size_t>(index)]);
        return true;
    }

private:
    const std::vector<Identity>* m_identities;
};

bool CFileNode::GetChild(const std::string& name, std::unique_ptr<IConfigNode>& child) const {
    child.reset();
    if (m_identity != nullptr) {
        // An unknown name, or a node that is no identity, leaves the child null and still answers
        // true, because LookupIdentity takes false for a failure of the store.
        const std::optional<std::string>* entry = name == "UserName"   ? &m_identity->user
                                                  : name == "Password" ? &m_identity->password
                                                                       : nullptr;
        if (entry != nullptr && entry->has_value()) {
            child = std::make_unique<CFileNode>(**entry);
        }
    }
    return true;
}

bool CFileNode::GetChildren(std::unique_ptr<IConfigNodeList>& children) const {
    children = std::make_unique<CFileNodeList>(m_identities);
    return true;
}

// A snapshot of the file: later changes to it are seen only by a store made anew. m_identities
// stays unchanged after construction, which keeps the pointers in the nodes valid.
class CCredentialFileStore final : public IConfigStore {
public:
    explicit CCredentialFileStore(const std::string& path) {
        if (path.empty() || !IsPrivateFile(path)) {
            // With m_open left false GetOpenState gives 0 and ConnectConfigStore fails, so a
            // lookup ends with empty texts and not with nullopt.
            return;
        }
        m_open = true;
        const CProfile store(path);
        for (int index = 0; index < kMaxCredentialIdentities; ++index) {
            const std::string section =
                std::string(kApplication) + "/" + kIdentitiesNode + "/" + std::to_string(index);
            std::vector<std::string> keys;
            // The first section without keys ends the list: of sections 0, 1 and 3 the last is not
            // read.
            if (store.GetKeyNames(section.c_str(), keys) <= 0) {
                break;
            }
            Identity identity;
            identity.name = store.GetString(section.c_str(), "Name", "");
            // A value of 1023 bytes fits and one of 1024 does not. One value too long drops the
            // whole identity, but the loop goes on to the next section.
            bool fits = identity.name.size() < kMaxCredentialValueBytes;
            for (const std::string& key : keys) {
                std::optional<std::string>* entry = key == "UserName"   ? &identity.user
                                                    : key == "Password" ? &identity.password
                                                                        : nullptr;
                if (entry != nullptr) {
                    *entry = store.GetString(section.c_str(), key.c_str(), "");
                    fits = fits && (*entry)->size() < kMaxCredentialValueBytes;
                }
            }
            if (fits) {
                m_identities.push_back(std::move(identity));
            } else {
                TracePrintf("Credential store %s: identity %d left out: a value is too long",
                            path.c_str(), index);
            }
        }
    }

    bool GetOpenState(std::int32_t& open) const override {
        open = m_open ? 1 : 0;
        return true;
    }
    bool GetReadyState(std::int32_t& ready) const override {
        ready = 1; // read whole when it was made
        return true;
    }
    // The file has no access text: the application alone is asked for.
    bool OpenApplication(const std::string& application, const std::string& /*access*/,
                         std::int32_t& opened) override {
        // Each call overwrites the flag, so asking for another application closes the one that was
        // open.
        m_applicationOpen = m_open && application == kApplication;
        opened = m_applicationOpen ? 1 : 0;
        return true;
    }
    bool GetApplicationOpen(std::int32_t& open) const override {
        open = m_applicationOpen ? 1 : 0;
        return true;
    }
    bool GetNode(const std::string& path, std::unique_ptr<IConfigNode>& node) const override {
        node.reset();
        if (m_applicationOpen && path == kIdentitiesNode) {
            node = std::make_unique<CFileNode>(&m_identities);
        }
        return true;
    }

private:
    bool m_open = false;
    bool m_applicationOpen = false;
    std::vector<Identity> m_identities;
};

} // namespace

std::unique_ptr<IConfigStore> OpenCredentialFileStore(const std::string& path) {
    return std::make_unique<CCredentialFileStore>(path);
}

// The result of OpenApplication can be ignored because FindNode checks for an open application
// itself. No identity gives empty texts; nullopt is kept for an entry that could not be read.
std::optional<PowerCredentials> LookupIdentity(CConfigStoreClient& client,
                                               const std::string& name) {
    PowerCredentials found;
    (void)client.OpenApplication(kApplication, std::string());
    // An empty name yields the identities' node itself, which in the file store has no entries, so
    // both texts stay empty.
    const std::unique_ptr<IConfigNode> identity = client.FindNode(kIdentitiesNode, name);
    if (!identity) {
        return found;
    }
    for (auto [entryName, target] :
         {std::pair{"UserName", &found.user}, std::pair{"Password", &found.password}}) {
        std::unique_ptr<IConfigNode> entry;
        if (!identity->GetChild(entryName, entry) || (entry && !entry->GetValue(*target))) {
            return std::nullopt;
        }
    }
    return found;
}

std::optional<PowerCredentials> LookupIdentity(const std::string& storePath,
                                               const std::string& name) {
    // The lambda holds storePath by reference, which works because the client does not leave this
    // function.
    CConfigStoreClient client([&storePath]() { return OpenCredentialFileStore(storePath); });
    return LookupIdentity(client, name);
}

// User and password are filled separately: an identity with a user but no password keeps its user
// and takes the password from the text. If the text "User=ops;Password=x" names no identity, it
// gives "ops" and "x".
std::optional<PowerCredentials> ResolvePowerCredentials(const std::string& storePath,
                                                        const std::string& credentials) {
    std::optional<PowerCredentials> result = LookupIdentity(storePath, credentials);
    if (!result) {
        return std::nullopt;
    }
    if (result->user.empty()) {
        result->user = FirstGroup("User=([^;]+)", credentials);
    }
    if (result->password.empty()) {
        result->password = FirstGroup("Password=([^;]+)", credentials);
    }
    return result;
}
