#include "server/lines/activity/line_port_check.h"

#include <utility>

#include "comm/tambrel.h"
#include "server/lines/modem_setup.h"
#include "server/providers/setup/phone_number.h"

namespace {

// A check that a new start replaced.
constexpr std::int32_t kReplacedResult = 2;
// The port or its modem layer could not be opened.
constexpr std::int32_t kPortNotAvailable = 6;

} // namespace

ModemPortCheck::ModemPortCheck(std::int32_t port, std::int32_t maxBaudRate,
                               std::string accessPrefix)
    : m_nPort(port), m_nBaudRate(maxBaudRate), m_sAccessPrefix(std::move(accessPrefix)) {}

ModemPortCheck::~ModemPortCheck() {
    if (m_pModem) {
        m_pModem->Stop();
    }
    m_pModem.reset();
    ClosePort();
}

void ModemPortCheck::ClosePort() {
    if (m_port.modemHandle != 0) {
        ModemDisconnectSer(m_port.modemHandle);
    }
    if (m_port.serialHandle != 0) {
        SerClose(m_port.serialHandle);
    }
    m_port = CLinePort{};
}

void ModemPortCheck::Start(int lineIndex, bool lineCheck) {
    m_nLine = lineIndex;
    m_nPhase = lineCheck ? kLineCheckWanted : kNoLineCheck;
    // Closes the port and drops the modem automaton of an earlier check.
    const int phase = m_nPhase;
    m_nPhase = kNoLineCheck;
    Finish(kReplacedResult);
    m_nPhase = phase;
    Reset();
    if (m_nPort == 0) {
        Finish(0);
        return;
    }
    if (m_nPort < 1 || m_nPort > 32) {
        FinishWithError(kPortNotAvailable, "CPortCheck::Start: The line has no serial port.");
        return;
    }
    m_pModem = std::make_unique<CModemCommand>();
    SerParams params{};
    params.size = sizeof(SerParams);
    params.port = static_cast<std::uint16_t>(m_nPort & 0xFFFF);
    params.baud = static_cast<std::uint32_t>(m_nBaudRate);
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    params.handshake = SER_HANDSHAKE_RTS_CTS;
    params.xonChar = SER_XON;
    params.xoffChar = SER_XOFF;
    params.outQueueSize = 1024;
    params.inQueueSize = 1024;
    params.xoffLimit = 128;
    params.xonLimit = 128;
    std::uint32_t flags = 0;
    m_port.serialHandle = SerOpen(&params, &flags);
    if (flags == 0 && m_port.serialHandle != 0) {
        m_port.modemHandle = ModemConnectSer(m_port.serialHandle);
    }
    if (flags != 0 || m_port.serialHandle == 0 || m_port.modemHandle == 0) {
        ClosePort();
        FinishWithError(kPortNotAvailable, "CPortCheck::Start: The port cannot be opened.");
        return;
    }
    (void)SerControl(m_port.serialHandle, SER_CONTROL_RTS_ON | SER_CONTROL_DTR_ON);
    // The full sequence while the line asks for it (from the start, and
    // again after every failure), else the short one.
    m_pModem->StartInit(lineIndex, &m_port);
}

bool ModemPortCheck::Run() {
    if (!m_pModem || !CanRun()) {
        return CAutomat::Run();
    }
    if (!m_pModem->Run()) {
        return false;
    }
    FinishWithError(m_pModem->GetResult(), m_pModem->GetErrorText());
    // A test dial that began runs on.
    return !CanRun();
}

void ModemPortCheck::Abort() {
    CAutomat::Abort();
    if (m_pModem) {
        m_pModem->Abort();
    }
}

void ModemPortCheck::Stop() {
    if (m_pModem) {
        m_pModem->Stop();
    }
    CAutomat::Stop();
}

void ModemPortCheck::Finish(std::int32_t result) {
    CAutomat::Finish(result);
    if (m_nPhase == kLineCheckWanted && result == 0 && m_pModem) {
        m_nPhase = kLineCheckRunning;
        Reset();
        const CPhoneNumber testNumber("", "", kTestNumber, false);
        m_pModem->StartDial(m_nLine, &m_port,
                            testNumber.GetDialString(CPhoneNumber::kModeModem, m_sAccessPrefix));
        m_pModem->m_nConnectWait = kTestDialWaitSeconds;
        return;
    }
    if (m_pModem) {
        m_pModem->Stop();
    }
    m_pModem.reset();
    ClosePort();
}
