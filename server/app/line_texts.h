// The texts the status document shows: a line's status text, the text of
// the line whose status changed last, the main window's title and the four
// status-bar panes of the document. Plain functions of what they show, so
// the later window and the headless server word them alike.
#pragma once

#include <cstdint>
#include <string>

// "Bereit", "Verbindungsaufbau", ... for the line statuses 0 to 13; empty
// for any other.
[[nodiscard]] std::string GetLineStatusText(int status);

// The status text of a line change: "%d:%s" with the line's number from 1
// when the line has a serial port, else the status text alone.
[[nodiscard]] std::string FormatLineStateText(int lineIndex, int status, std::int32_t serialPort);

// What the title is made of beside the document's status text.
struct TitleInputs {
    // "RemoteMoltrane": the server this one forwards to.
    std::string remoteServer;
    bool hasMainWindow = false;
    bool minimised = false;
    // The program that started the server, from the command line.
    std::string startingProgram;
};

// "Moltrane", " -> " and the remote server when one is set; with a main
// window " - " and the status text while it is minimised, else " - " and
// the starting program when one is named.
[[nodiscard]] std::string ComposeTitle(const TitleInputs& inputs, const std::string& statusText);

// The panes, by their command ids.
inline constexpr int kStatusPane = 22016;
inline constexpr int kSendJobsPane = 22017;
inline constexpr int kShiftPane = 22019;
inline constexpr int kMessageLimitsPane = 22028;

struct PaneText {
    std::string text;
    bool enabled = true;
};

// The failure text while a failure is set, blinking once a second with the
// millisecond tick count; else the document's status text.
[[nodiscard]] PaneText GetStatusPaneText(bool hasFailure, const std::string& failureText,
                                         const std::string& statusText, std::uint32_t tickCount);
// The number of active calls; disabled with none.
[[nodiscard]] PaneText GetSendJobsPaneText(int activeCalls);
// The current shift, 0 for none.
[[nodiscard]] std::string GetShiftPaneText(std::int32_t shift);
// The number of active message limits.
[[nodiscard]] std::string GetMessageLimitsPaneText(std::int32_t limits);
