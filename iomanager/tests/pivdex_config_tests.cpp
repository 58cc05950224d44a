// PivdexConfig in a program without Qt: the dialog library beside Pivdex is
// not opened (Qt never comes into the process), nothing is shown, and the
// configuration file is read again.
#include <dlfcn.h>

#include "iomanager/dialog_host.h"
#include "iomanager/tests/support/pivdex_fixture.h"

namespace pivdex_test {
namespace {

using PivdexConfigDialog = PivdexFixture;

TEST_F(PivdexConfigDialog, WithoutAQtApplicationNothingIsShownAndTheFileIsReread) {
    copy.AddFile(PIVDEX_DIALOG_LIBRARY_FILE, PIVDEX_DIALOGS_FILE);
    OpenTwoServices();
    copy.WriteConfiguration("[Pivdex]\nService1=BRAVO\nService2=ALPHA\n");
    pivdex->Config(nullptr);
    EXPECT_EQ(pivdex->State(), PIVDEX_STATE_READY);
    // Reopened on the file as it is now: BRAVO's four inputs come first.
    EXPECT_EQ(pivdex->GetInput(1), 201);
    EXPECT_EQ(pivdex->GetInput(4), 100);
    EXPECT_EQ(::dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

} // namespace
} // namespace pivdex_test
