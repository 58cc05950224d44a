// `CCapiAutomat`: one CAPI 2.0 application. It registers with the driver
// (through the binding of capi_binding.h), composes its messages with
// libcapi20's `_cmsg` helpers, fetches the driver's messages by polling
// (PumpMessages), feeds every message it sends or receives through its
// Listen, PLCI and NCCI machines, and keeps what a telephone connection
// needs: the call's numbers, reasons and charges, the received DTMF digits
// and call events, the B-channel blocks in both directions and the
// B-protocol configuration of the next call.
//
// One thread, the owner's, calls everything. The machines call back into
// the handlers below while a message is dispatched.
#pragma once

#include <capi20.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime_class.h"
#include "server/lines/capi/capi_machines.h"
#include "comm/serial_secret_mask.h"
#include "comm/timeout.h"

// Connection types of SetConfiguration.
enum CapiConnectionType : std::int32_t {
    kCapiTypeAll = 0,
    kCapiTypeSpeech = 1,
    kCapiTypeFax = 2,
    kCapiTypeModem = 4,
    kCapiTypeSpeech2 = 16,
    kCapiTypeData = 32,
};

// Ring sizes and block limit, as registered.
inline constexpr int kCapiRingSlots = 7;
inline constexpr std::uint16_t kCapiMaxBlock = 2048;

class CCapiAutomat : public CObject {
public:
    CCapiAutomat();
    CCapiAutomat(const CCapiAutomat&) = delete;
    CCapiAutomat& operator=(const CCapiAutomat&) = delete;
    ~CCapiAutomat() override;

    // --- driver and controller ---------------------------------------
    [[nodiscard]] bool IsInstalled();
    [[nodiscard]] int GetControllerCount();
    // One bit of the controller's profile, index 0 to 32.
    [[nodiscard]] bool HasProfileFeature(int feature);
    [[nodiscard]] bool Register(int logNumber, int controller, unsigned* error);
    void Release();

    // --- configuration -----------------------------------------------
    void SetOwnNumbers(const std::string& speech, const std::string& fax, const std::string& data);
    void SetFaxParameters(const std::string& stationId, const std::string& headLine,
                          std::uint32_t fileFormat);
    void SetConfiguration(std::int32_t type, bool useFaxFormat = false);
    void SetBProtocolCodes(std::int32_t type, std::uint16_t b1, std::uint16_t b2, std::uint16_t b3);

    // --- calls ---------------------------------------------------------
    [[nodiscard]] bool Listen(bool on, std::int32_t type = kCapiTypeAll);
    // 0 or the CAPI error; a called number outside the dial alphabet is
    // refused unsent with 0x2007.
    [[nodiscard]] unsigned Connect(const std::string& calledNumber, std::int32_t type);
    // 0 or the waiting call's type accepts, -1 ignores, -2 rejects, -3 alerts.
    bool AcceptCall(std::int32_t value);
    unsigned Disconnect();
    unsigned DisconnectB3();
    bool HoldCall();
    bool RetrieveCall();
    bool StartTransfer();
    bool TransferCall();

    // --- B channel -----------------------------------------------------
    // Takes the block when true: it stays in its send slot, where the
    // driver reads it, until DATA_B3_CONF. Refused, the block is left to the
    // caller as it was.
    bool SendDataB3(std::vector<std::uint8_t>&& block);
    // The oldest received block, or none.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> TakeReceivedBlock();
    void ResetB3();
    bool SendDtmf(const std::string& digits);

    // --- state ---------------------------------------------------------
    [[nodiscard]] bool IsB3Connected();
    [[nodiscard]] bool IsDisconnecting();
    [[nodiscard]] bool IsIdle();
    [[nodiscard]] bool IsHeld();
    [[nodiscard]] std::uint32_t GetOnlineSeconds();
    void PumpMessages();
    // Traces the message and steps the Listen, PLCI and NCCI machine with it.
    void Dispatch(const _cmsg& message);

    // --- trace lines ("CAPI[n] text") --------------------------------
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogExtended(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogState(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogMessage(const _cmsg& message);

    // The millisecond clock of the online times (tests give their own).
    void SetClock(std::uint32_t (*clock)()) { m_clock = clock; }

    // --- handlers the machines call -----------------------------------
    std::uint32_t OnIncomingCall(const _cmsg& message);
    void OnConnectConf(const _cmsg& message);
    void OnConnectActiveInd(const _cmsg& message);
    void ConnectB3(std::uint32_t plci);
    std::uint32_t OnConnectB3Ind(const _cmsg& message);
    void OnConnectB3ActiveInd(const _cmsg& message);
    void OnDisconnectB3Ind(const _cmsg& message);
    void OnDisconnectInd(const _cmsg& message, bool signalHangUp);
    void OnDisconnectTimeout();
    void OnInfoInd(const _cmsg& message);
    void OnDtmfInd(const _cmsg& message);
    void OnDataB3Conf(const _cmsg& message);
    void OnDataB3Ind(const _cmsg& message);
    // CONNECT_RESP with `reject` on the waiting incoming call.
    void RespondToCall(std::uint16_t reject);
    // Answers the indication with its plain response (CONNECT_IND: ignored),
    // stepping the machines with it unless told not to.
    void Answer(const _cmsg& indication, bool dispatch = true);
    // The running dispatch's indication has been answered (or kept for later).
    void MarkAnswered() { m_bAnswered = true; }
    void FreeDataBlocks();
    void StartRinging();
    void StopRinging() { m_ringingTimer.Stop(); }
    void AppendEvent(char event) { m_events.push_back(event); }
    void ComputeOnlineSeconds();
    [[nodiscard]] std::uint32_t Now() const;

    // --- machines and what the connection reads directly --------------
    CCapiListenAutomat m_listen;
    CCapiPLCIAutomat m_plci;
    CCapiNCCIAutomat m_ncci;
    std::uint32_t m_nHeldPlci = kCapiNone;
    std::uint16_t m_nApplicationId = 0;
    std::uint16_t m_nMessageNumber = 1;
    bool m_bPumpBusy = false;
    bool m_bDataTrace = false;
    // The data trace masks secrets (logons, authentication codes) as the
    // serial line monitor does, one mask per direction.
    tambrel::SecretMask m_sentMask;
    tambrel::SecretMask m_receivedMask;
    std::uint32_t m_nCallClassMask = 0;
    std::uint16_t m_nCipValue = 0;
    std::uint16_t m_nB1 = 0;
    std::uint16_t m_nB2 = 0;
    std::uint16_t m_nB3 = 0;
    std::vector<std::uint8_t> m_bearerCapability; // empty: none
    std::vector<std::uint8_t> m_b1Configuration;  // empty: none
    std::vector<std::uint8_t> m_b2Configuration;
    std::vector<std::uint8_t> m_b3Configuration;
    std::uint32_t m_nPending = 0;
    std::int32_t m_nConnectionType = 0;
    bool m_bWaitingForCalls = false;
    std::string m_sOwnSpeech;
    std::string m_sOwnFax;
    std::string m_sOwnData;
    std::uint32_t m_nFlags = 0; // bit 0 keep received data, bit 1 data sent
    std::uint32_t m_nReceiveWaiting = 0;
    std::uint32_t m_nReceiveWrite = 0;
    std::uint32_t m_nReceiveRead = 0;
    std::array<std::optional<std::vector<std::uint8_t>>, kCapiRingSlots> m_receiveBlocks{};
    std::uint32_t m_nSendOutstanding = 0;
    std::uint32_t m_nSendNext = 0;
    std::array<std::vector<std::uint8_t>, kCapiRingSlots> m_sendBlocks{};
    std::int32_t m_nController = -1;
    std::int32_t m_nLogNumber = -1;
    CTimeout m_ringingTimer;
    std::uint32_t m_nOnlineStart = 0;
    std::uint16_t m_nDisconnectReason = 0;
    std::uint16_t m_nB3OrLocalReason = 0;
    std::uint16_t m_nConnectConfInfo = 0;
    std::uint32_t m_nFollowUp = 0;
    std::string m_sCalledNumber;
    std::string m_sCallingNumber;
    std::string m_sConnectedNumber;
    std::uint16_t m_nIncomingCip = 0;
    std::string m_events;
    std::uint32_t m_nLastOnlineSeconds = 0;
    std::uint32_t m_nChargeUnits = 0;
    std::uint32_t m_nChargeCurrency = 0;
    std::string m_sFaxStationId;
    std::string m_sFaxHeadLine;
    std::uint32_t m_nFaxFileFormat = 0;
    std::string m_sRemoteStationId;

private:
    // Header of a new message of this application.
    void Compose(_cmsg& message, std::uint8_t command, std::uint8_t subcommand,
                 std::uint32_t address);
    // A request with the next message number.
    void Request(_cmsg& message, std::uint8_t command, std::uint32_t address);
    // Dispatches (unless told not to) and puts; the put's result.
    unsigned Send(_cmsg& message, bool dispatch = true);
    unsigned Put(_cmsg& message);
    void SetBProtocol(_cmsg& message);
    unsigned SendFacility(std::uint32_t address, std::uint16_t selector,
                          const std::vector<std::uint8_t>& parameter);
    void WriteLine(std::uint32_t mask, const char* format, va_list arguments);
    [[nodiscard]] bool MatchesOwnNumber(std::int32_t type, const std::string& number) const;
    [[nodiscard]] const std::string& OwnNumbers(std::int32_t type) const;
    void BuildT30Configuration(bool useFaxFormat);
    void FreeBConfigurations();
    void RefreshDataTrace();
    // One data block into the trace, its secrets masked.
    void TraceData(int direction, const std::uint8_t* block, std::uint16_t length);
    void ClearCallEvents();
    void FetchOne(bool& stop);

    std::uint32_t (*m_clock)() = nullptr;
    bool m_bAnswered = false;
    std::uint16_t m_nIncomingMessageNumber = 0;    // of the waiting CONNECT_IND
    std::vector<std::uint8_t> m_facilityParameter; // of the request being composed
};
