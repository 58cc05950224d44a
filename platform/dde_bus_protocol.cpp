// The names of the DDE interface on D-Bus.
#include "platform/dde_bus_protocol.h"

#include "platform/bus_names.h"

namespace platform {

namespace {

struct ErrorRow {
    DdeStatus status;
    const char* name;
};

constexpr ErrorRow kErrors[] = {
    {DdeStatus::NoTopic, "org.freedesktop.DBus.Error.UnknownObject"},
    {DdeStatus::NoItem, "org.moltrane.DDE1.Error.NoItem"},
    {DdeStatus::ReadOnly, "org.moltrane.DDE1.Error.ReadOnly"},
    {DdeStatus::AccessDenied, "org.moltrane.DDE1.Error.AccessDenied"},
    {DdeStatus::NotProcessed, "org.moltrane.DDE1.Error.NotProcessed"},
    {DdeStatus::TooLarge, "org.freedesktop.DBus.Error.LimitsExceeded"},
    {DdeStatus::Failed, "org.freedesktop.DBus.Error.Failed"},
};

} // namespace

const char* DdeErrorName(DdeStatus status) {
    for (const ErrorRow& row : kErrors) {
        if (row.status == status) {
            return row.name;
        }
    }
    return "";
}

DdeStatus DdeStatusFromErrorName(std::string_view name) {
    for (const ErrorRow& row : kErrors) {
        if (name == row.name) {
            return row.status;
        }
    }
    return DdeStatus::Failed;
}

std::string DdeServiceBusName(std::string_view service) {
    return kDdeServicePrefix + EscapeBusNameElement(service);
}

std::string DdeTopicObjectPath(std::string_view topic) {
    return std::string(kDdeTopicPathPrefix) + "/" + EscapeBusNameElement(topic);
}

std::optional<std::string> DdeTopicFromObjectPath(std::string_view path) {
    const std::string_view prefix = kDdeTopicPathPrefix;
    if (path.size() <= prefix.size() + 1 || path.substr(0, prefix.size()) != prefix ||
        path[prefix.size()] != '/') {
        return std::nullopt;
    }
    const std::string_view element = path.substr(prefix.size() + 1);
    if (element.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return UnescapeBusNameElement(element);
}

} // namespace platform
