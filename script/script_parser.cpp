/*
 * Evaluates a script while parsing it, by recursive descent, with no syntax tree in between. Parse
 * drives the statement methods, these call the expression methods, and each operand is computed as
 * soon as its tokens are read. Branches that are not taken are still parsed in full, with m_skip
 * keeping their effects out. Alongside, m_height counts the entries a table-driven parser would
 * hold: Shift adds one per token and Reduce folds a finished rule into one. Text values are
 * handles into m_strings that are given back once consumed. Init has to supply that storage before
 * Parse runs.
 */
#include "script/script_parser.h"

#include <utility>

#include "base/text.h"
#include "script/script_error.h"
#include "script/value_storage.h"

namespace {

// Both bounds are inclusive: {2, 3} takes two or three arguments. StartsExpression and
// ParsePrimary recognise a function call by a maximum above 0.
struct Arity {
    int minimum = 0;
    int maximum = 0;
};

// The accepted argument counts of the function calls; 0 for other tokens.
Arity FunctionArity(int token) {
    // CONCAT, with its open-ended list, and QIMPULSE, whose first argument must be an output, have
    // no entry because ParsePrimary parses them itself. An entry added here makes its token both a
    // valid expression start and a call for ParseCall.
    switch (token) {
    case kTokenEXECUTE:
    case kTokenFILETEXT:
        return {1, 2};
    case kTokenEVAL:
    case kTokenLEN:
    case kTokenUPPERCASE:
    case kTokenLOWERCASE:
    case kTokenPING:
        return {1, 1};
    case kTokenMESSAGEBOX:
    case kTokenLEFT:
    case kTokenRIGHT:
    case kTokenFIND:
    case kTokenFORMAT:
    case kTokenSHL:
    case kTokenSHR:
    case kTokenDBWRITE:
    case kTokenDBXML:
    case kTokenDBEXEC:
        return {2, 2};
    case kTokenMID:
    case kTokenGETCSV:
        return {2, 3};
    case kTokenREPLACEALL:
    case kTokenREGEXP:
    case kTokenSEL:
    case kTokenINILOOKUP:
    case kTokenDBCOUNT:
        return {3, 3};
    case kTokenREPLACE:
    case kTokenINIWRITE:
    case kTokenWAKEONLAN:
    case kTokenDBTABLE:
        return {4, 4};
    case kTokenDBLOOKUP:
        return {3, 5};
    case kTokenDBREAD:
        return {4, 6};
    case kTokenDBUPDATE:
        return {5, 5};
    default:
        return {};
    }
}

// Binding levels of the binary operators (1 loosest); "**" is handled apart.
int BinaryLevel(int token) {
    switch (token) {
    case kTokenOR:
        return 1;
    case kTokenXOR:
        return 2;
    case kTokenAND:
        return 3;
    case kTokenNE:
        return 4;
    case '=':
        return 5;
    case '<':
    case '>':
    case kTokenLE:
    case kTokenGE:
        return 6;
    case '+':
    case '-':
        return 7;
    case '*':
    case '/':
    case kTokenMOD:
        return 8;
    default:
        return 0;
    }
}

// Covers the comparisons. Two operators of the same level may not follow one another there, so 1 <
// 2 < 3 is a syntax error, while a < b = c is accepted as (a < b) = c because the levels differ.
bool IsNonAssociative(int level) {
    return level >= 4 && level <= 6;
}

// The default answers Power, so an operator that gets a level in BinaryLevel needs its case here
// as well, or it would be computed as a power.
ScriptBinaryOperator BinaryOperator(int token) {
    switch (token) {
    case kTokenOR:
        return ScriptBinaryOperator::Or;
    case kTokenXOR:
        return ScriptBinaryOperator::Xor;
    case kTokenAND:
        return ScriptBinaryOperator::And;
    case kTokenNE:
        return ScriptBinaryOperator::NotEqual;
    case '=':
        return ScriptBinaryOperator::Equal;
    case '<':
        return ScriptBinaryOperator::Less;
    case '>':
        return ScriptBinaryOperator::Greater;
    case kTokenLE:
        return ScriptBinaryOperator::LessEqual;
    case kTokenGE:
        return ScriptBinaryOperator::GreaterEqual;
    case '+':
        return ScriptBinaryOperator::Add;
    case '-':
        return ScriptBinaryOperator::Subtract;
    case '*':
        return ScriptBinaryOperator::Multiply;
    case '/':
        return ScriptBinaryOperator::Divide;
    case kTokenMOD:
        return ScriptBinaryOperator::Modulo;
    default:
        return ScriptBinaryOperator::Power;
    }
}

bool IsPrefixOperator(int token) {
    return token == '-' || token == '+' || token == kTokenNOT;
}

// Has to agree with what ParseUnary and ParsePrimary accept; a token missing here could not begin
// an expression statement, even though it would parse as an operand.
bool StartsExpression(int token) {
    switch (token) {
    case kTokenInteger:
    case kTokenReal:
    case kTokenText:
    case kTokenIdentifier:
    case kTokenVAR:
    case kTokenInBit:
    case kTokenInAnalog:
    case kTokenOutBit:
    case kTokenOutAnalog:
    case '(':
    case '-':
    case '+':
    case kTokenNOT:
    case kTokenDDE:
    case kTokenOPC:
    case kTokenSNMP:
    case kTokenDBFIELD:
    case kTokenCONCAT:
    case kTokenQIMPULSE:
        return true;
    default:
        return FunctionArity(token).maximum > 0;
    }
}

bool StartsStatement(int token) {
    return StartsExpression(token) || token == kTokenDDEEXEC || token == kTokenCLRVAR ||
           token == kTokenIF;
}

} // namespace

CScriptParser::CScriptParser(int depth) : m_depth(depth) {}

// ReleaseAll empties the storage handed to Init, so a text result has to be read out before the
// parser is destroyed.
CScriptParser::~CScriptParser() {
    if (m_strings != nullptr) {
        m_strings->ReleaseAll();
    }
}

// Clears what an earlier run left behind. This matters for m_skip, because an Abort thrown inside
// an IF bypasses the line that restores it. Mode, budget and built-ins are not touched.
void CScriptParser::Init(CDataValueStorage* store, CStringStorage* strings) {
    m_store = store;
    m_strings = strings;
    m_skip = false;
    m_result = CScriptValue::Integer(0);
    m_token = -1;
    m_height = 0;
}

ScriptOperands CScriptParser::Operands() const {
    ScriptOperands operands;
    operands.store = m_store;
    operands.strings = m_strings;
    operands.clock = m_store != nullptr ? &m_store->Clock() : nullptr;
    return operands;
}

void CScriptParser::Convert(CScriptValue& value, std::int32_t type) const {
    CScriptValue::ConvertTo(m_store, *m_strings, value, type);
}

// Takes the value over: its handle is released once the characters are copied, so the caller must
// not use that text again. ReadElement, for one, drops the returned string and wants only the
// release.
std::string CScriptParser::TakeText(CScriptValue value) {
    Convert(value, CScriptValue::kText);
    if (value.type != CScriptValue::kText) {
        return {}; // nothing converts without a store
    }
    std::string text = CScriptValue::GetText(*m_strings, value.text);
    m_strings->ReleaseString(value.text);
    return text;
}

CScriptValue CScriptParser::MakeText(std::string&& text) const {
    return CScriptValue::Text(m_strings->AddString(std::move(text)));
}

void CScriptParser::Error(const std::string& text) {
    m_scanner->Error(text);
}

// With `acts` false only the side-effect-free mode refuses; with `acts` true, as for a DDE write,
// the editor mode refuses as well. Callers test this before IsExecuting, so that a refused
// statement is reported in a skipped branch too. It does not throw: parsing goes on afterwards.
bool CScriptParser::RefuseSideEffect(const char* what, bool acts) {
    if (m_mode != ScriptMode::SideEffectFree && !(acts && m_mode == ScriptMode::Editor)) {
        return false;
    }
    Error(std::string("Im nebenwirkungsfreien Modus nicht erlaubt: ") + what);
    return true;
}

// Returns 0 when the whole text was parsed and 1 after an Abort. RefuseSideEffect and
// IsSystemVariable report an error without throwing, so 0 alone does not mean that no error was
// reported. ScriptInternalError is not caught here and reaches the caller.
int CScriptParser::Parse(yy_scan* scanner) {
    if (scanner == nullptr) {
        throw ScriptInternalError("CScriptParser::Parse: No scanner");
    }
    if (m_strings == nullptr) {
        throw ScriptInternalError("CScriptParser::Parse: no string storage");
    }
    m_scanner = scanner;
    m_token = -1;
    m_height = 0;
    try {
        Push(); // the initial state
        ParseStatementList();
        if (Peek() != kTokenEnd) {
            SyntaxError();
        }
        Reduce(1); // script
        return 0;
    } catch (const Abort&) {
        return 1;
    }
}

// --- the automaton's stack and the tokens ---

void CScriptParser::Push() {
    // For 1+2 the height climbs from 1, the initial state, to 4, and Reduce(3) brings it back to
    // 2, so a depth of 4 just suffices. Each nested construct shifts a token first, so the limit
    // also bounds the C++ recursion.
    if (++m_height > m_depth) {
        Error("Parser stack overflow");
        throw Abort{};
    }
}

// The length must be the number of entries the finished rule has on the stack. A wrong count would
// let the height drift and move the point at which nesting overflows.
void CScriptParser::Reduce(int length) {
    m_height -= length;
    Push();
}

// Scans only when no token is held. A negative m_token stands for none, so no token code may be
// negative. kTokenFatal aborts without a further message from the parser.
int CScriptParser::Peek() {
    if (m_token < 0) {
        m_token = m_scanner->Lex();
        if (m_token == kTokenFatal) {
            throw Abort{};
        }
        m_tokenValue = m_scanner->TokenValue();
    }
    return m_token;
}

// Runs once per shifted token, in skipped branches too. With 3 steps left, three tokens pass and
// the fourth takes the count to -1 and fails. The failure stays in the budget, so a later charge
// against it aborts at once.
void CScriptParser::ChargeStep() {
    if (m_budget == nullptr) {
        return;
    }
    if (m_budget->failure.empty()) {
        if (--m_budget->steps < 0) {
            m_budget->failure = "Die Auswertung überschreitet ihr Schrittbudget";
        } else if (m_strings->Bytes() > m_budget->limits.textBytes) {
            m_budget->failure = "Die Texte der Auswertung sind zu lang";
        }
    }
    if (!m_budget->failure.empty()) {
        Error(m_budget->failure);
        throw Abort{};
    }
}

CScriptValue CScriptParser::Shift() {
    (void)Peek();
    ChargeStep();
    Push();
    m_token = -1;
    return m_tokenValue;
}

void CScriptParser::Expect(int token) {
    if (Peek() != token) {
        SyntaxError();
    }
    (void)Shift();
}

void CScriptParser::SyntaxError() {
    Error("Syntaxfehler");
    throw Abort{};
}

// --- statements ---

void CScriptParser::StatementDone(const CScriptValue& value) {
    // Skipped statements leave the result alone: 1; IF 0 THEN 2 END_IF gives 1.
    if (IsExecuting()) {
        m_result = value;
    }
}

// The first statement is required, so an empty text or a leading ';' is a syntax error. After a
// ';' nothing need follow, which allows a trailing one and leaves the result as it was.
void CScriptParser::ParseStatementList() {
    ParseStatement();
    Reduce(1);
    while (Peek() == ';') {
        (void)Shift();
        if (StartsStatement(Peek())) {
            ParseStatement();
            Reduce(3);
        } else {
            Reduce(2);
        }
    }
}

// Tests only the first character of the name. Callers ask it ahead of IsExecuting, so assigning to
// $ERROR is an error even in a branch that is not taken.
bool CScriptParser::IsSystemVariable(const CScriptValue& name) {
    const std::string& text = CScriptValue::GetText(*m_strings, name.text);
    if (!text.empty() && text[0] == '$') {
        Error("Systemvariablen sind schreibgeschützt");
        return true;
    }
    return false;
}

// The first token does not tell an assignment from an expression, as both can begin with a name.
// The target is therefore consumed first; when no kTokenAssign follows, it is read as a leaf and
// handed to ParseExpression, which continues behind it, as in A + 1.
void CScriptParser::ParseStatement() {
    const int token = Peek();
    switch (token) {
    case kTokenIdentifier: {
        const CScriptValue name = Shift();
        if (Peek() == kTokenAssign) {
            (void)Shift();
            CScriptValue value = ParseExpression();
            Reduce(3);
            if (!IsSystemVariable(name) && !RefuseSideEffect("Zuweisung") && IsExecuting()) {
                // A copy is converted so that the statement keeps the type of its value: assigning
                // 5 stores the text "5" but yields the integer 5. A value that is a text already
                // shares its handle with the copy, which must then survive as the result.
                CScriptValue copy = value;
                Convert(copy, CScriptValue::kText);
                m_store->SetVariable(CScriptValue::GetText(*m_strings, name.text),
                                     CScriptValue::GetText(*m_strings, copy.text));
                if (copy.text != value.text) {
                    m_strings->ReleaseString(copy.text);
                }
            }
            m_strings->ReleaseString(name.text);
            StatementDone(value);
            return;
        }
        if (Peek() == '[') {
            (void)Shift();
            CScriptValue index = ParseExpression();
            Expect(']');
            if (Peek() == kTokenAssign) {
                (void)Shift();
                CScriptValue value = ParseExpression();
                Reduce(6);
                // Here the value itself is converted, so unlike the plain assignment above, this
                // statement yields a text.
                Convert(value, CScriptValue::kText);
                if (!IsSystemVariable(name) && !RefuseSideEffect("Zuweisung") && IsExecuting()) {
                    m_store->SetVariable(ElementName(name, index),
                                         CScriptValue::GetText(*m_strings, value.text));
                } else {
                    (void)TakeText(index);
                }
                m_strings->ReleaseString(name.text);
                StatementDone(value);
                return;
            }
            Reduce(4);
            CScriptValue value = ParseExpression(ReadElement(name, index));
            StatementDone(value);
            return;
        }
        Reduce(1);
        CScriptValue value = ParseExpression(ReadIdentifier(name));
        StatementDone(value);
        return;
    }
    case kTokenVAR:
    case kTokenDBFIELD: {
        (void)Shift();
        Expect('(');
        CScriptValue name = ParseExpression();
        Expect(')');
        // DBFIELD is VAR with a prefix: DBFIELD("X") names the variable DB_X.
        const std::string prefix = token == kTokenDBFIELD ? "DB_" : "";
        if (Peek() == kTokenAssign) {
            (void)Shift();
            CScriptValue value = ParseExpression();
            Reduce(6);
            Convert(value, CScriptValue::kText);
            const std::string variable = prefix + TakeText(name);
            if (!RefuseSideEffect(token == kTokenDBFIELD ? "DBFIELD" : "VAR") && IsExecuting()) {
                m_store->SetVariable(variable, CScriptValue::GetText(*m_strings, value.text));
            }
            StatementDone(value);
            return;
        }
        Reduce(4);
        CScriptValue leaf = CScriptValue::Integer(0);
        const std::string variable = prefix + TakeText(name);
        if (IsExecuting()) {
            leaf = ReadVariable(variable);
        }
        StatementDone(ParseExpression(leaf));
        return;
    }
    case kTokenOutBit:
    case kTokenOutAnalog: {
        const std::int32_t number = Shift().integer;
        if (Peek() == kTokenAssign) {
            (void)Shift();
            CScriptValue value = ParseExpression();
            Reduce(3);
            if (token == kTokenOutBit) {
                Convert(value, CScriptValue::kInteger);
                if (!RefuseSideEffect("Ausgang", true) && IsExecuting() &&
                    m_store->Io().setOutput != nullptr) {
                    // Script outputs count from 1 and the callback from 0, so output 3 is set as
                    // index 2. Any nonzero value is passed as 1.
                    m_store->Io().setOutput(number - 1, value.integer != 0 ? 1 : 0);
                }
            } else {
                Convert(value, CScriptValue::kReal);
                if (!RefuseSideEffect("Ausgang", true) && IsExecuting()) {
                    m_store->SetError(
                        FormatText("Analoge Ausgänge gibt es nicht: %%QA%ld ist nicht gesetzt",
                                   static_cast<long>(number)));
                }
            }
            StatementDone(value);
            return;
        }
        Reduce(1);
        StatementDone(ParseExpression(ReadBit(token, number)));
        return;
    }
    case kTokenDDE:
    case kTokenDDEEXEC: {
        (void)Shift();
        Expect('(');
        CScriptValue service = ParseExpression();
        Expect(',');
        CScriptValue topic = ParseExpression();
        Expect(',');
        CScriptValue item = ParseExpression();
        Expect(')');
        // DDEEXEC is a statement only: no operator may follow it, and ParsePrimary does not accept
        // the token. It yields 1 when DdeExecute returns true, otherwise 0, also when refused or
        // skipped.
        if (token == kTokenDDEEXEC) {
            Reduce(8);
            const std::string s = TakeText(service);
            const std::string t = TakeText(topic);
            const std::string c = TakeText(item);
            CScriptValue value = CScriptValue::Integer(0);
            if (!RefuseSideEffect("DDEEXEC", true) && IsExecuting()) {
                value = CScriptValue::Integer(m_store->DdeExecute(s, t, c) ? 1 : 0);
            }
            StatementDone(value);
            return;
        }
        if (Peek() == kTokenAssign) {
            (void)Shift();
            CScriptValue value = ParseExpression();
            Reduce(10);
            const std::string s = TakeText(service);
            const std::string t = TakeText(topic);
            const std::string i = TakeText(item);
            Convert(value, CScriptValue::kText);
            // The return value of DdePoke is dropped, so the statement yields the assigned text
            // whether or not the write succeeded.
            if (!RefuseSideEffect("DDE", true) && IsExecuting()) {
                (void)m_store->DdePoke(s, t, i, CScriptValue::GetText(*m_strings, value.text));
            }
            StatementDone(value);
            return;
        }
        Reduce(8);
        CScriptValue leaf = CScriptValue::Integer(0);
        const std::string s = TakeText(service);
        const std::string t = TakeText(topic);
        const std::string i = TakeText(item);
        if (!RefuseSideEffect("DDE") && IsExecuting()) {
            std::string read;
            (void)m_store->DdeRead(s, t, i, read);
            leaf = MakeText(std::move(read));
        }
        StatementDone(ParseExpression(leaf));
        return;
    }
    case kTokenOPC: {
        (void)Shift();
        Expect('(');
        CScriptValue server = ParseExpression();
        Expect(',');
        CScriptValue item = ParseExpression();
        Expect(')');
        if (Peek() == kTokenAssign) {
            (void)Shift();
            CScriptValue value = ParseExpression();
            Reduce(8);
            const std::string s = TakeText(server);
            const std::string i = TakeText(item);
            Convert(value, CScriptValue::kText);
            if (!RefuseSideEffect("OPC", true) && IsExecuting()) {
                (void)m_store->OpcWrite(s, "", i, CScriptValue::GetText(*m_strings, value.text));
            }
            StatementDone(value);
            return;
        }
        Reduce(6);
        CScriptValue leaf = CScriptValue::Integer(0);
        const std::string s = TakeText(server);
        const std::string i = TakeText(item);
        if (!RefuseSideEffect("OPC") && IsExecuting()) {
            std::string read;
            (void)m_store->OpcRead(s, "", i, read);
            leaf = MakeText(std::move(read));
        }
        StatementDone(ParseExpression(leaf));
        return;
    }
    case kTokenCLRVAR: {
        (void)Shift();
        Expect('(');
        CScriptValue name = ParseExpression();
        Expect(')');
        Reduce(4);
        const std::string variable = TakeText(name);
        if (!RefuseSideEffect("CLRVAR") && IsExecuting()) {
            m_store->RemoveVariable(variable);
        }
        StatementDone(CScriptValue::Integer(0));
        return;
    }
    case kTokenIF:
        ParseIf();
        return;
    default:
        if (!StartsExpression(token)) {
            SyntaxError();
        }
        StatementDone(ParseExpression());
        return;
    }
}

// The nine entries folded at the end are IF, condition, THEN, then-mark, statements,
// branch-end-mark, elsif-part, else-part and END_IF. Marks and empty parts must therefore be
// pushed although they stand for no token.
void CScriptParser::ParseIf() {
    (void)Shift(); // IF
    CScriptValue condition = ParseExpression();
    Expect(kTokenTHEN);
    Push(); // then-mark
    const bool outer = m_skip;
    Convert(condition, CScriptValue::kInteger);
    // Without a store Convert leaves a text as it is, and its handle still has to be released.
    if (condition.type == CScriptValue::kText) {
        m_strings->ReleaseString(condition.text);
    }
    const bool taken = condition.integer != 0;
    // `outer` keeps an IF inside a skipped branch skipped, whatever its condition gives.
    m_skip = outer || !taken;
    ParseStatementList();
    (void)Peek();
    Push(); // branch-end-mark
    m_skip = outer || taken;

    int clauses = 0;
    while (Peek() == kTokenELSIF) {
        (void)Shift();
        CScriptValue elsif = ParseExpression();
        Expect(kTokenTHEN);
        Push(); // elsif-mark
        Convert(elsif, CScriptValue::kInteger);
        if (elsif.type == CScriptValue::kText) {
            m_strings->ReleaseString(elsif.text);
        }
        // On entry m_skip says that an earlier branch was taken or the whole IF is skipped, and
        // `saved` carries that on to the next clause. For conditions 0, 1, 1 the first ELSIF runs
        // and turns `saved` true, so the second ELSIF and the ELSE are skipped.
        bool saved = m_skip;
        m_skip = saved || elsif.integer == 0;
        saved = saved || elsif.integer != 0;
        ParseStatementList();
        Reduce(5); // elsif-clause
        m_skip = saved;
        ++clauses;
    }
    if (clauses == 0) {
        Push(); // empty elsif-part
    } else {
        // The clauses stay on the stack until all are read and are then folded pairwise: three
        // entries become one by two Reduce(2). A long ELSIF chain therefore raises the height by
        // one per clause.
        Reduce(1); // the last clause becomes an elsif-list
        for (int i = 1; i < clauses; ++i) {
            Reduce(2);
        }
        Reduce(1); // elsif-part
    }
    if (Peek() == kTokenELSE) {
        (void)Shift();
        ParseStatementList();
        Reduce(2);
    } else {
        Push(); // empty else-part
    }
    Expect(kTokenEND_IF);
    Reduce(9);
    m_skip = outer;
}

// --- expressions ---

CScriptValue CScriptParser::ParseExpression(std::optional<CScriptValue> first) {
    // `first` is an operand the caller has already shifted and reduced, so its stack entry is in
    // place and parsing goes on with the operator behind it.
    return ParseBinary(1, first);
}

// Precedence climbing: the right operand takes only operators that bind tighter, hence level + 1,
// so equal levels group from the left. 10 - 3 - 2 takes 3 as the right operand, computes 7 and
// then 5. Nothing is short-circuited: the right side of AND and OR is evaluated whatever the left
// side gave, function calls included.
CScriptValue CScriptParser::ParseBinary(int minimumLevel, std::optional<CScriptValue> first) {
    CScriptValue left = ParseUnary(first);
    for (;;) {
        const int token = Peek();
        const int level = BinaryLevel(token);
        if (level == 0 || level < minimumLevel) {
            return left;
        }
        (void)Shift();
        CScriptValue right = ParseBinary(level + 1, std::nullopt);
        Reduce(3);
        left = ApplyBinaryOperator(Operands(), BinaryOperator(token), left, right);
        if (IsNonAssociative(level) && BinaryLevel(Peek()) == level) {
            SyntaxError();
        }
    }
}

// A prefix operator covers the power chain behind it but no other binary operator: -2 ** 2 is -4,
// and NOT a = b compares NOT a with b.
CScriptValue CScriptParser::ParseUnary(std::optional<CScriptValue> first) {
    if (first.has_value()) {
        return ParsePower(first);
    }
    const int token = Peek();
    if (!IsPrefixOperator(token)) {
        return ParsePower(std::nullopt);
    }
    (void)Shift();
    CScriptValue operand = ParseUnary(std::nullopt);
    Reduce(2);
    const ScriptPrefixOperator op = token == '-'   ? ScriptPrefixOperator::Minus
                                    : token == '+' ? ScriptPrefixOperator::Plus
                                                   : ScriptPrefixOperator::Not;
    return ApplyPrefixOperator(Operands(), op, operand);
}

// Powers group from the left, so 2 ** 3 ** 2 is 64, but 2 ** -3 ** 2 is 2 to the power of -9.
CScriptValue CScriptParser::ParsePower(std::optional<CScriptValue> first) {
    CScriptValue left = first.has_value() ? *first : ParsePrimary();
    while (Peek() == kTokenPower) {
        (void)Shift();
        // A prefix operator after "**" takes the rest of the power chain.
        CScriptValue right = IsPrefixOperator(Peek()) ? ParseUnary(std::nullopt) : ParsePrimary();
        Reduce(3);
        left = ApplyBinaryOperator(Operands(), ScriptBinaryOperator::Power, left, right);
    }
    return left;
}

CScriptValue CScriptParser::ParsePrimary() {
    const int token = Peek();
    switch (token) {
    case kTokenInteger:
    case kTokenReal:
    case kTokenText: {
        CScriptValue value = Shift();
        Reduce(1);
        return value;
    }
    case kTokenIdentifier: {
        const CScriptValue name = Shift();
        if (Peek() == '[') {
            (void)Shift();
            CScriptValue index = ParseExpression();
            Expect(']');
            Reduce(4);
            return ReadElement(name, index);
        }
        Reduce(1);
        return ReadIdentifier(name);
    }
    case kTokenVAR:
    case kTokenDBFIELD: {
        (void)Shift();
        Expect('(');
        CScriptValue name = ParseExpression();
        Expect(')');
        Reduce(4);
        const std::string variable = (token == kTokenDBFIELD ? "DB_" : "") + TakeText(name);
        return IsExecuting() ? ReadVariable(variable) : CScriptValue::Integer(0);
    }
    case kTokenInBit:
    case kTokenInAnalog:
    case kTokenOutBit:
    case kTokenOutAnalog: {
        const std::int32_t number = Shift().integer;
        Reduce(1);
        return ReadBit(token, number);
    }
    case '(': {
        (void)Shift();
        CScriptValue value = ParseExpression();
        Expect(')');
        Reduce(3);
        return value;
    }
    case kTokenDDE:
    case kTokenOPC:
    case kTokenSNMP: {
        (void)Shift();
        Expect('(');
        std::vector<CScriptValue> arguments = ParseArguments(token == kTokenDDE ? 3 : 2);
        Reduce(token == kTokenDDE ? 8 : 6);
        std::vector<std::string> texts;
        // The arguments become texts before the refusal is checked, so their handles are released
        // on the early return too.
        for (CScriptValue& argument : arguments) {
            texts.push_back(TakeText(argument));
        }
        if (RefuseSideEffect(token == kTokenDDE   ? "DDE"
                             : token == kTokenOPC ? "OPC"
                                                  : "SNMP") ||
            !IsExecuting()) {
            return CScriptValue::Integer(0);
        }
        std::string read;
        if (token == kTokenDDE) {
            (void)m_store->DdeRead(texts[0], texts[1], texts[2], read);
        } else if (token == kTokenOPC) {
            (void)m_store->OpcRead(texts[0], "", texts[1], read);
        } else {
            (void)m_store->SnmpRead(texts[0], texts[1], read);
        }
        return MakeText(std::move(read));
    }
    case kTokenCONCAT: {
        (void)Shift();
        Expect('(');
        std::vector<CScriptValue> arguments;
        arguments.push_back(ParseExpression());
        // The list is folded after each argument, so its length does not raise the height, unlike
        // in ParseCall, where each further argument adds two entries.
        Reduce(1);
        while (Peek() == ',') {
            (void)Shift();
            arguments.push_back(ParseExpression());
            Reduce(3);
        }
        Expect(')');
        Reduce(4);
        return CallBuiltin(token, arguments);
    }
    case kTokenQIMPULSE: {
        (void)Shift();
        Expect('(');
        // The output is taken as a bare token, because ParseExpression would read its state. The
        // built-in receives the number as written, not lowered by one.
        if (Peek() != kTokenOutBit) {
            SyntaxError();
        }
        const std::int32_t output = Shift().integer;
        Expect(',');
        CScriptValue duration = ParseExpression();
        Expect(')');
        Reduce(6);
        std::vector<CScriptValue> arguments{CScriptValue::Integer(output), duration};
        return CallBuiltin(token, arguments);
    }
    default:
        break;
    }
    if (FunctionArity(token).maximum > 0) {
        return ParseCall(token);
    }
    SyntaxError();
}

// The arguments of a call with a fixed count, up to and including ")".
std::vector<CScriptValue> CScriptParser::ParseArguments(int count) {
    std::vector<CScriptValue> arguments;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            Expect(',');
        }
        arguments.push_back(ParseExpression());
    }
    Expect(')');
    return arguments;
}

CScriptValue CScriptParser::ParseCall(int function) {
    const Arity arity = FunctionArity(function);
    (void)Shift();
    Expect('(');
    std::vector<CScriptValue> arguments;
    // ',' is accepted only below the maximum and ')' only from the minimum on: with {2, 3}, both
    // (a) and (a, b, c, d) fail. An argument is parsed before ')' is looked for, so an empty list
    // fails too.
    for (;;) {
        arguments.push_back(ParseExpression());
        const int count = static_cast<int>(arguments.size());
        const int next = Peek();
        if (next == ')' && count >= arity.minimum) {
            break;
        }
        if (next == ',' && count < arity.maximum) {
            (void)Shift();
            continue;
        }
        SyntaxError();
    }
    (void)Shift(); // ")"
    // The name, both parentheses, n arguments and n - 1 commas make 2n + 2 entries, 8 for three
    // arguments.
    Reduce(2 * static_cast<int>(arguments.size()) + 2);
    return CallBuiltin(function, arguments);
}

// Built-ins are called while skipping as well, so holding back their effects is left to them.
// Argument handles are released after the call, except one that comes back as the result and must
// outlive it.
CScriptValue CScriptParser::CallBuiltin(int function, std::vector<CScriptValue>& arguments) {
    CScriptValue result = CScriptValue::Integer(0);
    if (m_builtins != nullptr) {
        result = m_builtins->Call(*this, function, arguments);
    } else if (IsExecuting()) {
        m_store->SetError(ScriptTokenName(function) + " ist nicht verfügbar");
    }
    for (const CScriptValue& argument : arguments) {
        if (argument.type == CScriptValue::kText && argument.text != result.text) {
            m_strings->ReleaseString(argument.text);
        }
    }
    return result;
}

// --- leaves ---

CScriptValue CScriptParser::ReadVariable(const std::string& name) {
    std::string value;
    // The side-effect-free read leaves plant references alone; naming one is refused.
    if (!m_store->GetValue(name, value, m_mode) && m_mode == ScriptMode::SideEffectFree) {
        // The parts go unused; only whether the name parses as a plant reference matters. Another
        // unknown name raises no error here.
        std::string server;
        std::string topic;
        std::string item;
        if (CDataValueStorage::ParseDdeReference(name, server, topic, item)) {
            (void)RefuseSideEffect("DDE");
        } else if (CDataValueStorage::ParseOpcReference(name, server, topic, item)) {
            (void)RefuseSideEffect("OPC");
        }
    }
    return MakeText(std::move(value)); // unknown: the empty text
}

CScriptValue CScriptParser::ReadIdentifier(CScriptValue name) {
    CScriptValue value = CScriptValue::Integer(0);
    if (IsExecuting()) {
        value = ReadVariable(CScriptValue::GetText(*m_strings, name.text));
    }
    m_strings->ReleaseString(name.text);
    return value;
}

// Uses up the index but not the name, whose handle the caller still releases. Elements are
// ordinary variables: name A with index 1 is kept under "A[1]".
std::string CScriptParser::ElementName(CScriptValue name, CScriptValue index) {
    std::string text = TakeText(index);
    TrimText(text);
    return CScriptValue::GetText(*m_strings, name.text) + "[" + text + "]";
}

CScriptValue CScriptParser::ReadElement(CScriptValue name, CScriptValue index) {
    CScriptValue value = CScriptValue::Integer(0);
    if (IsExecuting()) {
        value = ReadVariable(ElementName(name, index));
    } else {
        (void)TakeText(index);
    }
    m_strings->ReleaseString(name.text);
    return value;
}

CScriptValue CScriptParser::ReadBit(int token, std::int32_t number) {
    if (RefuseSideEffect(token == kTokenInBit || token == kTokenInAnalog ? "Eingang" : "Ausgang")) {
        return CScriptValue::Integer(0);
    }
    // Analog points are not read: they yield the real number 0.0, skipped or not.
    if (token == kTokenInAnalog || token == kTokenOutAnalog) {
        return CScriptValue::Real(0.0);
    }
    if (!IsExecuting()) {
        return CScriptValue::Integer(0);
    }
    const PlantIo& io = m_store->Io();
    const auto read = token == kTokenInBit ? io.getInput : io.getOutput;
    // Input 1 is index 0 for the callback; without a callback the bit reads 0.
    return CScriptValue::Integer(read != nullptr ? read(number - 1) : 0);
}
