// A receiver: one destination reached through one provider type (a
// telephone or pager number, a mail address, a device), with the steps by
// which its calls are acknowledged and how its messages are prepared.
#pragma once

#include <cstdint>
#include <string>

#include "server/model/call_target.h"
#include "server/config/phone_number.h"

class CReceiver : public CCallTarget {
    DECLARE_CREATABLE_CLASS(CReceiver)

public:
    CReceiver();
    CReceiver(const CReceiver& other);
    CReceiver& operator=(const CReceiver& other);
    ~CReceiver() override = default;

    // The common defaults, then the receiver's own (option preset 3).
    void Reset();

    using CCallTarget::Copy;
    // The common part and the receiver's own members; the remote number
    // and remote id are not copied.
    void Copy(const CReceiver& other);

    void SendEvent(int reason) override;
    [[nodiscard]] bool IsGroup() const override { return false; }
    [[nodiscard]] bool HasGroupType() const override { return false; }
    [[nodiscard]] std::string GetListName() const override;
    [[nodiscard]] std::string GetExportLine() const override;

    // 0 for empty sign steps, else 1 plus the number of "/".
    [[nodiscard]] int GetSignStepCount() const;
    // Step n counted from 0; empty beyond the last.
    [[nodiscard]] std::string GetSignStep(int n) const;
    // Of the first step: 0 empty, 2 when it joins codes with "&", else 1.
    [[nodiscard]] int GetSignMode() const;
    [[nodiscard]] const std::string& GetMsgHandling() const { return m_msgHandling; }
    // The provider type's display name, ", " and the dial string (unless
    // the dial string is the display name itself).
    [[nodiscard]] std::string GetTypeAndNumberText() const;
    [[nodiscard]] CPhoneNumber GetPhoneNumber() const { return m_phoneNumber; }

    // The common record, then provider type, telephone number, sign steps,
    // provider option, message handling. A damaged record raises the
    // archive's exception.
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    void ReadSettings(const CSection& section);
    void WriteSettings(CSection& section) const;

    std::uint16_t m_providerType = 0;
    CPhoneNumber m_phoneNumber;
    std::string m_signSteps;
    std::uint16_t m_providerOption = 0;
    // The type a meta-provider uses for this receiver (1 to 119), 0 for none;
    // not part of the stored record.
    std::uint16_t m_secondaryProviderType = 0;
    std::string m_msgHandling;
    std::string m_remoteNumber;
    std::string m_remoteId;
};

[[nodiscard]] bool IsValidReceiver(const CReceiver* receiver);
