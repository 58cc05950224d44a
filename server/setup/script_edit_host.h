// The script editor for the setup dialogs of the window program: the Qt
// side of EditScriptText, which disables the asking dialog, keeps the GUI
// loop running while the editor program has the text, and brings the
// dialog back afterwards.
//
// Thread contract: the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "platform/bus_connection.h"

class QWidget;

// Edits the text in the script editor reached on `bus`, over `dialog`.
[[nodiscard]] std::function<void(std::string& text, QWidget* dialog)>
MakeScriptEditing(platform::BusLocation bus);
