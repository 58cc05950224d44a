// A job: one accepted message on its way to its target. The job array's
// scheduler asks each job whether it is due and lets it act by its state:
// a new job resolves its target and builds its delivery tree, a started one
// starts the tree's calls at the send time, a processing one waits for its
// own calls, and a finished one lingers two minutes for follow-up commands
// before it leaves the job array. Jobs survive a restart in the status file.
//
// Every outcome that produced no real call (target not found, message
// limit, waiting for the send time, a group's overall result) is recorded
// as a finished call made from the job (LogResultCall), so lists and logs
// show it.
//
// Jobs act on the engine's thread and have no lock of their own; the
// engine's command handling calls Delete, Gone and OptionDone on jobs taken
// from a snapshot of the job array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "base/val_directory.h"
#include "platform/ole_date.h"
#include "server/model/call_result.h"

class CArchive;
class CCallTarget;
class CDataValueStorage;
class CPageCall;
class CPageProcessingInfo;

// Job states.
enum JobState : std::int32_t {
    kJobNew = 0,
    kJobStart = 1,
    kJobWaiting = 2,
    kJobProcessing = 3,
    kJobFinishing = 4,
    kJobFinished = 5,
    kJobRemoved = 6,
    kJobInProcess = 7,
};

// TRUE for a name the value store takes as a plain variable of a job: a
// letter or "_" first, then letters, digits and "_", and no "DB<number>"
// connection string. System variables ("$...") and plant references
// (with ".", ":", "/" and the like) are not.
[[nodiscard]] bool IsPlainJobValueName(const std::string& name);

class CPageJob : public CCountedObject {
    DECLARE_CREATABLE_CLASS(CPageJob)

public:
    // A new id, created and next action time now, state new, start flag set.
    CPageJob();
    CPageJob(const CPageJob&) = delete;
    CPageJob& operator=(const CPageJob&) = delete;
    ~CPageJob() override = default;

    // Every member but the start flag.
    virtual void Copy(const CPageJob& other);

    // Scheduling.
    [[nodiscard]] bool NeedsAction();
    // The whole second from which NeedsAction holds as the job is now (the
    // lowest value when its tree is gone); false when only a change of the
    // job can make it due.
    [[nodiscard]] bool GetActionSecond(long long& second);
    // The whole second of a time, as NeedsAction compares them.
    [[nodiscard]] static long long WholeSecondOf(const COleDateTime& time);
    // Runs the action of the state; TRUE when it counts against the pass's limit.
    bool DoAction();
    void SetNextAction(const COleDateTime& when);
    // FALSE when every receiver on the job's way has a provider that works
    // without a line (line kind mask 0), and for a new job whose target is
    // unknown (it only ends itself).
    [[nodiscard]] bool NeedsLine();

    void HandleResult(const CCallResult& result);

    // Commands; nothing raised inside leaves them.
    void Delete(std::vector<std::string>* abortedCalls);
    void Gone(std::vector<std::string>* goneCalls);
    void OptionDone(std::uint16_t optionValue, std::uint16_t optionState, const std::string& text,
                    std::vector<std::string>* calls);

    // Message preparation.
    void ParseMessagePrefixes();
    void DeriveNumericMessage();
    void SetScriptVariables(CDataValueStorage& store);

    // The tree and the job's calls.
    CCountedObjectPtr<CPageProcessingInfo> BuildTree(CCallTarget& target,
                                                     const std::string& parentId);
    void FillCall(CPageProcessingInfo* node, CPageCall& call);
    void LogResultCall(CPageProcessingInfo* node, const CCallResult& result);

    // The status-file record; Load marks every date valid.
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    // The actions of the states.
    void Prepare();
    void Dispatch();
    void Process();
    void Finish();
    void Remove();

    [[nodiscard]] CCountedObjectPtr<CPageProcessingInfo> GetRootNode() const;

    std::string m_jobId;
    COleDateTime m_createdTime;
    std::int32_t m_state = kJobNew;
    std::int32_t m_escalationLevel = 0;
    COleDateTime m_nextActionTime;
    std::string m_clientId;
    std::string m_source;
    bool m_automatic = false;
    std::int32_t m_priority = 0;
    COleDateTime m_sendTime;
    COleDateTime m_doneTime;
    CCallResult m_result;
    std::string m_target;
    std::string m_messageText;
    std::string m_numericMessage;
    CValDirectory m_attributes;
    CValDirectory m_values;
    std::string m_rootNodeId;
    bool m_startFlag = true;

private:
    CCountedObjectPtr<CPageProcessingInfo> BuildTree(CCallTarget& target,
                                                     const std::string& parentId,
                                                     std::vector<std::string>& groupPath);
    [[nodiscard]] CCountedObjectPtr<CPageCall> FindFirstCall();
};

[[nodiscard]] bool IsValidPageJob(const CPageJob* job);
