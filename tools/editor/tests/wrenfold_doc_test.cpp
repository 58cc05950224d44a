// Script files and documents: the zero byte, empty and Windows-1252 files,
// the bounds of a hostile file, two windows on one text, recent files.
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"
#include "tools/editor/main_frame.h"
#include "tools/editor/script_file.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class WrenfoldDocTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    // Kept apart from SetUp so that a test can drop the application and start a new one on the
    // same registry folder, as a restart of the editor would.
    void Start() {
        app = std::make_unique<CWrenfoldApp>(RegistryStore(folder.Path("registry")));
        CWrenfoldApp::Questions questions;
        questions.saveChanges = [](const QString&) { return QMessageBox::No; };
        // Read when the question is asked, so a test sets saveName before it saves.
        questions.saveFileName = [this](const QString&) { return saveName; };
        questions.inform = [this](const QString& text) { informed << text; };
        app->SetQuestions(questions);
    }
    QString Path(const char* name) const { return QString::fromStdString(folder.Path(name)); }

    // Declared before app and so destroyed after it: the application's registry lies in this
    // folder.
    TempFolder folder;
    std::unique_ptr<CWrenfoldApp> app;
    QString saveName;
    QStringList informed;
};

TEST_F(WrenfoldDocTest, AZeroByteCutsTheTextAndTheUserIsToldWhatIsLost) {
    // The length is given because a plain literal would end at the zero byte. Six bytes of text,
    // the zero and five of junk make 12, so the cut takes 6, the number the message must name.
    WriteAll(folder.Path("zero.stscr"), std::string("a := 1\0junk!", 12));
    CWrenfoldDoc* doc = app->OpenDocument(Path("zero.stscr"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetText(), "a := 1");
    ASSERT_EQ(informed.size(), 1);
    EXPECT_TRUE(informed.front().contains("6 Bytes")) << informed.front().toStdString();
    saveName = Path("zero.stscr");
    ASSERT_TRUE(app->SaveDocument(*doc, false));
    EXPECT_EQ(ReadAll(folder.Path("zero.stscr")), "a := 1");
}

TEST_F(WrenfoldDocTest, AnEmptyWindowSavesZeroBytesAndTextsAreWrittenAsUtf8) {
    CWrenfoldDoc* doc = app->NewDocument();
    saveName = Path("empty.stscr");
    ASSERT_TRUE(app->SaveDocument(*doc, true));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("empty.stscr")));
    EXPECT_EQ(std::filesystem::file_size(folder.Path("empty.stscr")), 0U);

    // Windows-1252 bytes open as their characters and are saved as UTF-8.
    WriteAll(folder.Path("ansi.stscr"), "'Gr\xFC\xDF"
                                        "e \x80'");
    // The literal above is split because the hex escape of 0xDF would otherwise take the following
    // "e" as one more digit. Its bytes FC, DF and 80 do not form UTF-8 there, so the decoder falls
    // back to Windows-1252.
    CWrenfoldDoc* ansi = app->OpenDocument(Path("ansi.stscr"));
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(ansi->GetText(), QString::fromUtf8("'Grüße €'"));
    EXPECT_EQ(app->Frame().ResultText(), QString::fromUtf8("Grüße €"));
    saveName = Path("ansi.stscr");
    ASSERT_TRUE(app->SaveDocument(*ansi, false));
    EXPECT_EQ(ReadAll(folder.Path("ansi.stscr")), "'Grüße €'");
}

TEST_F(WrenfoldDocTest, HostileFilesAreRefusedWithAMessage) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Each file is one byte over its bound. The first is a single line and breaks both bounds, so
    // its message also shows that the file size is reported ahead of the line length.
    const Row rows[] = {
        {"big.stscr", std::string(kMaxScriptFileBytes + 1, 'x'), "größer als"},
        {"line.stscr", std::string(kMaxScriptLineBytes + 1, 'x'), "Zeile länger als"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        informed.clear();
        WriteAll(folder.Path(row.name), row.bytes);
        EXPECT_EQ(app->OpenDocument(Path(row.name)), nullptr);
        ASSERT_EQ(informed.size(), 1);
        EXPECT_TRUE(informed.front().contains(QString::fromUtf8(row.message)));
    }
    EXPECT_TRUE(app->Frame().Area().subWindowList().isEmpty()) << "nothing is left open";
    // Within the bounds a long line opens.
    WriteAll(folder.Path("long.stscr"), "'" + std::string(kMaxScriptLineBytes - 2, 'y') + "'");
    // The two quotes bring the line to exactly kMaxScriptLineBytes; one byte more is refused
    // above.
    EXPECT_NE(app->OpenDocument(Path("long.stscr")), nullptr);
}

TEST_F(WrenfoldDocTest, TwoWindowsShareOneTextAndSaveItOnce) {
    CWrenfoldDoc* doc = app->NewDocument();
    CWrenfoldView* first = doc->Views().front();
    first->SetText("n := n + 1; n");
    CWrenfoldView* second = app->NewWindow(*doc);
    EXPECT_EQ(second->GetText(), "n := n + 1; n");
    second->Edit().moveCursor(QTextCursor::End);
    // n is 6 after the last key, and 6 + 10 gives the 16 below. The two evaluations that end in a
    // dangling plus count too; without them the result would be 14.
    QTest::keyClicks(&second->Edit(), " + 10");
    EXPECT_EQ(first->GetText(), "n := n + 1; n + 10");
    // Its own store: 1 at opening, then one count per key of the five.
    EXPECT_EQ(second->ResultText(), "16");
    EXPECT_TRUE(doc->IsModified());
    saveName = Path("two.stscr");
    ASSERT_TRUE(app->SaveDocument(*doc, true));
    EXPECT_EQ(ReadAll(folder.Path("two.stscr")), "n := n + 1; n + 10");
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(WrenfoldDocTest, RecentFilesOutliveARestartNewestFirstFourAtMost) {
    // After "5" the list is 5, 4, 3, 2, as 1 has dropped out. Opening 2 again moves it to the
    // front instead of listing it twice, which gives 2, 5, 4, 3.
    for (const char* name : {"1.stscr", "2.stscr", "3.stscr", "4.stscr", "5.stscr", "2.stscr"}) {
        WriteAll(folder.Path(name), "1");
        ASSERT_NE(app->OpenDocument(Path(name)), nullptr);
    }
    // Ended before Start, whose assignment would otherwise construct the new application while the
    // old one still exists.
    app.reset();
    Start();
    EXPECT_EQ(app->RecentFiles(),
              QStringList({Path("2.stscr"), Path("5.stscr"), Path("4.stscr"), Path("3.stscr")}));
}

} // namespace
