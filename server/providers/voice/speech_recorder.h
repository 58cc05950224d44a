// `CSpeechRecorder`: records an announcement through a voice modem of the
// "#" command set into a file, or plays such a file, in the sequence
// "VoiceRecordPlay": 61 OpenComm, 62 InitModem, 63 EnterVoiceMode, then 64
// SelectRecordDevice and 65 RecordVoiceData, or 66 SelectPlayDevice and 67
// PlayVoiceData, and always 68 LeaveVoiceMode, so that the modem leaves
// voice mode also after an abort (which then finishes with 2).
//
// The file holds the voice data as the modem sends them, each DLE pair as
// received; DLE ETX ends them. Played data go out with every DLE doubled,
// never more than the port has room for; what does not fit goes first on
// the next step.
//
// Results: 0 done, 2 aborted, 6 port or modem not opened, 7 no answer in
// time (also voice data that stopped 10 s without their end), 8 "ERROR",
// 66 no voice commands, else the modem initialisation's.
//
// Thread contract: the owner's thread only (the recording dialog steps it
// every 100 ms); it never waits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/automat.h"
#include "server/lines/line_port.h"
#include "server/lines/modem_command.h"

class CSpeechRecorder : public CAutomat {
public:
    static constexpr std::int32_t kOpenComm = 61;
    static constexpr std::int32_t kInitModem = 62;
    static constexpr std::int32_t kEnterVoiceMode = 63;
    static constexpr std::int32_t kSelectRecordDevice = 64;
    static constexpr std::int32_t kRecordVoiceData = 65;
    static constexpr std::int32_t kSelectPlayDevice = 66;
    static constexpr std::int32_t kPlayVoiceData = 67;
    static constexpr std::int32_t kLeaveVoiceMode = 68;

    // The first configured line with a serial port, else line 0 on port 1.
    CSpeechRecorder();
    ~CSpeechRecorder() override;
    CSpeechRecorder(const CSpeechRecorder&) = delete;
    CSpeechRecorder& operator=(const CSpeechRecorder&) = delete;

    // The file made anew; false, and nothing started, when it cannot be.
    // `selectTwice` selects the device a second time ("AT#VLS=1").
    bool Record(const std::string& path, bool selectTwice);
    bool Play(const std::string& path, bool selectTwice);

    // Recording: sends "!" and the modem's answers end the recording;
    // playing: an abort (through LeaveVoiceMode); idle: the automaton is
    // stopped and the modem, the port and the file are closed.
    void Stop() override;
    // Drops pending output, sends NUL DLE CAN and raises the abort flag.
    void Abort() override;
    void OnStep() override;
    void Finish(std::int32_t result) override;

    // 0 idle, 1 recording, 2 playing.
    [[nodiscard]] int GetMode() const { return m_nMode; }
    // 0 idle, 1 started, 2 receiving voice data, 3 voice data ended.
    [[nodiscard]] int GetRecordingPhase() const { return m_nPhase; }
    [[nodiscard]] int GetLine() const { return m_nLine; }
    [[nodiscard]] int GetPort() const { return m_nPort; }
    // Another port (tests).
    void SetPort(int port) { m_nPort = port; }

private:
    friend struct SpeechRecorderStates;

    void StateOpenComm();
    void StateInitModem();
    void StateEnterVoiceMode();
    void StateSelectDevice(bool record);
    void StateRecordVoiceData();
    void StatePlayVoiceData();
    void StateLeaveVoiceMode();
    // True on the step after the state was entered; `keepRetries` marks a
    // state that entered itself again.
    bool Entering();
    void Reenter();
    void Send(const char* text);
    void StoreReceived();
    void SendNextBlock();
    void CloseModemAndPort();
    void CloseFile();

    CLinePort m_port;
    CModemCommand m_modemCommand;
    std::FILE* m_pFile = nullptr;
    int m_nLine = 0;
    int m_nPort = 1;
    int m_nMode = 0;
    int m_nPhase = 0;
    bool m_bSelectTwice = false;
    int m_nRetries = 0;
    int m_nIndex = 0;
    std::uint32_t m_tDeadline = 0;
    std::uint32_t m_nLastResult = 0;
    bool m_bStreaming = false;
    std::uint32_t m_nBytesLeft = 0;
    bool m_bDlePending = false;
    // Bytes of the CONNECT line's end still to drop.
    int m_nDropBytes = 0;
    bool m_bReenter = false;
    bool m_bStreamTimedOut = false;
    std::string m_sPending;
};
