#include "server/setup/provider_pages.h"

#include <utility>

namespace provider_pages {

namespace {

using Entries = std::vector<const char*>;

const Entries kBaudRates = {"1200", "2400", "4800", "9600", "19200", "38400"};
const Entries kPrinterBaudRates = {"2400", "4800", "9600", "19200", "38400", "57600"};
const Entries kDataBits = {"5", "6", "7", "8"};
const Entries kParity = {"Keine", "Gerade", "Ungerade", "Markierung", "Leerzeichen"};
const Entries kStopBits = {"1", "2"};
constexpr const char* kAccess = "Zugriffsinformationen";
constexpr const char* kLink = "Verbindung";
constexpr const char* kRingAfter = "&Automatisch Klingeln nach Meldung";
constexpr const char* kDialUp = "DFÜ Verbindung";
constexpr const char* kIdentity = "Identifizierung";
constexpr const char* kAnnouncement = "Ansage";
constexpr const char* kModemWait = "Verbindungserkennung (Modem)";
constexpr const char* kIsdnRinging = "Klingeldauer (ISDN)";
constexpr const char* kFaxHeader =
    "Moltrane Meldung * Absender:{{$STATIONNAME}} * {{$DATE}} {{$TIME}}";

ProviderPageRow Port(std::int32_t fallback, int offset, const char* group = "") {
    ProviderPageRow row{"c1041", group, "&Schnittstelle:", PageControl::PortList, "Port", fallback};
    row.offset = offset;
    return row;
}
ProviderPageRow Baud(std::int32_t fallback, const char* group = "",
                     const Entries& entries = kBaudRates) {
    ProviderPageRow row{"c1042", group, "&Baudrate:", PageControl::NumberList, "Baud", fallback};
    row.entries = entries;
    return row;
}
ProviderPageRow List(const char* id, const char* group, const char* label, const char* key,
                     std::int32_t fallback, Entries entries, int offset = 0) {
    ProviderPageRow row{id, group, label, PageControl::FixedList, key, fallback};
    row.entries = std::move(entries);
    row.offset = offset;
    return row;
}
ProviderPageRow DataBits(std::int32_t fallback) {
    return List("c1043", "", "&Datenbits:", "DataBit", fallback, kDataBits, 5);
}
ProviderPageRow Parity(std::int32_t fallback) {
    return List("c1044", "", "&Parität:", "Parity", fallback, kParity);
}
ProviderPageRow StopBits(std::int32_t fallback) {
    return List("c1045", "", "&Stopbits:", "StopBit", fallback, kStopBits, 1);
}
ProviderPageRow Text(const char* id, const char* group, const char* label, PageControl control,
                     const char* key, const char* fallback) {
    ProviderPageRow row{id, group, label, control, key};
    row.text = fallback;
    return row;
}
ProviderPageRow Check(const char* id, const char* label, const char* key, std::int32_t fallback) {
    return {id, "", label, PageControl::CheckBox, key, fallback};
}

} // namespace

ProviderPageTable Ascom() {
    return {30763,
            "ascom",
            {List("c1040", "", "Pr&otokoll:", "Protocol", 0, {"Line"}), Port(2, 0), Baud(1200),
             DataBits(7), Parity(1), StopBits(1)}};
}

ProviderPageTable Multitone() {
    return {30757,
            "multitone",
            {List("c1040", "", "Pr&otokoll:", "Protocol", 0, {"MEP", "TAP"}), Port(2, 0),
             Baud(1200), DataBits(7), Parity(1), StopBits(2)}};
}

ProviderPageTable Espa444() {
    ProviderPageRow port = Port(1, 0);
    port.portNames = true;
    return {30767, "ESPA 4.4.4", {port, Baud(1200), DataBits(7), Parity(1), StopBits(2)}};
}

ProviderPageTable Bosch() {
    return {30766,
            "Bosch Alpha",
            {Port(2, 1, kLink), Baud(9600, kLink),
             List("c1040", kLink, "&Protokoll:", "Protocol", 1,
                  {"ALARM", "ALPHA", "ALPHA-X", "ALPHA-X erweitert"})}};
}

ProviderPageTable VezoHost() {
    return {
        30759,
        "VEZO-Host",
        {Port(2, 1, kLink), Baud(9600, kLink),
         Text("c1046", "Authentifizierung", "S&chlüssel:", PageControl::Text, "Key", "KM-PRQT-58"),
         Text("c1047", "Authentifizierung", "S&eriennummer:", PageControl::Text, "SerialNumber",
              "")}};
}

ProviderPageTable LocalPrinter() {
    return {30741,
            "Lokaler Meldedrucker",
            {List("c1048", "", "&Zeichensatz:", "CharSet", 1,
                  {"Windows (ANSI)", "IBM-PC (MS-DOS)", "DIN (DIN 66003)"}),
             Baud(9600, "", kPrinterBaudRates), DataBits(8), Parity(0), StopBits(1),
             List("c1049", "", "Proto&koll:", "Mode", 1, {"Kein", "Hardware", "XON/XOFF"})}};
}

ProviderPageTable LocalDisplay(int dialogId, const char* caption) {
    return {dialogId, caption, {Port(2, 0)}};
}

ProviderPageTable Sms() {
    return {30742, "<SMS>", {Check("c1050", kRingAfter, "AddRingOnlyCall", 0)}};
}

ProviderPageTable SmsSonofon() {
    return {30735,
            "Sonofon (DK)",
            {Check("c1050", kRingAfter, "AddRingOnlyCall", 0),
             Text("c1051", kAccess, "&Benutzer-ID:", PageControl::Text, "BrugerID", "71392917"),
             Text("c1052", kAccess, "&Passwort:", PageControl::Password, "PinCode", "2917")}};
}

ProviderPageTable PsWinCom() {
    return {30761,
            "PSWinCom (N)",
            {Check("c1050", kRingAfter, "AddRingOnlyCall", 0),
             Text("c1051", kAccess, "&Benutzer-ID:", PageControl::Text, "Brugernavn", ""),
             Text("c1052", kAccess, "&Passwort:", PageControl::Password, "Passord", "")}};
}

ProviderPageTable Cityruf() {
    return {30750, "Cityruf", {Check("c1053", "&TAP Protokoll verwenden", "UseTAP", 1)}};
}

ProviderPageTable EmailSms() {
    return {30752,
            "E-Mail über GSM",
            {Text("c1054", "", "&Nummer zum Versand von E-Mails:", PageControl::Text,
                  "AccessNumber", "")}};
}

ProviderPageTable Ring() {
    ProviderPageRow time{"c1055",       "", "&Klingelzeit:", PageControl::IntegerField,
                         "RingingTime", 20};
    time.suffix = "Sekunden";
    return {202,
            "Nur Klingeln",
            {time},
            "Hinweis:\nDiese Zeit beinhaltet auch das Anwählen.\nDie resultierende Klingeldauer "
            "kann, abhängig von der Geschwindigkeit der Vermittlung, unterschiedlich ausfallen."};
}

ProviderPageTable HttpGateway(int dialogId, const char* caption, const char* url) {
    return {dialogId,
            caption,
            {Text("c1070", "Server", "&URL:", PageControl::Text, "URL", url),
             Text("c1071", "Server", "&Benutzername:", PageControl::Text, "User", ""),
             Text("c1072", "Server", "&Kennwort:", PageControl::Password, "Password", ""),
             Text("c1073", kDialUp, "&Name:", PageControl::DialUp, "RasName", ""),
             Text("c1074", kDialUp, "Kenn&wort:", PageControl::Password, "RasPassword", "")}};
}

ProviderPageTable Smtp() {
    return {30758,
            "E-Mail (SMTP)",
            {Text("c1075", "Server", "&SMTP:", PageControl::Text, "Server", ""),
             Text("c1071", "Server", "&Benutzername:", PageControl::Text, "User", ""),
             Text("c1072", "Server", "&Kennwort:", PageControl::Password, "Password", ""),
             Text("c1076", "Meldung", "&Absender:", PageControl::Text, "From", ""),
             Text("c1077", "Meldung", "B&etreff:", PageControl::Text, "Subject", "Moltrane"),
             Text("c1073", kDialUp, "&Name:", PageControl::DialUp, "RasName", ""),
             Text("c1074", kDialUp, "Kenn&wort:", PageControl::Password, "RasPassword", "")}};
}

ProviderPageTable Mapi() {
    return {30743,
            "E-Mail (MAPI)",
            {Text("c1078", "Anmeldung", "&Profilname:", PageControl::Text, "Profile", ""),
             Text("c1072", "Anmeldung", "Pass&wort:", PageControl::Password, "Password", ""),
             Text("c1077", "Meldung", "&Betreff:", PageControl::Text, "Subject", "Moltrane")}};
}

ProviderPageTable DaksApi() {
    ProviderPageRow port{"c1081",   kLink, "&Portnummer:", PageControl::UnsignedField,
                         "ApiPort", 2800};
    ProviderPageRow protocol = Text("c1082", kLink, "Pr&otokoll:", PageControl::TextList,
                                    "ProtocolVersion", "VEZO-API-12");
    protocol.entries = {"VEZO-API-11", "VEZO-API-12"};
    return {30768,
            "VEZO-API",
            {Text("c1080", kLink, "&Server IP-Adresse:", PageControl::Text, "ApiServer", ""), port,
             protocol,
             Text("c1047", kLink, "S&eriennummer:", PageControl::Text, "SerialNumber", ""),
             Text("c1083", kLink, "&Applikation:", PageControl::Text, "HostApplicationName",
                  "Sarnivel"),
             Text("c1084", kIdentity, "S&essionname:", PageControl::Text, "SessionName", "Valdrin"),
             List("c1085", kIdentity, "Sessionn&ummer:", "SessionNumber", 0,
                  {"1 (höchste Priorität)", "2", "3", "4", "5", "6", "7", "8", "9",
                   "10 (niedrigste Priorität)"},
                  1),
             Text("c1086", kIdentity, "&Callingname:", PageControl::Text, "CallingName", ""),
             Text("c1087", kIdentity, "C&allingnummer:", PageControl::Text, "CallingNumber", "")}};
}

ProviderPageTable Fax() {
    ProviderPageRow font =
        Check("c1091", "&Zeichensatz mit fester Breite verwenden", "FaxFontType", 1);
    font.checkedValue = 2;
    font.uncheckedValue = 1;
    return {
        30751,
        "Fax",
        {Text("c1090", "", "&Meldungskopf:", PageControl::MultiLineText, "FaxHeader", kFaxHeader),
         font,
         List("c1092", "", "&S&chriftgröße:", "FaxFontSize", 2,
              {"klein", "normal", "groß", "sehr groß"}, 1)}};
}

ProviderPageTable FaxG3Isdn() {
    return {30764,
            "Fax Gruppe3 /ISDN/",
            {Check("c1093", "&Dienstekennung Sprache verwenden", "UseCIPSpeech", 0)}};
}

ProviderPageTable Voice() {
    ProviderPageRow repeat = List("c1100", kAnnouncement, "Die &Meldung", "RepeatCount", 3,
                                  {"3", "4", "5", "6", "7", "8", "9", "10"}, 3);
    repeat.suffix = "mal wiederholen";
    ProviderPageRow listen =
        Check("c1101", "Die Meldung muß nicht &komplett abgehört werden", "ListenPartitial", 0);
    listen.group = kAnnouncement;
    ProviderPageRow play{"c1102",    kModemWait, "&Nach", PageControl::WordedNumberList,
                         "WaitPlay", 6};
    play.entries = {"1 - sofort", "6 - schnell", "25 - normal"};
    play.suffix = "Sekunden mit der Sprachausgabe beginnen";
    play.onlyFor = 1;
    ProviderPageRow ringing{"c1103",       kIsdnRinging, "", PageControl::WordedNumberList,
                            "WaitRinging", 120};
    ringing.entries = {"30 - sehr kurz", "60 - kurz", "120 - normal", "180 - lang",
                       "240 - sehr lang"};
    ringing.suffix = "Sekunden klingeln lassen";
    ringing.onlyFor = 2;
    ProviderPageTable table(30747, "Sprachausgabe", {repeat, listen, play, ringing});
    table.groupNotes = {
        {kModemWait, "Hinweis:\nBei zu kurzer Wartezeit kann nicht mehr erkannt werden, ob der "
                     "Teilnehmer tatsächlich abgenommen hat. Um eine sichere Übermittlung zu "
                     "garantieren, muß eine Quittung verwendet werden."},
        {kIsdnRinging, "Hinweis:\nBei zu kurzer Dauer kann es sein, dass es beim Anrufenden "
                       "Gerät noch nicht geklingelt hat."}};
    return table;
}

ProviderPageTable Vds2465() {
    ProviderPageRow area = Text("c1111", "Alarmzentrale", "", PageControl::Text, "AreaCode", "");
    area.sameLine = true;
    ProviderPageRow number = Text("c1112", "Alarmzentrale", "", PageControl::Text, "Number", "");
    number.sameLine = true;
    ProviderPageRow manufacturer =
        Check("c1114", "&Hersteller Identifikation", "ManufacturerId", 1);
    manufacturer.group = "Optionale Datensätze";
    ProviderPageRow text = Check("c1115", "&Meldungstext", "MessageText", 1);
    text.group = "Optionale Datensätze";
    return {30771,
            "VdS 2465",
            {Text("c1110", "Alarmzentrale", "&Nummer:", PageControl::Text, "CountryCode", "49"),
             area, number, Text("c1113", "Identifikation", "", PageControl::Text, "ID", ""),
             manufacturer, text}};
}

} // namespace provider_pages

using Way = CProviderPage::Way;

CPropPgAscom::CPropPgAscom(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Ascom(), Way::OwnObject, 83) {}

CPropPgMultitone::CPropPgMultitone(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Multitone(), Way::OwnObject, 63) {}

CPropPgESPA444::CPropPgESPA444(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Espa444(), Way::SectionOnly, 96) {}

CPropPgBosch::CPropPgBosch(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Bosch(), Way::SectionOnly, 93) {}

CPropPgVEZOHost::CPropPgVEZOHost(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::VezoHost(), Way::OwnObject, 71) {}

CPropPgLocalPrinter::CPropPgLocalPrinter(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::LocalPrinter(), Way::OwnObject, 3) {}

CPropPgLocalDisplaySiebert::CPropPgLocalDisplaySiebert(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::LocalDisplay(30765, "Großanzeige Siebert"),
                    Way::OwnObject, 88) {}

CPropPgLocalDisplayVISUAL::CPropPgLocalDisplayVISUAL(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::LocalDisplay(30745, "Großanzeige VISUAL"),
                    Way::OwnObject, 43) {}

CPropPgLocalDisplayWIBOND::CPropPgLocalDisplayWIBOND(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::LocalDisplay(30760, "Großanzeige WIBOND"),
                    Way::OwnObject, 79) {}

CPropPgSms::CPropPgSms(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Sms(), Way::LentObject, 0) {}

CPropPgSmsSo::CPropPgSmsSo(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::SmsSonofon(), Way::OwnObject, 25) {}

CPropPgPSWinCom::CPropPgPSWinCom(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::PsWinCom(), Way::OwnObject, 81) {}

CPropPgCityruf::CPropPgCityruf(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Cityruf(), Way::OwnObject, 28) {}

CPropPgEmailSms::CPropPgEmailSms(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::EmailSms(), Way::OwnObject, 54) {}

CPropPgRing::CPropPgRing(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Ring(), Way::IsdnChoice, 16, 82) {}

CPropPgCOMNET::CPropPgCOMNET(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::HttpGateway(30769, "COMNET", "/send.php"),
                    Way::OwnObject, 104) {}

CPropPgSimpleWire::CPropPgSimpleWire(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::HttpGateway(30770, "simplewire", "/wmp"),
                    Way::OwnObject, 110) {}

CPropPgSMTP::CPropPgSMTP(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Smtp(), Way::OwnObject, 72) {}

CPropPgMAPI::CPropPgMAPI(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Mapi(), Way::OwnObject, 35) {}

CPropPgDAKSAPI::CPropPgDAKSAPI(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::DaksApi(), Way::OwnObject, 103) {}

CPropPgFax::CPropPgFax(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Fax(), Way::OwnObject, 2) {
    AddButton("&Standard", "c1094", [this] { OnDefault(); });
}

void CPropPgFax::OnDefault() {
    for (int row = 0; row < 3; ++row) {
        ShowDefault(row);
    }
}

CPropPgFaxG3ISDN::CPropPgFaxG3ISDN(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::FaxG3Isdn(), Way::OwnObject, 20) {}

CPropPgVoice::CPropPgVoice(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Voice(), Way::IsdnChoice, 4, 66) {}

CPropPgVds2465::CPropPgVds2465(ProviderPageContext context)
    : CProviderPage(std::move(context), provider_pages::Vds2465(), Way::OwnObject, 109) {}
