// `CServiceProviderNetDisplayRazozivov` (type 107, "NetDisplay
// Razozivov"): a call's message on a text display that behaves like an
// ANSI terminal, reached over TCP through the pooled network link. Every
// page line is one telegram: the cursor to the line's row, renditions off,
// the row erased, then the text in Windows-1252; a template's colour,
// blink and bold escapes become select-graphic-rendition sequences.
//
//   "SendLines"  124 SendLines
//
// The telegrams are built at once and written without waiting; a line the
// socket does not take within its deadline, or after three attempts, ends
// the call with 18 and closes the connection.
#pragma once

#include <cstdint>
#include <string>

#include "server/providers/display/net_display_link.h"

class CServiceProviderNetDisplayRazozivov : public CServiceProviderNetDisplay {
    DECLARE_CREATABLE_CLASS(CServiceProviderNetDisplayRazozivov)

public:
    static constexpr std::uint16_t kTypeId = 107;
    static constexpr std::int32_t kStateSendLines = 124;
    static constexpr int kSendAttempts = 3;

    CServiceProviderNetDisplayRazozivov() = default;
    ~CServiceProviderNetDisplayRazozivov() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "NetDisplay Razozivov"; }
    [[nodiscard]] std::string GetDisplayName() const override {
        return "Network Display Razozivov";
    }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }

    // The page of the call, one telegram per line (a template's lines
    // rendered), then "SendLines"; an empty page finishes with 5.
    void SendCall(CPageCall& call) override;

    // The telegram of one line: cursor to row + 1, column 1; renditions
    // off; erase to the end of the line; the text.
    [[nodiscard]] static std::string BuildLineTelegram(std::int32_t row, const std::string& text);
    // The rendition sequence of an inline escape; empty for one unknown.
    [[nodiscard]] static std::string RenditionSequence(char command, int number);

private:
    friend struct RazozivovStates;
    void StateSendLines();

    int m_nAttempts = 0;
};
