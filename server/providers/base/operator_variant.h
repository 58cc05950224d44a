// The part every operator variant family shares: a variant differs from its
// protocol core in constants kept in one row, and `OperatorVariantOf`,
// which sits between the variant class and that core, answers them. A
// family extends the row with the fields of its own protocol and adds the
// answers that read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "server/model/provider_registry.h"
#include "server/providers/base/service_provider_isdn.h"
#include "server/config/phone_number.h"

// The constants every variant has. An empty template means the base's
// recipient form; an empty prefix country the base's empty recipient prefix.
struct OperatorVariantRow {
    std::uint16_t id;
    const char* name;
    const char* displayName;
    const char* accessCountry;
    const char* accessArea;
    const char* accessNumber;
    const char* prefixCountry;
    const char* prefixNetwork;
    const char* recipientTemplate;
    std::span<const std::string_view> networkPrefixes;
};

template <typename Base, typename RowType> class OperatorVariantOf : public Base {
    static_assert(std::is_base_of_v<OperatorVariantRow, RowType>);

public:
    [[nodiscard]] virtual const RowType& Row() const = 0;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return Row().id; }
    [[nodiscard]] std::string GetName() const override { return Row().name; }
    [[nodiscard]] std::string GetDisplayName() const override { return Row().displayName; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override {
        return std::is_base_of_v<CServiceProviderAutomatIsdn, Base>
                   ? kLineKindIsdn
                   : kLineKindModem | kLineKindAnalog;
    }
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        const OperatorVariantRow& row = Row();
        return CPhoneNumber(row.accessCountry, row.accessArea, row.accessNumber, false);
    }
    [[nodiscard]] CPhoneNumber GetDefaultRecipientPrefix() const override {
        const OperatorVariantRow& row = Row();
        return CPhoneNumber(row.prefixCountry, row.prefixNetwork, "", false);
    }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override {
        const std::string pattern = Row().recipientTemplate;
        return pattern.empty() ? Base::FormatRecipientNumber(number)
                               : number.ApplyTemplate(pattern);
    }
    [[nodiscard]] int GetNetworkPrefixCount() const override {
        return static_cast<int>(Row().networkPrefixes.size());
    }
    [[nodiscard]] std::string GetNetworkPrefix(int index) const override {
        const auto prefixes = Row().networkPrefixes;
        if (index < 0 || static_cast<std::size_t>(index) >= prefixes.size()) {
            return {};
        }
        return std::string(prefixes[static_cast<std::size_t>(index)]);
    }
    [[nodiscard]] std::uint32_t GetCapabilities() const override { return 0; }
};
