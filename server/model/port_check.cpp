#include "server/model/port_check.h"

#include <stdexcept>

#include "comm/tambrel.h"
#include "server/lines/connection/connection_capi.h"
#include "server/lines/modem_command.h"
#include "server/model/call_result.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/config/line_setup.h"
#include "server/config/phone_number.h"
#include "server/config/setup.h"

namespace {

// The port values of the ISDN kinds and of the network line.
constexpr std::int32_t kIsdnPort = -1;
constexpr std::int32_t kSecondIsdnPort = -2;
constexpr std::int32_t kNetworkPort = -99;
// The services of the test call: speech.
constexpr std::int32_t kSpeechService = 1;

} // namespace

CPortCheck::CPortCheck() = default;

CPortCheck::~CPortCheck() {
    if (IsActive()) {
        Stop();
    }
    DropInner();
    ClosePort();
}

void CPortCheck::ClosePort() {
    if (m_port.modemHandle != 0) {
        ModemDisconnectSer(m_port.modemHandle);
    }
    if (m_port.serialHandle != 0) {
        SerClose(m_port.serialHandle);
    }
    m_port = CLinePort{};
}

void CPortCheck::DropInner() {
    if (m_pModem) {
        m_pModem->Stop();
        m_pModem.reset();
    }
    if (m_pCapi) {
        m_pCapi->Stop();
        m_pCapi->Close();
        m_pCapi.reset();
    }
}

void CPortCheck::Start(int lineIndex, bool lineCheck) {
    m_nLine = lineIndex;
    // Ends an earlier check (port closed, inner automata gone) with the
    // phase out of the way, so that it cannot turn into a test dial.
    m_nPhase = kNoLineCheck;
    FinishWithError(kReplacedResult, "");
    Reset();
    m_nPhase = lineCheck ? kLineCheckWanted : kNoLineCheck;

    const CSetup* setup = GetInstalledSetup();
    const CLineSetup* line = setup != nullptr ? setup->FindLine(lineIndex) : nullptr;
    if (line == nullptr) {
        throw std::invalid_argument("CPortCheck::Start: no such line");
    }
    // A line without a port, and the network line, have nothing to open.
    if (line->m_port == 0 || line->m_port == kNetworkPort) {
        m_nPhase = kNoLineCheck;
        Finish(0);
        return;
    }
    // Both ISDN kinds are a CAPI controller.
    if (line->m_port == kIsdnPort || line->m_port == kSecondIsdnPort) {
        StartIsdn(line->m_controller);
        return;
    }
    StartModem(line->m_port, line->m_maxBaudRate);
}

void CPortCheck::StartIsdn(std::int32_t controller) {
    m_pCapi = std::make_unique<CConnectionCAPI>();
    m_pCapi->SetController(controller);
    if (!m_pCapi->Open()) {
        FinishWithError(kPortNotAvailable,
                        "CPortCheck::Start: The ISDN controller cannot be opened.");
        return;
    }
    if (!m_pCapi->IsReady()) {
        FinishWithError(kControllerNotReady,
                        "CPortCheck::Start: The ISDN controller is not ready.");
        return;
    }
    Finish(0);
}

void CPortCheck::StartModem(std::int32_t port, std::int32_t baud) {
    m_pModem = std::make_unique<CModemCommand>();
    SerParams params{};
    params.size = sizeof(SerParams);
    params.port = static_cast<std::uint16_t>(port & 0xFFFF);
    params.baud = static_cast<std::uint32_t>(baud);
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
    // A handle means the port is ours, whatever values were corrected on
    // the way; without one nothing was opened (a port that another holds
    // reports itself open and is not touched).
    m_port.serialHandle = SerOpen(&params, &flags);
    if (m_port.serialHandle != 0 && (flags & TAMBREL_FLAG_ERRORS) == 0) {
        m_port.modemHandle = ModemConnectSer(m_port.serialHandle);
    }
    if (m_port.serialHandle == 0 || (flags & TAMBREL_FLAG_ERRORS) != 0 || m_port.modemHandle == 0) {
        ClosePort();
        FinishWithError(kPortNotAvailable, "CPortCheck::Start: The port cannot be opened.");
        return;
    }
    (void)SerControl(m_port.serialHandle, SER_CONTROL_RTS_ON | SER_CONTROL_DTR_ON);
    if (m_bFirstCheck || GetEngineServices().IsLineFailureSet(m_nLine, kModemFailure)) {
        m_pModem->StartInit(m_nLine, &m_port);
    } else {
        m_pModem->StartShortInit(m_nLine, &m_port);
    }
    m_bFirstCheck = false;
}

bool CPortCheck::Run() {
    if (m_pModem && CanRun()) {
        if (!m_pModem->Run()) {
            return false;
        }
        FinishWithError(m_pModem->GetResult(), m_pModem->GetErrorText());
        // A test dial that began runs on.
        return !CanRun();
    }
    if (m_pCapi && CanRun()) {
        if (!m_pCapi->Run()) {
            return false;
        }
        FinishWithError(MapAutomatResult(m_pCapi->GetResult()), m_pCapi->GetErrorText());
        return !CanRun();
    }
    return CAutomat::Run();
}

std::int32_t CPortCheck::GetResult() {
    if (m_pModem) {
        return m_pModem->GetResult();
    }
    if (m_pCapi) {
        return MapAutomatResult(m_pCapi->GetResult());
    }
    return CAutomat::GetResult();
}

std::string CPortCheck::GetErrorText() {
    if (m_pModem) {
        return m_pModem->GetErrorText();
    }
    if (m_pCapi) {
        return m_pCapi->GetErrorText();
    }
    return CAutomat::GetErrorText();
}

void CPortCheck::Abort() {
    CAutomat::Abort();
    if (m_pModem) {
        m_pModem->Abort();
    }
    if (m_pCapi) {
        m_pCapi->Abort();
    }
}

void CPortCheck::Stop() {
    // A stopped check lets go of the port, so that the line's providers
    // can open it.
    DropInner();
    ClosePort();
    CAutomat::Stop();
}

void CPortCheck::Finish(std::int32_t result) {
    CAutomat::Finish(result);
    if (m_nPhase == kLineCheckWanted && result == 0 && (m_pModem || m_pCapi)) {
        m_nPhase = kLineCheckRunning;
        Reset();
        const CSetup* setup = GetInstalledSetup();
        const std::string prefix = setup != nullptr ? setup->GetLineAccessPrefix(m_nLine) : "";
        const CPhoneNumber testNumber("", "", kTestNumber, false);
        if (m_pModem) {
            m_pModem->StartDial(m_nLine, &m_port,
                                testNumber.GetDialString(CPhoneNumber::kModeModem, prefix));
            m_pModem->m_nConnectWait = kTestDialWaitSeconds;
        } else if (!m_pCapi->Connect(testNumber.GetDialString(CPhoneNumber::kModeIsdn, prefix),
                                     kSpeechService, kTestDialWaitSeconds)) {
            // A refused call is a failure, whatever the connection's result says.
            FinishWithError(kResultRecipientAddressInvalid,
                            "CPortCheck: The ISDN controller refused the test call.");
        }
        return;
    }
    DropInner();
    ClosePort();
}
