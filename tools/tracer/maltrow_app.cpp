/*
 * Moves the viewer's settings between the public fields and a profile file, each load or save
 * opening the file at m_path anew; with an empty path they do nothing. Saving is split:
 * SaveSettings leaves out the serial-data options and the window rectangle, which have savers of
 * their own, and the TCP values are only read. ImportUserTraceNames changes the file alone, so
 * LoadUserTraceNames has to follow it before the names show up in userTraceNames.
 */
#include "tools/tracer/maltrow_app.h"

#include <cstdio>
#include <sstream>

#include "base/files.h"
#include "base/profile.h"

namespace {

std::string CutName(std::string name) {
    if (name.size() <= CMaltrowApp::kMaxUserTraceName) {
        return name;
    }
    std::size_t cut = CMaltrowApp::kMaxUserTraceName;
    // name[cut] is the first byte to go. If it is a continuation byte (10xxxxxx), the cut moves
    // back to the lead byte: a two-byte character at 254 and 255 moves it from 255 to 254, and the
    // character goes as a whole.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut; // not inside a UTF-8 sequence
    }
    name.resize(cut);
    return name;
}

std::string DefaultTraceName(int n) {
    return "Trace " + std::to_string(n);
}

} // namespace

CMaltrowApp::CMaltrowApp(std::string settingsPath) : m_path(std::move(settingsPath)) {
    // The viewer shows stamps unless told otherwise; no XML indenting.
    options.showTimeStamps = true;
    options.formatXml = false;
    doc.showTimeStamps = true;
    for (int n = 1; n <= kUserTraces; ++n) {
        // Traces are numbered from 1, the array from 0.
        userTraceNames[std::size_t(n - 1)] = DefaultTraceName(n);
    }
}

std::optional<std::uint32_t> CMaltrowApp::MaskFromCommandLine(std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    std::uint32_t mask = 0;
    // Case counts and unknown characters are skipped, so a line without a known one gives mask 0,
    // not nullopt. "MUC" gives 0x2 | 0x8 | 0x20 = 0x2A, which is 42, the default mask.
    for (char c : line) {
        switch (c) {
        case 'S':
            mask |= 0x1;
            break;
        case 'M':
            mask |= 0x2;
            break;
        case 'T':
            mask |= 0x4;
            break;
        case 'U':
            mask |= 0x8;
            break;
        case 'X':
            mask |= 0x10;
            break;
        case 'C':
            mask |= 0x20;
            break;
        case '0':
            mask |= 0x2000000;
            break;
        default:
            if (c >= '1' && c <= '9') {
                // '1' gives 0x10000 and '9' gives 0x1000000; '0' above takes the bit after that,
                // 0x2000000.
                mask |= 0x10000u << (c - '1');
            }
            break;
        }
    }
    return mask;
}

void CMaltrowApp::LoadSettings() {
    if (m_path.empty()) {
        return;
    }
    CProfile profile(m_path);
    const CSection settings(profile, "Settings");
    // The file holds the mask as a signed number; the casts here and in SaveSettings keep the
    // bits, so a mask with the top bit set is stored as a negative value and comes back the same.
    mask = static_cast<std::uint32_t>(settings.GetLong("State", std::int32_t(kDefaultMask)));
    auto flag = [&settings](const char* key, bool defaultValue) {
        return settings.GetInt(key, defaultValue ? 1 : 0) != 0;
    };
    options.showAscii = flag("ShowAscii", true);
    options.hideBrackets = flag("HideBrackets", true);
    options.showCtrlChar = flag("ShowCtrlChar", true);
    options.newLine = flag("NewLine", true);
    options.alwaysOnTop = flag("AlwaysOnTop", false);
    options.autoOnTop = flag("AutoOnTop", false);
    options.showTimeStamps = flag("ShowTimeStamps", true);
    options.formatXml = flag("FormatXML", false);
    // The flag lives in both structures, and SaveSettings writes the one in doc, so a change made
    // only in options is not kept.
    doc.showTimeStamps = options.showTimeStamps;
    doc.useSmallFont = flag("UseSmallFont", false);
    doc.useLongLines = flag("UseLongLines", false);
    doc.logFilePath = settings.GetString("LogFilePath");
    doc.logFileDaily = flag("LogFileDaily", false);
    doc.saveTriggerText = settings.GetString("SaveTriggerText");
    doc.saveTriggerClear = flag("SaveTriggerClear", false);
    startRect = {settings.GetLong("WindowX", 0), settings.GetLong("WindowY", 0),
                 settings.GetLong("WindowR", 0), settings.GetLong("WindowB", 0)};
    // Starts out equal to the stored rectangle, so SaveWindowRect writes the same place back when
    // nothing has set a new one.
    exitRect = startRect;
    tcpListen = flag("TcpListen", false);
    tcpBindAddress = settings.GetString("TcpBindAddress", "127.0.0.1");
    tcpAllowedSenders.clear();
    std::istringstream senders(settings.GetString("TcpAllowedSenders"));
    // Only commas separate entries; blanks, tabs and semicolons are trimmed from the ends. "a; ,
    // ,b" gives "a" and "b", the blank entry being dropped, while "a;b" stays one entry.
    for (std::string entry; std::getline(senders, entry, ',');) {
        const auto first = entry.find_first_not_of(" \t;");
        const auto last = entry.find_last_not_of(" \t;");
        if (first != std::string::npos) {
            tcpAllowedSenders.push_back(entry.substr(first, last - first + 1));
        }
    }
    const CSection marker(profile, "Marker");
    doc.stopOnMark = marker.GetInt("StopOnMark", 0) != 0;
    doc.markers.clear();
    // The first missing or empty key ends the list: with M1 and M3 but no M2, only M1 is loaded.
    // SaveSettings therefore numbers the markers without gaps.
    for (int n = 1;; ++n) {
        std::string text = marker.GetString("M" + std::to_string(n));
        if (text.empty()) {
            break;
        }
        doc.markers.push_back(std::move(text));
    }
}

void CMaltrowApp::SaveSettings() {
    if (m_path.empty()) {
        return;
    }
    CProfile profile(m_path);
    ProfileWriteBatch batch(profile);
    CSection settings(profile, "Settings");
    // The default is stored as a missing key, for which LoadSettings puts in kDefaultMask again.
    if (mask == kDefaultMask) {
        settings.DeleteKey("State");
    } else {
        settings.WriteLong("State", static_cast<std::int32_t>(mask));
    }
    settings.WriteInt("AlwaysOnTop", options.alwaysOnTop ? 1 : 0);
    settings.WriteInt("AutoOnTop", options.autoOnTop ? 1 : 0);
    settings.WriteInt("ShowTimeStamps", doc.showTimeStamps ? 1 : 0);
    settings.WriteInt("UseSmallFont", doc.useSmallFont ? 1 : 0);
    settings.WriteInt("UseLongLines", doc.useLongLines ? 1 : 0);
    settings.WriteInt("FormatXML", options.formatXml ? 1 : 0);
    settings.WriteString("LogFilePath", doc.logFilePath);
    settings.WriteInt("LogFileDaily", doc.logFileDaily ? 1 : 0);
    settings.WriteString("SaveTriggerText", doc.saveTriggerText);
    settings.WriteInt("SaveTriggerClear", doc.saveTriggerClear ? 1 : 0);
    CSection marker(profile, "Marker");
    // The section is emptied first, since a shorter list would leave old keys behind: going from
    // three markers to two, M3 would stay and be loaded next time. StopOnMark is in the same
    // section and so must be written after this.
    marker.Delete();
    marker.WriteInt("StopOnMark", doc.stopOnMark ? 1 : 0);
    for (std::size_t n = 0; n < doc.markers.size(); ++n) {
        marker.WriteString("M" + std::to_string(n + 1), doc.markers[n]);
    }
    (void)batch.Commit();
}

void CMaltrowApp::SaveSerialOptions() {
    if (m_path.empty()) {
        return;
    }
    CProfile profile(m_path);
    ProfileWriteBatch batch(profile);
    CSection settings(profile, "Settings");
    settings.WriteInt("ShowAscii", options.showAscii ? 1 : 0);
    settings.WriteInt("HideBrackets", options.hideBrackets ? 1 : 0);
    settings.WriteInt("ShowCtrlChar", options.showCtrlChar ? 1 : 0);
    settings.WriteInt("NewLine", options.newLine ? 1 : 0);
    (void)batch.Commit();
}

void CMaltrowApp::SaveWindowRect() {
    if (m_path.empty()) {
        return;
    }
    CProfile profile(m_path);
    ProfileWriteBatch batch(profile);
    CSection settings(profile, "Settings");
    // Only exitRect is written; startRect keeps the place read at load.
    settings.WriteLong("WindowX", exitRect.left);
    settings.WriteLong("WindowY", exitRect.top);
    settings.WriteLong("WindowR", exitRect.right);
    settings.WriteLong("WindowB", exitRect.bottom);
    (void)batch.Commit();
}

void CMaltrowApp::ImportUserTraceNames(const std::string& besideProgram) {
    if (m_path.empty() || !FileExists(besideProgram)) {
        return;
    }
    CProfile source(besideProgram);
    const CSection from(source, "UserTrace");
    CProfile own(m_path);
    ProfileWriteBatch batch(own);
    CSection to(own, "UserTrace");
    // More names are imported than userTraceNames holds: those from 17 to 32 reach the file, but
    // LoadUserTraceNames reads the first 16.
    for (int n = 1; n <= kImportedTraces; ++n) {
        const std::string key = "Trace" + std::to_string(n);
        const std::string mine = to.GetString(key);
        // rfind from position 0 tests for a beginning. An empty name or one that starts with
        // "Trace ", such as the default "Trace 5", counts as not set and is replaced; "Pump"
        // stays.
        if (!mine.empty() && mine.rfind("Trace ", 0) != 0) {
            continue; // the user's own name
        }
        const std::string theirs = CutName(from.GetString(key));
        if (theirs.empty()) {
            // With no name to import the key is removed, and LoadUserTraceNames then falls back to
            // the default name.
            to.DeleteKey(key);
        } else {
            to.WriteString(key, theirs);
        }
    }
    (void)batch.Commit();
}

void CMaltrowApp::LoadUserTraceNames() {
    if (m_path.empty()) {
        return;
    }
    CProfile profile(m_path);
    const CSection section(profile, "UserTrace");
    for (int n = 1; n <= kUserTraces; ++n) {
        // Cut here as well, because the file may hold a longer name than the import would have
        // written.
        userTraceNames[std::size_t(n - 1)] =
            CutName(section.GetString("Trace" + std::to_string(n), DefaultTraceName(n)));
    }
}

void CMaltrowApp::SaveUserTraceNames() {
    if (m_path.empty()) {
        return;
    }
    CProfile profile(m_path);
    ProfileWriteBatch batch(profile);
    CSection section(profile, "UserTrace");
    for (int n = 1; n <= kUserTraces; ++n) {
        // Default names are written out too; the import still knows them by their beginning and
        // may replace them later.
        section.WriteString("Trace" + std::to_string(n), userTraceNames[std::size_t(n - 1)]);
    }
    (void)batch.Commit();
}
