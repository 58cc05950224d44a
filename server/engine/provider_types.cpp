// The registration table of the 100 provider types, in the order the engine registers them, each
// with its condition and its provider's run-time class. A row whose class is not built yet carries
// null: the type is registered without a class (mask and capabilities 0, no object), until its
// provider family fills the row in.
#include "server/engine/page_engine.h"
#include "server/providers/display/service_provider_display_siebert.h"
#include "server/providers/display/service_provider_display_valentin.h"
#include "server/providers/display/service_provider_display_visual.h"
#include "server/providers/display/service_provider_display_wibond.h"
#include "server/providers/display/service_provider_net_display_razozivov.h"
#include "server/providers/display/service_provider_remote_display.h"
#include "server/providers/fax/service_provider_fax.h"
#include "server/providers/fax/service_provider_fax_isdn.h"
#include "server/providers/gateway/service_provider_comnet.h"
#include "server/providers/gateway/service_provider_simplewire.h"
#include "server/providers/gateway/service_provider_smtp.h"
#include "server/providers/local/service_provider_mapi.h"
#include "server/providers/local/service_provider_message_queue.h"
#include "server/providers/local/service_provider_net_message.h"
#include "server/providers/menu/service_provider_sms_libertel.h"
#include "server/providers/menu/service_provider_sms_tim.h"
#include "server/providers/multitone/service_provider_multitone.h"
#include "server/providers/network/service_provider_itenos_xml.h"
#include "server/providers/network/service_provider_quorvane_net.h"
#include "server/providers/network/service_provider_remote_moltrane.h"
#include "server/providers/network/service_provider_siemens_tetra.h"
#include "server/providers/oap/service_provider_ascom_oap.h"
#include "server/providers/output/service_provider_local_printer.h"
#include "server/providers/output/service_provider_message_file.h"
#include "server/providers/output/service_provider_script.h"
#include "server/providers/paging/service_provider_ascom.h"
#include "server/providers/paging/service_provider_bosch.h"
#include "server/providers/paging/service_provider_espa444.h"
#include "server/providers/quorvane/service_provider_quorvane.h"
#include "server/providers/radio/service_provider_daks_host.h"
#include "server/providers/radio/service_provider_eads.h"
#include "server/providers/ring/service_provider_ring.h"
#include "server/providers/sms_files/service_provider_dialogs.h"
#include "server/providers/sms_gsm/service_provider_sms_gsm.h"
#include "server/providers/sonofon/service_provider_sms_sonofon.h"
#include "server/providers/tap/service_provider_cityruf.h"
#include "server/providers/tap/service_provider_davedez.h"
#include "server/providers/tap/service_provider_skyper.h"
#include "server/providers/tap/tap_variants.h"
#include "server/providers/ucp/remote_server.h"
#include "server/providers/ucp/telepage_swiss.h"
#include "server/providers/ucp/ucp_variants.h"
#include "server/providers/vds/service_provider_vds2465.h"
#include "server/providers/vezo/service_provider_daks_api.h"
#include "server/providers/voice/service_provider_spkr.h"
#include "server/providers/voice/service_provider_voice.h"
#include "server/providers/voice/service_provider_voice_isdn.h"

namespace {

// Short names for the condition column, private to this file, which keep most table rows on one
// line. A condition is only data here: it is stored with its row, and nothing in this file tests
// it. This one marks the rows that do not depend on ISDN or the platform.
constexpr ProviderTypeCondition Always = ProviderTypeCondition::Always;
// The condition has to be read from the row and not from the class name. CServiceProviderVds2465
// (109) carries it without "Isdn" in its name, while CServiceProviderRemoteServerIsdn (101) is
// registered under Always. Many of these rows have a counterpart without ISDN under a type number
// of its own, such as 82 beside 16 for the ring provider or 92 beside 9 for Skyper.
constexpr ProviderTypeCondition Isdn = ProviderTypeCondition::Isdn;
// Kept apart from Isdn so that ISDN fax can be decided separately from the other ISDN types. Only
// type 20, CServiceProviderFaxIsdn, uses it; a change to the Isdn rows therefore does not cover
// that type.
constexpr ProviderTypeCondition IsdnFax = ProviderTypeCondition::IsdnFax;
// Used by one row, type 78, CServiceProviderNetMessage. The row is in the table on every platform,
// because the condition is a value for the reader of the table and not a compile-time switch.
constexpr ProviderTypeCondition WindowsNt = ProviderTypeCondition::WindowsNt;

} // namespace

// Gives the complete table, whatever the conditions say; a caller has to apply each row's
// condition itself. The order of the rows is the order of registration, so a new type goes where
// it should be registered and not where its number would sort. The first rows are types 2, 20 and
// 66. The numbers have gaps, 5 and 77 among them, and run up to 119, so a type number is no index
// into the vector: index 2 holds type 66. To find a type, search for its number.
const std::vector<ProviderTypeRegistration>& GetProviderTypeRegistrations() {
    // Built once, on the first call, which C++ guarantees even when several threads arrive
    // together. A row holds the type number, the class name as text, the condition and the
    // run-time class. Each number occurs once, and a new row has to keep it so. The text and the
    // RUNTIME_CLASS argument spell the same name in each row, but the compiler does not compare
    // them, so a renamed class needs both changed. RUNTIME_CLASS needs the class declared, so a
    // new provider's header must be included above. A null class is allowed, though no row has one
    // now.
    static const std::vector<ProviderTypeRegistration> table = {
        {2, "CServiceProviderFax", Always, RUNTIME_CLASS(CServiceProviderFax)},
        {20, "CServiceProviderFaxIsdn", IsdnFax, RUNTIME_CLASS(CServiceProviderFaxIsdn)},
        {66, "CServiceProviderVoiceIsdn", Isdn, RUNTIME_CLASS(CServiceProviderVoiceIsdn)},
        {82, "CServiceProviderRingIsdn", Isdn, RUNTIME_CLASS(CServiceProviderRingIsdn)},
        {87, "CServiceProviderDialUpPagerIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderDialUpPagerIsdn)},
        {16, "CServiceProviderRing", Always, RUNTIME_CLASS(CServiceProviderRing)},
        {86, "CServiceProviderDialUpPager", Always, RUNTIME_CLASS(CServiceProviderDialUpPager)},
        {52, "CServiceProviderRemoteDisplayVISUAL", Always,
         RUNTIME_CLASS(CServiceProviderRemoteDisplayVISUAL)},
        {80, "CServiceProviderRemoteDisplayWIBOND", Always,
         RUNTIME_CLASS(CServiceProviderRemoteDisplayWIBOND)},
        {89, "CServiceProviderRemoteDisplaySiebert", Always,
         RUNTIME_CLASS(CServiceProviderRemoteDisplaySiebert)},
        {54, "CServiceProviderEmailGsm", Always, RUNTIME_CLASS(CServiceProviderEmailGsm)},
        {44, "CServiceProviderSmsGsm", Always, RUNTIME_CLASS(CServiceProviderSmsGsm)},
        {114, "CServiceProviderSmsTetraModem", Always,
         RUNTIME_CLASS(CServiceProviderSmsTetraModem)},
        {4, "CServiceProviderVoice", Always, RUNTIME_CLASS(CServiceProviderVoice)},
        {37, "CServiceProviderSPKR", Always, RUNTIME_CLASS(CServiceProviderSPKR)},
        {51, "CServiceProviderScript", Always, RUNTIME_CLASS(CServiceProviderScript)},
        {3, "CServiceProviderLocalPrinter", Always, RUNTIME_CLASS(CServiceProviderLocalPrinter)},
        {53, "CServiceProviderMessageFile", Always, RUNTIME_CLASS(CServiceProviderMessageFile)},
        {105, "CServiceProviderMessageQueue", Always, RUNTIME_CLASS(CServiceProviderMessageQueue)},
        {43, "CServiceProviderLocalDisplayVISUAL", Always,
         RUNTIME_CLASS(CServiceProviderLocalDisplayVISUAL)},
        {79, "CServiceProviderLocalDisplayWIBOND", Always,
         RUNTIME_CLASS(CServiceProviderLocalDisplayWIBOND)},
        {88, "CServiceProviderLocalDisplaySiebert", Always,
         RUNTIME_CLASS(CServiceProviderLocalDisplaySiebert)},
        {78, "CServiceProviderNetMessage", WindowsNt, RUNTIME_CLASS(CServiceProviderNetMessage)},
        {70, "CServiceProviderRemoteMoltrane", Always,
         RUNTIME_CLASS(CServiceProviderRemoteMoltrane)},
        {97, "CServiceProviderNetDisplayVISUAL", Always,
         RUNTIME_CLASS(CServiceProviderNetDisplayVISUAL)},
        {107, "CServiceProviderNetDisplayRazozivov", Always,
         RUNTIME_CLASS(CServiceProviderNetDisplayRazozivov)},
        {108, "CServiceProviderNetDisplayWIBOND", Always,
         RUNTIME_CLASS(CServiceProviderNetDisplayWIBOND)},
        {106, "CServiceProviderNetDisplayValentin", Always,
         RUNTIME_CLASS(CServiceProviderNetDisplayValentin)},
        {35, "CServiceProviderMAPI", Always, RUNTIME_CLASS(CServiceProviderMAPI)},
        {72, "CServiceProviderSMTP", Always, RUNTIME_CLASS(CServiceProviderSMTP)},
        {104, "CServiceProviderCOMNET", Always, RUNTIME_CLASS(CServiceProviderCOMNET)},
        {110, "CServiceProviderSimpleWire", Always, RUNTIME_CLASS(CServiceProviderSimpleWire)},
        {63, "CServiceProviderMultitone", Always, RUNTIME_CLASS(CServiceProviderMultitone)},
        {83, "CServiceProviderAscom", Always, RUNTIME_CLASS(CServiceProviderAscom)},
        {115, "CServiceProviderAscomOAP", Always, RUNTIME_CLASS(CServiceProviderAscomOAP)},
        {71, "CServiceProviderDAKShost", Always, RUNTIME_CLASS(CServiceProviderDAKShost)},
        {103, "CServiceProviderDAKSapi", Always, RUNTIME_CLASS(CServiceProviderDAKSapi)},
        {93, "CServiceProviderBosch", Always, RUNTIME_CLASS(CServiceProviderBosch)},
        {94, "CServiceProviderDIALOGS", Always, RUNTIME_CLASS(CServiceProviderDIALOGS)},
        {95, "CServiceProviderEADS", Always, RUNTIME_CLASS(CServiceProviderEADS)},
        {96, "CServiceProviderESPA444", Always, RUNTIME_CLASS(CServiceProviderESPA444)},
        {102, "CServiceProviderSiemensTETRA", Always, RUNTIME_CLASS(CServiceProviderSiemensTETRA)},
        {111, "CServiceProviderItenosXML", Always, RUNTIME_CLASS(CServiceProviderItenosXML)},
        {119, "CServiceProviderDAVedez", Always, RUNTIME_CLASS(CServiceProviderDAVedez)},
        {109, "CServiceProviderVds2465", Isdn, RUNTIME_CLASS(CServiceProviderVds2465)},
        {100, "CServiceProviderRemoteServer", Always, RUNTIME_CLASS(CServiceProviderRemoteServer)},
        {101, "CServiceProviderRemoteServerIsdn", Always,
         RUNTIME_CLASS(CServiceProviderRemoteServerIsdn)},
        {98, "CServiceProviderQuorvaneNet", Always, RUNTIME_CLASS(CServiceProviderQuorvaneNet)},
        {99, "CServiceProviderQuorvane", Always, RUNTIME_CLASS(CServiceProviderQuorvane)},
        {9, "CServiceProviderSkyper", Always, RUNTIME_CLASS(CServiceProviderSkyper)},
        {28, "CServiceProviderCityrufText", Always, RUNTIME_CLASS(CServiceProviderCityrufText)},
        {17, "CServiceProviderCityrufNumeric", Always,
         RUNTIME_CLASS(CServiceProviderCityrufNumeric)},
        {42, "CServiceProviderCityrufTone", Always, RUNTIME_CLASS(CServiceProviderCityrufTone)},
        {92, "CServiceProviderSkyperIsdn", Isdn, RUNTIME_CLASS(CServiceProviderSkyperIsdn)},
        {85, "CServiceProviderCityrufTextIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderCityrufTextIsdn)},
        {90, "CServiceProviderCityrufNumericIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderCityrufNumericIsdn)},
        {91, "CServiceProviderCityrufToneIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderCityrufToneIsdn)},
        {7, "CServiceProviderSMSD1", Always, RUNTIME_CLASS(CServiceProviderSMSD1)},
        {8, "CServiceProviderSMSD2", Always, RUNTIME_CLASS(CServiceProviderSMSD2)},
        {1, "CServiceProviderSMSEPLUS", Always, RUNTIME_CLASS(CServiceProviderSMSEPLUS)},
        {41, "CServiceProviderSMSViagInterkom", Always,
         RUNTIME_CLASS(CServiceProviderSMSViagInterkom)},
        {112, "CServiceProviderValdrinSMS", Always, RUNTIME_CLASS(CServiceProviderValdrinSMS)},
        {67, "CServiceProviderSMSViagInterkomIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderSMSViagInterkomIsdn)},
        {68, "CServiceProviderSMSD1Isdn", Isdn, RUNTIME_CLASS(CServiceProviderSMSD1Isdn)},
        {69, "CServiceProviderSMSD2Isdn", Isdn, RUNTIME_CLASS(CServiceProviderSMSD2Isdn)},
        {75, "CServiceProviderSMSEPLUSIsdn", Isdn, RUNTIME_CLASS(CServiceProviderSMSEPLUSIsdn)},
        {113, "CServiceProviderValdrinSMSIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderValdrinSMSIsdn)},
        {14, "CServiceProviderSMSNATELD", Always, RUNTIME_CLASS(CServiceProviderSMSNATELD)},
        {18, "CServiceProviderTELEPAGEswissNumeric", Always,
         RUNTIME_CLASS(CServiceProviderTELEPAGEswissNumeric)},
        {6, "CServiceProviderTELEPAGEswissAlpha", Always,
         RUNTIME_CLASS(CServiceProviderTELEPAGEswissAlpha)},
        {45, "CServiceProviderSMSdiAx", Always, RUNTIME_CLASS(CServiceProviderSMSdiAx)},
        {46, "CServiceProviderSMSOrange", Always, RUNTIME_CLASS(CServiceProviderSMSOrange)},
        {73, "CServiceProviderTELEPAGEswissAlphaIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderTELEPAGEswissAlphaIsdn)},
        {74, "CServiceProviderTELEPAGEswissNumericIsdn", Isdn,
         RUNTIME_CLASS(CServiceProviderTELEPAGEswissNumericIsdn)},
        {76, "CServiceProviderSMSNATELDIsdn", Isdn, RUNTIME_CLASS(CServiceProviderSMSNATELDIsdn)},
        {19, "CServiceProviderTraveltext", Always, RUNTIME_CLASS(CServiceProviderTraveltext)},
        {62, "CServiceProviderCallMax", Always, RUNTIME_CLASS(CServiceProviderCallMax)},
        {60, "CServiceProviderSMSKPNTelecomGSM", Always,
         RUNTIME_CLASS(CServiceProviderSMSKPNTelecomGSM)},
        {61, "CServiceProviderSMSLibertel", Always, RUNTIME_CLASS(CServiceProviderSMSLibertel)},
        {22, "CServiceProviderCallMe", Always, RUNTIME_CLASS(CServiceProviderCallMe)},
        {23, "CServiceProviderCallMePro", Always, RUNTIME_CLASS(CServiceProviderCallMePro)},
        {59, "CServiceProviderCallMePro2", Always, RUNTIME_CLASS(CServiceProviderCallMePro2)},
        {21, "CServiceProviderSMSA1", Always, RUNTIME_CLASS(CServiceProviderSMSA1)},
        {24, "CServiceProviderAirPage", Always, RUNTIME_CLASS(CServiceProviderAirPage)},
        {36, "CServiceProviderSMSMM", Always, RUNTIME_CLASS(CServiceProviderSMSMM)},
        {25, "CServiceProviderSMSSonofon", Always, RUNTIME_CLASS(CServiceProviderSMSSonofon)},
        {39, "CServiceProviderSMSTeleDanmark", Always,
         RUNTIME_CLASS(CServiceProviderSMSTeleDanmark)},
        {38, "CServiceProviderInfoCall", Always, RUNTIME_CLASS(CServiceProviderInfoCall)},
        {26, "CServiceProviderSMSProximus", Always, RUNTIME_CLASS(CServiceProviderSMSProximus)},
        {27, "CServiceProviderSMSMobistar", Always, RUNTIME_CLASS(CServiceProviderSMSMobistar)},
        {84, "CServiceProviderSMSTIM", Always, RUNTIME_CLASS(CServiceProviderSMSTIM)},
        {31, "CServiceProviderMinicall", Always, RUNTIME_CLASS(CServiceProviderMinicall)},
        {32, "CServiceProviderSMSTE", Always, RUNTIME_CLASS(CServiceProviderSMSTE)},
        {34, "CServiceProviderSMSCQ", Always, RUNTIME_CLASS(CServiceProviderSMSCQ)},
        {81, "CServiceProviderPSWinCom", Always, RUNTIME_CLASS(CServiceProviderPSWinCom)},
        {40, "CServiceProviderSMSVodafone", Always, RUNTIME_CLASS(CServiceProviderSMSVodafone)},
        {47, "CServiceProviderSMSCellnetUK", Always, RUNTIME_CLASS(CServiceProviderSMSCellnetUK)},
        {48, "CServiceProviderSMSOne2One", Always, RUNTIME_CLASS(CServiceProviderSMSOne2One)},
        {64, "CServiceProviderSMSCellcomIL", Always, RUNTIME_CLASS(CServiceProviderSMSCellcomIL)},
        {65, "CServiceProviderBeeperIL", Always, RUNTIME_CLASS(CServiceProviderBeeperIL)},
    };
    // Returned by reference to a static object, so no rows are copied and the reference stays
    // valid after the call, until the statics are destroyed at exit. The vector is const and does
    // not grow, so pointers to its rows stay valid just as long.
    return table;
}
