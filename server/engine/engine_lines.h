// The engine's line automata: each configured line runs one line activity
// automaton (server/activity), which the engine holds as an
// `IEngineLine`. The automaton reaches the engine only through
// `CEngineLineServices`: the engine's settings and line setups, its failure
// sets and line status update, the port lock, the call lists and the
// provider registry the model asks too.
//
// Thread contract: everything here runs on the thread of the engine turn;
// the services take the engine's locks in the order of engine_lock_order.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "server/engine/engine_neighbours.h"
#include "server/activity/activity_automat.h"
#include "server/activity/line_activity_services.h"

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
    void PrepareProvider(ServiceProvider& provider) override;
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
    void Restart() override { m_automat->Restart(); }

    [[nodiscard]] CActivityAutomat& GetAutomat() { return *m_automat; }

private:
    // Before the automaton: it goes after it.
    CEngineLineServices m_services;
    std::unique_ptr<CActivityAutomat> m_automat;
};

// The engine's lines: the automata of the configured lines (index = line
// number from 0), the factory that makes each, the line status handler and
// the line-activity hook that the status document sets, and the count of
// calls the lines sent. `CPageEngine` owns one; its operations on lines
// (CreateLines, RunLine, GetLine, ReportLineActivity) keep their names.
//
// Thread contract: the engine's thread creates, steps and destroys the
// lines and is the only one that walks them; the handler and the hook are
// set before the lines run and are called on the engine's thread. The sent
// count is atomic (the rates read it). No lock of its own: a line reaches
// the call lists, failures and settings through `CEngineLineServices`,
// which take their own locks in the engine's order.
class CEngineLineSet {
public:
    using Lines = std::vector<std::unique_ptr<IEngineLine>>;
    using StatusHandler = std::function<void(int line, int status)>;
    using ActivityHook = std::function<void(int line, int activity)>;

    void SetFactory(EngineLineFactory factory) { m_factory = std::move(factory); }
    // Every line goes, then `count` new ones, each started with its number.
    void Rebuild(int count);
    void Clear() { m_lines.clear(); }
    [[nodiscard]] const Lines& All() const { return m_lines; }
    [[nodiscard]] int GetCount() const { return static_cast<int>(m_lines.size()); }
    // Null outside the lines.
    [[nodiscard]] IEngineLine* Get(int line);
    // Every line restarted in line order (CActivityAutomatArray::RestartAll).
    void RestartAll();

    void SetStatusHandler(StatusHandler handler) { m_statusHandler = std::move(handler); }
    void ReportStatus(int line, int status);
    void SetActivityHook(ActivityHook hook) { m_activityHook = std::move(hook); }
    void CallActivityHook(int line, int activity);

    void CountSentCall() { m_nSentCalls.fetch_add(1); }
    [[nodiscard]] std::int32_t GetSentCount() const { return m_nSentCalls.load(); }

private:
    EngineLineFactory m_factory;
    Lines m_lines;
    StatusHandler m_statusHandler;
    ActivityHook m_activityHook;
    std::atomic<std::int32_t> m_nSentCalls{0};
};
