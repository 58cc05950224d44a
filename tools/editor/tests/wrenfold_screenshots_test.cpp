// Screenshots of the main window to be looked at: the result bar with an
// evaluated script, and the OK/Cancel bar of a COM edit.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"
#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

TEST(WrenfoldScreenshots, TheFrameWithTheResultBarAndWithTheEditBar) {
    TempFolder folder;
    CWrenfoldApp app{RegistryStore(folder.Path("registry"))};
    app.Frame().resize(800, 500);
    app.Frame().show();
    CWrenfoldView* view = app.NewDocument()->Views().front();
    view->SetText("(* Pegel *)\nIF 16#FF > 10 THEN\n  x := LEN('Pegel hoch')\nEND_IF;\nx * 2");
    EXPECT_EQ(app.Frame().ResultText(), "20");
    QTest::qWait(20);
    EXPECT_FALSE(ScreenshotWriter::Write(app.Frame(), "wrenfold_result_bar").isEmpty());

    std::string returned;
    app.BeginComEdit("1 + (", [&](const std::string& text) { returned = text; });
    EXPECT_TRUE(app.Frame().IsEditBarVisible());
    EXPECT_TRUE(app.Frame().ResultText().startsWith("ERROR @"));
    QTest::qWait(20);
    EXPECT_FALSE(ScreenshotWriter::Write(app.Frame(), "wrenfold_edit_bar").isEmpty());
    app.Frame().OkButton().click();
    EXPECT_EQ(returned, "1 + (");
}

} // namespace
