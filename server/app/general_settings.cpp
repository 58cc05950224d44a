#include "server/app/general_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/text.h"
#include "server/app/configuration.h"
#include "server/config/setup.h"

namespace {

constexpr const char* kTimingKeys[8] = {
    "SendRetryPeriod",  "SendRetryInterval",  "SignRetryPeriod",  "SignRetryInterval",
    "SendRetryPeriod2", "SendRetryInterval2", "SignRetryPeriod2", "SignRetryInterval2"};
constexpr std::int32_t kTimingDefaults[8] = {600, 60, 3600, 900, 900, 300, 1800, 600};
constexpr const char* kPriorityKeys[5] = {"PriorityDefault", "PriorityReceiver", "PriorityGroup",
                                          "PriorityManual", "PriorityAutomatic"};
constexpr std::int32_t kPriorityDefaults[5] = {5, 0, 0, 0, 0};

std::int32_t NumberOf(const std::string& text) {
    return ReadDialogInteger(text).value_or(0);
}

std::int32_t* TimingField(CSetup& setup, int index) {
    return index < 4 ? &setup.m_callTiming[index] : &setup.m_callTiming2[index - 4];
}

std::int32_t TimingValue(const CSetup& setup, int index) {
    return index < 4 ? setup.m_callTiming[index] : setup.m_callTiming2[index - 4];
}

std::string Minutes(std::int32_t seconds) {
    return FormatText("%ld", static_cast<long>(seconds / 60));
}

bool IsDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// An unsigned number and nothing else.
bool IsUnsigned(const std::string& text) {
    const std::optional<std::int32_t> value = ReadDialogInteger(text, true);
    return value && *value >= 0;
}

} // namespace

std::string FormatTimeOfDay(std::int32_t seconds) {
    const std::int32_t hours = seconds / 3600;
    const std::int32_t minutes = (seconds % 3600) / 60;
    const std::int32_t rest = seconds % 60;
    return rest == 0 ? FormatText("%d:%02d", hours, minutes)
                     : FormatText("%d:%02d:%02d", hours, minutes, rest);
}

std::int32_t ParseTimeOfDay(const std::string& text) {
    const std::size_t first = text.find(':');
    if (first == std::string::npos) {
        return NumberOf(text);
    }
    const std::size_t second = text.find(':', first + 1);
    const auto part = [&text](std::size_t from, std::size_t to) {
        return static_cast<std::int64_t>(
            TextToLong(text.substr(from, to == std::string::npos ? to : to - from), 10));
    };
    const std::int64_t hours = part(0, first);
    const std::int64_t minutes = part(first + 1, second);
    const std::int64_t seconds = second == std::string::npos ? 0 : part(second + 1, second);
    const std::int64_t total = hours * 3600 + minutes * 60 + seconds;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(total, INT_MIN), 86400));
}

std::optional<std::int32_t> ReadDialogInteger(std::string_view text, bool whole) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    const std::size_t digits =
        at < text.size() && (text[at] == '-' || text[at] == '+') ? at + 1 : at;
    const bool hex = digits + 1 < text.size() && text[digits] == '0' &&
                     (text[digits + 1] == 'x' || text[digits + 1] == 'X');
    const int radix = hex ? 16 : 10;
    std::size_t end = hex ? digits + 2 : digits;
    const std::size_t start = end;
    while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                                     : std::isdigit(static_cast<unsigned char>(text[end]))) != 0) {
        ++end;
    }
    if (end == start) {
        if (!hex) {
            return std::nullopt;
        }
        end = digits + 1; // "0x" alone is the 0 before the x
    }
    if (whole) {
        for (std::size_t i = end; i < text.size(); ++i) {
            if (std::isspace(static_cast<unsigned char>(text[i])) == 0) {
                return std::nullopt;
            }
        }
    }
    return TextToLong(text.substr(at, end - at), radix);
}

std::string StationHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return std::string(name).substr(0, 15);
}

GeneralSettingsPages FillGeneralSettings(const CSetup& setup) {
    GeneralSettingsPages pages;
    pages.name = setup.m_name;
    pages.number = setup.m_number;
    pages.logCount = std::to_string(setup.m_logCount);
    pages.logMaxSize = std::to_string(setup.m_logMaxSize);
    pages.logFormat = setup.m_logFormat;
    pages.cycle = setup.m_cycle;
    pages.initiated = setup.m_initiated;
    pages.logInOut = setup.m_logInOut;
    pages.signing = setup.m_signing;
    pages.costs = setup.m_costs;
    for (int i = 0; i < 8; ++i) {
        pages.timing[static_cast<std::size_t>(i)] = Minutes(TimingValue(setup, i));
    }
    pages.male = setup.m_gender == 2;
    const std::int32_t priorities[5] = {setup.m_priorityDefault, setup.m_priorityReceiver,
                                        setup.m_priorityGroup, setup.m_priorityManual,
                                        setup.m_priorityAutomatic};
    for (std::size_t i = 0; i < 5; ++i) {
        pages.priorities[i] = FormatText("%d", priorities[i]);
    }
    pages.noCallsActive = setup.m_noCallsIntervalActive;
    pages.noCallsFrom = FormatTimeOfDay(setup.m_noCallsIntervalFrom);
    pages.noCallsTo = FormatTimeOfDay(setup.m_noCallsIntervalTo);
    pages.noCallsDiscard = setup.m_noCallsIntervalDiscard;
    pages.noCallsMinPriority = FormatText("%d", setup.m_noCallsMinPriority);
    pages.checkLimitsPeriod = FormatText("%ld", static_cast<long>(setup.m_checkLimitsPeriod));
    return pages;
}

std::optional<SettingsFault> CheckGeneralSettings(const GeneralSettingsPages& pages) {
    using P = GeneralSettingsPages;
    if (!IsDigits(pages.number)) {
        return SettingsFault{P::Name, 1013, settings_texts::kDigitsOnly};
    }
    if (!IsUnsigned(pages.logCount)) {
        return SettingsFault{P::Log, 1073, settings_texts::kNotUnsigned};
    }
    if (!ReadDialogInteger(pages.logMaxSize, true)) {
        return SettingsFault{P::Log, 1074, settings_texts::kNotAnInteger};
    }
    for (int i = 0; i < 8; ++i) {
        if (!ReadDialogInteger(pages.timing[static_cast<std::size_t>(i)])) {
            return SettingsFault{i < 4 ? P::Timing : P::Timing2, P::kTimingControls[i % 4],
                                 settings_texts::kNotAnInteger};
        }
    }
    for (std::size_t i = 0; i < 5; ++i) {
        if (!ReadDialogInteger(pages.priorities[i])) {
            return SettingsFault{P::Priority, P::kPriorityControls[i],
                                 settings_texts::kNotAnInteger};
        }
    }
    if (!ReadDialogInteger(pages.noCallsMinPriority)) {
        return SettingsFault{P::NoCalls, 1080, settings_texts::kNotAnInteger};
    }
    if (!ReadDialogInteger(pages.checkLimitsPeriod)) {
        return SettingsFault{P::CheckLimits, 1150, settings_texts::kNotAnInteger};
    }
    return std::nullopt;
}

GeneralSettingsResult ApplyGeneralSettings(const GeneralSettingsPages& pages, bool speechPage,
                                           CSetup& setup, const std::string& hostName) {
    GeneralSettingsResult result;
    SectionWriter out{result.changes};
    for (int i = 0; i < 8; ++i) {
        const std::string& text = pages.timing[static_cast<std::size_t>(i)];
        std::int32_t* field = TimingField(setup, i);
        // Minutes shown cut off; an untouched box keeps the seconds.
        if (pages.timingTouched[static_cast<std::size_t>(i)] || text != Minutes(*field)) {
            *field = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                static_cast<std::int64_t>(NumberOf(text)) * 60, INT_MIN, INT_MAX));
        }
        out.Put(kTimingKeys[i], *field, kTimingDefaults[i]);
    }
    std::int32_t* priorities[5] = {&setup.m_priorityDefault, &setup.m_priorityReceiver,
                                   &setup.m_priorityGroup, &setup.m_priorityManual,
                                   &setup.m_priorityAutomatic};
    for (std::size_t i = 0; i < 5; ++i) {
        *priorities[i] = NumberOf(pages.priorities[i]);
        out.Put(kPriorityKeys[i], *priorities[i], kPriorityDefaults[i]);
    }
    setup.m_name = pages.name;
    setup.m_number = pages.number;
    out.Put("Name", setup.m_name, "");
    out.Put("Number", setup.m_number, "");
    result.stationName = setup.m_name.empty() ? hostName.substr(0, 15) : setup.m_name;
    result.stationNumber = setup.m_number;

    setup.m_noCallsIntervalActive = pages.noCallsActive;
    setup.m_noCallsIntervalFrom = ParseTimeOfDay(pages.noCallsFrom);
    setup.m_noCallsIntervalTo = ParseTimeOfDay(pages.noCallsTo);
    setup.m_noCallsIntervalDiscard = pages.noCallsDiscard;
    setup.m_noCallsMinPriority = NumberOf(pages.noCallsMinPriority);
    out.Put("NoCallsIntervalActive", setup.m_noCallsIntervalActive ? 1 : 0, 0);
    out.Put("NoCallsIntervalFrom", setup.m_noCallsIntervalFrom, 0);
    out.Put("NoCallsIntervalTo", setup.m_noCallsIntervalTo, 0);
    out.Put("NoCallsIntervalDiscard", setup.m_noCallsIntervalDiscard ? 1 : 0, 0);
    out.Put("NoCallsMinPriority", setup.m_noCallsMinPriority, 0);

    const std::int32_t maxSize = NumberOf(pages.logMaxSize);
    if (maxSize != setup.m_logMaxSize || pages.logFormat != setup.m_logFormat ||
        pages.cycle != setup.m_cycle) {
        setup.m_logMaxSize = maxSize;
        setup.m_logFormat = pages.logFormat;
        setup.m_cycle = pages.cycle;
        result.logChanged = true;
    }
    setup.m_logCount = NumberOf(pages.logCount);
    setup.m_costs = pages.costs;
    setup.m_initiated = pages.initiated;
    setup.m_logInOut = pages.logInOut;
    setup.m_signing = pages.signing;
    out.Put("LogCount", setup.m_logCount, 50);
    out.Put("LogMaxSize", setup.m_logMaxSize, 16);
    out.Put("LogFormat", setup.m_logFormat, 1);
    out.Put("Cycle", setup.m_cycle, 1);
    out.Put("Costs", setup.m_costs ? 1 : 0, 0);
    out.Put("LogInOut", setup.m_logInOut ? 1 : 0, 0);
    out.Put("Signing", setup.m_signing ? 1 : 0, 0);
    SectionWriter results{result.changes, "Results"};
    results.Put("Initiated", setup.m_initiated ? 1 : 0, 1);

    if (speechPage) {
        setup.m_gender = pages.male ? 2 : 1;
    }
    out.Put("Gender", setup.m_gender, 2);
    setup.m_checkLimitsPeriod = NumberOf(pages.checkLimitsPeriod);
    out.Put("CheckLimitsPeriod", setup.m_checkLimitsPeriod, 10);
    return result;
}

SignSettingsPages FillSignSettings(const CSetup& setup) {
    SignSettingsPages pages;
    pages.modeLine = setup.m_signModeLine;
    pages.waitRings = std::to_string(setup.m_waitRings);
    pages.phoneNumber = setup.m_signPhoneNumber;
    pages.script = setup.m_signNotifyScript;
    pages.addMsgCode = setup.m_signAddMsgCode;
    pages.delUnsent = setup.m_signDelUnsent;
    pages.unsignUnsent = setup.m_signUnsignUnsent;
    pages.fastAndEasy = setup.m_signFastAndEasy;
    return pages;
}

std::optional<SettingsFault> CheckSignSettings(const SignSettingsPages& pages) {
    if (!IsUnsigned(pages.waitRings)) {
        return SettingsFault{0, 1099, settings_texts::kNotUnsigned};
    }
    return std::nullopt;
}

SettingChanges ApplySignSettings(const SignSettingsPages& pages, CSetup& setup) {
    setup.m_signAddMsgCode = pages.addMsgCode;
    setup.m_signDelUnsent = pages.delUnsent;
    setup.m_signUnsignUnsent = pages.unsignUnsent;
    setup.m_signFastAndEasy = pages.fastAndEasy;
    setup.m_signModeLine = pages.modeLine;
    setup.m_waitRings = NumberOf(pages.waitRings);
    setup.m_signPhoneNumber = pages.phoneNumber;
    setup.m_signNotifyScript = pages.script;
    SettingChanges changes;
    SectionWriter out{changes};
    out.Put("SignModeLine", setup.m_signModeLine, 1);
    out.Put("WaitRings", setup.m_waitRings, 2);
    out.Put("SignPhoneNumber", setup.m_signPhoneNumber, "");
    out.Put("SignAddMsgCode", setup.m_signAddMsgCode ? 1 : 0, 0);
    out.Put("SignDelUnsent", setup.m_signDelUnsent ? 1 : 0, 0);
    out.Put("SignUnsignUnsent", setup.m_signUnsignUnsent ? 1 : 0, 0);
    out.Put("SignFastAndEasy", setup.m_signFastAndEasy ? 1 : 0, 0);
    out.Put("SignNotifyScript", LineBreaksToSetting(setup.m_signNotifyScript), "");
    return changes;
}

ShiftSettingsPages FillShiftSettings(const CSetup& setup) {
    ShiftSettingsPages pages;
    pages.mode = setup.m_shiftControlMode;
    pages.script = setup.m_shiftCtrlScript;
    // An interval without an expression is not in use: shown as 0.
    pages.pollTime = setup.m_shiftCtrlScript.empty() ? "0" : std::to_string(setup.m_shiftPollTime);
    for (std::size_t i = 0; i < 3; ++i) {
        pages.inputs[i] = std::to_string(setup.m_shiftControlInput[i]);
    }
    pages.zeroIsShiftOne = setup.m_shiftControlBase != 0;
    return pages;
}

std::optional<SettingsFault> CheckShiftSettings(const ShiftSettingsPages& pages) {
    if (!IsUnsigned(pages.pollTime)) {
        return SettingsFault{1, 1011, settings_texts::kNotUnsigned};
    }
    const int controls[3] = {1066, 1068, 1069};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!IsUnsigned(pages.inputs[i])) {
            return SettingsFault{2, controls[i], settings_texts::kNotUnsigned};
        }
    }
    return std::nullopt;
}

SettingChanges ApplyShiftSettings(const ShiftSettingsPages& pages, CSetup& setup) {
    setup.m_shiftControlMode = pages.mode;
    if (pages.mode == 0) {
        setup.m_shiftCtrlScript.clear();
        setup.m_shiftPollTime = 10;
        setup.m_shiftControlBase = 0;
        std::fill(std::begin(setup.m_shiftControlInput), std::end(setup.m_shiftControlInput), 0);
    } else if (pages.mode == 1) {
        setup.m_shiftCtrlScript = pages.script;
        setup.m_shiftPollTime = NumberOf(pages.pollTime);
        if (!setup.m_shiftCtrlScript.empty() && setup.m_shiftPollTime < 1) {
            setup.m_shiftPollTime = 1;
        }
    } else if (pages.mode == 2) {
        setup.m_shiftControlBase = pages.zeroIsShiftOne ? 1 : 0;
        for (std::size_t i = 0; i < 3; ++i) {
            setup.m_shiftControlInput[i] = NumberOf(pages.inputs[i]);
        }
    }
    SettingChanges changes;
    SectionWriter out{changes};
    out.Put("ShiftControlMode", setup.m_shiftControlMode, 0);
    out.Put("ShiftCtrlScript", LineBreaksToSetting(setup.m_shiftCtrlScript), "");
    out.Put("ShiftPollTime", setup.m_shiftPollTime, 10);
    out.Put("ShiftControlBase", setup.m_shiftControlBase, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        out.Put(FormatText("ShiftControlInput%d", static_cast<int>(i + 1)).c_str(),
                setup.m_shiftControlInput[i], 0);
    }
    return changes;
}
