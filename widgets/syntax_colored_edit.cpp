// The script control's token rules and the Qt colouring that runs them one
// line at a time. Qt recolours the lines an edit touched (and, after a
// removal, the next line); a colouring pass is no change of the text.
#include "widgets/syntax_colored_edit.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {

// Cuts script text into comments, strings, numbers, keywords and constants and colours them. Qt
// hands each line to highlightBlock, which formats the tokens Scan finds and queues words whose
// case differs from their list; ApplyRewrites writes those back later, from the event loop. While
// m_colouring is set, OnContentsChange emits no Changed, so the control's own passes do not look
// like edits. The setters for rules and styles only store them, so lines already coloured keep
// their look until they are coloured again.
constexpr auto kScriptKeywords =
    " MOD NOT AND OR XOR VAR EVAL CLRVAR LEN LEFT RIGHT CONCAT FIND MID FORMAT GETCSV REPLACE "
    "REPLACEALL REGEXP SEL INILOOKUP INIWRITE QIMPULSE SHL SHR WAKEONLAN DBLOOKUP DBFIELD DBREAD "
    "DBWRITE DBUPDATE DBCOUNT DBTABLE DBXML DBEXEC DBCLOSE EXECUTE IF THEN ELSIF ELSE END_IF DDE "
    "DDEEXEC OPC SNMP MIB2 PING FILETEXT  ";
constexpr auto kScriptConstants = " TRUE FALSE FT_FirstLine FT_NoCrLf FT_AllLines ";

// ASCII digits only; QChar::isDigit would also accept the decimal digits of other scripts.
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool IsWordStart(QChar c) {
    return c.isLetter() || c == u'_';
}

bool IsWordPart(QChar c) {
    static constexpr char16_t kExtra[] = u"_.:[]!$@";
    if (c.isLetter() || IsDigit(c)) {
        return true;
    }
    for (char16_t extra : kExtra) {
        // The array includes the literal's closing null, which must not make a null character in
        // the text part of a word.
        if (extra != 0 && c == extra) {
            return true;
        }
    }
    return false;
}

bool StartsWithNoCase(const QString& text, int at, const QString& what) {
    return QStringView(text).mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0 &&
           at + what.size() <= text.size();
}

} // namespace

// The document becomes the parent and deletes this object, which is why the control holds only a
// plain pointer to it.
SyntaxColoring::SyntaxColoring(CSyntaxColoredEdit& edit)
    : QSyntaxHighlighter(edit.document()), m_edit(edit) {}

int SyntaxColoring::TakeColouredLineCount() {
    const int count = m_colouredLines;
    m_colouredLines = 0;
    return count;
}

// Sets no block state, so colouring one line never makes Qt carry on into the next.
void SyntaxColoring::highlightBlock(const QString& text) {
    ++m_colouredLines;
    std::vector<CSyntaxColoredEdit::Rewrite> rewrites;
    for (const CSyntaxColoredEdit::Token& token : m_edit.Scan(text, &rewrites)) {
        setFormat(token.start, token.length, m_edit.FormatOf(token.kind));
    }
    if (!rewrites.empty()) {
        m_edit.QueueRewrites(currentBlock(), std::move(rewrites));
    }
}

// Line comments start switched off, as m_lineComment holds two null characters. Matching starts
// case-sensitive, so no word is rewritten before SetCaseSensitive(false), although m_changeCase is
// already true.
CSyntaxColoredEdit::CSyntaxColoredEdit(QWidget* parent, int controlId)
    : QPlainTextEdit(parent), m_controlId(controlId), m_blockOpener("(*"), m_blockCloser("*)"),
      m_stringChars("'") {
    if (controlId != 0) {
        setObjectName(QStringLiteral("c%1").arg(controlId));
    }
    SetCommentStyle(QColor(0, 128, 0), false);
    SetNumberStyle(QColor(0, 0, 128), false);
    SetStringStyle(QColor(64, 64, 64), false);
    SetKeywordStyle(QColor(0, 0, 255), false);
    SetConstantStyle(QColor(0, 0, 128), false);
    // Text outside any token is black and not bold.
    QPalette colours = palette();
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Connected before the colouring exists, so that an edit is seen before
    // the colouring of its lines runs.
    connect(document(), &QTextDocument::contentsChange, this,
            &CSyntaxColoredEdit::OnContentsChange);
    m_coloring = new SyntaxColoring(*this);
}

void CSyntaxColoredEdit::Initialize() {
    AddKeywords(QString::fromLatin1(kScriptKeywords));
    AddConstants(QString::fromLatin1(kScriptConstants));
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    setFont(font);
    // The distance is in pixels: at 96 dots per inch a stop falls every 19.2.
    setTabStopDistance(0.2 * logicalDpiX());
}

void CSyntaxColoredEdit::RebuildMatch(const QString& list, QHash<QString, QString>& match) const {
    match.clear();
    for (const QString& word : list.split(u' ', Qt::SkipEmptyParts)) {
        const QString key = m_caseSensitive ? word : word.toLower();
        // The first spelling of a word wins. With case ignored, "Len LEN" leaves one entry, "len"
        // to "Len", and Scan then offers "Len" as the spelling to write.
        if (!match.contains(key)) {
            match.insert(key, word);
        }
    }
}

void CSyntaxColoredEdit::AddKeywords(const QString& words) {
    // Joined without a separator, so a list needs a blank at the seam: adding "IF" and then "THEN"
    // would give the single word "IFTHEN". The built-in lists begin and end with one.
    m_keywords += words;
    RebuildMatch(m_keywords, m_keywordMatch);
}

void CSyntaxColoredEdit::AddConstants(const QString& words) {
    m_constants += words;
    RebuildMatch(m_constants, m_constantMatch);
}

void CSyntaxColoredEdit::ClearKeywords() {
    // The raw list has to go as well, or the next AddKeywords or SetCaseSensitive would rebuild
    // the table with the old words.
    m_keywords.clear();
    m_keywordMatch.clear();
}

void CSyntaxColoredEdit::ClearConstants() {
    m_constants.clear();
    m_constantMatch.clear();
}

void CSyntaxColoredEdit::SetCaseSensitive(bool caseSensitive) {
    m_caseSensitive = caseSensitive;
    // The keys of both tables depend on the flag and must have the same form as the key Scan looks
    // up, so a change of the flag alone would make lookups miss.
    RebuildMatch(m_keywords, m_keywordMatch);
    RebuildMatch(m_constants, m_constantMatch);
}

void CSyntaxColoredEdit::SetChangeCase(bool changeCase) {
    m_changeCase = changeCase;
}

void CSyntaxColoredEdit::SetLineComment(QChar first, QChar second) {
    m_lineComment[0] = first;
    m_lineComment[1] = second;
}

void CSyntaxColoredEdit::SetBlockComment(const QString& opener, const QString& closer) {
    m_blockOpener = opener;
    m_blockCloser = closer;
}

void CSyntaxColoredEdit::SetStringChars(const QString& characters) {
    m_stringChars = characters;
}

void CSyntaxColoredEdit::SetCommentStyle(const QColor& color, bool bold) {
    m_styles[static_cast<int>(TokenKind::Comment)] = {color, bold};
}

void CSyntaxColoredEdit::SetNumberStyle(const QColor& color, bool bold) {
    m_styles[static_cast<int>(TokenKind::Number)] = {color, bold};
}

void CSyntaxColoredEdit::SetStringStyle(const QColor& color, bool bold) {
    m_styles[static_cast<int>(TokenKind::String)] = {color, bold};
}

void CSyntaxColoredEdit::SetKeywordStyle(const QColor& color, bool bold) {
    m_styles[static_cast<int>(TokenKind::Keyword)] = {color, bold};
}

void CSyntaxColoredEdit::SetConstantStyle(const QColor& color, bool bold) {
    m_styles[static_cast<int>(TokenKind::Constant)] = {color, bold};
}

QTextCharFormat CSyntaxColoredEdit::FormatOf(TokenKind kind) const {
    // The enum's value is the index, so a further TokenKind needs a larger m_styles.
    const Style& style = m_styles[static_cast<int>(kind)];
    QTextCharFormat format;
    format.setForeground(style.color);
    format.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
    return format;
}

// Tries the rules at each position in a fixed order: line comment, block comment, string, number,
// word. The first that fits takes its whole token and the scan goes on behind it, so a comment
// opener inside a string is not seen. With the built-in keywords, "IF x1 = 12 (* n *)" gives a
// keyword at 0 of length 2, a number at 8 of length 2 and a comment at 11 of length 7; "x1" is a
// word in no list and gives no token.
std::vector<CSyntaxColoredEdit::Token>
CSyntaxColoredEdit::Scan(const QString& line, std::vector<Rewrite>* rewrites) const {
    std::vector<Token> tokens;
    const int size = static_cast<int>(line.size());
    int i = 0;
    while (i < size) {
        const QChar c = line[i];
        if (!m_lineComment[0].isNull() && c == m_lineComment[0] &&
            (m_lineComment[1].isNull() || (i + 1 < size && line[i + 1] == m_lineComment[1]))) {
            tokens.push_back({i, size - i, TokenKind::Comment});
            break;
        }
        if (!m_blockOpener.isEmpty() && StartsWithNoCase(line, i, m_blockOpener)) {
            int end = size;
            // The search starts one character after the opener's first, so closer and opener may
            // overlap: in "(*)" the closer is found at 1 and the comment is three characters long.
            for (int j = i + 1; j < size; ++j) {
                if (!m_blockCloser.isEmpty() && StartsWithNoCase(line, j, m_blockCloser)) {
                    end = j + static_cast<int>(m_blockCloser.size());
                    break;
                }
            }
            tokens.push_back({i, end - i, TokenKind::Comment});
            i = end;
            continue;
        }
        if (m_stringChars.contains(c)) {
            // Only the character that opened the string closes it, and there is no escape: 'it''s'
            // becomes two strings that touch, 'it' and 's'.
            const auto close = line.indexOf(c, i + 1);
            const int end = close < 0 ? size : static_cast<int>(close) + 1;
            tokens.push_back({i, end - i, TokenKind::String});
            i = end;
            continue;
        }
        // A dot does not belong to a number, so "12.5" gives two tokens, 12 and 5. Digits within a
        // word never get here, as the word rule takes them along.
        if (IsDigit(c) || c == u'#') {
            int end = i + 1;
            while (end < size && (IsDigit(line[end]) || line[end] == u'#')) {
                ++end;
            }
            tokens.push_back({i, end - i, TokenKind::Number});
            i = end;
            continue;
        }
        if (IsWordStart(c)) {
            int end = i + 1;
            // Dots, colons and brackets extend a word, so "LEN.x" is looked up as a whole and does
            // not match LEN.
            while (end < size && IsWordPart(line[end])) {
                ++end;
            }
            const QString word = line.mid(i, end - i);
            const QString key = m_caseSensitive ? word : word.toLower();
            const QString* spelling = nullptr;
            // Keywords are looked up first, so a word in both lists is coloured as a keyword.
            if (auto found = m_keywordMatch.constFind(key); found != m_keywordMatch.cend()) {
                tokens.push_back({i, end - i, TokenKind::Keyword});
                spelling = &found.value();
            } else if (auto constant = m_constantMatch.constFind(key);
                       constant != m_constantMatch.cend()) {
                tokens.push_back({i, end - i, TokenKind::Constant});
                spelling = &constant.value();
            }
            // Only a spelling of equal length may be queued: ApplyRewrites replaces words by their
            // recorded start, and a change of length would shift the words after it on the line.
            // With case ignored and LEN in the list, a typed "len" is queued as "LEN".
            if (spelling && rewrites && !m_caseSensitive && m_changeCase && *spelling != word &&
                spelling->size() == word.size()) {
                rewrites->push_back({i, *spelling});
            }
            // Skips the word even when no list holds it; otherwise the IF at the end of "xIF"
            // would be coloured.
            i = end;
            continue;
        }
        ++i;
    }
    return tokens;
}

void CSyntaxColoredEdit::ColorizeAll() {
    // The earlier value is put back instead of false, so a call nested in another guarded pass
    // does not end that pass's guard.
    const bool wasColouring = m_colouring;
    m_colouring = true;
    m_coloring->rehighlight();
    m_colouring = wasColouring;
}

void CSyntaxColoredEdit::ColorizeLines(int from, int to) {
    const bool wasColouring = m_colouring;
    m_colouring = true;
    QTextBlock block = document()->findBlock(from);
    const QTextBlock last = document()->findBlock(to);
    while (block.isValid()) {
        m_coloring->rehighlightBlock(block);
        // If `to` lies past the text or on a line before `from`, no block equals last and
        // colouring runs on to the document's end.
        if (block == last) {
            break;
        }
        block = block.next();
    }
    m_colouring = wasColouring;
}

void CSyntaxColoredEdit::QueueRewrites(const QTextBlock& block, std::vector<Rewrite> rewrites) {
    for (Rewrite& rewrite : rewrites) {
        // The revision lets ApplyRewrites recognise a line that was edited in between, whose
        // recorded starts may no longer fit.
        m_pendingRewrites.push_back({block.blockNumber(), block.revision(), std::move(rewrite)});
    }
    // The text may not change inside Qt's colouring pass: the rewrite
    // follows right after it.
    if (!m_rewriteQueued) {
        // One queued call serves all the lines coloured before the event loop gets to it.
        m_rewriteQueued = true;
        QMetaObject::invokeMethod(this, &CSyntaxColoredEdit::ApplyRewrites, Qt::QueuedConnection);
    }
}

void CSyntaxColoredEdit::ApplyRewrites() {
    m_rewriteQueued = false;
    std::vector<PendingRewrite> pending;
    // Takes the list out first, since writing below recolours lines and that may queue new
    // entries. With m_rewriteQueued already cleared, those get a call of their own.
    pending.swap(m_pendingRewrites);
    const bool wasColouring = m_colouring;
    m_colouring = true;
    // Lines changed since they were coloured have been coloured again; the
    // others are checked before any is written, since a rewrite changes
    // its line's revision. A rewrite keeps the word's length.
    std::vector<PendingRewrite> valid;
    for (const PendingRewrite& entry : pending) {
        const QTextBlock block = document()->findBlockByNumber(entry.blockNumber);
        if (block.isValid() && block.revision() == entry.revision) {
            valid.push_back(entry);
        }
    }
    QTextCursor cursor(document());
    // Makes all the rewrites a single undo step.
    cursor.beginEditBlock();
    for (const PendingRewrite& entry : valid) {
        const int start =
            document()->findBlockByNumber(entry.blockNumber).position() + entry.rewrite.start;
        cursor.setPosition(start);
        cursor.setPosition(start + static_cast<int>(entry.rewrite.spelling.size()),
                           QTextCursor::KeepAnchor);
        cursor.insertText(entry.rewrite.spelling);
    }
    cursor.endEditBlock();
    // Must come after endEditBlock, which is when the document reports the change; earlier, the
    // rewrite would be emitted as Changed.
    m_colouring = wasColouring;
}

void CSyntaxColoredEdit::OnContentsChange(int /*position*/, int removed, int added) {
    if (m_colouring || (removed == 0 && added == 0)) {
        return;
    }
    emit Changed(m_controlId);
}

void CSyntaxColoredEdit::keyPressEvent(QKeyEvent* event) {
    // A plain Tab replaces any selection with a tab character; with Ctrl held the key goes to the
    // base class.
    if (event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ControlModifier)) {
        textCursor().insertText(QStringLiteral("\t"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CSyntaxColoredEdit::MoveText(int start, int end, int target) {
    // A target inside the text to be moved, or at either of its ends, would change nothing.
    if (start >= end || (target >= start && target <= end)) {
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Gives line breaks as newlines, where selectedText() would give Unicode paragraph separators.
    const QString moved = cursor.selection().toPlainText();
    // Two edits, each announced on its own: one edit block around both
    // would announce every line between them as changed.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.endEditBlock();
    // The target was counted before the removal: moving 2 to 5 to target 9 inserts at 6, as three
    // characters before it are gone.
    const int insertAt = target > end ? target - (end - start) : target;
    cursor.setPosition(insertAt);
    // Joins the insertion to the removal, so one undo takes back both.
    cursor.joinPreviousEditBlock();
    cursor.insertText(moved);
    cursor.endEditBlock();
    cursor.setPosition(insertAt);
    cursor.setPosition(insertAt + static_cast<int>(moved.size()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void CSyntaxColoredEdit::dropEvent(QDropEvent* event) {
    const QTextCursor selection = textCursor();
    if (event->source() != this || event->dropAction() != Qt::MoveAction ||
        !selection.hasSelection() || !event->mimeData()->hasText()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    // Taken before MoveText changes anything, since its target counts positions with the selection
    // still in place.
    const int target = cursorForPosition(event->position().toPoint()).position();
    if (target >= selection.selectionStart() && target <= selection.selectionEnd()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    MoveText(selection.selectionStart(), selection.selectionEnd(), target);
    event->acceptProposedAction();
}
