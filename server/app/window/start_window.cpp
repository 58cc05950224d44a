// The window program's start steps; see the header.
#include "server/app/window/start_window.h"

#include <algorithm>

#include "base/profile.h"

WindowShowState GetWindowShowState(const CPageCommandLineInfo& commandLine) {
    // The hidden flag is tested before the show command, so a hidden start that also asks for
    // kShowMaximized still gives kHidden.
    if (commandLine.m_bHiddenStart) {
        return WindowShowState::kHidden;
    }
    switch (commandLine.m_nShowCmd) {
    case kShowHidden:
        return WindowShowState::kHidden;
    case kShowMaximized:
        return WindowShowState::kMaximized;
    case kShowMinimized:
    case kShowMinimizedNoActivate:
        return WindowShowState::kMinimized;
    // A show command outside the listed ones is not an error; the window then opens in its normal
    // state.
    default:
        return WindowShowState::kNormal;
    }
}

bool ShouldShowStartWindow(const CPageCommandLineInfo& commandLine) {
    return commandLine.m_strStartingProgram.empty() && !commandLine.m_bHiddenStart &&
           commandLine.m_bShowSplash;
}

void ShowStartWindow(const CPageCommandLineInfo& commandLine, StartWindowComponent* component,
                     const std::string& appPath) {
    if (component == nullptr || !ShouldShowStartWindow(commandLine)) {
        return;
    }
    // A failing component never stops start-up.
    (void)component->Splash(appPath, "#1");
}

// The keys default to 0, so settings without a placement give right 0 <= left 0 and the answer is
// none, whatever the screen.
std::optional<QRect> LoadWindowPlacement(const CProfile& settings, const QRect& screen) {
    const int left = settings.GetInt("Settings", "WindowX", 0);
    const int top = settings.GetInt("Settings", "WindowY", 0);
    const int right = settings.GetInt("Settings", "WindowR", 0);
    const int bottom = settings.GetInt("Settings", "WindowB", 0);
    const int clippedLeft = std::max(left, screen.left());
    const int clippedTop = std::max(top, screen.top());
    // WindowR and WindowB are one past the last pixel, unlike QRect::right() and bottom(). On a
    // 1920 pixel wide screen at 0, a saved 100 to 2000 is clipped to 100 to 1920, and the QRect
    // ends at column 1919.
    const int clippedRight = std::min(right, screen.left() + screen.width());
    const int clippedBottom = std::min(bottom, screen.top() + screen.height());
    if (clippedRight <= clippedLeft || clippedBottom <= clippedTop) {
        return std::nullopt;
    }
    return QRect(QPoint(clippedLeft, clippedTop), QPoint(clippedRight - 1, clippedBottom - 1));
}

// Right and bottom go out as left plus width and top plus height, the exclusive edges
// LoadWindowPlacement reads back. A failed write is dropped.
void SaveWindowPlacement(CProfile& settings, const QRect& frame) {
    (void)settings.WriteInt("Settings", "WindowX", frame.left());
    (void)settings.WriteInt("Settings", "WindowY", frame.top());
    (void)settings.WriteInt("Settings", "WindowR", frame.left() + frame.width());
    (void)settings.WriteInt("Settings", "WindowB", frame.top() + frame.height());
}
