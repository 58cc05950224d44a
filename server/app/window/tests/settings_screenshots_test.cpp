// The general operating sheets and the network and database dialogs in
// English, through the language file the build makes from the text table.
#include <QCoreApplication>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/app/window/window_language.h"
#include "server/setup/network_dialogs.h"
#include "server/setup/settings_sheets.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Put together from the build folder at compile time, so the translation has to be built before
// the test runs.
const char* const kEnglishFile =
    MOLTRANE_BINARY_DIR "/server/app/window/program/translations/vaskUK.qm";

// Fills the values of a page and not its controls; they show up once the page is activated.
void SetLimit(CPropPgLimit& page, bool active, const char* interval, const char* priority) {
    page.GetValues().active = active;
    page.GetValues().interval = interval;
    page.GetValues().priority = priority;
}

} // namespace

TEST(SettingsDialogsScreenshots, EveryPageAndDialogInEnglish) {
    // The widget texts and the string resources, as a language switch loads them.
    CWindowLanguage english({});
    ASSERT_TRUE(english.Load(kEnglishFile));
    {
        // The dialogs live in an inner block and are gone before the language is unloaded. They
        // are built after the load, because their texts have to be in English from the start.
        CMsgLimitSetupPropDlg limits({"All", "Default", "1 - highest", "2 - very high", "3 - high",
                                      "4 - raised", "5 - normal", "6 - low", "7 - very low",
                                      "8 - lowest"},
                                     nullptr);
        EXPECT_EQ(limits.windowTitle().toStdString(), "Message limits");
        // Checks a text that does not come from a widget, so a language file that covers the
        // widgets alone would fail here.
        EXPECT_EQ(GetLimitIntervalEntries()[3], "60 (1 minute)");
        SetLimit(limits.GetGeneralPage(), true, "60", "-1");
        SetLimit(limits.GetMessagePage(), true, "300", "3");
        limits.GetMessagePage().GetValues().filter = "^Hall [0-9]+";
        SetLimit(limits.GetTargetPage(), false, "6", "-2");
        CMessagesPropDlg handling(nullptr);
        handling.GetHandlingPage().GetValues() = {1, "^(.*) alarm$", "Test"};
        handling.GetValidityPage().m_bUseValidity = true;
        // Writes one picture for each tab with its index in the name: the first page of the limits
        // gives "msg_limit_sheet_0_en".
        const auto pages = [](CSetupSheet& sheet, const char* name) {
            sheet.adjustSize();
            sheet.show();
            for (int i = 0; i < sheet.GetTabs().count(); ++i) {
                sheet.GetTabs().setCurrentIndex(i);
                EXPECT_FALSE(ScreenshotWriter::Write(
                                 sheet, QStringLiteral("%1_%2_en").arg(QLatin1String(name)).arg(i))
                                 .isEmpty());
            }
            sheet.hide();
        };
        // The first tab is already current when the loop selects it, and Qt signals no change for
        // that, so its activation is called by hand. The same holds for the second sheet.
        limits.GetGeneralPage().OnSetActive();
        pages(limits, "msg_limit_sheet");
        handling.GetHandlingPage().OnSetActive();
        pages(handling, "messages_sheet");

        CRemoteControlSetupDlg remote(nullptr);
        remote.SetTargetNames({"Anna", "Bert.2"});
        remote.m_errorTarget = "Anna";
        remote.m_impulseLength = 5;
        // Tells the dialog that a password exists without handing over its text.
        remote.SetPasswordStored(true);
        // Called after the members are set, since it brings them into the controls; the network
        // and database dialogs below follow the same order.
        remote.OnInitDialog();
        CSetupNetDlg network(nullptr);
        network.m_configFolder = "/srv/moltrane";
        network.m_forwardServer = "central.example";
        network.OnInitDialog();
        EXPECT_EQ(network.windowTitle().toStdString(), "Network operation");
        // The callback stands in for the connection editor and reports that nothing was changed.
        CDbConnectionsDlg databases(nullptr, {}, [](std::string&) { return false; });
        databases.m_connections = {"Driver=SQLite3;Database=/var/lib/moltrane/store.db",
                                   "Driver={PostgreSQL Unicode};Server=db;UID=moltrane;PWD=secret",
                                   "", ""};
        databases.OnInitDialog();
        CConnectionStringDlg editor(
            "Driver={PostgreSQL Unicode};Server=db;Database=store;UID=moltrane;PWD=secret",
            nullptr);
        // Pointers to the base class let one loop serve four dialog types; each is hidden again
        // before the next is shown.
        for (const auto& [dialog, name] : std::vector<std::pair<QDialog*, const char*>>{
                 {&remote, "remote_control_dialog_en"},
                 {&network, "network_dialog_en"},
                 {&databases, "db_connections_dialog_en"},
                 {&editor, "connection_string_dialog_en"}}) {
            dialog->adjustSize();
            dialog->show();
            EXPECT_FALSE(ScreenshotWriter::Write(*dialog, QString::fromLatin1(name)).isEmpty());
            dialog->hide();
        }
    }
    // Takes the English texts out again, so that later tests in the same process do not inherit
    // them.
    english.Unload();
}
