// The Valentin displays, addressed in pixel rows ("PixelOffset", default
// 0, and "PixelPerLine", default 12). `CServiceProviderNetDisplayValentin`
// (type 106, "NetDisplay Valentin") queues one telegram per line (window,
// position, effect, padded text, check byte) and sends them one per
// "LineDelay" (default 200 ms) over the pooled link; a "~" in the number
// selects the tilde window. A page whose pixel rows do not fit two hex
// digits is refused with 5 before anything goes out.
// `CServiceProviderLocalDisplayValentin` (type 0, not registered) runs the
// acknowledged automaton on a serial port; no serial telegram of this
// display is known, so its "SendData" sends nothing.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/display/display_telegrams.h"
#include "server/providers/display/net_display_link.h"
#include "server/providers/display/serial_display_link.h"

class CServiceProviderLocalDisplayValentin : public CServiceProviderAcknowledgedDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderLocalDisplayValentin)

public:
    static constexpr std::int32_t kDefaultPixelOffset = 0;
    static constexpr std::int32_t kDefaultPixelsPerLine = 12;

    CServiceProviderLocalDisplayValentin() = default;
    ~CServiceProviderLocalDisplayValentin() override;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return 0; }
    [[nodiscard]] std::string GetName() const override { return "LocalDisplay Valentin"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Local Display Valentin"; }
    // The whole number as the layout, "VALENTIN" else "ATTRIB".
    void SendCall(CPageCall& call) override;

protected:
    void ReadDisplaySettings() override;
    bool StartLine() override;
    void SendData() override {}
    [[nodiscard]] std::int32_t CurrentAddress() const override;
    std::int32_t Confirmed() override;
    void ResetPosition() override { m_nLine = 0; }

private:
    std::size_t m_nLine = 0;
    std::int32_t m_nPixelOffset = kDefaultPixelOffset;
    std::int32_t m_nPixelsPerLine = kDefaultPixelsPerLine;
};

class CServiceProviderNetDisplayValentin : public CServiceProviderNetDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderNetDisplayValentin)

public:
    static constexpr std::uint16_t kTypeId = 106;
    static constexpr std::int32_t kDefaultLineDelayMs = 200;

    CServiceProviderNetDisplayValentin();
    ~CServiceProviderNetDisplayValentin() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "NetDisplay Valentin"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Network Display Valentin"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 32; }

    // One telegram per page line, then "SendDisplayData" by position.
    void SendCall(CPageCall& call) override;

    // A template line rendered and built with its justification code;
    // false when its rows do not fit.
    bool RenderLine(const CLargeDisplayLine& line, CPageCall& call);
    // Appends one telegram; false (nothing appended) when its pixel rows do
    // not fit two hex digits.
    bool BuildTelegram(std::int32_t address, std::int32_t row, std::int32_t attribute,
                       std::int32_t justification, const std::string& text);
    [[nodiscard]] static std::string EscapeSequence(char command, int number);

    void SetDisplayWidth(std::int32_t width) { m_geometry.width = width; }

protected:
    void ReadLinkSettings() override;

private:
    display::ValentinGeometry m_geometry;
    std::int32_t m_nLineDelayMs = kDefaultLineDelayMs;
};
