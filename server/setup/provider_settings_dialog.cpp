/*
 * Maps a provider's numeric type id to the settings page that edits it, builds that page and can
 * run it. A constant table turns the id into a page kind, and a switch turns the kind into a page
 * object. The yes/no query and the factory go through the same lookup, so both read a type's
 * answer from one table. The factory takes over the caller's context and passes it into the page.
 * The page comes back ready to show, with any extra setup its kind needs already done.
 */
#include "server/setup/provider_settings_dialog.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "server/model/provider_registry.h"
#include "server/setup/provider_pages.h"

namespace {

// Names a page rather than a provider type, since several types can share one page. None is the
// lookup's answer for an id without a table entry and must not appear in the table itself.
enum class PageKind {
    None,
    Sms,
    Fax,
    LocalPrinter,
    Voice,
    Ring,
    FaxG3Isdn,
    SmsSonofon,
    Cityruf,
    Mapi,
    DisplayVisual,
    EmailSms,
    Multitone,
    VezoHost,
    Smtp,
    DisplayWibond,
    PsWinCom,
    Ascom,
    DisplaySiebert,
    Bosch,
    Espa444,
    DaksApi,
    Comnet,
    Vds2465,
    SimpleWire,
};

struct PageOfType {
    std::int32_t type;
    PageKind kind;
};

// One row per type that has a page. The lookup takes the first match, so a second row with the
// same id would never be reached. The ids ascend for the reader only; the search is linear and
// does not depend on the order.
constexpr std::array kPages = {
    PageOfType{1, PageKind::Sms},
    PageOfType{2, PageKind::Fax},
    PageOfType{3, PageKind::LocalPrinter},
    PageOfType{4, PageKind::Voice},
    PageOfType{7, PageKind::Sms},
    PageOfType{8, PageKind::Sms},
    PageOfType{14, PageKind::Sms},
    PageOfType{16, PageKind::Ring},
    PageOfType{20, PageKind::FaxG3Isdn},
    PageOfType{21, PageKind::Sms},
    PageOfType{25, PageKind::SmsSonofon},
    PageOfType{26, PageKind::Sms},
    PageOfType{27, PageKind::Sms},
    PageOfType{28, PageKind::Cityruf},
    PageOfType{32, PageKind::Sms},
    PageOfType{34, PageKind::Sms},
    PageOfType{35, PageKind::Mapi},
    PageOfType{36, PageKind::Sms},
    PageOfType{39, PageKind::Sms},
    PageOfType{40, PageKind::Sms},
    PageOfType{41, PageKind::Sms},
    PageOfType{43, PageKind::DisplayVisual},
    PageOfType{44, PageKind::Sms},
    PageOfType{45, PageKind::Sms},
    PageOfType{46, PageKind::Sms},
    PageOfType{47, PageKind::Sms},
    PageOfType{48, PageKind::Sms},
    PageOfType{54, PageKind::EmailSms},
    PageOfType{60, PageKind::Sms},
    PageOfType{61, PageKind::Sms},
    PageOfType{63, PageKind::Multitone},
    PageOfType{64, PageKind::Sms},
    PageOfType{66, PageKind::Voice},
    PageOfType{67, PageKind::Sms},
    PageOfType{68, PageKind::Sms},
    PageOfType{69, PageKind::Sms},
    PageOfType{71, PageKind::VezoHost},
    PageOfType{72, PageKind::Smtp},
    PageOfType{75, PageKind::Sms},
    PageOfType{76, PageKind::Sms},
    PageOfType{79, PageKind::DisplayWibond},
    PageOfType{81, PageKind::PsWinCom},
    PageOfType{82, PageKind::Ring},
    PageOfType{83, PageKind::Ascom},
    PageOfType{88, PageKind::DisplaySiebert},
    PageOfType{93, PageKind::Bosch},
    PageOfType{96, PageKind::Espa444},
    PageOfType{103, PageKind::DaksApi},
    PageOfType{104, PageKind::Comnet},
    PageOfType{109, PageKind::Vds2465},
    PageOfType{110, PageKind::SimpleWire},
    PageOfType{112, PageKind::Sms},
    PageOfType{113, PageKind::Sms},
};

// Scans the table from the front. Id 66 stops at its row and gives Voice; id 5 has no row, so the
// search runs to the end and gives None.
PageKind KindOf(std::int32_t typeId) {
    const auto* found =
        std::find_if(kPages.begin(), kPages.end(),
                     [typeId](const PageOfType& page) { return page.type == typeId; });
    return found != kPages.end() ? found->kind : PageKind::None;
}

// Hands the context on to the page's constructor and returns the base type, so that each case of
// the switch below can assign to the same variable.
template <typename Page> std::unique_ptr<CProviderPage> Make(ProviderPageContext context) {
    return std::make_unique<Page>(std::move(context));
}

} // namespace

bool HasProviderSettingsDialog(std::int32_t typeId) {
    return KindOf(typeId) != PageKind::None;
}

// The provider is taken by reference and the SMS page is given its address, so the object must
// outlive the returned page.
std::unique_ptr<CProviderPage> MakeProviderSettingsPage(ServiceProvider& provider,
                                                        ProviderPageContext context) {
    const std::int32_t type = provider.GetTypeId();
    // Copied out before the switch because the cases move the context away; the SMS case still
    // needs this pointer after the move.
    const CServiceProviderInfoArray* providers = context.providers;
    std::unique_ptr<CProviderPage> page;
    // There is no default case. A kind that is in the table but has no case here would give a null
    // page although HasProviderSettingsDialog answers true, so a new kind needs its enumerator,
    // its row and its case together.
    switch (KindOf(type)) {
    case PageKind::None:
        return nullptr;
    case PageKind::Sms:
        page = Make<CPropPgSms>(std::move(context));
        // One page serves many types, so the caption has to come from outside: from the registry's
        // text for the type if the context brought a registry, otherwise from the object's own
        // name. The cast loses nothing, because only ids from the table get here and the largest
        // of them is 113.
        page->SetProvider(&provider, providers != nullptr ? providers->GetDisplayText(
                                                                static_cast<std::uint16_t>(type))
                                                          : provider.GetDisplayName());
        break;
    case PageKind::Fax:
        page = Make<CPropPgFax>(std::move(context));
        break;
    case PageKind::LocalPrinter:
        page = Make<CPropPgLocalPrinter>(std::move(context));
        break;
    case PageKind::Voice:
        page = Make<CPropPgVoice>(std::move(context));
        // Types 4 and 66 share this page, and the flag is all that tells them apart: 4 passes
        // false, 66 passes true.
        page->SetIsdn(type == 66);
        break;
    case PageKind::Ring:
        page = Make<CPropPgRing>(std::move(context));
        // The same split as for voice: 16 passes false, 82 passes true.
        page->SetIsdn(type == 82);
        break;
    case PageKind::FaxG3Isdn:
        page = Make<CPropPgFaxG3ISDN>(std::move(context));
        break;
    case PageKind::SmsSonofon:
        page = Make<CPropPgSmsSo>(std::move(context));
        break;
    case PageKind::Cityruf:
        page = Make<CPropPgCityruf>(std::move(context));
        break;
    case PageKind::Mapi:
        page = Make<CPropPgMAPI>(std::move(context));
        break;
    case PageKind::DisplayVisual:
        page = Make<CPropPgLocalDisplayVISUAL>(std::move(context));
        break;
    case PageKind::EmailSms:
        page = Make<CPropPgEmailSms>(std::move(context));
        break;
    case PageKind::Multitone:
        page = Make<CPropPgMultitone>(std::move(context));
        break;
    case PageKind::VezoHost:
        page = Make<CPropPgVEZOHost>(std::move(context));
        break;
    case PageKind::Smtp:
        page = Make<CPropPgSMTP>(std::move(context));
        break;
    case PageKind::DisplayWibond:
        page = Make<CPropPgLocalDisplayWIBOND>(std::move(context));
        break;
    case PageKind::PsWinCom:
        page = Make<CPropPgPSWinCom>(std::move(context));
        break;
    case PageKind::Ascom:
        page = Make<CPropPgAscom>(std::move(context));
        break;
    case PageKind::DisplaySiebert:
        page = Make<CPropPgLocalDisplaySiebert>(std::move(context));
        break;
    case PageKind::Bosch:
        page = Make<CPropPgBosch>(std::move(context));
        break;
    case PageKind::Espa444:
        page = Make<CPropPgESPA444>(std::move(context));
        break;
    case PageKind::DaksApi:
        page = Make<CPropPgDAKSAPI>(std::move(context));
        break;
    case PageKind::Comnet:
        page = Make<CPropPgCOMNET>(std::move(context));
        break;
    case PageKind::Vds2465:
        page = Make<CPropPgVds2465>(std::move(context));
        break;
    case PageKind::SimpleWire:
        page = Make<CPropPgSimpleWire>(std::move(context));
        break;
    }
    return page;
}

// The page lives only for the if statement and is destroyed once exec returns. The dialog's result
// is dropped, so the caller cannot tell OK from Cancel here.
void ShowProviderSettingsDialog(ServiceProvider& provider, ProviderPageContext context) {
    if (std::unique_ptr<CProviderPage> page =
            MakeProviderSettingsPage(provider, std::move(context))) {
        (void)page->exec();
    }
}
