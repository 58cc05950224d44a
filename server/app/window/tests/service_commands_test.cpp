// The services command in the window program itself: "[setup(P)]" over TCP
// opens the services dialog after the turn; "Schließen" after "&Alle
// deaktivieren" writes every type's "Enabled" in one batch, then the
// subscribed client hears "[ConfigChanged(P)]" and the type query answers
// by the new value.
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/setup/services_dialog.h"

namespace {

using engine_test::TcpTestClient;

std::optional<std::string> Reply(TcpTestClient& client) {
    for (;;) {
        std::optional<std::string> line = client.ReadLine(20000);
        if (!line || (line->rfind("[", 0) != 0 && line->rfind("Moltrane ", 0) != 0)) {
            return line;
        }
    }
}

} // namespace

TEST(SetupProviderDlgOverTcp, SchliessenWritesTheCheckMarksThenAnnouncesAndTheQueriesFollow) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    run.WriteSettings("", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                          "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    std::atomic<int> entries{0};
    window_test::DialogDriver driver;
    driver.Then([&](QDialog& dialog) {
        auto* services = dynamic_cast<CSetupProviderDlg*>(&dialog);
        ASSERT_NE(services, nullptr);
        entries = services->GetEntryCount();
        services->OnDisableAll();
        services->findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    });

    std::string setupReply;
    std::string enabledBefore;
    std::string enabledAfter;
    std::atomic<bool> announced{false};
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        (void)tcp.Send("[gettypeenabled(44)]\r\n");
        enabledBefore = Reply(tcp).value_or("none");
        (void)tcp.Send("[setup(P)]\r\n");
        setupReply = Reply(tcp).value_or("none");
        for (;;) {
            std::optional<std::string> line = tcp.ReadLine(20000);
            if (!line) {
                break;
            }
            if (*line == "[ConfigChanged(P)]") {
                announced = true;
                break;
            }
        }
        (void)tcp.Send("[gettypeenabled(44)]\r\n");
        enabledAfter = Reply(tcp).value_or("none");
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    window.Run();
    const int status = window.Finish();
    client.join();
    EXPECT_EQ(setupReply, "1");
    EXPECT_EQ(driver.shown, 1);
    EXPECT_GT(entries.load(), 0);
    EXPECT_TRUE(announced.load());
    EXPECT_EQ(enabledBefore, "1");
    EXPECT_EQ(enabledAfter, "0");
    EXPECT_EQ(CProfile(run.home + "/moltrane.cfg").GetString("SMS GSM", "Enabled", "absent"), "0");
    EXPECT_EQ(status, 0);
    run.StopModem();
}
