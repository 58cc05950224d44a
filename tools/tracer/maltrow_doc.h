// The trace viewer's document: a stream document of 30000 lines with time
// stamps and date lines, markers that can stop the display shortly after a
// marked line, a trigger text that saves the buffer, and logging to a file,
// optionally one a day. Only the GUI thread uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/tracer/stream_doc.h"

// The options the document reads; the application keeps them in its
// settings file and is told through the save callback after each change.
struct MaltrowDocSettings {
    bool showTimeStamps = false;
    std::string logFilePath;
    bool logFileDaily = false;
    std::string saveTriggerText;
    bool saveTriggerClear = false;
    std::vector<std::string> markers;
    bool stopOnMark = false;
    bool useSmallFont = false;
    bool useLongLines = false;
};

class CMaltrowDoc : public CStreamDoc {
public:
    static constexpr int kLines = 30000;
    static constexpr std::uint32_t kColorNotice = 0x80FF0000u;
    static constexpr int kStopLines = 5;
    static constexpr std::uint32_t kStopMs = 5000;

    explicit CMaltrowDoc(MaltrowDocSettings settings = {}, int lines = kLines);

    [[nodiscard]] MaltrowDocSettings& Settings() { return m_settings; }
    void SetSaveSettings(std::function<void()> save) { m_saveSettings = std::move(save); }
    // Told when a marker's countdown stopped the display by itself.
    void SetStoppedByMarker(std::function<void()> told) { m_stoppedByMarker = std::move(told); }

    // Once at start: the title from the log file name, logging to the
    // configured (undated) path.
    bool OnNewDocument();
    [[nodiscard]] const std::string& Title() const { return m_title; }

    // The path with today's local date: "_YYYYMMDD" in place of an older
    // one; an empty path gives "MaltrowLOG" in the data folder's "log".
    [[nodiscard]] static std::string MakeDailyLogName(const std::string& path);

    // Saves the whole buffer into a new file of the private save folder
    // and says where (or why not) in an inverted line.
    void SaveOnTrigger();
    // Where triggered saves go: a 0700 folder of the temporary folder,
    // made at the first save. Tests set their own.
    void SetSaveFolder(std::string folder) { m_saveFolder = std::move(folder); }
    [[nodiscard]] const std::string& LastSavePath() const { return m_lastSave; }

    // Clear Screen: the buffer emptied; the next line gets a date line.
    void ClearScreen();

    // The commands without their dialogs: what OK does.
    void ToggleLogging(const std::string& path, bool daily); // path used only when not logging
    void SetTrigger(const std::string& text, bool clear);
    void SetMarkers(const std::vector<std::string>& markers, bool stopOnMark);
    void ToggleSmallFont();
    void ToggleLongLines();
    [[nodiscard]] bool IsLogging() const { return !LogFile().empty(); }

    [[nodiscard]] int StopCountdown() const { return m_countdown; }

protected:
    void OnLineStart() override;
    void OnLineDone() override;
    void OnReleased() override;

private:
    void Save() const;
    [[nodiscard]] std::string PrivateSaveFolder(std::string& error);

    MaltrowDocSettings m_settings;
    std::function<void()> m_saveSettings;
    std::function<void()> m_stoppedByMarker;
    std::string m_title;
    int m_dateDay = -1; // the local date (yyyymmdd) of the last date line
    int m_logDay = -1;  // the local date the log file was last switched for
    int m_countdown = 0;
    std::uint32_t m_deadline = 0;
    bool m_saving = false;
    std::string m_saveFolder;
    std::string m_lastSave;
};
