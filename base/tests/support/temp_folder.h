// A private folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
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
