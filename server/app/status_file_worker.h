// The status file's writer thread: the engine thread hands it the file's
// bytes, or what makes them (a copy of the lists taken under their locks),
// and goes on; the worker makes the bytes, replaces the file (temporary
// file, fsync, rename) and leaves the outcome for the engine thread to
// collect. One write at a time: a save that finds the
// worker busy waits for the next check. The thread starts with the first
// write and is only touched by the submitting thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/file_replace.h"

class CStatusFileWorker {
public:
    struct Outcome {
        bool written = false;
        std::string error;
        int errorNumber = 0;
        std::uint64_t tag = 0; // the submitter's, handed back
    };

    CStatusFileWorker();
    CStatusFileWorker(const CStatusFileWorker&) = delete;
    CStatusFileWorker& operator=(const CStatusFileWorker&) = delete;
    // Finishes the write in hand, then ends the thread.
    ~CStatusFileWorker();

    // False while a write is in hand or its outcome not yet taken.
    bool Submit(std::string path, std::string bytes, const FileReplaceOptions& options,
                std::uint64_t tag);
    // The bytes made on the worker; what `makeBytes` reads is the
    // submitter's to keep unchanged until the outcome arrives. A failure to
    // make them is the outcome's error.
    bool Submit(std::string path, std::function<std::string()> makeBytes,
                const FileReplaceOptions& options, std::uint64_t tag);
    [[nodiscard]] std::optional<Outcome> TakeOutcome();
    [[nodiscard]] bool IsBusy();
    // Blocks until the write in hand is done (shut-down, a synchronous save).
    void WaitIdle();

private:
    void ThreadProc();

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_inHand = false;
    std::string m_path;
    std::function<std::string()> m_makeBytes;
    FileReplaceOptions m_options;
    std::uint64_t m_tag = 0;
    std::optional<Outcome> m_outcome;
    std::thread m_thread;
};
