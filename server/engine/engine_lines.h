// The engine's line automata: each configured line runs one line activity
// automaton (server/lines/activity), which the engine holds as an
// `IEngineLine`. The automaton reaches the engine only through
// `CEngineLineServices`: the engine's settings and line setups, its failure
// sets and line status update, the port lock, the call lists and the
// provider registry the model asks too.
//
// Everything here runs on the thread of the engine turn.
#pragma once

#include <cstdint>
#include <memory>

#include "server/engine/engine_neighbours.h"
#include "server/lines/activity/activity_automat.h"
#include "server/lines/activity/line_activity_services.h"

class CPageEngine;

class CEngineLineServices final : public LineActivityServices {
public:
    // `engine` outlives the services.
    explicit CEngineLineServices(CPageEngine& engine) : m_engine(engine) {}

    [[nodiscard]] LineActivitySettings GetActivitySettings() override;

    [[nodiscard]] int GetLineCount() override;
    // The line of the installed setup; null without one or beyond its lines.
    [[nodiscard]] CLineSetup* GetLineSetup(int line) override;
    [[nodiscard]] CFailure* GetLineFailures(int line) override;
    void SetLineFailure(int line, int id, std::int32_t value, const std::string& text) override;
    void SetLineStatus(int line, int status) override;
    [[nodiscard]] bool IsIsdnAvailable() override;
    [[nodiscard]] std::int32_t GetPortLock() override;

    [[nodiscard]] bool HasActiveCalls() override;
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetNextCallForLine(bool lookAhead,
                                                                  int lineKind) override;
    [[nodiscard]] bool HasWaitingCall() override;
    [[nodiscard]] bool HasSignPendingCall() override;
    void CheckCallTimeouts() override;
    void MoveDoneCallsToLog() override;
    void CountSentCall() override;

    [[nodiscard]] CServiceProviderInfoArray& GetProviders() override;
    // The acknowledgement listener of GSM and TETRA lines; none for other
    // lines until answered voice calls are built (a caller would be
    // answered and dropped).
    [[nodiscard]] std::unique_ptr<ServiceProvider>
    CreateSignCallProvider(std::int32_t port) override;

private:
    CPageEngine& m_engine;
};

// One line of the engine: a line activity automaton with its services.
class CEngineActivityLine final : public IEngineLine {
public:
    explicit CEngineActivityLine(CPageEngine& engine);
    ~CEngineActivityLine() override;

    void StartLine(int line) override { m_automat->Start(line); }
    void ReleaseCurrentCall() override { m_automat->ReleaseCurrentCall(); }
    bool AbortCurrentCall() override {
        m_automat->Abort();
        return true;
    }
    // Bound to a line: a line without port may still carry calls of the
    // types that need none, and must then be found as their carrier.
    [[nodiscard]] bool IsValid() const override;
    [[nodiscard]] const CPageCall* GetCurrentCall() const override {
        return m_automat->GetCall().Get();
    }
    [[nodiscard]] int GetStatus() const override { return m_automat->GetStatus(); }
    [[nodiscard]] std::uint32_t GetLineKind() const override {
        return static_cast<std::uint32_t>(m_automat->GetLineKind());
    }

    // The engine turn's view of the automaton: one step (true when its
    // sequence finished), whether it wants further turns at once, and its
    // run condition (-2 unusable, -3 to -5 a line failure, else the status).
    bool Run() override { return m_automat->Run(); }
    [[nodiscard]] bool IsActive() override { return m_automat->IsActive(); }
    [[nodiscard]] int GetRunCondition() override { return m_automat->GetRunCondition(); }

    [[nodiscard]] CActivityAutomat& GetAutomat() { return *m_automat; }

private:
    // Before the automaton: it goes after it.
    CEngineLineServices m_services;
    std::unique_ptr<CActivityAutomat> m_automat;
};
