// The WIBOND text displays. `CServiceProviderLocalDisplayWIBOND` (type 79,
// "LocalDisplay WIBOND") writes up to three addressed, check-summed
// telegrams per line (effect, colours, text) on a serial port, each
// confirmed by the display through the acknowledged automaton; a line of
// attribute number 0 sends only its text. `CServiceProviderNetDisplayWIBOND`
// (type 108, "NetDisplay WIBOND") reaches a display over TCP through the
// pooled link (reset port "ResetPort", default 9084) with one unconfirmed
// telegram per line, 200 ms apart.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/display/net_display_link.h"
#include "server/providers/display/serial_display_link.h"

// One serial telegram each, byte by byte; false when the port did not take
// all of it.
bool WibondSendEffect(int portHandle, std::int32_t address, std::int32_t row,
                      std::int32_t attribute);
bool WibondSendColours(int portHandle, std::int32_t address, std::int32_t row,
                       std::int32_t attribute, const std::string& text);
bool WibondSendText(int portHandle, std::int32_t address, std::int32_t row, std::int32_t attribute,
                    const std::string& text);

class CServiceProviderLocalDisplayWIBOND : public CServiceProviderAcknowledgedDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderLocalDisplayWIBOND)

public:
    static constexpr std::uint16_t kTypeId = 79;

    CServiceProviderLocalDisplayWIBOND() = default;
    ~CServiceProviderLocalDisplayWIBOND() override;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "LocalDisplay WIBOND"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Local Display WIBOND"; }
    // The whole number as the layout, "WIBOND" else "ATTRIB".
    void SendCall(CPageCall& call) override;

protected:
    bool StartLine() override;
    void SendData() override;
    [[nodiscard]] std::int32_t CurrentAddress() const override;
    std::int32_t Confirmed() override;

private:
    int m_nStep = 0;
};

class CServiceProviderNetDisplayWIBOND : public CServiceProviderNetDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderNetDisplayWIBOND)

public:
    static constexpr std::uint16_t kTypeId = 108;
    static constexpr std::int32_t kDefaultResetPort = 9084;

    CServiceProviderNetDisplayWIBOND();
    ~CServiceProviderNetDisplayWIBOND() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "NetDisplay WIBOND"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Network Display WIBOND"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 32; }

    // One telegram per page line, then "SendDisplayData" (200 ms apart).
    void SendCall(CPageCall& call) override;

    // A template line: its escapes, mode and expressions.
    void RenderLine(const CLargeDisplayLine& line, CPageCall& call);
    // Appends one telegram to the queue; the address is not used.
    void BuildTelegram(std::int32_t address, std::int32_t row, std::int32_t attribute, char mode,
                       const std::string& text);
    // The sequence of a template escape.
    [[nodiscard]] static std::string EscapeSequence(char command, int number);

protected:
    void ReadLinkSettings() override;
};
