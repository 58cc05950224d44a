// The engine's side of the real line automaton (`CActivityAutomat`, server/
// lines/activity) on the provider rig: the rig's line setup and registry,
// one failure set, and an active-call list with the engine's rules for the
// next call of a line, reduced to what a rig case needs (waiting calls
// begin when due, due calls in list order, the line-kind mask, finished
// calls moved to a log list).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/activity/activity_automat.h"
#include "server/activity/line_activity_services.h"
#include "server/model/failure.h"
#include "server/model/page_call_array.h"
#include "server/providers/base/tests/support/provider_rig.h"

namespace provider_test {

class RigLineServices : public LineActivityServices {
public:
    explicit RigLineServices(ProviderLineRig& rig);
    ~RigLineServices() override;

    // A waiting call, due now, to a receiver of `type` with `number`.
    CCountedObjectPtr<CPageCall> AddCall(const std::string& text, std::uint16_t type,
                                         const CPhoneNumber& number);
    [[nodiscard]] const std::vector<CCountedObjectPtr<CPageCall>>& GetLogList() const {
        return m_log;
    }

    LineActivitySettings GetActivitySettings() override { return settings; }
    int GetLineCount() override { return 1; }
    CLineSetup* GetLineSetup(int line) override;
    CFailure* GetLineFailures(int line) override { return m_failures.GetAt(line); }
    void SetLineFailure(int line, int id, std::int32_t value, const std::string& text) override;
    void SetLineStatus(int line, int status) override { statuses.emplace_back(line, status); }
    bool IsIsdnAvailable() override { return true; }
    std::int32_t GetPortLock() override { return 0; }
    bool HasActiveCalls() override { return m_active.GetCount() != 0; }
    CCountedObjectPtr<CPageCall> GetNextCallForLine(bool lookAhead, int lineKind) override;
    bool HasWaitingCall() override;
    bool HasSignPendingCall() override { return false; }
    // A waiting call whose time has come begins its attempt (6 -> 14).
    void CheckCallTimeouts() override;
    void MoveDoneCallsToLog() override;
    void CountSentCall() override { ++sentCalls; }
    CServiceProviderInfoArray& GetProviders() override { return m_rig.Engine().GetProviders(); }
    std::unique_ptr<ServiceProvider> CreateSignCallProvider(std::int32_t /*port*/) override {
        return nullptr;
    }
    std::unique_ptr<LinePortCheck> CreatePortCheck(int /*line*/) override { return nullptr; }

    LineActivitySettings settings;
    std::vector<std::pair<int, int>> statuses;
    int sentCalls = 0;
    // The automaton whose call counts as carried.
    CActivityAutomat* automat = nullptr;

private:
    ProviderLineRig& m_rig;
    CFailureArray m_failures;
    CPageCallArray m_active;
    std::vector<CCountedObjectPtr<CPageCall>> m_log;
};

} // namespace provider_test
