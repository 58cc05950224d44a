// Signals: the engine's automatic triggers. A digital input reaching its
// active level, a script expression becoming true (or changing its value)
// or a remote-control code keyed by a receiver either submits the signal's
// message or acknowledges the calls that wait for "Signal/<name>".
//
// The configuration load fills the one `CSignalList` from the sections
// "Signal%d"; the engine's idle step hands it the digital inputs (every
// 500 ms) and the cyclic evaluation of the expressions, in slices of at
// most 50 ms, and its remote-control handling the
// received codes. Inputs are read through the value store's plant access
// (Pivdex), expressions evaluated in the store's full mode (they are
// configured). The slices are timed on the one clock's tick count.
//
// No lock: the list is used on the engine's user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/counted_object.h"
#include "server/model/remote_sender.h"

class CSignal : public CCountedObject {
    DECLARE_CREATABLE_CLASS(CSignal)

public:
    static constexpr std::int32_t kKindDigitalInput = 0;
    static constexpr std::int32_t kKindExpression = 1;
    static constexpr std::int32_t kKindRemoteControl = 2;

    CSignal() = default;

    // Runs the signal's kind; FALSE for another kind, a failed expression
    // or a code that does not match.
    bool Process(const std::string& data);
    bool ProcessDigitalInput();
    bool EvaluateExpression();
    bool ProcessRemoteControl(const std::string& received);

    // The line of the setup dialog's signal list.
    [[nodiscard]] std::string GetListText() const;
    [[nodiscard]] std::string GetSignCode() const { return "Signal/" + m_sName; }
    // The evaluation state a freshly loaded signal starts from.
    void ResetState();

    // Settings of the section "Signal%d".
    std::int32_t m_nInput = -1;       // "Input"; -1 - p: pattern p over inputs 0 to 7
    std::string m_sExpression;        // "Expression"
    std::string m_sRemoteControlCode; // "RemotecontrolCode"; a final "&" makes it a prefix
    std::string m_sName;              // "Name"
    std::int32_t m_nKind = -1;        // "Type"
    std::int32_t m_nUsage = -1;       // "Usage": 0 send, else acknowledge
    bool m_bInverted = false;         // "Inverted"
    bool m_bOnChange = false;         // "ValChanged"
    std::string m_sReceiver;          // "Receiver"
    std::int32_t m_nPriority = 5;     // "Priority"
    std::string m_sMessageText;       // "MsgText"
    std::string m_sNumericMessage;    // "MsgNumeric"
    std::string m_sMessageTime;       // "MsgTime"
    // The evaluation state.
    std::uint8_t m_nLastLevel = 0;
    std::int32_t m_nRepeatCount = 0;
    std::string m_sLastValue;

    // True while the expression runs on the engine's script worker.
    bool m_bEvaluating = false;

private:
    void Fire();
    // The expression's outcome: the trace, the level and the firing.
    bool TakeExpressionOutcome(bool ok, std::string valueText, const std::string& errorText,
                               std::uint32_t started);
};

[[nodiscard]] bool IsValidSignal(const CSignal* signal);

class CSignalList {
public:
    CSignalList() = default;
    CSignalList(const CSignalList&) = delete;
    CSignalList& operator=(const CSignalList&) = delete;
    CSignalList(CSignalList&&) = default;
    CSignalList& operator=(CSignalList&&) = default;
    ~CSignalList() { DeleteAll(); }

    // Takes the creator's reference.
    void Append(CSignal* signal);
    // Every signal of `kind` in list order; TRUE when any handled it.
    bool ProcessInput(std::int32_t kind, const std::string& data);
    // A remote-control code keyed on a channel: refused (FALSE) when the
    // channel names a sender that is not the called receiver.
    bool ProcessRemoteControl(const std::string& code, const RemoteSender& sender);
    // One slice of the expressions' pass; TRUE while signals of the pass
    // are left.
    bool EvaluateCyclic(bool restart);
    void DeleteAll();

    [[nodiscard]] bool IsEmpty() const { return m_signals.empty(); }
    [[nodiscard]] std::size_t GetCount() const { return m_signals.size(); }
    [[nodiscard]] CSignal* GetAt(std::size_t index) const { return m_signals.at(index).Get(); }

    // How long one slice of the cyclic evaluation may take.
    static constexpr std::uint32_t kSliceMs = 50;

private:
    std::vector<CCountedObjectPtr<CSignal>> m_signals;
    // Where the next slice goes on; none (the end) until a restart.
    std::size_t m_nCursor = 0;
    bool m_bCursorSet = false;
};
