// A provider type for the line's tests only: it connects, sends, asks for
// the delivery state, disconnects and waits for sign calls on a script the
// test gives, each step finishing after its delay on Tambrel's clock (which
// the test moves) with the step's result. What the line asks of it goes to
// a journal the test reads: "connect", "send A", "complete A", "delete" ...
// (calls named by their message text).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "server/model/provider_registry.h"

namespace line_test {

// One scripted outcome of an operation.
struct ScriptStep {
    std::uint32_t delayMs = 0;
    std::int32_t result = 0;
    std::string text;
};

// What the provider does, shared by every object of its type.
struct ProviderScript {
    // Each operation takes the next step of its list; an empty list gives
    // success after no delay.
    std::deque<ScriptStep> connect;
    std::deque<ScriptStep> send;
    std::deque<ScriptStep> query;
    std::deque<ScriptStep> disconnect;
    // For the sign-call provider: how long it waits until the wait ends
    // with the result, or (with callerMs) a caller comes, stays callerMs
    // and hangs up.
    std::deque<ScriptStep> waitSign;
    std::uint32_t callerMs = 0;

    std::uint16_t typeId = 0;
    std::uint32_t lineKindMask = 2;
    int maxCallsPerConnection = 1;
    bool offline = false;
    // A connect that finishes with 0 but leaves the provider unconnected.
    bool connectLeavesUnconnected = false;
    // After a send the connection is gone without a clean hang-up.
    bool sendDropsConnection = false;
    // After a send the service hangs up cleanly by itself.
    bool sendHangsUp = false;
    // CheckCall refuses every call with this result (0: takes every call).
    std::int32_t refuseCheck = 0;

    std::vector<std::string> journal;
    int live = 0;
};

class ScriptedProvider final : public ServiceProvider {
public:
    explicit ScriptedProvider(std::shared_ptr<ProviderScript> script);
    ~ScriptedProvider() override;

    [[nodiscard]] std::string GetName() const override { return "SCRIPTED"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override;
    [[nodiscard]] bool IsOffline() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override;
    [[nodiscard]] int GetMaxCallsPerConnection() const override;

    void ConnectToService() override;
    void WaitForSignCall() override;
    void DisconnectFromService() override;
    void SendCall(CPageCall& call) override;
    void QueryDeliveryState(CPageCall& call) override;

    [[nodiscard]] bool IsBusy() const override { return m_bCaller; }
    [[nodiscard]] bool IsConnected() const override { return m_bConnected || m_bCaller; }
    [[nodiscard]] bool IsDisconnected() const override { return m_bDisconnected; }
    [[nodiscard]] std::string GetServiceCallId() const override { return m_sServiceCallId; }

    bool CheckCall(CPageCall& call) override;
    void AfterCall(CPageCall& call) override;
    void ReleaseCall(CPageCall& call) override;
    void CompleteCall(CPageCall& call) override;
    void Abort() override;

private:
    enum class Operation { None, Connect, Send, Query, Disconnect, WaitSign };
    friend struct ScriptedProviderStates;

    void Begin(Operation operation, std::deque<ScriptStep>& steps, const std::string& entry);
    void Working();
    void End(std::int32_t result, const std::string& text);

    std::shared_ptr<ProviderScript> m_script;
    Operation m_operation = Operation::None;
    ScriptStep m_step;
    CTimeout m_deadline;
    bool m_bConnected = false;
    bool m_bDisconnected = true;
    bool m_bCaller = false;
    int m_nSent = 0;
    std::string m_sServiceCallId;
};

// Registers the scripted type under script->typeId.
void RegisterScriptedType(CServiceProviderInfoArray& providers,
                          const std::shared_ptr<ProviderScript>& script);

} // namespace line_test
