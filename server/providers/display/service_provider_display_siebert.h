// `CServiceProviderLocalDisplaySiebert` (type 88, "LocalDisplay siebert"):
// a call's message on Siebert text displays sharing a serial line, each
// selected by its two-digit address; every line is a line command,
// optional attribute commands and the text. Nothing is read back; a write
// the port does not take, or a page it has not sent in time, ends the call
// with 18.
//
//   "SendCall"  127 WaitSent
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"

#include "server/providers/display/serial_display_link.h"

// The page laid out (line count 1, width 160, the text's control
// characters removed) and written: 0, or the first failing line's result.
std::int32_t SiebertSendPage(int portHandle, const std::string& layoutSpecification,
                             const std::string& attributeList, const std::string& text);
// One line: "$L" with row + 1, the attribute commands, the text.
std::int32_t SiebertSendLine(int portHandle, std::int32_t address, std::int32_t row,
                             std::int32_t attribute, const std::string& text);
// The text in the Windows code page into the port's queue; false when the
// port did not take all of it.
bool SiebertSendString(int portHandle, const std::string& text);

class CServiceProviderLocalDisplaySiebert : public CServiceProviderSerialDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderLocalDisplaySiebert)

public:
    static constexpr std::uint16_t kTypeId = 88;
    static constexpr std::int32_t kStateWaitSent = 127;

    CServiceProviderLocalDisplaySiebert() = default;
    ~CServiceProviderLocalDisplaySiebert() override;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "LocalDisplay siebert"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Local Display Siebert"; }
    // The whole number as the layout, the attribute list "SIEBERT"; the
    // call ends once the port has sent the page (closing drops the queue).
    void SendCall(CPageCall& call) override;

private:
    friend struct SiebertStates;
    void StateWaitSent();

    CTimeout m_sentDeadline;
};
