// A page call: one delivery of one message to one receiver. The call keeps
// a private copy of its receiver, the message with its attributes and
// values, its state, result, deadlines and counters, and the call timing of
// the target that owns its timing. Calls survive a restart in the status
// file (Store/Load).
//
// The call id (32 hexadecimal digits) and the short call id (4 base-62
// digits) are made once per call; only Copy carries them to another call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "base/val_directory.h"
#include "platform/ole_date.h"
#include "server/model/call_result.h"
#include "server/model/call_timing.h"
#include "server/model/engine_services.h"
#include "server/model/receiver.h"

class CArchive;
class CDataValueStorage;
class CPageJob;

// Call states.
enum CallState : std::uint16_t {
    kCallSent = 0,
    kCallSigned = 1,
    kCallRetry = 2,
    kCallAbortedOld = 3, // read back as 4
    kCallAborted = 4,
    kCallFailed = 5,
    kCallWaiting = 6,
    kCallWaitingAfterLineFailure = 7,
    kCallWaitingForSign = 8,
    kCallOnLine = 9,
    kCallOnLine2 = 10,
    kCallOk = 11,
    kCallFailedLogEntry = 12,
    kCallPostponed = 13,
    kCallReady = 14,
    kCallRejected = 15,
    kCallStarted = 16,
    kCallInProcess = 17,
    kCallGone = 18,
    kCallRevoked = 19,
    kCallProcessDone = 20,
    kCallProcessDoneOptions = 21,
};

// TRUE for the finished states 0, 1, 4, 5, 11, 12, 13, 15, 16, 18, 19, 20.
[[nodiscard]] bool IsFinishedCallState(std::uint16_t state);

// The special sources, index 0 to 8 ("<<System>>" to "<<Command>>").
[[nodiscard]] std::string GetSpecialSourceText(int index);
// The display text of a manually entered message.
[[nodiscard]] std::string GetManualSourceText();

// The next short call id of the process: 4 base-62 digits ("0001" first).
[[nodiscard]] std::string NextShortCallId();
// After calls were read back: the counter continues above the short id, so
// that no id of a loaded call is handed out again soon.
void ContinueShortCallIdsAbove(const std::string& shortId);
// The counter value of a short id (its 4 base-62 digits); 0 for a text that
// is no short id.
[[nodiscard]] std::uint32_t ShortCallIdValue(const std::string& shortId);

class CPageCallArray;
class CPageCall;

// What a call tells the one call list that counts it (its first list),
// without taking the list's lock: how many of the list's calls are
// finished, and which calls changed since the list last looked (their
// state, times or sign steps), so that the list re-files only those.
class CCallListLink {
public:
    CCallListLink() = default;
    CCallListLink(const CCallListLink&) = delete;
    CCallListLink& operator=(const CCallListLink&) = delete;

    std::atomic<std::int32_t> m_finishedCount{0};
    // Noted once until the list takes the notes.
    void Touch(CPageCall& call);
    [[nodiscard]] std::vector<CObjectRef> TakeTouched();

private:
    std::mutex m_mutex; // a leaf: nothing else is taken under it
    std::vector<CObjectRef> m_touched;
};

// A call's state. It reads and assigns like the 16-bit number it holds;
// every assignment is told to the list that counts the call, and a change
// between an open and a finished state is counted there, so that the list
// knows how many of its calls are finished without looking at them.
class CCallStateField {
public:
    CCallStateField(std::uint16_t state = kCallWaiting) : m_value(state) {}
    // A copy is a plain value: no list counts it.
    CCallStateField(const CCallStateField& other) : m_value(other.m_value) {}
    CCallStateField& operator=(const CCallStateField& other) { return *this = other.m_value; }
    CCallStateField& operator=(std::uint16_t state) {
        const bool wasFinished = IsFinishedCallState(m_value);
        m_value = state;
        if (CCallListLink* link = m_link.load(std::memory_order_acquire); link != nullptr) {
            if (wasFinished != IsFinishedCallState(state)) {
                link->m_finishedCount.fetch_add(wasFinished ? -1 : 1, std::memory_order_acq_rel);
            }
            if (m_owner != nullptr) {
                link->Touch(*m_owner);
            }
        }
        return *this;
    }
    operator std::uint16_t() const { return m_value; }
    // Tells the counting list that the call changed (its times).
    void Touch() {
        if (CCallListLink* link = m_link.load(std::memory_order_acquire);
            link != nullptr && m_owner != nullptr) {
            link->Touch(*m_owner);
        }
    }

private:
    friend class CPageCallArray;
    friend class CPageCall;
    friend class CCallListLink;
    std::uint16_t m_value;
    CPageCall* m_owner = nullptr;
    // The link of the list that counts this call; null when none.
    std::atomic<CCallListLink*> m_link{nullptr};
    // Set while the call stands in its link's notes.
    std::atomic<bool> m_touched{false};
};

class CPageCall : public CCountedObject {
    DECLARE_CREATABLE_CLASS(CPageCall)

public:
    // A new call (InitAsNew) through the named group; group type 0xFFFF
    // makes it an engine log entry.
    explicit CPageCall(const std::string& groupName = std::string(), std::uint16_t groupType = 0);
    // A follow-up call of `other`: its group, receiver and message, new ids
    // and a new state, then its priority, texts, sources, escalation, the
    // five times and both maps.
    explicit CPageCall(const CCountedObjectPtr<CPageCall>& other);
    // A call that takes no ids and is never sent: it only holds another
    // call's members (Copy), for the status file's copy of the lists.
    struct NoIds {};
    explicit CPageCall(NoIds);
    CPageCall(const CPageCall&) = delete;
    CPageCall& operator=(const CPageCall&) = delete;
    ~CPageCall() override;

    // Every member from `other`, the ids included, but for the log-base
    // flag, the signalling kind, the charge units and the online time.
    virtual void Copy(const CPageCall& other);

    // New ids, counters, result 0, state 6, scheduled for now.
    void InitAsNew();
    // Nothing for a finished call; else both times, the done time cleared,
    // the sign deadline and the call deadline from the timing.
    void Schedule(const COleDateTime& sendTime, const COleDateTime& nextActionTime);
    void ScheduleNow();
    [[nodiscard]] bool IsFinished() const { return IsFinishedCallState(m_state); }
    // Tells the list that counts the call that it changed: its times or
    // its sign steps, written other than through the state.
    void NoteChanged() { m_state.Touch(); }
    // The earliest time at which a rule of the engine's time-out check can
    // apply to the call as it is now; false when none can.
    [[nodiscard]] bool GetTimeoutCheckTime(COleDateTime& when) const;

    // Lifecycle.
    // In state 2, 7, 8 or 14 with the next action time not after now (with
    // `ahead`, one minute later).
    [[nodiscard]] bool IsDue(bool ahead = false) const;
    // A waiting call's next action (and its job's) becomes now; nothing for
    // a call on a line, a finished call or a due one.
    void SendNow();
    // TRUE while the call still waits for an acknowledgement.
    [[nodiscard]] bool IsSignPending() const;
    // A line or the periodic check takes the call: 6 -> 14, 7 -> 10, and
    // 2, 8, 9, 14 -> 9 with the send count raised. TRUE when the state changed.
    bool BeginAttempt();
    // Ends the current attempt with `result`; with `notify` the call's node
    // or job hears of it. A finished call is left alone, so that no result
    // is counted twice.
    void Done(const CCallResult& result, bool notify);
    // A copy of the current result record.
    [[nodiscard]] CCallResult GetResult() const { return m_result; }
    // Stores the result and its state, nothing else (log-entry calls).
    void SetResult(const CCallResult& result);
    // The state SetResult would give the call for `result`; the call stays.
    [[nodiscard]] std::uint16_t GetStateForResult(const CCallResult& result) const;
    // The target check before the call is queued: 0 it may be sent, 1 or 3
    // it was finished (receiver gone, logged out or its condition false;
    // the dispatch check refused it), 2 it was put off to a later time.
    int CheckTarget();
    // Before an attempt: false when the live target has logged out or its
    // condition no longer holds (the call is then finished with 44 or 61).
    bool TargetStillTakesCalls();
    // A line-level failure: the call waits 30 s (code 0) or 10 min and is
    // tried again, unless that is past the call deadline (result 15).
    void ScheduleRetry(const CCallResult& result);

    // Identity.
    [[nodiscard]] const std::string& GetCallId() const { return m_callId; }
    [[nodiscard]] const std::string& GetShortCallId() const { return m_shortCallId; }
    [[nodiscard]] std::string GetJobId();
    // Job id, "." and the call id (no call id for a job's result call).
    [[nodiscard]] std::string GetJobCallId();
    // Client id, ".", job id, ".", call id (each when not empty).
    [[nodiscard]] std::string GetJobCallCid();

    // Receiver.
    // A live receiver is copied whole (with its option mask and full name);
    // anything else only resets the common part of the embedded receiver.
    void SetReceiver(const CCallTarget* target);
    [[nodiscard]] const CReceiver& GetReceiver() const { return m_receiver; }
    [[nodiscard]] CReceiver& GetReceiver() { return m_receiver; }
    [[nodiscard]] std::string GetReceiverFullName() const;
    [[nodiscard]] std::uint16_t GetReceiverType() const;
    [[nodiscard]] CPhoneNumber GetReceiverNumber() const;
    [[nodiscard]] int GetReceiverSignMode() const;
    [[nodiscard]] int GetSignStepCount() const;
    // The receiver has sign steps and the call has used them all.
    [[nodiscard]] bool IsFullySigned() const {
        const int steps = GetSignStepCount();
        return steps >= 1 && m_signStep >= steps;
    }
    // The own priority, else the receiver's, else the engine's default.
    [[nodiscard]] std::uint16_t GetPriority() const;
    [[nodiscard]] std::uint32_t GetLineKindMask();
    // TRUE for the sources "<<Gone>>" and "<<Option>>".
    [[nodiscard]] bool IsGoneOrOption() const { return IsSpecialSource(2) || IsSpecialSource(3); }
    // The call's row in the call-log table PageCallCost (through the engine).
    void InsertLogCost();

    // Call timing.
    void SetCallTiming(const std::string& escalationName, const CCallTimingArray& timing);
    // Kind 0 send retry period, 1 send retry interval, 2 sign retry period,
    // 3 sign retry interval, in seconds; any other kind 0.
    [[nodiscard]] std::int32_t GetTiming(int kind) const;

    // Attributes, values and message prefixes.
    [[nodiscard]] bool LookupAttribute(const std::string& name, std::string& text) const;
    [[nodiscard]] bool LookupValue(const std::string& name, std::string& text) const;
    // Takes every leading "[KEY:value]" (followed by more text) into the
    // attributes, the value expanded once; returns the rest.
    [[nodiscard]] std::string ParseMessagePrefix(const std::string& text);
    void SetMessageText(const std::string& text) { m_messageText = ParseMessagePrefix(text); }

    // Sources.
    [[nodiscard]] bool IsSpecialSource(int index) const;
    [[nodiscard]] bool IsAutoRing() const { return IsSpecialSource(1); }
    // A notice ("<<Gone>>" to "<<LogOut>>").
    [[nodiscard]] bool IsNoticeCall() const;

    // Call texts and script variables.
    // The receiver's sign step of that index (-1: the current one); empty
    // without a live receiver.
    [[nodiscard]] std::string GetSignStep(int index) const;
    [[nodiscard]] std::string GetPreviousSignStep() const;
    // The current sign step followed by the sign code.
    [[nodiscard]] std::string GetCurrentSignStepText() const;
    // The text the provider sends: with `withHandling` the sign code and
    // the receiver's message handling, with `signalling` the signalling form.
    [[nodiscard]] std::string GetMessageText(bool withHandling, bool signalling);
    // A copy of the text of the last answer to the options.
    [[nodiscard]] std::string GetOptionText() const;
    // The call's variables and the message's values; the message's values
    // never replace a system, engine or connection-string variable.
    void SetScriptVariables(CDataValueStorage& store);
    void SetCallVariables(CDataValueStorage& store);
    void SetValueVariables(CDataValueStorage& store);
    [[nodiscard]] std::string GetStateText(bool withoutStep) const;
    [[nodiscard]] std::string GetStatusText(bool nextAction) const;
    [[nodiscard]] std::string GetAttributesText() const;
    // The tab-separated lines of the call lists.
    [[nodiscard]] std::string FormatSendListLine() const;
    [[nodiscard]] std::string FormatMessageListLine();
    [[nodiscard]] std::string FormatLogListLine() const;
    [[nodiscard]] std::string FormatHistoryLine(const COleDateTime& reference) const;

    // Acknowledgement.
    // TRUE when the answer matches the call's current pattern (its sign
    // step followed by the sign code).
    [[nodiscard]] bool MatchSignStep(const std::string& answer) const;
    // Answers for the call with sign result 0 rejected, 1 signed, 2 in
    // process or 3 process done; TRUE when the call took it.
    bool SignWithCode(const std::string& signSource, int signResult, const std::string& text);
    // An answer from `signSource` with a free text beside it; TRUE when the
    // call took it.
    bool Sign(const std::string& signSource, const std::string& answer, const std::string& text);

    // Endings from outside and the notice calls.
    // The ids (call, short, client, reference, job, service call) of `other`.
    void CopyIds(const CPageCall& other);
    void Abort(const std::string& infoText);
    // TRUE when the call was ended (a finished one only with code 102).
    bool FinishWithResult(std::int32_t code);
    // Withdrawn: another receiver took the alarm.
    void Revoke();
    // Another receiver acknowledged.
    void InformSigned(const std::string& text);
    // One answer to the message's options.
    void OptionDone(std::uint16_t optionBits, std::uint16_t optionState, const std::string& text);
    void SendGroupResult(std::int32_t code);
    void SendOptionNotice(std::uint32_t optionBits);
    void SendProcessingNotice(const std::string& text);

    // Keeps the most severe result met.
    void MergeResult(const CCallResult& result);
    // The order of the active calls at `now` (-1 this call first, 1 the
    // other first): due calls by priority, then next action time; the rest
    // by next action time, then priority. A priority not set counts as the
    // one the call will be sent with (GetPriority).
    [[nodiscard]] int CompareForSending(const CPageCall& other, const COleDateTime& now) const;
    [[nodiscard]] int CompareForSending(const CPageCall& other) const;
    // What that order compares, taken once per call when many are sorted.
    struct SendingKey {
        std::uint16_t priority = 0;
        COleDateTime nextActionTime;
    };
    [[nodiscard]] SendingKey GetSendingKey() const { return {GetPriority(), m_nextActionTime}; }
    [[nodiscard]] static int CompareSendingKeys(const SendingKey& first, const SendingKey& second,
                                                const COleDateTime& now);

    // The status-file record; Load marks every date valid and puts back on
    // the road the calls that were on a line (3 -> 4, 9 and 10 -> 14).
    void Store(CArchive& archive) const;
    void Load(CArchive& archive);

    // Members, in the order of the call's description.
    bool m_logBase = false;
    std::int32_t m_reserved = 0;
    std::string m_callId;
    std::string m_shortCallId;
    std::string m_clientId;
    std::string m_reference;
    std::string m_jobId;
    std::string m_serviceCallId;
    std::string m_servicePassword;
    std::uint16_t m_priority = 0;
    std::string m_groupName;
    std::uint16_t m_groupType = 0;
    CReceiver m_receiver;
    std::string m_messageText;
    std::string m_numericMessage;
    CValDirectory m_attributes;
    CValDirectory m_values;
    // The attributes the receiver's own message handling set, with the
    // value it set: only these may name scripts that acknowledgements run.
    // Not in the status file: a call read back learns them again from its
    // receiver's handling when its text is next prepared.
    std::map<std::string, std::string> m_configuredAttributes;
    std::string m_signCode;
    std::string m_signText;
    std::int32_t m_signStep = 0;
    std::string m_source;
    std::string m_signSource;
    std::int32_t m_signallingKind = 0;
    CCallStateField m_state{kCallWaiting};
    CCallResult m_result;
    std::uint16_t m_noticeCode = 0;
    std::string m_processorName;
    std::uint16_t m_sendCount = 0;
    COleDateTime m_sendTime;
    COleDateTime m_nextActionTime;
    COleDateTime m_callDeadline;
    COleDateTime m_signDeadline;
    COleDateTime m_doneTime;
    std::uint32_t m_optionMask = 0;
    std::uint32_t m_optionValue = 0;
    std::uint16_t m_optionState = 0;
    std::string m_optionText;
    COleDateTime m_optionDeadline;
    COleDateTime m_inProcessDeadline;
    std::uint32_t m_chargeUnits = 0;
    std::uint32_t m_onlineTime = 0;
    std::uint16_t m_minSuccess = 0xFFFF;
    std::uint16_t m_successSent = 0;
    std::uint16_t m_successSigned = 0;
    std::uint16_t m_receiverIndex = 0;
    std::uint16_t m_groupReceiverIndex = 0;
    std::int32_t m_escalationLevel = 0;
    std::string m_escalationText;
    std::string m_receiverName;
    std::string m_escalationName;
    CCallTimingArray m_callTiming;

private:
    // With the configured text the prefixes came from: those standing in it
    // literally are marked as configured.
    [[nodiscard]] std::string ParseMessagePrefix(const std::string& text,
                                                 const std::string* configured);
    // A copy of the call (same ids) in `state`, done now, to the call log.
    void LogCopyInState(std::uint16_t state);
    // The script an acknowledgement attribute names, when the receiver's
    // configuration set it; empty otherwise.
    [[nodiscard]] std::string GetConfiguredScript(const std::string& attribute) const;
    // A notice copy of the call from the special source of `sourceIndex`,
    // filled by `fill` and handed to the engine's target resolution.
    template <typename Fill> void SendNotice(int sourceIndex, Fill fill);
    // The group name and "/" before the receiver's full name when both are set.
    [[nodiscard]] std::string GetListName() const;
    // The result processing of Done: retries, repeats while an
    // acknowledgement is awaited, sign steps, the state of the result.
    // Answers the result the attempt ended with (14 or 16 when a deadline
    // passed), which is the one the owner hears of.
    CCallResult ProcessResult(const CCallResult& result, bool notify);
    // The call's job when there is one (may be dead).
    [[nodiscard]] CCountedObjectPtr<CPageJob> FindLiveJob();
    // "[CallDone(...)]" with its XML form, through the engine's events.
    void PostCallDone(const CCallResult& result);
    // Tells the call's node, else its job, of the result.
    void NotifyOwner(const CCallResult& result, bool wasInProcess);
};

// Matches an answer against a sign pattern ("%": 0 or 1, "&": 0, 1 or 3,
// "*": any character, anything else itself); `signResult` becomes 0
// rejected, 1 signed, 2 in process or 3 process done.
[[nodiscard]] bool MatchSignCode(const std::string& pattern, const std::string& answer,
                                 int& signResult);
// A text inside a quoted literal of a bracket notification: a double quote
// becomes \" and a backslash \\, so the literal ends where it should.
[[nodiscard]] std::string QuoteNotificationText(const std::string& text);

// The display name of a call state (the code-text catalogue's group 1).
[[nodiscard]] std::string GetCallStateText(int state);
// The built-in name of a call state in German or English (status lines,
// which do not depend on the catalogue); empty outside the states.
[[nodiscard]] const char* GetBuiltInCallStateName(int state, bool german);

// The live-object check for calls (not null, alive, not being destroyed).
[[nodiscard]] bool IsValidPageCall(const CPageCall* call);
