// The Modem exports: per port handle a queue of AT command text that goes
// out in pieces separated by 3-second pauses ("~") while the caller polls,
// and the result patterns that received characters are matched against.
// No locks: one handle is used by one thread at a time, and the queue runs
// only while its caller calls ModemPoll.
#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include "base/caught_exception.h"
#include "base/trace.h"

#include "comm/export_guard.h"
#include "comm/modem.h"
#include "comm/modem_patterns.h"
#include "comm/serial.h"
#include "comm/serial_secret_mask.h"
#include "comm/tambrel.h"
#include "comm/serial_trace.h"

namespace tambrel {
namespace {

// Handles run from 1 to 33 and EntryOf maps handle n to slot n - 1, so the array needs exactly
// this many slots.
constexpr int kModemHandles = 33;
// Counts every queued character, the "~" marks included.
constexpr std::size_t kMaxCommand = 254;
constexpr std::uint32_t kPauseMs = 3000;
constexpr std::uint32_t kResponseSilenceMs = 1000;
constexpr char kPause = '~';
constexpr int kDle = 0x10;
constexpr std::uint32_t kModemCategory = 0x2;
constexpr std::uint32_t kModemExtendedCategory = 0x10;

// What one handle keeps between calls. A command, a pause, a half-received answer and a DLE pair
// can each span several polls, so none of them may live in a local variable.
struct ModemEntry {
    bool attached = false;
    std::string command; // still to be sent, at most 254 characters
    bool pauseRunning = false;
    // Has a meaning only while pauseRunning is true.
    std::uint32_t pauseDeadline = 0;
    // Set when a DLE (0x10) came in and the character after it has not been read yet.
    bool dle = false;
    ResultPatterns patterns;
    SecretMask traceMask; // over the commands sent
};

struct ModemTable {
    std::array<ModemEntry, kModemHandles> entries;
};

// Made by the library's start (ModemModuleStart), so that it outlives the
// module's end.
ModemTable& Table() {
    static ModemTable table;
    return table;
}

// Null for a handle outside 1 to 33. Whether the entry is attached is not checked here; a caller
// that depends on it looks at `attached` itself.
ModemEntry* EntryOf(int handle) {
    if (handle < 1 || handle > kModemHandles) {
        return nullptr;
    }
    return &Table().entries[static_cast<std::size_t>(handle - 1)];
}

// "^X" is the control character X AND 0x1F, "^^" one caret; a caret at the
// end, like a control character 0 ("^@"), ends the text.
std::string ConvertCarets(const char* text) {
    std::string converted;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '^') {
            converted += *p;
            continue;
        }
        // *p is a caret here, so p[1] is at worst the terminating zero and never beyond the text.
        const char next = p[1];
        if (next == '\0') {
            break;
        }
        // "^M" gives 0x4D & 0x1F = 0x0D, a carriage return, and "^m" (0x6D) gives the same. A
        // caret does not protect a "~": "^~" becomes 0x1E, and a "~" without a caret is a pause.
        const char c = next == '^' ? '^' : static_cast<char>(next & 0x1F);
        if (c == '\0') {
            break;
        }
        converted += c;
        // Steps over the character after the caret; the loop's own ++p then steps over the caret's
        // place.
        ++p;
    }
    return converted;
}

// A text with the values of PIN and password commands as "****". `mask`
// follows the stream the text belongs to, so a secret that comes in a later
// piece than its command is masked too.
std::string MaskedText(std::string_view text, SecretMask& mask) {
    std::string unmasked;
    bool inSecret = false;
    for (const char c : text) {
        // Every character has to be fed, the secret ones too, or the mask loses its place in the
        // stream.
        const bool secret = mask.Feed(c);
        // One "****" for each run of secret characters, so the trace does not show how long the
        // secret is.
        if (secret && !inSecret) {
            unmasked += "****";
        }
        inSecret = secret;
        if (!secret) {
            unmasked += c;
        }
    }
    return MaskTraceSecrets(unmasked);
}

// A piece as the modem trace shows it: masked, and control characters as
// "{%02X}".
std::string ShownPiece(std::string_view piece, SecretMask& mask) {
    const std::string masked = MaskedText(piece, mask);
    std::string shown;
    for (const char c : masked) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative and be
        // taken for a control character. A carriage return is shown as "{0D}".
        if (static_cast<unsigned char>(c) < 32) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "{%02X}", static_cast<unsigned char>(c));
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

void ModemModuleStart() noexcept {
    try {
        for (ModemEntry& entry : Table().entries) {
            // A new entry brings newly built patterns: the fixed answers set and the caller's
            // prompts empty.
            entry = ModemEntry{};
        }
    } catch (...) {
        TraceCaughtException("ModemModuleStart", "the modem table is not cleared");
    }
}

void ModemModuleEnd() noexcept {
    for (int handle = 1; handle <= kModemHandles; ++handle) {
        ModemClose(handle);
    }
}

} // namespace tambrel

using tambrel::EntryOf;
using tambrel::Guarded;
using tambrel::PortTraceWriter;

extern "C" {

// Opens the port through SerOpen and attaches its modem entry in one step. Returns the port
// handle, or 0 when SerOpen gives none; `flags` is handed on to SerOpen.
int ModemOpen(int port, uint32_t baud, int dataBits, char parity, int handshake,
              uint32_t* flags) noexcept {
    SerParams params{};
    params.size = 30;
    // A number that does not fit the narrower field is replaced, not cut: 65537 cut to 16 bits
    // would name port 1. The data bits and the handshake below are treated the same way.
    params.port = static_cast<std::uint16_t>(port < 0 || port > 0xFFFF ? 0 : port);
    params.baud = baud;
    params.dataBits = static_cast<std::int8_t>(dataBits < -128 || dataBits > 127 ? 0 : dataBits);
    params.parity = parity;
    params.stopBits = 1;
    params.handshake =
        static_cast<std::int8_t>(handshake < -128 || handshake > 127 ? -1 : handshake);
    params.xonChar = SER_XON;
    params.xoffChar = SER_XOFF;
    params.outQueueSize = 32000;
    params.inQueueSize = 32000;
    params.xoffLimit = 320;
    params.xonLimit = 320;
    const int handle = SerOpen(&params, flags);
    if (handle == 0) {
        return 0;
    }
    (void)ModemConnectSer(handle);
    return handle;
}

// Attaches the modem entry of a port handle and starts it with an empty queue and no half-matched
// answer. Returns the handle, or 0 when it is out of range or already attached; the entry is then
// left as it was.
int ModemConnectSer(int handle) noexcept {
    return Guarded(0, [&] {
        SerParams stored{};
        stored.size = sizeof stored;
        (void)SerGetParams(handle, &stored);
        // A parity of 0 is printed as 'N', since "%c" would otherwise put a zero character into
        // the line.
        PortTraceWriter().CategoryPrintf(
            tambrel::kModemCategory, "ModemConnectSer(%ld, %ld, %d%c%d)\n",
            static_cast<long>(handle), static_cast<long>(stored.baud), stored.dataBits,
            stored.parity != 0 ? stored.parity : 'N', stored.stopBits);
        tambrel::ModemEntry* entry = EntryOf(handle);
        if (entry == nullptr || entry->attached) {
            return 0;
        }
        entry->attached = true;
        entry->command.clear();
        entry->pauseRunning = false;
        entry->dle = false;
        // Clears only how far each pattern has matched. Prompts set with ModemSetUserPrompt keep
        // their texts from one connection to the next.
        entry->patterns.ResetAll();
        entry->traceMask.Reset();
        return handle;
    });
}

// Detaches the entry and leaves the port open. Queue and patterns stay as they are until the next
// ModemConnectSer clears them.
void ModemDisconnectSer(int handle) noexcept {
    Guarded(0, [&] {
        tambrel::ModemEntry* entry = EntryOf(handle);
        if (entry == nullptr) {
            return 0;
        }
        SerParams stored{};
        stored.size = sizeof stored;
        (void)SerGetParams(handle, &stored);
        PortTraceWriter().CategoryPrintf(tambrel::kModemCategory, "ModemDisconnectSer(%ld)\n",
                                         static_cast<long>(stored.port));
        entry->attached = false;
        return 0;
    });
}

// Does nothing for an entry that is not attached, so a second close is harmless and ModemModuleEnd
// can call it for every handle. The entry is detached first because ModemDisconnectSer still reads
// the port's parameters for its trace line.
void ModemClose(int handle) noexcept {
    tambrel::ModemEntry* entry = EntryOf(handle);
    if (entry == nullptr || !entry->attached) {
        return;
    }
    ModemDisconnectSer(handle);
    SerClose(handle);
}

// Queues the text and returns 1, or returns 0 and leaves the queue unchanged. The first piece goes
// out within this call unless an earlier pause is still running.
int ModemSendCommand(int handle, const char* text) noexcept {
    return Guarded(0, [&] {
        tambrel::ModemEntry* entry = EntryOf(handle);
        if (entry == nullptr || text == nullptr) {
            return 0;
        }
        // Converted before it is measured, so "^M" counts as one character. With 250 characters
        // queued, 4 more fit and 5 are refused.
        const std::string converted = tambrel::ConvertCarets(text);
        // Refused whole: a command cut short could do something else.
        if (entry->command.size() + converted.size() > tambrel::kMaxCommand) {
            PortTraceWriter().CategoryPrintf(
                tambrel::kModemCategory,
                "ModemSendCommand: Command refused: %zu characters queued, %zu more do not fit.\n",
                entry->command.size(), converted.size());
            return 0;
        }
        entry->command += converted;
        ModemPoll(handle);
        return 1;
    });
}

// Sends at most one piece per call. With "+++~ATH" queued, the first call sends "+++", starts the
// pause and keeps "ATH"; calls within the next 3 seconds do nothing, and the first one after that
// sends "ATH" and leaves the queue empty.
void ModemPoll(int handle) noexcept {
    Guarded(0, [&] {
        tambrel::ModemEntry* entry = EntryOf(handle);
        // An empty queue returns before the pause is looked at. After a text that ends in "~" the
        // pause therefore stays marked as running and holds back the next command until its
        // deadline.
        if (entry == nullptr || entry->command.empty()) {
            return 0;
        }
        if (entry->pauseRunning) {
            if (!TimerTimeout(entry->pauseDeadline)) {
                return 0;
            }
            entry->pauseRunning = false;
        }
        std::string piece;
        const auto pause = entry->command.find(tambrel::kPause);
        if (pause != std::string::npos) {
            piece = entry->command.substr(0, pause);
            // The "~" is removed together with the piece before it; left in place, it would start
            // another pause on the next round.
            entry->command.erase(0, pause + 1);
            entry->pauseDeadline = TimerStart(tambrel::kPauseMs);
            entry->pauseRunning = true;
        } else {
            piece = std::move(entry->command);
            // A moved-from string has no guaranteed content. ModemSendCommandDone and the next
            // poll tell by emptiness that nothing is left.
            entry->command.clear();
        }
        // A "~" at the front gives an empty piece: nothing is sent, but the pause has started.
        // "~~AT" thus waits twice 3 seconds before "AT".
        if (piece.empty()) {
            return 0;
        }
        // ShownPiece also moves traceMask on, so it must see each piece once and in the order of
        // sending.
        PortTraceWriter().CategoryPrintf(tambrel::kModemCategory, "ModemSend: %s\n",
                                         tambrel::ShownPiece(piece, entry->traceMask).c_str());
        const int sent = SerSendBuffer(handle, reinterpret_cast<const std::uint8_t*>(piece.data()),
                                       static_cast<int>(piece.size()));
        // The piece has already left the queue here, so a short count is traced and the rest is
        // not queued again.
        if (sent != static_cast<int>(piece.size())) {
            PortTraceWriter().CategoryPrintf(tambrel::kModemCategory,
                                             "ModemPoll: Port %d took %d of %zu characters.\n",
                                             handle, sent, piece.size());
        }
        return 0;
    });
}

// Drops the queued text and any running pause, so the next command starts at once. Characters
// already handed to SerSendBuffer are not affected.
void ModemFlushCommand(int handle) noexcept {
    Guarded(0, [&] {
        PortTraceWriter().CategoryPrintf(tambrel::kModemExtendedCategory, "ModemFlushCommand\n");
        if (tambrel::ModemEntry* entry = EntryOf(handle)) {
            entry->command.clear();
            entry->pauseRunning = false;
        }
        return 0;
    });
}

// 1 when no text is queued, even if a pause at the end of the text is still running. An unknown
// handle also gives 1, so a caller that waits for it does not loop for ever.
int ModemSendCommandDone(int handle) noexcept {
    return Guarded(0, [&] {
        PortTraceWriter().CategoryPrintf(tambrel::kModemExtendedCategory, "ModemSendCommandDone\n");
        const tambrel::ModemEntry* entry = EntryOf(handle);
        return entry == nullptr || entry->command.empty() ? 1 : 0;
    });
}

void ModemResultReset(int handle) noexcept {
    Guarded(0, [&] {
        PortTraceWriter().CategoryPrintf(tambrel::kModemExtendedCategory, "ModemResultReset\n");
        if (tambrel::ModemEntry* entry = EntryOf(handle)) {
            entry->patterns.ResetAll();
        }
        return 0;
    });
}

// Reads waiting characters until a pattern is matched or the input is empty. Returns a pattern
// code, the character that followed a DLE, or 0 when there is nothing to report yet; partial
// matches stay for the next call.
uint32_t ModemResult(int handle) noexcept {
    return Guarded(0u, [&]() -> std::uint32_t {
        // 0 is what ModemOpen returns when it fails, so a caller can poll with that value and get
        // a definite answer.
        if (handle == 0) {
            PortTraceWriter().CategoryPrintf(tambrel::kModemCategory, "ModemResult: MR_Offline\n");
            return MODEM_RESULT_OFFLINE;
        }
        tambrel::ModemEntry* entry = EntryOf(handle);
        if (entry == nullptr || SerReceiveReady(handle) == 0) {
            return 0;
        }
        bool stop = false;
        bool completed = false;
        bool anyMatched = false;
        std::size_t longest = 0;
        do {
            const int c = SerReceiveChar(handle);
            if (c < 0) {
                break;
            }
            // The character after a DLE is itself the result and is not shown to the patterns.
            // Pattern codes start at 0x100, so a byte cannot be mistaken for one.
            if (entry->dle) {
                entry->dle = false;
                if (c >= 32) {
                    PortTraceWriter().CategoryPrintf(tambrel::kModemCategory,
                                                     "ModemResult: DLE %c\n", c);
                } else {
                    PortTraceWriter().CategoryPrintf(tambrel::kModemCategory,
                                                     "ModemResult: DLE {%02X}\n", c);
                }
                return static_cast<std::uint32_t>(c);
            }
            if (c == tambrel::kDle) {
                // `continue` goes to the loop condition. If the DLE was the last waiting
                // character, the loop ends and the flag carries the pair over to the next call.
                entry->dle = true;
                continue;
            }
            const auto step = entry->patterns.Feed(static_cast<char>(c));
            completed = completed || step.completed;
            anyMatched = step.anyMatched;
            longest = std::max(longest, step.longestCompleted);
            // While a pattern stays matched, each call takes one character and decides again.
            // After "RING" the result is still open, as "RINGING" is under way: a carriage return
            // next breaks the longer one and "RING" is reported, whereas "ING" completes
            // "RINGING".
            stop = step.completed || step.anyMatched;
        } while (!stop && SerReceiveReady(handle) > 0);
        if (!completed && !anyMatched) {
            return 0;
        }
        const int winner = entry->patterns.Resolve(longest);
        if (winner < 0) {
            return 0;
        }
        const std::uint32_t code = tambrel::PatternCode(static_cast<std::size_t>(winner));
        // Copied because Text() is a view without a terminating zero, which "%s" needs.
        const std::string text(entry->patterns[static_cast<std::size_t>(winner)].Text());
        PortTraceWriter().CategoryPrintf(tambrel::kModemCategory, "ModemResult: %s (=%08lX)\n",
                                         text.c_str(), static_cast<unsigned long>(code));
        return code;
    });
}

// Only looks: the matched pattern is not reset, so ModemResult can still report it.
int ModemResultTriggered(int handle, uint32_t mask) noexcept {
    const tambrel::ModemEntry* entry = EntryOf(handle);
    return entry != nullptr && entry->patterns.Triggered(mask) ? 1 : 0;
}

// Collects characters until the terminator, `size` characters or a second of silence, and returns
// how many were stored. The buffer must hold size + 1 bytes, because the closing zero comes on
// top; even a size of 0 writes one byte.
int ModemResponse(int handle, char* buffer, int size, char terminator) noexcept {
    return Guarded(0, [&] {
        if (buffer == nullptr || size < 0) {
            return 0;
        }
        buffer[0] = '\0';
        if (handle == 0 || EntryOf(handle) == nullptr) {
            return 0;
        }
        // The silence is measured on the live clock, so that a caller that
        // froze the time with TimerLock is not held here for ever.
        int stored = 0;
        tambrel::WaitBound silence(tambrel::kResponseSilenceMs);
        while (stored < size && !silence.Expired()) {
            if (SerReceiveReady(handle) <= 0) {
                std::this_thread::yield();
                continue;
            }
            const int c = SerReceiveChar(handle);
            if (c < 0) {
                continue;
            }
            // The terminator is taken from the port but not stored. The cast gives both sides the
            // same signedness, so a terminator from 0x80 up can match.
            if (static_cast<char>(c) == terminator) {
                break;
            }
            buffer[stored++] = static_cast<char>(c);
            // Restarted for each stored character: the limit applies to the gap between
            // characters, not to the whole answer.
            silence.Restart();
        }
        buffer[stored] = '\0';
        // A mask of its own, since the entry's traceMask follows the sent commands and received
        // text would disturb it.
        tambrel::SecretMask responseMask;
        PortTraceWriter().CategoryPrintf(tambrel::kModemCategory, "ModemResponse: %s\n",
                                         tambrel::MaskedText(buffer, responseMask).c_str());
        return stored;
    });
}

// Sets the text of the prompt whose number is `code` divided by MODEM_RESULT_PROMPT; a null text
// clears it. A number outside 1 to 8 changes no text.
void ModemSetUserPrompt(int handle, uint32_t code, const char* text) noexcept {
    Guarded(0, [&] {
        tambrel::ModemEntry* entry = EntryOf(handle);
        if (entry == nullptr) {
            return 0;
        }
        const int n = static_cast<int>(code / MODEM_RESULT_PROMPT);
        PortTraceWriter().CategoryPrintf(tambrel::kModemExtendedCategory,
                                         "ModemSetUserPrompt(%d): %s\n", n,
                                         text != nullptr ? text : "<clear>");
        (void)entry->patterns.SetUserPrompt(n, text != nullptr ? text : "");
        // SetText resets only its own pattern. The others are reset too, so that the next result
        // rests on characters received after the change.
        entry->patterns.ResetAll();
        return 0;
    });
}

} // extern "C"
