// CModemAutomat is the base of the automata that talk to a modem through
// Tambrel's modem layer: it binds the owner's open line port for the length
// of one sequence, and before every state handler it sends the command text
// that is due and reads the modem's next answer, which the handler then
// finds in the last modem result.
//
// The automaton never owns the port: the owner opens it, lends it with the
// start of a sequence and gets it back (unbound) when the sequence finishes
// or is stopped. While a port is bound no other sequence can start.
#pragma once

#include <cstdint>

#include "base/automat.h"

#include "server/lines/line_port.h"

class CModemAutomat : public CAutomat {
    DECLARE_CREATABLE_CLASS(CModemAutomat)

public:
    CModemAutomat() = default;

    void Abort() override;
    // Also unbinds the port.
    void Stop() override;
    // ModemPoll, then ModemResult into the last modem result.
    void OnStep() override;
    // Also unbinds the port.
    void Finish(std::int32_t result) override;
    // Nothing happens without a port or while one is bound. Otherwise binds
    // the port, clears the last result, resets the modem's answer matching
    // and starts the sequence. The line index is the start operations' job.
    virtual void StartModemSequence(const char* sequenceName, const AutomatStateRecord* stateTable,
                                    int lineIndex, CLinePort* port);

    [[nodiscard]] int GetLineIndex() const { return m_nLine; }
    [[nodiscard]] CLinePort* GetPort() const { return m_pPort; }
    [[nodiscard]] std::uint32_t GetLastModemResult() const { return m_nLastResult; }

protected:
    int m_nLine = -1;
    CLinePort* m_pPort = nullptr;
    std::uint32_t m_nLastResult = 0;
};
