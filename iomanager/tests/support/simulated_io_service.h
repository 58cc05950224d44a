/* The simulated I/O service plug-in of the tests: SIMULATOR.IOS (and
 * INCOMPLETE.IOS, the same without IoServiceGetInput). Beside the eleven
 * entry points it exports these test entry points, through which a test sets
 * inputs, reads outputs, forces the state and sees how it was called. Each
 * copy of the file loaded from its own path is a plug-in of its own.
 *
 * Like a real driver it keeps its state under one lock of its own, which
 * every entry point takes, and it can run a thread of its own that calls
 * back into the manager while holding that lock. Its settings dialog can be
 * made to stay open (without the lock) until the test lets it end. With
 * SIMULATOR_IOS_OUTPUT_LOG naming a file, every output write is appended to
 * it as "<channel> <value>", for a test whose program runs in another
 * process. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIMULATOR_CHANNELS 64

typedef struct SimulatorRecord {
    int32_t opens;
    int32_t closes;
    int32_t outputWrites;
    int32_t outOfRange; /* channels outside the counts that reached the plug-in */
    uint32_t lastService;
    uintptr_t lastInfoArgument;
    void* lastParentWindow;
} SimulatorRecord;

/* Counts of inputs and outputs (-1: not known), at most SIMULATOR_CHANNELS. */
typedef void (*SimulatorSetCountsProc)(int32_t inputs, int32_t outputs);
typedef void (*SimulatorSetInputProc)(int32_t channel, int32_t value);
/* The value the manager last set on an output. */
typedef int32_t (*SimulatorOutputProc)(int32_t channel);
/* What IoServiceOpen answers; a nonzero answer leaves the state 3. */
typedef void (*SimulatorSetOpenResultProc)(int32_t result);
/* The state IoServiceState reports from now on; -1 lets it follow open and close. */
typedef void (*SimulatorForceStateProc)(int32_t state);
typedef void (*SimulatorSetNameProc)(const char* name);
typedef void (*SimulatorGetRecordProc)(SimulatorRecord* record);
/* Back to a fresh plug-in: counts 8 and 8, all values 0, state 2, record cleared. */
typedef void (*SimulatorResetProc)(void);
/* With a nonzero flag, IoServiceConfig stays open until SimulatorEndConfig. */
typedef void (*SimulatorHoldConfigProc)(int32_t hold);
/* 1 once a held IoServiceConfig is open, waiting at most timeoutMs; else 0. */
typedef int32_t (*SimulatorWaitForConfigProc)(int32_t timeoutMs);
/* Lets a held IoServiceConfig end (and the next ones not wait). */
typedef void (*SimulatorEndConfigProc)(void);
/* What IoServiceConfig calls before it returns (null: nothing), such as
 * PivdexClose: a dialog that changes the manager's settings. */
typedef void (*SimulatorConfigCallProc)(void);
typedef void (*SimulatorCallFromConfigProc)(SimulatorConfigCallProc call);
/* The manager export the plug-in's thread calls, such as PivdexGetInput. */
typedef int32_t (*SimulatorCallbackProc)(int32_t argument);
/* Starts the plug-in's own thread: it calls callback(argument) again and
 * again, each time under the plug-in's lock, until SimulatorStopCallbacks. */
typedef void (*SimulatorStartCallbacksProc)(SimulatorCallbackProc callback, int32_t argument);
typedef void (*SimulatorStopCallbacksProc)(void);
/* Waits at most timeoutMs for the thread's calls to reach count; returns
 * the number made, and through *last the answer of the last one. */
typedef int32_t (*SimulatorWaitForCallbacksProc)(int32_t count, int32_t timeoutMs, int32_t* last);
/* With a nonzero flag, IoServiceGetInput throws a C++ exception, as a
 * broken driver might. */
typedef void (*SimulatorThrowFromInputProc)(int32_t on);

#ifdef __cplusplus
}
#endif
