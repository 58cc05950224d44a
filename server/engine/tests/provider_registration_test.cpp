// The engine's registration of the provider types: the table against both registration lists, the
// ISDN, fax and forced conditions, the offered-types filter, the look-ups of ids that are not
// registered, and the resident providers through the engine's life (Initialize, Activate, Poll,
// Deactivate, Terminate) with a disabled one left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/config/setup.h"

namespace {

// Shared by the journal providers, which append to it, and the resident-provider test, which reads
// it. The vector is built on the first call and outlives each test and each engine, so a test that
// compares entries has to clear it first.
std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

// A provider that runs with the engine (capability 4); every operation
// goes to the journal.
class CJournalProvider : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CJournalProvider)

public:
    // The public constructor without arguments delegates with the id as its journal name. The
    // sample taken at registration and the resident object both write "96", so the journal tells
    // them apart only by position.
    CJournalProvider() : CJournalProvider("96") {}
    // The entry uses the stored name, so an object of the derived class also leaves exactly one
    // "deleted" line, under its own id.
    ~CJournalProvider() override { Journal().push_back(m_name + " deleted"); }
    CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    // Has to equal the id of the table row whose class this one replaces in
    // TableWithJournalProviders.
    std::uint16_t GetTypeId() const override { return 96; }
    std::string GetName() const override { return "ESPA444"; }
    std::string GetDisplayName() const override { return "ESPA 4.4.4"; }
    std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    // This capability makes the type a candidate for a resident provider. Whether one is kept also
    // depends on the type's "Enabled" setting.
    std::uint32_t GetCapabilities() const override { return kCapabilityRunsWithEngine; }
    // Ends the call with result 0 and writes nothing to the journal, so the expected sequences
    // hold life-cycle entries only.
    void SendCall(CPageCall& /*call*/) override { Finish(0); }
    // The five life-cycle methods write Name(), the id given at construction, and not GetName().
    // The class for 102 can therefore inherit them unchanged and still be told apart in the
    // journal.
    void Initialize() override { Journal().push_back(Name() + " Initialize"); }
    void Activate() override { Journal().push_back(Name() + " Activate"); }
    void Poll() override { Journal().push_back(Name() + " Poll"); }
    void Deactivate() override { Journal().push_back(Name() + " Deactivate"); }
    void Terminate() override { Journal().push_back(Name() + " Terminate"); }

protected:
    // For derived classes, which pass their own id. The body reads m_name because the parameter
    // has already been moved from.
    explicit CJournalProvider(std::string name) : m_name(std::move(name)) {
        Journal().push_back(m_name + " made");
    }
    [[nodiscard]] const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};
IMPLEMENT_CREATABLE_CLASS(CJournalProvider, CServiceProviderAutomatOffline)

// The same for type 102, whose setting "Enabled" the tests turn off.
class CJournalTetraProvider : public CJournalProvider {
    // Rows 96 and 102 each need a runtime class of their own, so the derived class is declared and
    // implemented separately from its base.
    DECLARE_CREATABLE_CLASS(CJournalTetraProvider)

public:
    CJournalTetraProvider() : CJournalProvider("102") {}
    std::uint16_t GetTypeId() const override { return 102; }
    // The same name under which the resident test stores "Enabled" 0. If the two differed, the
    // setting would not reach this type.
    std::string GetName() const override { return "SiemensTETRA"; }
};
IMPLEMENT_CREATABLE_CLASS(CJournalTetraProvider, CJournalProvider)

struct Listed {
    std::uint16_t typeId;
    const char* className;
    const char* shortName;
};

// registration list, steps 1 to 13.
const Listed kPartList[] = {
    {2, "CServiceProviderFax", "FAX G3"},
    {20, "CServiceProviderFaxIsdn", "FAX G3 ISDN"},
    {66, "CServiceProviderVoiceIsdn", "Voice ISDN"},
    {82, "CServiceProviderRingIsdn", "RingOnly ISDN"},
    {87, "CServiceProviderDialUpPagerIsdn", "DialUpPager ISDN"},
    {16, "CServiceProviderRing", "RingOnly"},
    {86, "CServiceProviderDialUpPager", "DialUpPager"},
    {52, "CServiceProviderRemoteDisplayVISUAL", "RemoteDisplay VISUAL"},
    {80, "CServiceProviderRemoteDisplayWIBOND", "RemoteDisplay WIBOND"},
    {89, "CServiceProviderRemoteDisplaySiebert", "RemoteDisplay SIEBERT"},
    {54, "CServiceProviderEmailGsm", "EMAIL GSM"},
    {44, "CServiceProviderSmsGsm", "SMS GSM"},
    {114, "CServiceProviderSmsTetraModem", "SDS TETRA Modem"},
    {4, "CServiceProviderVoice", "Voice"},
    {37, "CServiceProviderSPKR", "Speaker"},
    {51, "CServiceProviderScript", "Script"},
    {3, "CServiceProviderLocalPrinter", "LocalPrinter"},
    {53, "CServiceProviderMessageFile", "MessageFile"},
    {105, "CServiceProviderMessageQueue", "MessageQueue"},
    {43, "CServiceProviderLocalDisplayVISUAL", "LocalDisplay VISUAL"},
    {79, "CServiceProviderLocalDisplayWIBOND", "LocalDisplay WIBOND"},
    {88, "CServiceProviderLocalDisplaySiebert", "LocalDisplay siebert"},
    {78, "CServiceProviderNetMessage", "NetMessage"},
    {70, "CServiceProviderRemoteMoltrane", "Remote Moltrane"},
    {97, "CServiceProviderNetDisplayVISUAL", "NetDisplay VISUAL"},
    {107, "CServiceProviderNetDisplayRazozivov", "NetDisplay Razozivov"},
    {108, "CServiceProviderNetDisplayWIBOND", "NetDisplay WIBOND"},
    {106, "CServiceProviderNetDisplayValentin", "NetDisplay Valentin"},
    {35, "CServiceProviderMAPI", "eMail MAPI"},
    {72, "CServiceProviderSMTP", "eMail SMTP"},
    {104, "CServiceProviderCOMNET", "COMNET"},
    {110, "CServiceProviderSimpleWire", "simplewire"},
    {63, "CServiceProviderMultitone", "multitone"},
    {83, "CServiceProviderAscom", "ascom"},
    {115, "CServiceProviderAscomOAP", "ascom OAP"},
    {71, "CServiceProviderDAKShost", "VEZO-Host"},
    {103, "CServiceProviderDAKSapi", "VEZO-API"},
    {93, "CServiceProviderBosch", "Bosch Message Server"},
    {94, "CServiceProviderDIALOGS", "DIALOGS SMS DC"},
    {95, "CServiceProviderEADS", "EADS SMS"},
    {96, "CServiceProviderESPA444", "ESPA444"},
    {102, "CServiceProviderSiemensTETRA", "SiemensTETRA"},
    {111, "CServiceProviderItenosXML", "ITENOS XML"},
    {119, "CServiceProviderDAVedez", "DAVedez"},
    {109, "CServiceProviderVds2465", "VdS 2465"},
    {100, "CServiceProviderRemoteServer", "RemoteServer"},
    {101, "CServiceProviderRemoteServerIsdn", "RemoteServer ISDN"},
    {98, "CServiceProviderQuorvaneNet", "Quorvane Net"},
    {99, "CServiceProviderQuorvane", "Quorvane"},
    {9, "CServiceProviderSkyper", "Skyper"},
    {28, "CServiceProviderCityrufText", "Cityruf Text"},
    {17, "CServiceProviderCityrufNumeric", "Cityruf Numeric"},
    {42, "CServiceProviderCityrufTone", "Cityruf Tone"},
    {92, "CServiceProviderSkyperIsdn", "Skyper ISDN"},
    {85, "CServiceProviderCityrufTextIsdn", "Cityruf Text ISDN"},
    {90, "CServiceProviderCityrufNumericIsdn", "Cityruf Numeric ISDN"},
    {91, "CServiceProviderCityrufToneIsdn", "Cityruf Tone ISDN"},
    {7, "CServiceProviderSMSD1", "SMS D1"},
    {8, "CServiceProviderSMSD2", "SMS D2"},
    {1, "CServiceProviderSMSEPLUS", "SMS EPLUS"},
    {41, "CServiceProviderSMSViagInterkom", "SMS O2"},
    {112, "CServiceProviderValdrinSMS", "ValdrinSMS"},
    {67, "CServiceProviderSMSViagInterkomIsdn", "SMS O2 ISDN"},
    {68, "CServiceProviderSMSD1Isdn", "SMS D1 ISDN"},
    {69, "CServiceProviderSMSD2Isdn", "SMS D2 ISDN"},
    {75, "CServiceProviderSMSEPLUSIsdn", "SMS EPLUS ISDN"},
    {113, "CServiceProviderValdrinSMSIsdn", "ValdrinSMS ISDN"},
    {14, "CServiceProviderSMSNATELD", "SMS NATELD"},
    {18, "CServiceProviderTELEPAGEswissNumeric", "TELEPAGEswiss Numerik"},
    {6, "CServiceProviderTELEPAGEswissAlpha", "TELEPAGEswiss Alpha"},
    {45, "CServiceProviderSMSdiAx", "SMS diAx"},
    {46, "CServiceProviderSMSOrange", "SMS Orange"},
    {73, "CServiceProviderTELEPAGEswissAlphaIsdn", "TELEPAGEswiss Alpha ISDN"},
    {74, "CServiceProviderTELEPAGEswissNumericIsdn", "TELEPAGEswiss Numerik ISDN"},
    {76, "CServiceProviderSMSNATELDIsdn", "SMS NATELD ISDN"},
    {19, "CServiceProviderTraveltext", "Traveltext"},
    {62, "CServiceProviderCallMax", "CallMax"},
    {60, "CServiceProviderSMSKPNTelecomGSM", "SMS KPNTelecomGSM"},
    {61, "CServiceProviderSMSLibertel", "SMS Libertel"},
    {22, "CServiceProviderCallMe", "CallMe"},
    {23, "CServiceProviderCallMePro", "CallMePro"},
    {59, "CServiceProviderCallMePro2", "CallMePro2"},
    {21, "CServiceProviderSMSA1", "SMS A1"},
    {24, "CServiceProviderAirPage", "AirPage"},
    {36, "CServiceProviderSMSMM", "SMS MAX"},
    {25, "CServiceProviderSMSSonofon", "SMS Sonofon"},
    {39, "CServiceProviderSMSTeleDanmark", "SMS TELEDANMARK"},
    {38, "CServiceProviderInfoCall", "InfoCall"},
    {26, "CServiceProviderSMSProximus", "SMS Proximus"},
    {27, "CServiceProviderSMSMobistar", "SMS Mobistar"},
    {84, "CServiceProviderSMSTIM", "TIM"},
    {31, "CServiceProviderMinicall", "Minicall"},
    {32, "CServiceProviderSMSTE", "SMS Telia"},
    {34, "CServiceProviderSMSCQ", "SMS Comviq"},
    {81, "CServiceProviderPSWinCom", "PSWinCom"},
    {40, "CServiceProviderSMSVodafone", "SMS Vodafone"},
    {47, "CServiceProviderSMSCellnetUK", "SMS Cellnet"},
    {48, "CServiceProviderSMSOne2One", "SMS One2One"},
    {64, "CServiceProviderSMSCellcomIL", "SMS Cellcom"},
    {65, "CServiceProviderBeeperIL", "BeeperIL"},
};

// The 17 ids whose registration depends on ISDN. The class names are no guide: 109 belongs here
// without "Isdn" in its name, while 101, "RemoteServer ISDN", does not.
constexpr std::uint16_t kIsdnTypes[] = {20,  66, 82, 87, 109, 67, 68, 69, 75,
                                        113, 73, 74, 76, 85,  90, 91, 92};

// Offers each id from 0 to 119, the highest in the table. The 120 ids include some without a row,
// such as 0, 33 and 77, and these must be passed over: with all conditions met, 100 types are
// registered.
std::vector<std::int32_t> AllTypes() {
    std::vector<std::int32_t> types;
    for (int type = 0; type <= 119; ++type) {
        types.push_back(type);
    }
    return types;
}

// An engine with its own settings folder and chosen ISDN conditions. Registration is left to the
// test, because the conditions must be set before RegisterProviderTypes evaluates them.
struct RegistryBench {
    RegistryBench(bool capi, bool fax, bool forced) : setupScope(setup) {
        setup.SetSettingsFilePath(folder.Path("moltrane.cfg"));
        engine.SetCapiDetected(capi, fax);
        engine.SetIsdnFlags(false, forced);
    }
    [[nodiscard]] bool Registered(std::uint16_t type) {
        // Find gives an index, or -1 when the id is not registered. Index 0 is a valid hit: type 2
        // stands there when it is registered, being the table's first row.
        return engine.GetProviders().Find(type) >= 0;
    }

    // The order of the members matters. The scope takes the setup, so the setup must be built
    // before it, and destruction runs backwards: the engine goes first, while the setup and the
    // folder still exist.
    TempFolder folder;
    CSetup setup;
    ScopedSetup setupScope;
    CPageEngine engine;
};

TEST(ProviderRegistration, TheTableFollowsBothPartsInOrder) {
    const auto& table = GetProviderTypeRegistrations();
    // Must stop the test on a mismatch, since the loop below indexes kPartList by the table's
    // length.
    ASSERT_EQ(table.size(), std::size(kPartList));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].typeId, kPartList[i].typeId) << i;
        EXPECT_STREQ(table[i].className, kPartList[i].className) << i;
    }
    int isdn = 0;
    for (const auto& row : table) {
        const bool listed = std::find(std::begin(kIsdnTypes), std::end(kIsdnTypes), row.typeId) !=
                            std::end(kIsdnTypes);
        // Always and WindowsNt are the two conditions that do not ask for ISDN. The check works
        // both ways: a listed id with one of them fails, and so does an unlisted id with another
        // condition.
        EXPECT_EQ(row.condition != ProviderTypeCondition::Always &&
                      row.condition != ProviderTypeCondition::WindowsNt,
                  listed)
            << row.typeId;
        isdn += listed ? 1 : 0;
    }
    // The loop only visits ids that are in the table, so it would not notice a listed id without a
    // row. The count closes that gap.
    EXPECT_EQ(isdn, 17);
    // Row 1 is type 20, the ISDN fax, which needs the fax profile as well as CAPI.
    EXPECT_EQ(table[1].condition, ProviderTypeCondition::IsdnFax);
}

TEST(ProviderRegistration, TheRegistryKeepsTheTableOrder) {
    RegistryBench bench(true, true, false);
    // The ids are offered in ascending order, 0, 1, 2 and so on, yet the registry must start with
    // 2, 20, 66 as the table does. The order of the offer has no influence.
    bench.engine.RegisterProviderTypes(AllTypes());
    const auto& table = GetProviderTypeRegistrations();
    // Fatal, because GetAt below is called with indexes up to 99.
    ASSERT_EQ(bench.engine.GetProviders().GetSize(), 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(bench.engine.GetProviders().GetAt(i).m_nTypeId, table[i].typeId) << i;
    }
}

TEST(ProviderRegistration, IsdnFaxAndForcedConditions) {
    {
        RegistryBench bench(false, false, false); // no CAPI
        bench.engine.RegisterProviderTypes(AllTypes());
        for (const std::uint16_t type : kIsdnTypes) {
            EXPECT_FALSE(bench.Registered(type)) << type;
        }
        EXPECT_TRUE(bench.Registered(101)); // "RemoteServer ISDN" is no ISDN type
        EXPECT_TRUE(bench.Registered(78));  // the Windows NT family: Linux
        // 100 rows less the 17 ISDN types.
        EXPECT_EQ(bench.engine.GetProviders().GetSize(), 83);
    }
    {
        RegistryBench bench(true, false, false); // CAPI without fax group 3
        bench.engine.RegisterProviderTypes(AllTypes());
        EXPECT_FALSE(bench.Registered(20));
        EXPECT_TRUE(bench.Registered(66));
        // Only type 20 is missing: the other 16 ISDN types need CAPI alone, so 99 of 100 remain.
        EXPECT_EQ(bench.engine.GetProviders().GetSize(), 99);
    }
    {
        RegistryBench bench(false, false, true); // "ForceISDN"
        bench.engine.RegisterProviderTypes(AllTypes());
        EXPECT_TRUE(bench.Registered(20));
        EXPECT_TRUE(bench.Registered(109));
        // The forced flag stands in for both missing conditions, CAPI and the fax profile, so even
        // type 20 is registered and no row is left out.
        EXPECT_EQ(bench.engine.GetProviders().GetSize(), 100);
    }
}

// A type must pass two filters, being offered and having its condition met. With {20, 66} offered
// and CAPI without fax, 20 fails its condition and only 66 remains. The result follows the table:
// {86, 2} gives {2, 86}, since 2 is row 0 and 86 is row 6.
TEST(ProviderRegistration, OnlyOfferedTypesAreRegistered) {
    struct Case {
        bool capi, fax, forced;
        std::vector<std::int32_t> offered;
        std::vector<std::int32_t> registered; // in table order
    };
    const Case cases[] = {
        {true, true, false, {86, 2}, {2, 86}},     // no ISDN type offered
        {false, false, false, {66, 87, 2}, {2}},   // no CAPI: no ISDN type
        {false, false, true, {66, 20}, {20, 66}},  // forced
        {true, false, false, {20, 66}, {66}},      // CAPI without fax profile
        {true, true, false, {20}, {20}},           // CAPI with fax profile
        {true, true, false, {0, 500, -1, 33}, {}}, // nothing of the table
    };
    for (const Case& c : cases) {
        // A new bench for each case, because the ISDN conditions are set in its constructor and
        // nothing registered for one case may show up in the next.
        RegistryBench bench(c.capi, c.fax, c.forced);
        bench.engine.RegisterProviderTypes(c.offered);
        std::vector<std::int32_t> registered;
        for (int i = 0; i < bench.engine.GetProviders().GetSize(); ++i) {
            registered.push_back(bench.engine.GetProviders().GetAt(i).m_nTypeId);
        }
        EXPECT_EQ(registered, c.registered) << "capi " << c.capi << " fax " << c.fax;
    }
}

// The highest id of the table's rows whose class is built (0: none).
std::int32_t HighestBuiltId() {
    // The whole table has to be searched, as its rows are not sorted by id: the last row is 65,
    // while 119 stands in the middle.
    std::int32_t highest = 0;
    for (const ProviderTypeRegistration& row : GetProviderTypeRegistrations()) {
        if (row.runtimeClass != nullptr) {
            highest = std::max<std::int32_t>(highest, row.typeId);
        }
    }
    return highest;
}

// The first row of the table whose class is not built yet.
std::int32_t FirstUnbuiltId() {
    for (const ProviderTypeRegistration& row : GetProviderTypeRegistrations()) {
        if (row.runtimeClass == nullptr) {
            return row.typeId;
        }
    }
    // 0 can mean "none" because no row of the table has that id.
    return 0;
}

TEST(ProviderRegistration, EveryBuiltRowMakesAProviderOfItsType) {
    // CAPI and fax are both present so that no built row is held back by its condition; Create
    // gives null for a type that is not registered.
    RegistryBench bench(true, true, false);
    bench.engine.RegisterProviderTypes(AllTypes());
    CServiceProviderInfoArray& providers = bench.engine.GetProviders();
    for (const ProviderTypeRegistration& row : GetProviderTypeRegistrations()) {
        if (row.runtimeClass == nullptr) {
            continue;
        }
        SCOPED_TRACE(row.className);
        // Catches a row that is paired with the runtime class of another provider. The check of
        // GetTypeId below catches a class that reports a different id from its row.
        EXPECT_STREQ(row.runtimeClass->m_lpszClassName, row.className);
        const std::unique_ptr<ServiceProvider> provider = providers.Create(row.typeId);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->GetTypeId(), row.typeId);
    }
}

TEST(ProviderRegistration, TypesWithoutAClassAndIdsNotRegistered) {
    RegistryBench bench(true, true, false);
    bench.engine.RegisterProviderTypes(AllTypes());
    CServiceProviderInfoArray& providers = bench.engine.GetProviders();
    // A type whose class is not built yet (while the table has one):
    // registered, but nothing can be made.
    const std::int32_t unbuilt = FirstUnbuiltId();
    // Once each row has a class, FirstUnbuiltId gives 0 and this block is skipped. The checks
    // after it hold in either case.
    if (unbuilt != 0) {
        EXPECT_GE(providers.Find(unbuilt), 0);
        EXPECT_EQ(providers.Create(unbuilt), nullptr);
        EXPECT_EQ(providers.GetLineKindMask(unbuilt), 0U);
        EXPECT_FALSE(providers.HasCapability(unbuilt, ~0U));
        EXPECT_EQ(providers.GetHighestId(), HighestBuiltId()); // no sample of it was made
        EXPECT_EQ(providers.GetName(unbuilt), "");
        EXPECT_FALSE(providers.IsEnabled(unbuilt));
    }
    EXPECT_EQ(providers.GetHighestId(), HighestBuiltId());
    // Ids of edge cases.
    EXPECT_EQ(providers.Find(33), -1);
    EXPECT_EQ(providers.GetLineKindMask(33), 0U);
    EXPECT_EQ(providers.Create(33), nullptr);
    // GetTypeImage is static and depends on the id alone. Neither 33 nor 77 has a row, yet they
    // give 2 and 1, while 0 and the ids just outside the range, -1 and 120, give 0.
    EXPECT_EQ(CServiceProviderInfoArray::GetTypeImage(33), 2);
    EXPECT_EQ(CServiceProviderInfoArray::GetTypeImage(77), 1);
    EXPECT_EQ(providers.Create(0), nullptr);
    EXPECT_EQ(CServiceProviderInfoArray::GetTypeImage(0), 0);
    EXPECT_EQ(CServiceProviderInfoArray::GetTypeImage(120), 0);
    EXPECT_EQ(CServiceProviderInfoArray::GetTypeImage(-1), 0);
    EXPECT_EQ(providers.GetDisplayText(33), "");
    EXPECT_FALSE(providers.IsIsdn(33));
}

std::vector<ProviderTypeRegistration> TableWithJournalProviders() {
    // A copy, so the engine's own table keeps its real classes for the other tests. Only the
    // runtime class of two rows is exchanged; their position and condition stay, and neither row
    // needs ISDN.
    std::vector<ProviderTypeRegistration> table = GetProviderTypeRegistrations();
    for (ProviderTypeRegistration& row : table) {
        if (row.typeId == 96) {
            row.runtimeClass = RUNTIME_CLASS(CJournalProvider);
        } else if (row.typeId == 102) {
            row.runtimeClass = RUNTIME_CLASS(CJournalTetraProvider);
        }
    }
    return table;
}

TEST(ProviderRegistration, ResidentProvidersRunInTheEnginesOrder) {
    Journal().clear();
    {
        RegistryBench bench(false, false, false);
        // Must be set before the types are registered, because registration already decides which
        // providers stay resident.
        bench.setup.SetServiceSettingLong("SiemensTETRA", "Enabled", 0, 1);
        // Without a port the app clients' provider does not run with the engine.
        bench.setup.SetServiceSettingLong("Quorvane Net", "Port", 0, 20100);
        ASSERT_TRUE(bench.engine.Start());
        ASSERT_TRUE(bench.engine.Activate(true));
        bench.engine.RegisterProviderTypes(AllTypes(), TableWithJournalProviders());
        // Marks where registration ends in the journal. Entries before this index are compared
        // with expectedAtStart, those after it with expectedLife.
        const std::size_t registered = Journal().size();
        // The journal's 96 and the ascom OAP provider (115).
        EXPECT_EQ(bench.engine.GetResidentProviderCount(), 2);
        // The journal class makes 102 count as built whatever the real table holds, so the highest
        // id is at least 102.
        EXPECT_EQ(bench.engine.GetProviders().GetHighestId(), std::max(102, HighestBuiltId()));
        bench.engine.ActivateProviders();
        bench.engine.PollProviders();
        bench.engine.PollProviders();
        ASSERT_TRUE(bench.engine.Activate(false));
        // Leaves no entry: the journal must show exactly two polls, from the two calls made while
        // the engine was active.
        bench.engine.PollProviders(); // inactive: no poll
        bench.engine.Stop();
        EXPECT_EQ(bench.engine.GetResidentProviderCount(), 0);
        // First a sample of each type is made and deleted in table order, the disabled 102
        // included. Then the resident objects are made, and 102 goes again without Initialize.
        // That makes eight entries.
        const std::vector<std::string> expectedAtStart = {
            "96 made",  "96 deleted",    // the sample of the registration
            "102 made", "102 deleted",   // the sample of the registration
            "96 made",  "96 Initialize", // resident: made and initialised
            "102 made", "102 deleted",   // "Enabled" 0: made and deleted at once
        };
        const std::vector<std::string> atStart(Journal().begin(), Journal().begin() + registered);
        EXPECT_EQ(atStart, expectedAtStart);
        const std::vector<std::string> life(Journal().begin() + registered, Journal().end());
        // Deactivate comes twice over Activate(false) and Stop, so a resident provider has to bear
        // a second call. Terminate precedes the deletion, and 102 does not appear at all.
        const std::vector<std::string> expectedLife = {
            "96 Activate",   "96 Poll",      "96 Poll",    "96 Deactivate",
            "96 Deactivate", "96 Terminate", "96 deleted",
        };
        EXPECT_EQ(life, expectedLife);
        // The registry still answers after Stop. Type 102 has the capability, so it was the
        // setting alone that kept it from being resident.
        EXPECT_TRUE(bench.engine.GetProviders().HasCapability(102, kCapabilityRunsWithEngine));
        EXPECT_FALSE(bench.engine.GetProviders().IsEnabled(102));
        EXPECT_TRUE(bench.engine.GetProviders().IsEnabled(96));
    }
}

} // namespace
