// `CServiceProviderVoice` as the acknowledgement listener of an idle GSM,
// TETRA or DAVedez modem line: the sequence "WaitForSignCall" initialises
// the modem (118 InitModem) and then waits (119 WaitForCall) for short
// messages and rings. New messages ("+CMTI") and the polls list them
// ("+CMGL", on TETRA lines read one by one with "+CMGR"); each is handed to
// the engine's received-code handling and then deleted, one "AT+CMGD" per
// "OK" (also while the listener is aborted). A DAVedez gateway is polled
// for its status lists of sent messages instead ("STO UNSENT", "REC READ",
// "REC NEGACK" over a look-back window in hours) while a call waits for an
// acknowledgement; their entries go to the engine as delivery reports and
// stay in the gateway. "WaitRings" rings hand the code "*" to the engine; a
// ring sequence that ends (10 s without a ring) runs the remote-control
// command "*".
//
// Answered voice calls are not built yet: the engine gives this listener
// to mobile lines only.
//
// Results: 2 aborted, 5 no port, 6 the port did not open ("COM%d:"), 8
// "ERROR" while waiting (the line is marked for the full initialisation),
// 35 output held by the handshake lines, else the initialisation's result.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "server/model/call_result_codes.h"
#include "server/providers/base/service_provider_automat.h"
#include "server/providers/voice/received_code_handler.h"

class CServiceProviderVoice : public CServiceProviderAutomat {
    DECLARE_RUNTIME_CLASS(CServiceProviderVoice)

public:
    static constexpr std::int32_t kStateInitModem = 118;
    static constexpr std::int32_t kStateWaitForCall = 119;
    static constexpr std::uint32_t kPollMs = 10000;
    static constexpr std::uint32_t kLongPollMs = 60000;
    static constexpr std::uint32_t kListWaitMs = 2000;
    static constexpr std::uint32_t kRingSequenceMs = 10000;
    // After a gateway's "+CMTI": its lists are asked for on the next poll.
    static constexpr std::uint32_t kGatewayIndicationPollMs = 1000;
    // How long the caller's number may take after the ring.
    static constexpr std::uint32_t kCallerWaitMs = 1000;
    // The longest line the modem sends in a listing (a UCS-2 text of 255
    // characters in hexadecimal, with room).
    static constexpr std::size_t kMaxLineLength = 1024;

    explicit CServiceProviderVoice(ReceivedCodeHandler& handler);
    ~CServiceProviderVoice() override;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 0; }
    [[nodiscard]] std::string GetName() const override { return "Voice"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Voice"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 0; }
    void SendCall(CPageCall& call) override;

    void WaitForSignCall() override;
    void OnStep() override;

    // Whether the line of `setup` is one this listener serves.
    [[nodiscard]] static bool IsMobileLine(const CLineSetup& setup);

    // What a field list of a "+CMGL:" or "+CMGR:" line holds: the values
    // split at commas outside quotation marks, the quotation marks removed.
    [[nodiscard]] static std::vector<std::string> SplitFields(const std::string& line);
    // Four hexadecimal digits per UTF-16 unit as UTF-8; false for a text
    // that is no such form.
    static bool DecodeUcs2Hex(const std::string& hex, std::string& text);
    // Two hexadecimal digits per byte.
    static bool DecodeByteHex(const std::string& hex, std::string& bytes);

    // The gateway's status list last asked for (0 to 3; 3 asks for none).
    [[nodiscard]] int GetListKind() const { return m_nListKind; }
    // The look-back window of the gateway's lists in hours.
    [[nodiscard]] static long GetGatewayWindowHours();

    [[nodiscard]] const std::deque<int>& GetReadList() const { return m_readList; }
    [[nodiscard]] const std::deque<int>& GetDeleteList() const { return m_deleteList; }
    [[nodiscard]] std::int32_t GetRingCount() const { return m_nBusy; }

private:
    friend struct VoiceListenerStates;

    void StateInitModem();
    void StateWaitForCall();
    void EnterWaitForCall();
    void OnOk();
    void OnRing();
    void OnNewMessage();
    void OnListEntry();
    void OnReadEntry();
    // False when the listener finished.
    bool PollMessages();
    void SendListCommand(bool read);
    void PollGateway();
    [[nodiscard]] bool IsGatewayLine() const;
    // One line from the modem to its CR, bounded by kMaxLineLength; a
    // longer line is read to its end and cut. Leading LF dropped.
    std::string ReadLine();
    // The message text line after an entry, in UTF-8.
    std::string ReadText(bool bytesInHex);
    void Deliver(const std::string& sender, const std::string& text);
    [[nodiscard]] std::string GetSource() const;

    ReceivedCodeHandler& m_handler;
    const CLineSetup* m_pLine = nullptr;
    int m_nAttempts = 0;
    std::uint32_t m_tRingSequence = 0;
    std::uint32_t m_tRingCode = 0;
    std::uint32_t m_tPoll = 0;
    std::uint32_t m_tList = 0;
    int m_nListKind = 0;
    std::deque<int> m_readList;
    std::deque<int> m_deleteList;
    // Every index listed and not yet deleted, so that a message listed
    // again is handled once; the index whose deletion the modem answers next.
    std::set<int> m_taken;
    int m_nDeleting = -1;
    std::string m_sCaller;
};
