// The VISUAL text displays: one framed telegram per page line (STX, the
// address as a plain byte, "0", the row, one attribute byte, the text,
// ETX), each confirmed by STX, the address, "A", ETX before the next.
// `CServiceProviderLocalDisplayVISUAL` (type 43, "LocalDisplay VISUAL")
// writes on a serial port and waits 500 ms per attempt;
// `CServiceProviderNetDisplayVISUAL` (type 97, "NetDisplay VISUAL") writes
// over a TCP connection of its own (number "host[layout]", an ICMP echo
// and a connect on every call, reset port "ResetPort", default 9084) and
// waits 1000 ms. Three attempts per line; the confirmation bytes are
// matched as they come, over the provider's steps.
//
//   "SendPage"  125 SendPage  (serial)
//   "SendLine"  126 SendLine  (network)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/providers/display/net_display_link.h"
#include "server/providers/display/serial_display_link.h"

// One line on a serial port, polled: the telegram goes out at the first
// step, then each step matches the bytes that are waiting.
class CVisualLineSend {
public:
    static constexpr std::uint32_t kConfirmMs = 500;
    static constexpr int kAttempts = 3;

    CVisualLineSend() = default;
    CVisualLineSend(int portHandle, std::int32_t address, std::int32_t row, std::int32_t attribute,
                    const std::string& text);
    // None while the line is under way; else 0, 18 or 20.
    [[nodiscard]] std::optional<std::int32_t> Step();

private:
    // Drops what an earlier attempt left waiting, then the telegram.
    void Send();

    int m_nPort = 0;
    std::string m_telegram;
    std::string m_confirmation;
    int m_nAttempt = 0;
    std::size_t m_nMatched = 0;
    bool m_bSent = false;
    CTimeout m_deadline;
};

// A page on a serial port, polled line by line.
class CVisualPageSend {
public:
    CVisualPageSend() = default;
    CVisualPageSend(int portHandle, std::vector<CLargeDisplayLine> lines);
    // None while under way; else 0 or the first failing line's result (5
    // for a page without lines).
    [[nodiscard]] std::optional<std::int32_t> Step();

private:
    int m_nPort = 0;
    std::vector<CLargeDisplayLine> m_lines;
    std::size_t m_nLine = 0;
    std::optional<CVisualLineSend> m_line;
};

// The page laid out (line count 1, width 160, the text's control
// characters removed), ready to be stepped.
[[nodiscard]] CVisualPageSend VisualSendPage(int portHandle, const std::string& layoutSpecification,
                                             const std::string& attributeList,
                                             const std::string& text);
[[nodiscard]] CVisualLineSend VisualSendLine(int portHandle, std::int32_t address, std::int32_t row,
                                             std::int32_t attribute, const std::string& text);

class CServiceProviderLocalDisplayVISUAL : public CServiceProviderSerialDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderLocalDisplayVISUAL)

public:
    static constexpr std::uint16_t kTypeId = 43;
    static constexpr std::int32_t kStateSendPage = 125;

    CServiceProviderLocalDisplayVISUAL() = default;
    ~CServiceProviderLocalDisplayVISUAL() override;

    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "LocalDisplay VISUAL"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Local Display VISUAL"; }
    // The whole number as the layout, "VISUAL" else "ATTRIB".
    void SendCall(CPageCall& call) override;

private:
    friend struct VisualStates;
    void StateSendPage();

    CVisualPageSend m_send;
};

class CServiceProviderNetDisplayVISUAL : public CServiceProviderNetDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderNetDisplayVISUAL)

public:
    static constexpr std::uint16_t kTypeId = 97;
    static constexpr std::int32_t kStateSendLine = 126;
    static constexpr std::int32_t kDefaultResetPort = 9084;
    static constexpr std::uint32_t kConfirmMs = 1000;
    static constexpr int kAttempts = 3;

    CServiceProviderNetDisplayVISUAL();
    ~CServiceProviderNetDisplayVISUAL() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "NetDisplay VISUAL"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Network Display VISUAL"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 32; }

    // Base check; the host is the number before its last "[" when it ends
    // in "]" (the bracketed text is the layout), else the whole number.
    bool CheckCall(CPageCall& call) override;
    // The connection is its own: nothing to drop from the pool.
    void ReleaseCall(CPageCall& call) override;
    // The page's lines one by one with SendLine.
    void SendCall(CPageCall& call) override;
    // Starts one line: the telegram, then its confirmation awaited.
    void SendLine(std::int32_t address, std::int32_t row, std::int32_t attribute,
                  const std::string& text);

protected:
    void ReadLinkSettings() override;

private:
    friend struct VisualStates;
    void StateSendLine();
    // The attempt failed with `result`: again, or the call ends.
    void Retry(std::int32_t result);

    std::vector<CLargeDisplayLine> m_lines;
    std::size_t m_nLine = 0;
    std::string m_confirmation;
    std::size_t m_nMatched = 0;
    int m_nAttempt = 0;
    bool m_bWaiting = false;
    CTimeout m_confirmDeadline;
};
