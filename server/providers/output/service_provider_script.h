// `CServiceProviderScript` (type 51, "Script"): delivers a call by running
// the receiver's number as a script with the call's values in the value
// store. A number the operator configured as a bracket command ("[" to "]")
// runs at once as a command of a new script client named by the receiver's
// full name (0 with a reply, 45 without); any other number is evaluated to
// an integer (0 when not 0, 4 "Script evaluates to FALSE" when 0, 45 with
// the script error when it does not evaluate).
//
// Values inserted into a bracket command are escaped by the command
// grammar's rule (quotes, brackets, backslash and control characters as
// "\xHH") and quoted where the command does not quote them, so a value can
// neither end the command nor add another. A second expansion pass and an
// evaluation of a script into which values were inserted run
// side-effect-free; a script that never ends fails at the store's budget.
// A configured script that may wait (plant reads, files, databases, hosts)
// runs on the engine's script worker, and the state WaitForScript takes its
// outcome in a later step (45 when the worker's time is up); any other runs
// on the engine thread within the one step of SendCall.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/providers/base/service_provider_offline.h"

class CDataValueStorage;

// The text with each character that could end or add a command as "\xHH".
[[nodiscard]] std::string EscapeCommandArgument(std::string_view text);
// A configured bracket command with its expressions replaced by their
// values (two passes, the second side-effect-free), each escaped and
// quoted unless it stands inside quotes; the caller holds the store's lock.
[[nodiscard]] std::string ExpandBracketCommand(CDataValueStorage& store,
                                               const std::string& command);

class CServiceProviderScript : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CServiceProviderScript)

public:
    static constexpr std::uint16_t kTypeId = 51;
    static constexpr std::uint32_t kScriptClientKind = 5;
    static constexpr std::uint32_t kTraceCategory = 0x40000;
    static constexpr std::int32_t kResultScriptFailed = 45;
    static constexpr const char* kFalseText = "Script evaluates to FALSE";
    static constexpr std::int32_t kStateWaitForScript = 1;

    CServiceProviderScript() = default;

    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override;
    [[nodiscard]] CPhoneNumber GetAccessNumber() const override;
    [[nodiscard]] std::uint16_t GetTypeId() const override { return kTypeId; }
    [[nodiscard]] std::string GetName() const override { return "Script"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Script Interpreter"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindNone; }
    [[nodiscard]] std::string FormatRecipientNumber(const CPhoneNumber& number) const override;

    void SendCall(CPageCall& call) override;

private:
    friend struct ScriptStates;
    struct AsideOutcome;

    void StateWaitForScript();
    void FinishEvaluation(bool evaluated, std::int32_t value, const std::string& error);

    std::string m_sScript; // as evaluated, for the trace
    std::shared_ptr<AsideOutcome> m_aside;
};
