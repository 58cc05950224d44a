// A port check for the line's tests: it finishes after its delay on
// Tambrel's clock with the result the test gives; with a line check it
// passes through the line-check phase first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/model/port_check.h"

namespace line_test {

struct PortCheckScript {
    std::uint32_t delayMs = 0;
    std::int32_t result = 0;
    // Each start, as "start <line>" or "start <line> with line check".
    std::vector<std::string> journal;
};

class ScriptedPortCheck final : public LinePortCheck {
public:
    explicit ScriptedPortCheck(std::shared_ptr<PortCheckScript> script)
        : m_script(std::move(script)) {}

    void Start(int lineIndex, bool lineCheck) override {
        m_script->journal.push_back("start " + std::to_string(lineIndex) +
                                    (lineCheck ? " with line check" : ""));
        Reset();
        m_nPhase = lineCheck ? kLineCheckRunning : kNoLineCheck;
        m_deadline.Start(m_script->delayMs);
    }
    [[nodiscard]] int GetPhase() const override { return m_nPhase; }

    bool Run() override {
        if (!CanRun()) {
            return false;
        }
        if (IsAbortRequested()) {
            FinishWithError(2, "Aborted");
        } else if (m_deadline.IsExpired()) {
            FinishWithError(m_script->result, "Scripted port check");
        }
        return !CanRun();
    }

private:
    std::shared_ptr<PortCheckScript> m_script;
    int m_nPhase = kNoLineCheck;
    CTimeout m_deadline;
};

} // namespace line_test
