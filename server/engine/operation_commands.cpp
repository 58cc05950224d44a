// The bracket commands that operate the server: acknowledging, aborting and
// ending calls and jobs by id or client id, deleting log entries, the shift,
// the message limits, the provider-type queries, and what only the
// application can do (language, reload, ending, the setup dialogs), which
// goes through its hook. The XML twins share the operations declared in
// command_handler.h.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/date_parse.h"
#include "base/regexp.h"
#include "base/text.h"
#include "server/engine/command_handler.h"
#include "server/model/provider_registry.h"

namespace {

// Sign results of the call model: 1 acknowledged.
constexpr int kAcknowledged = 1;
// Key kinds of calls and of jobs.
constexpr int kCallId = 0;
constexpr int kClientId = 1;
// The engine call that takes a key kind decides what it stands for. SignId and AbortId try this
// one second, after kCallId.
constexpr int kJobIdOfCall = 6;
// The same number as kCallId; GoneId passes it to GoneCallsByClientId, which expects job key
// kinds.
constexpr int kJobId = 0;
// The message limits' timer counts milliseconds in 32 bits.
constexpr double kMaxLimitSeconds = static_cast<double>(INT_MAX / 1000);

// A whole number in C's rules for `radix` (0: "0x" hexadecimal, a leading 0
// octal), within 32 bits; none for anything else, so that a typing error
// changes nothing.
std::optional<std::int32_t> WholeNumber(const std::string& text, int radix) {
    // strtol skips leading blanks by itself, so " 5" would pass as 5 without this test; an empty
    // text is refused here too.
    if (text.empty() || text.front() == ' ' || text.front() == '\t') {
        return std::nullopt;
    }
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // look like an error.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, radix);
    // Text left after the number refuses "12x". The 32-bit bounds matter where long has 64 bits:
    // "3000000000" fits there without an error and is refused here.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN ||
        value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

struct SetupCode {
    const char* code;
    CommandRight right;
};

// The setup codes the setup command takes, with the right of each dialog.
constexpr SetupCode kSetupCodes[] = {
    {"E", CommandRight::Targets},
    {"R", CommandRight::Targets},
    {"RO", CommandRight::Targets},
    {"RA", CommandRight::Targets},
    {"G", CommandRight::Targets},
    {"GO", CommandRight::Targets},
    {"T", CommandRight::StandardMessages},
    {"Y", CommandRight::SystemMessages},
    {"L", CommandRight::Location},
    {"LM", CommandRight::Location},
    {"LI", CommandRight::Location},
    {"M", CommandRight::Lines},
    {"D", CommandRight::GeneralSettings},
    {"I", CommandRight::DigitalIo},
    {"P", CommandRight::Services},
    {"N", CommandRight::Services},
    {"S", CommandRight::AcknowledgeSetup},
    {"H", CommandRight::ShiftSetup},
    {"X", CommandRight::AutomaticTriggering},
    {"%", CommandRight::MessageLimits},
};

// Failure is the empty reply. Setup, SetMessageLimit and GetTypeEnabled answer "0" instead, so the
// two forms must not be mixed up.
std::string Flag(bool done) {
    return done ? "1" : "";
}

// An id argument: an empty one names nothing (it would equal every empty
// client id).
bool NamesSomething(std::string key) {
    // Only this copy is trimmed, for the test; the callers pass the argument on to the engine with
    // its blanks.
    TrimText(key);
    return !key.empty();
}

} // namespace

// The result has three cases: none when the end time cannot be read, false when the end is too far
// away or the engine refuses the limit, and true when it was added. SetMessageLimit turns each
// into a different reply.
std::optional<bool> AddMessageLimitUntil(IEngineCommandServices& engine, int kind, int priority,
                                         const std::string& value, const std::string& filter,
                                         const std::string& endTime, const COleDateTime& now) {
    COleDateTime end;
    if (!ParseDateTime(endTime, end, now)) {
        return std::nullopt;
    }
    // Linear days are fractions, so half a day gives 0.5 * 86400 = 43200 seconds. Without
    // rounding, a difference that comes out slightly under a whole second would lose that second
    // in the cast below.
    const double seconds = std::round((end.ToLinearDays() - now.ToLinearDays()) * 86400.0);
    // The bound is 2147483 seconds, a little under 25 days, in both directions. An end in the near
    // past passes this test and reaches the engine as a negative number of seconds.
    if (std::fabs(seconds) > kMaxLimitSeconds) {
        return false;
    }
    return engine.AddMessageLimit(kind, priority, value, filter,
                                  static_cast<std::int32_t>(seconds));
}

// True means only that the application got the request, not that the ending has begun.
bool RequestEndingByCommand(IEngineCommandServices& engine, std::int32_t mode) {
    IEngineApplication* application = engine.GetApplication();
    if (application == nullptr) {
        return false;
    }
    // An unknown mode counts as 0, so the application receives 1 for it and 2 for mode 1, never
    // another value.
    if (mode != 0 && mode != 1) {
        mode = 0;
    }
    application->RequestEnding(mode + 1);
    return true;
}

ProviderTypeInfo GetProviderTypeInfo(IEngineCommandServices& engine, std::int32_t typeId) {
    ProviderTypeInfo info;
    // The image does not depend on the provider list, so it is filled in even for an engine
    // without providers or an id outside 16 bits.
    info.image = CServiceProviderInfoArray::GetTypeImage(typeId);
    CServiceProviderInfoArray* providers = engine.GetCommandProviders();
    // The range is tested before the cast, because 65536 would otherwise wrap to 0 and describe
    // another type.
    if (providers != nullptr && typeId >= 0 && typeId <= UINT16_MAX) {
        const auto id = static_cast<std::uint16_t>(typeId);
        info.enabled = providers->IsEnabled(id);
        info.displayName = providers->GetDisplayText(id);
    }
    return info;
}

// The code must match a table entry exactly, including its case. "1" tells that the dialog was
// started, not that it has ended; each refusal gives the same "0", whatever its cause.
std::string CCommandHandler::Setup(const CommandCaller& caller, const std::string& arguments) {
    const SetupCode* found = nullptr;
    for (const SetupCode& code : kSetupCodes) {
        if (arguments == code.code) {
            found = &code;
        }
    }
    // The code is looked up before the right is checked, because the right belongs to the entry:
    // "T" and "Y" need different ones.
    if (found == nullptr || !m_rights.MayRun(caller, "setup", found->right) ||
        !m_engine.IsActivated()) {
        return "0";
    }
    IEngineApplication* application = m_engine.GetApplication();
    // One dialog at a time: the flag is taken before the dialog starts.
    if (application == nullptr || m_setupRunning->exchange(true)) {
        // The flag must not be cleared on this path: either it was never taken, because there is
        // no application, or it belongs to the dialog that is still open.
        return "0";
    }
    // The callback holds its own share of the flag, so it can still clear it if the dialog ends
    // after this handler is gone.
    std::shared_ptr<std::atomic<bool>> running = m_setupRunning;
    if (!application->StartSetup(arguments, [running] { running->store(false); })) {
        // A dialog that did not start must give the flag back, or each later setup command would
        // be answered with "0".
        running->store(false);
        return "0";
    }
    return "1";
}

std::string CCommandHandler::SetupTarget(const CommandCaller&, const std::string& arguments) {
    IEngineApplication* application = m_engine.GetApplication();
    return application != nullptr ? application->SetupTarget(arguments) : std::string();
}

std::string CCommandHandler::SignId(const CommandCaller& caller, const std::string& arguments) {
    if (!NamesSomething(arguments)) {
        return std::string();
    }
    // The argument is tried as a call id first. Only when that acknowledges nothing is it tried as
    // a job id, so one command never acts on both.
    return Flag(
        m_engine.SignById(caller.clientName, arguments, kCallId, std::string(), kAcknowledged) ||
        m_engine.SignById(caller.clientName, arguments, kJobIdOfCall, std::string(),
                          kAcknowledged));
}

std::string CCommandHandler::SignClientId(const CommandCaller& caller,
                                          const std::string& arguments) {
    if (!NamesSomething(arguments)) {
        return std::string();
    }
    return Flag(
        m_engine.SignById(caller.clientName, arguments, kClientId, std::string(), kAcknowledged));
}

std::string CCommandHandler::SetShift(const CommandCaller&, const std::string& arguments) {
    // Radix 0 follows C: "0x10" is shift 16 and "010" is shift 8, while "08" is refused because 8
    // is no octal digit. Shift 0 is a proper value; the test below asks whether there is a number,
    // not whether it is nonzero.
    const std::optional<std::int32_t> shift = WholeNumber(arguments, 0);
    return Flag(shift && m_engine.SetCurrentShift(*shift));
}

std::string CCommandHandler::DeleteOldestLog(const CommandCaller&, const std::string&) {
    return Flag(m_engine.DeleteLastLog());
}

std::string CCommandHandler::DeleteAllLogs(const CommandCaller&, const std::string&) {
    // The engine reports no result here, so the reply is "1" even when there was no entry to
    // delete.
    m_engine.DeleteAllLogEntries();
    return "1";
}

std::string CCommandHandler::AbortFirst(const CommandCaller&, const std::string&) {
    return Flag(m_engine.AbortFirstCall());
}

std::string CCommandHandler::AbortAll(const CommandCaller&, const std::string&) {
    m_engine.AbortAllCalls();
    return "1";
}

std::string CCommandHandler::AbortId(const CommandCaller&, const std::string& arguments) {
    if (!NamesSomething(arguments)) {
        return std::string();
    }
    // The order is the same as in SignId: the job id is tried only when no call was aborted by its
    // own id.
    return Flag(m_engine.AbortCallById(arguments, kCallId, nullptr) ||
                m_engine.AbortCallById(arguments, kJobIdOfCall, nullptr));
}

std::string CCommandHandler::AbortClientId(const CommandCaller&, const std::string& arguments) {
    if (!NamesSomething(arguments)) {
        return std::string();
    }
    return Flag(m_engine.AbortCallsByClientId(arguments, kClientId, nullptr));
}

std::string CCommandHandler::GoneId(const CommandCaller&, const std::string& arguments) {
    if (!NamesSomething(arguments)) {
        return std::string();
    }
    // Ids and client ids go through the same engine method; the key kind alone tells them apart.
    return Flag(m_engine.GoneCallsByClientId(arguments, kJobId, nullptr));
}

std::string CCommandHandler::GoneClientId(const CommandCaller&, const std::string& arguments) {
    if (!NamesSomething(arguments)) {
        return std::string();
    }
    return Flag(m_engine.GoneCallsByClientId(arguments, kClientId, nullptr));
}

std::string CCommandHandler::SetLanguage(const CommandCaller&, const std::string& arguments) {
    // Radix 10 here, unlike the shift: "08" is language 8, and "010" is 10 and thus out of range.
    const std::optional<std::int32_t> language = WholeNumber(arguments, 10);
    IEngineApplication* application = m_engine.GetApplication();
    if (!language || *language < -1 || *language > 9 || application == nullptr) {
        return std::string();
    }
    application->SetLanguage(*language);
    return "1";
}

std::string CCommandHandler::ReloadSettings(const CommandCaller&, const std::string&) {
    IEngineApplication* application = m_engine.GetApplication();
    if (application == nullptr) {
        return std::string();
    }
    application->ReloadSettings();
    return "1";
}

std::string CCommandHandler::Exit(const CommandCaller&, const std::string& arguments) {
    // The reply goes out before the loop acts on the flag.
    return Flag(RequestEndingByCommand(m_engine, TextToLong(arguments, 0)));
}

std::string CCommandHandler::GetTypeName(const CommandCaller&, const std::string& arguments) {
    return GetProviderTypeInfo(m_engine, TextToLong(arguments, 0)).displayName;
}

std::string CCommandHandler::GetTypeImage(const CommandCaller&, const std::string& arguments) {
    return std::to_string(GetProviderTypeInfo(m_engine, TextToLong(arguments, 0)).image);
}

std::string CCommandHandler::GetTypeEnabled(const CommandCaller&, const std::string& arguments) {
    return GetProviderTypeInfo(m_engine, TextToLong(arguments, 0)).enabled ? "1" : "0";
}

// The reply is one flat list of id, name and image, such as "3;Alpha;7;5;Beta;2" for two types. A
// reader has to take the fields in threes; types that are disabled or have no name are left out,
// so the ids can have gaps.
std::string CCommandHandler::GetTypeInfos(const CommandCaller&, const std::string&) {
    CServiceProviderInfoArray* providers = m_engine.GetCommandProviders();
    if (providers == nullptr) {
        return std::string();
    }
    std::string list;
    // The highest id is itself included.
    for (std::int32_t id = 0; id <= providers->GetHighestId(); ++id) {
        const ProviderTypeInfo info = GetProviderTypeInfo(m_engine, id);
        if (!info.enabled || info.displayName.empty()) {
            continue;
        }
        if (!list.empty()) {
            list += ';';
        }
        list += std::to_string(id) + ";" + info.displayName + ";" + std::to_string(info.image);
    }
    return list;
}

std::string CCommandHandler::SetMessageLimit(const CommandCaller&, const std::string& arguments) {
    // The fields are kind, end time, priority, then value and filter in quotes, as in
    // 1,END,5,"abc","x". The quotes are required even around an empty value.
    CRegExp form("([0-9]*),(.*),([0-9]*),\"(.*)\",\"(.*)\"");
    if (!form.Match(arguments)) {
        return std::string();
    }
    // The groups are not passed in the order they were typed: group 2, the end time, goes in after
    // the filter. The time from m_now is the one the duration is measured from.
    const std::optional<bool> added = AddMessageLimitUntil(
        m_engine, TextToLong(form.GetSubMatch(1), 0), TextToLong(form.GetSubMatch(3), 0),
        form.GetSubMatch(4), form.GetSubMatch(5), form.GetSubMatch(2), m_now());
    // An empty reply means that the command or its end time could not be read; "0" means it was
    // understood but the limit was not added.
    if (!added) {
        return std::string();
    }
    return *added ? "1" : "0";
}
