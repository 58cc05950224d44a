// The script control's colouring read back from the lines' formats, the
// lines an edit recolours, the change signal and the keyboard rules.
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <cstring>
#include <gtest/gtest.h>

#include "widgets/syntax_colored_edit.h"

namespace {

// "k" keyword, "c" constant, "m" comment, "s" string, "n" number, "." plain:
// one letter per character of the line.
std::string ColoursOf(CSyntaxColoredEdit& edit, int lineNumber) {
    const QTextBlock block = edit.document()->findBlockByNumber(lineNumber);
    std::string colours(static_cast<std::size_t>(block.length() - 1), '.');
    const struct {
        CSyntaxColoredEdit::TokenKind kind;
        char letter;
    } kinds[] = {{CSyntaxColoredEdit::TokenKind::Keyword, 'k'},
                 {CSyntaxColoredEdit::TokenKind::Constant, 'c'},
                 {CSyntaxColoredEdit::TokenKind::Comment, 'm'},
                 {CSyntaxColoredEdit::TokenKind::String, 's'},
                 {CSyntaxColoredEdit::TokenKind::Number, 'n'}};
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        char letter = '?';
        for (const auto& kind : kinds) {
            const QTextCharFormat wanted = edit.FormatOf(kind.kind);
            if (range.format.foreground() == wanted.foreground() &&
                range.format.fontWeight() == wanted.fontWeight()) {
                letter = kind.letter;
                break;
            }
        }
        // Numbers and constants share navy: a navy word is a constant.
        for (int i = range.start; i < range.start + range.length; ++i) {
            colours[static_cast<std::size_t>(i)] = letter;
        }
    }
    return colours;
}

class SyntaxColoredEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        edit.Initialize();
        edit.SetNumberStyle(QColor(0, 0, 100), false); // tell numbers from constants in the letters
    }

    CSyntaxColoredEdit edit{nullptr, 1114};
};

TEST_F(SyntaxColoredEditTest, TokenRules) {
    struct Case {
        const char* line;
        const char* colours;
    };
    const Case cases[] = {
        {"IF x THEN (* note *) y := 'a' ; END_IF", "kk...kkkk.mmmmmmmmmm......sss...kkkkkk"},
        {"x := (* open", ".....mmmmmmm"}, // an open block comment: to its line's end
        {"a := (*) b",
         ".....mmm.."}, // the closer is looked for from the opener's second character on
        {"16#FF", "nnn.."},
        {"if x then", "........."}, // case counts by default
        {"x := FALSE; y := 1", ".....ccccc.......n"},
        {"s := 'open", ".....sssss"}, // an open string: to its line's end
        {"''''", "ssss"},
        {"LEN(x.y:z)", "kkk......."},
        {"IFX _IF IF.x", "............"}, // a word runs on over letters, digits and _.:[]!$@
        {"x12 FT_AllLines", "....ccccccccccc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        edit.setPlainText(QString::fromUtf8(c.line));
        EXPECT_EQ(ColoursOf(edit, 0), c.colours);
    }
}

TEST_F(SyntaxColoredEditTest, CommentsAndStringCharactersAsSet) {
    edit.SetLineComment(u'/', u'/');
    edit.SetBlockComment("/*", "*/");
    edit.SetStringChars("\"'");
    edit.setPlainText("x / y // IF\n\"a'b\" /* c */ IF");
    EXPECT_EQ(ColoursOf(edit, 0), "......mmmmm");
    EXPECT_EQ(ColoursOf(edit, 1), "sssss.mmmmmmm.kk");
    edit.SetLineComment(u'#');
    edit.ColorizeAll();
    EXPECT_EQ(ColoursOf(edit, 0), ".........kk");
}

TEST_F(SyntaxColoredEditTest, CaseInsensitiveMatchRewritesInTheListsSpelling) {
    edit.SetCaseSensitive(false);
    edit.setPlainText("if x then y := false; end_if");
    QSignalSpy changed(&edit, &CSyntaxColoredEdit::Changed);
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 0); // the rewrite belongs to the colouring
    EXPECT_EQ(edit.toPlainText(), "IF x THEN y := FALSE; END_IF");
    EXPECT_EQ(ColoursOf(edit, 0), "kk...kkkk......ccccc..kkkkkk");
    // The rewrite is one undo step; undoing it gives the typed spelling back.
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), "if x then y := false; end_if");
    edit.SetChangeCase(false);
    edit.setPlainText("then");
    QApplication::processEvents();
    EXPECT_EQ(edit.toPlainText(), "then");
    EXPECT_EQ(ColoursOf(edit, 0), "kkkk");
}

class SyntaxColoredEditTyping : public SyntaxColoredEditTest {
protected:
    void SetUp() override {
        SyntaxColoredEditTest::SetUp();
        QStringList lines;
        for (int i = 0; i < 50; ++i) {
            lines << QStringLiteral("x%1 := LEN('abc'); (* line %1 *)").arg(i);
        }
        edit.setPlainText(lines.join('\n'));
        // The emptied text's line, then every line once.
        EXPECT_EQ(edit.Coloring().TakeColouredLineCount(), 51);
        edit.resize(400, 300);
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
        (void)edit.Coloring().TakeColouredLineCount();
    }

    void PlaceCaret(int line, int column) {
        QTextCursor cursor(edit.document()->findBlockByNumber(line));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
        edit.setTextCursor(cursor);
    }
};

TEST_F(SyntaxColoredEditTyping, AKeystrokeRecoloursOnlyItsLine) {
    QSignalSpy changed(&edit, &CSyntaxColoredEdit::Changed);
    PlaceCaret(20, 0);
    QTest::keyClicks(&edit, "IF ");
    EXPECT_EQ(edit.Coloring().TakeColouredLineCount(), 3); // one line per keystroke
    EXPECT_EQ(ColoursOf(edit, 20).substr(0, 3), "kk.");
    EXPECT_EQ(changed.count(), 3);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.first().first().toInt(), 1114);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_LE(edit.Coloring().TakeColouredLineCount(), 2);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_LE(edit.Coloring().TakeColouredLineCount(), 1);
    edit.ColorizeAll();
    (void)edit.Coloring().TakeColouredLineCount();
    EXPECT_EQ(changed.count(), 5); // colouring is no change
}

TEST_F(SyntaxColoredEditTyping, PasteAndMoveRecolourTheirLines) {
    // A move by drag and drop: the comment taken from line 30 and put into
    // line 5 recolours those two lines (and, as after every removal, the
    // line after the first), not the ones between; one undo step.
    const QTextBlock from = edit.document()->findBlockByNumber(30);
    const int end = from.position() + from.length() - 1;
    edit.MoveText(end - 13, end, edit.document()->findBlockByNumber(5).position());
    EXPECT_EQ(edit.Coloring().TakeColouredLineCount(), 3);
    EXPECT_EQ(edit.textCursor().selectedText(), "(* line 30 *)");
    EXPECT_EQ(ColoursOf(edit, 5).substr(0, 13), "mmmmmmmmmmmmm");
    EXPECT_EQ(ColoursOf(edit, 30), ".......kkk.sssss...");
    edit.undo();
    EXPECT_EQ(edit.document()->findBlockByNumber(30).text(), "x30 := LEN('abc'); (* line 30 *)");
    EXPECT_EQ(edit.document()->findBlockByNumber(5).text(), "x5 := LEN('abc'); (* line 5 *)");
    (void)edit.Coloring().TakeColouredLineCount();
    // A paste over lines 10 and 11 recolours the pasted lines.
    QApplication::clipboard()->setText("(* a *)\nTRUE ");
    PlaceCaret(10, 0);
    edit.paste();
    EXPECT_LE(edit.Coloring().TakeColouredLineCount(), 2);
    EXPECT_EQ(ColoursOf(edit, 10).substr(0, 7), "mmmmmmm");
    EXPECT_EQ(ColoursOf(edit, 11).substr(0, 4), "cccc");
}

TEST_F(SyntaxColoredEditTyping, TabInsertsATab) {
    PlaceCaret(3, 0);
    QTest::keyClick(&edit, Qt::Key_Tab);
    EXPECT_TRUE(edit.document()->findBlockByNumber(3).text().startsWith('\t'));
    EXPECT_TRUE(edit.hasFocus() || !edit.isActiveWindow());
    EXPECT_DOUBLE_EQ(edit.tabStopDistance(), 0.2 * 96);
    EXPECT_EQ(edit.font().pointSize(), 10);
    EXPECT_TRUE(QFontInfo(edit.font()).fixedPitch());
}

TEST(SyntaxColoredEditSignal, ColouringAloneIsNoChange) {
    CSyntaxColoredEdit edit(nullptr, 7);
    QSignalSpy changed(&edit, &CSyntaxColoredEdit::Changed);
    QApplication::processEvents(); // the first colouring pass runs from the event loop
    edit.ColorizeAll();
    EXPECT_EQ(changed.count(), 0);
    edit.setPlainText("IF"); // the old text's removal, then the new text
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(SyntaxColoredEditTest, LongAndDegenerateTextsColourWithoutHanging) {
    edit.setPlainText(QString(1 << 20, u'\''));
    EXPECT_EQ(ColoursOf(edit, 0).find('.'), std::string::npos);
    QString words;
    while (words.size() < (1 << 20)) {
        words += "IF x1 'a' (* c *) 16#F ";
    }
    edit.setPlainText(words);
    EXPECT_EQ(ColoursOf(edit, 0).substr(0, 24), "kk....sss.mmmmmmm.nnn..k");
    edit.setPlainText(QString(1 << 20, u'('));
    EXPECT_EQ(ColoursOf(edit, 0).find('m'), std::string::npos);
}

TEST_F(SyntaxColoredEditTest, InitializeSetsTheScriptLanguage) {
    const char* keywords[] = {
        "MOD",      "NOT",      "AND",      "OR",         "XOR",       "VAR",      "EVAL",
        "CLRVAR",   "LEN",      "LEFT",     "RIGHT",      "CONCAT",    "FIND",     "MID",
        "FORMAT",   "GETCSV",   "REPLACE",  "REPLACEALL", "REGEXP",    "SEL",      "INILOOKUP",
        "INIWRITE", "QIMPULSE", "SHL",      "SHR",        "WAKEONLAN", "DBLOOKUP", "DBFIELD",
        "DBREAD",   "DBWRITE",  "DBUPDATE", "DBCOUNT",    "DBTABLE",   "DBXML",    "DBEXEC",
        "DBCLOSE",  "EXECUTE",  "IF",       "THEN",       "ELSIF",     "ELSE",     "END_IF",
        "DDE",      "DDEEXEC",  "OPC",      "SNMP",       "MIB2",      "PING",     "FILETEXT"};
    ASSERT_EQ(std::size(keywords), 49U);
    for (const char* keyword : keywords) {
        edit.setPlainText(keyword);
        EXPECT_EQ(ColoursOf(edit, 0), std::string(std::strlen(keyword), 'k')) << keyword;
    }
    for (const char* constant : {"TRUE", "FALSE", "FT_FirstLine", "FT_NoCrLf", "FT_AllLines"}) {
        edit.setPlainText(constant);
        EXPECT_EQ(ColoursOf(edit, 0), std::string(std::strlen(constant), 'c')) << constant;
    }
    edit.setPlainText(
        "MESSAGEBOX"); // the script module's table has it; the control's list does not
    EXPECT_EQ(ColoursOf(edit, 0), "..........");
    edit.ClearKeywords();
    edit.setPlainText("IF");
    EXPECT_EQ(ColoursOf(edit, 0), "..");
}

} // namespace
