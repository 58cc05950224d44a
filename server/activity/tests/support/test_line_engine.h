// The engine side of the line's tests: the active-call list and the log
// list, the lines' setups and failure sets, the registry with the scripted
// provider types, and the call-list rules the engine applies (next call for
// a line, waiting and sign-pending calls, the begin of waiting calls and the
// deadlines, the move of finished calls to the log list). Status changes
// and failure changes are written down for the test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/activity/activity_automat.h"
#include "server/activity/line_activity_services.h"
#include "server/model/engine_services.h"
#include "server/model/failure.h"
#include "server/model/page_call_array.h"

namespace line_test {

class TestLineEngine : public LineActivityServices {
public:
    struct FailureChange {
        int line;
        int id;
        std::int32_t value;
    };

    // `lineCount` lines on COM ports 1, 2 ...
    explicit TestLineEngine(int lineCount = 1);
    ~TestLineEngine() override;

    // A new call to a receiver of the provider type, waiting (state 6) and
    // due now; `text` names it in the provider's journal.
    CCountedObjectPtr<CPageCall> AddCall(const std::string& text, std::uint16_t type,
                                         const std::string& signSteps = "");
    // The finished calls the lines moved out of the active list.
    [[nodiscard]] const std::vector<CCountedObjectPtr<CPageCall>>& GetLogList() const {
        return m_log;
    }
    [[nodiscard]] CCountedObjectPtr<CPageCall> FindLogged(const std::string& text) const;

    LineActivitySettings GetActivitySettings() override { return settings; }
    int GetLineCount() override { return static_cast<int>(lines.size()); }
    CLineSetup* GetLineSetup(int line) override;
    CFailure* GetLineFailures(int line) override { return failures.GetAt(line); }
    void SetLineFailure(int line, int id, std::int32_t value, const std::string& text) override;
    void SetLineStatus(int line, int status) override { statuses.push_back({line, status}); }
    bool IsIsdnAvailable() override { return isdnAvailable; }
    std::int32_t GetPortLock() override { return portLock; }

    bool HasActiveCalls() override { return active.GetCount() != 0; }
    CCountedObjectPtr<CPageCall> GetNextCallForLine(bool lookAhead, int lineKind) override;
    bool HasWaitingCall() override;
    bool HasSignPendingCall() override;
    void CheckCallTimeouts() override;
    void MoveDoneCallsToLog() override;
    void CountSentCall() override { ++sentCalls; }

    CServiceProviderInfoArray& GetProviders() override { return providers; }
    std::unique_ptr<ServiceProvider> CreateSignCallProvider(std::int32_t port) override;
    std::unique_ptr<LinePortCheck> CreatePortCheck(int line) override;
    bool IsRemoteAccessServiceRunning() override { return false; }
    void StopRemoteAccessService(int) override {}

    // The model asks the registry of the engine services for line-kind
    // masks: the line's registry is that one.
    StandaloneEngineServices model;
    ScopedEngineServices installed{model};
    CServiceProviderInfoArray& providers = model.GetProviders();

    LineActivitySettings settings;
    std::vector<CLineSetup> lines;
    CFailureArray failures;
    CPageCallArray active;
    // The automata whose calls count as carried.
    std::vector<CActivityAutomat*> automats;
    std::int32_t portLock = 0;
    bool isdnAvailable = true;
    int sentCalls = 0;
    std::vector<std::pair<int, int>> statuses;
    std::vector<FailureChange> failureChanges;
    std::function<std::unique_ptr<ServiceProvider>(std::int32_t)> signCallProviders;
    std::function<std::unique_ptr<LinePortCheck>(int)> portChecks;

private:
    [[nodiscard]] bool IsCarried(const CPageCall* call) const;

    std::vector<CCountedObjectPtr<CPageCall>> m_log;
};

} // namespace line_test
