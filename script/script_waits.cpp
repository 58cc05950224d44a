/*
 * Judges from its tokens alone whether a script may wait. ScriptMayWait scans the text and stops
 * at the first token of a fixed list, or at the first text or identifier that parses as a DDE or
 * OPC reference. A text the scanner refuses counts as waiting.
 */
#include "script/script_waits.h"

#include <exception>
#include <string>

#include "base/trace.h"
#include "script/script_scanner.h"
#include "script/script_value.h"
#include "script/value_storage.h"

namespace {

bool IsWaitingToken(int token) {
    switch (token) {
    case kTokenDDE:
    case kTokenDDEEXEC:
    case kTokenOPC:
    case kTokenSNMP:
    case kTokenPING:
    case kTokenWAKEONLAN:
    case kTokenMESSAGEBOX:
    case kTokenFILETEXT:
    case kTokenEXECUTE:
    case kTokenINILOOKUP:
    case kTokenINIWRITE:
    case kTokenDBLOOKUP:
    case kTokenDBFIELD:
    case kTokenDBREAD:
    case kTokenDBWRITE:
    case kTokenDBUPDATE:
    case kTokenDBEXEC:
    case kTokenDBCOUNT:
    case kTokenDBTABLE:
    case kTokenDBXML:
    case kTokenEVAL:
        return true;
    default:
        return false;
    }
}

// A name or text that reads a DDE item or an OPC value (as VAR or a quoted
// variable name does).
bool IsPlantReference(const std::string& text) {
    std::string server;
    std::string topic;
    std::string item;
    // Only the success of the parse matters; the parts it fills in are dropped.
    return CDataValueStorage::ParseDdeReference(text, server, topic, item) ||
           CDataValueStorage::ParseOpcReference(text, server, topic, item);
}

} // namespace

bool ScriptMayWait(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    // Declared before the scanner, which keeps a pointer to it, so that it is destroyed after the
    // scanner.
    CStringStorage strings;
    yy_scan scanner(0);
    try {
        scanner.SetInput(nullptr, &strings, text, false);
    } catch (const std::exception& e) {
        // Too long to scan here: the worker's evaluation says why.
        TracePrintf("ScriptMayWait: %s\n", e.what());
        return true;
    }
    scanner.SetCapacity(2 * scanner.TextLength() + 4);
    // A token of zero or less ends the scan, and the answer is then false.
    for (int token = scanner.Lex(); token > 0; token = scanner.Lex()) {
        if (IsWaitingToken(token)) {
            return true;
        }
        if (token == kTokenText || token == kTokenIdentifier) {
            // The token's text lives in the local storage, so GetText can resolve it.
            const CScriptValue& value = scanner.TokenValue();
            if (value.type == CScriptValue::kText && value.text != nullptr &&
                IsPlantReference(CScriptValue::GetText(strings, value.text))) {
                return true;
            }
        }
    }
    return false;
}
