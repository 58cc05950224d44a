// The SQL of the databases the scripts reach differs in how a date-time, a
// text and the current time are written and in how a name is quoted. These
// are the rules that make a statement fit its database: the database type a
// connection string implies, the quoting of column names, the typed SQL
// literal of a value by its column's type, and the value text of a column
// read back.
//
// Column types are the numbers of the ADO data-type list, on which the
// literal rules decide; the driver's ODBC types are mapped onto them
// (`AdoTypeFromSqlType`). The public entry points are the members of
// `CDbClient` and `CDbConnection`; these functions carry the rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ole_date.h"

// The database type of a connection (`CDbClient::GetDbType`).
enum DbType : std::int32_t {
    kDbTypeOther = 0,
    kDbTypeJet = 1,
    kDbTypeSqlServer = 2,
    kDbTypeOracle = 3,
    kDbTypeDb2 = 4,
    kDbTypeSqlServerExpress = 5,
    kDbTypeOdbc = 6,
};

// Column types (ADO data-type numbers) that the rules tell apart.
enum AdoType : int {
    kAdoEmpty = 0,
    kAdoSmallInt = 2,
    kAdoInteger = 3,
    kAdoSingle = 4,
    kAdoDouble = 5,
    kAdoDate = 7,
    kAdoBstr = 8,
    kAdoBoolean = 11,
    kAdoDecimal = 14,
    kAdoTinyInt = 16,
    kAdoBigInt = 20,
    kAdoFileTime = 64,
    kAdoGuid = 72,
    kAdoBinary = 128,
    kAdoChar = 129,
    kAdoWChar = 130,
    kAdoNumeric = 131,
    kAdoDbDate = 133,
    kAdoDbTime = 134,
    kAdoDbTimeStamp = 135,
    kAdoDbFileTime = 137,
    kAdoVarChar = 200,
    kAdoLongVarChar = 201,
    kAdoVarWChar = 202,
    kAdoLongVarWChar = 203,
    kAdoVarBinary = 204,
    kAdoLongVarBinary = 205,
};

// A column of a table or result set: its name and its type.
struct CDbField {
    std::string name;
    int type = kAdoEmpty;
};

// The ADO type number that stands for an ODBC SQL type.
[[nodiscard]] int AdoTypeFromSqlType(int sqlType);

// An optional sign, digits with at most one decimal point (at least one
// digit), an optional exponent; nothing else, no blanks.
[[nodiscard]] bool IsSqlNumber(std::string_view text);

// The table of connection-string texts, searched in this order; an ODBC
// string ("Driver=", "DSN=") that none of them matches is type 6.
[[nodiscard]] DbType DetectDbType(std::string_view connectionString);

// The date-time of a column value, for the database type.
[[nodiscard]] std::string FormatColumnDateTime(DbType type, const COleDateTime& value);
// The literals of the dialect table.
[[nodiscard]] std::string FormatDateTimeLiteral(DbType type, const COleDateTime& value);
[[nodiscard]] std::string CurrentTimeSql(DbType type);
[[nodiscard]] std::string QuoteSqlText(DbType type, std::string_view text);

// A column name for SQL: names that would otherwise break the statement or
// hit a keyword go between the source's identifier quotes (`quote`, `"` for
// most ODBC sources; "[" and "]" when the source quotes none), the closing
// quote doubled inside.
[[nodiscard]] std::string QuoteSqlName(std::string_view name, std::string_view quote);

// The literal of a value text for a column (none: `field` is null).
[[nodiscard]] std::string FormatSqlValue(DbType type, std::string_view value,
                                         const CDbField* field);
// The literals of the values joined by ",": the column is the field of the
// same position when `names` is empty, else the field named exactly so.
[[nodiscard]] std::string FormatSqlValueList(DbType type, const std::vector<std::string>& values,
                                             const std::vector<std::string>& names,
                                             const std::vector<CDbField>& fields);

// A column's value as the driver gives it (C-locale numbers, ISO dates)
// turned into the text a variant conversion in the user's locale gives:
// the locale's decimal separator, short date and time, "-1" and "0" for
// booleans; other types unchanged.
[[nodiscard]] std::string FieldValueText(int adoType, std::string_view driverText);
