/*
 * Turns value texts into SQL literals, and the texts a driver returns into the form the user's
 * locale shows. On the way in, each value is paired with its column, and the column's type picks
 * the branch that ends in a bare number, a quoted text, NULL, 0 or a date-time form fitting the
 * database type. On the way out the column type picks the conversion. No function keeps state
 * between calls, though some results also rest on the clock or the locale.
 */
#include "script/database/db_dialect.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/text.h"
#include "platform/odbc.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// An apostrophe inside is written twice, which SQL reads as one character of the text instead of
// its end: O'Neil becomes 'O''Neil'. An empty text gives '', which is not NULL here.
std::string Apostrophed(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    quoted += '\'';
    return quoted;
}

// Q: the ISO date-time between apostrophes.
std::string IsoLiteral(const COleDateTime& value) {
    return "'" + FormatIsoDateTime(value) + "'";
}

bool IsTextType(int type) {
    switch (type) {
    case kAdoBstr:
    case kAdoChar:
    case kAdoWChar:
    case kAdoVarChar:
    case kAdoLongVarChar:
    case kAdoVarWChar:
    case kAdoLongVarWChar:
        return true;
    default:
        return false;
    }
}

bool IsDateTimeType(int type) {
    return type == kAdoFileTime || type == kAdoDbTime || type == kAdoDbTimeStamp ||
           type == kAdoDbFileTime;
}

// A text that a rule passed unchanged: a number as it is, anything else as
// a text literal, so that no value text becomes SQL.
std::string NumberOrText(std::string_view value) {
    // The check wants the whole text to be a number, so 42 stays bare while 42; DROP goes between
    // apostrophes. An empty text is no number and comes out as ''.
    return IsSqlNumber(value) ? std::string(value) : Apostrophed(value);
}

// Every form of the date parser, and "NOW", which scripts write into date
// columns (the parser itself knows it only after "DT#").
bool ReadDateTime(std::string_view value, COleDateTime& result) {
    std::string_view trimmed = value;
    while (!trimmed.empty() && trimmed.front() == ' ') {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && trimmed.back() == ' ') {
        trimmed.remove_suffix(1);
    }
    return ParseDateTime(trimmed == "NOW" ? std::string_view("DT#NOW") : value, result);
}

std::string DateTimeValue(DbType type, std::string_view value) {
    COleDateTime parsed;
    if (!ReadDateTime(value, parsed)) {
        return NumberOrText(value);
    }
    return FormatColumnDateTime(type, parsed);
}

} // namespace

// The date, time and timestamp codes of ODBC 2 and ODBC 3 both occur, and SQL_FLOAT is a double in
// ODBC. A code without a case becomes kAdoEmpty, which FormatSqlValue treats like an integer
// column: empty gives 0, a number stays bare, other text is quoted.
int AdoTypeFromSqlType(int sqlType) {
    switch (sqlType) {
    case SQL_CHAR:
        return kAdoChar;
    case SQL_VARCHAR:
        return kAdoVarChar;
    case SQL_LONGVARCHAR:
        return kAdoLongVarChar;
    case SQL_WCHAR:
        return kAdoWChar;
    case SQL_WVARCHAR:
        return kAdoVarWChar;
    case SQL_WLONGVARCHAR:
        return kAdoLongVarWChar;
    case SQL_DECIMAL:
        return kAdoDecimal;
    case SQL_NUMERIC:
        return kAdoNumeric;
    case SQL_SMALLINT:
        return kAdoSmallInt;
    case SQL_INTEGER:
        return kAdoInteger;
    case SQL_TINYINT:
        return kAdoTinyInt;
    case SQL_BIGINT:
        return kAdoBigInt;
    case SQL_REAL:
        return kAdoSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return kAdoDouble;
    case SQL_BIT:
        return kAdoBoolean;
    case SQL_DATE:
    case SQL_TYPE_DATE:
        return kAdoDbDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        return kAdoDbTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return kAdoDbTimeStamp;
    case SQL_BINARY:
        return kAdoBinary;
    case SQL_VARBINARY:
        return kAdoVarBinary;
    case SQL_LONGVARBINARY:
        return kAdoLongVarBinary;
    case SQL_GUID:
        return kAdoGuid;
    default:
        return kAdoEmpty;
    }
}

// Scans once from left to right and accepts if the scan ends at the end of the text. Accepted are
// -3.5, .5, 5. and 1e-3; refused are 1e, 1.2.3 and 3,5. NumberOrText writes what passes without
// quotes, so a wider grammar lets more text into statements bare.
bool IsSqlNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            digits = true;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent = i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
        }
        if (i == exponent) {
            return false;
        }
    }
    return i == text.size();
}

DbType DetectDbType(std::string_view connectionString) {
    // Order decides when a string holds several of these texts: Provider=SQLNCLI with a server
    // named SQLEXPRESS has to hit the first entry. The search is for a case-sensitive substring,
    // so a version after the provider name still matches.
    static constexpr std::pair<std::string_view, DbType> kTable[] = {
        {"SQLEXPRESS", kDbTypeSqlServerExpress},
        {"Provider=SQLOLEDB", kDbTypeSqlServer},
        {"Provider=SQLNCLI", kDbTypeSqlServer},
        {"Provider=Microsoft.Jet.OLEDB", kDbTypeJet},
        {"Provider=MSDAORA", kDbTypeOracle},
        {"Provider=OraOLEDB", kDbTypeOracle},
        {"Provider=DB2", kDbTypeDb2},
        {"Provider=MSDASQL", kDbTypeOdbc},
    };
    for (const auto& [text, type] : kTable) {
        if (connectionString.find(text) != std::string_view::npos) {
            return type;
        }
    }
    const auto attributes = platform::SplitOdbcConnectionString(connectionString);
    if (platform::FindOdbcAttribute(attributes, "Driver") ||
        platform::FindOdbcAttribute(attributes, "DSN")) {
        return kDbTypeOdbc;
    }
    return kDbTypeOther;
}

// Differs from FormatDateTimeLiteral in two places: SQL Server gets whole seconds here, and
// kDbTypeOther gets the form between number signs, month first, such as #03/01/2024 08:05:00#.
std::string FormatColumnDateTime(DbType type, const COleDateTime& value) {
    switch (type) {
    case kDbTypeJet:
        return "CDate(" + IsoLiteral(value) + ")";
    case kDbTypeSqlServer:
    case kDbTypeSqlServerExpress:
        return "CONVERT(DATETIME, " + IsoLiteral(value) + ", 20)";
    case kDbTypeOracle:
        return "TO_DATE(" + IsoLiteral(value) + ",'YYYY-MM-DD HH24:MI:SS')";
    case kDbTypeOdbc:
    case kDbTypeDb2: // DB2 refuses the number-sign form
        return IsoLiteral(value);
    case kDbTypeOther:
    default:
        return FormatDateTimePattern("#%m/%d/%Y %H:%M:%S#", value);
    }
}

// The SQL Server conversion style goes with the text: 20 with whole seconds, as above, and 21 with
// milliseconds. Change the text form and the style together.
std::string FormatDateTimeLiteral(DbType type, const COleDateTime& value) {
    switch (type) {
    case kDbTypeJet:
        return "CDate(" + IsoLiteral(value) + ")";
    case kDbTypeSqlServer:
    case kDbTypeSqlServerExpress:
        return "CONVERT(DATETIME, '" + FormatIsoDateTimeMs(value) + "', 21)";
    case kDbTypeOracle:
        return "TO_DATE(" + IsoLiteral(value) + ",'YYYY-MM-DD HH24:MI:SS')";
    default:
        return IsoLiteral(value);
    }
}

// The types with a case get an expression that the database evaluates when the statement runs. The
// others get this machine's clock, fixed as a literal at the moment of the call.
std::string CurrentTimeSql(DbType type) {
    switch (type) {
    case kDbTypeJet:
        return "NOW()";
    case kDbTypeSqlServer:
    case kDbTypeSqlServerExpress:
        return "GETDATE()";
    case kDbTypeOracle:
        return "SYSDATE";
    default:
        return IsoLiteral(COleDateTime::GetCurrentTime());
    }
}

// Here an empty text means NULL, unlike in FormatSqlValue, which writes '' for an empty value of a
// text column. The N before the literal marks national characters for SQL Server and Oracle.
std::string QuoteSqlText(DbType type, std::string_view text) {
    if (text.empty()) {
        return "NULL";
    }
    switch (type) {
    case kDbTypeSqlServer:
    case kDbTypeSqlServerExpress:
    case kDbTypeOracle:
        return "N" + Apostrophed(text);
    default:
        return Apostrophed(text);
    }
}

std::string QuoteSqlName(std::string_view name, std::string_view quote) {
    // ODBC drivers report a single blank when they support no identifier quotes, so a blank counts
    // as none and brackets take over.
    const bool brackets = quote.empty() || quote == " ";
    const std::string open = brackets ? "[" : std::string(quote);
    const std::string close = brackets ? "]" : std::string(quote);
    if (!name.empty() && (name.front() == '[' || name.substr(0, open.size()) == open)) {
        return std::string(name);
    }
    const bool reserved = EqualsIgnoringCase(name, "Time") ||
                          EqualsIgnoringCase(name, "TimeStamp") ||
                          EqualsIgnoringCase(name, "Count");
    const bool special = name.find_first_of(" .-") != std::string_view::npos;
    // A quote inside the name would end it early: that is SQL from outside.
    const bool hasQuote = name.find(close) != std::string_view::npos;
    if (!reserved && !special && !hasQuote) {
        return std::string(name);
    }
    std::string quoted = open;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The comparison is cut off at the end of the name, so a shorter rest is simply unequal.
        // With brackets, a b]c becomes [a b]]c].
        if (name.compare(i, close.size(), close) == 0) {
            quoted += close;
        }
        quoted += name[i];
    }
    quoted += close;
    return quoted;
}

// The order of the checks matters: no column, then floating and date types, then text, and what is
// left becomes 0 when empty. Testing for empty earlier would turn empty values of text columns
// into 0.
std::string FormatSqlValue(DbType type, std::string_view value, const CDbField* field) {
    if (field == nullptr) {
        return NumberOrText(value);
    }
    switch (field->type) {
    case kAdoSingle:
    case kAdoDouble: {
        if (value.empty()) {
            return "NULL";
        }
        std::string number(value);
        // A locale with a decimal comma gives 3,5, which becomes 3.5. With a thousands mark,
        // 1.234,5 becomes 1.234.5, is no number and goes out quoted.
        for (char& c : number) {
            if (c == ',') {
                c = '.';
            }
        }
        return NumberOrText(number);
    }
    case kAdoDate:
    case kAdoDbDate:
        if (type == kDbTypeOracle) {
            COleDateTime parsed;
            if (ReadDateTime(value, parsed)) {
                return FormatDateTimePattern("'%Y/%m/%d'", parsed);
            }
        }
        return DateTimeValue(type, value);
    default:
        break;
    }
    if (IsDateTimeType(field->type)) {
        return DateTimeValue(type, value);
    }
    if (IsTextType(field->type)) {
        return Apostrophed(value);
    }
    if (value.empty()) {
        return "0";
    }
    return NumberOrText(value);
}

std::string FormatSqlValueList(DbType type, const std::vector<std::string>& values,
                               const std::vector<std::string>& names,
                               const std::vector<CDbField>& fields) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Null means no known column, and FormatSqlValue then decides by the look of the value
        // alone. This happens for values beyond the fields or names and for a name that no field
        // has. Among equal names the first field wins.
        const CDbField* field = nullptr;
        if (names.empty()) {
            field = i < fields.size() ? &fields[i] : nullptr;
        } else if (i < names.size()) {
            for (const CDbField& candidate : fields) {
                if (candidate.name == names[i]) {
                    field = &candidate;
                    break;
                }
            }
        }
        if (i > 0) {
            list += ',';
        }
        list += FormatSqlValue(type, values[i], field);
    }
    return list;
}

std::string FieldValueText(int adoType, std::string_view driverText) {
    switch (adoType) {
    case kAdoSingle:
    case kAdoDouble: {
        // Read in the C notation the driver writes, shown as a variant
        // shows it: at most 15 significant digits (7 for single).
        const std::string text(driverText);
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || !std::isfinite(number)) {
            return text;
        }
        char buffer[64];
        // Rounding to 7 digits hides the noise of a single: 0.100000001 is shown as 0.1. Large
        // values switch to an exponent, as in 1E+20.
        std::snprintf(buffer, sizeof buffer, adoType == kAdoSingle ? "%.7G" : "%.15G", number);
        std::string shown(buffer);
        // Strtod and snprintf follow LC_NUMERIC; the system keeps it "C",
        // but a point is what the replacement below expects either way.
        const std::string separator = GetDecimalSeparator();
        const char* point = std::localeconv()->decimal_point;
        if (const auto at = shown.find(point); at != std::string::npos) {
            shown.replace(at, std::char_traits<char>::length(point), separator);
        }
        return shown;
    }
    case kAdoDecimal:
    case kAdoNumeric: {
        std::string shown(driverText);
        if (const auto at = shown.find('.'); at != std::string::npos) {
            shown.replace(at, 1, GetDecimalSeparator());
        }
        return shown;
    }
    // A variant holds true as -1, so the driver's 1, t or true becomes -1. A text outside both
    // lists is returned as it came.
    case kAdoBoolean:
        if (driverText == "1" || EqualsIgnoringCase(driverText, "t") ||
            EqualsIgnoringCase(driverText, "true")) {
            return "-1";
        }
        if (driverText == "0" || EqualsIgnoringCase(driverText, "f") ||
            EqualsIgnoringCase(driverText, "false")) {
            return "0";
        }
        return std::string(driverText);
    case kAdoDate:
    case kAdoDbDate:
    case kAdoDbTime:
    case kAdoDbTimeStamp:
    case kAdoFileTime:
    case kAdoDbFileTime: {
        COleDateTime value;
        if (!ParseDateTime(driverText, value)) {
            return std::string(driverText);
        }
        // A date without time shows the date only, a time on day 0 the
        // time only.
        const double days = value.GetValue();
        // The whole part counts days from day 0, and the fraction is the time of day. Dates before
        // day 0 work too: -1.25 is day -1 at 6 hours. Less than half a second counts as no time,
        // which absorbs the rounding of the double.
        const bool hasDate = std::trunc(days) != 0.0;
        const bool hasTime = std::fabs(days - std::trunc(days)) * 86400.0 >= 0.5;
        unsigned parts = 0;
        if (adoType == kAdoDbDate || adoType == kAdoDate) {
            parts = hasTime ? kDatePartDate | kDatePartTime : kDatePartDate;
        } else if (adoType == kAdoDbTime) {
            parts = kDatePartTime; // the parser puts a bare time on today
        } else {
            parts = (hasDate ? kDatePartDate : 0) | (hasTime || !hasDate ? kDatePartTime : 0);
        }
        return FormatLocaleDateTime(value, parts);
    }
    default:
        return std::string(driverText);
    }
}
