// The period logic works on the broken-down local time the clock gives and
// computes weekdays itself, so a test's clock needs only year, month, day
// and hour. The stored period number is the whole period (year, month,
// day...), not only its last field: a file left open from 5 February must
// not take the entries of 5 March.
#include "base/log_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ole_date.h"
#include "platform/text_encoding.h"

#include "base/file_trim.h"
#include "base/files.h"
#include "base/scoped_lock.h"
#include "base/system.h"

namespace {

// Calendar values as people write them, with the full year and months from 1, whereas std::tm
// counts years from 1900 and months from 0.
struct Period {
    int year;
    int month;
    int day;
    int hour;
};

Period PeriodOf(const std::tm& now) {
    return {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour};
}

// The week of the year as "%W" counts it: weeks begin on Monday, the days
// before the year's first Monday are week 0.
int WeekOfYear(int year, int month, int day) {
    const std::int64_t days = platform::DaysFromCivil(year, month, day);
    const auto dayOfYear = static_cast<int>(days - platform::DaysFromCivil(year, 1, 1));
    // Day 0, 30 December 1899, was a Saturday: day 5 of a week that begins on Monday.
    const auto weekday = static_cast<int>(((days + 5) % 7 + 7) % 7);
    return (dayOfYear + 7 - weekday) / 7;
}

// For 5 February 2024 at 14 hours the suffixes are _240205 daily, _2024W06 weekly, _202402
// monthly, _2024 yearly and _240205_14 hourly. Any other mode gives an empty suffix.
std::string PeriodSuffix(std::int32_t mode, const Period& p) {
    char suffix[32] = "";
    switch (mode) {
    case CLogFile::kPeriodDaily:
        std::snprintf(suffix, sizeof(suffix), "_%02d%02d%02d", p.year % 100, p.month, p.day);
        break;
    case CLogFile::kPeriodWeekly:
        std::snprintf(suffix, sizeof(suffix), "_%04dW%02d", p.year,
                      WeekOfYear(p.year, p.month, p.day));
        break;
    case CLogFile::kPeriodMonthly:
        std::snprintf(suffix, sizeof(suffix), "_%04d%02d", p.year, p.month);
        break;
    case CLogFile::kPeriodYearly:
        std::snprintf(suffix, sizeof(suffix), "_%04d", p.year);
        break;
    case CLogFile::kPeriodHourly:
        std::snprintf(suffix, sizeof(suffix), "_%02d%02d%02d_%02d", p.year % 100, p.month, p.day,
                      p.hour);
        break;
    default:
        break;
    }
    return suffix;
}

bool IsPeriodic(std::int32_t mode) {
    // Relies on the periodic modes being consecutive values from daily to hourly; a new one has to
    // lie between these two.
    return mode >= CLogFile::kPeriodDaily && mode <= CLogFile::kPeriodHourly;
}

// The text as ISO-8859-1 bytes; with `escape` also markup escaped.
std::string ToLatin1(const std::string& text, bool escape) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = platform::DecodeUtf8(text, pos);
        // Each continue goes on with the next character of the text, past the range check and the
        // output below.
        if (escape) {
            switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\'':
                out += "&apos;";
                continue;
            case '\r':
                // A reference survives the parser's line-end normalisation.
                out += "&#13;";
                continue;
            default:
                break;
            }
        }
        // The characters XML 1.0 permits; other control characters, surrogates and the last two
        // code points of the basic plane are replaced, as a parser would reject the document over
        // them.
        const bool allowedInXml = c == '\t' || c == '\n' || c == '\r' ||
                                  (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c < 0xFFFE) ||
                                  (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowedInXml)
            c = platform::kReplacementCharacter;
        // Up to 0xFF the code point is the Latin-1 byte itself. Anything higher becomes a decimal
        // character reference, the euro sign U+20AC as number 8364, with or without escaping.
        if (c <= 0xFF) {
            out += static_cast<char>(c);
        } else {
            char reference[16];
            std::snprintf(reference, sizeof(reference), "&#%u;", static_cast<unsigned>(c));
            out += reference;
        }
    }
    return out;
}

} // namespace

// ---- CLogFile ----

CLogFile::CLogFile() = default;

CLogFile::~CLogFile() {
    ScopedLock lock(m_lock);
    CloseFile();
}

void CLogFile::SetClock(LogClock clock) {
    ScopedLock lock(m_lock);
    m_clock = std::move(clock);
}

// Called with the lock held, since SetClock may exchange the clock from another thread.
std::tm CLogFile::Now() const {
    if (m_clock)
        return m_clock();
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    return parts;
}

// Numbers are only compared for equality. 5 February 2024 gives 20240205 daily and 202406 weekly;
// the year in front keeps the same week of two years apart.
std::int64_t CLogFile::PeriodNumber(const std::tm& now) const {
    const Period p = PeriodOf(now);
    const std::int64_t date = std::int64_t{p.year} * 10000 + p.month * 100 + p.day;
    switch (m_periodMode) {
    case kPeriodDaily:
        return date;
    case kPeriodWeekly:
        return std::int64_t{p.year} * 100 + WeekOfYear(p.year, p.month, p.day);
    case kPeriodMonthly:
        return std::int64_t{p.year} * 100 + p.month;
    case kPeriodYearly:
        return p.year;
    case kPeriodHourly:
        return date * 100 + p.hour;
    default:
        return 0;
    }
}

std::string CLogFile::GetPeriodFileName() {
    ScopedLock lock(m_lock);
    return PeriodFileName(Now());
}

std::string CLogFile::PeriodFileName(const std::tm& now) {
    if (!IsPeriodic(m_periodMode))
        return m_baseName;
    // Removes the percent signs from the stored name itself, not from a copy, so this method
    // changes the object and needs the lock held.
    std::erase(m_baseName, '%');
    return RemoveFileExtension(m_baseName) + PeriodSuffix(m_periodMode, PeriodOf(now)) + "." +
           GetFileExtension(m_baseName);
}

bool CLogFile::IsPeriodChanged() {
    ScopedLock lock(m_lock);
    // Compares with the period stored when a file was last opened or created. Modes without
    // periods never report a change.
    return IsPeriodic(m_periodMode) && PeriodNumber(Now()) != m_period;
}

bool CLogFile::Create() {
    ScopedLock lock(m_lock);
    CloseFile();
    // One reading of the clock serves both the name and the period number; with two readings a
    // change of period in between could pair the old name with the new number.
    const std::tm now = Now();
    const std::string name = PeriodFileName(now);
    platform::UniqueFd file(::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                                   // Logs hold call data (numbers, texts).
                                   PrivateFileMode()));
    if (!file)
        return false;
    // The members change only after the file was opened, so after a failure the object is closed
    // and still has the name and period of the previous file.
    m_file = std::move(file);
    m_openName = name;
    m_period = PeriodNumber(now);
    return true;
}

bool CLogFile::Open() {
    ScopedLock lock(m_lock);
    CloseFile();
    const std::tm now = Now();
    const std::string name = PeriodFileName(now);
    // Opened without O_CREAT, so that a missing file goes through Create, which may have to write
    // a beginning.
    platform::UniqueFd file(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    if (!file)
        return Create();
    // The file is not opened in append mode, so entries go to the end only because the position is
    // set here.
    if (::lseek(file.Get(), 0, SEEK_END) < 0)
        return false;
    m_file = std::move(file);
    m_openName = name;
    m_period = PeriodNumber(now);
    return true;
}

bool CLogFile::Write(const std::string& text, CloseAfter closeAfter) {
    // The methods called below take the same lock again, so it has to be one that its owner can
    // re-enter.
    ScopedLock lock(m_lock);
    if (IsPeriodChanged())
        Close();
    // With logging switched off the entry is dropped and counts as written. The check follows the
    // period change, so a file left open from before can still be closed.
    if (m_periodMode == kPeriodOff)
        return true;
    if (!IsOpen() && !Open())
        return false;
    // The result is kept because Close drops the descriptor before the method returns.
    const bool written = WriteBytes(text + "\r\n");
    if (closeAfter == CloseAfter::Yes)
        Close();
    return written;
}

void CLogFile::Close() {
    ScopedLock lock(m_lock);
    CloseFile();
}

void CLogFile::CloseFile() {
    m_file.Reset();
}

// Needs an open file and the lock held by the caller; it writes at the current position.
bool CLogFile::WriteBytes(const std::string& bytes) {
    return platform::WriteAll(m_file.Get(), bytes.data(), bytes.size());
}

bool CLogFile::FileExists() {
    struct stat info {};
    // A directory of that name does not count as a log file.
    return ::stat(GetPeriodFileName().c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool CLogFile::IsEmpty() {
    ScopedLock lock(m_lock);
    struct stat info {};
    // An open file is asked through its descriptor, which stays right even if the current period
    // already has another name.
    if (IsOpen())
        return ::fstat(m_file.Get(), &info) == 0 && info.st_size == 0;
    if (::stat(GetPeriodFileName().c_str(), &info) != 0)
        return errno != ENOENT;
    return info.st_size == 0;
}

// ---- CTxtLogFile ----

CTxtLogFile::~CTxtLogFile() {
    // The base destructor only drops the descriptor, so the trimming that belongs to closing must
    // happen while this part of the object still exists.
    ScopedLock lock(Lock());
    if (IsOpen())
        CTxtLogFile::Close();
}

void CTxtLogFile::Init(const std::string& fileName, std::uint32_t maximumSize,
                       std::int32_t periodMode) {
    ScopedLock lock(Lock());
    // The open file belongs to the old name.
    if (IsOpen())
        Close();
    // The new settings are stored after the close above, so the old file is still cut by its own
    // maximum size.
    SetFileName(fileName);
    m_maximumSize = maximumSize;
    SetPeriodMode(periodMode);
}

void CTxtLogFile::Close() {
    ScopedLock lock(Lock());
    // At a period change the file to cut is the one just closed.
    const std::string name = IsOpen() ? OpenFileName() : GetPeriodFileName();
    CLogFile::Close();
    // Cut after the close, when this object no longer has the file open. A maximum of 0 leaves the
    // file to grow without limit.
    if (m_maximumSize > 0)
        (void)TrimFileToSize(name, m_maximumSize, m_keptHead);
}

// A tab inside a field would shift the columns and a line end would split the entry, so each
// becomes one space: the fields "a", "b" with a tab between them in one field stay one column. No
// line end is added, and an empty field keeps its place between the tabs.
std::string MakeTabSeparatedLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        for (char c : fields[i])
            line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    }
    return line;
}

// ---- CXmlLogFile ----

CXmlLogFile::~CXmlLogFile() {
    ScopedLock lock(Lock());
    // The closing tag must be in the file, or the next Open would cut a record.
    if (IsOpen())
        CXmlLogFile::Close();
}

void CXmlLogFile::Init(const std::string& fileName, const std::string& rootElement,
                       const std::string& recordElement, std::int32_t periodMode) {
    ScopedLock lock(Lock());
    // Close writes the closing tag of the current root element, so it has to run before the names
    // and the closing text change.
    if (IsOpen())
        Close();
    SetFileName(fileName);
    m_rootElement = rootElement;
    m_recordElement = recordElement;
    SetPeriodMode(periodMode);
    // Columns have to be added again after each Init; the stylesheet settings are kept.
    m_columns.clear();
    // Kept as the exact bytes written, because Create and Open step back by its length and Open
    // compares the end of the file with it.
    m_closingText = "</" + ToLatin1(m_rootElement, false) + ">\r\n";
}

void CXmlLogFile::AddColumn(const std::string& name) {
    ScopedLock lock(Lock());
    // The order of the calls matters: the value at the same index of a record goes into this
    // column.
    m_columns.push_back(name);
}

void CXmlLogFile::SetStylesheet(const std::string& type, const std::string& href) {
    ScopedLock lock(Lock());
    // Goes into the head of files created from now on; an existing file is not changed.
    m_stylesheetType = type;
    m_stylesheetHref = href;
}

std::string CXmlLogFile::EscapeText(const std::string& text) {
    return ToLatin1(text, true);
}

bool CXmlLogFile::Create() {
    ScopedLock lock(Lock());
    if (!CLogFile::Create())
        return false;
    std::string head = "<?xml version=\"" + EscapeText(m_version) + "\" encoding=\"" +
                       EscapeText(m_encoding) + "\" standalone=\"" + (m_standalone ? "yes" : "no") +
                       "\" ?>\r\n";
    if (!m_stylesheetHref.empty())
        head += "<?xml-stylesheet type=\"" + EscapeText(m_stylesheetType) + "\" href=\"" +
                EscapeText(m_stylesheetHref) + "\" ?>\r\n";
    // The closing tag is written at once, so a file without records is already a complete
    // document.
    head += "\r\n<" + ToLatin1(m_rootElement, false) + ">\r\n" + m_closingText;
    if (!WriteBytes(head))
        return false;
    // The first record goes in front of the closing tag.
    return ::lseek(FileDescriptor(), -static_cast<off_t>(m_closingText.size()), SEEK_CUR) >= 0;
}

bool CXmlLogFile::Open() {
    ScopedLock lock(Lock());
    if (!CLogFile::Open())
        return false;
    off_t size = ::lseek(FileDescriptor(), 0, SEEK_END);
    const auto closingLength = static_cast<off_t>(m_closingText.size());
    // A file no longer than the closing tag cannot hold an opening tag as well, so it is begun
    // again with a full head.
    if (size <= closingLength) {
        if (!Create())
            return false;
        size = ::lseek(FileDescriptor(), 0, SEEK_END);
    }
    if (size < closingLength)
        return false;
    // The next record replaces the closing tag, but only when it is there:
    // a file that lost it (a crash before the close) is continued at its end.
    std::string tail(m_closingText.size(), '\0');
    // pread leaves the file position alone, so when the tag is not found the position is still the
    // end set above. A short read counts as not found.
    if (::pread(FileDescriptor(), tail.data(), tail.size(), size - closingLength) ==
            closingLength &&
        tail == m_closingText)
        return ::lseek(FileDescriptor(), size - closingLength, SEEK_SET) >= 0;
    return true;
}

bool CXmlLogFile::WriteRecord(const std::vector<std::string>& values, CloseAfter closeAfter) {
    ScopedLock lock(Lock());
    if (IsPeriodChanged())
        Close();
    if (GetPeriodMode() == kPeriodOff)
        return true;
    if (!IsOpen() && !Open())
        return false;
    const std::string record = ToLatin1(m_recordElement, false);
    std::string block = "\t<" + record + ">\r\n";
    // Stops at the shorter list: values beyond the columns are dropped, and columns without a
    // value are left out of the record.
    for (std::size_t i = 0; i < m_columns.size() && i < values.size(); ++i) {
        const std::string column = ToLatin1(m_columns[i], false);
        block += "\t\t<" + column + ">" + EscapeText(values[i]) + "</" + column + ">\r\n";
    }
    block += "\t</" + record + ">\r\n";
    // The block overwrites the closing tag, so the file has none until Close writes it again.
    // Record and new tag together are longer than the tag overwritten, so nothing of the old one
    // remains behind them.
    const bool written = WriteBytes(block);
    if (closeAfter == CloseAfter::Yes)
        Close();
    return written;
}

void CXmlLogFile::Close() {
    ScopedLock lock(Lock());
    // The position is behind the last record or, if none was written, at the old closing tag,
    // which is then overwritten with the same bytes. A second Close writes nothing, as the file is
    // no longer open.
    if (IsOpen())
        (void)WriteBytes(m_closingText);
    CLogFile::Close();
}
