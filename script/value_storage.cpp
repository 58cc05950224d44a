/*
 * Runs script text against a store of named string variables and looks up names that stand for the
 * clock, plant data or the environment. EvaluateInt and EvaluateText go through Evaluate, which
 * runs one script at a time under m_evaluationLock, gives each run its own budget and turns
 * failures into the error record. m_variableLock separately guards the variable map and the last
 * error text. EvaluateIsolated and CopyForWorker build a second store from a copy of the
 * variables, so assignments there leave the source unchanged. Failed plant reads and writes also
 * end in the error record.
 */
#include "script/value_storage.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "base/caught_exception.h"
#include "base/date_format.h"
#include "base/profile.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "base/trace.h"
#include "script/dde/dde_conversation.h"
#include "script/plant/opc_client.h"
#include "script/database/db_client.h"
#include "script/script_error.h"
#include "script/plant/snmp_client.h"

namespace {

// Stored in m_variables beside the script's own variables, so GetValue finds the last error like
// any other name.
constexpr const char* kErrorVariable = "$ERROR";
constexpr std::size_t kMaxExceptionText = 255;

// The position in this array is the case number in GetSystemVariable, so a name inserted or moved
// here needs the same change in that switch.
constexpr std::array<const char*, 10> kSystemVariables = {
    "$TIME", "$HOUR", "$MINUTE", "$SECOND", "$DATE", "$DAY", "$WEEKDAY", "$WEEK", "$MONTH", "$YEAR",
};

constexpr unsigned kTimeWithoutSeconds = 0x60;
constexpr unsigned kShortDate = 0x07;

// Accepts ASCII digits only: no sign, no blank, and an empty text is not a number.
bool IsDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// "DB%d" or "$DB%d": a configured database connection.
bool IsConnectionName(std::string_view name) {
    if (!name.empty() && name[0] == '$') {
        name.remove_prefix(1);
    }
    // Without the optional '$', "DB12" leaves "12" for the digit test. "DB" alone and "DB1a" are
    // ordinary names.
    return name.size() > 2 && name.substr(0, 2) == "DB" && IsDigits(name.substr(2));
}

// `inner` split at "','" into exactly `count` non-empty parts without an
// apostrophe: the groups of "'([^']+)','([^']+)'...".
bool SplitQuotedArguments(std::string_view text, std::string_view head, std::size_t count,
                          std::vector<std::string>& parts) {
    // The four extra characters are the opening (' and the closing '). Testing the length first
    // keeps the two from sharing an apostrophe and keeps the subtraction for `inner` from wrapping
    // below zero.
    if (text.size() < head.size() + 4 || text.substr(0, head.size()) != head ||
        text.substr(head.size(), 2) != "('" || text.substr(text.size() - 2) != "')") {
        return false;
    }
    std::string_view inner = text.substr(head.size() + 2, text.size() - head.size() - 4);
    parts.clear();
    while (true) {
        const std::size_t separator = inner.find("','");
        // For DDE('a','b','c') `inner` is a','b','c and the loop takes a, b and c, skipping three
        // separator characters each time. In the last round `separator` is npos, so substr takes
        // the whole rest. An empty part, as in OPC(''), rejects the text.
        const std::string_view part = inner.substr(0, separator);
        if (part.empty() || part.find('\'') != std::string_view::npos) {
            return false;
        }
        parts.emplace_back(part);
        if (separator == std::string_view::npos) {
            break;
        }
        inner.remove_prefix(separator + 3);
    }
    return parts.size() == count;
}

// Removes one pair at most. The length test keeps a lone quote character from counting as both its
// own front and back; a text of just two quotes becomes empty.
void DropEnclosing(std::string_view& text, char quote) {
    if (text.size() >= 2 && text.front() == quote && text.back() == quote) {
        text = text.substr(1, text.size() - 2);
    }
}

// Gives "Internal" alone when the exception carries no text. Otherwise the text is cut to 255
// bytes, so with the ten bytes of "Internal: " the message never exceeds 265.
std::string InternalMessage(const char* what) {
    std::string message = "Internal";
    if (what != nullptr && *what != '\0') {
        std::string text(what);
        if (text.size() > kMaxExceptionText) {
            text.resize(kMaxExceptionText);
        }
        message += ": " + text;
    }
    return message;
}

} // namespace

IMPLEMENT_RUNTIME_CLASS(CDataValueStorage, CObject)

PlantIo PlantIo::Pivdex() {
    PlantIo io;
    io.getInput = &::PivdexGetInput;
    io.getOutput = &::PivdexGetOutput;
    io.setOutput = &::PivdexSetOutput;
    io.setOutputImpulse = &::PivdexSetOutputImpulse;
    return io;
}

// True for a name that belongs to the variable map alone: not a '$' name, not a connection such as
// DB1, not a DDE or OPC reference. It does not check the characters of the name, so "a b" passes.
// The parsed parts are thrown away.
bool IsPlainVariableName(std::string_view name) {
    if (name.empty() || name[0] == '$' || IsConnectionName(name)) {
        return false;
    }
    std::string server;
    std::string topic;
    std::string item;
    return !CDataValueStorage::ParseDdeReference(name, server, topic, item) &&
           !CDataValueStorage::ParseOpcReference(name, server, topic, item);
}

// Members are initialised in the order of their declaration in the class, so m_ownBuiltins must be
// declared before m_builtins, which takes its pointer from it.
CDataValueStorage::CDataValueStorage()
    : m_dde(MakeDefaultDdeClient()), m_opc(std::make_unique<COpcClient>()),
      m_snmp(std::make_unique<CSnmpClient>()), m_db(std::make_unique<CDbClient>()),
      m_ownBuiltins(std::make_unique<CScriptBuiltins>()), m_builtins(m_ownBuiltins.get()),
      m_io(PlantIo::Pivdex()) {}

// Assigning m_ownBuiltins destroys the previous builtins, so m_builtins has to be set again right
// after it. No lock is taken here: call this before any evaluation runs and before copies borrow
// the pointer.
void CDataValueStorage::UseBuild(ScriptBuild build) {
    m_ownBuiltins = std::make_unique<CScriptBuiltins>(build);
    m_builtins = m_ownBuiltins.get();
    m_io = build == ScriptBuild::Server ? PlantIo::Pivdex() : PlantIo{};
}

CDataValueStorage::~CDataValueStorage() {
    // The clients go first: their connections may still call back into nothing else.
    m_dde.reset();
    m_opc.reset();
    m_snmp.reset();
    m_db.reset();
}

// --- Evaluation ---

void CDataValueStorage::Fail(const std::string& message, std::string* error) {
    // The message goes into the error record even when the caller passed no `error` string to
    // receive it.
    SetError(message);
    if (error != nullptr) {
        *error = message;
    }
}

CDataValueStorage::Outcome CDataValueStorage::Evaluate(std::string_view text, ScriptMode mode,
                                                       std::string* error) {
    Outcome outcome;
    // ExpandOutsideText already holds this lock when its expressions arrive here through
    // ExpandText, so the lock must let the same thread enter again.
    ScopedLock lock(m_evaluationLock);
    // Clearing before the length check means the error record afterwards describes this run and
    // not an earlier one.
    ClearError();
    if (text.size() > m_limits.textBytes) {
        Fail("Das Skript ist zu lang", error);
        return outcome;
    }
    // `options` keeps only the address of the budget, so the budget has to live until RunScript
    // returns.
    ScriptBudget budget(m_limits);
    ScriptRunOptions options;
    options.mode = mode;
    options.builtins = m_builtins;
    options.budget = &budget;
    try {
        outcome.run = RunScript(this, text, options);
    } catch (const std::exception& failure) {
        SetError(InternalMessage(failure.what()));
        return outcome;
    } catch (...) {
        TraceCaughtException("CDataValueStorage::Evaluate");
        SetError(InternalMessage(nullptr));
        return outcome;
    }
    if (!outcome.run.Succeeded()) {
        // A failure without text is reported as "Syntaxfehler". A position is added only when it
        // is not negative, so an empty text with position 12 becomes "Syntaxfehler @12".
        std::string message = outcome.run.errorText;
        if (message.empty()) {
            message = "Syntaxfehler";
        }
        if (outcome.run.errorPosition >= 0) {
            message += " @" + LongToText(outcome.run.errorPosition);
        }
        Fail(message, error);
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

// An empty text counts as success and leaves `value` as it was, and so does a failed run. Callers
// must therefore set `value` beforehand if they read it without looking at the result.
bool CDataValueStorage::EvaluateInt(std::string_view text, std::int32_t& value, ScriptMode mode,
                                    std::string* error) {
    if (text.empty()) {
        return true;
    }
    const Outcome outcome = Evaluate(text, mode, error);
    if (outcome.ok) {
        value = outcome.run.ResultInteger();
    }
    return outcome.ok;
}

bool CDataValueStorage::EvaluateText(std::string_view text, std::string& value, ScriptMode mode,
                                     std::string* error) {
    if (text.empty()) {
        return true;
    }
    Outcome outcome = Evaluate(text, mode, error);
    if (outcome.ok) {
        value = outcome.run.ResultText();
    }
    return outcome.ok;
}

// Returns 0 for a correct or empty text, -1 when the check ended in an exception, and otherwise a
// positive position. It waits for an evaluation running in another thread, because both take
// m_evaluationLock.
std::int32_t CDataValueStorage::CheckSyntax(std::string_view text, bool messageBox) {
    if (text.empty()) {
        return 0;
    }
    ScopedLock lock(m_evaluationLock);
    ScriptRunOptions options;
    options.checkOnly = true;
    options.messageBox = messageBox;
    ScriptRunResult run;
    try {
        run = RunScript(this, text, options);
    } catch (const std::exception& failure) {
        SetError(InternalMessage(failure.what()));
        return -1;
    } catch (...) {
        TraceCaughtException("CDataValueStorage::CheckSyntax");
        SetError(InternalMessage(nullptr));
        return -1;
    }
    if (run.Succeeded()) {
        return 0;
    }
    SetError(run.errorText.empty() ? std::string("Syntaxfehler") : run.errorText);
    // 0 already means "no error", so an error at position 0 or without a position is reported as
    // the text length. A faulty five-byte text with its error at position 0 gives 5; the length is
    // never 0 here because empty texts returned earlier.
    return run.errorPosition > 0 ? run.errorPosition : static_cast<std::int32_t>(text.size());
}

// Runs the text on a temporary store filled from `source`, so variables it sets vanish with that
// store. A caller that is itself inside a script passes its budget, so that nested runs share one
// set of limits; with nullptr the run gets a budget of its own.
std::string CDataValueStorage::EvaluateIsolated(CDataValueStorage* source, std::string_view text,
                                                ScriptMode mode, ScriptBudget* budget) {
    if (source == nullptr) {
        return {};
    }
    // Declared outside the if block because `budget` may point into it until the end of the
    // method.
    std::optional<ScriptBudget> own;
    if (budget == nullptr) {
        own.emplace(source->m_limits);
        budget = &*own;
    }
    // Once a failure is recorded in the budget, further isolated runs on that budget return empty
    // text at once.
    if (!budget->failure.empty()) {
        return {};
    }
    // With a limit of 3, runs entered at depths 0, 1 and 2 proceed and a fourth nested one is
    // refused. The failure is left in the shared budget, where the enclosing run can find it.
    if (budget->evalDepth >= budget->limits.evalDepth) {
        budget->failure = "EVAL ist zu tief verschachtelt";
        return {};
    }
    if (text.size() > budget->limits.textBytes) {
        budget->failure = "Das Skript ist zu lang";
        return {};
    }
    CDataValueStorage isolated;
    source->CopyVariablesTo(isolated);
    // The variables, settings, limits, I/O functions and clock come from the source, while the
    // DDE, OPC and SNMP clients are obtained through Fresh(). The database client is the one the
    // constructor of `isolated` made.
    isolated.m_dde = source->m_dde->Fresh();
    isolated.m_opc = source->m_opc->Fresh();
    isolated.m_snmp = source->m_snmp->Fresh();
    isolated.m_settings = source->m_settings;
    isolated.m_builtins = source->m_builtins;
    isolated.m_limits = source->m_limits;
    isolated.m_io = source->m_io;
    isolated.m_clock = source->m_clock;

    ScriptRunOptions options;
    options.mode = mode;
    options.builtins = isolated.m_builtins;
    options.budget = budget;
    // Raised only after the refusals above, which return without lowering it. The matching
    // decrement stands behind the try block, so a std::exception from the script does not leave
    // the depth raised.
    ++budget->evalDepth;
    std::string result;
    try {
        result = RunScript(&isolated, text, options).ResultText();
    } catch (const std::exception&) {
        // An exception inside EVAL ends only the EVAL.
    }
    --budget->evalDepth;
    return result;
}

// --- Values by name ---

bool CDataValueStorage::GetValue(const std::string& name, std::string& value, ScriptMode mode) {
    // System variables come first, so a stored variable named "$TIME" is never returned. Other '$'
    // names such as "$ERROR" fall through to the map, and a stored variable hides an environment
    // variable of the same name.
    if (!name.empty() && name[0] == '$' && GetSystemVariable(name, value)) {
        return true;
    }
    {
        // The block ends the lock before any plant read. DdeRead and OpcRead take it again in
        // SetError when they fail, and other threads can use the variables while a slow read runs.
        ScopedLock lock(m_variableLock);
        const auto found = m_variables.find(name);
        if (found != m_variables.end()) {
            // Text expanded from outside runs in this mode, so the value of a connection variable
            // passes through MaskTraceSecrets before it is handed out. Scripts in other modes get
            // the stored value.
            if (mode == ScriptMode::SideEffectFree && IsConnectionName(name)) {
                value = MaskTraceSecrets(found->second);
            } else {
                value = found->second;
            }
            return true;
        }
    }
    if (mode == ScriptMode::SideEffectFree) {
        return false; // no plant, no environment
    }
    std::string server;
    std::string topic;
    std::string item;
    if (ParseDdeReference(name, server, topic, item)) {
        return DdeRead(server, topic, item, value);
    }
    if (ParseOpcReference(name, server, topic, item)) {
        return OpcRead(server, topic, item, value);
    }
    if (const char* environment = std::getenv(name.c_str()); environment != nullptr) {
        value = environment;
        return true;
    }
    return false;
}

void CDataValueStorage::SetValue(const std::string& name, const std::string& value) {
    std::string server;
    std::string topic;
    std::string item;
    // The form of the name decides the target: srv|topic!item is written to DDE, srv::item to OPC,
    // and anything else becomes a variable. The result of a plant write is dropped here; a client
    // failure shows in the error record.
    if (ParseDdeReference(name, server, topic, item)) {
        (void)DdePoke(server, topic, item, value);
    } else if (ParseOpcReference(name, server, topic, item)) {
        (void)OpcWrite(server, topic, item, value);
    } else {
        SetVariable(name, value);
    }
}

// Stores the name exactly as given. Unlike SetValue it never looks for a DDE or OPC reference, so
// nothing is sent to the plant.
void CDataValueStorage::SetVariable(const std::string& name, const std::string& value) {
    ScopedLock lock(m_variableLock);
    m_variables.insert_or_assign(name, value);
}

void CDataValueStorage::SetVariableInt(const std::string& name, std::int32_t value) {
    SetVariable(name, LongToText(value));
}

void CDataValueStorage::RemoveVariable(const std::string& name) {
    ScopedLock lock(m_variableLock);
    m_variables.erase(name);
}

void CDataValueStorage::RemoveArray(const std::string& name) {
    // The bracket belongs to the prefix: removing "a" erases "a[1]" and "a[2]" but keeps "a"
    // itself and "ab[1]".
    const std::string prefix = name + "[";
    ScopedLock lock(m_variableLock);
    // Keys are collected first because erasing an element inside the range loop would invalidate
    // the iterator the loop stands on.
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_variables) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
            keys.push_back(key);
        }
    }
    for (const std::string& key : keys) {
        m_variables.erase(key);
    }
}

// Merges rather than replaces: names found in both stores take this store's value, and names known
// only to the target stay.
void CDataValueStorage::CopyVariablesTo(CDataValueStorage& target) const {
    if (&target == this) {
        return;
    }
    // One lock at a time: two stores copying into each other never wait on each other.
    std::unordered_map<std::string, std::string> copy;
    {
        ScopedLock lock(m_variableLock);
        copy = m_variables;
    }
    ScopedLock targetLock(target.m_variableLock);
    for (auto& [key, value] : copy) {
        target.m_variables.insert_or_assign(key, std::move(value));
    }
}

// Returns a copy made under the lock, so the caller can walk through it while other threads change
// the store.
std::unordered_map<std::string, std::string> CDataValueStorage::GetVariables() const {
    ScopedLock lock(m_variableLock);
    return m_variables;
}

std::unique_ptr<CDataValueStorage> CDataValueStorage::CopyForWorker() const {
    auto copy = std::make_unique<CDataValueStorage>();
    CopyVariablesTo(*copy);
    copy->m_dde = m_dde->Fresh();
    copy->m_opc = m_opc->Fresh();
    copy->m_snmp = m_snmp->Fresh();
    copy->m_settings = m_settings;
    // Only the pointer is copied. While it points at this store's m_ownBuiltins, this store must
    // outlive the copy and must not call UseBuild.
    copy->m_builtins = m_builtins;
    copy->m_limits = m_limits;
    copy->m_io = m_io;
    copy->m_clock = m_clock;
    return copy;
}

std::size_t CDataValueStorage::VariableCount() const {
    ScopedLock lock(m_variableLock);
    return m_variables.size();
}

// --- The error record ---

void CDataValueStorage::SetError(const std::string& text) {
    // One lock covers both writes, so no thread sees a new $ERROR with an old m_lastError. A
    // script may later overwrite $ERROR through SetVariable; m_lastError keeps the recorded text.
    ScopedLock lock(m_variableLock);
    m_variables.insert_or_assign(kErrorVariable, text);
    m_lastError = text;
}

void CDataValueStorage::ClearError() {
    ScopedLock lock(m_variableLock);
    m_variables.erase(kErrorVariable);
    m_lastError.clear();
}

std::string CDataValueStorage::GetLastErrorText() const {
    ScopedLock lock(m_variableLock);
    return m_lastError;
}

// --- System variables and plant-data references ---

bool CDataValueStorage::GetSystemVariable(const std::string& name, std::string& value) const {
    std::size_t index = 0;
    while (index < kSystemVariables.size() && name != kSystemVariables[index]) {
        ++index;
    }
    if (index == kSystemVariables.size()) {
        return false;
    }
    // The clock is read only after the name has matched, so looking up other '$' names costs just
    // the search.
    const COleDateTime now = Clock().Now();
    switch (index) {
    case 0:
        value = FormatLocaleDateTime(now, kTimeWithoutSeconds);
        break;
    case 1:
        value = FormatText("%02d", now.GetHour());
        break;
    case 2:
        value = FormatText("%02d", now.GetMinute());
        break;
    case 3:
        value = FormatText("%02d", now.GetSecond());
        break;
    case 4:
        value = FormatLocaleDateTime(now, kShortDate);
        break;
    case 5:
        value = FormatText("%02d", now.GetDay());
        break;
    case 6: // Monday 0 ... Sunday 6
        // COleDateTime counts Sunday as 1: Sunday gives (1 + 5) % 7 = 6 and Monday (2 + 5) % 7 =
        // 0.
        value = FormatText("%d", (now.GetDayOfWeek() + 5) % 7);
        break;
    case 7:
        value = FormatText("%02d", GetIsoWeekNumberOle(now));
        break;
    case 8:
        value = FormatText("%02d", now.GetMonth());
        break;
    default:
        // Index 9, "$YEAR", is the only one left here. %02d sets a minimum width, so a four-digit
        // year is printed in full.
        value = FormatText("%02d", now.GetYear());
        break;
    }
    return true;
}

// Accepts srv|topic!item, also with quotes around the whole, and DDE('srv','topic','item'). The
// three outputs are written only on success. Parts of the first form may be empty, which DdeRead
// and DdePoke then refuse.
bool CDataValueStorage::ParseDdeReference(std::string_view text, std::string& server,
                                          std::string& topic, std::string& item) {
    const std::size_t bar = text.find('|');
    const std::size_t bang = text.find('!');
    if (bar != std::string_view::npos && bang != std::string_view::npos && bar < bang) {
        std::string_view link = text;
        if (link.size() >= 2 && ((link.front() == '"' && link.back() == '"') ||
                                 (link.front() == '\'' && link.back() == '\''))) {
            link = link.substr(1, link.size() - 2);
        }
        const std::size_t linkBar = link.find('|');
        const std::size_t linkBang = link.find('!');
        if (linkBar == std::string_view::npos || linkBang == std::string_view::npos ||
            linkBang < linkBar) {
            return false; // the enclosing quotes held the separators
        }
        std::string_view linkTopic = link.substr(linkBar + 1, linkBang - linkBar - 1);
        std::string_view linkItem = link.substr(linkBang + 1);
        // From srv|'my topic'!item the topic becomes my topic: apostrophes around a single part
        // are not passed on to the DDE server.
        DropEnclosing(linkTopic, '\'');
        DropEnclosing(linkItem, '\'');
        server = std::string(link.substr(0, linkBar));
        topic = std::string(linkTopic);
        item = std::string(linkItem);
        return true;
    }
    std::vector<std::string> parts;
    if (SplitQuotedArguments(text, "DDE", 3, parts)) {
        server = parts[0];
        topic = parts[1];
        item = parts[2];
        return true;
    }
    return false;
}

// Accepts OPC('srv','item') and srv@node::item, the latter also in double quotes. A space anywhere
// rules out the second form, so an item name with spaces needs the first. The outputs are written
// only on success.
bool CDataValueStorage::ParseOpcReference(std::string_view text, std::string& server,
                                          std::string& node, std::string& item) {
    std::vector<std::string> parts;
    if (SplitQuotedArguments(text, "OPC", 2, parts)) {
        server = parts[0];
        node.clear();
        item = parts[1];
        return true;
    }
    if (text.find("::") == std::string_view::npos || text.find(' ') != std::string_view::npos) {
        return false;
    }
    std::string_view path = text;
    DropEnclosing(path, '"');
    // The first "::" separates, so srv@host::a::b gives server srv, node host and item a::b.
    // Without '@' the node is empty.
    const std::size_t separator = path.find("::");
    if (separator == std::string_view::npos) {
        return false;
    }
    std::string_view serverPart = path.substr(0, separator);
    item = std::string(path.substr(separator + 2));
    const std::size_t at = serverPart.find('@');
    if (at != std::string_view::npos) {
        node = std::string(serverPart.substr(at + 1));
        serverPart = serverPart.substr(0, at);
    } else {
        node.clear();
    }
    server = std::string(serverPart);
    return true;
}

bool CDataValueStorage::DdeRead(const std::string& server, const std::string& topic,
                                const std::string& item, std::string& value) {
    // An incomplete reference returns before the client is asked and leaves the error record
    // unchanged.
    if (server.empty() || topic.empty() || item.empty()) {
        return false;
    }
    std::uint32_t code = 0;
    if (!m_dde->RequestText(server, topic, item, value, code)) {
        // The casts match the %08lX format, which expects an unsigned long; the code appears as
        // eight hex digits, for example 0000400A.
        SetError(FormatText("Der Wert DDE('%s','%s','%s') konnte nicht gelesen werden (%08lX)",
                            server.c_str(), topic.c_str(), item.c_str(),
                            static_cast<unsigned long>(code)));
        return false;
    }
    return true;
}

bool CDataValueStorage::DdePoke(const std::string& server, const std::string& topic,
                                const std::string& item, const std::string& value) {
    if (server.empty() || topic.empty() || item.empty()) {
        return false;
    }
    std::uint32_t code = 0;
    if (!m_dde->PokeText(server, topic, item, value, code)) {
        SetError(FormatText("Der Wert DDE('%s','%s','%s') konnte nicht gesetzt werden (%08lX)",
                            server.c_str(), topic.c_str(), item.c_str(),
                            static_cast<unsigned long>(code)));
        return false;
    }
    return true;
}

bool CDataValueStorage::DdeExecute(const std::string& server, const std::string& topic,
                                   const std::string& command) {
    // All three parts are required, so an empty command never reaches the server.
    if (server.empty() || topic.empty() || command.empty()) {
        return false;
    }
    std::uint32_t code = 0;
    if (!m_dde->ExecuteCommand(server, topic, command, code)) {
        SetError(FormatText("Das DDE-Kommando \"%s|%s(%s)\" konnte nicht ausgeführt werden (%08lX)",
                            server.c_str(), topic.c_str(), command.c_str(),
                            static_cast<unsigned long>(code)));
        return false;
    }
    return true;
}

bool CDataValueStorage::OpcRead(const std::string& server, const std::string& node,
                                const std::string& item, std::string& value) {
    std::string reason;
    // The client's reason is appended only when there is one, so the message does not end in a
    // bare comma. The node does not appear in the message.
    if (!m_opc->ReadItem(server, node, item, value, reason)) {
        std::string message = FormatText("Der Wert OPC('%s','%s') konnte nicht gelesen werden",
                                         server.c_str(), item.c_str());
        if (!reason.empty()) {
            message += ", " + reason;
        }
        SetError(message);
        return false;
    }
    return true;
}

bool CDataValueStorage::OpcWrite(const std::string& server, const std::string& node,
                                 const std::string& item, const std::string& value) {
    std::string reason;
    if (!m_opc->WriteItem(server, node, item, value, reason)) {
        std::string message = FormatText("Der Wert OPC('%s','%s') konnte nicht gesetzt werden",
                                         server.c_str(), item.c_str());
        if (!reason.empty()) {
            message += ", " + reason;
        }
        SetError(message);
        return false;
    }
    return true;
}

// Looks for a value of the agent's own first, then the common one, then the built-in default. For
// the agent "pump1" the first key is the common key with "_pump1" appended.
std::string CDataValueStorage::SnmpCommunity(const std::string& agent) const {
    if (m_settings == nullptr) {
        return kSnmpDefaultCommunity;
    }
    const std::string common =
        m_settings->GetString(kSnmpSection, kSnmpCommunityKey, kSnmpDefaultCommunity);
    const std::string perAgent = std::string(kSnmpCommunityKey) + "_" + agent;
    // The common value serves as the default of this lookup, which is what makes an agent without
    // an entry fall back to it.
    return m_settings->GetString(kSnmpSection, perAgent.c_str(), common.c_str());
}

bool CDataValueStorage::SnmpRead(const std::string& agent, const std::string& oid,
                                 std::string& value) {
    // A missing agent is reported by the agent's name, every other failure by the OID, so the
    // message shows which of the two to look into.
    switch (m_snmp->GetValue(agent, SnmpCommunity(agent), oid, value)) {
    case SnmpClient::Read::Done:
        return true;
    case SnmpClient::Read::NoAgent:
        SetError(FormatText("Der SNMP-Server \"%s\" konnte nicht gefunden werden", agent.c_str()));
        return false;
    default:
        SetError(FormatText("Der SNMP-Wert \"%s\" konnte nicht gelesen werden", oid.c_str()));
        return false;
    }
}
