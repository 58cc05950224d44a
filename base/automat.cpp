/*
 * Runs a table of state handlers, one call at a time. StartSequence resets the automaton and
 * enters the table's first record; each Step then runs OnStep and the handler at m_nCurrentState,
 * an index into the table and not an id. Handlers steer through GoState, RepeatState and Finish,
 * which only set members that Step and Run read afterwards. A transition to an unknown id lands on
 * the end record, whose null handler makes Step finish the sequence with an error.
 */
#include "base/automat.h"

#include "base/trace.h"

IMPLEMENT_CREATABLE_CLASS(CAutomat, CObject)

CAutomat::~CAutomat() {
    m_bActive = false;
    m_bFinished = false;
}

bool CAutomat::TakeStateChanged() {
    const bool changed = m_bStateChanged;
    m_bStateChanged = false;
    return changed;
}

bool CAutomat::IsActive() {
    return m_bActive;
}

bool CAutomat::IsAbortRequested() {
    return m_bAbort.load();
}

bool CAutomat::Run() {
    Step();
    return m_bFinished;
}

bool CAutomat::CanRun() {
    return m_bActive && !m_bFinished;
}

std::int32_t CAutomat::GetResult() {
    return m_nResult;
}

std::string CAutomat::GetErrorText() {
    return m_sErrorText;
}

// Walks from the start because the table carries no length. With ids 5, 7 and the end record,
// index 2 gives the end record's name, while index 3 meets id 0 at index 2 first and gives an
// empty string.
std::string CAutomat::GetStateName(int index) {
    if (m_pStateTable == nullptr || index < 0) {
        return {};
    }
    for (int i = 0; i <= index; ++i) {
        if (i == index) {
            const char* name = m_pStateTable[i].name;
            return name != nullptr ? name : "";
        }
        if (m_pStateTable[i].id == 0) {
            break; // the end record: the index lies beyond the table
        }
    }
    return {};
}

int CAutomat::FindStateIndex(std::int32_t id) {
    if (m_pStateTable == nullptr) {
        return -1;
    }
    int index = 0;
    while (m_pStateTable[index].id != id && m_pStateTable[index].id != 0) {
        ++index;
    }
    return index;
}

int CAutomat::GetStateIndex() {
    return m_nCurrentState;
}

std::string CAutomat::GetCurrentStateName() {
    return GetStateName(GetStateIndex());
}

bool CAutomat::IsInState(std::int32_t id) {
    return GetStateIndex() == FindStateIndex(id);
}

void CAutomat::RepeatState() {
    m_bRepeat = true;
}

void CAutomat::StartSequence(const char* sequenceName, const AutomatStateRecord* stateTable) {
    // Reset has to come first: it raises the active flag and clears the finished flag, without
    // which GoState would return early, and it drops the table, so the new one is set after it.
    Reset();
    m_pStateTable = stateTable;
    m_sSequence = sequenceName != nullptr ? sequenceName : "";
    if (m_pStateTable != nullptr) {
        GoState(m_pStateTable[0].id);
    }
}

void CAutomat::Reset() {
    m_bActive = true;
    m_nCurrentState = 0;
    m_bAbort.store(false);
    m_bFinished = false;
    m_nResult = 0;
    m_pStateTable = nullptr;
    m_sSequence.clear();
}

void CAutomat::GoState(std::int32_t id) {
    if (!m_bActive || m_bFinished) {
        return; // a late transition after a finish is ignored
    }
    m_nCurrentState = FindStateIndex(id);
    m_nPreviousState = -1;
    // Raised even when the index stays the same, so re-entering a state repeats its entry work,
    // although Step, which compares indices, sees no change.
    m_bStateChanged = true;
}

void CAutomat::Abort() {
    m_bAbort.store(true);
}

void CAutomat::Stop() {
    m_bActive = false;
    m_bFinished = false;
}

void CAutomat::OnStep() {}

void CAutomat::FinishWithError(std::int32_t result, const std::string& errorText) {
    m_sErrorText = errorText;
    Finish(result);
}

void CAutomat::Finish(std::int32_t result) {
    // The active flag stays up: after a finish IsActive still answers true while CanRun answers
    // false.
    m_bFinished = true;
    m_nResult = result;
}

bool CAutomat::Step() {
    const int remembered = m_nCurrentState;
    if (CanRun()) {
        m_nPreviousState = m_nCurrentState;
        OnStep();
        if (m_pStateTable != nullptr && m_nCurrentState >= 0) {
            // Cleared after OnStep and just before the handler, so a repeat asked for in OnStep
            // does not count.
            m_bRepeat = false;
            const int index = m_nCurrentState;
            const AutomatStateRecord& record = m_pStateTable[index];
            if (record.handler == nullptr) {
                // The end record has no handler: a transition to a state the
                // table lacks ends the sequence with an error.
                TracePrintf("CAutomat::Step: Automat(%s) State(%d)=%s has no state function\n",
                            m_sSequence.c_str(), index, record.name != nullptr ? record.name : "");
                FinishWithError(kAutomatResultNoState,
                                "Automat(" + m_sSequence + "): state not in the state table");
            } else {
                try {
                    record.handler(*this);
                } catch (...) {
                    TracePrintf("Exception calling state function: Automat(%s) State(%d)=%s\n",
                                m_sSequence.c_str(), index,
                                record.name != nullptr ? record.name : "");
                    throw;
                }
            }
        }
    }
    return m_nCurrentState != remembered || m_bRepeat;
}
