/*
 * Adds time stamps, markers, triggered saves and a daily log file to the stream document through
 * three overridden hooks. OnLineStart writes what stands in front of a line and switches the log
 * file, OnLineDone searches the finished line, and OnReleased cancels a pending stop. Both line
 * hooks can write to the document themselves, so the stored day and the m_saving flag keep nested
 * calls from repeating the work. The setters change m_settings first and then call Save(), which
 * hands the change to the application.
 */
#include "tools/tracer/maltrow_doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/files.h"
#include "base/regexp.h"
#include "comm/tambrel.h"
#include "platform/clock.h"

namespace {

struct LocalNow {
    std::tm fields{};
    int milliseconds = 0;
    // One number per day, so two days compare as integers: tm_mon 2 and tm_mday 5 end the key in
    // 0305. The fields count years from 1900 and months from 0.
    [[nodiscard]] int DateKey() const {
        return (fields.tm_year + 1900) * 10000 + (fields.tm_mon + 1) * 100 + fields.tm_mday;
    }
};

// Takes all parts from a single clock reading, so date, time and milliseconds belong together.
LocalNow ReadLocalNow() {
    const std::int64_t ms = platform::GetWallClockMilliseconds();
    LocalNow now;
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    localtime_r(&seconds, &now.fields);
    now.milliseconds = static_cast<int>(ms % 1000);
    return now;
}

// write() may take only part of the bytes, so the rest is offered again. A result of 0 counts as
// failure, as the loop might otherwise not end.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace

// The base class is built first, so useLongLines is read before settings is moved from.
// ToggleLongLines uses the same two widths.
CMaltrowDoc::CMaltrowDoc(MaltrowDocSettings settings, int lines)
    : CStreamDoc(lines, settings.useLongLines ? 160 : 80), m_settings(std::move(settings)) {}

void CMaltrowDoc::Save() const {
    if (m_saveSettings) {
        m_saveSettings();
    }
}

// The pattern takes any digits after the last underscore for an old date: "run_7.log" loses its
// "_7" before today's suffix is added. This keeps suffixes from piling up when the current log
// name is passed in each day.
std::string CMaltrowDoc::MakeDailyLogName(const std::string& path) {
    const LocalNow now = ReadLocalNow();
    char suffix[40]; // room for any int, so the optimiser sees no truncation
    std::snprintf(suffix, sizeof suffix, "_%04d%02d%02d", now.fields.tm_year + 1900,
                  now.fields.tm_mon + 1, now.fields.tm_mday);
    std::string folder = GetDirectoryPart(path);
    if (folder == ".") {
        folder = GetDataDirectory("log");
    }
    std::string title = GetFileTitle(path);
    if (title.empty()) {
        title = "MaltrowLOG";
    }
    std::string extension = GetFileExtension(path);
    if (extension.empty()) {
        extension = "txt";
    }
    CRegExp dated("^(.*)_[0-9]+$");
    if (dated.Match(title)) {
        title = dated.GetSubMatch(1) + suffix;
    } else {
        title += suffix;
    }
    return CombinePath(folder, title, extension);
}

// With daily logging set, the undated file is used only until the first new line, because m_logDay
// starts at -1 and OnLineStart then switches.
bool CMaltrowDoc::OnNewDocument() {
    m_title = GetFileTitle(MakeDailyLogName(m_settings.logFilePath));
    if (!m_settings.logFilePath.empty()) {
        (void)SetLogFile(m_settings.logFilePath);
    }
    return true;
}

void CMaltrowDoc::OnLineStart() {
    if (Column() != 0) {
        return;
    }
    const LocalNow now = ReadLocalNow();
    const int day = now.DateKey();
    // The daily file follows each new line's date, stamps shown or not.
    if (m_settings.logFileDaily && IsLogging() && day != m_logDay) {
        (void)SetLogFile(MakeDailyLogName(LogFile()));
    }
    // Stored even while not logging, so logging switched on later in the day stays with the chosen
    // path until the date changes.
    m_logDay = day;
    if (!m_settings.showTimeStamps) {
        return;
    }
    if (day != m_dateDay) {
        const std::uint32_t color = CurrentColor();
        SetColor(kColorNotice);
        // Stored before the output, so a nested call of this hook does not begin another date
        // line.
        m_dateDay = day;
        Printf("<TRACEDATE:%02d.%02d.%04d>", now.fields.tm_mday, now.fields.tm_mon + 1,
               now.fields.tm_year + 1900);
        SetNextColor(color);
        Write("\n");
    }
    Printf("%02d:%02d:%02d.%03d ", now.fields.tm_hour, now.fields.tm_min, now.fields.tm_sec,
           now.milliseconds);
}

void CMaltrowDoc::OnLineDone() {
    // The finished line lies just before the current ring position: at 0 that is the last slot,
    // 29999 of 30000.
    const int ring = CurrentRing() == 0 ? Lines() - 1 : CurrentRing() - 1;
    bool stop = false;
    // The count is set to 5 after this check, so the marked line itself does not count and the
    // fifth line after it stops the display.
    if (m_countdown > 0 && --m_countdown == 0) {
        stop = true;
    }
    // The time limit is looked at only when a line ends; without new lines nothing stops.
    if (m_deadline != 0 && TimerTimeout(m_deadline) != 0) {
        stop = true;
    }
    if (stop) {
        // Once: a frozen display is not snapped again by later lines.
        m_countdown = 0;
        m_deadline = 0;
        Stop(true);
        if (m_stoppedByMarker) {
            m_stoppedByMarker();
        }
    }
    const std::string line = RingUtf8(ring);
    // An empty trigger would be found in every line, and without m_saving the notice written by a
    // save could trigger the next one.
    if (!m_saving && !m_settings.saveTriggerText.empty() &&
        line.find(m_settings.saveTriggerText) != std::string::npos) {
        SaveOnTrigger();
    }
    for (const std::string& marker : m_settings.markers) {
        if (marker.empty() || line.find(marker) == std::string::npos) {
            continue;
        }
        MarkRing(ring, kColorMarked);
        if (!IsStopped()) {
            Notify(MakeHint(kHintRedraw, 0, Width()), LastRow());
        }
        // A further marked line during a running countdown does not extend it.
        if (m_settings.stopOnMark && m_countdown <= 0) {
            m_countdown = kStopLines;
            m_deadline = TimerStart(kStopMs);
            // 0 means no deadline, so a timer value of 0 is moved to 1.
            if (m_deadline == 0) {
                m_deadline = 1;
            }
        }
    }
}

void CMaltrowDoc::OnReleased() {
    m_countdown = 0;
    m_deadline = 0;
}

// mkdtemp() replaces the X letters in pattern itself. The folder is remembered only on success, so
// a failed attempt is repeated at the next save.
std::string CMaltrowDoc::PrivateSaveFolder(std::string& error) {
    if (m_saveFolder.empty()) {
        std::string pattern = GetTempDirectory() + "MaltrowLOG.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = std::strerror(errno);
            return {};
        }
        m_saveFolder = pattern;
    }
    return m_saveFolder;
}

void CMaltrowDoc::SaveOnTrigger() {
    if (CurrentRing() == 1 && LastRow() == 1) {
        return; // the trigger is in the buffer's first line
    }
    m_saving = true;
    const LocalNow now = ReadLocalNow();
    char title[48];
    std::snprintf(title, sizeof title, "MaltrowLOG_%04d%02d%02d_%02d%02d%02d",
                  now.fields.tm_year + 1900, now.fields.tm_mon + 1, now.fields.tm_mday,
                  now.fields.tm_hour, now.fields.tm_min, now.fields.tm_sec);
    std::string error;
    const std::string folder = PrivateSaveFolder(error);
    std::string path;
    bool saved = false;
    if (!folder.empty()) {
        const std::string text = CopyText(-1, -1);
        // A new file each time: a save in the same second gets "_2", "_3", ...
        for (int n = 1; n <= 1000 && !saved; ++n) {
            const std::string name = n == 1 ? title : std::string(title) + "_" + std::to_string(n);
            path = CombinePath(folder, name, "txt");
            // O_EXCL refuses an existing name instead of overwriting it, and that EEXIST sends the
            // loop to the next number. Mode 0600 leaves the file to its owner.
            const int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                error = std::strerror(errno);
                break;
            }
            const bool written = WriteAll(fd, text);
            // close() can report a late write error, so it counts towards success too.
            const bool closed = ::close(fd) == 0;
            if (written && closed) {
                saved = true;
            } else {
                error = std::strerror(errno);
                ::unlink(path.c_str());
                break;
            }
        }
        if (!saved && error.empty()) {
            error = "no free file name";
        }
    }
    const std::uint32_t color = CurrentColor();
    if (saved) {
        m_lastSave = path;
        // The buffer is cleared only after a successful save, and its text was copied before.
        if (m_settings.saveTriggerClear) {
            Reset(0);
        }
    }
    Write("\n");
    SetColor(kColorNotice);
    if (saved) {
        Printf("Trace saved to: %s", path.c_str());
    } else {
        Printf("Trace not saved to: %s (%s)", path.empty() ? folder.c_str() : path.c_str(),
               error.c_str());
    }
    SetNextColor(color);
    Write("\n");
    m_saving = false;
}

void CMaltrowDoc::ClearScreen() {
    Reset(0);
    Stop(false);
    m_dateDay = -1;
}

void CMaltrowDoc::ToggleLogging(const std::string& path, bool daily) {
    if (IsLogging()) {
        m_settings.logFilePath.clear();
        Save();
        (void)SetLogFile(std::string());
        return;
    }
    m_settings.logFilePath = path;
    m_settings.logFileDaily = daily;
    Save();
    // A file that cannot be opened leaves logging off; the path stays.
    (void)SetLogFile(path);
}

// "  ab " gives first 2 and last 3, so "ab" is kept. Blanks alone give an empty text, which
// OnLineDone takes as switched off.
void CMaltrowDoc::SetTrigger(const std::string& text, bool clear) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    m_settings.saveTriggerText =
        first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    m_settings.saveTriggerClear = clear;
    Save();
}

void CMaltrowDoc::SetMarkers(const std::vector<std::string>& markers, bool stopOnMark) {
    m_settings.stopOnMark = stopOnMark;
    m_settings.markers.clear();
    for (const std::string& marker : markers) {
        // An empty marker would match every line.
        if (!marker.empty()) {
            m_settings.markers.push_back(marker);
        }
    }
    Save();
}

void CMaltrowDoc::ToggleSmallFont() {
    m_settings.useSmallFont = !m_settings.useSmallFont;
    SetFont("Courier New", m_settings.useSmallFont ? 8 : 10);
    Save();
    Notify(kHintFont, 0);
}

void CMaltrowDoc::ToggleLongLines() {
    m_settings.useLongLines = !m_settings.useLongLines;
    Reset(m_settings.useLongLines ? 160 : 80);
    Save();
    Notify(kHintFont, 0);
}
