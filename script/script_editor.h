// Editing a script text from the setup dialogs: the text goes to the script
// editor program (wrenfold_com.h) on a worker thread, while the dialog's
// thread waits with the dialog disabled and keeps its event loop running,
// so that the server's windows repaint and its timers run meanwhile.
//
// The window work is the host's: the window programs implement
// IScriptEditorHost over their toolkit; tests drive it without a screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bus_connection.h"

class IScriptEditorHost {
public:
    enum class Pump { Nothing, Pumped, Quit };

    virtual ~IScriptEditorHost() = default;
    // Disables the last active pop-up of the main window (the dialog that
    // asks); FALSE when there is none.
    virtual bool DisableLastActivePopup() = 0;
    // Handles one queued event of this thread, if there is one; Quit when it
    // was the request to end the program (then nothing else is handled).
    virtual Pump PumpOne() = 0;
    // The pause before the dialog comes back.
    virtual void Wait(std::chrono::milliseconds pause) = 0;
    // The disabled window enabled again, raised above the editor's window
    // (topmost, then not topmost), repainted, and given the focus.
    virtual void EnableWindow() = 0;
    virtual void RaiseWindow() = 0;
    virtual void FocusWindow() = 0;
};

inline constexpr std::chrono::milliseconds kEditorPollStep{10};
inline constexpr std::chrono::milliseconds kEditorRestorePause{100};

// What the waiting thread and the worker share. Both hold it, so a worker
// whose edit returns after the caller stopped waiting still writes into
// valid memory; then nobody reads its result.
struct ScriptEditorHandOver {
    std::string text; // to edit; set before the worker starts
    platform::BusLocation bus;
    std::chrono::milliseconds createTimeout = platform::BusConnection::kDefaultCallTimeout;

    std::mutex mutex;
    std::condition_variable ended;
    bool waiting = true;               // the caller still waits
    bool done = false;                 // the worker has ended
    std::optional<std::string> result; // the edited text, when the caller waited for it
};

// The worker: makes the editor's object, hands it the text and keeps the
// edited text when the edit succeeded and the caller still waits. An editor
// that cannot be reached or fails leaves no result.
void ScriptEditorThread(std::shared_ptr<ScriptEditorHandOver> state);

// Lets the user edit `text` in the script editor, reached on `bus`; the
// text is replaced by the edited one when the edit succeeded. When the
// program is asked to end meanwhile, the wait ends at once and the text
// stays as it was.
void EditScriptText(
    std::string& text, IScriptEditorHost& host, const platform::BusLocation& bus,
    std::chrono::milliseconds createTimeout = platform::BusConnection::kDefaultCallTimeout);
