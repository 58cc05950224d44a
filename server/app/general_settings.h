// The values of the general, acknowledge and shift settings sheets: what
// the pages show, filled from the setup object, checked, and taken back
// into it on OK with the keys to write, in the order the file gets them.
// No Qt here: the sheets of server/setup bind their controls to these.
//
// Numbers typed into the pages read with "0x" as hexadecimal; a leading
// zero does not make them octal ("08" is 8).
//
// Thread contract: plain values; the callers run on the GUI thread, which
// is the engine's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/app/setup_writer.h"

class CSetup;

// Seconds since midnight as "8:08", or "8:30:05" when the seconds are not 0.
[[nodiscard]] std::string FormatTimeOfDay(std::int32_t seconds);
// "h:mm[:ss]" as seconds, at most 86400; a text without ":" is a plain
// number of seconds and is not limited.
[[nodiscard]] std::int32_t ParseTimeOfDay(const std::string& text);

// The integer a text begins with (blanks before it allowed); none when it
// begins with no digit. `whole`: nothing but blanks may follow.
[[nodiscard]] std::optional<std::int32_t> ReadDialogInteger(std::string_view text,
                                                            bool whole = false);

namespace settings_texts {
inline constexpr const char* kNotAnInteger = "Geben Sie eine ganze Zahl ein.";
inline constexpr const char* kNotUnsigned = "Geben Sie eine positive ganze Zahl ein.";
inline constexpr const char* kDigitsOnly = "Die Identifikationsnummer darf nur Ziffern enthalten";
} // namespace settings_texts

// A refused page: the page's index in its sheet, the control (its dialog id)
// that gets the focus with its text selected, and the message.
struct SettingsFault {
    int page = 0;
    int control = 0;
    std::string message;
};

// What the pages of "Allgemeine Einstellungen" hold.
struct GeneralSettingsPages {
    // Page indexes of the full sheet (with "Text-to-Speech").
    enum Page { Name, Log, Timing, Timing2, Speech, Priority, NoCalls, CheckLimits };
    static constexpr int kTimingControls[4] = {1052, 1054, 1053, 1055};
    static constexpr int kPriorityControls[5] = {1047, 1048, 1049, 1050, 1051};

    std::string name;
    std::string number;
    std::string logCount;
    std::string logMaxSize;
    int logFormat = 1;
    int cycle = 1;
    bool initiated = true;
    bool logInOut = false;
    bool signing = false;
    bool costs = false;
    // Minutes: SendRetryPeriod, SendRetryInterval, SignRetryPeriod,
    // SignRetryInterval, then the same for sequences.
    std::array<std::string, 8> timing;
    // Typed into or picked: the box's minutes count even when the text is
    // the one it was filled with.
    std::array<bool, 8> timingTouched{};
    bool male = true;
    // Default, receiver, group, manual, automatic.
    std::array<std::string, 5> priorities;
    bool noCallsActive = false;
    std::string noCallsFrom;
    std::string noCallsTo;
    bool noCallsDiscard = false;
    std::string noCallsMinPriority;
    std::string checkLimitsPeriod;
};

[[nodiscard]] GeneralSettingsPages FillGeneralSettings(const CSetup& setup);
// The first refusal, pages in order.
[[nodiscard]] std::optional<SettingsFault> CheckGeneralSettings(const GeneralSettingsPages& pages);

struct GeneralSettingsResult {
    SettingChanges changes;
    // Size, format or cycle changed: the call log is set up again.
    bool logChanged = false;
    std::string stationName;   // "$STATIONNAME"
    std::string stationNumber; // "$STATIONNUMBER"
};
// Takes checked pages into the setup object. An untouched timing box whose
// text is still the one it was filled with keeps the stored seconds. Without the
// speech page the gender stays. `hostName`: the station name for an empty name.
[[nodiscard]] GeneralSettingsResult ApplyGeneralSettings(const GeneralSettingsPages& pages,
                                                         bool speechPage, CSetup& setup,
                                                         const std::string& hostName);

// The computer's network name, at most 15 characters.
[[nodiscard]] std::string StationHostName();

// "Einstellungen Quittungsbetrieb".
struct SignSettingsPages {
    int modeLine = 1; // 0 never, 1 while calls wait, 2 always
    std::string waitRings;
    std::string phoneNumber;
    std::string script; // line breaks CR LF
    bool addMsgCode = false;
    bool delUnsent = false;
    bool unsignUnsent = false;
    bool fastAndEasy = false;
};
[[nodiscard]] SignSettingsPages FillSignSettings(const CSetup& setup);
[[nodiscard]] std::optional<SettingsFault> CheckSignSettings(const SignSettingsPages& pages);
[[nodiscard]] SettingChanges ApplySignSettings(const SignSettingsPages& pages, CSetup& setup);

// "Automatischer Schichtbetrieb".
struct ShiftSettingsPages {
    int mode = 0; // 0 by hand, 1 expression, 2 digital inputs
    std::string script;
    std::string pollTime;
    std::array<std::string, 3> inputs;
    bool zeroIsShiftOne = false;
};
// The pages show the setup's values whatever the mode.
[[nodiscard]] ShiftSettingsPages FillShiftSettings(const CSetup& setup);
[[nodiscard]] std::optional<SettingsFault> CheckShiftSettings(const ShiftSettingsPages& pages);
[[nodiscard]] SettingChanges ApplyShiftSettings(const ShiftSettingsPages& pages, CSetup& setup);
