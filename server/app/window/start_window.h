// The window program's start steps beside the library's: the show state the
// command line asks for, whether the start window appears, the placement
// kept in the settings file, and the start window's component seam.
#pragma once

#include <QRect>

#include <optional>
#include <string>

#include "server/app/command_line.h"

class CProfile;

enum class WindowShowState { kHidden, kNormal, kMaximized, kMinimized };

[[nodiscard]] WindowShowState GetWindowShowState(const CPageCommandLineInfo& commandLine);

// Only without a starting program, not hidden, and no switch that turns the
// start window off.
[[nodiscard]] bool ShouldShowStartWindow(const CPageCommandLineInfo& commandLine);

// The dialogs component's start window; a component that is missing or
// fails answers false, and start-up goes on.
class StartWindowComponent {
public:
    virtual ~StartWindowComponent() = default;
    virtual bool Splash(const std::string& appPath, const std::string& altImagePath) = 0;
};

// The start window when the rule asks for it, with the alternative image
// "#1"; its failure is dropped.
void ShowStartWindow(const CPageCommandLineInfo& commandLine, StartWindowComponent* component,
                     const std::string& appPath);

// "WindowX", "WindowY", "WindowR", "WindowB" clipped to the screen; none
// when the result is empty.
[[nodiscard]] std::optional<QRect> LoadWindowPlacement(const CProfile& settings,
                                                       const QRect& screen);
void SaveWindowPlacement(CProfile& settings, const QRect& frame);
