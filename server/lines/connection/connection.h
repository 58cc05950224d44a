// `CConnection`: the telephone-line connection through which the providers
// and the connection telegram modules place and answer calls, carry data,
// play and record speech, send and receive faxes and learn what happened.
// Every call operation starts a state sequence of its own name; the owner
// steps the connection (`CAutomat::Run`) until the sequence finishes with
// an outcome code (0 to 22, texts below).
//
// This class is the base behaviour: it refuses every call and media
// operation and carries no data. `CConnectionCAPI` (connection_capi.h) is
// the ISDN line over CAPI 2.0.
//
// The data-channel operations are those the telegram modules use
// (`telegram::ConnectionDataChannel`), so a telegram module runs on any
// connection unchanged. One thread, the owner's, calls everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/automat.h"
#include "server/lines/telegram/connection_data_channel.h"

// Outcome codes of a finished connection sequence.
enum ConnectionOutcome : std::int32_t {
    kConnOk = 0,
    kConnUnknownError = 1,
    kConnAborted = 2,
    kConnBusy = 3,
    kConnNoConnection = 4,
    kConnDestinationIncompatible = 5,
    kConnDropped = 6,
    kConnTransmissionTimeout = 7,
    kConnReceivingTimeout = 8,
    kConnDeviceNotReady = 9,
    kConnDeviceError = 10,
    kConnDeviceNoResponse = 11,
    kConnNoDialtone = 12,
    kConnIncomingCall = 13,
    kConnDialingLocked = 14,
    kConnDeviceNotAvailable = 15,
    kConnResourceNotAvailable = 16,
    kConnResourceNotReady = 17,
    kConnCallRejected = 18,
    kConnInvalidNumber = 19,
    kConnLineFailure = 20,
    kConnProtocolFailure = 21,
    kConnAuthenticationFailed = 22,
};

// The text of an outcome code, null outside 0 to 22.
[[nodiscard]] const char* ConnectionOutcomeText(std::int32_t outcome);

// Service mask bits of a call.
enum ConnectionService : std::int32_t {
    kServiceSpeech = 1,
    kServiceFax = 2,
    kServiceModem = 4,
    kServicePlain = 8,
    kServiceRingOnly = 16,
    kServiceData = 32,
};

// Connection states.
enum ConnectionState : std::int32_t {
    kConnStateNotOpen = -1,
    kConnStateIdle = 0,
    kConnStateWaiting = 2,
    kConnStateConnecting = 3,
    kConnStateDisconnecting = 4,
    kConnStateConnected = 5,
    kConnStatePlaying = 6,
    kConnStateRecording = 8,
    kConnStateSendingFax = 9,
    kConnStateReceivingFax = 10,
};

struct CConnMessage {
    std::string first;
    std::string second;
};
using CConnMessageArray = std::vector<CConnMessage>;

class CConnection : public CAutomat, public telegram::ConnectionDataChannel {
    DECLARE_CREATABLE_CLASS(CConnection)

public:
    CConnection() = default;
    ~CConnection() override = default;

    // --- kind and state ------------------------------------------------
    virtual void SetConnectionState(std::int32_t state) { m_nConnectionState = state; }
    [[nodiscard]] virtual int GetLineKind() { return 0; }
    [[nodiscard]] virtual std::int32_t GetSupportedServices() { return 0; }
    [[nodiscard]] virtual std::string GetTypeName() { return {}; }
    [[nodiscard]] virtual int GetTypeCode() { return 0; }
    [[nodiscard]] virtual std::string GetName() { return {}; }
    [[nodiscard]] virtual std::string GetDescription() { return {}; }
    [[nodiscard]] virtual std::string GetDisplayText() { return GetDescription(); }
    [[nodiscard]] virtual int GetInfoValue1() { return 0; }
    [[nodiscard]] virtual int GetInfoValue2() { return 0; }
    [[nodiscard]] virtual int GetInfoValue3() { return 0; }
    // The line the connection serves, counted from 1 (0: none); its
    // owner's traces name it.
    virtual void SetLineNumber(int line) { m_nLineNumber = line; }
    [[nodiscard]] virtual int GetLineNumber() { return m_nLineNumber; }
    virtual void SetController(std::int32_t controller) { m_nController = controller; }
    [[nodiscard]] virtual std::int32_t GetController() { return m_nController; }
    virtual bool SetBProtocol(const std::string& name);
    [[nodiscard]] virtual std::string GetBProtocolText() { return {}; }
    [[nodiscard]] virtual int GetLevel() { return 100; }
    [[nodiscard]] virtual std::int32_t GetConnectionState() { return m_nConnectionState; }
    [[nodiscard]] virtual bool IsIdle() { return !IsCallActive(); }
    [[nodiscard]] virtual bool IsCallActive() { return m_nConnectionState > 4; }
    [[nodiscard]] virtual bool IsLineIdle() { return m_nConnectionState < 1; }
    [[nodiscard]] virtual bool IsReady();
    [[nodiscard]] virtual bool IsConnecting() { return m_nConnectionState == 3; }
    [[nodiscard]] virtual bool IsDisconnecting() { return m_nConnectionState == 4; }
    [[nodiscard]] virtual bool IsWaitingForCall() { return m_nConnectionState == 2; }
    // The result when it is an outcome code, else -1.
    [[nodiscard]] virtual std::int32_t GetOutcome();
    [[nodiscard]] virtual std::string GetStatusText();

    // --- events: one character each -----------------------------------
    virtual void ClearEvents() { m_events.clear(); }
    virtual void AddEvent(char event) { m_events.push_back(event); }
    [[nodiscard]] virtual bool HasEvents() { return !m_events.empty(); }
    [[nodiscard]] virtual int GetEventCount();
    [[nodiscard]] virtual char PeekFirstEvent();
    [[nodiscard]] virtual char PeekLastEvent();
    [[nodiscard]] virtual char GetEventAt(int position);
    virtual char TakeEvent();

    // --- messages ------------------------------------------------------
    virtual void ClearMessages() { m_messages.clear(); }
    virtual void AddMessage(const CConnMessage& message) { m_messages.push_back(message); }
    [[nodiscard]] virtual bool HasMessages() { return !m_messages.empty(); }
    virtual CConnMessage TakeMessage();
    virtual bool SendMessage(const CConnMessage& /*message*/) { return false; }

    // --- line ------------------------------------------------------------
    virtual bool Configure(std::intptr_t /*value*/) { return true; }
    virtual void Poll() {}
    virtual bool Open();
    [[nodiscard]] virtual bool IsAvailable() { return true; }
    virtual void Close() {}
    virtual void Reopen() {}
    [[nodiscard]] virtual std::uint32_t GetChargeUnits() { return 0; }
    [[nodiscard]] virtual std::uint32_t GetChargeAmount() { return 0; }
    [[nodiscard]] virtual std::string GetConnectedNumber() { return m_sConnectedNumber; }
    [[nodiscard]] virtual std::string GetCallingNumber() { return m_sCallingNumber; }
    [[nodiscard]] virtual std::string GetCalledNumber() { return m_sCalledNumber; }
    [[nodiscard]] virtual std::int32_t GetServiceMask() { return m_nServiceMask; }
    [[nodiscard]] virtual std::uint32_t GetOnlineSeconds() { return 0; }

    // --- calls -----------------------------------------------------------
    virtual bool Connect(const std::string& /*number*/, std::int32_t /*serviceMask*/,
                         int /*timeoutSeconds*/) {
        return false;
    }
    virtual bool SetCallParameter(int kind, const std::string& text);
    [[nodiscard]] virtual std::string GetCallParameter(int kind);
    virtual bool AnswerCall(std::int32_t /*serviceMask*/, int /*timeoutSeconds*/) { return false; }
    virtual bool WaitForCall(bool /*on*/) { return false; }
    virtual bool Disconnect() { return false; }

    // --- media -----------------------------------------------------------
    virtual bool RecordSpeech(const std::string& /*file*/, int /*seconds*/,
                              std::intptr_t /*unused*/) {
        return false;
    }
    virtual bool PlaySpeech(const std::string& /*file*/) { return false; }
    virtual bool PlaySpeechList(const std::vector<std::string>& /*files*/) { return false; }
    virtual bool PlayTone(int /*frequency*/, int /*milliseconds*/) { return false; }
    virtual bool StopMedia() { return false; }
    virtual bool PrepareFax(const std::string& /*file*/, const std::string& /*stationId*/,
                            const std::string& /*headLine*/) {
        return false;
    }
    [[nodiscard]] virtual std::string GetRemoteFaxId() { return {}; }
    virtual bool SendFax(const std::string& /*file*/) { return false; }
    virtual bool ClearMediaStop(std::intptr_t /*unused*/) { return false; }
    virtual bool ReceiveFax(const std::string& /*file*/) { return false; }
    virtual void SetMediaParameter(std::intptr_t /*value*/) {}
    [[nodiscard]] virtual std::intptr_t GetMediaParameter() { return 0; }

    // --- data channel ------------------------------------------------------
    int CanSendData() override { return 0; }
    [[nodiscard]] virtual bool IsSendDone() { return false; }
    void SendByte(std::uint8_t /*byte*/) override {}
    virtual void SendData(const std::uint8_t* /*bytes*/, std::uint32_t /*length*/) {}
    void FlushSendData() override {}
    int ReceiveReady() override { return 0; }
    int ReceiveChar() override { return 0; }
    int ReceiveNext() override { return 0; }
    [[nodiscard]] virtual int ReceiveLast() { return 0; }
    [[nodiscard]] virtual std::uint32_t ReceiveData(std::uint8_t* /*buffer*/,
                                                    std::uint32_t /*size*/) {
        return 0;
    }
    void ClearReceived() override {}
    virtual int SetLineOption(std::intptr_t /*value*/) { return 0; }
    int GetLineState() override { return 0; }

    // Aborted, state 0, inactive.
    void Stop() override;

protected:
    std::int32_t m_nConnectionState = kConnStateNotOpen;
    std::int32_t m_nServiceMask = 0;
    std::int32_t m_nController = -1;
    int m_nLineNumber = 0;
    std::string m_sCallParameter;
    std::string m_sDialledNumber;
    std::string m_sCalledNumber;
    std::string m_sCallingNumber;
    std::string m_sConnectedNumber;
    std::vector<std::string> m_playList;
    std::string m_events;
    CConnMessageArray m_messages;
};
