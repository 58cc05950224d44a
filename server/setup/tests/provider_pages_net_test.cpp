// The network, mail, fax, voice and alarm-transmission pages by the same
// table method as the serial device pages, their own edge cases, the page
// table of the provider types, and their screenshots.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include "server/setup/provider_settings_dialog.h"
#include "server/setup/tests/provider_page_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using namespace provider_page_test;

namespace {

// Sets the ISDN kind before the page is handed out, and so before Open shows it. The explicit
// conversion gives the lambda the base class pointer that PageMaker returns.
template <typename Page> PageMaker MakeIsdn() {
    return [](ProviderPageContext context) {
        auto page = std::make_unique<Page>(std::move(context));
        page->SetIsdn(true);
        return std::unique_ptr<CProviderPage>(std::move(page));
    };
}

// The empty subclasses only give each page a test suite name of its own, since googletest takes
// the suite name from the fixture class.
class PropPgCOMNET : public ProviderPageTest {};
class PropPgSMTP : public ProviderPageTest {};
class PropPgMAPI : public ProviderPageTest {};
class PropPgDAKSAPI : public ProviderPageTest {};
class PropPgFax : public ProviderPageTest {};
class PropPgVoice : public ProviderPageTest {};
class PropPgVds2465 : public ProviderPageTest {};
class ProviderSettingsDialog : public ProviderPageTest {};

} // namespace

// The first case starts from an empty section and stores only the three edited fields; the
// untouched connection list leaves no key. The second goes the other way: a stored URL is set to
// the bare path "/wmp" and the section must end up empty.
TEST_F(PropPgCOMNET, BothGatewaysStoreTheirKeysWithTheFixedPathsAsDefaults) {
    RunPageCases(*this,
                 {{"COMNET",
                   Make<CPropPgCOMNET>(),
                   "COMNET",
                   "",
                   {{"c1070", "/send.php"},
                    {"c1071", ""},
                    {"c1072", ""},
                    {"c1073", "<keine Verbindung wählen>"},
                    {"c1074", ""}},
                   {{"c1070", "sms.example.net/send.php"}, {"c1071", "kunde"}, {"c1072", "geheim"}},
                   {{"URL", "sms.example.net/send.php"},
                    {"User", "kunde"},
                    {"Password", "scrambled geheim"}}},
                  {"simplewire",
                   Make<CPropPgSimpleWire>(),
                   "simplewire",
                   "URL=gw.example.org/wmp\n",
                   {{"c1070", "gw.example.org/wmp"}},
                   {{"c1070", "/wmp"}},
                   {}}});
}

// The second case shows "Moltrane" as the subject of an empty section. Typing that same text over
// the stored "Alarm" in the first case must therefore remove Subject, not write it. Accepting the
// untouched page in the second case must store nothing.
TEST_F(PropPgSMTP, KeysStoredTheSubjectDefaultRemovedThePasswordScrambled) {
    RunPageCases(*this, {{"SMTP",
                          Make<CPropPgSMTP>(),
                          "eMail SMTP",
                          "Subject=Alarm\n",
                          {{"c1077", "Alarm"}, {"c1075", ""}},
                          {{"c1075", "mail.example.net"},
                           {"c1071", "moltrane"},
                           {"c1072", "pw"},
                           {"c1076", "moltrane@example.net"},
                           {"c1077", "Moltrane"}},
                          {{"Server", "mail.example.net"},
                           {"User", "moltrane"},
                           {"Password", "scrambled pw"},
                           {"From", "moltrane@example.net"}}},
                         {"SMTP defaults",
                          Make<CPropPgSMTP>(),
                          "eMail SMTP",
                          "",
                          {{"c1077", "Moltrane"}},
                          {},
                          {}}});
}

// Subject follows the same rule as on the SMTP page: set back to "Moltrane", its key disappears.
// The password is compared in its revealed form.
TEST_F(PropPgMAPI, ProfilePasswordAndSubject) {
    RunPageCases(*this, {{"MAPI",
                          Make<CPropPgMAPI>(),
                          "eMail MAPI",
                          "Subject=Alarm\n",
                          {{"c1077", "Alarm"}},
                          {{"c1078", "Dienst"}, {"c1072", "x"}, {"c1077", "Moltrane"}},
                          {{"Profile", "Dienst"}, {"Password", "scrambled x"}}}});
}

// Only edited fields reach the file in the first case, so the names shown in c1083 and c1084 stay
// out of it. The session entry is stored as its bare number, "1 (h..." as 1. In the second case
// the lower-case protocol is shown in capitals and written back that way although only the session
// number was edited.
TEST_F(PropPgDAKSAPI, SessionNumberByIndexATypedProtocolKeptAndTheUnsignedPortChecked) {
    RunPageCases(*this, {{"VEZO-API",
                          Make<CPropPgDAKSAPI>(),
                          "VEZO-API",
                          "",
                          {{"c1080", ""},
                           {"c1081", "2800"},
                           {"c1082", "VEZO-API-12"},
                           {"c1083", "Sarnivel"},
                           {"c1084", "Valdrin"},
                           {"c1085", ""}},
                          {{"c1080", "10.0.0.5"},
                           {"c1081", "2801"},
                           {"c1082", "VEZO-API-13"},
                           {"c1085", "1 (h"},
                           {"c1087", "0815"}},
                          {{"ApiServer", "10.0.0.5"},
                           {"ApiPort", "2801"},
                           {"ProtocolVersion", "VEZO-API-13"},
                           {"SessionNumber", "1"},
                           {"CallingNumber", "0815"}}},
                         {"VEZO-API stored",
                          Make<CPropPgDAKSAPI>(),
                          "VEZO-API",
                          "ProtocolVersion=vezo-api-11\nSessionNumber=10\n",
                          {{"c1082", "VEZO-API-11"}, {"c1085", "10 (niedrigste Priorität)"}},
                          {{"c1085", "2"}},
                          {{"ProtocolVersion", "VEZO-API-11"}, {"SessionNumber", "2"}}}});

    // The table can only describe pages that accept, so a refused input is checked separately on a
    // fresh, empty section.
    Seed("[VEZO-API]\n");
    auto page = Open(Make<CPropPgDAKSAPI>());
    // One input is no number, the other a negative one. Both go through the same page, which also
    // shows that it stays usable after a refusal.
    for (const char* port : {"abc", "-1"}) {
        Operate(*page, "c1081", port);
        page->accept();
        // An accepted dialog hides itself, so being still visible means that accept() refused the
        // port.
        EXPECT_TRUE(page->isVisible()) << port;
    }
    // One message per attempt, and none of the attempts may have reached the save callback.
    EXPECT_EQ(messages, (std::vector<std::string>{"Geben Sie eine positive ganze Zahl ein.",
                                                  "Geben Sie eine positive ganze Zahl ein."}));
    EXPECT_EQ(saves, 0);
}

TEST_F(PropPgFax, FontTypeTwoOrOneSizeByIndexAndTheDefaultButtonWritesOnlyOnOk) {
    // The header shown when the section has no FaxHeader; the same text must return after a click
    // on the default button.
    const std::string header = "Moltrane Meldung * Absender:{{$STATIONNAME}} * {{$DATE}} {{$TIME}}";
    // Toggling c1091 stores font type 2, and the sizes are stored as numbers, "klein" as 1 and
    // "groß" as 3. The case without edits proves that showing the default header does not write
    // it. With a stored font type of 3 the box shows unchecked, and after OK the key is gone
    // although only the size was changed.
    RunPageCases(*this,
                 {{"fax",
                   Make<CPropPgFax>(),
                   "FAX G3",
                   "",
                   {{"c1090", header}, {"c1091", "0"}, {"c1092", "normal"}},
                   {{"c1091", "toggle"}, {"c1092", "groß"}, {"c1090", "Alarm {{$DATE}}"}},
                   {{"FaxFontType", "2"}, {"FaxFontSize", "3"}, {"FaxHeader", "Alarm {{$DATE}}"}}},
                  {"unchanged header", Make<CPropPgFax>(), "FAX G3", "", {}, {}, {}},
                  {"font type 3",
                   Make<CPropPgFax>(),
                   "FAX G3",
                   "FaxFontType=3\n",
                   {{"c1091", "0"}},
                   {{"c1092", "klein"}},
                   {{"FaxFontSize", "1"}}},
                  {"FAX G3 ISDN",
                   Make<CPropPgFaxG3ISDN>(),
                   "FAX G3 ISDN",
                   "",
                   {{"c1093", "0"}},
                   {{"c1093", "toggle"}},
                   {{"UseCIPSpeech", "1"}}}});

    // All three keys are seeded with values other than the defaults, so each control has something
    // to lose when the button is clicked.
    Seed("[FAX G3]\nFaxHeader=Eigener Kopf\nFaxFontType=2\nFaxFontSize=4\n");
    const std::string before = ReadAll(file);
    {
        auto page = Open(Make<CPropPgFax>());
        // The click may change only the controls: the page counts as modified and shows the
        // defaults, while the file stays the same both before and after Cancel.
        Find<QPushButton>(*page, "c1094")->click();
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(Shown(*page, "c1090"), header);
        EXPECT_EQ(Shown(*page, "c1091"), "0");
        EXPECT_EQ(Shown(*page, "c1092"), "normal");
        EXPECT_EQ(ReadAll(file), before);
        page->reject();
    }
    EXPECT_EQ(ReadAll(file), before);
    // The second round starts from the same file and ends with OK. Since all fields then hold
    // their defaults, the three seeded keys must all be removed.
    auto page = Open(Make<CPropPgFax>());
    Find<QPushButton>(*page, "c1094")->click();
    page->accept();
    EXPECT_EQ(ReadBack(folder, file, "FAX G3"), Keys{});
}

TEST_F(PropPgVoice, WaitingListsByTheirLeadingNumberEachEnabledForItsKindAllFourWritten) {
    // The lists show entries such as "25 - normal" but store only the leading number, here 25. A
    // stored value without a matching entry, such as WaitPlay=2, is shown bare and survives OK. In
    // an empty section the defaults "6 - schnell" and "120 - normal" are shown, yet left unwritten
    // if not touched.
    RunPageCases(*this, {{"modem",
                          Make<CPropPgVoice>(),
                          "Voice",
                          "WaitPlay=2\nWaitRinging=12\n",
                          {{"c1100", "3"}, {"c1101", "0"}, {"c1102", "2"}, {"c1103", "12"}},
                          {{"c1100", "5"}, {"c1101", "toggle"}},
                          {{"RepeatCount", "5"},
                           {"ListenPartitial", "1"},
                           {"WaitPlay", "2"},
                           {"WaitRinging", "12"}}},
                         {"modem picks an entry",
                          Make<CPropPgVoice>(),
                          "Voice",
                          "",
                          {{"c1102", "6 - schnell"}, {"c1103", "120 - normal"}},
                          {{"c1102", "25 - normal"}},
                          {{"WaitPlay", "25"}}},
                         {"ISDN",
                          MakeIsdn<CPropPgVoice>(),
                          "Voice ISDN",
                          "WaitRinging=180\n",
                          {{"c1103", "180 - lang"}},
                          {{"c1103", "45"}},
                          {{"WaitRinging", "45"}}}});

    // c1102 belongs to the modem page and c1103 to the ISDN page, and the other list is disabled.
    // Its value is still kept: the modem case above expects WaitRinging=12 after OK.
    for (bool isdn : {false, true}) {
        auto page = Open(isdn ? MakeIsdn<CPropPgVoice>() : Make<CPropPgVoice>());
        EXPECT_EQ(Find<QComboBox>(*page, "c1102")->isEnabled(), !isdn);
        EXPECT_EQ(Find<QComboBox>(*page, "c1103")->isEnabled(), isdn);
    }
}

TEST_F(PropPgVds2465, CentreNumberIdentificationAndOptionalRecords) {
    // Three ways for a key to be missing after OK: the country code 49 is dropped though
    // untouched, the emptied ID is removed, and c1115, left checked, is not written. Unchecking
    // c1114 does write, as ManufacturerId=0.
    RunPageCases(*this,
                 {{"VdS 2465",
                   Make<CPropPgVds2465>(),
                   "VdS 2465",
                   "CountryCode=49\nID=ALT\n",
                   {{"c1110", "49"}, {"c1113", "ALT"}, {"c1114", "1"}, {"c1115", "1"}},
                   {{"c1111", "30"}, {"c1112", "123456"}, {"c1113", ""}, {"c1114", "toggle"}},
                   {{"AreaCode", "30"}, {"Number", "123456"}, {"ManufacturerId", "0"}}}});
}

TEST_F(ProviderSettingsDialog, ThePageTableOpensEachTypesPageOnItsProvidersSection) {
    // The expected table, kept apart from the one under test: a type that gains or loses a page
    // must be changed here too.
    const std::vector<int> withPage = {1,  2,  3,  4,  7,  8,   14,  16,  20,  21,  25, 26, 27, 28,
                                       32, 34, 35, 36, 39, 40,  41,  43,  44,  45,  46, 47, 48, 54,
                                       60, 61, 63, 64, 66, 67,  68,  69,  71,  72,  75, 76, 79, 81,
                                       82, 83, 88, 93, 96, 103, 104, 109, 110, 112, 113};
    // Runs through the numbers without a page as well, so a surplus entry fails just as a missing
    // one does.
    for (int type = 0; type <= 120; ++type) {
        EXPECT_EQ(HasProviderSettingsDialog(type),
                  std::find(withPage.begin(), withPage.end(), type) != withPage.end())
            << type;
    }
    for (int type : withPage) {
        // Declared before the page, so the provider made for it is still there when the page is
        // destroyed.
        const std::unique_ptr<ServiceProvider> provider =
            providers.Create(static_cast<std::uint16_t>(type));
        if (!provider) {
            continue; // not registered in this test
        }
        SCOPED_TRACE(type);
        auto page = MakeProviderSettingsPage(*provider, Context());
        // ASSERT and not EXPECT, because the lines below dereference the page.
        ASSERT_NE(page, nullptr);
        // This page comes straight from MakeProviderSettingsPage and is not shown by Open, so its
        // settings are loaded by an explicit call.
        page->Load();
        EXPECT_EQ(page->GetSectionName(), provider->GetName());
        if (type == 7) {
            EXPECT_EQ(page->windowTitle().toStdString(), providers.GetDisplayText(7));
        }
    }
    const std::unique_ptr<ServiceProvider> none = providers.Create(7);
    EXPECT_EQ(HasProviderSettingsDialog(115), false);
}

TEST_F(ProviderSettingsDialog, ScreenshotsOfTheNetworkFaxVoiceAndAlarmPages) {
    // The voice page appears twice, once for each kind, because the two differ in which waiting
    // list is enabled.
    const std::vector<std::pair<const char*, PageMaker>> pages = {
        {"comnet", Make<CPropPgCOMNET>()},
        {"simplewire", Make<CPropPgSimpleWire>()},
        {"smtp", Make<CPropPgSMTP>()},
        {"mapi", Make<CPropPgMAPI>()},
        {"vezo_api", Make<CPropPgDAKSAPI>()},
        {"fax", Make<CPropPgFax>()},
        {"fax_isdn", Make<CPropPgFaxG3ISDN>()},
        {"voice", Make<CPropPgVoice>()},
        {"voice_isdn", MakeIsdn<CPropPgVoice>()},
        {"vds2465", Make<CPropPgVds2465>()},
    };
    QTranslator english;
    // The translation file is taken from the build tree, so it must have been built before this
    // test runs. Stopping here avoids pictures labelled English that show German text.
    ASSERT_TRUE(english.load(QString::fromLatin1(
        MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm")));
    // German comes first because it needs no translator: the texts in the source are German. The
    // English pass opens new pages after the translator is installed, so their texts are built in
    // English.
    for (const char* language : {"de", "en"}) {
        if (std::string(language) == "en") {
            QCoreApplication::installTranslator(&english);
        }
        for (const auto& [name, make] : pages) {
            auto page = Open(make);
            // Lets Qt handle the pending layout and paint events, so the picture shows the
            // finished page.
            QApplication::processEvents();
            // An empty result counts as a failed write. The name is put together from page and
            // language, for example provider_page_comnet_de, which keeps the pictures of both
            // passes apart.
            EXPECT_FALSE(ScreenshotWriter::Write(*page, QStringLiteral("provider_page_%1_%2")
                                                            .arg(QString::fromLatin1(name),
                                                                 QString::fromLatin1(language)))
                             .isEmpty());
        }
    }
    // The translator is a local object and the application outlives it. Tests that run later in
    // the same process also compare German texts.
    QCoreApplication::removeTranslator(&english);
}
