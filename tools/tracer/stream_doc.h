// The stream document: a ring of fixed-width lines with one colour per line,
// written like a simple terminal (backspace, tab, line feed, carriage
// return), that can be frozen for reading while writing goes on, copied,
// saved and logged to a file while it is written. Its views learn what
// changed through hints. Only the GUI thread uses a document.
//
// Texts arrive as UTF-8 bytes; a byte that is not part of a valid UTF-8
// sequence stands for its Windows-1252 character. A cell holds one
// character, so columns count characters. Files are written in UTF-8 with
// CR LF line ends.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CStreamDoc {
public:
    // Hints: bits 0-7 the kind, 16-23 the end column, 24-31 the start column
    // of the changed part of the row.
    enum HintKind : std::uint32_t {
        kHintText = 0,      // text changed on the row
        kHintNewLine = 1,   // a line was added, the ring not full
        kHintRingMoved = 2, // a line was added and the ring moved on by one
        kHintRedraw = 3,    // redraw everything
    };
    static constexpr std::uint32_t kHintPaint = 0xFFFFFFFFu; // paint what is invalid now
    static constexpr std::uint32_t kHintFont = 0xFFFFFFFEu;  // the font changed
    [[nodiscard]] static constexpr std::uint32_t MakeHint(std::uint32_t kind, int start, int end) {
        return kind | (static_cast<std::uint32_t>(end & 0xFF) << 16) |
               (static_cast<std::uint32_t>(start & 0xFF) << 24);
    }

    // Line colour: bits 0-23 a colour 0x00BBGGRR; a marked line is drawn on
    // yellow, an inverted one in the window colour on its colour.
    static constexpr std::uint32_t kColorMarked = 0x40000000u;
    static constexpr std::uint32_t kColorInverted = 0x80000000u;

    class Observer {
    public:
        virtual ~Observer() = default;
        // `row`: the display row of the line the hint is about.
        virtual void OnDocumentUpdate(std::uint32_t hint, int row) = 0;
    };

    static constexpr int kDefaultLines = 2400;
    static constexpr int kDefaultWidth = 80;
    static constexpr std::size_t kMaxPendingLog = 10000;
    static constexpr std::uint32_t kSlowUpdateMs = 5000;

    explicit CStreamDoc(int lines = kDefaultLines, int width = kDefaultWidth);
    CStreamDoc(const CStreamDoc&) = delete;
    CStreamDoc& operator=(const CStreamDoc&) = delete;
    virtual ~CStreamDoc();

    void AddObserver(Observer* observer);
    void RemoveObserver(Observer* observer);

    // Writes the text at the current position, up to its first NUL.
    virtual void Write(std::string_view text);
    // printf-style: expanded first, then written.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetColor(std::uint32_t color);
    // Empties the ring; a width other than 0 becomes the new line width.
    void Reset(int width = 0);
    void SetFont(std::string name, int points);
    // True freezes the display (a fresh snapshot each time), false releases it.
    void Stop(bool stop);
    [[nodiscard]] bool IsStopped() const { return m_stopped; }
    [[nodiscard]] bool IsUpdating() const { return !m_stopped && m_slowUpdateCount == 0; }
    // 0 switches slow update off; the viewer uses 100.
    void SetSlowUpdate(int count);
    [[nodiscard]] int SlowUpdateCount() const { return m_slowUpdateCount; }

    // Starts, switches or (empty path) ends logging. False when the file
    // cannot be opened for writing; logging has then ended.
    bool SetLogFile(const std::string& path);
    [[nodiscard]] const std::string& LogFile() const { return m_logPath; }
    [[nodiscard]] std::size_t PendingLogSize() const { return m_pendingLog.size(); }

    // The rows from `from` (-1: the first) to `to` (-1: the last in use),
    // each followed by CR LF, in UTF-8: what Copy Screen and Copy Buffer put
    // on the clipboard.
    [[nodiscard]] std::string CopyText(int from, int to) const;
    // Every line from the first to the current one, each with CR LF, into
    // `path` (replaced). False when the file cannot be written.
    bool Serialize(const std::string& path) const;

    // What the views draw: the snapshot's rows while stopped.
    [[nodiscard]] std::u32string_view RowText(int row) const;
    [[nodiscard]] std::string RowUtf8(int row) const;
    [[nodiscard]] std::uint32_t RowColor(int row) const;
    [[nodiscard]] int LinesInUse() const;
    [[nodiscard]] int Lines() const { return m_lines; }
    [[nodiscard]] int Width() const { return m_width; }
    [[nodiscard]] int Column() const { return m_column; }
    [[nodiscard]] std::uint32_t CurrentColor() const { return m_color; }
    [[nodiscard]] const std::string& FontName() const { return m_fontName; }
    [[nodiscard]] int FontSize() const { return m_fontSize; }

protected:
    // After a new line has started.
    virtual void OnLineDone() {}
    // Before the first character of a line is stored.
    virtual void OnLineStart() {}
    // The display was released.
    virtual void OnReleased() {}

    // For the hooks: ring positions, the line at one, the colour for later
    // lines only (the current line keeps its own).
    [[nodiscard]] int CurrentRing() const { return m_current; }
    [[nodiscard]] int LastRow() const { return m_last; }
    [[nodiscard]] std::string RingUtf8(int ring) const;
    void MarkRing(int ring, std::uint32_t bits) { m_colors[std::size_t(ring)] |= bits; }
    void SetNextColor(std::uint32_t color) { m_color = color; }
    void Notify(std::uint32_t hint, int row);

private:
    void WriteCharacter(char32_t character);
    void NewLine();
    void CallLineStart();
    void StoreCharacter(char32_t character);
    void AppendLog(const std::string& text);
    void FinishedPart(std::uint32_t kind, int row);
    [[nodiscard]] int CurrentRow() const;
    [[nodiscard]] char32_t* LiveLine(int ring) {
        return &m_text[std::size_t(ring) * (m_width + 1)];
    }

    int m_lines;
    int m_width;
    std::vector<char32_t> m_text;
    std::vector<std::uint32_t> m_colors;
    std::vector<char32_t> m_snapText;
    std::vector<std::uint32_t> m_snapColors;
    int m_snapFirst = 0;
    int m_snapLast = 0;
    int m_first = 0;
    int m_current = 0;
    int m_column = 0;
    int m_last = 0;
    std::uint32_t m_color = 0;
    bool m_stopped = false;
    int m_slowUpdateCount = 0;
    int m_newLines = 0;
    std::uint32_t m_lastRedraw = 0;
    std::string m_fontName = "Courier";
    int m_fontSize = 10;
    bool m_lineStartGuard = false;
    std::string m_logPath;
    std::string m_pendingLog;
    std::string m_logText; // collected by the running Write
    int m_writeDepth = 0;  // a hook's Write inside a Write
    // The part of the current line changed by the running Write.
    int m_changedStart = -1;
    int m_changedEnd = -1;
    std::vector<Observer*> m_observers;
};
