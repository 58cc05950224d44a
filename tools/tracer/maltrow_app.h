// The viewer's application object: its settings file (the program's "cfg"
// in the data folder), the category mask from the command line, and the
// user-trace names, imported from a settings file beside the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tracer/maltrow_doc.h"
#include "tools/tracer/maltrow_view.h"

struct MaltrowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

class CMaltrowApp {
public:
    static constexpr std::uint32_t kDefaultMask = 42;
    static constexpr int kUserTraces = 16;
    static constexpr int kImportedTraces = 32;
    // Longer user-trace names are cut (at a character boundary).
    static constexpr std::size_t kMaxUserTraceName = 255;

    // Without a path nothing is read or written (tests, benchmarks).
    CMaltrowApp() : CMaltrowApp(std::string()) {}
    explicit CMaltrowApp(std::string settingsPath);

    // The mask a non-empty command line gives: each letter anywhere adds its
    // category; nullopt for an empty line (the stored mask holds).
    [[nodiscard]] static std::optional<std::uint32_t> MaskFromCommandLine(std::string_view line);

    void LoadSettings();
    void SaveSettings();
    // The serial-data options, each time, whatever their value.
    void SaveSerialOptions();
    void SaveWindowRect();
    // From `besideProgram` (the program's path with "cfg"), the names the
    // user has not set into the viewer's own file.
    void ImportUserTraceNames(const std::string& besideProgram);
    void LoadUserTraceNames();
    void SaveUserTraceNames();

    [[nodiscard]] const std::string& SettingsPath() const { return m_path; }
    std::uint32_t mask = kDefaultMask;
    MaltrowOptions options;
    MaltrowDocSettings doc;
    MaltrowRect startRect;
    MaltrowRect exitRect;
    std::array<std::string, kUserTraces> userTraceNames;
    bool tcpListen = false;
    std::string tcpBindAddress = "127.0.0.1";
    std::vector<std::string> tcpAllowedSenders;

private:
    std::string m_path;
};
