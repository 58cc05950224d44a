// The port check a line runs while it is idle: it opens the line's port,
// lets the modem answer its initialisation and, when asked, dials a test
// number to see that the line gives a dial tone. It finishes with a result
// code (0: the port works) and an error text; the line sets and clears its
// failures from them.
//
// LinePortCheck is what the line automaton drives; ModemPortCheck checks a
// modem on a serial port through the modem command automaton. Lines
// without a serial port (ISDN, network) are not checked by it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/automat.h"
#include "server/lines/line_port.h"
#include "server/lines/modem_command.h"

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

class ModemPortCheck final : public LinePortCheck {
public:
    // Dialled with the line's access prefix: wait for the dial tone,
    // pause, dial 0.
    static constexpr const char* kTestNumber = "W,0";
    static constexpr std::int32_t kTestDialWaitSeconds = 20;

    // The line's port (1 to 32), its maximum baud rate and the prefix it
    // dials before outside numbers.
    ModemPortCheck(std::int32_t port, std::int32_t maxBaudRate, std::string accessPrefix);
    ~ModemPortCheck() override;

    void Start(int lineIndex, bool lineCheck) override;
    [[nodiscard]] int GetPhase() const override { return m_nPhase; }

    // The modem's result and error text once the check has finished.
    bool Run() override;
    void Abort() override;
    void Stop() override;
    void Finish(std::int32_t result) override;

private:
    void ClosePort();

    std::int32_t m_nPort;
    std::int32_t m_nBaudRate;
    std::string m_sAccessPrefix;
    int m_nLine = -1;
    int m_nPhase = kNoLineCheck;
    CLinePort m_port;
    std::unique_ptr<CModemCommand> m_pModem;
};
