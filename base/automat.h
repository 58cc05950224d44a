// The table-driven state machine on which every automaton of the server is
// built (lines, modems, providers, ISDN connections, the port check ...).
//
// An automaton runs one state sequence at a time: a constant table of states,
// each with an id, a handler and a name, ended by the record {0, nullptr,
// "End"}. The owner calls Step (or Run) from its polling loop; each call runs
// the current state's handler once. Handlers move on with GoState (the new
// state runs at the next step), stay by returning, ask for another run at
// once with RepeatState, and end the sequence with Finish or FinishWithError.
// Nothing here waits: time-outs are deadlines that handlers test.
//
// One thread drives an automaton; only Abort may come from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/runtime_class.h"

class CAutomat;

// One record of a state table. The handler gets the automaton, which it
// casts to its own class.
struct AutomatStateRecord {
    std::int32_t id;                    // not 0, except in the end record
    void (*handler)(CAutomat& automat); // none in the end record
    const char* name;                   // shown in traces
};

// The record that ends every state table.
inline constexpr AutomatStateRecord kAutomatEndState{0, nullptr, "End"};

// The result with which Step finishes a sequence that reached the end record
// (a transition to a state its table lacks).
inline constexpr std::int32_t kAutomatResultNoState = -1;

class CAutomat : public CObject {
    DECLARE_CREATABLE_CLASS(CAutomat)

public:
    CAutomat() = default;
    CAutomat(const CAutomat&) = delete;
    CAutomat& operator=(const CAutomat&) = delete;
    ~CAutomat() override;

    // The state-changed flag, cleared by reading it: TRUE on a handler's
    // first run in a state, so it does its entry work then.
    virtual bool TakeStateChanged();
    virtual bool IsActive();
    virtual bool IsAbortRequested();
    // Step, then the finished flag.
    virtual bool Run();
    // Active and not finished.
    virtual bool CanRun();
    virtual std::int32_t GetResult();
    virtual std::string GetErrorText();
    // The name of the table record at `index`; empty without a table or for
    // an index outside it.
    virtual std::string GetStateName(int index);
    // The index of the first record with `id`, or that of the end record;
    // -1 without a table.
    virtual int FindStateIndex(std::int32_t id);
    virtual int GetStateIndex();
    virtual std::string GetCurrentStateName();
    virtual bool IsInState(std::int32_t id);
    virtual void RepeatState();
    // Reset, then the table and name, then GoState to the first record.
    virtual void StartSequence(const char* sequenceName, const AutomatStateRecord* stateTable);
    // Active, index 0, abort/finished/result cleared, no table, no sequence
    // name; error text, state-changed and repeat flags stay.
    virtual void Reset();
    // Only while running (active and not finished); the handler of the new
    // state runs at the next step.
    virtual void GoState(std::int32_t id);
    // Raises the abort flag and nothing else; handlers decide how to leave.
    virtual void Abort();
    // Clears the active and finished flags; result and error text stay.
    virtual void Stop();
    // Runs before every handler call; empty here.
    virtual void OnStep();
    virtual void FinishWithError(std::int32_t result, const std::string& errorText);
    virtual void Finish(std::int32_t result);
    // One step: TRUE when the state index changed or the handler asked for a
    // repeat. A handler's exception is traced and passed on; the automaton
    // stays in the failing state.
    virtual bool Step();

protected:
    // The index Step ran last, or -1 once GoState was called since.
    [[nodiscard]] int GetPreviousStateIndex() const { return m_nPreviousState; }

private:
    bool m_bActive = false;
    int m_nCurrentState = 0; // index into the table, not a state id
    int m_nPreviousState = 0;
    std::atomic<bool> m_bAbort{false};
    bool m_bFinished = false;
    std::int32_t m_nResult = 0;
    std::string m_sErrorText;
    bool m_bStateChanged = false;
    bool m_bRepeat = false;
    const AutomatStateRecord* m_pStateTable = nullptr; // constant data, not owned
    std::string m_sSequence;
};
