// A target specification describes a receiver on the spot instead of naming
// a configured one: "name:type:number:sign code". The number field is a
// subscriber number, an area code and a subscriber number, or country code,
// area code and subscriber number, separated by single blanks; a leading "-"
// marks an internal number. Some provider types stand for a network and map
// to their base type with that network's prefix as area code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The defaults that a provider type gives a number without codes; the
// provider registry answers them once it exists.
class IProviderNumberDefaults {
public:
    virtual ~IProviderNumberDefaults() = default;
    // False when no provider of the type can be made.
    virtual bool GetNumberDefaults(int type, std::string& countryCode,
                                   std::string& networkPrefix) = 0;
};

struct CTargetSpec {
    // The temporary receiver such a target stands for carries this id
    // and priority 0.
    static constexpr const char* kReceiverId = "*S*";

    std::string fullText;
    std::string name;
    std::int32_t type = 0;
    std::string countryCode;
    std::string areaCode;
    std::string subscriberNumber;
    bool internalNumber = false;
    std::string signCode;
    bool valid = false;
};

// Fills `spec` from `text`; `spec.valid` stays false when the text lacks
// the three colons. `defaults` may be null (codes stay as the text gave them).
void ParseTargetSpec(CTargetSpec& spec, std::string_view text,
                     IProviderNumberDefaults* defaults = nullptr);

// The target's number, its parts joined, is a dial string
// (base/dial_string.h).
[[nodiscard]] bool HasDialableNumber(const CTargetSpec& spec);

// The receiver of such a target acts on the server itself: it runs a
// script (51), writes a file (53), sends a net message (78), fills a
// message queue (105) or prints (3). The type counts as the receiver
// keeps it, in 16 bits.
[[nodiscard]] bool ActsOnServer(std::int32_t type);

// The text names a receiver on the spot (as the job takes it: the form and
// a number) whose type acts on the server.
[[nodiscard]] bool IsServerActingTargetSpec(std::string_view text);
