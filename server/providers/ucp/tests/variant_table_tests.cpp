// The operator variants of the TAP and UCP families, every constant of each
// against the services' own table, with a recipient example per class. The
// own location is the rig's +49 30 1234, so the classes that keep the
// base's recipient form give the dial string from there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/tap_variants.h"
#include "server/providers/ucp/ucp_variants.h"

namespace {

// Checks the operator classes against a fixed table: Rows holds one entry of expected values per
// class, and the first test creates each class from its runtime class and compares getter after
// getter with its row. Number is the plain three-part form in which a row keeps phone numbers; the
// tests turn it into a CPhoneNumber when they need one. ValidityOrExtended hides that the TAP and
// UCP families answer one column through different methods. The second test builds some providers
// directly and looks closer at recipient strings and at one access number with an odd area code.
struct Number {
    std::string country;
    std::string area;
    std::string number;
};

// The rows below fill this struct by position, so the field order is part of the table. Several
// neighbours share a type: swapping name and displayName, or access and prefix, would still
// compile and only show up as failing comparisons.
struct Row {
    const CRuntimeClass* cls;
    std::uint16_t id;
    std::string name;
    std::string displayName;
    // Takes two values in the table, 10 in the modem rows and 4 in the ISDN rows. The test also
    // uses the 4 to decide which base class it expects.
    std::uint32_t lines;
    // May be partly or wholly empty: CallMe gives country 43 and area 66911 without a number, and
    // the two ValdrinSMS rows give nothing at all.
    Number access;
    Number prefix; // the subscriber part stays empty
    // Compared as a sequence, so the order counts: SMS O2 lists 159, 176, 179, its ISDN variant
    // 159, 179, 176. An empty list means that the class names no prefixes.
    std::vector<std::string> networkPrefixes;
    // TAP: the validity block; UCP: operation 51.
    bool validityOrExtended;
    // Either 1 or 50. The rows with 50 are UCP rows that also have the extended flag set, but the
    // flag alone does not imply 50: SMS NATELD has it and stays at 1.
    int calls;
    Number receiver;
    // Shows which form a class uses. SMS D1 joins country, area and subscriber to 4917112, SMS D2
    // writes 0, area and subscriber as 017212, and CallMax keeps only the subscriber part 12. Seen
    // from +49 30, the AirPage example 49 89 12 becomes 08912 and the BeeperIL example 972 3 12
    // becomes 00972312.
    std::string recipient;
};

const std::vector<Row>& Rows() {
    // A function static is built on the first call and kept until the program ends, so the
    // returned reference stays valid for both the count check and the loop. Building the table
    // this late also keeps it out of the start-up order of other global objects.
    static const std::vector<Row> rows = {
        // TAP over a modem line and over ISDN.
        {RUNTIME_CLASS(CServiceProviderSMSEPLUS),
         1,
         "SMS EPLUS",
         "e-plus SMS",
         10,
         {"49", "177", "1167"},
         {"49", "177", ""},
         {"155", "157", "163", "177", "178"},
         false,
         1,
         {"49", "177", "12"},
         "017712"},
        {RUNTIME_CLASS(CServiceProviderSMSD1),
         7,
         "SMS D1",
         "T-D1 SMS",
         10,
         {"49", "171", "2521002"},
         {"49", "171", ""},
         {"151", "160", "170", "171", "175"},
         true,
         1,
         {"49", "171", "12"},
         "4917112"},
        {RUNTIME_CLASS(CServiceProviderSMSA1),
         21,
         "SMS A1",
         "A1 messageText (A)",
         10,
         {"43", "900", "664914"},
         {"43", "664", ""},
         {"664"},
         false,
         1,
         {"43", "664", "12"},
         "4366412"},
        {RUNTIME_CLASS(CServiceProviderCallMe),
         22,
         "CallMe",
         "CallMe (A)",
         10,
         {"43", "66911", ""},
         {"", "", ""},
         {},
         false,
         1,
         {"43", "66911", "12"},
         "00436691112"},
        {RUNTIME_CLASS(CServiceProviderCallMePro),
         23,
         "CallMePro",
         "CallMe Pro (A)",
         10,
         {"43", "666", ""},
         {"", "", ""},
         {},
         false,
         1,
         {"49", "30", "4711"},
         "4711"},
        {RUNTIME_CLASS(CServiceProviderAirPage),
         24,
         "AirPage",
         "AirPage (A)",
         10,
         {"43", "688", "3232111"},
         {"", "", ""},
         {},
         false,
         1,
         {"49", "89", "12"},
         "08912"},
        {RUNTIME_CLASS(CServiceProviderSMSMM),
         36,
         "SMS MAX",
         "max.mobil (A)",
         10,
         {"43", "669", "14"},
         {"43", "676", ""},
         {"676"},
         false,
         1,
         {"43", "676", "12"},
         "4367612"},
        {RUNTIME_CLASS(CServiceProviderSMSVodafone),
         40,
         "SMS Vodafone",
         "Vodafone (UK)",
         10,
         {"44", "385", "499993"},
         {"44", "7785", ""},
         {"7721", "7741", "7767", "7768", "7770", "7774", "7778", "7785", "7798", "7831", "7836"},
         false,
         1,
         {"44", "7785", "12"},
         "44778512"},
        {RUNTIME_CLASS(CServiceProviderSMSViagInterkom),
         41,
         "SMS O2",
         "O2 SMS",
         10,
         {"49", "10900179", "7673425"},
         {"49", "179", ""},
         {"159", "176", "179"},
         true,
         1,
         {"49", "179", "12"},
         "4917912"},
        {RUNTIME_CLASS(CServiceProviderSMSCellnetUK),
         47,
         "SMS Cellnet",
         "BT Cellnet (UK)",
         10,
         {"44", "860", "980480"},
         {"44", "7701", ""},
         {"7701", "7702", "7703", "7710", "7711", "7885", "7889", "7802", "7850", "7860"},
         false,
         1,
         {"44", "7701", "12"},
         "44770112"},
        {RUNTIME_CLASS(CServiceProviderSMSOne2One),
         48,
         "SMS One2One",
         "One 2 One (UK)",
         10,
         {"44", "956", "201072"},
         {"44", "7930", ""},
         {"7930", "7956", "7958", "7961"},
         false,
         1,
         {"44", "7930", "12"},
         "44793012"},
        {RUNTIME_CLASS(CServiceProviderCallMePro2),
         59,
         "CallMePro2",
         "CallMe Pro 2 (A)",
         10,
         {"43", "900664", "911"},
         {"", "", ""},
         {},
         false,
         1,
         {"", "", "12"},
         "12"},
        {RUNTIME_CLASS(CServiceProviderCallMax),
         62,
         "CallMax",
         "CallMax (NL)",
         10,
         {"31", "660", "141414"},
         {"31", "660", ""},
         {"660"},
         false,
         1,
         {"31", "660", "12"},
         "12"},
        {RUNTIME_CLASS(CServiceProviderSMSCellcomIL),
         64,
         "SMS Cellcom",
         "Cellcom (IL)",
         10,
         {"972", "53", "446633"},
         {"972", "53", ""},
         {"52", "53", "58"},
         false,
         1,
         {"972", "53", "12"},
         "05312"},
        {RUNTIME_CLASS(CServiceProviderBeeperIL),
         65,
         "BeeperIL",
         "Beeper (IL)",
         10,
         {"972", "3", "6100081"},
         {"", "", ""},
         {},
         false,
         1,
         {"972", "3", "12"},
         "00972312"},
        {RUNTIME_CLASS(CServiceProviderSMSViagInterkomIsdn),
         67,
         "SMS O2 ISDN",
         "O2 SMS /ISDN/",
         4,
         {"49", "10900179", "7673425"},
         {"49", "179", ""},
         {"159", "179", "176"},
         true,
         1,
         {"49", "176", "12"},
         "4917612"},
        {RUNTIME_CLASS(CServiceProviderSMSD1Isdn),
         68,
         "SMS D1 ISDN",
         "T-D1 SMS /ISDN/",
         4,
         {"49", "171", "2521001"},
         {"49", "171", ""},
         {"151", "160", "171", "170", "175"},
         true,
         1,
         {"49", "170", "12"},
         "4917012"},
        {RUNTIME_CLASS(CServiceProviderSMSEPLUSIsdn),
         75,
         "SMS EPLUS ISDN",
         "e-plus SMS /ISDN/",
         4,
         {"49", "177", "1167"},
         {"49", "177", ""},
         {"155", "157", "163", "177", "178"},
         false,
         1,
         {"49", "178", "12"},
         "017812"},
        // UCP over a modem line and over ISDN.
        {RUNTIME_CLASS(CServiceProviderSMSD2),
         8,
         "SMS D2",
         "Vodafone-SMS",
         10,
         {"49", "172", "2278025"},
         {"49", "172", ""},
         {"152", "162", "172", "173", "174"},
         true,
         50,
         {"49", "172", "12"},
         "017212"},
        {RUNTIME_CLASS(CServiceProviderSMSNATELD),
         14,
         "SMS NATELD",
         "NATEL message (CH)",
         10,
         {"41", "79", "4998990"},
         {"41", "79", ""},
         {"79"},
         true,
         1,
         {"41", "79", "12"},
         "07912"},
        {RUNTIME_CLASS(CServiceProviderTraveltext),
         19,
         "Traveltext",
         "Traveltext (NL)",
         10,
         {"31", "658", "506585"},
         {"31", "658", ""},
         {"658"},
         true,
         50,
         {"31", "658", "12"},
         "12"},
        {RUNTIME_CLASS(CServiceProviderSMSProximus),
         26,
         "SMS Proximus",
         "Proximus (B)",
         10,
         {"32", "75", "161622"},
         {"32", "75", ""},
         {"75", "76", "475", "476", "477", "478", "479"},
         false,
         1,
         {"32", "475", "12"},
         "047512"},
        {RUNTIME_CLASS(CServiceProviderSMSMobistar),
         27,
         "SMS Mobistar",
         "Mobistar (B)",
         10,
         {"32", "959", "55205"},
         {"32", "95", ""},
         {"495", "496"},
         true,
         1,
         {"32", "495", "12"},
         "049512"},
        {RUNTIME_CLASS(CServiceProviderMinicall),
         31,
         "Minicall",
         "Minicall (S)",
         10,
         {"46", "740", "931000"},
         {"", "", ""},
         {},
         false,
         1,
         {"46", "740", "12"},
         "074612"},
        {RUNTIME_CLASS(CServiceProviderSMSTE),
         32,
         "SMS Telia",
         "Telia (S)",
         10,
         {"46", "740", "930000"},
         {"46", "740", ""},
         {"705", "706", "703"},
         true,
         1,
         {"46", "705", "12"},
         "070512"},
        {RUNTIME_CLASS(CServiceProviderSMSEU),
         33,
         "SMS Europolitan",
         "Europolitan (S)",
         10,
         {"46", "708", "222901"},
         {"46", "708", ""},
         {"708", "709"},
         false,
         1,
         {"46", "709", "12"},
         "070912"},
        {RUNTIME_CLASS(CServiceProviderSMSCQ),
         34,
         "SMS Comviq",
         "Comviq (S)",
         10,
         {"46", "707", "119010"},
         {"46", "707", ""},
         {"707", "704", "739"},
         false,
         1,
         {"46", "707", "12"},
         "4670712"},
        {RUNTIME_CLASS(CServiceProviderInfoCall),
         38,
         "InfoCall",
         "InfoCall (DK)",
         10,
         {"45", "1884", ""},
         {"", "", ""},
         {},
         false,
         1,
         {"49", "30", "4711"},
         "4711"},
        {RUNTIME_CLASS(CServiceProviderSMSTeleDanmark),
         39,
         "SMS TELEDANMARK",
         "TeleDanmark (DK)",
         10,
         {"45", "43", "625250"},
         {"45", "", ""},
         {},
         true,
         1,
         {"45", "40", "12"},
         "00454012"},
        {RUNTIME_CLASS(CServiceProviderSMSdiAx),
         45,
         "SMS diAx",
         "diAx (CH)",
         10,
         {"41", "79", "4998990"},
         {"41", "76", ""},
         {"76"},
         true,
         1,
         {"41", "76", "12"},
         "07612"},
        {RUNTIME_CLASS(CServiceProviderSMSOrange),
         46,
         "SMS Orange",
         "Orange (CH)",
         10,
         {"41", "79", "4998990"},
         {"41", "78", ""},
         {"78"},
         true,
         1,
         {"41", "78", "12"},
         "07812"},
        {RUNTIME_CLASS(CServiceProviderSMSKPNTelecomGSM),
         60,
         "SMS KPNTelecomGSM",
         "KPN Telecom GSM (NL)",
         10,
         {"31", "653", "141414"},
         {"31", "653", ""},
         {"653"},
         true,
         1,
         {"31", "653", "12"},
         "065312"},
        {RUNTIME_CLASS(CServiceProviderSMSD2Isdn),
         69,
         "SMS D2 ISDN",
         "Vodafone-SMS /ISDN/",
         4,
         {"49", "172", "2278010"},
         {"49", "172", ""},
         {"152", "162", "172", "173", "174"},
         true,
         50,
         {"49", "174", "12"},
         "017412"},
        {RUNTIME_CLASS(CServiceProviderSMSNATELDIsdn),
         76,
         "SMS NATELD ISDN",
         "NATEL message /ISDN/ (CH)",
         4,
         {"41", "90", "0900941"},
         {"41", "79", ""},
         {"79"},
         true,
         1,
         {"41", "79", "12"},
         "07912"},
        {RUNTIME_CLASS(CServiceProviderPSWinCom),
         81,
         "PSWinCom",
         "PSWinCom (N)",
         10,
         {"47", "-", "57746480"},
         {"47", "", ""},
         {},
         true,
         1,
         {"47", "", "12"},
         "004712"},
        {RUNTIME_CLASS(CServiceProviderValdrinSMS),
         112,
         "ValdrinSMS",
         "Valdrin SMS-Gateway",
         10,
         {"", "", ""},
         {"", "", ""},
         {},
         true,
         50,
         {"49", "40", "12"},
         "04012"},
        {RUNTIME_CLASS(CServiceProviderValdrinSMSIsdn),
         113,
         "ValdrinSMS ISDN",
         "Valdrin SMS-Gateway /ISDN/",
         4,
         {"", "", ""},
         {"", "", ""},
         {},
         true,
         50,
         {"49", "30", "12"},
         "12"},
    };
    return rows;
}

// Finds the provider's family by trying four classes in turn: the TAP pair answers with
// SupportsValidityPeriod, the UCP pair with UseExtendedSubmit.
bool ValidityOrExtended(CServiceProviderAutomat& provider) {
    // A pointer cast yields null for another class, so a failed try simply moves on to the next
    // family.
    if (auto* tap = dynamic_cast<CServiceProviderTAP*>(&provider)) {
        return tap->SupportsValidityPeriod();
    }
    if (auto* tap = dynamic_cast<CServiceProviderTAPIsdn*>(&provider)) {
        return tap->SupportsValidityPeriod();
    }
    if (auto* ucp = dynamic_cast<CServiceProviderUCP*>(&provider)) {
        return ucp->UseExtendedSubmit();
    }
    // The last try casts a reference, which cannot be null: a provider of none of the four
    // families throws std::bad_cast here instead of returning a value that might match the row by
    // chance.
    auto& ucp = dynamic_cast<CServiceProviderUCPIsdn&>(provider);
    return ucp.UseExtendedSubmit();
}

// Walks the table once. EXPECT checks let a row go on after a mismatch, so one run reports each
// differing constant; a failed ASSERT ends the whole test, including the rows still to come.
TEST(OperatorVariants, EveryConstantOfEveryClass) {
    // Declared first so that it is destroyed last: each provider in the loop lives and dies while
    // the rig exists.
    provider_test::ProviderLineRig rig;
    // A row added or lost changes the size and stops the test here, so a new class needs both its
    // row and a new count.
    ASSERT_EQ(Rows().size(), 37u) << "18 TAP and 19 UCP classes";
    for (const Row& row : Rows()) {
        // Names the class in the failures of this pass only, as the trace ends with the scope of
        // the loop body.
        SCOPED_TRACE(row.cls->m_lpszClassName);
        // CreateObject returns a heap object that the caller owns; the pointer frees it at the end
        // of the pass through CObject's virtual destructor.
        std::unique_ptr<CObject> object(row.cls->CreateObject());
        // Gives null both when no object was created and when the class is no
        // CServiceProviderAutomat, so the next line catches either case. This pointer is only a
        // view; object keeps the ownership.
        auto* provider = dynamic_cast<CServiceProviderAutomat*>(object.get());
        ASSERT_NE(provider, nullptr);
        // IsKindOf is also true for derived classes, so this asks for ancestry and not for the
        // exact class. The ISDN objects have passed the cast to CServiceProviderAutomat above as
        // well.
        EXPECT_TRUE(object->IsKindOf(row.lines == 4 ? RUNTIME_CLASS(CServiceProviderAutomatIsdn)
                                                    : RUNTIME_CLASS(CServiceProviderAutomat)));
        EXPECT_EQ(provider->GetTypeId(), row.id);
        EXPECT_EQ(provider->GetName(), row.name);
        EXPECT_EQ(provider->GetDisplayName(), row.displayName);
        EXPECT_EQ(provider->GetLineKindMask(), row.lines);
        EXPECT_EQ(provider->GetDefaultAccessNumber(),
                  CPhoneNumber(row.access.country, row.access.area, row.access.number, false));
        // The area can differ from that of the access number: SMS A1 has 43 900 there but 43 664
        // here.
        EXPECT_EQ(provider->GetDefaultRecipientPrefix(),
                  CPhoneNumber(row.prefix.country, row.prefix.area, "", false));
        std::vector<std::string> prefixes;
        // Collects by index up to the reported count, so a wrong count shows up as a list that is
        // too short or too long.
        for (int i = 0; i < provider->GetNetworkPrefixCount(); ++i) {
            prefixes.push_back(provider->GetNetworkPrefix(i));
        }
        EXPECT_EQ(prefixes, row.networkPrefixes);
        // The first index past the end must give an empty string. For a class without prefixes the
        // count is 0, so this asks for index 0.
        EXPECT_EQ(provider->GetNetworkPrefix(provider->GetNetworkPrefixCount()), "");
        EXPECT_EQ(ValidityOrExtended(*provider), row.validityOrExtended);
        EXPECT_EQ(provider->GetMaxCallsPerConnection(), row.calls);
        // Has no column in the table, as the expected value is 0 for both families and both line
        // kinds.
        EXPECT_EQ(provider->GetCapabilities(), 0u);
        EXPECT_EQ(provider->FormatRecipientNumber(CPhoneNumber(
                      row.receiver.country, row.receiver.area, row.receiver.number, false)),
                  row.recipient);
    }
}

TEST(OperatorVariants, TheRecipientExamplesOfTheServices) {
    provider_test::ProviderLineRig rig;
    // Minicall's template ignores the receiver's area code.
    CServiceProviderMinicall minicall;
    EXPECT_EQ(minicall.FormatRecipientNumber(CPhoneNumber("46", "740", "12", false)), "074612");
    EXPECT_EQ(minicall.FormatRecipientNumber(CPhoneNumber("46", "70", "12", false)), "074612");
    CServiceProviderSMSCQ comviq;
    // Joins 46, 707 and 12 with neither 00 nor 0 in front, where SMS Telia in the table writes
    // 070512 for its 46 705 12.
    EXPECT_EQ(comviq.FormatRecipientNumber(CPhoneNumber("46", "707", "12", false)), "4670712");
    CServiceProviderTraveltext traveltext;
    EXPECT_EQ(traveltext.FormatRecipientNumber(CPhoneNumber("31", "658", "12", false)), "12");
    CServiceProviderSMSTeleDanmark teleDanmark;
    // This receiver is the class's own default access number. Seen from country 49 it gets 00,
    // then 45, 43 and 625250 follow in turn.
    EXPECT_EQ(teleDanmark.FormatRecipientNumber(CPhoneNumber("45", "43", "625250", false)),
              "004543625250");
    // PSWinCom's area "-" is empty: the number dials without one.
    CServiceProviderPSWinCom psWinCom;
    // The test sets no access number on this provider, so the checks below meet the default from
    // its table row: 47, - and 57746480.
    const CPhoneNumber access = psWinCom.GetAccessNumber();
    EXPECT_EQ(access.GetAreaCode(), "-");
    EXPECT_FALSE(access.IsEmpty());
    // 00 for a foreign country, 47, nothing for the area and 57746480 make 004757746480.
    EXPECT_EQ(access.GetDialString(CPhoneNumber::kModeModem, ""), "004757746480");
}

} // namespace
