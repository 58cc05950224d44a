// What a line activity automaton asks of the message engine: the engine's
// settings for the lines, the line setups and failure sets, the call lists
// (next call for a line, waiting and sign-pending calls, time-outs, the move
// to the log list), the provider registry, the sign-call provider and the
// port check. The engine implements it and hands it to each automaton; the
// automaton reaches nothing of the engine but through it.
//
// Everything here is called on the thread that runs the engine turn; the
// call-list operations take the call-list locks themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/counted_object.h"
#include "server/model/port_check.h"
#include "server/model/failure.h"
#include "server/model/page_call.h"
#include "server/model/provider_registry.h"
#include "server/config/line_setup.h"

class CProfile;

// The engine's settings that the lines read (section "Settings").
struct LineActivitySettings {
    bool checkPorts = true;                 // "CheckPorts"
    std::int32_t checkPortsInterval = 120;  // "CheckPortsInterval", seconds
    bool checkLines = false;                // "CheckLines"
    std::int32_t checkLinesInterval = 1200; // "CheckLinesInterval", seconds
    bool controlRasService = false;         // "ControlRasService"
    // 0 lines never wait for sign calls, 1 only while some active call
    // waits for an acknowledgement, 2 always.
    std::int32_t signModeLine = 1; // "SignModeLine"
};

// The keys above from the section "Settings", each with its default.
[[nodiscard]] LineActivitySettings ReadLineActivitySettings(const CProfile& settings);

class LineActivityServices {
public:
    LineActivityServices() = default;
    LineActivityServices(const LineActivityServices&) = delete;
    LineActivityServices& operator=(const LineActivityServices&) = delete;
    virtual ~LineActivityServices() = default;

    [[nodiscard]] virtual LineActivitySettings GetActivitySettings() = 0;

    // Lines.
    // The number of lines of the system.
    [[nodiscard]] virtual int GetLineCount() = 0;
    // Null beyond the line setups.
    [[nodiscard]] virtual CLineSetup* GetLineSetup(int line) = 0;
    // The line's failure set; null beyond the failure sets.
    [[nodiscard]] virtual CFailure* GetLineFailures(int line) = 0;
    // Sets (value not 0) or clears a line failure, always with notification.
    virtual void SetLineFailure(int line, int id, std::int32_t value, const std::string& text) = 0;
    // The line status update: every status change of a line.
    virtual void SetLineStatus(int line, int status) = 0;
    // Whether the CAPI application could be registered at start.
    [[nodiscard]] virtual bool IsIsdnAvailable() = 0;
    // The System topic's item "PortLock"; non-zero keeps idle lines from
    // taking calls, checking ports and waiting for sign calls.
    [[nodiscard]] virtual std::int32_t GetPortLock() = 0;

    // Calls.
    [[nodiscard]] virtual bool HasActiveCalls() = 0;
    // The next call this line may carry; with `lookAhead` also calls due
    // within the next minute (a line with an open connection asks so).
    [[nodiscard]] virtual CCountedObjectPtr<CPageCall> GetNextCallForLine(bool lookAhead,
                                                                          int lineKind) = 0;
    // A due call that no line carries.
    [[nodiscard]] virtual bool HasWaitingCall() = 0;
    // An active call that waits for an acknowledgement.
    [[nodiscard]] virtual bool HasSignPendingCall() = 0;
    virtual void CheckCallTimeouts() = 0;
    virtual void MoveDoneCallsToLog() = 0;
    // One more call sent (the per-minute rate).
    virtual void CountSentCall() = 0;

    // Providers: the registry the model asks too (PageEngineServices).
    [[nodiscard]] virtual CServiceProviderInfoArray& GetProviders() = 0;
    // A provider the registry just made for a call, before its first use:
    // the owner gives it what the registry cannot (the voice calls' speech).
    virtual void PrepareProvider(ServiceProvider& /*provider*/) {}
    // The voice provider that answers acknowledgement calls on a line with
    // this port (the ISDN one for the ports -1 and -2); none when the server
    // has no voice provider.
    [[nodiscard]] virtual std::unique_ptr<ServiceProvider>
    CreateSignCallProvider(std::int32_t port);
    // A port check for the line; none when its port cannot be checked. The
    // default is the real check (CPortCheck) for every line the installed
    // setup holds.
    [[nodiscard]] virtual std::unique_ptr<LinePortCheck> CreatePortCheck(int line);

    // The remote-access service that holds the lines while the server dials:
    // whether it is there and not stopped, and the request to stop it,
    // waiting at most `waitMs`. The engine notes that it stopped the service
    // so that it can start it again once the lines are idle.
    [[nodiscard]] virtual bool IsRemoteAccessServiceRunning();
    virtual void StopRemoteAccessService(int waitMs);
};
