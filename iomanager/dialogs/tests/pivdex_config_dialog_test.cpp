// PivdexConfig with a Qt application: the dialog modal on the host's window,
// from the GUI thread and from another one, the manager closed around it,
// and a dialog library that is not trusted left unopened.
#include <QEventLoop>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "iomanager/dialogs/tests/dialog_fixture.h"

namespace pivdex_dialogs_test {
namespace {

namespace fs = std::filesystem;

using PivdexConfigDialog = DialogFixture;

TEST_F(PivdexConfigDialog, ModalOnTheHostWindowWithTheManagerClosedMeanwhile) {
    Configure({"ALPHA"});
    pivdex_test::SimulatorControl alpha = copy.Simulator("ALPHA");
    Load();
    ASSERT_EQ(pivdex->Open(), 0);
    QWidget* parent = nullptr;
    bool modal = false;
    int closesWhileShown = -1;
    ModalDriver driver;
    driver.On("IoServicesDialog", [&](QWidget& settings) {
        parent = settings.parentWidget();
        modal = settings.isModal();
        closesWhileShown = alpha.Record().closes;
        Click(settings, "c1");
    });
    RunConfig(driver);
    EXPECT_EQ(parent, &host);
    EXPECT_TRUE(modal);
    EXPECT_EQ(closesWhileShown, 1);
    EXPECT_EQ(alpha.Record().opens, 2);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);
}

// After a failed open the services that started are closed for the dialog
// too, so that it can load them, and all are opened again afterwards.
TEST_F(PivdexConfigDialog, AfterAFailedOpenTheRunningServicesCloseForTheDialog) {
    Configure({"ALPHA", "BRAVO"});
    pivdex_test::SimulatorControl bravo = copy.Simulator("BRAVO");
    bravo.SetOpenResult(7);
    Load();
    ASSERT_EQ(pivdex->Open(), 7);
    QStringList displayNames;
    ModalDriver driver;
    driver.On("IoServicesDialog", [&](QWidget& settings) {
        displayNames = Column(settings, 1);
        bravo.SetOpenResult(0);
        Click(settings, "c1");
    });
    RunConfig(driver);
    EXPECT_EQ(displayNames, QStringList({"Simulator", "Simulator"}));
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);
}

TEST_F(PivdexConfigDialog, FromAnotherThreadTheDialogRunsOnTheGuiThread) {
    Configure({"ALPHA", "BRAVO"});
    Load();
    QThread* dialogThread = nullptr;
    QString question;
    ModalDriver driver;
    driver
        .On("IoServicesDialog",
            [&](QWidget& settings) {
                dialogThread = settings.thread();
                Click(settings, "c4");
            })
        .On("QMessageBox", Answer(question, QMessageBox::No))
        .On("IoServicesDialog", [](QWidget& settings) { Click(settings, "c1"); });
    std::atomic<bool> returned{false};
    QEventLoop loop;
    std::thread caller([&] {
        pivdex->Config(&host);
        returned = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(dialogThread, QApplication::instance()->thread());
    EXPECT_EQ(Configuration(), "[Pivdex]\nService1=BRAVO\n");
}

// Not shown: the file is read again, so an edit made behind the manager's
// back is what it opens next.
void ExpectNotShownAndReread(DialogFixture& fixture, pivdex_test::PivdexCopy& copy,
                             const pivdex_test::PivdexExports& pivdex, QWidget& host) {
    copy.WriteConfiguration("[Pivdex]\nService1=BRAVO\nService2=ALPHA\n");
    ModalDriver driver; // ends any window that would come up
    pivdex.Config(&host);
    EXPECT_EQ(driver.Unexpected(), 0) << "a dialog was shown";
    ASSERT_EQ(pivdex.Open(), 0);
    pivdex_test::SimulatorControl bravo = copy.Simulator("BRAVO");
    EXPECT_EQ(bravo.Record().opens, 1);
    (void)fixture;
}

TEST_F(PivdexConfigDialog, ADialogLibraryOthersMayWriteIsNotOpened) {
    Configure({"ALPHA", "BRAVO"});
    const fs::path library = copy.Folder() / PIVDEX_DIALOG_LIBRARY_FILE;
    ASSERT_EQ(::chmod(library.c_str(), 0775), 0);
    Load();
    ExpectNotShownAndReread(*this, copy, *pivdex, host);
}

TEST_F(PivdexConfigDialog, ADialogLibraryThatIsALinkIsNotOpened) {
    Configure({"ALPHA", "BRAVO"});
    const fs::path library = copy.Folder() / PIVDEX_DIALOG_LIBRARY_FILE;
    fs::rename(library, copy.Folder() / "elsewhere.so");
    fs::create_symlink(copy.Folder() / "elsewhere.so", library);
    Load();
    ExpectNotShownAndReread(*this, copy, *pivdex, host);
}

TEST_F(PivdexConfigDialog, WithoutADialogLibraryNothingIsShown) {
    Configure({"ALPHA", "BRAVO"});
    fs::remove(copy.Folder() / PIVDEX_DIALOG_LIBRARY_FILE);
    Load();
    ExpectNotShownAndReread(*this, copy, *pivdex, host);
}

} // namespace
} // namespace pivdex_dialogs_test
