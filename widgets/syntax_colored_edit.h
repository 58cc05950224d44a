// The script control of the cycle-program dialog and the script editor: a
// plain-text edit that colours comments, strings, numbers, keywords and
// constants as the user types. Every token ends at its line's end (an open
// block comment or string colours to its line's end only), so colouring
// works line by line: an edit recolours only the lines it touched, and a
// drag-and-drop move also the line the text came from.
#pragma once

#include <QColor>
#include <QHash>
#include <QPlainTextEdit>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

class CSyntaxColoredEdit;

// The colouring of one line, on the rules of the control that owns it.
class SyntaxColoring : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit SyntaxColoring(CSyntaxColoredEdit& edit);

    // Lines coloured since the count was last taken (for tests and benches).
    [[nodiscard]] int TakeColouredLineCount();

protected:
    void highlightBlock(const QString& text) override;

private:
    CSyntaxColoredEdit& m_edit;
    int m_colouredLines = 0;
};

class CSyntaxColoredEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    struct Style {
        QColor color;
        bool bold = false;
    };
    enum class TokenKind { Comment, Number, String, Keyword, Constant };
    struct Token {
        int start;
        int length;
        TokenKind kind;
    };
    // A matched word to be written in its list's spelling.
    struct Rewrite {
        int start;
        QString spelling;
    };

    explicit CSyntaxColoredEdit(QWidget* parent = nullptr, int controlId = 0);

    // The script language's keywords and constants, tab stops every 0.2
    // inch, a 10-point fixed-width font.
    void Initialize();

    void AddKeywords(const QString& words);
    void AddConstants(const QString& words);
    void ClearKeywords();
    void ClearConstants();
    void SetCaseSensitive(bool caseSensitive);
    void SetChangeCase(bool changeCase);
    // A first character of 0 turns line comments off; a second of 0 means
    // the first alone starts one.
    void SetLineComment(QChar first, QChar second = QChar());
    void SetBlockComment(const QString& opener, const QString& closer);
    void SetStringChars(const QString& characters);
    void SetCommentStyle(const QColor& color, bool bold);
    void SetNumberStyle(const QColor& color, bool bold);
    void SetStringStyle(const QColor& color, bool bold);
    void SetKeywordStyle(const QColor& color, bool bold);
    void SetConstantStyle(const QColor& color, bool bold);

    void ColorizeAll();
    // From the start of the line holding `from` to the end of the one holding `to`.
    void ColorizeLines(int from, int to);

    // Moves the text from start to end to the target position in two
    // changes (so only the two lines are recoloured) and one undo step;
    // the moved text is selected afterwards.
    void MoveText(int start, int end, int target);

    // The tokens of one line by the rules, in order.
    [[nodiscard]] std::vector<Token> Scan(const QString& line,
                                          std::vector<Rewrite>* rewrites) const;
    [[nodiscard]] QTextCharFormat FormatOf(TokenKind kind) const;
    [[nodiscard]] SyntaxColoring& Coloring() { return *m_coloring; }
    [[nodiscard]] int ControlId() const { return m_controlId; }

Q_SIGNALS:
    // After every change of the text that no colouring made: the control's id.
    void Changed(int controlId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A move inside the control by drag and drop goes through MoveText.
    void dropEvent(QDropEvent* event) override;

private:
    friend class SyntaxColoring;

    void RebuildMatch(const QString& list, QHash<QString, QString>& match) const;
    void QueueRewrites(const QTextBlock& block, std::vector<Rewrite> rewrites);
    void ApplyRewrites();
    void OnContentsChange(int position, int removed, int added);

    int m_controlId;
    bool m_caseSensitive = true;
    bool m_changeCase = true;
    QChar m_lineComment[2];
    QString m_blockOpener;
    QString m_blockCloser;
    QString m_stringChars;
    QString m_keywords;
    QString m_constants;
    // Matched form (lower-cased when case does not count) -> the list's spelling.
    QHash<QString, QString> m_keywordMatch;
    QHash<QString, QString> m_constantMatch;
    Style m_styles[5];
    bool m_colouring = false;
    struct PendingRewrite {
        int blockNumber;
        int revision;
        Rewrite rewrite;
    };
    std::vector<PendingRewrite> m_pendingRewrites;
    bool m_rewriteQueued = false;
    SyntaxColoring* m_coloring;
};
