// The settings pages of the serial device providers and of the SMS and
// paging services: each a table of its keys over the page frame
// (provider_page.h) and its way to the section.
#pragma once

#include "server/setup/provider_page.h"

// The tables, for the pages and their tests.
namespace provider_pages {
[[nodiscard]] ProviderPageTable Ascom();
[[nodiscard]] ProviderPageTable Multitone();
[[nodiscard]] ProviderPageTable Espa444();
[[nodiscard]] ProviderPageTable Bosch();
[[nodiscard]] ProviderPageTable VezoHost();
[[nodiscard]] ProviderPageTable LocalPrinter();
[[nodiscard]] ProviderPageTable LocalDisplay(int dialogId, const char* caption);
[[nodiscard]] ProviderPageTable Sms();
[[nodiscard]] ProviderPageTable SmsSonofon();
[[nodiscard]] ProviderPageTable PsWinCom();
[[nodiscard]] ProviderPageTable Cityruf();
[[nodiscard]] ProviderPageTable EmailSms();
[[nodiscard]] ProviderPageTable Ring();
[[nodiscard]] ProviderPageTable HttpGateway(int dialogId, const char* caption, const char* url);
[[nodiscard]] ProviderPageTable Smtp();
[[nodiscard]] ProviderPageTable Mapi();
[[nodiscard]] ProviderPageTable DaksApi();
[[nodiscard]] ProviderPageTable Fax();
[[nodiscard]] ProviderPageTable FaxG3Isdn();
[[nodiscard]] ProviderPageTable Voice();
[[nodiscard]] ProviderPageTable Vds2465();
} // namespace provider_pages

class CPropPgAscom final : public CProviderPage {
public:
    explicit CPropPgAscom(ProviderPageContext context);
};

class CPropPgMultitone final : public CProviderPage {
public:
    explicit CPropPgMultitone(ProviderPageContext context);
};

// "Port" may also hold port names; such a value stays unless a port is chosen.
class CPropPgESPA444 final : public CProviderPage {
public:
    explicit CPropPgESPA444(ProviderPageContext context);
};

class CPropPgBosch final : public CProviderPage {
public:
    explicit CPropPgBosch(ProviderPageContext context);
};

class CPropPgVEZOHost final : public CProviderPage {
public:
    explicit CPropPgVEZOHost(ProviderPageContext context);
};

class CPropPgLocalPrinter final : public CProviderPage {
public:
    explicit CPropPgLocalPrinter(ProviderPageContext context);
};

class CPropPgLocalDisplaySiebert final : public CProviderPage {
public:
    explicit CPropPgLocalDisplaySiebert(ProviderPageContext context);
};

class CPropPgLocalDisplayVISUAL final : public CProviderPage {
public:
    explicit CPropPgLocalDisplayVISUAL(ProviderPageContext context);
};

class CPropPgLocalDisplayWIBOND final : public CProviderPage {
public:
    explicit CPropPgLocalDisplayWIBOND(ProviderPageContext context);
};

// The generic SMS page: the opener lends the object and gives the caption
// (SetProvider) before the page shows.
class CPropPgSms final : public CProviderPage {
public:
    explicit CPropPgSms(ProviderPageContext context);
};

class CPropPgSmsSo final : public CProviderPage {
public:
    explicit CPropPgSmsSo(ProviderPageContext context);
};

class CPropPgPSWinCom final : public CProviderPage {
public:
    explicit CPropPgPSWinCom(ProviderPageContext context);
};

class CPropPgCityruf final : public CProviderPage {
public:
    explicit CPropPgCityruf(ProviderPageContext context);
};

class CPropPgEmailSms final : public CProviderPage {
public:
    explicit CPropPgEmailSms(ProviderPageContext context);
};

// Type 16, or 82 once the opener set the ISDN flag (SetIsdn).
class CPropPgRing final : public CProviderPage {
public:
    explicit CPropPgRing(ProviderPageContext context);
};

// The HTTP gateways: the default URL holds only the gateway's path; the
// host is the operator's to type.
class CPropPgCOMNET final : public CProviderPage {
public:
    explicit CPropPgCOMNET(ProviderPageContext context);
};

class CPropPgSimpleWire final : public CProviderPage {
public:
    explicit CPropPgSimpleWire(ProviderPageContext context);
};

class CPropPgSMTP final : public CProviderPage {
public:
    explicit CPropPgSMTP(ProviderPageContext context);
};

// Mail leaves through the local transfer agent here; the page keeps the
// keys the provider may read.
class CPropPgMAPI final : public CProviderPage {
public:
    explicit CPropPgMAPI(ProviderPageContext context);
};

class CPropPgDAKSAPI final : public CProviderPage {
public:
    explicit CPropPgDAKSAPI(ProviderPageContext context);
};

class CPropPgFax final : public CProviderPage {
public:
    explicit CPropPgFax(ProviderPageContext context);
    // "&Standard": the header, the font and the size at their defaults,
    // written only on OK.
    void OnDefault();
};

class CPropPgFaxG3ISDN final : public CProviderPage {
public:
    explicit CPropPgFaxG3ISDN(ProviderPageContext context);
};

// Type 4, or 66 once the opener set the ISDN flag (SetIsdn); each waiting
// list is enabled for its kind, and all four keys are written on OK.
class CPropPgVoice final : public CProviderPage {
public:
    explicit CPropPgVoice(ProviderPageContext context);
};

class CPropPgVds2465 final : public CProviderPage {
public:
    explicit CPropPgVds2465(ProviderPageContext context);
};
