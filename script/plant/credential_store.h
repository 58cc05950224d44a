// The identities WAKEONLAN's credentials text may name, so that passwords
// need not stand in scripts. They are kept in an INI file of the server's
// own folder that only its owner may read (mode 0600), one section per
// identity, numbered from 0 without gaps:
//
//     [Brisnal/Identities/0]
//     Name=plant-a
//     UserName=OPS\admin
//     Password=...
//
// A name is compared exactly (case-sensitive). A file that others may read
// or write, or that belongs to someone else, is not used. The file is the
// configuration store that CConfigStoreClient reads (config_store_client.h):
// application "Brisnal", node "Identities", a child per identity whose value
// is its name, with the children "UserName" and "Password". At most
// kMaxCredentialIdentities sections are read; an identity with a value of
// kMaxCredentialValueBytes or more is left out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "script/plant/config_store_client.h"

inline constexpr const char* kCredentialStoreFile = "Credentials.ini";
inline constexpr int kMaxCredentialIdentities = 10000;
inline constexpr std::size_t kMaxCredentialValueBytes = 1024;

struct PowerCredentials {
    std::string user;
    std::string password;
};

// The store's calls answered from the file at `path`; not open when the file
// is missing or unsafe.
[[nodiscard]] std::unique_ptr<IConfigStore> OpenCredentialFileStore(const std::string& path);

// The identity of that name through `client` (application "Brisnal", node
// "Identities"); an entry it lacks stays empty, no identity leaves both
// empty. None when the store failed while the identity's entries were read.
[[nodiscard]] std::optional<PowerCredentials> LookupIdentity(CConfigStoreClient& client,
                                                             const std::string& name);
// The same on the credential file at `storePath` (empty: none).
[[nodiscard]] std::optional<PowerCredentials> LookupIdentity(const std::string& storePath,
                                                             const std::string& name);

// WAKEONLAN's user and password: the identity named by the whole text
// first, then "User=([^;]+)" and "Password=([^;]+)" of the text for what
// it left empty. None when the store failed while reading the identity.
[[nodiscard]] std::optional<PowerCredentials>
ResolvePowerCredentials(const std::string& storePath, const std::string& credentials);
