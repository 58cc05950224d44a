// CActivityAutomat: the road of one line from a call to the wire. Each
// engine turn runs it one step: it looks for the next call its line may
// carry, creates the call's provider through the registry (or keeps the one
// it has while consecutive calls use the same type), connects, sends or asks
// for the delivery state, keeps the connection open while calls wait,
// disconnects, and turns every provider result into the call's result.
// Between calls it waits for acknowledgement calls (answered by a voice
// provider) and runs the periodic port and line checks that set and clear
// the line failures 0, 1 and 2.
//
// The automaton owns its provider, its sign-call provider and its port
// check; the calls are the engine's counted objects, of which it holds
// references. It never finishes: every path leads back to Idle. It runs on
// the engine turn's thread only, and so do its Abort and Stop: the engine's
// abort operations run serialised with the turn.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/automat.h"
#include "base/counted_object.h"
#include "comm/timeout.h"
#include "server/activity/line_activity_services.h"
#include "server/model/port_check.h"
#include "server/model/call_result.h"
#include "server/model/page_call.h"
#include "server/model/provider_registry.h"

struct ActivityStates;

class CActivityAutomat : public CAutomat {
    DECLARE_RUNTIME_CLASS(CActivityAutomat)

public:
    // State ids.
    static constexpr std::int32_t kIdle = 93;
    static constexpr std::int32_t kActivate = 94;
    static constexpr std::int32_t kConnecting = 95;
    static constexpr std::int32_t kSend = 96;
    static constexpr std::int32_t kDisconnect = 97;
    static constexpr std::int32_t kAbort = 98;
    static constexpr std::int32_t kError = 99;
    static constexpr std::int32_t kGetStatus = 100;
    static constexpr std::int32_t kConnected = 101;
    static constexpr std::int32_t kWaitSign = 102;
    static constexpr std::int32_t kReceiveSign = 103;
    static constexpr std::int32_t kCheckPorts = 104;

    // Line status values shown to users.
    static constexpr int kStatusReady = 0;
    static constexpr int kStatusConnecting = 1;
    static constexpr int kStatusSending = 2;
    static constexpr int kStatusHangingUp = 3;
    static constexpr int kStatusAborting = 4;
    static constexpr int kStatusTransmissionFailure = 5;
    static constexpr int kStatusQueryingDelivery = 6;
    static constexpr int kStatusConnected = 7;
    static constexpr int kStatusWaitingForSign = 8;
    static constexpr int kStatusReceivingSign = 9;
    static constexpr int kStatusCheckingPort = 10;
    static constexpr int kStatusCheckingLine = 11;
    static constexpr int kStatusStoppingRemoteAccess = 13;

    // Line kinds, one bit each, tested against a provider type's mask.
    static constexpr int kLineNone = 0;
    static constexpr int kLineModem = 2;
    static constexpr int kLineIsdn = 4;
    static constexpr int kLineGsm = 16;
    static constexpr int kLineTetra = 512;
    static constexpr int kLineDavedez = 1024;
    // The mask of provider types that need no line.
    static constexpr std::uint32_t kNoLineNeeded = 32;

    // Run conditions besides the status.
    static constexpr int kRunUnusable = -2;
    static constexpr int kRunFailure0 = -3;
    static constexpr int kRunFailure1 = -4;
    static constexpr int kRunFailure2 = -5;

    // Time-outs, milliseconds.
    static constexpr std::uint32_t kSendGuardMs = 600000;
    static constexpr std::uint32_t kCheckPortsGuardMs = 120000;
    static constexpr std::uint32_t kDisconnectGuardMs = 60000;
    static constexpr std::uint32_t kKeepProviderMs = 30000;
    static constexpr std::uint32_t kFirstPortCheckMs = 1000;
    static constexpr std::uint32_t kFirstLineCheckMs = 10000;
    static constexpr int kRemoteAccessStopWaitMs = 5000;

    // Not started; `services` outlives the automaton.
    explicit CActivityAutomat(LineActivityServices& services);
    ~CActivityAutomat() override;

    // Binds to the line, arms the first port and line checks and enters Idle.
    void Start(int lineIndex);
    // After setup changes: drops providers and port check, enters Idle anew.
    virtual void Restart();

    // True while the line works on something the engine turn should hurry:
    // every status but ready, waiting for a sign call and failure; and after
    // a step that moved the line on (a call taken at ready goes on to its
    // connect in the same tick, not one engine step later).
    bool IsActive() override;
    // One step; remembers whether it moved the line on.
    bool Step() override;
    // Aborts the call it carries (result 2), its providers and its port check.
    void Abort() override;
    // Disconnects and deletes both providers and the port check.
    void Stop() override;

    [[nodiscard]] int GetLineKind();
    // The line's state value: -2 unusable, -3, -4, -5 line failure 0, 1, 2,
    // else the status.
    [[nodiscard]] int GetRunCondition();

    [[nodiscard]] int GetLineIndex() const { return m_nLine; }
    [[nodiscard]] int GetStatus() const { return m_nStatus; }
    [[nodiscard]] std::int32_t GetStatusChanges() const { return m_nStatusChanges; }
    // The call the line works on (the engine asks which line carries a call).
    [[nodiscard]] CCountedObjectPtr<CPageCall> GetCall() const { return m_call; }
    // Lets go of the call (the engine empties its lists).
    void ReleaseCurrentCall() { m_call.Reset(); }
    // Whether the line holds a provider and a sign-call provider now.
    [[nodiscard]] bool HasProvider() const { return m_pProvider != nullptr; }
    [[nodiscard]] bool HasSignCallProvider() const { return m_pSignCallProvider != nullptr; }
    [[nodiscard]] bool HasPortCheck() const { return m_pPortCheck != nullptr; }

    // A live automaton of this class.
    [[nodiscard]] static bool IsValid(const CActivityAutomat* automat);

private:
    friend struct ActivityStates;

    // Handlers.
    void Idle();
    void Activate();
    void Connecting();
    void Send();
    void Disconnect();
    void AbortState();
    void Error();
    void GetStatusState();
    void Connected();
    void WaitSign();
    void ReceiveSign();
    void CheckPorts();

    void SetStatus(int status);
    // True when it started a disconnect (and went to Disconnect).
    bool ReleaseProvider();
    void ReportLineResult(const CCallResult& result);
    bool StartPortCheckIfDue();
    bool StartWaitSign(bool forced);
    // The failed connect or send: the call is retried or finished, the
    // provider released.
    void HandleFailedAttempt(const CCallResult& result);
    // Books the finished connection's costs to the call that opened it.
    void CompleteConnection();
    // The same for a connection that carried a call; else the connection
    // call is only let go.
    void CompleteConnectionIfUsed();
    void DeleteSignCallProvider();

    [[nodiscard]] bool CallIsLive() const;
    [[nodiscard]] bool ProviderIsLive() const;
    [[nodiscard]] bool SignCallProviderIsLive() const;
    [[nodiscard]] CLineSetup* Line();
    [[nodiscard]] std::int32_t Port();
    [[nodiscard]] bool IsSignOnly();
    [[nodiscard]] bool HasAnyLineFailure();
    [[nodiscard]] bool HasLineFailure012();
    void SetLineFailure(int id, const CCallResult& result);
    void ClearLineFailure(int id);
    void RequestFullInit();
    void FinishCall(const CCallResult& result);

    LineActivityServices& m_services;
    int m_nLine = -1;
    std::int32_t m_nStatusChanges = 0;
    int m_nStatus = kStatusReady;
    // The last step changed the state or asked for a repeat.
    bool m_bMoved = false;
    CTimeout m_signWaitHoldOff;
    CCountedObjectPtr<CPageCall> m_call;
    CCountedObjectPtr<CPageCall> m_connectionCall;
    CTimeout m_keepTimeout;
    CTimeout m_disconnectGuard;
    CTimeout m_portCheckTimer;
    CTimeout m_lineCheckTimer;
    std::int32_t m_nCallsOnConnection = 0;
    std::unique_ptr<ServiceProvider> m_pProvider;
    // The type id the provider was made for: the registry's key, whatever
    // the provider object itself reports.
    std::uint16_t m_nProviderType = 0;
    std::unique_ptr<ServiceProvider> m_pSignCallProvider;
    std::unique_ptr<LinePortCheck> m_pPortCheck;
    CTimeout m_stateGuard;
    LineActivitySettings m_settings;
};

// The engine's automata, index = line number from 0; it owns them.
class CActivityAutomatArray {
public:
    CActivityAutomatArray() = default;
    CActivityAutomatArray(const CActivityAutomatArray&) = delete;
    CActivityAutomatArray& operator=(const CActivityAutomatArray&) = delete;
    ~CActivityAutomatArray() { DeleteAll(); }

    void Add(std::unique_ptr<CActivityAutomat> automat);
    [[nodiscard]] int GetCount() const { return static_cast<int>(m_automats.size()); }
    // Null outside the array.
    [[nodiscard]] CActivityAutomat* GetAt(int index) const;

    // Deletes every automaton in index order; an exception stops the
    // deleting and the array is emptied all the same.
    void DeleteAll();
    // Restarts every automaton in index order; an exception ends the loop.
    void RestartAll();

private:
    std::vector<std::unique_ptr<CActivityAutomat>> m_automats;
};
