// The stream document: writing like a terminal, the ring, stopping, slow
// update, logging, copying and saving; and its view's repaints and scrolls.
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "tools/tracer/stream_doc.h"
#include "tools/tracer/stream_view.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Keeps each hint in order of arrival. The low byte of a hint is its kind and the bits above are
// masked off before comparing. Values from kHintFont up are left out of the count, so that their
// low byte is not mistaken for a kind.
struct HintLog final : CStreamDoc::Observer {
    std::vector<std::pair<std::uint32_t, int>> hints;
    void OnDocumentUpdate(std::uint32_t hint, int row) override { hints.emplace_back(hint, row); }
    [[nodiscard]] int Count(std::uint32_t kind) const {
        int n = 0;
        for (const auto& [hint, row] : hints) {
            n += hint < CStreamDoc::kHintFont && (hint & 0xFF) == kind;
        }
        return n;
    }
};

// Takes in the row still open at the end, so a text that ends in LF yields a last "" here.
std::vector<std::string> Rows(const CStreamDoc& doc) {
    std::vector<std::string> rows;
    for (int row = 0; row < doc.LinesInUse(); ++row) {
        rows.push_back(doc.RowUtf8(row));
    }
    return rows;
}

// Each entry of writes is a Write call of its own, so a case can check that the position carries
// over between calls. The column is the one after the last call.
struct WriteCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> rows;
    int column;
};

} // namespace

TEST(StreamDoc, WritesLikeATerminal) {
    const std::string full(10, 'x');
    // The width W is 10 and tab stops lie 8 apart. "ab\tc" goes from column 2 to 8 with six
    // spaces, puts c there and ends at 9. A tab at column 9 stops at the edge, 10, instead of
    // going on to 16. A full row wraps only when the next letter comes, so an LF right after it
    // opens one row and not two.
    const WriteCase cases[] = {
        {"exactly W then LF: one full line, no empty one", {full + "\n"}, {full, ""}, 0},
        {"two letters, tab, letter: column 8", {"ab\tc"}, {"ab      c"}, 9},
        {"tab at column 7: one space", {"abcdefg\tz"}, {"abcdefg z"}, 9},
        {"tab at column W-1: one space", {"abcdefghi\t"}, {"abcdefghi "}, 10},
        {"CR puts the letter over the first", {"abc\rd"}, {"dbc"}, 1},
        {"letter and backspace on a new line", {"x\n", "y\b"}, {"x", " "}, 0},
        {"wrap past W", {full + "yz"}, {full, "yz"}, 2},
        {"bytes that are not UTF-8 are Windows-1252", {"\xE4\x80 \xC3\xA4"}, {"ä€ ä"}, 4},
        {"columns count characters", {"äöü\tx"}, {"äöü     x"}, 9},
        {"the NUL ends the text", {std::string("ab\0cd", 5)}, {"ab"}, 2},
    };
    for (const WriteCase& c : cases) {
        // A new document for each case keeps rows and column from leaking into the next. In the
        // Windows-1252 case E4 80 is no complete UTF-8 sequence, so the two bytes become two
        // characters, while C3 A4 is valid and becomes one: four columns with the space.
        CStreamDoc doc(50, 10);
        for (const std::string& text : c.writes) {
            doc.Write(text);
        }
        EXPECT_EQ(Rows(doc), c.rows) << c.name;
        EXPECT_EQ(doc.Column(), c.column) << c.name;
    }
}

// OnLineStart writes to the document itself, and that write must not call the hook again or it
// would recurse without end. The prefix takes part in the tab count: after "> " the column is 2,
// so the tab adds six spaces and "two" starts at column 8. Only lines ended by an LF count as
// done, hence 2 against 3 starts.
TEST(StreamDoc, TheLineStartHookIsGuarded) {
    struct Stamped : CStreamDoc {
        Stamped() : CStreamDoc(20, 40) {}
        int starts = 0;
        int done = 0;
        void OnLineStart() override {
            ++starts;
            Write("> ");
        }
        void OnLineDone() override { ++done; }
    } doc;
    doc.Write("one\n\ttwo\nthree");
    EXPECT_EQ(Rows(doc), (std::vector<std::string>{"> one", ">       two", "> three"}));
    EXPECT_EQ(doc.starts, 3);
    EXPECT_EQ(doc.done, 2);
}

TEST(StreamDoc, TheRingDropsItsOldestLines) {
    constexpr int kLines = 20;
    CStreamDoc doc(kLines, 16);
    HintLog log;
    doc.AddObserver(&log);
    for (int i = 0; i < kLines + 5; ++i) {
        doc.Printf("line %d\n", i);
    }
    doc.Write("last");
    EXPECT_EQ(doc.LinesInUse(), kLines);
    EXPECT_EQ(doc.RowUtf8(0), "line 6");
    EXPECT_EQ(doc.RowUtf8(kLines - 1), "last");
    EXPECT_EQ(log.Count(CStreamDoc::kHintNewLine), kLines - 1);
    EXPECT_EQ(log.Count(CStreamDoc::kHintRingMoved), 6);
    // The log is declared after the document and so is destroyed before it; it has to be taken off
    // first.
    doc.RemoveObserver(&log);
}

TEST(StreamDoc, ColoursBelongToWholeLines) {
    CStreamDoc doc(20, 20);
    doc.Write("abc");
    // A colour set in the middle of a row applies to the whole row once more text is written, so
    // "abc" changes too.
    doc.SetColor(0x0000FF);
    doc.Write("def\nnext");
    EXPECT_EQ(doc.RowColor(0), 0x0000FFu) << "recoloured from its start";
    EXPECT_EQ(doc.RowColor(1), 0x0000FFu) << "the current colour goes on";
    // Reset drops the text down to one empty row and also puts the current colour back to 0, while
    // a positive argument becomes the new width.
    doc.Reset(0);
    EXPECT_EQ(doc.RowColor(0), 0u);
    EXPECT_EQ(doc.CurrentColor(), 0u);
    EXPECT_EQ(doc.LinesInUse(), 1);
    doc.Reset(30);
    EXPECT_EQ(doc.Width(), 30);
}

TEST(StreamDoc, AStoppedDisplayKeepsItsSnapshot) {
    constexpr int kLines = 30;
    CStreamDoc doc(kLines, 16);
    for (int i = 0; i < kLines; ++i) {
        doc.Printf("old %d\n", i);
    }
    doc.Stop(true);
    // The arguments -1, -1 ask for the whole text instead of a range of rows.
    const std::string frozen = doc.CopyText(-1, -1);
    HintLog log;
    doc.AddObserver(&log);
    // 100 lines overwrite the ring of 30 more than three times, so an unchanged copy proves that
    // the text comes from a snapshot and not from the live rows.
    for (int i = 0; i < 100; ++i) {
        doc.Printf("new %d\n", i);
    }
    EXPECT_TRUE(log.hints.empty()) << "no redraw while stopped";
    EXPECT_EQ(doc.CopyText(-1, -1), frozen);
    EXPECT_FALSE(doc.IsUpdating());
    doc.Stop(false);
    // Lines written while stopped were still taken in. The last row is the empty one after the
    // final LF, so "new 99" is one above it.
    EXPECT_EQ(doc.RowUtf8(kLines - 2), "new 99");
    // Resuming tells observers about the font first and asks for the redraw second.
    ASSERT_GE(log.hints.size(), 2u);
    EXPECT_EQ(log.hints[0].first, CStreamDoc::kHintFont);
    EXPECT_EQ(log.hints[1].first & 0xFF, std::uint32_t(CStreamDoc::kHintRedraw));
    doc.RemoveObserver(&log);
}

TEST(StreamDoc, SlowUpdateRedrawsEveryHundredLinesOrFiveSeconds) {
    ManualClock clock;
    CStreamDoc doc(500, 16);
    doc.SetSlowUpdate(100);
    HintLog log;
    doc.AddObserver(&log);
    // 250 lines at one redraw per 100 give two, after 100 and 200; the other 50 wait. No row
    // reports its own change in this mode.
    for (int i = 0; i < 250; ++i) {
        doc.Write("x\n");
    }
    EXPECT_EQ(log.Count(CStreamDoc::kHintRedraw), 2);
    EXPECT_EQ(log.Count(CStreamDoc::kHintText) + log.Count(CStreamDoc::kHintNewLine), 0);
    // The clock is moved by hand to 1 ms past five seconds. "y" goes into the row the last LF has
    // already opened, so nothing is tested until the next LF starts another.
    clock.Advance(5001);
    doc.Write("y");
    EXPECT_EQ(log.Count(CStreamDoc::kHintRedraw), 2) << "tested only when a line starts";
    doc.Write("\n");
    EXPECT_EQ(log.Count(CStreamDoc::kHintRedraw), 3);
    doc.RemoveObserver(&log);
}

TEST(StreamDoc, LogsWithCrLfAndKeepsTextWhileTheFileIsLocked) {
    TempFolder folder;
    const std::string path = folder.Path("trace.log");
    const std::string aside = folder.Path("aside");
    CStreamDoc doc(50, 40);
    ASSERT_TRUE(doc.SetLogFile(path));
    doc.Write("first\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A folder in the file's place cannot be opened for writing, not even by root.
    std::filesystem::rename(path, aside);
    // A file held open would survive the rename, so the pending text below also shows that the log
    // is opened by its path for each append.
    std::filesystem::create_directory(path);
    doc.Write("second\n");
    doc.Write("third\n");
    EXPECT_GT(doc.PendingLogSize(), 0u);
    std::filesystem::remove(path);
    std::filesystem::rename(aside, path);
    // The kept lines go out before the new one, which preserves the order, and they are appended
    // to the file that already holds "first".
    doc.Write("fourth\n");
    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\nthird\r\nfourth\r\n");
    EXPECT_EQ(doc.PendingLogSize(), 0u);

    // A path that cannot be opened turns logging off; the former log file is not kept.
    EXPECT_FALSE(doc.SetLogFile(folder.Path("missing/trace.log")));
    EXPECT_TRUE(doc.LogFile().empty());
}

TEST(StreamDoc, LoggingThatCannotCatchUpEndsWithANoticeLine) {
    TempFolder folder;
    const std::string path = folder.Path("trace.log");
    CStreamDoc doc(200, 80);
    ASSERT_TRUE(doc.SetLogFile(path));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const std::string line(70, 'z');
    // Each line takes 72 bytes in the log with its CR LF, so at most 10800 bytes pile up before
    // the loop gives in. It ends early once the document has dropped the log file.
    for (int i = 0; i < 150 && !doc.LogFile().empty(); ++i) {
        doc.Write(line + "\n");
    }
    EXPECT_TRUE(doc.LogFile().empty());
    bool noticed = false;
    for (int row = 0; row < doc.LinesInUse(); ++row) {
        // Only the start is compared, since a long path may wrap the notice onto a further row.
        // The ring of 200 rows is larger than the 150 lines, so the notice cannot have been pushed
        // out.
        if (doc.RowUtf8(row).starts_with("CStreamDoc::AppendLog: logging to")) {
            noticed = true;
            EXPECT_EQ(doc.RowColor(row), CStreamDoc::kColorInverted | 0x0000FFu);
        }
    }
    EXPECT_TRUE(noticed);
    // Nothing of the old text goes into a later log file.
    std::filesystem::remove(path);
    const std::string later = folder.Path("later.log");
    ASSERT_TRUE(doc.SetLogFile(later));
    doc.Write("fresh\n");
    EXPECT_EQ(ReadFile(later), "fresh\r\n");
}

TEST(StreamDoc, SavesEveryLineWithCrLf) {
    TempFolder folder;
    CStreamDoc doc(50, 20);
    // The single byte FC is taken as Windows-1252 and stored as a character, so it leaves as
    // UTF-8, C3 BC. The open last line gets a CR LF as well.
    doc.Write("eins\nzwei\xFC\ndrei");
    ASSERT_TRUE(doc.Serialize(folder.Path("out.txt")));
    EXPECT_EQ(ReadFile(folder.Path("out.txt")), "eins\r\nzwei\xC3\xBC\r\ndrei\r\n");
    // The row range includes both ends, so 1, 1 is one row.
    EXPECT_EQ(doc.CopyText(1, 1), "zwei\xC3\xBC\r\n");
    EXPECT_FALSE(doc.Serialize(folder.Path("missing/out.txt")));
}

namespace {

// Gives each test a shown view on a document of 100 rows by 40 columns. The document is declared
// before the view because members are destroyed in reverse order, and the view must go first.
// Waiting for exposure and draining events gets the first full paint out of the way before a test
// measures anything.
class StreamView : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<CStreamView>(doc);
        view->resize(400, 10 * 20);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QApplication::processEvents();
    }
    CStreamDoc doc{100, 40};
    std::unique_ptr<CStreamView> view;
};

} // namespace

TEST_F(StreamView, RepaintsOnlyTheChangedPartOfARow) {
    doc.Write("hello");
    // The paint for "hello" must be over before the next write, or the two changes would merge and
    // the painted region would start at column 0.
    QApplication::processEvents();
    QApplication::processEvents();
    doc.Write(" world");
    QApplication::processEvents();
    const QRect painted = view->LastPaintedRegion().boundingRect();
    EXPECT_EQ(painted.height(), view->LineHeight());
    EXPECT_EQ(painted.left(), 5 * view->CharWidth());
    EXPECT_EQ(painted.width(), 6 * view->CharWidth());
}

TEST_F(StreamView, OneScrollUpdatePerBurstAndTheEndIsFollowed) {
    const int before = view->ScrollUpdates();
    for (int i = 0; i < 150; ++i) {
        doc.Printf("line %d\n", i);
    }
    QApplication::processEvents();
    // The 150 lines only mark the scroll bar as out of date; the update itself comes once, when
    // events are processed.
    EXPECT_EQ(view->ScrollUpdates(), before + 1);
    int first = 0;
    int last = 0;
    view->GetVisibleRows(first, last);
    EXPECT_EQ(last, doc.LinesInUse() - 1) << "the newest line at the bottom";
    EXPECT_EQ(doc.RowUtf8(last), "");
    EXPECT_EQ(doc.RowUtf8(last - 1), "line 149");

    // Copy Screen after more than L lines: exactly the visible lines.
    view->CopyScreen();
    std::string expected;
    for (int row = first; row <= last; ++row) {
        expected += doc.RowUtf8(row) + "\r\n";
    }
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
    view->CopyBuffer();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), doc.CopyText(-1, -1));
}

TEST_F(StreamView, KeysScrollOnlyWhereThereIsMore) {
    for (int i = 0; i < 60; ++i) {
        doc.Printf("line %d\n", i);
    }
    QApplication::processEvents();
    int first = 0;
    int last = 0;
    // After the burst the view stands at the end, so this first row is the top that the End key
    // must bring back later.
    view->GetVisibleRows(first, last);
    QTest::keyClick(view.get(), Qt::Key_Home);
    int top = 0;
    view->GetVisibleRows(top, last);
    EXPECT_EQ(top, 0);
    QTest::keyClick(view.get(), Qt::Key_Down);
    view->GetVisibleRows(top, last);
    EXPECT_EQ(top, 1);
    QTest::keyClick(view.get(), Qt::Key_End);
    view->GetVisibleRows(top, last);
    EXPECT_EQ(top, first);
    const int horizontal = 0;
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->horizontalScrollBar()->value(), horizontal) << "40 columns fit";
}

TEST_F(StreamView, AScreenshotOfColouredMarkedAndInvertedLines) {
    doc.SetColor(0x808080);
    doc.Write("<CR>[CR][LF]OK[CR][LF]\n");
    doc.SetColor(0xFF0000);
    doc.Write("modem: AT E1 V1 Q0\n");
    doc.SetColor(0x00FF00);
    doc.Write("protocol state: connected\n");
    doc.SetColor(CStreamDoc::kColorMarked | 0x000000);
    doc.Write("a marked line on yellow\n");
    // The low byte of a colour is red, so 0x0000FF is red and 0xFF0000 above is blue. The marked
    // and inverted flags are combined with the colour by OR.
    doc.SetColor(CStreamDoc::kColorInverted | 0x0000FF);
    doc.Write("an alarm, inverted red\n");
    doc.SetColor(0x000000);
    doc.Write("Umlaute \xE4\xF6\xFC and \xE2\x82\xAC keep their columns|\n");
    doc.Write("0123456789012345678901234567890123456|");
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(ScreenshotWriter::Write(*view, "maltrow_stream_view").isEmpty());
    // The samples lie at the left edge, one pixel below the top of rows 4 and 3, to hit the
    // background and not a letter.
    const QImage image = view->viewport()->grab().toImage();
    // The inverted line's background is its colour, the marked one's yellow.
    EXPECT_EQ(image.pixelColor(2, 4 * view->LineHeight() + 1), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(2, 3 * view->LineHeight() + 1), QColor(255, 255, 0));
}
