// The UCP operator variants: their rows, their originators and codes, and
// the ISDN set-up of the one that changes it.
#include "server/providers/ucp/ucp_variants.h"

#include <algorithm>

#include "base/profile.h"
#include "base/text.h"
#include "server/config/setup.h"

// Supplies what sets one UCP operator variant apart from another on top of the shared modem and
// ISDN providers. Each variant class hands out its constant row through Row(), and a few also
// bring their own authentication code, user data or connection set-up. Codes and passwords go
// through GetSecretSetting, which reads the setting and has its protected form revealed with the
// help of the installed setup's settings file. The two gateway variants pass
// RefuseWithoutAccessNumber before they connect, so a missing number ends as a configuration error
// instead of a call.
template <typename Base>
std::string UcpVariantOf<Base>::GetSecretSetting(std::string_view key,
                                                 std::string_view defaultValue) const {
    const std::string stored = this->GetSetting(key, defaultValue);
    const CSetup* setup = GetInstalledSetup();
    // Without an installed setup there is no settings file to work with, so the text comes back
    // just as it was read.
    if (stored.empty() || setup == nullptr) {
        return stored;
    }
    // The section is built on this profile, so the profile has to stay alive until the text has
    // been revealed.
    CProfile profile(setup->GetSettingsFilePath());
    return RevealProtectedSetting(CSection(profile, "Settings"), stored);
}

// True means that the sequence has already been started and finished with an error, so the caller
// must not connect. False leaves everything untouched.
template <typename Base> bool UcpVariantOf<Base>::RefuseWithoutAccessNumber(const char* sequence) {
    if (!this->GetAccessNumber().GetNumber().empty()) {
        return false;
    }
    // The sequence is started without states of its own, just so that the error below ends a
    // sequence with the name the caller gave.
    this->StartSequence(sequence, nullptr);
    const std::string name = this->GetName();
    this->FinishWithError(kResultBadConfiguration,
                          FormatText("%s: the access number is not configured (setting "
                                     "\"AccessNumber\" of section \"%s\")",
                                     name.c_str(), name.c_str()));
    return true;
}

// The member templates above are defined in this source file, so both bases are instantiated here.
// A further base needs its own line, or its users will not link.
template class UcpVariantOf<CServiceProviderUCP>;
template class UcpVariantOf<CServiceProviderUCPIsdn>;

// A variant has three entries that belong together: its line here, its row below and its Row()
// method. The second argument is the plain modem or ISDN provider, except for diAx and Orange,
// which name CServiceProviderSMSNATELD.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSD2, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSNATELD, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderTraveltext, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSProximus, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSMobistar, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderMinicall, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSTE, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSEU, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSCQ, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderInfoCall, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSTeleDanmark, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSdiAx, CServiceProviderSMSNATELD)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSOrange, CServiceProviderSMSNATELD)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSKPNTelecomGSM, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderPSWinCom, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderValdrinSMS, CServiceProviderUCP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSD2Isdn, CServiceProviderUCPIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSNATELDIsdn, CServiceProviderUCPIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderValdrinSMSIsdn, CServiceProviderUCPIsdn)

namespace {

// Names for the submit flag of a row, in the same sense as UseExtendedSubmit: true for operation
// 51, false for operation 01.
constexpr bool k01 = false;
constexpr bool k51 = true;

// The rows refer to these lists rather than holding copies, so the lists must have static storage
// and stand before the rows.
constexpr std::string_view kD2[] = {"152", "162", "172", "173", "174"};
constexpr std::string_view kNatel[] = {"79"};
constexpr std::string_view kTraveltext[] = {"658"};
constexpr std::string_view kProximus[] = {"75", "76", "475", "476", "477", "478", "479"};
constexpr std::string_view kMobistar[] = {"495", "496"};
constexpr std::string_view kTelia[] = {"705", "706", "703"};
constexpr std::string_view kEuropolitan[] = {"708", "709"};
constexpr std::string_view kComviq[] = {"707", "704", "739"};
constexpr std::string_view kDiAx[] = {"76"};
constexpr std::string_view kOrange[] = {"78"};
constexpr std::string_view kKpn[] = {"653"};
// The list for rows that name no prefixes, so that they need no array of their own.
constexpr std::span<const std::string_view> kNone;

// The values are given by position, and most are strings, so two swapped ones still compile. The
// inner group starts with a number that differs in every row and ends with the prefix list; the
// submit operation and one more number follow it.
const UcpVariantRow kRowD2{
    {8, "SMS D2", "Vodafone-SMS", "49", "172", "2278025", "49", "172", "0FG", kD2}, k51, 50};
const UcpVariantRow kRowNatel{
    {14, "SMS NATELD", "NATEL message (CH)", "41", "79", "4998990", "41", "79", "0FG", kNatel},
    k51,
    1};
const UcpVariantRow kRowTraveltext{
    {19, "Traveltext", "Traveltext (NL)", "31", "658", "506585", "31", "658", "G", kTraveltext},
    k51,
    50};
const UcpVariantRow kRowProximus{
    {26, "SMS Proximus", "Proximus (B)", "32", "75", "161622", "32", "75", "0FG", kProximus},
    k01,
    1};
const UcpVariantRow kRowMobistar{
    {27, "SMS Mobistar", "Mobistar (B)", "32", "959", "55205", "32", "95", "0FG", kMobistar},
    k51,
    1};
const UcpVariantRow kRowMinicall{
    {31, "Minicall", "Minicall (S)", "46", "740", "931000", "", "", "0746G", kNone}, k01, 1};
const UcpVariantRow kRowTelia{
    {32, "SMS Telia", "Telia (S)", "46", "740", "930000", "46", "740", "0FG", kTelia}, k51, 1};
const UcpVariantRow kRowEuropolitan{{33, "SMS Europolitan", "Europolitan (S)", "46", "708",
                                     "222901", "46", "708", "0FG", kEuropolitan},
                                    k01,
                                    1};
const UcpVariantRow kRowComviq{
    {34, "SMS Comviq", "Comviq (S)", "46", "707", "119010", "46", "707", "46FG", kComviq}, k01, 1};
const UcpVariantRow kRowInfoCall{
    {38, "InfoCall", "InfoCall (DK)", "45", "1884", "", "", "", "", kNone}, k01, 1};
const UcpVariantRow kRowTeleDanmark{
    {39, "SMS TELEDANMARK", "TeleDanmark (DK)", "45", "43", "625250", "45", "", "00EFG", kNone},
    k51,
    1};
// diAx and Orange repeat the first "41", "79", "4998990" of the NATELD row and differ in the later
// "76" or "78" and in the prefix list. A change to those shared values has to be made in all three
// rows.
const UcpVariantRow kRowDiAx{
    {45, "SMS diAx", "diAx (CH)", "41", "79", "4998990", "41", "76", "0FG", kDiAx}, k51, 1};
const UcpVariantRow kRowOrange{
    {46, "SMS Orange", "Orange (CH)", "41", "79", "4998990", "41", "78", "0FG", kOrange}, k51, 1};
const UcpVariantRow kRowKpn{{60, "SMS KPNTelecomGSM", "KPN Telecom GSM (NL)", "31", "653", "141414",
                             "31", "653", "0FG", kKpn},
                            k51,
                            1};
// Apart from the leading number and the names, this differs from the modem row only in 2278010
// instead of 2278025.
const UcpVariantRow kRowD2Isdn{
    {69, "SMS D2 ISDN", "Vodafone-SMS /ISDN/", "49", "172", "2278010", "49", "172", "0FG", kD2},
    k51,
    50};
// The first group of dialling strings differs from the modem row, while the second group, the
// prefixes and the submit operation are the same.
const UcpVariantRow kRowNatelIsdn{{76, "SMS NATELD ISDN", "NATEL message /ISDN/ (CH)", "41", "90",
                                   "0900941", "41", "79", "0FG", kNatel},
                                  k51,
                                  1};
const UcpVariantRow kRowPsWinCom{
    {81, "PSWinCom", "PSWinCom (N)", "47", "-", "57746480", "47", "", "00EFG", kNone}, k51, 1};
const UcpVariantRow kRowValdrin{
    {112, "ValdrinSMS", "Valdrin SMS-Gateway", "", "", "", "", "", "", kNone}, k51, 50};
const UcpVariantRow kRowValdrinIsdn{
    {113, "ValdrinSMS ISDN", "Valdrin SMS-Gateway /ISDN/", "", "", "", "", "", "", kNone}, k51, 50};

} // namespace

// Like the other Row() methods, this returns a reference to a constant of this file, which stays
// valid for any provider object's lifetime.
const UcpVariantRow& CServiceProviderSMSD2::Row() const {
    return kRowD2;
}
const UcpVariantRow& CServiceProviderSMSNATELD::Row() const {
    return kRowNatel;
}
const UcpVariantRow& CServiceProviderTraveltext::Row() const {
    return kRowTraveltext;
}
const UcpVariantRow& CServiceProviderSMSProximus::Row() const {
    return kRowProximus;
}
const UcpVariantRow& CServiceProviderSMSMobistar::Row() const {
    return kRowMobistar;
}
const UcpVariantRow& CServiceProviderMinicall::Row() const {
    return kRowMinicall;
}
const UcpVariantRow& CServiceProviderSMSTE::Row() const {
    return kRowTelia;
}
const UcpVariantRow& CServiceProviderSMSEU::Row() const {
    return kRowEuropolitan;
}
const UcpVariantRow& CServiceProviderSMSCQ::Row() const {
    return kRowComviq;
}
const UcpVariantRow& CServiceProviderInfoCall::Row() const {
    return kRowInfoCall;
}
const UcpVariantRow& CServiceProviderSMSTeleDanmark::Row() const {
    return kRowTeleDanmark;
}
// Needed although the parent has a Row() too: without it diAx would inherit the NATELD row. The
// same goes for Orange below.
const UcpVariantRow& CServiceProviderSMSdiAx::Row() const {
    return kRowDiAx;
}
const UcpVariantRow& CServiceProviderSMSOrange::Row() const {
    return kRowOrange;
}
const UcpVariantRow& CServiceProviderSMSKPNTelecomGSM::Row() const {
    return kRowKpn;
}
const UcpVariantRow& CServiceProviderPSWinCom::Row() const {
    return kRowPsWinCom;
}
const UcpVariantRow& CServiceProviderValdrinSMS::Row() const {
    return kRowValdrin;
}
const UcpVariantRow& CServiceProviderSMSD2Isdn::Row() const {
    return kRowD2Isdn;
}
const UcpVariantRow& CServiceProviderSMSNATELDIsdn::Row() const {
    return kRowNatelIsdn;
}
const UcpVariantRow& CServiceProviderValdrinSMSIsdn::Row() const {
    return kRowValdrinIsdn;
}

// --- originators and codes -------------------------------------------------------------

std::string CServiceProviderSMSProximus::GetAuthCode() const {
    // Looked up at each call instead of being kept in a member, unlike the user and password of
    // CServiceProviderPSWinCom.
    return GetSecretSetting("AuthCode", kDefaultAuthCode);
}

std::string CServiceProviderSMSCQ::GetAuthCode() const {
    return GetSecretSetting("AuthCode", kDefaultAuthCode);
}

// Read once: a changed setting takes effect with the next provider object.
CServiceProviderPSWinCom::CServiceProviderPSWinCom()
    : m_sUser(GetSetting("Brugernavn", "")), m_sPassword(GetSecretSetting("Passord", "")) {}

CServiceProviderPSWinCom::~CServiceProviderPSWinCom() {
    // The password leaves no copy behind in freed memory.
    std::fill(m_sPassword.begin(), m_sPassword.end(), '\0');
}

// --- the connection ------------------------------------------------------------------------

void CServiceProviderValdrinSMS::ConnectToService() {
    // When this refuses, the error has already been reported and nothing is left to do. The name
    // passed is the one under which the failure appears.
    if (!RefuseWithoutAccessNumber("ConnectToService")) {
        // The class name in front is needed: a plain ConnectToService() would call this override
        // again without end.
        CUcpModemVariant::ConnectToService();
    }
}

void CServiceProviderValdrinSMSIsdn::ConnectToService() {
    // The same check as for the modem gateway, but under the ISDN sequence name.
    if (!RefuseWithoutAccessNumber("ConnectToIsdnService")) {
        CUcpIsdnVariant::ConnectToService();
    }
}

void CServiceProviderSMSNATELDIsdn::ConnectToService() {
    // The protocol has to be set before ConnectIsdn starts the call. Its result is ignored, so a
    // refused setting, like an absent connection object, does not stop the attempt here.
    if (m_pConnection) {
        (void)m_pConnection->SetBProtocol("V.120");
    }
    // This goes straight to ConnectIsdn and not through the ConnectToService of the variant base,
    // so a change made there does not reach this class.
    ConnectIsdn(0, std::string(), kConnectTimeoutSeconds);
}
