// The DDE model on D-Bus: one generic interface for every service, topic and
// item the system uses (../docs/architecture.md, "D-Bus").
//
// A DDE service NAME is the bus name org.moltrane.dde.NAME, a topic the
// object /topic/TOPIC (names escaped by EscapeBusNameElement), with the
// interface org.moltrane.DDE1:
//   Request(s item) -> (s value)     Poke(s item, s value)
//   Execute(s command)               Advise(s item, b on)
//   ListTopics() -> as               ListItems() -> as
//   signal Changed(s item, s value)
// The object "/" offers ListTopics and ListItems (those of the System
// topic). Changed goes only to the connections that asked to be advised of
// the item, as a signal addressed to each of them. Texts cross as UTF-8,
// numbers as their decimal text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kDdeInterface = "org.moltrane.DDE1";
inline constexpr const char* kDdeServicePrefix = "org.moltrane.dde.";
inline constexpr const char* kDdeTopicPathPrefix = "/topic";
inline constexpr const char* kDdeChangedSignal = "Changed";

// Bounds on what a peer may send (the bus itself allows far more).
inline constexpr std::size_t kDdeMaxNameBytes = 255;
inline constexpr std::size_t kDdeMaxValueBytes = 65536;

// The outcome of a DDE transaction.
enum class DdeStatus {
    Ok,
    NoTopic,      // the object does not exist
    NoItem,       // org.moltrane.DDE1.Error.NoItem
    ReadOnly,     // org.moltrane.DDE1.Error.ReadOnly
    AccessDenied, // org.moltrane.DDE1.Error.AccessDenied
    NotProcessed, // org.moltrane.DDE1.Error.NotProcessed: refused by the server
    TooLarge,     // org.freedesktop.DBus.Error.LimitsExceeded
    Failed,       // the bus or the peer failed (no answer, broken connection)
};

// The D-Bus error name of a status; empty for Ok.
[[nodiscard]] const char* DdeErrorName(DdeStatus status);
// The status of a D-Bus error name; Failed for names of no DDE status.
[[nodiscard]] DdeStatus DdeStatusFromErrorName(std::string_view name);

[[nodiscard]] std::string DdeServiceBusName(std::string_view service);
[[nodiscard]] std::string DdeTopicObjectPath(std::string_view topic);
// The topic of an object path below /topic; none for any other path.
[[nodiscard]] std::optional<std::string> DdeTopicFromObjectPath(std::string_view path);

} // namespace platform
