// The pictures of the viewer's toolbar buttons, drawn in code: one 16 by 16
// picture per toolbar command, in the toolbar's order. The menus show the
// same picture beside the command, as they share the action.
#pragma once

#include <QIcon>

enum class MaltrowImage {
    LogToFile,
    SaveAs,
    Print,
    Stop,
    Clear,
    Mark,
    SerialData,
    Modem,
    Isdn,
    ProtocolStates,
    ProtocolUser,
    SmallFont,
    LongLines,
    Timestamps,
    AutoOnTop,
    AlwaysOnTop,
    About,
    Count
};

inline constexpr int kMaltrowImageSide = 16;

[[nodiscard]] QIcon MaltrowToolbarImage(MaltrowImage image);
