#include "server/engine/system_values.h"

#include <iterator>

namespace {

struct SystemValue {
    int id;
    const char* name;
    int type;
};

constexpr SystemValue kSystemValues[] = {
    {kLinesTotal, "LinesTotal", 18},
    {kLinesActive, "LinesActive", 18},
    {kLinesFailed, "LinesFailed", 18},
    {kJobsTotal, "JobsTotal", 18},
    {kPendingCommands, "PendingCommands", 18},
    {kClientsConnected, "ClientsConnected", 18},
    {kExtAppInstalled, "ExtAppInstalled", 18},
    {kExtAppState, "ExtAppState", 18},
    {kStartupTimeStamp, "StartupTimeStamp", 7},
    {kInJobsPerMin, "InJobsPerMin", 4},
    {kSentCallsPerMin, "SentCallsPerMin", 4},
    {kCallsPerMin, "CallsPerMin", 4},
    {kErrorsPerMin, "ErrorsPerMin", 4},
};

const SystemValue* Find(int id) {
    for (const SystemValue& value : kSystemValues) {
        if (value.id == id) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

std::string GetSystemValueName(int id) {
    const SystemValue* value = Find(id);
    return value != nullptr ? value->name : std::string();
}

int GetSystemValueType(int id) {
    const SystemValue* value = Find(id);
    return value != nullptr ? value->type : 0;
}
