/*
 * Evaluates one script text from start to finish. Both overloads, for byte and UTF-16 text, go
 * through one template that sets up a fresh scanner, string storage and parser, lets the parse
 * execute the script, and copies the outcome out before they are destroyed. The result keeps its
 * value in its own type and converts it to an integer or text only on request.
 */
#include "script/script_run.h"

#include <optional>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "script/script_scanner.h"
#include "script/value_storage.h"

namespace {

template <typename Text>
ScriptRunResult Run(CDataValueStorage* store, Text text, const ScriptRunOptions& options) {
    // Declared first, so it is destroyed last: the lock outlives the parser and its strings. A
    // check-only run with a store takes it too.
    std::optional<ScopedLock> lock;
    if (store != nullptr) {
        lock.emplace(store->GetEvaluationLock());
    }
    // With no store bound, IsExecuting() stays false in a check-only run.
    CDataValueStorage* bound = options.checkOnly ? nullptr : store;
    CStringStorage strings;
    // The capacity follows from the length in characters, known once the
    // text is bound (SetInput refuses a text too long for it).
    yy_scan sized(0);
    sized.SetInput(bound, &strings, text, options.messageBox);
    // A negative option derives the capacity: 10 characters give 24.
    sized.SetCapacity(options.capacity >= 0 ? options.capacity : 2 * sized.TextLength() + 4);
    if (store != nullptr) {
        sized.SetClock(&store->Clock());
    }
    CScriptParser parser(options.depth);
    parser.Init(bound, &strings);
    parser.SetMode(options.mode);
    parser.SetBuiltins(options.builtins);
    parser.SetBudget(options.budget);
    if (options.checkOnly) {
        parser.SetSkip(true);
    }
    ScriptRunResult result;
    result.parse = parser.Parse(&sized);
    result.error = sized.HasError();
    result.errorPosition = sized.ErrorPosition();
    result.errorText = sized.ErrorText();
    // A scanner error takes precedence; a budget failure has no position, hence -1.
    if (!result.error && options.budget != nullptr && !options.budget->failure.empty()) {
        result.error = true;
        result.errorText = options.budget->failure;
        result.errorPosition = -1;
    }
    const CScriptValue& value = parser.Result();
    result.type = value.type;
    result.integer = value.integer;
    result.real = value.real;
    // The text must be fetched while `strings` still exists.
    if (value.type == CScriptValue::kText) {
        result.text = CScriptValue::GetText(strings, value.text);
    }
    return result;
}

} // namespace

std::int32_t ScriptRunResult::ResultInteger() const {
    switch (type) {
    case CScriptValue::kReal:
        return RealToInteger(real);
    case CScriptValue::kText:
        return TextToLong(text, 0);
    default:
        return integer;
    }
}

std::string ScriptRunResult::ResultText() const {
    switch (type) {
    case CScriptValue::kReal:
        return RealToScriptText(real);
    case CScriptValue::kText:
        return text;
    default:
        return IntegerToScriptText(integer);
    }
}

ScriptRunResult RunScript(CDataValueStorage* store, std::string_view text,
                          const ScriptRunOptions& options) {
    return Run(store, text, options);
}

ScriptRunResult RunScript(CDataValueStorage* store, std::u16string_view text,
                          const ScriptRunOptions& options) {
    return Run(store, text, options);
}
