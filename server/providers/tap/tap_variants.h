// The TAP operator variants without a dialogue of their own: paging and SMS
// services that differ from the TAP core only in their constants (dial-in
// number, names, the recipient's written form, the network prefixes, the
// validity block) and, for a few, in one step: the serial framing, the
// connection set-up, the message text or the number dialled.
//
// Every class answers its constants from one row (`TapVariantRow`) through
// `TapVariantOf`, the shared operator variant over its TAP base; the
// run-time class of each names the TAP base as its parent.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/base/operator_variant.h"
#include "server/providers/tap/service_provider_tap.h"
#include "server/providers/tap/service_provider_tap_isdn.h"

// A variant's constants: the shared ones and whether the centre takes the
// validity block.
struct TapVariantRow : OperatorVariantRow {
    bool validityBlock;
};

template <typename Base> class TapVariantOf : public OperatorVariantOf<Base, TapVariantRow> {
public:
    [[nodiscard]] bool SupportsValidityPeriod() const override { return this->Row().validityBlock; }
    [[nodiscard]] int GetMaxCallsPerConnection() const override { return 1; }

protected:
    // The port opens with 7 data bits and even parity (the base's
    // ConnectToService has just set the line's framing).
    void UseSevenEvenFraming() {
        this->m_nDataBits = 7;
        this->m_cParity = 'E';
    }
};

extern template class TapVariantOf<CServiceProviderTAP>;
extern template class TapVariantOf<CServiceProviderTAPIsdn>;

using CTapModemVariant = TapVariantOf<CServiceProviderTAP>;
using CTapIsdnVariant = TapVariantOf<CServiceProviderTAPIsdn>;

// --- over a modem line ---------------------------------------------------------

class CServiceProviderSMSEPLUS : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSEPLUS)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
};

// Its centre takes the text in the escape form.
class CServiceProviderSMSD1 : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSD1)
public:
    CServiceProviderSMSD1() { m_bEscape = true; }
    [[nodiscard]] const TapVariantRow& Row() const override;
};

// 7 data bits, even parity.
class CServiceProviderSMSA1 : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSA1)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

// 7 data bits and even parity, except on a mobile line.
class CServiceProviderCallMe : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderCallMe)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

// 300 baud, 7 data bits, even parity; every pager has a dial-in number of
// its own: the service's codes with the receiver's subscriber number.
class CServiceProviderCallMePro : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderCallMePro)
public:
    static constexpr std::uint32_t kBaudRate = 300;

    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
    // The base check, then the call's access number.
    bool CheckCall(CPageCall& call) override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_accessNumber; }

private:
    CPhoneNumber m_accessNumber;
};

// Sends the call's numeric message, table-converted, instead of its text.
class CServiceProviderAirPage : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderAirPage)
public:
    static constexpr std::size_t kMaxNumericCharacters = 240;

    [[nodiscard]] const TapVariantRow& Row() const override;
    void SendCall(CPageCall& call) override;
};

class CServiceProviderSMSMM : public CServiceProviderSMSA1 {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSMM)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
};

class CServiceProviderSMSVodafone : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSVodafone)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
};

// The centre answers late: 60 s more for every reply.
class CServiceProviderSMSViagInterkom : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSViagInterkom)
public:
    static constexpr std::int32_t kExtraReplySeconds = 60;

    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

class CServiceProviderSMSCellnetUK : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSCellnetUK)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
};

class CServiceProviderSMSOne2One : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSOne2One)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
};

class CServiceProviderCallMePro2 : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderCallMePro2)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

class CServiceProviderCallMax : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderCallMax)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

class CServiceProviderSMSCellcomIL : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSCellcomIL)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

class CServiceProviderBeeperIL : public CTapModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderBeeperIL)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

// --- over ISDN --------------------------------------------------------------------

// "V.110", 60 s more for every reply, service mask 0 (no calling number).
class CServiceProviderSMSViagInterkomIsdn : public CTapIsdnVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSViagInterkomIsdn)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
    void ConnectToService() override;
};

class CServiceProviderSMSD1Isdn : public CTapIsdnVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSD1Isdn)
public:
    CServiceProviderSMSD1Isdn() { m_bEscape = true; }
    [[nodiscard]] const TapVariantRow& Row() const override;
};

class CServiceProviderSMSEPLUSIsdn : public CTapIsdnVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSEPLUSIsdn)
public:
    [[nodiscard]] const TapVariantRow& Row() const override;
};
