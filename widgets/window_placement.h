// Placing a dialog or window relative to the program's main window or the
// screen, and filling combo and list boxes from one string resource whose
// items are separated by a character.
//
// Placement flags: the low byte 0 centres horizontally, 1 puts the window
// at the right edge, 2 at the left edge, 3 at the bottom right corner (one
// margin inside each edge); 0x1000 brings it to the front afterwards,
// shown and focused; 0x2000 drops the margins; 0x4000 repaints on moving;
// 0x8000 keeps it on top of all windows, shown and focused.
#pragma once

#include <string_view>

class QComboBox;
class QListWidget;
class QWidget;

enum PlacementFlags : unsigned {
    kPlaceCentre = 0,
    kPlaceRight = 1,
    kPlaceLeft = 2,
    kPlaceBottomRight = 3,
    kPlaceToFront = 0x1000,
    kPlaceNoMargins = 0x2000,
    kPlaceRepaint = 0x4000,
    kPlaceTopmost = 0x8000,
};

// The main window is the window's parent's window, else the first main
// window among the top-level windows.
void PositionDialog(QWidget* window, unsigned flags);
void PositionWindow(QWidget* window, unsigned flags);

// Items 1, 2, 3 ... of the text, up to the first empty one.
void FillComboFromText(QComboBox* combo, std::string_view text, char separator);
// A missing string resource adds nothing.
void FillComboFromResource(QComboBox* combo, unsigned resourceId, char separator);
void FillListFromResource(QListWidget* list, unsigned resourceId, char separator);
