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
// or write, or that belongs to someone else, is not used.
#pragma once

#include <string>

inline constexpr const char* kCredentialStoreFile = "Credentials.ini";

struct PowerCredentials {
    std::string user;
    std::string password;
};

// The identity of that name in the store at `storePath` (empty: none); an
// entry it lacks stays empty. Nothing when the file is missing or unsafe.
[[nodiscard]] PowerCredentials LookupIdentity(const std::string& storePath,
                                              const std::string& name);

// WAKEONLAN's user and password: the identity named by the whole text
// first, then "User=([^;]+)" and "Password=([^;]+)" of the text for what
// it left empty.
[[nodiscard]] PowerCredentials ResolvePowerCredentials(const std::string& storePath,
                                                       const std::string& credentials);
