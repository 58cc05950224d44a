/*
 * Carries out the steps of an engine turn by handing them to the CPageEngine it was built on, so
 * the turn's own logic needs to know only the EngineTurnSteps interface. Control runs one way,
 * from the turn through this adapter into the engine, and results the turn has no use for are
 * dropped. The one thing kept here besides the engine reference is the line-state handler. Reading
 * a line's failure and the idle step add a little logic of their own.
 */
#include "server/app/page_engine_turn_steps.h"

#include "base/profile.h"
#include "server/engine/page_engine.h"

void PageEngineTurnSteps::PollProviders() {
    m_engine.PollProviders();
}

// Read from the settings on each call, so a changed value counts from the next turn. Without a
// settings file, or without the entry, it is 0.
std::int32_t PageEngineTurnSteps::GetCyclePeriod() {
    const CProfile* settings = m_engine.GetSettingsFile();
    return settings != nullptr ? settings->GetInt("Settings", "SystemProgramCycle", 0) : 0;
}

void PageEngineTurnSteps::RunSystemProgram() {
    m_engine.RunSystemProgram();
}

void PageEngineTurnSteps::RefreshStatus() {
    m_engine.RefreshStatus();
}

void PageEngineTurnSteps::CheckMessageLimitsTimer() {
    m_engine.CheckMessageLimitsTimer();
}

bool PageEngineTurnSteps::IdleStep() {
    // Kept in a variable so that both parts run: with the call on the left of the ||, a handled
    // transaction would skip the engine's idle step.
    const bool transactions = m_engine.ProcessDdeTransactions();
    return m_engine.IdleStep() || transactions;
}

bool PageEngineTurnSteps::HasWorkWaiting() {
    return m_engine.HasWorkWaiting();
}

int PageEngineTurnSteps::GetLineRunState(int index) {
    return m_engine.GetLineRunState(index);
}

void PageEngineTurnSteps::RunLine(int index) {
    (void)m_engine.RunLine(index);
}

bool PageEngineTurnSteps::IsLineActive(int index) {
    return m_engine.IsLineActive(index);
}

void PageEngineTurnSteps::SetLineStateHandler(LineStateHandler handler) {
    // The copy must be made before the handler is moved into the engine. NotifyLineState calls
    // this copy, and an empty handler makes it do nothing.
    m_handler = handler;
    m_engine.SetLineStatusHandler(std::move(handler));
}

void PageEngineTurnSteps::BeginTurn() {
    m_engine.BeginWakeBatch();
}

void PageEngineTurnSteps::EndTurn() {
    m_engine.EndWakeBatch();
}

void PageEngineTurnSteps::HandleMessageLink() {
    m_engine.HandleMessageLink();
}

void PageEngineTurnSteps::DoCommandHandling() {
    // The engine's step: the remote link and the script worker first.
    (void)m_engine.DoCommandHandling();
}

void PageEngineTurnSteps::DoJobHandling() {
    (void)m_engine.DoJobHandling();
}

StatusFileLists GetStatusFileLists(CPageEngine& engine) {
    return {engine.GetJobArray(), engine.GetProcessingInfoArray(), engine.GetActiveCalls(),
            engine.GetDoneCalls()};
}

void PageEngineTurnSteps::CheckCallTimeouts() {
    m_engine.CheckCallTimeouts();
}

bool PageEngineTurnSteps::MoveDoneCallsToLog() {
    return m_engine.MoveDoneCallsToLog();
}

int PageEngineTurnSteps::GetConfiguredLineCount() {
    return m_engine.GetConfiguredLineCount();
}

int PageEngineTurnSteps::GetLineAutomatCount() {
    return m_engine.GetLineCount();
}

void PageEngineTurnSteps::CreateLines(int count) {
    m_engine.CreateLines(count);
}

std::int32_t PageEngineTurnSteps::GetLinePort(int index) {
    return m_engine.GetLinePortValue(index);
}

// Gives the first failure text of a line, or no value when the index is outside the lines or no
// failure bit is set.
std::optional<std::string> PageEngineTurnSteps::GetLineFailureText(int index) {
    // Outside the lines the engine answers with the system's set.
    if (index < 0 || index >= m_engine.GetLineCount()) {
        return std::nullopt;
    }
    const CFailure& failures = m_engine.GetFailureEntry(index);
    if (failures.GetMask() == 0) {
        return std::nullopt;
    }
    return failures.GetFirstFailureText();
}
