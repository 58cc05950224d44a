// The system values: thirteen named values that the engine's parts write
// and that scripts, the DDE topics and GetSysValue read, each with the
// variant type code GetSysValue reports.
//
// CEngineSystemState below keeps them with the failure sets, the line
// health and the message limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ole_date.h"
#include "server/engine/engine_lock_order.h"
#include "server/model/failure.h"
#include "server/model/message_limit.h"
#include "server/model/value_storage.h"

enum SystemValueId : int {
    kLinesTotal = 0,
    kLinesActive = 1,
    kLinesFailed = 2,
    kJobsTotal = 3,
    kPendingCommands = 5,
    kClientsConnected = 6,
    kExtAppInstalled = 7,
    kExtAppState = 8,
    kStartupTimeStamp = 9,
    kInJobsPerMin = 10,
    kSentCallsPerMin = 11,
    kCallsPerMin = 12,
    kErrorsPerMin = 13,
};

// The name of an id; empty for any id outside the table (4 among them).
[[nodiscard]] std::string GetSystemValueName(int id);
// 18 unsigned 16-bit, 7 date, 4 32-bit float; 0 outside the table.
[[nodiscard]] int GetSystemValueType(int id);

// The engine's failures and system values: the system failure set, one
// failure set per line, the thirteen system values, the line health with
// the time of the last line step and the message-limit lists. `CPageEngine` owns one and keeps the
// operations that notify, send system messages or publish DDE items; this part only keeps the
// state.
//
// Thread contract: the engine's thread writes most of it; the command pipe
// and connection threads (commands run at once, the XML Check) and the
// lines read and set failures. Each failure set is its own lock, the
// system values' store keeps its own, the last line step and the limit
// lists have a lock each; the line health is a single atomic value. All of these are leaves of the
// engine's lock order: nothing waits under them, and no other lock is taken while one is held.
class CEngineSystemState {
public:
    CEngineSystemState();
    CEngineSystemState(const CEngineSystemState&) = delete;
    CEngineSystemState& operator=(const CEngineSystemState&) = delete;

    // Failures: line -1 is the system's set.
    [[nodiscard]] CFailure& SystemFailures() { return m_systemFailures; }
    [[nodiscard]] CFailureArray& LineFailures() { return m_lineFailures; }
    // The line's set; null outside the lines (-1 included).
    [[nodiscard]] CFailure* FindLineFailures(int line);
    // The line's set, the system's for -1 or a line outside.
    [[nodiscard]] CFailure& GetEntry(int line);
    // A set per line, each empty.
    void SetLineCount(int count);

    // System values by id (system_values table).
    void SetValue(int id, const std::string& text);
    [[nodiscard]] std::string GetValue(int id);

    // Line health in percent, and the time of the last line step.
    void SetLastLineStep(const COleDateTime& when);
    [[nodiscard]] COleDateTime GetLastLineStep();
    void SetLineHealth(std::int32_t percent) { m_nLineHealth.store(percent); }
    [[nodiscard]] std::int32_t GetLineHealth() const { return m_nLineHealth.load(); }

    // The five message-limit lists: general, message, target, then those
    // of kind 2 and kind 3.
    [[nodiscard]] CMessageLimitList& GetLimitList(int index);
    [[nodiscard]] std::int32_t GetLimitCount();
    void RemoveExpiredLimits();
    bool AddLimit(int kind, int priority, const std::string& value, const std::string& filter,
                  std::int32_t seconds);
    [[nodiscard]] int CheckLimits(const MessageLimitSettings& settings, std::int32_t priority,
                                  const std::string& targetFullName,
                                  const std::string& messageText);

private:
    CFailure m_systemFailures;
    CFailureArray m_lineFailures;
    ConstantValueStorage m_values;
    OrderedMutex m_lineStepLock{enginelocks::kLineStep};
    COleDateTime m_lastLineStep;
    std::atomic<std::int32_t> m_nLineHealth{0};
    OrderedMutex m_limitLock{enginelocks::kLimits};
    CMessageLimitLists m_limits;
};
