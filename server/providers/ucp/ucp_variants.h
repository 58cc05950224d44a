// The UCP operator variants without a dialogue of their own: SMS and paging
// services that differ from the UCP core only in their constants (dial-in
// number, names, the recipient address's written form, network prefixes,
// the submit operation, calls per connection) and, for a few, in the
// originator and authentication code of the telegrams or the ISDN set-up.
//
// Every class answers its constants from one row (`UcpVariantRow`) through
// `UcpVariantOf`, the shared operator variant over its UCP base; the
// run-time class of each names the UCP base (or the class it refines) as
// its parent.
//
// Authentication codes and passwords come from the provider's settings:
// read in the class library's password form when they are kept in it, else
// as the plain text stored. They travel only in the AC field; the dialogue
// shows "****" in its traces and the line trace masks the field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/providers/base/operator_variant.h"
#include "server/providers/ucp/service_provider_ucp.h"
#include "server/providers/ucp/service_provider_ucp_isdn.h"

// A variant's constants: the shared ones, the submit operation and the
// calls per connection.
struct UcpVariantRow : OperatorVariantRow {
    bool extendedSubmit;
    int callsPerConnection;
};

template <typename Base> class UcpVariantOf : public OperatorVariantOf<Base, UcpVariantRow> {
public:
    [[nodiscard]] bool UseExtendedSubmit() const override { return this->Row().extendedSubmit; }
    [[nodiscard]] int GetMaxCallsPerConnection() const override {
        return this->Row().callsPerConnection;
    }

protected:
    // A secret of the provider's section: revealed from the password form,
    // or the plain text as stored; the default when the key is absent.
    [[nodiscard]] std::string GetSecretSetting(std::string_view key,
                                               std::string_view defaultValue) const;
    // Without an access number the call ends before dialling (5, a text
    // that names the setting); true when it did.
    bool RefuseWithoutAccessNumber(const char* sequence);
};

extern template class UcpVariantOf<CServiceProviderUCP>;
extern template class UcpVariantOf<CServiceProviderUCPIsdn>;

using CUcpModemVariant = UcpVariantOf<CServiceProviderUCP>;
using CUcpIsdnVariant = UcpVariantOf<CServiceProviderUCPIsdn>;

// --- over a modem line ---------------------------------------------------------

class CServiceProviderSMSD2 : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSD2)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderSMSNATELD : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSNATELD)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderTraveltext : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderTraveltext)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

// The authentication code "AuthCode", read for every telegram.
class CServiceProviderSMSProximus : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSProximus)
public:
    static constexpr const char* kDefaultAuthCode = "welkanto";

    [[nodiscard]] const UcpVariantRow& Row() const override;
    [[nodiscard]] std::string GetAuthCode() const override;
};

class CServiceProviderSMSMobistar : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSMobistar)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderMinicall : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderMinicall)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderSMSTE : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSTE)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

// Never registered: no line creates it.
class CServiceProviderSMSEU : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSEU)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

// The originator "200200" and the authentication code "AuthCode", read for
// every telegram.
class CServiceProviderSMSCQ : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSCQ)
public:
    static constexpr const char* kOriginator = "200200";
    static constexpr const char* kDefaultAuthCode = "ZNOPAW";

    [[nodiscard]] const UcpVariantRow& Row() const override;
    [[nodiscard]] std::string GetOriginator() const override { return kOriginator; }
    [[nodiscard]] std::string GetAuthCode() const override;
};

class CServiceProviderInfoCall : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderInfoCall)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderSMSTeleDanmark : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSTeleDanmark)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderSMSdiAx : public CServiceProviderSMSNATELD {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSdiAx)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderSMSOrange : public CServiceProviderSMSNATELD {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSOrange)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

class CServiceProviderSMSKPNTelecomGSM : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSKPNTelecomGSM)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

// User name ("Brugernavn") as originator and password ("Passord") as
// authentication code, both read when the object is made.
class CServiceProviderPSWinCom : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderPSWinCom)
public:
    CServiceProviderPSWinCom();
    ~CServiceProviderPSWinCom() override;

    [[nodiscard]] const UcpVariantRow& Row() const override;
    [[nodiscard]] std::string GetOriginator() const override { return m_sUser; }
    [[nodiscard]] std::string GetAuthCode() const override { return m_sPassword; }

private:
    std::string m_sUser;
    std::string m_sPassword;
};

// The gateway's number is the installation's: "AccessNumber" must be set.
class CServiceProviderValdrinSMS : public CUcpModemVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderValdrinSMS)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
    void ConnectToService() override;
};

// --- over ISDN --------------------------------------------------------------------

class CServiceProviderSMSD2Isdn : public CUcpIsdnVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSD2Isdn)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
};

// "V.120", service mask 0 (no calling number), 120 s.
class CServiceProviderSMSNATELDIsdn : public CUcpIsdnVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderSMSNATELDIsdn)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
    void ConnectToService() override;
};

class CServiceProviderValdrinSMSIsdn : public CUcpIsdnVariant {
    DECLARE_CREATABLE_CLASS(CServiceProviderValdrinSMSIsdn)
public:
    [[nodiscard]] const UcpVariantRow& Row() const override;
    void ConnectToService() override;
};
