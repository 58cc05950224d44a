// What the gateway providers (HTTP gateways and the SMTP e-mail provider)
// share: the dial-up before the server connection, the password settings,
// the file a message text may name, the checks of outside attributes, and
// the one warning per peer that a connection runs in clear text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/ras_connection.h"
#include "comm/timeout.h"

namespace gateway {

// The fixed folders below the own folder: texts a message may name, and
// the files a call may attach.
inline constexpr const char* kTextsFolder = "Texts";
inline constexpr const char* kAttachmentsFolder = "Attachments";
// A named text contributes at most this many bytes.
inline constexpr std::size_t kMaxTextFileBytes = 102400;

// A password setting: the decoded password of a stored form, else the
// text as it stands.
[[nodiscard]] std::string DecodePasswordSetting(const std::string& stored);

// A message text ending in ".TXT", ".HTM" or ".HTML" (any case) that names
// a readable file inside the own folder's "Texts" is replaced by the file's
// first 102400 bytes (up to a zero byte), read as UTF-8 or else as
// Windows-1252. True when the text was replaced; anything else stays.
bool ReplaceFileReference(std::string& text);

// Bytes from outside as text: UTF-8 as it stands, anything else read as
// Windows-1252.
[[nodiscard]] std::string TextOfBytes(std::string_view bytes);

// CR and LF removed.
[[nodiscard]] std::string WithoutLineBreaks(std::string_view text);
// "local@domain" or "Display Name <local@domain>", nothing around it.
[[nodiscard]] bool IsMailAddress(std::string_view text);
// Addresses separated by ";" (blanks around each, empty entries allowed).
[[nodiscard]] bool IsMailAddressList(std::string_view text);

// A dial-up over a RAS entry, stepped by the provider's state: Start once,
// then Poll every step until it answers something else than Pending.
class DialUp {
public:
    enum class Progress { Pending, Connected, Failed, Aborted };

    // No entry: Connected at once. False (and nothing started) when the
    // dialler refuses.
    bool Start(const std::string& entry, const std::string& password, std::uint32_t deadlineMs);
    // The abort flag counts only with `honourAbort`.
    [[nodiscard]] Progress Poll(bool abortRequested, bool honourAbort);
    // One step of a provider's dial-up state ("ConnectRAS"): `entered` on
    // the state's first step. Empty while it dials; else the call's result
    // when it ends the call (11 failed, 2 aborted), or 0 for the next state.
    [[nodiscard]] std::optional<std::int32_t> Step(bool entered, const std::string& entry,
                                                   const std::string& password,
                                                   std::uint32_t deadlineMs, bool abortRequested);
    // Hangs up when an entry is set.
    void HangUp();
    [[nodiscard]] bool IsUsed() const { return !m_entry.empty(); }
    [[nodiscard]] CRasConnection& Connection() { return *m_connection; }
    // Another pppd and peers folder (a test's stand-in); hangs up first.
    void UsePppSetup(const platform::PppSetup& setup);

private:
    std::string m_entry;
    std::unique_ptr<CRasConnection> m_connection = std::make_unique<CRasConnection>();
    CTimeout m_deadline;
};

// The peers already warned about while the process runs: the first Take of
// a key answers true, every later one false.
class PeerWarnings {
public:
    bool Take(const std::string& key);
    // Of the process: the warnings count once per run.
    static PeerWarnings& ClearText();

private:
    std::mutex m_mutex;
    std::set<std::string> m_warned;
};

} // namespace gateway
