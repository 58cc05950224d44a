// The services command in the window program itself: "[setup(P)]" over TCP
// opens the services dialog after the turn; "Schließen" after "&Alle
// deaktivieren" writes every type's "Enabled" in one batch, then the
// subscribed client hears "[ConfigChanged(P)]" and the type query answers
// by the new value; the settings file is replaced once for all entries.
#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/moltrane_app.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/tests/dialog_driver.h"
#include "server/app/window/window_application.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/setup/services_dialog.h"

namespace {

using engine_test::TcpTestClient;

// Reads on until a line that is neither a bracketed notification nor the "Moltrane " greeting, so
// a query's plain "1" or "0" comes back even if a "[ConfigChanged(P)]" arrives before it. The
// skipped lines are lost, so a caller that waits for a notification must read the lines itself. A
// missing line ends the loop and is passed on as nullopt.
std::optional<std::string> Reply(TcpTestClient& client) {
    for (;;) {
        std::optional<std::string> line = client.ReadLine(20000);
        if (!line || (line->rfind("[", 0) != 0 && line->rfind("Moltrane ", 0) != 0)) {
            return line;
        }
    }
}

// The texts of the dialog's entries.
std::vector<std::string> EntryTexts(QDialog& dialog) {
    std::vector<std::string> texts;
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("c1130"));
    for (int row = 0; list != nullptr && row < list->count(); ++row) {
        texts.push_back(list->item(row)->text().toStdString());
    }
    return texts;
}

// Tests the start of the entry, not equality: rfind with position 0 can match there alone, so text
// after the name does no harm.
bool Lists(const std::vector<std::string>& texts, const std::string& name) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.rfind(name, 0) == 0; });
}

// Counts the replacements of one file in its folder (each rewrite renames a
// new file onto the name).
class RewriteCounter {
public:
    // Non-blocking, so that Take can empty the queue and return instead of waiting for the next
    // event.
    RewriteCounter() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~RewriteCounter() {
        if (m_fd >= 0) {
            (void)::close(m_fd);
        }
    }
    RewriteCounter(const RewriteCounter&) = delete;
    RewriteCounter& operator=(const RewriteCounter&) = delete;

    // Watches the folder rather than the file, since a rename puts a new inode under the name and
    // a watch on the old one would miss it. Events count from this call on; false means that the
    // descriptor or the watch could not be had.
    bool Watch(const std::string& folder, std::string name) {
        m_name = std::move(name);
        return m_fd >= 0 &&
               ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
    }
    // The rewrites queued so far.
    int Take() {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read fail, which ends the loop. The count is
            // kept between calls, so a second Take returns the running total.
            if (got <= 0) {
                return m_count;
            }
            // One read can return several events of different length: a fixed header, then len
            // bytes of zero-padded name. Stepping by the header alone would land inside a name.
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events for the folder itself carry no name (len 0), and a temporary file under
                // another name is not counted.
                if (event->len > 0 && m_name == event->name) {
                    ++m_count;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    std::string m_name;
    int m_count = 0;
};

void PrepareRun(server_run::ServerRun& run) {
    run.WriteSettings("", "[Receiver1]\nName=Alice\nType=44\nNumber=4917012345\n"
                          "[Modem]\nCommPort=1\nGSM=1\n");
    ::setenv("MOLTRANE_HOME", run.home.c_str(), 1);
    ::setenv("TAMBREL_SYSTEM_INI", (run.home + "/SYSTEM.INI").c_str(), 1);
    ::setenv("MOLTRANE_SYSTEM_LOG", (run.home + "/no-system-log").c_str(), 1);
    // Variables that systemd sets for a service; a test started from one would otherwise hand them
    // on to the program.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"}) {
        ::unsetenv(name);
    }
}

} // namespace

TEST(SetupProviderDlgOverTcp, SchliessenWritesTheCheckMarksThenAnnouncesAndTheQueriesFollow) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    PrepareRun(run);
    ::unsetenv("MOLTRANE_CAPI_LIBRARY");

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    std::atomic<int> entries{0};
    // Starts with a dummy entry that the dialog step clears, so the comparison with an empty list
    // fails if the dialog never opened.
    std::vector<std::string> isdnEntries{"none read"};
    RewriteCounter rewrites;
    std::atomic<bool> watching{false};
    // Stays -1 if no announcement arrives and becomes -2 if the folder was not being watched by
    // then; neither equals the expected 1.
    std::atomic<int> rewritesAfterClose{-1};
    window_test::DialogDriver driver;
    driver.Then([&](QDialog& dialog) {
        auto* services = dynamic_cast<CSetupProviderDlg*>(&dialog);
        ASSERT_NE(services, nullptr);
        entries = services->GetEntryCount();
        isdnEntries.clear();
        for (const std::string& text : EntryTexts(dialog)) {
            if (text.find("ISDN") != std::string::npos) {
                isdnEntries.push_back(text);
            }
        }
        services->OnDisableAll();
        // Armed after the check marks are cleared and before the click, so the count covers what
        // closing the dialog writes and nothing from the start of the program.
        watching = rewrites.Watch(run.home, "moltrane.cfg");
        services->findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
    });

    // Plain strings filled by the client thread; the test reads them after join, so they need no
    // lock.
    std::string setupReply;
    std::string enabledBefore;
    std::string enabledAfter;
    std::atomic<bool> announced{false};
    // Runs beside the GUI loop because Run holds the test's own thread. Nothing else in the test
    // ends that loop but the "[exit()]" sent here.
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        (void)tcp.Send("[gettypeenabled(44)]\r\n");
        enabledBefore = Reply(tcp).value_or("none");
        (void)tcp.Send("[setup(P)]\r\n");
        setupReply = Reply(tcp).value_or("none");
        // Reads raw lines, because Reply would swallow the very notification this loop waits for.
        for (;;) {
            std::optional<std::string> line = tcp.ReadLine(20000);
            if (!line) {
                break;
            }
            if (*line == "[ConfigChanged(P)]") {
                announced = true;
                // Announced once the batch is on disk.
                rewritesAfterClose = watching.load() ? rewrites.Take() : -2;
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
    EXPECT_GE(entries.load(), 60);
    ASSERT_TRUE(watching.load());
    EXPECT_EQ(rewritesAfterClose.load(), 1) << "one rewrite for every entry's \"Enabled\"";
    EXPECT_EQ(isdnEntries, std::vector<std::string>{}) << "no ISDN support: no ISDN type";
    EXPECT_TRUE(announced.load());
    EXPECT_EQ(enabledBefore, "1");
    EXPECT_EQ(enabledAfter, "0");
    // The default "absent" keeps a missing key apart from a stored "0".
    EXPECT_EQ(CProfile(run.home + "/moltrane.cfg").GetString("SMS GSM", "Enabled", "absent"), "0");
    EXPECT_EQ(status, 0);
    run.StopModem();
}

#ifdef CAPI_SIMULATOR
TEST(SetupProviderDlgOverTcp, OnTheSimulatedCapiControllerTheIsdnTypesAreListed) {
    TempFolder folder;
    server_run::ServerRun run{folder.Path("run")};
    ASSERT_TRUE(run.StartModem({})) << run.modem->Output();
    PrepareRun(run);
    ::setenv("MOLTRANE_CAPI_LIBRARY", CAPI_SIMULATOR, 1);

    CWindowApplication window;
    window.SetMessageSink([](const QString&, QMessageBox::Icon) {});
    const char* argv[] = {"moltrane-gui", nullptr};
    ASSERT_TRUE(window.Start(1, argv));
    ASSERT_TRUE(window.GetApp().GetEngine()->HasCapi());
    const std::string isdnVoice = window.GetApp().GetEngine()->GetProviders().GetDisplayText(66);
    // An empty name would be a prefix of every entry, and Lists would then prove nothing.
    ASSERT_FALSE(isdnVoice.empty());
    bool listsIsdn = false;
    window_test::DialogDriver driver;
    driver.Then([&](QDialog& dialog) {
        listsIsdn = Lists(EntryTexts(dialog), isdnVoice);
        dialog.reject();
    });
    std::thread client([&] {
        TcpTestClient tcp;
        if (!tcp.Connect(run.Port())) {
            return;
        }
        (void)tcp.Send("[setup(N)]\r\n");
        (void)Reply(tcp);
        // Left on the announcement or when no further line comes; "[exit()]" is sent in both
        // cases.
        for (;;) {
            std::optional<std::string> line = tcp.ReadLine(20000);
            if (!line || *line == "[ConfigChanged(P)]") {
                break;
            }
        }
        (void)tcp.Send("[exit()]\r\n");
        (void)tcp.WaitClosed(20000);
    });
    window.Run();
    (void)window.Finish();
    client.join();
    ::unsetenv("MOLTRANE_CAPI_LIBRARY");
    EXPECT_EQ(driver.shown, 1);
    EXPECT_TRUE(listsIsdn);
    run.StopModem();
}
#endif
