// The order of the engine's locks, outermost first: a thread that holds one
// of them takes only locks further down this list. The debug builds check it
// (base/lock_order.h) and abort on a lock taken out of order with both names.
//
// The order is the one the code nests them in (the engine's test suites
// run with the check on):
// - the move to the log list holds the move lock, then the active list
//   (tried first; waited for only after many skipped moves), and logs each
//   finished call under the call-log writer's lock, which reads the handler
//   under the handler lock and files the call in the log list;
// - a failure set is held while its change is logged (the log path
//   below it);
// - under the active list and the log list a call looks up its job (the
//   job array) and its node; the job array's schedule reads its jobs' root
//   nodes under the job lock;
// - a call's texts are expanded under the script store's evaluation lock,
//   which a list or the log writer may hold;
// - the message limits, the setup, the settings, the line step, the sign
//   code, the remote-control checks, the client ids, the command queue's
//   insertion, the deferred replies and the event queue are leaves.
// Locks of one rank (the same list of two engines, two lines' failure sets)
// are not ordered among themselves.
//
// Thread contract: constants, read by any thread.
#pragma once

#include "base/lock_order.h"

namespace enginelocks {

inline constexpr LockRank kMove{10, "CPageEngine move lock"};
inline constexpr LockRank kSystemFailures{30, "system failures"};
inline constexpr LockRank kLineFailures{40, "line failures"};
inline constexpr LockRank kActiveCalls{50, "active calls"};
inline constexpr LockRank kLogWriter{60, "call-log writer"};
inline constexpr LockRank kLogHandlers{70, "call-log handlers"};
inline constexpr LockRank kDoneCalls{80, "log list"};
inline constexpr LockRank kJobs{90, "job array"};
inline constexpr LockRank kNodes{100, "delivery-tree nodes"};
inline constexpr LockRank kEvaluation{110, "script evaluation"};
inline constexpr LockRank kLimits{120, "message limits"};
inline constexpr LockRank kSetup{130, "engine setup"};
inline constexpr LockRank kSettings{140, "engine settings"};
inline constexpr LockRank kLineStep{150, "last line step"};
inline constexpr LockRank kSignCode{160, "sign code"};
inline constexpr LockRank kRemoteControl{165, "remote-control checks"};
inline constexpr LockRank kClientIds{170, "client ids"};
inline constexpr LockRank kCommandInsert{180, "command queue insertion"};
inline constexpr LockRank kDeferredReplies{190, "deferred replies"};
inline constexpr LockRank kEvents{200, "engine event queue"};

} // namespace enginelocks
