// A private folder for one test, removed with everything in it at the end,
// and the whole-file reader the tests check what was written with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            base = "/tmp";
        }
        const std::string pattern = (base / "moltrane-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("TempFolder: mkdtemp failed");
        }
        m_root = buffer.data();
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder itself, without a final "/".
    [[nodiscard]] const std::string& Root() const { return m_root; }
    // The folder, "/" and the relative path.
    [[nodiscard]] std::string Path(const std::string& relative) const {
        return m_root + "/" + relative;
    }

private:
    std::string m_root;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
