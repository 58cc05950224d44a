// The port check a line runs while it is idle: for a modem line it opens
// the serial port, attaches the modem layer and lets the modem command
// automaton initialise the modem; for an ISDN line it opens a CAPI
// connection on the line's controller. On request it then dials a test
// number ("W,0" with the line's access prefix) to see that the line gives
// a dial tone. It finishes with a result code (0: the port works) and an
// error text, from which the line sets and clears its failures.
//
// `LinePortCheck` is what the line automaton drives (its tests script one);
// `CPortCheck` is the real check. It runs no state table of its own: it
// steps its one inner automaton and passes its result on. The line's
// settings come from the installed setup object, failure 1 of the line
// from the engine. Whatever the open reported, a port the check opened is
// closed when the check ends; a corrected value (the baud rate, say) is a
// warning, not a failure, and a port someone else holds is left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/automat.h"
#include "server/lines/line_port.h"

class CModemCommand;
class CConnectionCAPI;

class LinePortCheck : public CAutomat {
public:
    // The phase: 0 no test dial, 1 test dial wanted, 2 test dial running
    // (and after it ran).
    static constexpr int kNoLineCheck = 0;
    static constexpr int kLineCheckWanted = 1;
    static constexpr int kLineCheckRunning = 2;

    // Checks the port of the line, then with `lineCheck` dials the test
    // number. A new start replaces a running check.
    virtual void Start(int lineIndex, bool lineCheck) = 0;
    [[nodiscard]] virtual int GetPhase() const = 0;
};

class CPortCheck final : public LinePortCheck {
public:
    static constexpr const char* kTestNumber = "W,0";
    static constexpr std::int32_t kTestDialWaitSeconds = 20;
    static constexpr std::int32_t kReplacedResult = 2;
    static constexpr std::int32_t kPortNotAvailable = 6;
    static constexpr std::int32_t kControllerNotReady = 47;
    // Failure 1 of a line: the modem did not answer; the full
    // initialisation runs while it is set.
    static constexpr int kModemFailure = 1;

    CPortCheck();
    ~CPortCheck() override;

    // A line index the setup does not hold raises std::invalid_argument.
    void Start(int lineIndex, bool lineCheck) override;
    [[nodiscard]] int GetPhase() const override { return m_nPhase; }

    bool Run() override;
    std::int32_t GetResult() override;
    std::string GetErrorText() override;
    void Abort() override;
    void Stop() override;
    void Finish(std::int32_t result) override;

    // Whether the check holds the line's port open now.
    [[nodiscard]] bool IsPortOpen() const { return m_port.serialHandle != 0; }

private:
    void StartModem(std::int32_t port, std::int32_t baud);
    void StartIsdn(std::int32_t controller);
    void ClosePort();
    void DropInner();

    int m_nLine = -1;
    int m_nPhase = kNoLineCheck;
    CLinePort m_port;
    bool m_bFirstCheck = true;
    std::unique_ptr<CModemCommand> m_pModem;
    std::unique_ptr<CConnectionCAPI> m_pCapi;
};
