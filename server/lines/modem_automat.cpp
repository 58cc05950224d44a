/*
 * Lends the owner's port to one sequence at a time: a start binds it, steps poll the modem through
 * it, and a stop or finish lets go of it.
 */
#include "server/lines/modem_automat.h"

#include "base/trace.h"

#include "comm/tambrel.h"

IMPLEMENT_CREATABLE_CLASS(CModemAutomat, CAutomat)

void CModemAutomat::Abort() {
    CAutomat::Abort();
}

void CModemAutomat::Stop() {
    CAutomat::Stop();
    m_pPort = nullptr;
}

void CModemAutomat::OnStep() {
    if (m_pPort == nullptr) {
        return;
    }
    ModemPoll(m_pPort->modemHandle);
    m_nLastResult = ModemResult(m_pPort->modemHandle);
}

void CModemAutomat::Finish(std::int32_t result) {
    TraceCategoryPrintf(0x4, "CModemAutomat::Finish: Line %d, state %s: result %d\n", m_nLine,
                        GetCurrentStateName().c_str(), static_cast<int>(result));
    // The base finishes first, while the port is still bound; clearing it afterwards lets the next
    // start through.
    CAutomat::Finish(result);
    m_pPort = nullptr;
}

void CModemAutomat::StartModemSequence(const char* sequenceName,
                                       const AutomatStateRecord* stateTable, int /*lineIndex*/,
                                       CLinePort* port) {
    if (port == nullptr || m_pPort != nullptr) {
        return;
    }
    // Port and cleared result are in place before the sequence starts, so its first step finds no
    // old answer.
    m_pPort = port;
    m_nLastResult = 0;
    ModemResultReset(port->modemHandle);
    StartSequence(sequenceName, stateTable);
}
