/*
 * Decodes incoming bytes and lays the characters out in a ring of fixed-width lines, telling the
 * observers through hints which part of which row changed. Write passes each character to
 * WriteCharacter, which stores or interprets it, and NewLine moves the ring on. Display rows count
 * from the oldest line, while m_first and m_current are ring positions. Hooks at a line's start
 * and end may write again; that text joins the running Write. Stop copies the ring, and the row
 * readers use the copy until the release. Log text waits in memory while its file cannot be
 * written, up to a limit that ends logging.
 */
#include "tools/tracer/stream_doc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/text_encoding.h"
#include "platform/tick_count.h"

namespace {

// The character at `pos`: a valid UTF-8 sequence, else the one byte as
// its Windows-1252 character.
char32_t NextCharacter(std::string_view text, std::size_t& pos) {
    // C0, C1 and F5 upwards set no count, because they cannot begin a valid sequence; they are
    // read as single bytes below.
    const auto lead = static_cast<unsigned char>(text[pos]);
    int count = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        value = lead & 0x07;
    }
    // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9. No state is
    // kept between calls, so a character split over two Writes is read as single bytes.
    if (count > 0) {
        bool valid = true;
        for (int i = 1; valid && i <= count; ++i) {
            if (pos + i >= text.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[pos + i]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                value = (value << 6) | (next & 0x3F);
            }
        }
        // E0 80 80 would decode to 0, which as a cell would end its row early in RowText. Two-byte
        // forms need no such test, since their lead starts at C2.
        const bool overlong = (count == 2 && value < 0x800) || (count == 3 && value < 0x10000);
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        if (valid && !overlong && !surrogate && value <= 0x10FFFF) {
            pos += count + 1;
            return value;
        }
    }
    // Only the lead is used up after a failed sequence, so a valid character right behind it is
    // still found.
    ++pos;
    return lead < 0x80 ? char32_t(lead) : platform::Windows1252ToUnicode(lead);
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    // write may take fewer bytes than offered; the loop goes on with the rest.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    ::close(fd);
    return ok;
}

} // namespace

// At least two lines, so that a finished line has a place beside the current one. The width stops
// at 255 because a hint has eight bits for a column, and at 1 because Reset takes 0 as "keep the
// width".
CStreamDoc::CStreamDoc(int lines, int width) : m_lines(std::max(lines, 2)), m_width(0) {
    Reset(std::clamp(width, 1, 255));
    m_lastRedraw = platform::GetTickCount();
}

CStreamDoc::~CStreamDoc() = default;

void CStreamDoc::AddObserver(Observer* observer) {
    m_observers.push_back(observer);
}

void CStreamDoc::RemoveObserver(Observer* observer) {
    std::erase(m_observers, observer);
}

void CStreamDoc::Notify(std::uint32_t hint, int row) {
    // Goes over a copy of the list, so an observer may add or remove itself in its callback
    // without disturbing the loop.
    for (Observer* observer : std::vector<Observer*>(m_observers)) {
        observer->OnDocumentUpdate(hint, row);
    }
}

int CStreamDoc::CurrentRow() const {
    // Adding m_lines keeps the difference from going negative: with 10 lines, m_first 5 and
    // m_current 2, the row is (2 - 5 + 10) % 10 = 7.
    return (m_current - m_first + m_lines) % m_lines;
}

void CStreamDoc::Write(std::string_view text) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    if (m_writeDepth > 0) {
        // From a hook: part of the running Write, which logs and notifies.
        ++m_writeDepth;
        for (std::size_t pos = 0; pos < text.size();) {
            WriteCharacter(NextCharacter(text, pos));
        }
        --m_writeDepth;
        return;
    }
    m_logText.clear();
    // -1 means nothing has changed on the current line. NewLine reports each finished line itself,
    // so the range left at the end concerns the last line only.
    m_changedStart = m_changedEnd = -1;
    ++m_writeDepth;
    for (std::size_t pos = 0; pos < text.size();) {
        WriteCharacter(NextCharacter(text, pos));
    }
    --m_writeDepth;
    if (!m_logPath.empty()) {
        std::string log;
        // Moved out first, because AppendLog may write a notice through Write, which clears
        // m_logText.
        log.swap(m_logText);
        AppendLog(log);
    }
    m_logText.clear();
    if (IsUpdating() && m_changedStart >= 0) {
        Notify(MakeHint(kHintText, m_changedStart, m_changedEnd), CurrentRow());
    }
    m_changedStart = m_changedEnd = -1;
}

void CStreamDoc::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The first vsnprintf only measures and uses up its argument list, so the second one needs a
    // list of its own.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(std::size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(std::size_t(length));
    }
    va_end(arguments);
    Write(text);
}

void CStreamDoc::WriteCharacter(char32_t character) {
    // The wrap waits for the next character: 80 characters fill a line of width 80 without
    // starting another. A line feed arriving then is satisfied by this one new line and leaves no
    // empty line behind.
    if (m_column >= m_width) {
        NewLine();
        if (character == U'\n') {
            return;
        }
    }
    m_last = std::max(m_last, CurrentRow());
    auto changed = [this](int start, int end) {
        m_changedStart = m_changedStart < 0 ? start : std::min(m_changedStart, start);
        m_changedEnd = std::max(m_changedEnd, end);
    };
    switch (character) {
    case U'\b':
        // At column 0 a backspace does nothing; it does not go back to the line before.
        if (m_column > 0) {
            --m_column;
            LiveLine(m_current)[m_column] = U' ';
            changed(m_column, m_column + 1);
        }
        break;
    case U'\t': {
        CallLineStart();
        // Worked out after the hook, which may have moved the column. Column 5 goes to 8 and
        // column 8 to 16; in a line of width 76, column 75 stops at 76 instead of 80.
        const int stop = std::min((m_column / 8 + 1) * 8, m_width);
        const int start = m_column;
        while (m_column < stop) {
            LiveLine(m_current)[m_column++] = U' ';
            m_logText += ' ';
        }
        changed(start, m_column);
        break;
    }
    case U'\n':
        // Logged before NewLine, whose OnLineDone hook may write text that belongs after this line
        // end.
        m_logText += '\n';
        NewLine();
        break;
    case U'\r':
        // The cells stay as they are until overwritten, so CR LF keeps the line's text.
        m_column = 0;
        changed(0, 0);
        break;
    default:
        CallLineStart();
        StoreCharacter(character);
        break;
    }
}

void CStreamDoc::CallLineStart() {
    // The hook's own Write also starts at column 0 and would call the hook again without end if
    // the guard were not set.
    if (m_column == 0 && !m_lineStartGuard) {
        m_lineStartGuard = true;
        OnLineStart();
        m_lineStartGuard = false;
    }
}

void CStreamDoc::StoreCharacter(char32_t character) {
    // The hook may have written; a full line then wraps first.
    if (m_column >= m_width) {
        NewLine();
    }
    LiveLine(m_current)[m_column] = character;
    m_changedStart = m_changedStart < 0 ? m_column : std::min(m_changedStart, m_column);
    ++m_column;
    m_changedEnd = std::max(m_changedEnd, m_column);
    platform::AppendUtf8(m_logText, character);
}

// Reports the finished line and forgets its range, which must not be carried over to the next
// line. With nothing changed the hint has columns 0 to 0, which CStreamView takes as the whole
// row.
void CStreamDoc::FinishedPart(std::uint32_t kind, int row) {
    if (IsUpdating()) {
        const int start = m_changedStart < 0 ? 0 : m_changedStart;
        const int end = m_changedStart < 0 ? 0 : m_changedEnd;
        Notify(MakeHint(kind, start, end), row);
    }
    m_changedStart = m_changedEnd = -1;
}

void CStreamDoc::NewLine() {
    const int finishedRow = CurrentRow();
    m_current = (m_current + 1) % m_lines;
    // The ring is full: the oldest line gives up its place. With 3 lines, m_first 0 and m_current
    // 2, both become 1 and 0, and the line finished on row 2 is now row 1.
    if (m_current == m_first) {
        m_first = (m_first + 1) % m_lines;
        // The finished line moved up by one row with the ring.
        FinishedPart(kHintRingMoved, std::max(finishedRow - 1, 0));
    } else {
        // Sent before m_last counts the new line and before its cells are cleared, so an observer
        // should read the rows later, as CStreamView does in its queued update.
        FinishedPart(kHintNewLine, finishedRow);
        m_last = std::min(m_last + 1, m_lines - 1);
    }
    // The place may still hold the oldest line. The fill includes the extra cell that ends a full
    // row, and the colour set next drops any mark of the old line.
    std::fill_n(LiveLine(m_current), m_width + 1, U'\0');
    m_colors[std::size_t(m_current)] = m_color;
    m_column = 0;
    if (m_slowUpdateCount > 0) {
        ++m_newLines;
        const std::uint32_t now = platform::GetTickCount();
        // A redraw comes after the set number of lines or after kSlowUpdateMs, whichever is first,
        // and is checked only when a line starts. The unsigned difference stays right when the
        // tick count wraps.
        if (m_newLines >= m_slowUpdateCount || now - m_lastRedraw > kSlowUpdateMs) {
            if (!m_stopped) {
                Notify(MakeHint(kHintRedraw, 0, m_width), m_last);
            }
            m_newLines = 0;
            m_lastRedraw = now;
        }
    }
    // Last, when the new line is cleared and coloured, so the hook may write to it.
    OnLineDone();
}

void CStreamDoc::SetColor(std::uint32_t color) {
    m_color = color;
    m_colors[std::size_t(m_current)] = color;
    if (IsUpdating()) {
        Notify(MakeHint(kHintText, 0, m_width), CurrentRow());
    }
}

void CStreamDoc::Reset(int width) {
    if (width != 0) {
        m_width = std::clamp(width, 1, 255);
        // The snapshot is resized too, because RowText uses m_width as the line step for both
        // buffers. With width 0 the snapshot is left alone and a frozen display keeps its rows.
        const std::size_t size = std::size_t(m_lines) * (m_width + 1);
        m_text.assign(size, U'\0');
        m_snapText.assign(size, U'\0');
        m_colors.assign(std::size_t(m_lines), 0);
        m_snapColors.assign(std::size_t(m_lines), 0);
    } else {
        std::fill(m_text.begin(), m_text.end(), U'\0');
        std::fill(m_colors.begin(), m_colors.end(), 0);
    }
    m_color = 0;
    m_first = m_current = m_last = m_column = 0;
    m_newLines = 0;
    if (!m_stopped) {
        Notify(MakeHint(kHintRedraw, 0, m_width), 0);
    }
}

void CStreamDoc::SetFont(std::string name, int points) {
    m_fontName = name.substr(0, 31);
    m_fontSize = points;
    if (IsUpdating()) {
        Notify(kHintFont, 0);
    }
}

void CStreamDoc::Stop(bool stop) {
    if (stop) {
        m_snapText = m_text;
        m_snapColors = m_colors;
        // The ring positions belong to the copy: rows are counted from m_snapFirst while the live
        // ring moves on.
        m_snapFirst = m_first;
        m_snapLast = m_last;
        m_stopped = true;
        return;
    }
    m_stopped = false;
    OnReleased();
    // SetFont sends no hint while the display is stopped, so a font chosen meanwhile is taken over
    // here.
    Notify(kHintFont, 0);
    Notify(MakeHint(kHintRedraw, 0, m_width), m_last + 1);
}

void CStreamDoc::SetSlowUpdate(int count) {
    m_slowUpdateCount = std::max(count, 0);
    m_newLines = 0;
    // The hints of single changes were held back during slow update; one redraw makes up for them.
    if (m_slowUpdateCount == 0 && !m_stopped) {
        Notify(MakeHint(kHintRedraw, 0, m_width), m_last);
    }
}

bool CStreamDoc::SetLogFile(const std::string& path) {
    if (!m_logText.empty() && !m_logPath.empty() && path != m_logPath) {
        // What the running Write has collected belongs to the earlier file.
        std::string log;
        log.swap(m_logText);
        AppendLog(log);
    }
    if (!path.empty()) {
        // Opened only to find out whether the file can be written. AppendToFile opens it anew for
        // each block, so no descriptor stays open.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_logPath.clear();
            m_pendingLog.clear();
            return false;
        }
        ::close(fd);
    }
    if (path != m_logPath) {
        // Nothing of an earlier file goes into a later one.
        m_pendingLog.clear();
    }
    m_logPath = path;
    return true;
}

void CStreamDoc::AppendLog(const std::string& text) {
    if (text.empty()) {
        return;
    }
    // The pending text grows only while writing fails. The test comes before the new text is
    // added, so logging ends with the first call after the limit was passed.
    if (m_pendingLog.size() > kMaxPendingLog) {
        const std::string path = m_logPath;
        const std::size_t lost = m_pendingLog.size() + text.size();
        // Cleared before the notice is written, so that the notice is not logged and does not lead
        // back here.
        m_logPath.clear();
        m_pendingLog.clear();
        // Said in the buffer itself, on an inverted line of its own.
        const std::uint32_t color = m_color;
        if (m_column > 0) {
            Write("\n");
        }
        SetColor(kColorInverted | 0x0000FF);
        Printf("CStreamDoc::AppendLog: logging to %s ended, the file could not be written; "
               "%zu characters were not logged\n",
               path.c_str(), lost);
        SetColor(color);
        return;
    }
    m_pendingLog += text;
    std::string out;
    out.reserve(m_pendingLog.size() + 64);
    for (char c : m_pendingLog) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    if (AppendToFile(m_logPath, out)) {
        m_pendingLog.clear();
    }
}

int CStreamDoc::LinesInUse() const {
    // m_last is a row index, so even an empty document has one line.
    return (m_stopped ? m_snapLast : m_last) + 1;
}

std::u32string_view CStreamDoc::RowText(int row) const {
    if (row < 0 || row >= m_lines) {
        return {};
    }
    const int first = m_stopped ? m_snapFirst : m_first;
    const auto& text = m_stopped ? m_snapText : m_text;
    // The view ends at the first zero cell; the last of the m_width + 1 cells stays zero and
    // bounds a full line. It points into the buffer, so use it before the next write or Reset.
    const char32_t* line = &text[std::size_t((first + row) % m_lines) * (m_width + 1)];
    return std::u32string_view(line);
}

std::string CStreamDoc::RingUtf8(int ring) const {
    std::string out;
    if (ring >= 0 && ring < m_lines) {
        // Takes a ring position, not a display row, and reads the live text even while the display
        // is stopped.
        const char32_t* line = &m_text[std::size_t(ring) * (m_width + 1)];
        for (char32_t c : std::u32string_view(line)) {
            platform::AppendUtf8(out, c);
        }
    }
    return out;
}

std::string CStreamDoc::RowUtf8(int row) const {
    std::string out;
    for (char32_t c : RowText(row)) {
        platform::AppendUtf8(out, c);
    }
    return out;
}

std::uint32_t CStreamDoc::RowColor(int row) const {
    if (row < 0 || row >= m_lines) {
        return 0;
    }
    const int first = m_stopped ? m_snapFirst : m_first;
    return (m_stopped ? m_snapColors : m_colors)[std::size_t((first + row) % m_lines)];
}

std::string CStreamDoc::CopyText(int from, int to) const {
    const int lines = LinesInUse();
    if (from < 0) {
        from = 0;
    }
    if (to < 0 || to >= lines) {
        to = lines - 1;
    }
    std::string out;
    for (int row = from; row <= to; ++row) {
        out += RowUtf8(row);
        out += "\r\n";
    }
    return out;
}

bool CStreamDoc::Serialize(const std::string& path) const {
    const std::string text = CopyText(-1, -1);
    // Written beside the target and renamed over it, so that an existing file stays whole until
    // the new one is complete.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::string_view rest = text;
    bool ok = true;
    while (ok && !rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        ok = written > 0;
        if (ok) {
            rest.remove_prefix(std::size_t(written));
        }
    }
    // close comes first in the expression so that it also runs after a failed write; its own
    // failure counts as a failed save.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
