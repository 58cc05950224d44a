/*
 * Turns a target text into a CTargetSpec and answers questions about the result. Parsing splits
 * the text at its colons, then the number into its codes, then maps the provider type, and only
 * then asks the defaults for codes that are still empty. The checks at the end read a spec or a
 * type and change neither.
 */
#include "server/engine/target_spec.h"

#include "base/dial_string.h"
#include "base/regexp.h"
#include "base/text.h"

namespace {

struct NetworkType {
    std::int32_t given;
    std::int32_t kept;
    const char* areaCode;
    // When true, an area code from the text wins; when false, the table's replaces it. Type 7 with
    // area code 160 keeps 160, while type 29 becomes 7 with 170 whatever the text gave.
    bool onlyWhenEmpty;
};

constexpr NetworkType kNetworkTypes[] = {
    {7, 7, "171", true},   {8, 8, "172", true},    {41, 41, "179", true}, {29, 7, "170", false},
    {49, 7, "175", false}, {56, 7, "160", false},  {30, 8, "173", false}, {50, 8, "174", false},
    {57, 8, "162", false}, {55, 41, "176", false},
};

// The provider type that stands for "no particular type".
constexpr std::int32_t kDefaultType = 28;

void ApplyNetworkType(CTargetSpec& spec) {
    if (spec.type == 0) {
        spec.type = kDefaultType;
        return;
    }
    for (const NetworkType& network : kNetworkTypes) {
        if (network.given == spec.type) {
            spec.type = network.kept;
            if (!network.onlyWhenEmpty || spec.areaCode.empty()) {
                spec.areaCode = network.areaCode;
            }
            return;
        }
    }
}

void ParseNumber(CTargetSpec& spec, std::string number) {
    TrimText(number);
    if (!number.empty() && number.front() == '-') {
        spec.internalNumber = true;
        number.erase(0, 1);
    }
    spec.subscriberNumber = number;
    // Compiled once a thread: every command and every job asks; a match keeps its state.
    thread_local CRegExp three("([0-9]+) ([0-9]+) ([0-9]+)");
    // Tried before the two-part form, which would also take "49 171 1234" and read it as area code
    // 49 and subscriber "171 1234".
    if (three.Match(number)) {
        spec.countryCode = three.GetSubMatch(1);
        spec.areaCode = three.GetSubMatch(2);
        spec.subscriberNumber = three.GetSubMatch(3);
        return;
    }
    thread_local CRegExp two("([0-9]+) (.+)");
    if (two.Match(number)) {
        spec.areaCode = two.GetSubMatch(1);
        spec.subscriberNumber = two.GetSubMatch(2);
    }
}

} // namespace

void ParseTargetSpec(CTargetSpec& spec, std::string_view text, IProviderNumberDefaults* defaults) {
    spec = CTargetSpec{};
    thread_local CRegExp form("(.*):(.*):(.*):(.*)");
    if (!form.Match(text)) {
        return;
    }
    spec.name = form.GetSubMatch(1);
    spec.type = TextToLong(form.GetSubMatch(2), 0);
    spec.signCode = form.GetSubMatch(4);
    ParseNumber(spec, form.GetSubMatch(3));
    // Runs after the number is split, since it checks whether an area code was given, and before
    // the defaults, which are asked for the mapped type.
    ApplyNetworkType(spec);
    std::string countryCode;
    std::string networkPrefix;
    if (defaults != nullptr && defaults->GetNumberDefaults(spec.type, countryCode, networkPrefix)) {
        if (spec.areaCode.empty()) {
            spec.areaCode = networkPrefix;
        }
        if (spec.countryCode.empty()) {
            spec.countryCode = countryCode;
        }
    }
    spec.fullText = std::string(text);
    spec.valid = true;
}

bool HasDialableNumber(const CTargetSpec& spec) {
    return !spec.subscriberNumber.empty() &&
           IsValidDialString(spec.countryCode + spec.areaCode + spec.subscriberNumber);
}

bool ActsOnServer(std::int32_t type) {
    // The cast keeps the low 16 bits, so 65539 counts as 3 and yields true.
    switch (static_cast<std::uint16_t>(type)) {
    case 3:
    case 51:
    case 53:
    case 78:
    case 105:
        return true;
    default:
        return false;
    }
}

bool IsServerActingTargetSpec(std::string_view text) {
    CTargetSpec spec;
    // No defaults are passed: they could fill only codes, and the answer depends on none.
    ParseTargetSpec(spec, text);
    return spec.valid && !spec.subscriberNumber.empty() && ActsOnServer(spec.type);
}
