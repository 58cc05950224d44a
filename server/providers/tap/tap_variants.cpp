// The TAP operator variants: their rows and the few steps they change.
#include "server/providers/tap/tap_variants.h"

#include "server/model/page_call.h"
#include "server/config/line_setup.h"
#include "server/providers/tap/tap_texts.h"

template class TapVariantOf<CServiceProviderTAP>;
template class TapVariantOf<CServiceProviderTAPIsdn>;

IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSEPLUS, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSD1, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSA1, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCallMe, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCallMePro, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderAirPage, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSMM, CServiceProviderSMSA1)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSVodafone, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSViagInterkom, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSCellnetUK, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSOne2One, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCallMePro2, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderCallMax, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSCellcomIL, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderBeeperIL, CServiceProviderTAP)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSViagInterkomIsdn, CServiceProviderTAPIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSD1Isdn, CServiceProviderTAPIsdn)
IMPLEMENT_CREATABLE_CLASS(CServiceProviderSMSEPLUSIsdn, CServiceProviderTAPIsdn)

namespace {

constexpr std::string_view kEplus[] = {"155", "157", "163", "177", "178"};
constexpr std::string_view kD1[] = {"151", "160", "170", "171", "175"};
constexpr std::string_view kD1Isdn[] = {"151", "160", "171", "170", "175"};
constexpr std::string_view kA1[] = {"664"};
constexpr std::string_view kMax[] = {"676"};
constexpr std::string_view kVodafone[] = {"7721", "7741", "7767", "7768", "7770", "7774",
                                          "7778", "7785", "7798", "7831", "7836"};
constexpr std::string_view kO2[] = {"159", "176", "179"};
constexpr std::string_view kO2Isdn[] = {"159", "179", "176"};
constexpr std::string_view kCellnet[] = {"7701", "7702", "7703", "7710", "7711",
                                         "7885", "7889", "7802", "7850", "7860"};
constexpr std::string_view kOne2One[] = {"7930", "7956", "7958", "7961"};
constexpr std::string_view kCallMax[] = {"660"};
constexpr std::string_view kCellcom[] = {"52", "53", "58"};
constexpr std::span<const std::string_view> kNone;

const TapVariantRow kRowEplus{
    {1, "SMS EPLUS", "e-plus SMS", "49", "177", "1167", "49", "177", "0FG", kEplus}, false};
const TapVariantRow kRowD1{
    {7, "SMS D1", "T-D1 SMS", "49", "171", "2521002", "49", "171", "EFG", kD1}, true};
const TapVariantRow kRowA1{
    {21, "SMS A1", "A1 messageText (A)", "43", "900", "664914", "43", "664", "EFG", kA1}, false};
const TapVariantRow kRowCallMe{{22, "CallMe", "CallMe (A)", "43", "66911", "", "", "", "", kNone},
                               false};
const TapVariantRow kRowCallMePro{
    {23, "CallMePro", "CallMe Pro (A)", "43", "666", "", "", "", "", kNone}, false};
const TapVariantRow kRowAirPage{
    {24, "AirPage", "AirPage (A)", "43", "688", "3232111", "", "", "", kNone}, false};
const TapVariantRow kRowMax{
    {36, "SMS MAX", "max.mobil (A)", "43", "669", "14", "43", "676", "EFG", kMax}, false};
const TapVariantRow kRowVodafone{
    {40, "SMS Vodafone", "Vodafone (UK)", "44", "385", "499993", "44", "7785", "EFG", kVodafone},
    false};
const TapVariantRow kRowO2{
    {41, "SMS O2", "O2 SMS", "49", "10900179", "7673425", "49", "179", "EFG", kO2}, true};
const TapVariantRow kRowCellnet{
    {47, "SMS Cellnet", "BT Cellnet (UK)", "44", "860", "980480", "44", "7701", "EFG", kCellnet},
    false};
const TapVariantRow kRowOne2One{
    {48, "SMS One2One", "One 2 One (UK)", "44", "956", "201072", "44", "7930", "EFG", kOne2One},
    false};
const TapVariantRow kRowCallMePro2{
    {59, "CallMePro2", "CallMe Pro 2 (A)", "43", "900664", "911", "", "", "", kNone}, false};
const TapVariantRow kRowCallMax{
    {62, "CallMax", "CallMax (NL)", "31", "660", "141414", "31", "660", "G", kCallMax}, false};
const TapVariantRow kRowCellcom{
    {64, "SMS Cellcom", "Cellcom (IL)", "972", "53", "446633", "972", "53", "0FG", kCellcom},
    false};
const TapVariantRow kRowBeeper{
    {65, "BeeperIL", "Beeper (IL)", "972", "3", "6100081", "", "", "", kNone}, false};
const TapVariantRow kRowO2Isdn{
    {67, "SMS O2 ISDN", "O2 SMS /ISDN/", "49", "10900179", "7673425", "49", "179", "EFG", kO2Isdn},
    true};
const TapVariantRow kRowD1Isdn{
    {68, "SMS D1 ISDN", "T-D1 SMS /ISDN/", "49", "171", "2521001", "49", "171", "EFG", kD1Isdn},
    true};
const TapVariantRow kRowEplusIsdn{
    {75, "SMS EPLUS ISDN", "e-plus SMS /ISDN/", "49", "177", "1167", "49", "177", "0FG", kEplus},
    false};

} // namespace

const TapVariantRow& CServiceProviderSMSEPLUS::Row() const {
    return kRowEplus;
}
const TapVariantRow& CServiceProviderSMSD1::Row() const {
    return kRowD1;
}
const TapVariantRow& CServiceProviderSMSA1::Row() const {
    return kRowA1;
}
const TapVariantRow& CServiceProviderCallMe::Row() const {
    return kRowCallMe;
}
const TapVariantRow& CServiceProviderCallMePro::Row() const {
    return kRowCallMePro;
}
const TapVariantRow& CServiceProviderAirPage::Row() const {
    return kRowAirPage;
}
const TapVariantRow& CServiceProviderSMSMM::Row() const {
    return kRowMax;
}
const TapVariantRow& CServiceProviderSMSVodafone::Row() const {
    return kRowVodafone;
}
const TapVariantRow& CServiceProviderSMSViagInterkom::Row() const {
    return kRowO2;
}
const TapVariantRow& CServiceProviderSMSCellnetUK::Row() const {
    return kRowCellnet;
}
const TapVariantRow& CServiceProviderSMSOne2One::Row() const {
    return kRowOne2One;
}
const TapVariantRow& CServiceProviderCallMePro2::Row() const {
    return kRowCallMePro2;
}
const TapVariantRow& CServiceProviderCallMax::Row() const {
    return kRowCallMax;
}
const TapVariantRow& CServiceProviderSMSCellcomIL::Row() const {
    return kRowCellcom;
}
const TapVariantRow& CServiceProviderBeeperIL::Row() const {
    return kRowBeeper;
}
const TapVariantRow& CServiceProviderSMSViagInterkomIsdn::Row() const {
    return kRowO2Isdn;
}
const TapVariantRow& CServiceProviderSMSD1Isdn::Row() const {
    return kRowD1Isdn;
}
const TapVariantRow& CServiceProviderSMSEPLUSIsdn::Row() const {
    return kRowEplusIsdn;
}

// --- the serial framing -----------------------------------------------------------------

void CServiceProviderSMSA1::ConnectToService() {
    CTapModemVariant::ConnectToService();
    UseSevenEvenFraming();
}

void CServiceProviderCallMePro2::ConnectToService() {
    CTapModemVariant::ConnectToService();
    UseSevenEvenFraming();
}

void CServiceProviderCallMax::ConnectToService() {
    CTapModemVariant::ConnectToService();
    UseSevenEvenFraming();
}

void CServiceProviderSMSCellcomIL::ConnectToService() {
    CTapModemVariant::ConnectToService();
    UseSevenEvenFraming();
}

void CServiceProviderBeeperIL::ConnectToService() {
    CTapModemVariant::ConnectToService();
    UseSevenEvenFraming();
}

void CServiceProviderCallMe::ConnectToService() {
    CTapModemVariant::ConnectToService();
    const CLineSetup* line = FindLineSetup();
    if (line == nullptr || !line->IsMobileLine()) {
        UseSevenEvenFraming();
    }
}

void CServiceProviderCallMePro::ConnectToService() {
    CTapModemVariant::ConnectToService();
    m_nBaudRate = kBaudRate;
    UseSevenEvenFraming();
}

// --- the per-receiver access number ---------------------------------------------------------

bool CServiceProviderCallMePro::CheckCall(CPageCall& call) {
    const bool checked = CTapModemVariant::CheckCall(call);
    const CPhoneNumber access = CServiceProviderAutomat::GetAccessNumber();
    m_accessNumber = CPhoneNumber(access.GetCountryCode(), access.GetAreaCode(),
                                  call.GetReceiverNumber().GetNumber(), access.IsInternal());
    m_accessNumber.SetTemplates(access.GetInternationalTemplate(), access.GetNationalTemplate(),
                                access.GetLocalTemplate());
    return checked;
}

// --- the numeric message ----------------------------------------------------------------------

void CServiceProviderAirPage::SendCall(CPageCall& call) {
    CTapModemVariant::SendCall(call);
    // Converted always, also on a gateway line; the sequence has not stepped yet.
    m_sMessage =
        tap::FirstCharacters(tap::ConvertByTable(call.m_numericMessage), kMaxNumericCharacters);
}

// --- the reply time and the ISDN set-up ------------------------------------------------------

void CServiceProviderSMSViagInterkom::ConnectToService() {
    m_nExtraReplySeconds = kExtraReplySeconds;
    CTapModemVariant::ConnectToService();
}

void CServiceProviderSMSViagInterkomIsdn::ConnectToService() {
    if (m_pConnection) {
        (void)m_pConnection->SetBProtocol("V.110");
    }
    m_nExtraReplySeconds = CServiceProviderSMSViagInterkom::kExtraReplySeconds;
    ConnectIsdn(0, std::string(), kConnectTimeoutSeconds);
}
