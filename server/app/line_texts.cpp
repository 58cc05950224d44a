#include "server/app/line_texts.h"

#include <array>

#include "base/text.h"

namespace {

// Statuses 0 to 13; 12 is the ready state after a line check.
constexpr std::array<const char*, 14> kLineStatusTexts = {
    "Bereit",
    "Verbindungsaufbau",
    "Meldung senden",
    "Auflegen",
    "Abbrechen",
    "Fehler",
    "Statusprüfung",
    "Verbunden",
    "Warten auf Quittung",
    "Quittierung aktiv",
    "Modemprüfung",
    "Leitungsprüfung",
    "Bereit",
    "RAS beenden",
};

constexpr const char* kApplicationTitle = "Moltrane";
constexpr unsigned kLineStatusTextBase = 23552;

} // namespace

std::string GetLineStatusText(int status) {
    if (status < 0 || status >= static_cast<int>(kLineStatusTexts.size())) {
        return {};
    }
    // The current language's text, string ids from 23552 on.
    if (std::string text = LoadResourceText(kLineStatusTextBase + static_cast<unsigned>(status));
        !text.empty()) {
        return text;
    }
    return kLineStatusTexts[static_cast<std::size_t>(status)];
}

std::string FormatLineStateText(int lineIndex, int status, std::int32_t serialPort) {
    const std::string text = GetLineStatusText(status);
    if (serialPort == 0) {
        return text;
    }
    return FormatText("%d:%s", lineIndex + 1, text.c_str());
}

std::string ComposeTitle(const TitleInputs& inputs, const std::string& statusText) {
    std::string title = kApplicationTitle;
    if (!inputs.remoteServer.empty()) {
        title += " -> " + inputs.remoteServer;
    }
    if (!inputs.hasMainWindow) {
        return title;
    }
    if (inputs.minimised) {
        title += " - " + statusText;
    } else if (!inputs.startingProgram.empty()) {
        title += " - " + inputs.startingProgram;
    }
    return title;
}

PaneText GetStatusPaneText(bool hasFailure, const std::string& failureText,
                           const std::string& statusText, std::uint32_t tickCount) {
    if (!hasFailure) {
        return {statusText, true};
    }
    return {failureText, tickCount % 1000 > 500};
}

PaneText GetSendJobsPaneText(int activeCalls) {
    if (activeCalls == 0) {
        return {" Keine Sendeaufträge ", false};
    }
    if (activeCalls == 1) {
        return {"   1 Sendeauftrag ", true};
    }
    return {FormatText(" %4d Sendeaufträge ", activeCalls), true};
}

std::string GetShiftPaneText(std::int32_t shift) {
    return shift != 0 ? FormatText(" Schicht %d ", shift) : std::string(" Keine Schicht ");
}

std::string GetMessageLimitsPaneText(std::int32_t limits) {
    if (limits == 0) {
        return " Keine Meldesperren";
    }
    if (limits == 1) {
        return " 1 Meldesperre";
    }
    return FormatText(" %d Meldesperren", limits);
}
