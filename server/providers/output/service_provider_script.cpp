// The script provider: the receiver's number evaluated with the call's
// values, or run as a bracket command of a script client.
#include "server/providers/output/service_provider_script.h"

#include <cstdio>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "script/value_storage.h"
#include "server/model/call_result_codes.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"

// Runs the receiver's number as code and reports its outcome as the call's result. SendCall
// chooses among three paths: a bracket command goes to a script client, an unchanged script is
// offered to the engine's worker, and the rest is evaluated at once. StateWaitForScript polls for
// the worker's outcome, and both script paths end in FinishEvaluation. The value store is shared,
// so the call's variables are set and used under its evaluation lock.
IMPLEMENT_CREATABLE_CLASS(CServiceProviderScript, CServiceProviderAutomatOffline)

struct ScriptStates {
    using C = CServiceProviderScript;
    static void WaitForScript(CAutomat& a) { static_cast<C&>(a).StateWaitForScript(); }
};

// The outcome of a script on the engine's worker, filled on the engine's
// thread in a later turn; shared, so an outcome for a provider that has gone
// lands nowhere.
struct CServiceProviderScript::AsideOutcome {
    // Set after the outcome is stored; StateWaitForScript reads the outcome only once this is
    // true.
    bool done = false;
    PageEngineServices::ScriptOutcome outcome;
};

namespace {

constexpr AutomatStateRecord kSendStates[] = {
    {CServiceProviderScript::kStateWaitForScript, &ScriptStates::WaitForScript, "WaitForScript"},
    kAutomatEndState};

// Bytes from 0x80 up are left alone, so UTF-8 text passes through unchanged.
bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '[' || c == ']' || c == '|';
}

bool IsBracketCommand(const std::string& script) {
    return script.size() >= 2 && script.front() == '[' && script.back() == ']';
}

// The store's last error text, else "$ERROR" as the script left it.
std::string ErrorTextOf(CDataValueStorage& store) {
    std::string text = store.GetLastErrorText();
    if (text.empty()) {
        (void)store.GetValue("$ERROR", text, ScriptMode::SideEffectFree);
    }
    return text;
}

} // namespace

std::string EscapeCommandArgument(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!NeedsEscape(byte)) {
            escaped += c;
            continue;
        }
        // A backslash, "x", two hexadecimal digits and the closing zero make exactly five bytes; a
        // quote becomes "\x22".
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        escaped += code;
    }
    return escaped;
}

// Copies the command piece by piece and keeps count of its quotes. In [Say "{{A}}" {{B}}] the
// quote before A puts its value inside quotes, so it is inserted bare; the quote after it closes
// them, so B's value gets quotes of its own. Only the configured text is scanned for quotes, so no
// value can change the state.
std::string ExpandBracketCommand(CDataValueStorage& store, const std::string& command) {
    std::string result;
    bool insideQuotes = false;
    std::size_t done = 0;
    for (;;) {
        std::size_t offset = 0;
        std::size_t length = 0;
        // The offset counts from "done", not from the start of the command. An empty expression
        // ends the loop, and the remainder is copied as it stands.
        std::string inner = CDataValueStorage::FindNextExpression(command, done, offset, length);
        if (inner.empty()) {
            break;
        }
        const std::size_t start = done + offset;
        for (std::size_t i = done; i < start; ++i) {
            insideQuotes = command[i] == '"' ? !insideQuotes : insideQuotes;
        }
        result.append(command, done, start - done);
        // The expression is the operator's; what its value brings in may
        // only read, and reaches the command as one escaped argument.
        if (inner.find("{{") != std::string::npos) {
            store.ExpandText(inner, false, 1, ScriptMode::Full);
        }
        std::string value;
        if (!store.EvaluateText(inner, value, ScriptMode::Full)) {
            // An expression that fails to evaluate becomes an empty argument; the command still
            // runs, with its arguments in their places.
            value.clear();
        }
        store.ExpandText(value, false, 1, ScriptMode::SideEffectFree);
        const std::string escaped = EscapeCommandArgument(value);
        result += insideQuotes ? escaped : "\"" + escaped + "\"";
        // The length leaves out the braces, hence 4 more for "{{" and "}}". With an expression at
        // 6 of length 1, the next search starts at 11.
        done = start + length + 4;
    }
    // std::string::append throws when the position lies beyond the end, which the minimum
    // prevents.
    result.append(command, std::min(done, command.size()));
    return result;
}

CPhoneNumber CServiceProviderScript::GetDefaultAccessNumber() const {
    return CPhoneNumber("", "", "-", false);
}

CPhoneNumber CServiceProviderScript::GetAccessNumber() const {
    return CPhoneNumber("", "", "$MESSAGE", false);
}

std::string CServiceProviderScript::FormatRecipientNumber(const CPhoneNumber& number) const {
    return number.ApplyTemplate("G");
}

void CServiceProviderScript::SendCall(CPageCall& call) {
    StartSequence("SendCall", kSendStates);
    // Forgets the outcome of an earlier call. Its callback may still come, but it writes to its
    // own object and not to this call's.
    m_aside.reset();
    const std::string script = FormatRecipientNumber(call.GetReceiverNumber());
    PageEngineServices& engine = GetEngineServices();
    CDataValueStorage& store = engine.GetValueStorage();
    ScopedLock lock(store.GetEvaluationLock());
    call.SetScriptVariables(store);

    // Only a command the operator configured is one: a value that expands
    // to brackets stays a script.
    if (IsBracketCommand(script)) {
        const std::string command = ExpandBracketCommand(store, script);
        // The command is fully expanded and no longer needs the variables, so the store is
        // released before the client runs; other evaluations need not wait for it.
        lock.Unlock();
        const std::string reply =
            engine.ExecuteClientCommand(kScriptClientKind, call.GetReceiverFullName(), command);
        if (reply.empty()) {
            FinishWithError(kResultScriptFailed,
                            FormatText("CServiceProviderScript::SendCall: the command \"%s\" gave "
                                       "no reply",
                                       MaskTraceSecrets(command).c_str()));
            return;
        }
        FinishWithError(kResultOk, std::string());
        return;
    }

    m_sScript = script;
    store.ExpandText(m_sScript, false, 1, ScriptMode::Full);
    store.ExpandText(m_sScript, false, 1, ScriptMode::SideEffectFree);
    // Text a value brought in is code only as far as it can read.
    const ScriptMode mode = m_sScript == script ? ScriptMode::Full : ScriptMode::SideEffectFree;
    if (mode == ScriptMode::Full) {
        auto aside = std::make_shared<AsideOutcome>();
        // When the worker does not take the script, control falls through to the evaluation below.
        // m_aside is set only on success, so no state waits for an outcome that will not come.
        if (engine.EvaluateAside(m_sScript,
                                 [aside](const PageEngineServices::ScriptOutcome& outcome) {
                                     aside->outcome = outcome;
                                     aside->done = true;
                                 })) {
            m_aside = std::move(aside);
            GoState(kStateWaitForScript);
            return;
        }
    }
    // Clears an error left by earlier work in the store, including the expansions above, so that
    // ErrorTextOf does not report it for this script.
    store.ClearError();
    std::int32_t value = 0;
    const bool evaluated = store.EvaluateInt(m_sScript, value, mode);
    FinishEvaluation(evaluated, value,
                     evaluated && value != 0 ? std::string() : ErrorTextOf(store));
}

void CServiceProviderScript::StateWaitForScript() {
    if (IsAbortRequested()) {
        // Dropping the pointer does not stop the worker; the callback's own reference keeps a
        // place for the late outcome.
        m_aside.reset();
        FinishWithError(kResultAborted, "CServiceProviderScript::WaitForScript: aborted");
        return;
    }
    if (m_aside == nullptr || !m_aside->done) {
        return;
    }
    // Copied before the reset, which may release the shared object.
    const PageEngineServices::ScriptOutcome outcome = m_aside->outcome;
    m_aside.reset();
    FinishEvaluation(outcome.ok, outcome.ok ? TextToLong(outcome.value, 10) : 0, outcome.error);
}

// Tells a script that ran and gave 0 from one that did not run: the first is a general error
// starting with the fixed false text, the second a script failure with the error alone.
void CServiceProviderScript::FinishEvaluation(bool evaluated, std::int32_t value,
                                              const std::string& error) {
    if (evaluated && value != 0) {
        FinishWithError(kResultOk, std::string());
        return;
    }
    if (evaluated) {
        FinishWithError(kResultGeneralError,
                        error.empty() ? std::string(kFalseText) : kFalseText + (": " + error));
        return;
    }
    // The mask is tested first so that masking and formatting cost nothing while the category is
    // off.
    if ((TraceGetMask() & kTraceCategory) != 0) {
        TraceCategoryPrintf(kTraceCategory,
                            "CServiceProviderScript::SendCall: Script(%s) ERROR: %s\n",
                            MaskTraceSecrets(m_sScript).c_str(), error.c_str());
    }
    FinishWithError(kResultScriptFailed, error);
}
