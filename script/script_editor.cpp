/*
 * Runs the editor call on a worker thread and brings its outcome back to the caller through one
 * shared hand-over object. EditScriptText fills that object, starts ScriptEditorThread and
 * alternates short waits with single events of its own thread until the worker sets done or the
 * host reports Quit. The mutex guards waiting, done and result; only the calling thread writes the
 * caller's text.
 */
#include "script/script_editor.h"

#include <system_error>
#include <thread>
#include <utility>

#include "script/wrenfold_com.h"

void ScriptEditorThread(std::shared_ptr<ScriptEditorHandOver> state) {
    std::optional<std::string> edited;
    auto proxy = CWrenfoldProxy::Create(state->bus, state->createTimeout);
    if (proxy) {
        IWrenfold* editor = nullptr;
        if (SUCCEEDED(
                proxy.value()->QueryInterface(IID_IWrenfold, reinterpret_cast<void**>(&editor)))) {
            std::string text = state->text;
            if (SUCCEEDED(editor->Edit(&text))) {
                edited = std::move(text);
            }
            editor->Release();
        }
        proxy.value()->Release();
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->waiting && edited.has_value()) {
            state->result = std::move(edited);
        }
        // Set on the failure paths too, since the caller's loop ends only on this flag or on Quit.
        state->done = true;
    }
    state->ended.notify_all();
}

void EditScriptText(std::string& text, IScriptEditorHost& host, const platform::BusLocation& bus,
                    std::chrono::milliseconds createTimeout) {
    const bool disabled = host.DisableLastActivePopup();
    auto state = std::make_shared<ScriptEditorHandOver>();
    state->text = text;
    state->bus = bus;
    state->createTimeout = createTimeout;

    bool quit = false;
    std::thread worker;
    try {
        worker = std::thread(ScriptEditorThread, state);
    } catch (const std::system_error&) {
        std::lock_guard lock(state->mutex);
        state->done = true; // as an editor that cannot be started
    }
    {
        std::unique_lock lock(state->mutex);
        while (!state->ended.wait_for(lock, kEditorPollStep, [&] { return state->done; })) {
            // The lock is given up while an event is handled; otherwise the worker could not store
            // its result during a long one.
            lock.unlock();
            const IScriptEditorHost::Pump pumped = host.PumpOne();
            lock.lock();
            if (pumped == IScriptEditorHost::Pump::Quit) {
                quit = true;
                break;
            }
        }
        // Cleared under the lock, so a worker that finishes later drops its text.
        state->waiting = false;
        if (!quit && state->result.has_value()) {
            text = std::move(*state->result);
        }
    }
    if (worker.joinable()) {
        if (quit) {
            worker.detach(); // it ends when the editor answers; it holds the state
        } else {
            worker.join();
        }
    }
    if (disabled && !quit) {
        host.Wait(kEditorRestorePause);
        host.EnableWindow();
        host.RaiseWindow();
        host.FocusWindow();
    }
}
