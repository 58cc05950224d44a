/*
 * Builds the folder's name from a template that mkdtemp completes, creating the folder in the same
 * step.
 */
#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

TempFolder::TempFolder() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "moltrane-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("TempFolder: mkdtemp failed");
    }
    m_root = buffer.data();
}

TempFolder::~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_root, error);
}
