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
