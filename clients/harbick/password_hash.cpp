/*
 * Turns passwords into crypt(3) hashes and checks them against stored ones. Both ways end in
 * crypt_rn: a check passes the stored hash as the setting, so its method and salt are reused,
 * while a new hash first draws a fresh setting. A failed crypt call ends as false or an empty
 * string.
 */
#include "clients/harbick/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace harbick {

bool CheckPasswordHash(const std::string& password, const std::string& hash) {
    if (hash.empty() || hash[0] == '*' || hash[0] == '!') {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
    if (result == nullptr || result[0] == '*') {
        return false;
    }
    const std::size_t length = std::strlen(result);
    // The loop below indexes both texts by one length, so unequal lengths must leave first.
    if (length != hash.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
    }
    return difference == 0;
}

std::string MakePasswordHash(const std::string& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        return {};
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
    return result == nullptr || result[0] == '*' ? std::string() : std::string(result);
}

} // namespace harbick
