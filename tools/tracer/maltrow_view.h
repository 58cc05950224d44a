// The trace viewer's view: what each trace record does to the stream
// document. Texts go through the text path (pieces joined per sender,
// XML documents indented when "FormatXML" is on), a category change picks
// the line colour, serial data bytes are formatted by the serial-data
// options, and the user-trace names are taken over from their XML list.
// Everything here runs on the GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tools/tracer/stream_view.h"
#include "tools/tracer/trace_dispatch.h"

class DesktopShell;

struct MaltrowOptions {
    bool showAscii = true;
    bool hideBrackets = true;
    bool showCtrlChar = true;
    bool newLine = true;
    bool showTimeStamps = false;
    bool formatXml = true;
    bool autoOnTop = false;
    bool alwaysOnTop = false;
};

// Takes over the user-trace names of an XML list "<Maltrow><TraceUser1>..."
// into `names` (index 0 for user trace 1); a missing element keeps its
// name. False, and nothing changed, when the text is not such a list.
bool LoadTraceUserNames(std::string_view xml, std::array<std::string, 16>& names);

class CMaltrowView : public CStreamView {
    Q_OBJECT

public:
    // Sources of texts: each pipe connection and each bus caller has its own
    // pending text.
    using Source = std::uint64_t;

    explicit CMaltrowView(CStreamDoc& document, QWidget* parent = nullptr);
    ~CMaltrowView() override;

    MaltrowOptions& Options() { return m_options; }
    // The category mask; read by the pipe readers.
    [[nodiscard]] std::uint32_t Mask() const { return m_mask.load(std::memory_order_relaxed); }
    void SetMask(std::uint32_t mask) { m_mask.store(mask, std::memory_order_relaxed); }

    // The view's user message; kind 4 from `source` carries no text here.
    std::uint32_t OnTraceMessage(std::uint32_t kind, std::uint32_t value);
    // A block of data of `kind` from `source`; false for an unknown kind.
    bool OnCopyData(Source source, std::uint32_t kind, std::string_view data);
    // One decoded record of `source`.
    void OnRecord(Source source, const maltrow::TraceDelivery& delivery);
    // The source is gone: its pending text is written.
    void OnSourceEnded(Source source);
    void SetCategory(std::uint32_t category);
    void ShowSerialByte(int direction, std::uint8_t byte);
    // A line of the viewer's own, inverted red, in the buffer.
    void WriteNotice(const std::string& text);

    [[nodiscard]] const std::array<std::string, 16>& UserTraceNames() const { return m_userNames; }
    // Called with the names after a list was taken over (the settings).
    void SetSaveUserTraceNames(std::function<void(const std::array<std::string, 16>&)> save) {
        m_saveUserNames = std::move(save);
    }

    // Clear Screen: the buffer emptied, the display released, the category forgotten.
    void ClearTrace();
    // Print: the buffer into an exclusive file in a private folder, handed
    // to the shell's print verb, then removed. The shell's result.
    int Print(const DesktopShell& shell);
    [[nodiscard]] int RaiseCount() const { return m_raiseCount; }

private:
    void WriteTextPath(Source source, std::string_view data);
    void BringForward();

    MaltrowOptions m_options;
    std::atomic<std::uint32_t> m_mask{0};
    std::map<Source, std::string> m_pending;
    std::uint32_t m_lastCategory = 0;
    int m_lastDirection = 1;
    std::array<std::string, 16> m_userNames;
    std::function<void(const std::array<std::string, 16>&)> m_saveUserNames;
    int m_raiseCount = 0;
};
