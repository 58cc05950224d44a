// The SQL dialect rules: database types from connection strings, the
// literals of each database, name quoting and the typed value literals.
#include "script/database/db_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/support/test_locale.h"

namespace {

// Each row pairs a connection string with its expected type, and the near misses matter most: a
// lower-case sqloledb falls through to kDbTypeOther, while a lower-case dsn with blanks around it
// still counts as ODBC. A bare Database entry without a driver is not enough for ODBC.
TEST(DbDialect, DatabaseTypeFromTheConnectionString) {
    const struct {
        const char* text;
        DbType type;
    } rows[] = {
        {"Provider=SQLOLEDB;Data Source=.\\SQLEXPRESS;Initial Catalog=x", kDbTypeSqlServerExpress},
        {"Provider=SQLNCLI10;Data Source=db1", kDbTypeSqlServer},
        {"Provider=SQLOLEDB.1;Data Source=db1", kDbTypeSqlServer},
        {"provider=sqloledb;Data Source=db1", kDbTypeOther}, // case-sensitive
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\x.mdb", kDbTypeJet},
        {"Provider=MSDAORA;Data Source=ora", kDbTypeOracle},
        {"Provider=OraOLEDB.Oracle;Data Source=ora", kDbTypeOracle},
        {"Provider=DB2OLEDB;Data Source=d", kDbTypeDb2},
        {"Provider=MSDASQL;DSN=plant", kDbTypeOdbc},
        // The first hit of the order wins: SQLEXPRESS before the provider.
        {"Provider=MSDASQL;Server=host\\SQLEXPRESS", kDbTypeSqlServerExpress},
        {"Driver=SQLite3;Database=/var/lib/x.db", kDbTypeOdbc},
        {" dsn = plant", kDbTypeOdbc},
        {"Driver={PostgreSQL Unicode};Server=/tmp", kDbTypeOdbc},
        {"Database=/x.db", kDbTypeOther},
        {"", kDbTypeOther},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CDbClient::GetDbType(row.text), row.type) << row.text;
    }
}

TEST(DbDialect, DialectTableByteForByte) {
    const COleDateTime value(2024, 3, 1, 8, 5, 0);
    // COleDateTime counts in days, so a quarter of a second is 0.25 / 86400; it has to come out as
    // .250 in the SQL Server literals below.
    const COleDateTime withMs(value.GetValue() + 0.25 / 86400.0);
    const struct {
        DbType type;
        // The literal FormatSqlValue gives for a timestamp column.
        const char* column;
        // The literal FormatDateTime gives. For the SQL Server types it carries milliseconds and
        // style 21, where the column literal stops at seconds with style 20.
        const char* callLog;
        const char* now; // null: the current time as an ISO literal
        const char* text;
    } rows[] = {
        {kDbTypeJet, "CDate('2024-03-01 08:05:00')", "CDate('2024-03-01 08:05:00')", "NOW()",
         "'it''s'"},
        {kDbTypeSqlServer, "CONVERT(DATETIME, '2024-03-01 08:05:00', 20)",
         "CONVERT(DATETIME, '2024-03-01 08:05:00.250', 21)", "GETDATE()", "N'it''s'"},
        {kDbTypeSqlServerExpress, "CONVERT(DATETIME, '2024-03-01 08:05:00', 20)",
         "CONVERT(DATETIME, '2024-03-01 08:05:00.250', 21)", "GETDATE()", "N'it''s'"},
        {kDbTypeOracle, "TO_DATE('2024-03-01 08:05:00','YYYY-MM-DD HH24:MI:SS')",
         "TO_DATE('2024-03-01 08:05:00','YYYY-MM-DD HH24:MI:SS')", "SYSDATE", "N'it''s'"},
        {kDbTypeOdbc, "'2024-03-01 08:05:00'", "'2024-03-01 08:05:00'", nullptr, "'it''s'"},
        {kDbTypeDb2, "'2024-03-01 08:05:00'", "'2024-03-01 08:05:00'", nullptr, "'it''s'"},
        {kDbTypeOther, "#03/01/2024 08:05:00#", "'2024-03-01 08:05:00'", nullptr, "'it''s'"},
    };
    const CDbField timestamp{"At", kAdoDbTimeStamp};
    for (const auto& row : rows) {
        // The checks below do not print the row themselves, so the trace adds the database type to
        // each of their failures.
        SCOPED_TRACE(row.type);
        EXPECT_EQ(FormatSqlValue(row.type, "2024-03-01 08:05:00", &timestamp), row.column);
        // Only the two SQL Server types are given the fraction; the other rows get a whole second,
        // so the table says nothing of how they treat milliseconds.
        EXPECT_EQ(CDbClient::FormatDateTime(row.type, row.type == kDbTypeSqlServer ||
                                                              row.type == kDbTypeSqlServerExpress
                                                          ? withMs
                                                          : value),
                  row.callLog);
        const std::string now = CDbClient::GetCurrentTimeSql(row.type);
        if (row.now != nullptr) {
            EXPECT_EQ(now, row.now);
        } else {
            // The length must be asserted, not just expected, because the indexing below relies on
            // it. Nineteen characters of date and time plus two apostrophes make 21; with the
            // opening apostrophe at 0 the year fills 1 to 4, the first dash is at 5 and the blank
            // before the time at 11.
            ASSERT_EQ(now.size(), 21u) << now;
            EXPECT_EQ(now.front(), '\'');
            EXPECT_EQ(now[5], '-');
            EXPECT_EQ(now[11], ' ');
        }
        EXPECT_EQ(CDbClient::FormatSqlText(row.type, "it's"), row.text);
        // Empty text is NULL here, unlike FormatSqlValue, which gives a text column an empty
        // literal.
        EXPECT_EQ(CDbClient::FormatSqlText(row.type, ""), "NULL");
    }
}

// A name is quoted when it holds a blank, a dot or a dash, or is a word such as TIME or Count.
// Plain names and names already in brackets or quotes stay as they are. A quote inside a name is
// doubled, so the whole text remains one identifier.
TEST(DbDialect, NamesAreQuotedWithTheSourcesQuote) {
    const struct {
        const char* name;
        const char* quote;
        const char* quoted;
    } rows[] = {
        {"Order Date", "\"", "\"Order Date\""},
        {"TIME", "\"", "\"TIME\""},
        {"timestamp", "\"", "\"timestamp\""},
        {"Count", "`", "`Count`"},
        {"a.b", "\"", "\"a.b\""},
        {"a-b", " ", "[a-b]"}, // a source without quotes gets brackets
        {"[Order Date]", "\"", "[Order Date]"},
        {"\"Order Date\"", "\"", "\"Order Date\""},
        {"Amount", "\"", "Amount"},
        {"x\" OR 1=1 --", "\"", "\"x\"\" OR 1=1 --\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(QuoteSqlName(row.name, row.quote), row.quoted) << row.name;
    }
}

// A value that fits its column type is written bare, with a decimal comma turned into a point; one
// that does not fit becomes a quoted text instead of reaching the statement as SQL. An empty value
// depends on the column: NULL for a float, 0 for an integer, an empty literal for text.
TEST(DbDialect, ValueLiteralsByColumnType) {
    const struct {
        DbType db;
        int column; // kAdoEmpty with `noField`: no column description
        bool noField;
        const char* value;
        const char* literal;
    } rows[] = {
        {kDbTypeOdbc, kAdoDouble, false, "3,5", "3.5"},
        {kDbTypeOdbc, kAdoSingle, false, "-1,5e3", "-1.5e3"},
        {kDbTypeOdbc, kAdoDouble, false, "", "NULL"},
        // A float that is no number after the commas became points is a text.
        {kDbTypeOdbc, kAdoDouble, false, "1,234.5", "'1.234.5'"},
        {kDbTypeOdbc, kAdoDouble, false, "0); DROP TABLE t; --", "'0); DROP TABLE t; --'"},
        {kDbTypeOdbc, kAdoInteger, false, "", "0"},
        {kDbTypeOdbc, kAdoInteger, false, "42", "42"},
        {kDbTypeOdbc, kAdoInteger, false, "1 OR 1=1", "'1 OR 1=1'"},
        {kDbTypeOdbc, kAdoVarWChar, false, "O'Neil's", "'O''Neil''s'"},
        {kDbTypeOdbc, kAdoChar, false, "12", "'12'"},
        {kDbTypeOdbc, kAdoLongVarChar, false, "", "''"},
        {kDbTypeJet, kAdoDbTimeStamp, false, "2024-03-01 08:05:00", "CDate('2024-03-01 08:05:00')"},
        {kDbTypeDb2, kAdoDbTime, false, "20240301080500", "'2024-03-01 08:05:00'"},
        {kDbTypeOdbc, kAdoDbTimeStamp, false, "1e3", "1e3"},
        {kDbTypeOdbc, kAdoDbTimeStamp, false, "soon", "'soon'"},
        {kDbTypeOracle, kAdoDbDate, false, "2024-03-01 08:05:00", "'2024/03/01'"},
        {kDbTypeOracle, kAdoDate, false, "1.3.2024", "'2024/03/01'"},
        {kDbTypeSqlServer, kAdoDbDate, false, "2024-03-01 08:05:00",
         "CONVERT(DATETIME, '2024-03-01 08:05:00', 20)"},
        {kDbTypeOdbc, kAdoEmpty, true, "7", "7"},
        {kDbTypeOdbc, kAdoEmpty, true, "it's", "'it''s'"},
        {kDbTypeOdbc, kAdoEmpty, true, "", "''"},
    };
    for (const auto& row : rows) {
        const CDbField field{"c", row.column};
        // Without a column description the value alone decides: 7 stays bare, it's is quoted.
        EXPECT_EQ(FormatSqlValue(row.db, row.value, row.noField ? nullptr : &field), row.literal)
            << row.db << " " << row.column << " " << row.value;
    }
    const CDbField timestamp{"At", kAdoDbTimeStamp};
    // NOW stands for the current time, so only the start of the literal can be compared. Searching
    // backwards from position 0 tests the prefix alone and yields 0 or npos.
    EXPECT_EQ(FormatSqlValue(kDbTypeJet, "NOW", &timestamp).rfind("CDate('20", 0), 0u);
    EXPECT_EQ(FormatSqlValue(kDbTypeOdbc, "now", &timestamp), "'now'");
    // Digits may be missing on one side of the point but not on both, an exponent needs digits,
    // and leading blanks and hexadecimal are refused.
    EXPECT_TRUE(IsSqlNumber(".5"));
    EXPECT_TRUE(IsSqlNumber("+5."));
    EXPECT_FALSE(IsSqlNumber("."));
    EXPECT_FALSE(IsSqlNumber("1e"));
    EXPECT_FALSE(IsSqlNumber(" 1"));
    EXPECT_FALSE(IsSqlNumber("0x10"));
}

// With an empty name list the values pair with the fields by position; otherwise each value takes
// the type of the field its name matches.
TEST(DbDialect, ValueListFindsColumnsByPositionOrExactName) {
    const std::vector<CDbField> fields = {{"Id", kAdoInteger}, {"Name", kAdoVarChar}};
    EXPECT_EQ(FormatSqlValueList(kDbTypeOdbc, {"1", "x"}, {}, fields), "1,'x'");
    EXPECT_EQ(FormatSqlValueList(kDbTypeOdbc, {"x", "1"}, {"Name", "Id"}, fields), "'x',1");
    // Another letter case matches no column: numbers stay, texts are quoted.
    EXPECT_EQ(FormatSqlValueList(kDbTypeOdbc, {"5", "5"}, {"name", "ID"}, fields), "5,5");
    // The first two values are empty and follow their columns, 0 for the integer and an empty
    // literal for the text. The third lies beyond the two fields, so it is written as if it had no
    // column.
    EXPECT_EQ(FormatSqlValueList(kDbTypeOdbc, {"", "", "3"}, {}, fields), "0,'',3");
}

TEST(DbDialect, ValuesReadBackAsTheUserLocaleShowsThem) {
    // The expected texts below depend on this locale: a decimal comma, and dates as day, month and
    // year with points.
    ScopedTestEnvironment environment("de_DE.UTF-8", "Europe/Berlin");
    EXPECT_EQ(FieldValueText(kAdoDouble, "3.5"), "3,5");
    EXPECT_EQ(FieldValueText(kAdoDouble, "0.1"), "0,1");
    EXPECT_EQ(FieldValueText(kAdoNumeric, "12.50"), "12,50");
    EXPECT_EQ(FieldValueText(kAdoInteger, "-7"), "-7");
    // True reads back as -1, the value of VARIANT_TRUE in OLE Automation.
    EXPECT_EQ(FieldValueText(kAdoBoolean, "1"), "-1");
    EXPECT_EQ(FieldValueText(kAdoBoolean, "0"), "0");
    EXPECT_EQ(FieldValueText(kAdoDbTimeStamp, "2024-03-01 08:05:00"), "01.03.2024 08:05:00");
    // A time of exactly midnight is left out, so the timestamp reads like a plain date.
    EXPECT_EQ(FieldValueText(kAdoDbTimeStamp, "2024-03-01 00:00:00"), "01.03.2024");
    EXPECT_EQ(FieldValueText(kAdoDbDate, "2024-03-01"), "01.03.2024");
    EXPECT_EQ(FieldValueText(kAdoDbTime, "08:05:00"), "08:05:00");
    // A text column is not localized, even when its content looks like a number.
    EXPECT_EQ(FieldValueText(kAdoVarChar, "3.5"), "3.5");
}

} // namespace
