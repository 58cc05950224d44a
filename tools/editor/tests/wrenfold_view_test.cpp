// The editor's views typed into with Qt Test: live evaluation, the result
// bar, the error position, cyclic calculation and the editor mode, which
// reads but never acts outside the view's own variables.
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"
#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

namespace {

class WrenfoldViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<CWrenfoldApp>(RegistryStore(folder.Path("registry")));
        CWrenfoldApp::Questions questions;
        questions.saveChanges = [](const QString&) { return QMessageBox::No; };
        // While saveName is empty the app takes the answer as a cancelled file dialog. Messages
        // are collected in informed and open no box.
        questions.saveFileName = [this](const QString&) { return saveName; };
        questions.inform = [this](const QString& text) { informed << text; };
        app->SetQuestions(questions);
        app->Frame().show();
    }
    CWrenfoldView* NewView() {
        CWrenfoldDoc* doc = app->NewDocument();
        return doc->Views().front();
    }
    // Sends the text as single key events, so the view evaluates each prefix on the way to the
    // full script.
    void Type(CWrenfoldView* view, const QString& text) {
        view->Edit().setFocus();
        QTest::keyClicks(&view->Edit(), text);
    }

    TempFolder folder;
    std::unique_ptr<CWrenfoldApp> app;
    QString saveName;
    QStringList informed;
};

TEST_F(WrenfoldViewTest, TheResultBarFollowsTheTextAsItIsTyped) {
    struct Row {
        const char* script;
        const char* result;
        const char* error; // start of "Fehler"
        bool errorPosition;
    };
    // An incomplete script reports in the result bar and has a position to jump to. A refused
    // action leaves the result empty, is named in the error text and offers no position.
    const Row rows[] = {
        {"", "", "", false},
        {"1+2", "3", "", false},
        {"'abc'", "abc", "", false},
        {"''", "", "", false},
        {"1+", "ERROR @", "", true},
        {"DDE('srv','t','i') := 5", "", "Im nebenwirkungsfreien Modus nicht erlaubt: DDE", false},
        {"EXECUTE('/bin/true')", "", "Im nebenwirkungsfreien Modus nicht erlaubt: EXECUTE", false},
        {"MESSAGEBOX('x', 0)", "", "Im nebenwirkungsfreien Modus nicht erlaubt: MESSAGEBOX", false},
        {"DBEXEC(1, 'DELETE FROM t')", "", "Im nebenwirkungsfreien Modus nicht erlaubt: DBEXEC",
         false},
        {"DDEEXEC('srv','t','cmd')", "", "Im nebenwirkungsfreien Modus nicht erlaubt: DDEEXEC",
         false},
        {"INIWRITE('/tmp/x.ini','s','k','v')", "",
         "Im nebenwirkungsfreien Modus nicht erlaubt: INIWRITE", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        CWrenfoldView* view = NewView();
        Type(view, row.script);
        EXPECT_TRUE(app->Frame().ResultText().startsWith(row.result))
            << app->Frame().ResultText().toStdString();
        // startsWith accepts any text when the expected prefix is empty, so an empty expectation
        // also needs the exact comparison.
        if (*row.result == '\0') {
            EXPECT_EQ(app->Frame().ResultText(), "");
        }
        EXPECT_TRUE(app->Frame().ErrorText().startsWith(QString::fromUtf8(row.error)))
            << app->Frame().ErrorText().toStdString();
        // For a row with an error position the error text is left open; only rows that expect no
        // error at all must show none.
        if (*row.error == '\0' && !row.errorPosition) {
            EXPECT_EQ(app->Frame().ErrorText(), "");
        }
        EXPECT_EQ(view->CanGoToError(), row.errorPosition);
        EXPECT_EQ(app->Frame().Action("goToError")->isEnabled(), row.errorPosition);
        // This deletes the view, so the pointer must not be used afterwards; the next row makes
        // its own document.
        app->CloseDocument(view->Document());
    }
}

TEST_F(WrenfoldViewTest, F4PutsTheCaretAtTheErrorAndACorrectionClearsIt) {
    CWrenfoldView* view = NewView();
    Type(view, "1 + (2 * ");
    // Position 0 means that there is no error, so a real error has to be above it.
    ASSERT_GT(view->GetErrorPosition(), 0);
    EXPECT_EQ(app->Frame().ResultText(), QString("ERROR @%1").arg(view->GetErrorPosition()));
    view->Edit().moveCursor(QTextCursor::Start);
    QAction* goToError = app->Frame().Action("goToError");
    EXPECT_EQ(goToError->shortcut(), QKeySequence(Qt::Key_F4));
    goToError->trigger();
    // The error can be reported behind the last character when the script breaks off, so the
    // expected caret is limited to the text length. The text has 9 characters with its last space;
    // a position of 10 would put the caret at 9.
    EXPECT_EQ(view->Edit().textCursor().position(),
              std::min<int>(view->GetErrorPosition(), view->GetText().size()));
    // Keys go in at the caret, so it returns to the end first. The script then reads 1 + (2 * 3),
    // which is 7.
    view->Edit().moveCursor(QTextCursor::End);
    Type(view, "3)");
    EXPECT_EQ(view->GetErrorPosition(), 0);
    EXPECT_EQ(app->Frame().ResultText(), "7");
    EXPECT_FALSE(app->Frame().Action("goToError")->isEnabled());
}

TEST_F(WrenfoldViewTest, AnAssignmentCountsAtEveryKeystrokeAndANewWindowStartsAgain) {
    CWrenfoldView* view = NewView();
    // A view keeps its variables from one evaluation to the next. SetText runs the script once and
    // n becomes 1; each typed space runs it again, giving 2 and 3. The second view has a store of
    // its own and begins at 1.
    view->SetText("n := n + 1; n");
    EXPECT_EQ(app->Frame().ResultText(), "1");
    view->Edit().moveCursor(QTextCursor::End);
    Type(view, " ");
    EXPECT_EQ(app->Frame().ResultText(), "2");
    Type(view, " ");
    EXPECT_EQ(app->Frame().ResultText(), "3");
    CWrenfoldView* other = NewView();
    other->SetText("n := n + 1; n");
    EXPECT_EQ(app->Frame().ResultText(), "1");
}

TEST_F(WrenfoldViewTest, CyclicCalculationStopsWithTheHiddenBarAndResumes) {
    CWrenfoldView* view = NewView();
    // The script counts its own evaluations: SetText makes it 1, ticking the box adds none, and
    // the first tick makes it 2.
    view->SetText("c := c + 1; c");
    CMainFrame& frame = app->Frame();
    frame.CyclicBox().click();
    ASSERT_TRUE(view->IsCyclic());
    ASSERT_TRUE(view->IsTimerRunning());
    view->OnCyclicTimer();
    EXPECT_EQ(frame.ResultText(), "2");
    EXPECT_TRUE(view->IsTimerRunning());

    frame.OnToggleResultBar(); // hidden: the pending tick still evaluates once
    EXPECT_FALSE(view->IsCyclic());
    view->OnCyclicTimer();
    EXPECT_EQ(view->ResultText(), "3");
    EXPECT_FALSE(view->IsTimerRunning());
    // Once the timer has stopped, a further tick evaluates nothing and the count stays at 3.
    view->OnCyclicTimer();
    EXPECT_EQ(view->ResultText(), "3");

    frame.OnToggleResultBar(); // shown, the box still ticked
    EXPECT_TRUE(view->IsCyclic());
    EXPECT_TRUE(view->IsTimerRunning());
    // The store survived the hiding, so the count goes on from 3 to 4.
    view->OnCyclicTimer();
    EXPECT_EQ(frame.ResultText(), "4");
}

TEST_F(WrenfoldViewTest, EveryChildWindowIsMaximised) {
    NewView();
    // The first window is deliberately taken out of the maximised state. Opening the second and
    // switching back must each maximise the window that becomes active; the loop checks no
    // inactive window.
    app->Frame().Area().activeSubWindow()->showNormal();
    NewView();
    for (QMdiSubWindow* child : app->Frame().Area().subWindowList()) {
        if (child == app->Frame().Area().activeSubWindow()) {
            EXPECT_TRUE(child->isMaximized());
        }
    }
    app->Frame().Area().activatePreviousSubWindow();
    EXPECT_TRUE(app->Frame().Area().activeSubWindow()->isMaximized());
}

} // namespace
