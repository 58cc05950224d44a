/*
 * Plays a test's script back as a service provider. A call from the line goes to Begin, which
 * takes the next step of that operation's list and starts a one-state sequence; Working then ends
 * the operation with the step's result once its delay has passed. The script is shared by the
 * provider objects made from it, so a step used up by one object is gone for the next, and the
 * journal runs on across them. The connection flags and the count of sends belong to the single
 * object.
 */
#include "server/activity/tests/support/scripted_provider.h"

#include <utility>

#include "server/model/page_call.h"

namespace line_test {

struct ScriptedProviderStates {
    static void Working(CAutomat& automat) { static_cast<ScriptedProvider&>(automat).Working(); }
    static constexpr AutomatStateRecord kTable[] = {{1, &Working, "Working"}, kAutomatEndState};
};

ScriptedProvider::ScriptedProvider(std::shared_ptr<ProviderScript> script)
    : m_script(std::move(script)) {
    ++m_script->live;
    m_script->journal.emplace_back("create");
}

ScriptedProvider::~ScriptedProvider() {
    --m_script->live;
    m_script->journal.emplace_back("delete");
}

// This getter and the three after it read the shared script at call time, so a test can change the
// answers of a provider that already exists.
std::uint32_t ScriptedProvider::GetLineKindMask() const {
    return m_script->lineKindMask;
}
bool ScriptedProvider::IsOffline() const {
    return m_script->offline;
}
std::uint16_t ScriptedProvider::GetTypeId() const {
    return m_script->typeId;
}
int ScriptedProvider::GetMaxCallsPerConnection() const {
    return m_script->maxCallsPerConnection;
}

void ScriptedProvider::Begin(Operation operation, std::deque<ScriptStep>& steps,
                             const std::string& entry) {
    m_script->journal.push_back(entry);
    m_operation = operation;
    // Without this reset an empty list would repeat the previous step's result instead of giving
    // success at once.
    m_step = ScriptStep{};
    if (!steps.empty()) {
        m_step = steps.front();
        steps.pop_front();
    }
    StartSequence("Scripted", ScriptedProviderStates::kTable);
    m_deadline.Start(m_step.delayMs);
}

void ScriptedProvider::ConnectToService() {
    m_bDisconnected = false;
    Begin(Operation::Connect, m_script->connect, "connect");
}
void ScriptedProvider::WaitForSignCall() {
    Begin(Operation::WaitSign, m_script->waitSign, "wait");
}
void ScriptedProvider::DisconnectFromService() {
    Begin(Operation::Disconnect, m_script->disconnect, "disconnect");
}
void ScriptedProvider::SendCall(CPageCall& call) {
    Begin(Operation::Send, m_script->send, "send " + call.m_messageText);
}
void ScriptedProvider::QueryDeliveryState(CPageCall& call) {
    Begin(Operation::Query, m_script->query, "query " + call.m_messageText);
}

bool ScriptedProvider::CheckCall(CPageCall& call) {
    if (m_script->refuseCheck == 0) {
        return true;
    }
    // A refusal starts no sequence: the result is set here, and the caller also gets false.
    m_script->journal.push_back("refuse " + call.m_messageText);
    Reset();
    FinishWithError(m_script->refuseCheck, "Refused by the script");
    return false;
}
void ScriptedProvider::AfterCall(CPageCall& call) {
    m_script->journal.push_back("after " + call.m_messageText);
}
void ScriptedProvider::ReleaseCall(CPageCall& call) {
    m_script->journal.push_back("release " + call.m_messageText);
}
void ScriptedProvider::CompleteCall(CPageCall& call) {
    m_script->journal.push_back("complete " + call.m_messageText);
}

void ScriptedProvider::Abort() {
    m_script->journal.emplace_back("abort");
    CAutomat::Abort();
}

void ScriptedProvider::End(std::int32_t result, const std::string& text) {
    m_operation = Operation::None;
    FinishWithError(result, text);
}

void ScriptedProvider::Working() {
    // Tested before the deadline, so an abort gives result 2 even when the step's delay has
    // already passed. An aborted connect counts as disconnected; an aborted send leaves the
    // connection flags alone.
    if (IsAbortRequested()) {
        m_bCaller = false;
        if (m_operation == Operation::Connect) {
            m_bConnected = false;
            m_bDisconnected = true;
        }
        End(2, "Aborted");
        return;
    }
    if (!m_deadline.IsExpired()) {
        return;
    }
    switch (m_operation) {
    case Operation::Connect:
        // Result 0 gives connected, result 5 gives disconnected. With connectLeavesUnconnected
        // both flags are false, whatever the result.
        m_bConnected = m_step.result == 0 && !m_script->connectLeavesUnconnected;
        m_bDisconnected = !m_bConnected && !m_script->connectLeavesUnconnected;
        break;
    case Operation::Send:
        if (m_step.result == 0) {
            // The numbers run per object: "ref1", "ref2". A failed send uses no number and keeps
            // the previous id.
            m_sServiceCallId = "ref" + std::to_string(++m_nSent);
            if (m_script->sendDropsConnection || m_script->sendHangsUp) {
                m_bConnected = false;
                m_bDisconnected = m_script->sendHangsUp;
            }
        }
        break;
    case Operation::Disconnect:
        m_bConnected = false;
        m_bDisconnected = m_step.result == 0;
        break;
    case Operation::WaitSign:
        // The flag tells the two phases apart. With delayMs 1000 and callerMs 500, the first
        // expiry brings the caller and restarts the deadline, and the second, 500 ms later, clears
        // the flag and ends the wait with the step's result.
        if (m_script->callerMs != 0 && !m_bCaller) {
            // The caller is on the line until the provider is done with it.
            m_bCaller = true;
            m_deadline.Start(m_script->callerMs);
            return;
        }
        m_bCaller = false;
        break;
    case Operation::Query:
    case Operation::None:
        break;
    }
    End(m_step.result, m_step.text);
}

void RegisterScriptedType(CServiceProviderInfoArray& providers,
                          const std::shared_ptr<ProviderScript>& script) {
    // The lambda holds its own reference to the script, which keeps it alive for providers created
    // later. The mask is read once here, at registration.
    providers.Register(script->typeId, {"Scripted service", 0, script->lineKindMask, [script] {
                                            return std::make_unique<ScriptedProvider>(script);
                                        }});
}

} // namespace line_test
