// Targets for the model's tests, made as the configuration makes them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/model/group.h"
#include "server/model/provider_registry.h"
#include "server/model/receiver.h"

inline CReceiver* MakeReceiver(const std::string& name, std::uint16_t type = 0,
                               CPhoneNumber number = {}, const std::string& shift = "") {
    auto* receiver = new CReceiver;
    receiver->m_name = name;
    receiver->m_shift = shift;
    receiver->m_providerType = type;
    receiver->m_phoneNumber = std::move(number);
    return receiver;
}

inline CGroup* MakeGroup(const std::string& name, std::vector<std::string> members,
                         std::uint16_t type = 0, const std::string& id = "") {
    auto* group = new CGroup;
    group->m_name = name;
    group->m_id = id;
    group->m_members = std::move(members);
    group->m_groupType = type;
    return group;
}

// A provider whose service wants the number as country, area and
// subscriber digits without any prefix.
class DigitsProvider final : public ServiceProvider {
public:
    [[nodiscard]] std::string GetName() const override { return "DIGITS"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 1; }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override {
        return number.GetCountryCode() + number.GetAreaCode() + number.GetNumber();
    }
};

inline ServiceProviderInfo DigitsProviderInfo(std::uint32_t capabilities) {
    return {"Digits service", capabilities, 1,
            [] { return std::unique_ptr<ServiceProvider>(new DigitsProvider); }};
}
