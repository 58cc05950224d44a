// The value store's database operations behind the script's database
// built-ins. Each takes the connection for its string from the store's
// database client and runs one query or statement on it; the connection's
// error text becomes "$ERROR". They hold the evaluation lock, so that one
// store's database client never serves two callers at once.
#include <string>
#include <vector>

#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "script/database/db_client.h"
#include "script/value_storage.h"

namespace {

// Goes before a trimmed column name to form the script variable that DbWrite looks up: column ID
// is filled from DB_ID.
constexpr const char* kRecordPrefix = "DB_";
constexpr std::string_view kDateLiteral = "DT#";

// The connection or, with the reason in "$ERROR", none.
CDbConnection* Connect(CDataValueStorage& store, const std::string& connection) {
    // The callers in this file take m_evaluationLock before they come here and keep it to their
    // end, because the connection and its error text are still used after this returns.
    CDbConnection* opened = store.DbClient().GetConnection(connection);
    if (opened == nullptr) {
        store.SetError(store.DbClient().GetLastError());
    }
    return opened;
}

// The common end: the connection's error text, if any, into "$ERROR".
bool Finish(CDataValueStorage& store, const CDbConnection& connection) {
    // Empty error text is the sign of success, so this must run right after the operation it
    // reports on. A success leaves an earlier "$ERROR" in place.
    if (connection.GetLastError().empty()) {
        return true;
    }
    store.SetError(connection.GetLastError());
    return false;
}

} // namespace

// Works from left to right on a copy and is all or nothing: one value that does not parse makes it
// return the text as given, without the replacements already made.
std::string CDataValueStorage::ConvertDateLiterals(const std::string& text, DbType type) {
    std::string copy = text;
    std::size_t from = 0;
    while (true) {
        const std::size_t start = copy.find(kDateLiteral, from);
        if (start == std::string::npos) {
            return copy;
        }
        const std::size_t valueStart = start + kDateLiteral.size();
        // The value ends before a space, closing bracket, comma or quote, which stays in the text,
        // or at the end of it. In "(T>DT#2024-01-31)" start is 3, valueStart 6 and end 16, so ten
        // characters are parsed and the bracket is kept.
        std::size_t end = copy.find_first_of(" ),'", valueStart);
        if (end == std::string::npos) {
            end = copy.size();
        }
        COleDateTime value;
        if (!ParseDateTime(std::string_view(copy).substr(valueStart, end - valueStart), value)) {
            return text;
        }
        const std::string literal = FormatColumnDateTime(type, value);
        copy.replace(start, end - start, literal);
        // Go on behind the literal, which may hold "#" but never "DT#".
        from = start + literal.size();
    }
}

// Without a connection result stays as it was; after the query it is overwritten even when false
// is returned, so the return value must be looked at first.
bool CDataValueStorage::DbLookup(const std::string& connection, const std::string& fieldList,
                                 const std::string& table, const std::string& condition,
                                 const std::string& order, std::int32_t row, std::string& result) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    result =
        db->Select(table, fieldList, ConvertDateLiterals(condition, db->GetDbType()), order, row);
    return Finish(*this, *db);
}

// A return of 0 can also mean that there was no connection; "$ERROR" then holds the reason, as the
// number itself carries no sign of failure.
std::int32_t CDataValueStorage::DbCount(const std::string& connection, const std::string& table,
                                        const std::string& condition) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return 0;
    }
    const std::int32_t count = db->Count(table, ConvertDateLiterals(condition, db->GetDbType()));
    (void)Finish(*this, *db);
    return count;
}

bool CDataValueStorage::DbRead(const std::string& connection, const std::string& fieldList,
                               const std::string& table, const std::string& condition,
                               const std::string& order, std::int32_t row) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    (void)db->SelectIntoVariables(*this, table, fieldList,
                                  ConvertDateLiterals(condition, db->GetDbType()), order, row);
    return Finish(*this, *db);
}

// Builds the new row from script variables. With columns ID and NAME and only DB_ID set, names is
// {ID}, values holds its value, and NAME is left out of the insert.
bool CDataValueStorage::DbWrite(const std::string& connection, const std::string& table) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    const std::string columns = db->GetFieldList(table, "*");
    std::vector<std::string> names;
    std::vector<std::string> values;
    // Tokens are counted from 1, and the first one that is empty after trimming ends the list.
    for (int n = 1;; ++n) {
        std::string name = GetToken(columns, n, '\t');
        TrimText(name);
        if (name.empty()) {
            break;
        }
        // Taken per column and free again before the insert runs. The evaluation lock is already
        // held here; code that needs both must take them in this order, or two threads could wait
        // for each other.
        ScopedLock variables(m_variableLock);
        if (const auto found = m_variables.find(kRecordPrefix + name); found != m_variables.end()) {
            names.push_back(name);
            values.push_back(found->second);
        }
    }
    // An error from the column query ends the call before a row is inserted from an incomplete
    // list. Finish returns false here, because the text is not empty.
    if (!db->GetLastError().empty()) {
        return Finish(*this, *db);
    }
    const bool inserted = db->Insert(table, names, values);
    (void)Finish(*this, *db);
    return inserted;
}

bool CDataValueStorage::DbUpdate(const std::string& connection, const std::string& table,
                                 const std::string& names, const std::string& values,
                                 const std::string& condition) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    std::vector<std::string> nameList;
    std::vector<std::string> valueList;
    SplitText(names, nameList, ',', Quotes::On);
    SplitText(values, valueList, ',', Quotes::On);
    for (std::string& name : nameList) {
        TrimText(name);
    }
    for (std::string& value : valueList) {
        TrimText(value);
    }
    // Names and values belong together by position, so the counts must agree: names "A, B" with
    // the single value "1" give 2 against 1, and no update is sent.
    if (nameList.size() != valueList.size()) {
        SetError("Invalid argument");
        return false;
    }
    // A failing update leaves "$ERROR" as it was.
    return db->Update(table, nameList, valueList, condition);
}

bool CDataValueStorage::DbTable(const std::string& connection, const std::string& table,
                                const std::string& fieldList, const std::string& condition,
                                std::string& result) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    result = db->Select(table, fieldList, condition, {}, 0);
    return Finish(*this, *db);
}

bool CDataValueStorage::DbXml(const std::string& connection, const std::string& select,
                              std::string& result) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    result = db->ExportXml(nullptr, select);
    return Finish(*this, *db);
}

bool CDataValueStorage::DbExec(const std::string& connection, const std::string& callText) {
    ScopedLock lock(m_evaluationLock);
    CDbConnection* db = Connect(*this, connection);
    if (db == nullptr) {
        return false;
    }
    // The return value decides here, not the error text as in Finish: the text is passed on only
    // when CallProcedure reports a failure.
    if (!db->CallProcedure(callText)) {
        SetError(db->GetLastError());
        return false;
    }
    return true;
}
