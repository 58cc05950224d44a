// `CConnectionCAPI`: the ISDN line over CAPI 2.0. It owns the line's CAPI
// application (`CCapiAutomat`) and drives it through the sequences of its
// call operations:
//
//   "Connect"       199 Connect
//   "TransferCall"  200 HoldCall, 201 ConnectDest, 202 TransferCall,
//                   203 ReConnectSrc
//   "Disconnect"    204 Disconnect
//   "SendFax"       205 SendFaxData, 206 WaitFaxDataSent
//   "PlaySpeech"    207 PlaySpeechData, 208 WaitSpeechDataSent
//   "WaitForCall"   209 WaitForCall
//   "RecordSpeech"  210 RecordSpeechData
//   "ReceiveFax"    211 ReceiveFaxData
//
// Each step first pumps the application's CAPI messages, so the Listen,
// PLCI and NCCI machines advance even while no sequence runs; every query
// of the application pumps as well.
//
// The data channel gathers single bytes into blocks of the data block size
// (2048, 256 for V.120) and keeps at most 7 of them unconfirmed; queued
// bytes leave when a block is full, or after 3 polls without new bytes (1
// after SendData). The media operations (connection_media.cpp) move files
// to and from the B channel as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/lines/capi/capi_automat.h"
#include "server/lines/connection/byte_queue.h"
#include "server/lines/connection/connection.h"
#include "server/lines/connection/connection_file.h"

// The Disconnect outcome of a cleared call, by its reasons.
[[nodiscard]] std::int32_t DisconnectOutcome(std::uint16_t reason, std::uint16_t b3OrLocalReason);

// The fax file format of a file name (upper-cased last four characters); -1
// for a ".FAX" file, which cannot be sent.
[[nodiscard]] std::int32_t FaxFileFormat(const std::string& fileName);

class CConnectionCAPI : public CConnection {
public:
    static constexpr std::int32_t kSupportedServices = 59;
    static constexpr std::uint32_t kBlockSize = 2048;
    static constexpr std::uint32_t kV120BlockSize = 256;
    static constexpr std::uint32_t kMaxOutstanding = 7;
    static constexpr std::uint32_t kMediaTimeoutMs = 480000;
    // How long SendByte waits for a free block before it refuses the byte.
    static constexpr std::uint32_t kSendByteWaitMs = 5000;

    CConnectionCAPI();
    ~CConnectionCAPI() override;

    // --- kind and state ------------------------------------------------
    [[nodiscard]] int GetLineKind() override { return 4; }
    [[nodiscard]] std::int32_t GetSupportedServices() override { return kSupportedServices; }
    [[nodiscard]] std::string GetTypeName() override { return "ISDN"; }
    [[nodiscard]] int GetTypeCode() override { return 5; }
    [[nodiscard]] int GetInfoValue1() override { return 3; }
    [[nodiscard]] int GetInfoValue2() override { return 3; }
    [[nodiscard]] int GetInfoValue3() override { return 2; }
    bool SetBProtocol(const std::string& name) override;
    [[nodiscard]] std::string GetBProtocolText() override;
    [[nodiscard]] bool IsCallActive() override;
    [[nodiscard]] bool IsLineIdle() override;
    [[nodiscard]] bool IsReady() override;
    [[nodiscard]] std::string GetStatusText() override;
    [[nodiscard]] std::int32_t MapDisconnectCause();

    // --- events (kept by the CAPI application) --------------------------
    void ClearEvents() override { m_capi.m_events.clear(); }
    void AddEvent(char event) override { m_capi.AppendEvent(event); }
    [[nodiscard]] bool HasEvents() override;
    [[nodiscard]] int GetEventCount() override;
    [[nodiscard]] char PeekFirstEvent() override;
    [[nodiscard]] char PeekLastEvent() override;
    [[nodiscard]] char GetEventAt(int position) override;
    char TakeEvent() override;

    // --- line ------------------------------------------------------------
    bool Open() override;
    void Close() override { m_capi.Release(); }
    void Reopen() override;
    [[nodiscard]] std::uint32_t GetChargeUnits() override { return m_capi.m_nChargeUnits; }
    [[nodiscard]] std::uint32_t GetChargeAmount() override { return m_capi.m_nChargeCurrency; }
    [[nodiscard]] std::string GetConnectedNumber() override { return m_capi.m_sConnectedNumber; }
    [[nodiscard]] std::string GetCallingNumber() override { return m_capi.m_sCallingNumber; }
    [[nodiscard]] std::string GetCalledNumber() override { return m_capi.m_sCalledNumber; }
    [[nodiscard]] std::uint32_t GetOnlineSeconds() override { return m_capi.GetOnlineSeconds(); }

    // --- calls -----------------------------------------------------------
    bool Connect(const std::string& number, std::int32_t serviceMask, int timeoutSeconds) override;
    bool SetCallParameter(int kind, const std::string& text) override;
    [[nodiscard]] std::string GetCallParameter(int kind) override;
    bool AnswerCall(std::int32_t serviceMask, int timeoutSeconds) override;
    bool WaitForCall(bool on) override;
    bool Disconnect() override;

    // --- media (connection_media.cpp) ---------------------------------------
    bool RecordSpeech(const std::string& file, int seconds, std::intptr_t unused) override;
    bool PlaySpeech(const std::string& file) override;
    bool PlaySpeechList(const std::vector<std::string>& files) override;
    bool PlayTone(int frequency, int milliseconds) override;
    bool StopMedia() override;
    bool PrepareFax(const std::string& file, const std::string& stationId,
                    const std::string& headLine) override;
    [[nodiscard]] std::string GetRemoteFaxId() override { return m_capi.m_sRemoteStationId; }
    bool SendFax(const std::string& file) override;
    bool ClearMediaStop(std::intptr_t unused) override;
    bool ReceiveFax(const std::string& file) override;

    // --- data channel ------------------------------------------------------
    int CanSendData() override;
    [[nodiscard]] bool IsSendDone() override;
    void SendByte(std::uint8_t byte) override;
    void SendData(const std::uint8_t* bytes, std::uint32_t length) override;
    void FlushSendData() override;
    int ReceiveReady() override;
    int ReceiveChar() override { return m_receiveQueue.TakeFirst(); }
    int ReceiveNext() override { return m_receiveQueue.First(); }
    [[nodiscard]] int ReceiveLast() override { return m_receiveQueue.Last(); }
    [[nodiscard]] std::uint32_t ReceiveData(std::uint8_t* buffer, std::uint32_t size) override {
        return m_receiveQueue.Read(buffer, size);
    }
    void ClearReceived() override;

    // --- automaton -----------------------------------------------------------
    void Abort() override;
    void OnStep() override;

    // What the tests and the owner may look at.
    [[nodiscard]] CCapiAutomat& Capi() { return m_capi; }
    [[nodiscard]] std::uint32_t GetDataBlockSize() const { return m_nDataBlockSize; }
    [[nodiscard]] std::int32_t GetFlushCountdown() const { return m_nFlushCountdown; }
    [[nodiscard]] const CByteQueue& SendQueue() const { return m_sendQueue; }
    [[nodiscard]] bool IsMediaStopped() const { return m_bMediaStop; }

private:
    friend struct ConnectionStates;
    friend struct ConnectionMediaStates;

    [[nodiscard]] bool IsB3Up() { return m_capi.IsB3Connected(); }
    void KeepReceivedData(bool keep);
    void PumpWithFlushCountdown();
    void FinishWith(std::int32_t state, std::int32_t outcome);
    void StartConnectTimeout(int seconds);
    [[nodiscard]] bool ConnectTimedOut() const { return m_connectTimeout.IsExpired(); }

    // State handlers.
    void StateConnect();
    void StateHoldCall();
    void StateConnectDest();
    void StateTransferCall();
    void StateReConnectSrc();
    void StateDisconnect();
    void StateWaitForCall();
    void StateSendData(bool fax);
    void StateWaitDataSent();
    void StateReceiveData(bool fax);

    CCapiAutomat m_capi;
    std::int32_t m_nFlushCountdown = 0;
    CByteQueue m_receiveQueue;
    CByteQueue m_sendQueue;
    bool m_bMediaStop = false;
    CConnectionFile m_recordFile;
    CConnectionFile m_playFile;
    CTimeout m_connectTimeout;
    CTimeout m_mediaTimeout;
    CTimeout m_recordTimeout;
    CTimeout m_stepTimeout;
    std::int32_t m_nTransferOutcome = 0;
    std::uint32_t m_nDataBlockSize = kBlockSize;
    std::uint32_t m_nFaxFileFormat = 0;
    bool m_bPlayEnd = false;
};
