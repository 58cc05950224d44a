// `CupsPrintJob`: one job to a CUPS queue, for a printer named by a network
// path ("\\host\queue"). The bytes go as one job through `lp -h host -d
// queue`, started without a shell and fed from memory; the owner polls it
// from its steps and ends it when its deadline passes, so no step waits for
// the print server. The job counts once `lp` ends with 0, that is once CUPS
// has accepted it; otherwise the error is what `lp` wrote.
//
// Host and queue reach `lp`'s arguments, so only names of the characters
// CUPS allows pass: a host name (letters, digits, "-" and ".", with an
// optional ":port") and a queue name (letters, digits, "_", "-", "."),
// neither beginning with "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

class CupsPrintJob {
public:
    static constexpr const char* kLpProgram = "/usr/bin/lp";
    static constexpr std::size_t kMaxHostLength = 253;
    static constexpr std::size_t kMaxQueueLength = 127;
    static constexpr std::size_t kMaxErrorText = 512;

    enum class State { Idle, Running, Accepted, Failed };

    CupsPrintJob() = default;
    CupsPrintJob(const CupsPrintJob&) = delete;
    CupsPrintJob& operator=(const CupsPrintJob&) = delete;
    // A job still running is ended.
    ~CupsPrintJob();

    // True for a name that begins with two backslashes.
    [[nodiscard]] static bool IsNetworkPath(std::string_view printerName);
    // Host and queue of "\\host\queue"; none, with the reason in `error`,
    // when either is missing or holds a character CUPS does not allow.
    struct Target {
        std::string host;
        std::string queue;
    };
    [[nodiscard]] static std::optional<Target> ParseNetworkPath(std::string_view printerName,
                                                                std::string& error);

    // Starts `lp` for the bytes; false with the reason in ErrorText.
    bool Start(const Target& target, std::string_view bytes);
    // Reaps `lp` when it has ended: Running until then.
    State Poll();
    // Ends a running `lp` (the deadline passed, or the call was aborted).
    void Cancel();
    [[nodiscard]] State GetState() const { return m_state; }
    [[nodiscard]] const std::string& ErrorText() const { return m_errorText; }

private:
    std::string TakeErrorOutput();

    platform::ChildProcess m_child;
    platform::UniqueFd m_errorOutput;
    State m_state = State::Idle;
    std::string m_errorText;
};
