// What the dialogs' tests share: a modal dialog looked at and closed from
// the event loop, files and stand-in programs in a test folder, and a BMP
// made in memory.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

namespace panterin_test {

// Runs `inspect` on the next modal dialog once it shows, then closes it
// with `accept` (else reject). The call that opens the dialog follows.
inline void WhenModalShows(std::function<void(QDialog&)> inspect, bool accept = true) {
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect, accept] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        inspect(*dialog);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    poll->start();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A shell script as a stand-in program (the test's, never the component's
// way to start anything).
inline void WriteScript(const std::string& path, const std::string& body) {
    WriteText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

inline bool IsEmptyFolder(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    ::closedir(folder);
    return empty;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// A 24-bit BMP of one colour (blue, green, red bytes).
inline std::string MakeBitmap(int width, int height, unsigned char red, unsigned char green,
                              unsigned char blue) {
    const std::size_t row = ((static_cast<std::size_t>(width) * 24 + 31) / 32) * 4;
    const std::size_t pixels = row * static_cast<std::size_t>(height);
    std::string bytes(54 + pixels, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    Put32(bytes, 10, 54);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, static_cast<std::uint32_t>(width));
    Put32(bytes, 22, static_cast<std::uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at =
                54 + static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 3;
            bytes[at] = static_cast<char>(blue);
            bytes[at + 1] = static_cast<char>(green);
            bytes[at + 2] = static_cast<char>(red);
        }
    return bytes;
}

} // namespace panterin_test
