// One evaluation of a script text: its string storage, scanner and parser,
// built, run and destroyed in one call under the store's evaluation lock.
// A bound broken anywhere inside (a nested EVAL included) fails it.
// The evaluation entry points of the value store are built on this; it
// reports what they read afterwards (the error record and the result).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/script_parser.h"
#include "script/script_value.h"

class CDataValueStorage;

struct ScriptRunOptions {
    ScriptMode mode = ScriptMode::Full;
    // No store bound and the skip flag set throughout: nothing is executed.
    bool checkOnly = false;
    bool messageBox = false;
    int capacity = -1; // token capacity; -1: twice the text length plus 4
    int depth = 150;
    IScriptBuiltins* builtins = nullptr;
    // Shared with the evaluations nested in this one; none: no bounds.
    ScriptBudget* budget = nullptr;
};

struct ScriptRunResult {
    int parse = 0; // CScriptParser::Parse
    bool error = false;
    int errorPosition = -1;
    std::string errorText;
    // The evaluation result, its text copied out of the ended evaluation.
    std::int32_t type = CScriptValue::kInteger;
    std::int32_t integer = 0;
    double real = 0.0;
    std::string text;

    // The result converted as the value conversions do.
    [[nodiscard]] std::int32_t ResultInteger() const;
    [[nodiscard]] std::string ResultText() const;
    [[nodiscard]] bool Succeeded() const { return parse == 0 && !error; }
};

// Throws ScriptInternalError (and std::bad_alloc) for what ends an
// evaluation from inside; the entry points turn that into "Internal".
[[nodiscard]] ScriptRunResult RunScript(CDataValueStorage* store, std::string_view text,
                                        const ScriptRunOptions& options = {});
[[nodiscard]] ScriptRunResult RunScript(CDataValueStorage* store, std::u16string_view text,
                                        const ScriptRunOptions& options = {});
