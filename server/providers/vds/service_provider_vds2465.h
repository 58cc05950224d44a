// `CServiceProviderVds2465` (type 109, "VdS 2465"): a call as an alarm
// message in the VdS 2465 format to an alarm receiving centre over an ISDN
// data call. The ISDN base dials the centre; the sequence
//
//   "SendMessageIsdn"  71 OpenTelegram, 72 StartupSync (link reset),
//                      73 StatusReq (status of link), 74 SendMessage
//
// runs the IEC 60870-5 FT 1.2 telegram module (`IEC870ProtTel`) on the
// line's connection: SEND/CONFIRM user data with the message, manufacturer,
// text and identification records, acknowledged by a record of type 0x03.
// The frame count bit restarts with every link reset, so each call's first
// user data carries it set. Area, address and "MSN"-like values are the
// call's own: nothing carries over from an earlier call.
#pragma once

#include <cstdint>
#include <string>

#include "comm/timeout.h"
#include "server/config/phone_number.h"
#include "server/providers/base/service_provider_isdn.h"

class CPageCall;

class CServiceProviderVds2465 : public CServiceProviderAutomatIsdn {
    DECLARE_CREATABLE_CLASS(CServiceProviderVds2465)

public:
    static constexpr std::int32_t kStateOpenTelegram = 71;
    static constexpr std::int32_t kStateStartupSync = 72;
    static constexpr std::int32_t kStateStatusReq = 73;
    static constexpr std::int32_t kStateSendMessage = 74;
    static constexpr std::size_t kBufferSize = 270;
    // FT 1.2's length byte: the largest telegram the module sends.
    static constexpr std::size_t kMaxTelegram = 255;
    static constexpr std::size_t kMaxTextCharacters = 160;
    static constexpr int kRetries = 3;
    // The manufacturer record's eight characters.
    static constexpr const char* kManufacturerId = "MOLTRANE";

    CServiceProviderVds2465() = default;
    ~CServiceProviderVds2465() override;

    void Finish(std::int32_t result) override;
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override { return m_accessNumber; }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 109; }
    [[nodiscard]] std::string GetName() const override { return "VdS 2465"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "VdS 2465 /ISDN/"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindIsdn; }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;
    bool CheckCall(CPageCall& call) override;
    void SendCall(CPageCall& call) override;

    // A code or attribute value as a byte: hexadecimal with a trailing "H"
    // (when `hexSuffix`), else by C rules; the low 8 bits.
    [[nodiscard]] static std::uint8_t ParseByte(const std::string& text, bool hexSuffix);
    // The identification digits packed two a byte, low nibble first, an odd
    // last digit with 0xF above it.
    [[nodiscard]] static std::string PackDigits(const std::string& digits);

    // What the tests look at.
    [[nodiscard]] std::uint8_t GetMessageCode() const { return m_nCode; }
    [[nodiscard]] std::uint8_t GetFrameCountBit() const { return m_nFcb; }
    [[nodiscard]] int GetTelegramHandle() const { return m_nHandle; }

private:
    friend struct Vds2465States;

    void StateOpenTelegram();
    void StateExchange(std::int32_t state);
    void Retry(std::int32_t state);
    void CloseTelegram();
    // The state's telegram into the buffer; its length.
    std::size_t BuildTelegram(std::int32_t state);
    [[nodiscard]] bool HasAcknowledgeRecord(std::size_t length) const;

    CPhoneNumber m_accessNumber;
    int m_nHandle = 0;
    std::string m_sIdentification;
    std::uint8_t m_nCode = 0;
    std::uint8_t m_nArea = 0;
    std::uint8_t m_nAddress = 1;
    std::uint8_t m_nFcb = 0;
    bool m_bManufacturerRecord = true;
    bool m_bTextRecord = true;
    // The text record's bytes (Windows-1252).
    std::string m_sMessageText;
    std::string m_sFormattedNumber;
    int m_nRetries = 0;
    CTimeout m_deadline;
    std::uint8_t m_buffer[kBufferSize] = {};
};
