// Append-only log files whose name follows a period: one file for ever, or
// a new file each hour, day, week, month or year, the period written into
// the name before the extension ("calls.tsv" becomes "calls_240305.tsv").
// Every operation takes the log's own lock, and each line goes out in one
// write, so lines of different threads never mix. CTxtLogFile adds a size
// limit enforced at each close; CXmlLogFile writes an XML document of
// records whose closing tag is always last in the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/unique_fd.h"

// The local time by which a log names its file; tests set their own. Only
// the year, month, day and hour are read.
using LogClock = std::function<std::tm()>;

class CLogFile {
public:
    enum PeriodMode : std::int32_t {
        kPeriodOff = 0,
        kPeriodOneFile = 1,
        kPeriodDaily = 2,
        kPeriodWeekly = 3,
        kPeriodMonthly = 4,
        kPeriodYearly = 5,
        kPeriodHourly = 6,
    };
    enum class CloseAfter { No, Yes };

    CLogFile();
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Creates or empties the period's file (others may read it); true on success.
    virtual bool Create();
    // Opens the period's file at its end, creating it when missing.
    virtual bool Open();
    // Writes the text and CR LF; moves to the new period's file first when
    // the period has changed. True in mode 0 (nothing written); false when
    // no file can be opened or the write fails.
    virtual bool Write(const std::string& text, CloseAfter closeAfter = CloseAfter::No);
    virtual void Close();

    [[nodiscard]] std::string GetPeriodFileName();
    [[nodiscard]] bool IsPeriodChanged();
    [[nodiscard]] bool IsOpen() const { return m_file.IsValid(); }
    [[nodiscard]] bool FileExists();
    [[nodiscard]] bool IsEmpty();

    [[nodiscard]] std::int32_t GetPeriodMode() const { return m_periodMode; }
    void SetClock(LogClock clock);

protected:
    void SetFileName(const std::string& baseName) { m_baseName = baseName; }
    void SetPeriodMode(std::int32_t mode) { m_periodMode = mode; }
    // Writes the bytes at the current position of the open file.
    bool WriteBytes(const std::string& bytes);
    int FileDescriptor() const { return m_file.Get(); }
    // Closes the file of this class (not through the virtual slot).
    void CloseFile();
    // The name of the file opened last.
    const std::string& OpenFileName() const { return m_openName; }
    CCriticalSection& Lock() { return m_lock; }

private:
    std::tm Now() const;
    std::string PeriodFileName(const std::tm& now);
    // The period of `now` as one number, so that any change is seen.
    std::int64_t PeriodNumber(const std::tm& now) const;
    bool OpenExisting();

    std::string m_baseName;
    platform::UniqueFd m_file;
    std::string m_openName;
    std::int32_t m_periodMode = kPeriodOneFile;
    std::int64_t m_period = -1;
    CCriticalSection m_lock;
    LogClock m_clock;
};

class CTxtLogFile : public CLogFile {
public:
    CTxtLogFile() = default;
    ~CTxtLogFile() override;

    // maximumSize 0 means unlimited.
    void Init(const std::string& fileName, std::uint32_t maximumSize, std::int32_t periodMode);
    // Closes and then cuts the file to its last maximumSize bytes, at a line
    // start; a file that begins with the kept head (a header line and its
    // line end) keeps it as its first line.
    void Close() override;
    void SetKeptHead(std::string head) { m_keptHead = std::move(head); }

    [[nodiscard]] std::uint32_t GetMaxSize() const { return m_maximumSize; }

private:
    std::uint32_t m_maximumSize = 0;
    std::string m_keptHead;
};

// One line of a tab-separated log: the fields joined by tabs, with the
// tabs and line breaks inside a field turned into blanks so that they never
// shift the columns.
[[nodiscard]] std::string MakeTabSeparatedLine(const std::vector<std::string>& fields);

class CXmlLogFile : public CLogFile {
public:
    CXmlLogFile() = default;
    ~CXmlLogFile() override;

    void Init(const std::string& fileName, const std::string& rootElement,
              const std::string& recordElement, std::int32_t periodMode);
    void AddColumn(const std::string& name);
    void SetStylesheet(const std::string& type, const std::string& href);

    // A new file: the declaration, the stylesheet when set, an empty line,
    // the root start tag and the closing tag.
    bool Create() override;
    // Opens so that the next record replaces the closing tag.
    bool Open() override;
    // One record: an element per column with its value, escaped; as many
    // columns as there are both names and values.
    virtual bool WriteRecord(const std::vector<std::string>& values,
                             CloseAfter closeAfter = CloseAfter::No);
    // Writes the closing tag and closes.
    void Close() override;

    // The text as ISO-8859-1 bytes with markup escaped; characters beyond
    // Latin-1 become character references, characters XML forbids U+FFFD.
    [[nodiscard]] static std::string EscapeText(const std::string& text);

private:
    std::string m_version = "1.0";
    std::string m_encoding = "ISO-8859-1";
    bool m_standalone = true;
    std::string m_stylesheetHref;
    std::string m_stylesheetType;
    std::string m_rootElement;
    std::string m_recordElement;
    std::vector<std::string> m_columns;
    std::string m_closingText;
};
