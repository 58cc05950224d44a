// The provider settings pages of the serial devices and of the SMS and
// paging services: the defaults they show, every key written on OK and read
// back by Python's configparser, a default removing its key, Cancel writing
// nothing, the stored values the controls cannot show kept, passwords
// scrambled, the dial-up list over a stand-in pppd, the port list's
// devices, the sections the pages edit, and one OK as one batch of the
// settings writer.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"
#include "server/app/setup_frame.h"
#include "server/app/setup_writer.h"
#include "server/setup/tests/provider_page_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using namespace provider_page_test;

namespace {

// A row holds a label, the page's maker, the section, the lines stored in it beforehand, the texts
// shown on opening, the entries made before OK and the keys expected afterwards. Where the
// expected keys are empty, the entries either restore the defaults or clear the field, so keys
// stored before have to disappear: for ascom, Port=0 goes once COM3, its default, is picked.
std::vector<PageCase> PageCases() {
    // The stored port number depends on the page. Most rows count from zero, so COM1 gives Port=0
    // and COM19 gives 18, but Bosch and VEZO count from one, so COM1 gives 1 and COM4 gives 4. The
    // blank after a port name keeps "COM1 " from also fitting COM10 to COM19. A Bosch baud rate of
    // "schnell" has no number in it and is stored as 0. Sonofon writes its PIN even when nothing
    // was entered, because the default is stored scrambled too.
    return {
        {"ascom",
         Make<CPropPgAscom>(),
         "ascom",
         "",
         {{"c1040", "Line"},
          {"c1041", "COM3 (/dev/ttyS2)"},
          {"c1042", "1200"},
          {"c1043", "7"},
          {"c1044", "Gerade"},
          {"c1045", "1"}},
         {{"c1041", "COM1 "},
          {"c1042", "115200"},
          {"c1043", "8"},
          {"c1044", "Ungerade"},
          {"c1045", "2"}},
         {{"Port", "0"}, {"Baud", "115200"}, {"DataBit", "8"}, {"Parity", "2"}, {"StopBit", "2"}}},
        {"ascom COM3 removes Port",
         Make<CPropPgAscom>(),
         "ascom",
         "Port=0\n",
         {{"c1041", "COM1 (/dev/ttyS0)"}},
         {{"c1041", "COM3 "}},
         {}},
        {"multitone",
         Make<CPropPgMultitone>(),
         "multitone",
         "",
         {{"c1040", "MEP"}, {"c1041", "COM3 (/dev/ttyS2)"}, {"c1045", "2"}},
         {{"c1040", "TAP"},
          {"c1041", "COM5 "},
          {"c1042", "9600"},
          {"c1043", "5"},
          {"c1044", "Keine"},
          {"c1045", "1"}},
         {{"Protocol", "1"},
          {"Port", "4"},
          {"Baud", "9600"},
          {"DataBit", "5"},
          {"Parity", "0"},
          {"StopBit", "1"}}},
        {"ESPA 4.4.4",
         Make<CPropPgESPA444>(),
         "ESPA444",
         "",
         {{"c1041", "COM2 (/dev/ttyS1)"}, {"c1042", "1200"}, {"c1045", "2"}},
         {{"c1041", "COM1 "},
          {"c1042", "2400"},
          {"c1043", "8"},
          {"c1044", "Markierung"},
          {"c1045", "1"}},
         {{"Port", "0"}, {"Baud", "2400"}, {"DataBit", "8"}, {"Parity", "3"}, {"StopBit", "1"}}},
        {"Bosch",
         Make<CPropPgBosch>(),
         "Bosch Message Server",
         "",
         {{"c1041", "COM2 (/dev/ttyS1)"}, {"c1042", "9600"}, {"c1040", "ALPHA"}},
         {{"c1041", "COM1 "}, {"c1042", "schnell"}, {"c1040", "ALPHA-X erweitert"}},
         {{"Port", "1"}, {"Baud", "0"}, {"Protocol", "3"}}},
        {"Bosch COM2 removes Port",
         Make<CPropPgBosch>(),
         "Bosch Message Server",
         "Port=5\n",
         {{"c1041", "COM5 (/dev/ttyS4)"}},
         {{"c1041", "COM2 "}},
         {}},
        {"VEZO host",
         Make<CPropPgVEZOHost>(),
         "VEZO-Host",
         "",
         {{"c1041", "COM2 (/dev/ttyS1)"},
          {"c1042", "9600"},
          {"c1046", "KM-PRQT-58"},
          {"c1047", ""}},
         {{"c1041", "COM4 "}, {"c1042", "19200"}, {"c1046", "AB-CDEF-12"}, {"c1047", "4711"}},
         {{"Port", "4"}, {"Baud", "19200"}, {"Key", "AB-CDEF-12"}, {"SerialNumber", "4711"}}},
        {"local printer defaults absent",
         Make<CPropPgLocalPrinter>(),
         "LocalPrinter",
         "CharSet=0\nBaud=2400\nDataBit=7\nParity=2\nStopBit=2\nMode=0\n",
         {{"c1048", "Windows (ANSI)"}, {"c1042", "2400"}, {"c1049", "Kein"}},
         {{"c1048", "IBM-PC"},
          {"c1042", "9600"},
          {"c1043", "8"},
          {"c1044", "Keine"},
          {"c1045", "1"},
          {"c1049", "Hardware"}},
         {}},
        {"local printer",
         Make<CPropPgLocalPrinter>(),
         "LocalPrinter",
         "",
         {{"c1048", "IBM-PC (MS-DOS)"},
          {"c1042", "9600"},
          {"c1043", "8"},
          {"c1044", "Keine"},
          {"c1045", "1"},
          {"c1049", "Hardware"}},
         {{"c1048", "DIN"}, {"c1042", "57600"}, {"c1049", "XON/XOFF"}},
         {{"CharSet", "2"}, {"Baud", "57600"}, {"Mode", "2"}}},
        {"display Siebert",
         Make<CPropPgLocalDisplaySiebert>(),
         "LocalDisplay siebert",
         "",
         {{"c1041", "COM3 (/dev/ttyS2)"}},
         {{"c1041", "COM7 "}},
         {{"Port", "6"}}},
        {"display VISUAL",
         Make<CPropPgLocalDisplayVISUAL>(),
         "LocalDisplay VISUAL",
         "",
         {{"c1041", "COM3 (/dev/ttyS2)"}},
         {{"c1041", "COM1 "}},
         {{"Port", "0"}}},
        {"display WIBOND",
         Make<CPropPgLocalDisplayWIBOND>(),
         "LocalDisplay WIBOND",
         "",
         {{"c1041", "COM3 (/dev/ttyS2)"}},
         {{"c1041", "COM19 "}},
         {{"Port", "18"}}},
        {"Sonofon",
         Make<CPropPgSmsSo>(),
         "SMS Sonofon",
         "",
         {{"c1050", "0"}, {"c1051", "71392917"}, {"c1052", "2917"}},
         {{"c1050", "toggle"}, {"c1051", "12345678"}, {"c1052", "8642"}},
         {{"AddRingOnlyCall", "1"}, {"BrugerID", "12345678"}, {"PinCode", "scrambled 8642"}}},
        {"Sonofon defaults",
         Make<CPropPgSmsSo>(),
         "SMS Sonofon",
         "",
         {},
         {},
         {{"PinCode", "scrambled 2917"}}},
        {"PSWinCom",
         Make<CPropPgPSWinCom>(),
         "PSWinCom",
         "",
         {{"c1051", ""}, {"c1052", ""}},
         {{"c1050", "toggle"}, {"c1051", "kunde"}, {"c1052", "geheim"}},
         {{"AddRingOnlyCall", "1"}, {"Brugernavn", "kunde"}, {"Passord", "scrambled geheim"}}},
        {"Cityruf",
         Make<CPropPgCityruf>(),
         "Cityruf Text",
         "",
         {{"c1053", "1"}},
         {{"c1053", "toggle"}},
         {{"UseTAP", "0"}}},
        {"e-mail number cleared",
         Make<CPropPgEmailSms>(),
         "EMAIL GSM",
         "AccessNumber=0170 1234567\n",
         {{"c1054", "0170 1234567"}},
         {{"c1054", ""}},
         {}},
        {"ring",
         Make<CPropPgRing>(),
         "RingOnly",
         "",
         {{"c1055", "20"}},
         {{"c1055", "-3"}},
         {{"RingingTime", "-3"}}},
    };
}

} // namespace

TEST_F(ProviderPageTest, EveryPageShowsItsDefaultsStoresItsKeysAndCancelWritesNothing) {
    RunPageCases(*this, PageCases());
}

// Reading a number and accepting it are two separate questions: the first takes what it can from
// the front of a text, the second wants the whole text to be a decimal integer.
TEST_F(ProviderPageTest, NumbersTypedReadWithoutOctalAndAcceptedOrRefusedAsIntegers) {
    struct Case {
        const char* text;
        std::int32_t number;
        bool integer;
    };
    // "25 - normal" reads as 25 but is refused because of the words behind the number. "09" reads
    // as 9, where an octal reading would stop at the 9 and give 0. "0x1F" reads as 31 and is still
    // no integer for the check. Blanks around "-5" do no harm, and a text without digits reads as
    // 0 but is refused, unlike "0" itself.
    for (const Case& c : std::vector<Case>{{"9600", 9600, true},
                                           {"25 - normal", 25, false},
                                           {"09", 9, true},
                                           {"0x1F", 31, false},
                                           {" -5 ", -5, true},
                                           {"abc", 0, false},
                                           {"", 0, false},
                                           {"0", 0, true}}) {
        EXPECT_EQ(CProviderPageModel::TypedNumber(c.text), c.number) << c.text;
        EXPECT_EQ(CProviderPageModel::IsInteger(c.text, false), c.integer) << c.text;
    }
    // With the second argument true a minus sign is refused, while the loop above passes false and
    // has " -5 " accepted.
    EXPECT_FALSE(CProviderPageModel::IsInteger("-1", true));

    // A ring time that is no integer: the message, the field's focus, the page open.
    Seed("[RingOnly]\n");
    auto page = Open(Make<CPropPgRing>());
    Operate(*page, "c1055", "abc");
    // The refusal has to come before anything is handed on, so besides the message the test wants
    // the save count still at zero.
    page->accept();
    EXPECT_EQ(messages, (std::vector<std::string>{"Geben Sie eine ganze Zahl ein."}));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(saves, 0);
    // The same page is used again, which shows that a refused OK leaves it fit for a second one.
    // The field's "09" is stored as 9, the number and not the typed text.
    Operate(*page, "c1055", "09");
    page->accept();
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(ReadBack(folder, file, "RingOnly"), (Keys{{"RingingTime", "9"}}));
}

// A control that cannot represent its stored value must not replace it on OK. The text from the
// file is written back as it was until the operator changes that very control.
TEST_F(ProviderPageTest, StoredValuesTheControlsCannotShowStayUntilChanged) {
    // The values fail in different ways: data bits 4 are not in the list, "fast" and "abc" are no
    // numbers, "09" has a leading zero, the key contains a tab and the serial number is 40000
    // characters long.
    Seed("[ascom]\nDataBit=4\nBaud=fast\nParity=abc\nStopBit=1\nPort=09\n"
         "[VEZO-Host]\nKey=a\tb\nSerialNumber=" +
         std::string(40000, 'x') + "\n");
    {
        auto page = Open(Make<CPropPgAscom>());
        // Index -1 is Qt's "nothing selected". A page that took the selection at face value would
        // lose the 4 here.
        EXPECT_EQ(Find<QComboBox>(*page, "c1043")->currentIndex(), -1) << "data bits 4";
        EXPECT_EQ(Shown(*page, "c1042"), "fast");
        // One real change makes the page write, so the other four keys are tested against an
        // actual save and not against an OK that had nothing to do.
        Operate(*page, "c1045", "2");
        page->accept();
        EXPECT_EQ(ReadBack(folder, file, "ascom"), (Keys{{"DataBit", "4"},
                                                         {"Baud", "fast"},
                                                         {"Parity", "abc"},
                                                         {"StopBit", "2"},
                                                         {"Port", "09"}}));
    }
    {
        // Once the operator picks an entry the value is his.
        auto page = Open(Make<CPropPgAscom>());
        // This block goes on from the file the first one left, in which DataBit is still 4 and
        // Baud still "fast". After the pick both follow the controls, and the typed "09600" is
        // stored as the number 9600.
        Operate(*page, "c1043", "8");
        Operate(*page, "c1042", "09600");
        page->accept();
        const Keys got = ReadBack(folder, file, "ascom");
        EXPECT_EQ(got.at("DataBit"), "8");
        EXPECT_EQ(got.at("Baud"), "9600");
    }
    {
        auto page = Open(Make<CPropPgVEZOHost>());
        // The length is compared on opening and again after the save, since a limit in the field
        // or in the profile's reading would cut the value without any message.
        EXPECT_EQ(Shown(*page, "c1047").size(), 40000U);
        // Baud is changed so that the section is written at all. Key and SerialNumber are left
        // alone and must come through with the tab and the full length.
        Operate(*page, "c1042", "2400");
        page->accept();
        CProfile profile(file);
        EXPECT_EQ(profile.GetString("VEZO-Host", "Key", ""), "a\tb");
        EXPECT_EQ(profile.GetString("VEZO-Host", "SerialNumber", "").size(), 40000U);
        EXPECT_EQ(profile.GetString("VEZO-Host", "Baud", ""), "2400");
    }
}

// This page's Port may hold port names as well as an index. A list of names fits no single entry,
// while one name does, and the two are handled differently.
TEST_F(ProviderPageTest, EspaPortNamesKeptOverABaudChangeAndOneNameSelectsItsPort) {
    Seed("[ESPA444]\nPort=COM2;COM3\n");
    {
        auto page = Open(Make<CPropPgESPA444>());
        // Two names cannot select one entry, so the box shows the stored text itself, and saving
        // another key must leave it alone.
        EXPECT_EQ(Shown(*page, "c1041"), "COM2;COM3");
        Operate(*page, "c1042", "9600");
        page->accept();
        EXPECT_EQ(ReadBack(folder, file, "ESPA444"),
                  (Keys{{"Port", "COM2;COM3"}, {"Baud", "9600"}}));
    }
    // The name is in small letters to show that it finds its port regardless of case. The box
    // shows the entry for COM3, yet an OK without a change keeps the spelling "com3" and does not
    // turn it into an index.
    Seed("[ESPA444]\nPort=com3\n");
    {
        auto page = Open(Make<CPropPgESPA444>());
        EXPECT_EQ(Shown(*page, "c1041"), "COM3 (/dev/ttyS2)");
        page->accept();
        EXPECT_EQ(ReadBack(folder, file, "ESPA444"), (Keys{{"Port", "com3"}}));
    }
    {
        auto page = Open(Make<CPropPgESPA444>());
        // The box already shows COM3, so this pick alters nothing visible. It still counts as the
        // operator's choice, and the name is replaced by the index 2.
        Operate(*page, "c1041", "COM3 ");
        page->accept();
        EXPECT_EQ(ReadBack(folder, file, "ESPA444"), (Keys{{"Port", "2"}}));
    }
}

TEST_F(ProviderPageTest, PasswordsScrambledAPlainOneRewrittenAndNoneTraced) {
    // The viewer has to exist before the first page opens, or the traces of loading the plain PIN
    // would be missed.
    ProcessTraceViewer viewer;
    // The PIN is stored unscrambled here, as a file edited by hand might have it. The page must
    // read that form as well as its own.
    Seed("[SMS Sonofon]\nPinCode=4321\n");
    {
        auto page = Open(Make<CPropPgSmsSo>());
        EXPECT_EQ(Find<QLineEdit>(*page, "c1052")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Shown(*page, "c1052"), "4321");
        // Nothing was edited, yet this OK writes: a plain password is replaced by its scrambled
        // form at the first chance.
        page->accept();
    }
    // The stored text is kept for the search through the traces below, where the scrambled form
    // counts as a leak just as the plain one does.
    const std::string stored = CProfile(file).GetString("SMS Sonofon", "PinCode", "");
    EXPECT_NE(stored, "4321");
    EXPECT_EQ(Reveal(stored), "4321");
    {
        // Now the page starts from the scrambled form and must show the same PIN, so reading
        // accepts both forms.
        auto page = Open(Make<CPropPgSmsSo>());
        EXPECT_EQ(Shown(*page, "c1052"), "4321");
        page->accept();
    }
    // Settling comes first, because a search through texts that have not all arrived could pass
    // without having seen the one that matters.
    ASSERT_TRUE(viewer.Settle());
    for (const std::string& text : viewer.Texts()) {
        EXPECT_EQ(text.find("4321"), std::string::npos) << text;
        EXPECT_EQ(text.find(stored), std::string::npos) << text;
    }
}

// The page is built from a table of two rows made here, a dial-up box and its password, so the
// shared group is tested apart from any particular provider's page.
TEST_F(ProviderPageTest, DialUpListOverTheStandInPppdKeepsAStoredNameItDoesNotHave) {
    // A page of the frame with the shared dial-up group.
    ProviderPageRow dialUp{"c1060", "", "&DFÜ-Verbindung:", PageControl::DialUp, "RasName"};
    dialUp.text = "";
    ProviderPageRow password{"c1061", "", "&Passwort:", PageControl::Password, "RasPassword"};
    password.text = "";
    const ProviderPageTable table(1, "Dial-up", {dialUp, password});
    // The program's path is set only on request. Without it the page counts as having no dial-up,
    // which the loop further down uses for its second round.
    const auto open = [&](bool withPppd) {
        ProviderPageContext context = Context();
        if (withPppd) {
            context.dialUp.program = folder.Path("pppd");
        }
        // Type 16 is the one whose section is RingOnly, which is why the test seeds and reads that
        // section.
        auto page = std::make_unique<CProviderPage>(std::move(context), table,
                                                    CProviderPage::Way::OwnObject, 16);
        page->show();
        return page;
    };
    // The peers folder sits beside the script, and the names of the files in it become the entries
    // of the list.
    fs::create_directory(folder.Path("peers"));
    fs::copy_file(fs::path(MOLTRANE_SOURCE_DIR) / "base/tests/support/fake_pppd.sh",
                  folder.Path("pppd"));
    // The copy is started as a program, so its owner needs the right to execute it, whatever
    // rights the source file has.
    fs::permissions(folder.Path("pppd"), fs::perms::owner_all);
    std::ofstream(folder.Path("peers/provider")) << "connect\n";
    std::ofstream(folder.Path("peers/backup")) << "connect\n";

    // The texts are taken in the order of the box, so the comparisons also test the sorting and
    // not just the presence of the names.
    const auto entries = [](CProviderPage& page) {
        std::vector<std::string> texts;
        auto* box = Find<QComboBox>(page, "c1060");
        for (int n = 0; n < box->count(); ++n) {
            texts.push_back(box->itemText(n).toStdString());
        }
        return texts;
    };
    // The name is stored in capitals while the peer is called "backup". The match ignores case,
    // and the box shows the peer's own spelling.
    Seed("[RingOnly]\nRasName=BACKUP\n");
    {
        auto page = open(true);
        // The choice of no connection comes first and the peers follow in alphabetical order,
        // although "provider" was created before "backup".
        EXPECT_EQ(entries(*page),
                  (std::vector<std::string>{"<keine Verbindung wählen>", "backup", "provider"}));
        EXPECT_EQ(Shown(*page, "c1060"), "backup");
        Operate(*page, "c1060", "provider");
        page->accept();
        EXPECT_EQ(CProfile(file).GetString("RingOnly", "RasName", ""), "provider");
    }
    Seed("[RingOnly]\nRasName=gone\n");
    // Both rounds must keep "gone", but for different reasons: with pppd the name is simply not
    // among the peers, without it the controls are disabled and an OK must not take that for an
    // empty choice.
    for (bool withPppd : {true, false}) {
        SCOPED_TRACE(withPppd ? "a name not among the peers" : "no dial-up");
        auto page = open(withPppd);
        EXPECT_EQ(Shown(*page, "c1060"), "gone");
        EXPECT_EQ(Find<QComboBox>(*page, "c1060")->isEnabled(), withPppd);
        EXPECT_EQ(Find<QLineEdit>(*page, "c1061")->isEnabled(), withPppd);
        page->accept();
        EXPECT_EQ(CProfile(file).GetString("RingOnly", "RasName", ""), "gone");
    }
    {
        // The file still says RasName=gone. Choosing no connection deliberately is what removes
        // the key, and the empty password adds none of its own.
        auto page = open(true);
        Operate(*page, "c1060", "<keine");
        page->accept();
        EXPECT_EQ(ReadBack(folder, file, "RingOnly"), Keys{});
    }
}

TEST_F(ProviderPageTest, PortListNamesTheDevicesOfTambrelsSettings) {
    // The device names are written before the page is opened, since the list is filled from them
    // while it is built.
    std::ofstream(folder.Path("SYSTEM.INI")) << "[Ports]\nCOM1=/dev/ttyUSB0\nCOM19=/dev/pts/7\n";
    auto page = Open(Make<CPropPgAscom>());
    auto* box = Find<QComboBox>(*page, "c1041");
    // An assertion and not an expectation, because the entry with index 18 is read below and would
    // not exist in a shorter list.
    ASSERT_EQ(box->count(), 19);
    EXPECT_EQ(box->itemText(0), QStringLiteral("COM1 (/dev/ttyUSB0)"));
    // COM2 has no line in the file and falls back to the usual device, whose number is one lower
    // than the port's.
    EXPECT_EQ(box->itemText(1), QStringLiteral("COM2 (/dev/ttyS1)"));
    EXPECT_EQ(box->itemText(18), QStringLiteral("COM19 (/dev/pts/7)"));
}

// A page and its provider must agree on the section, or the settings would be stored where the
// provider does not look for them. The test compares both names for the types given.
TEST_F(ProviderPageTest, EachPageEditsTheSectionOfItsProvidersShortName) {
    struct Case {
        PageMaker make;
        std::uint16_t type;
        bool isdn;
    };
    // The ring page serves two types, 16 and 82, and tells them apart by the ISDN flag alone.
    const std::vector<Case> cases = {
        {Make<CPropPgAscom>(), 83, false},
        {Make<CPropPgMultitone>(), 63, false},
        {Make<CPropPgESPA444>(), 96, false},
        {Make<CPropPgBosch>(), 93, false},
        {Make<CPropPgVEZOHost>(), 71, false},
        {Make<CPropPgLocalPrinter>(), 3, false},
        {Make<CPropPgLocalDisplaySiebert>(), 88, false},
        {Make<CPropPgLocalDisplayVISUAL>(), 43, false},
        {Make<CPropPgLocalDisplayWIBOND>(), 79, false},
        {Make<CPropPgSmsSo>(), 25, false},
        {Make<CPropPgPSWinCom>(), 81, false},
        {Make<CPropPgCityruf>(), 28, false},
        {Make<CPropPgEmailSms>(), 54, false},
        {Make<CPropPgRing>(), 16, false},
        {Make<CPropPgRing>(), 82, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto page = c.make(Context());
        // The flag decides the section, so it is set before Load.
        page->SetIsdn(c.isdn);
        page->Load();
        const std::unique_ptr<ServiceProvider> provider = providers.Create(c.type);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(page->GetSectionName(), provider->GetName());
    }

    // The generic page edits the lent object's section, under its caption.
    const std::unique_ptr<ServiceProvider> d1 = providers.Create(7);
    // The two objects are only lent to the page as plain pointers. They live outside the loop and
    // so outlast the pages that use them.
    const std::unique_ptr<ServiceProvider> d1Isdn = providers.Create(68);
    for (ServiceProvider* lent : {d1.get(), d1Isdn.get()}) {
        CPropPgSms page(Context());
        page.SetProvider(lent, lent->GetDisplayName());
        page.show();
        EXPECT_EQ(page.windowTitle().toStdString(), lent->GetDisplayName());
        // Just one of the two pages is changed. The other is accepted untouched, so a page that
        // wrote to the wrong section would show up in either comparison below.
        if (lent == d1.get()) {
            Operate(page, "c1050", "toggle");
        }
        page.accept();
    }
    EXPECT_EQ(ReadBack(folder, file, "SMS D1"), (Keys{{"AddRingOnlyCall", "1"}}));
    EXPECT_EQ(ReadBack(folder, file, "SMS D1 ISDN"), Keys{});
}

// Here the whole way of a save is real: the page's OK hands its changes to the frame, the frame to
// the writer, and the result comes back to this thread as a queued call.
TEST_F(ProviderPageTest, OneOkIsOneBatchWrittenOffTheGuiThreadAndStampedOnce) {
    // Queued calls run in the thread this object belongs to. It is declared first and therefore
    // outlives the writer and the frame, whose calls are addressed to it.
    QObject context;
    CSetupSettingsWriter writer(file, [&context](std::function<void()> call) {
        QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
    });
    int stamps = 0;
    SetupFrameServices services;
    services.checkRight = [](int) { return true; };
    services.waitCursor = [](bool) {};
    services.stamp = [&] { ++stamps; };
    services.notify = [](const std::string&) {};
    // An error reported by the save fails the test directly and does not merely show as missing
    // keys at the end.
    services.showError = [](const std::string& error) { ADD_FAILURE() << error; };
    services.post = [&context](std::function<void()> call) {
        QMetaObject::invokeMethod(&context, std::move(call), Qt::QueuedConnection);
    };
    CSetupFrame frame(services, writer);
    ProviderPageContext pageContext = Context();
    // The fixture's own save is replaced, so the changes take the way through the frame. The count
    // is kept by hand for the check of a single batch.
    pageContext.save = [&](SettingChanges changes) {
        ++saves;
        SetupSave save;
        save.changes = std::move(changes);
        frame.Save(std::move(save));
    };
    CPropPgAscom page(std::move(pageContext));
    page.show();
    Operate(page, "c1041", "COM1 ");
    Operate(page, "c1042", "9600");
    Operate(page, "c1044", "Keine");
    // The content is noted to prove that nothing reached the file while the lock was held.
    const std::string before = ReadAll(file);
    {
        // The writer waits for the lock; the GUI thread's OK does not.
        const auto writers = LockSettingsWriters();
        page.accept();
        EXPECT_EQ(ReadAll(file), before);
    }
    // The end of the save arrives as a queued call and needs a running event loop. This macro
    // keeps processing events until the count is zero or ten seconds have passed, which a plain
    // comparison would not do.
    QTRY_COMPARE_WITH_TIMEOUT(frame.GetSavesInFlight(), 0, 10000);
    // Three fields were changed, yet there is one save and one stamp: the changes travel together.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stamps, 1);
    EXPECT_EQ(ReadBack(folder, file, "ascom"),
              (Keys{{"Port", "0"}, {"Baud", "9600"}, {"Parity", "0"}}));
    // The writer is stopped while the frame, the services and the counters its calls use still
    // exist.
    writer.Stop();
}

TEST_F(ProviderPageTest, ScreenshotsInGermanAndEnglish) {
    const std::vector<std::pair<const char*, PageMaker>> pages = {
        {"ascom", Make<CPropPgAscom>()},
        {"multitone", Make<CPropPgMultitone>()},
        {"espa444", Make<CPropPgESPA444>()},
        {"bosch", Make<CPropPgBosch>()},
        {"vezo_host", Make<CPropPgVEZOHost>()},
        {"local_printer", Make<CPropPgLocalPrinter>()},
        {"display_siebert", Make<CPropPgLocalDisplaySiebert>()},
        {"display_visual", Make<CPropPgLocalDisplayVISUAL>()},
        {"display_wibond", Make<CPropPgLocalDisplayWIBOND>()},
        {"sms", Make<CPropPgSms>()},
        {"sms_sonofon", Make<CPropPgSmsSo>()},
        {"pswincom", Make<CPropPgPSWinCom>()},
        {"cityruf", Make<CPropPgCityruf>()},
        {"email_sms", Make<CPropPgEmailSms>()},
        {"ring", Make<CPropPgRing>()},
    };
    // The general SMS page gets its section from a provider object, so one is kept ready and lent
    // to that page below.
    const std::unique_ptr<ServiceProvider> d1 = providers.Create(7);
    QTranslator english;
    ASSERT_TRUE(english.load(QString::fromLatin1(
        MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm")));
    // German goes first because it needs no translator. The English one is installed for the
    // second round before the pages are made, since they take their texts when they are built.
    for (const char* language : {"de", "en"}) {
        if (std::string(language) == "en") {
            QCoreApplication::installTranslator(&english);
        }
        for (const auto& [name, make] : pages) {
            auto page = make(Context());
            if (std::string(name) == "sms") {
                page->SetProvider(d1.get(), d1->GetDisplayName());
            }
            page->show();
            // Pending layout and paint events are worked off first, so that the picture shows the
            // finished page.
            QApplication::processEvents();
            EXPECT_FALSE(ScreenshotWriter::Write(*page, QStringLiteral("provider_page_%1_%2")
                                                            .arg(QString::fromLatin1(name),
                                                                 QString::fromLatin1(language)))
                             .isEmpty());
            // A picture is written whether or not the translation took effect, so one known title
            // is compared as proof.
            if (std::string(name) == "ring" && std::string(language) == "en") {
                EXPECT_EQ(page->windowTitle(), QStringLiteral("Ring only"));
            }
        }
    }
    // Other tests in this program compare German texts and must not find the English translator
    // still installed.
    QCoreApplication::removeTranslator(&english);
}
