// The code-text catalogue against real SQLite files read through unixODBC.
#include "base/code_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "platform/tests/support/test_locale.h"

namespace {

// The first three ids have a text column in the test rows. kRussian stands for the languages that
// have none and read the English text.
constexpr int kGerman = 0;
constexpr int kEnglish = 1;
constexpr int kFrench = 2;
constexpr int kRussian = 8;

// A nullptr text is stored as NULL and "" as an empty string; the lookups treat both as no text.
struct Row {
    int group;
    int code;
    const char* german;
    const char* english;
    const char* french;
};

// Gives each test its own folder and database path, but no file: a test calls CreateDatabase when
// it wants one, so it can also look up texts while the file is missing.
class CodeTextCatalogueTest : public ::testing::Test {
protected:
    // The own folder is the test's folder, so that a name of a file that
    // does not exist yet resolves to the same path.
    void SetUp() override {
        m_home.Set(m_folder.Root());
        m_path = m_folder.Path("PageEngine.dat");
    }

    // Creates the table (as the shipped schema has it) with the given rows.
    void CreateDatabase(const std::vector<Row>& rows) {
        // An ASSERT in this helper leaves only the helper, not the calling test, which then goes
        // on with whatever was written so far.
        platform::OdbcConnection writer;
        ASSERT_TRUE(writer.Connect("Driver=SQLite3;Database=" + m_path));
        // Test files need no durability; it keeps the inserts fast.
        ASSERT_TRUE(writer.Execute("PRAGMA synchronous = OFF"));
        std::ifstream schema(std::string(MOLTRANE_SOURCE_DIR) + "/base/data/code_text_schema.sql");
        const std::string sql((std::istreambuf_iterator<char>(schema)), {});
        // Takes only the first statement of the schema file and skips whatever stands before
        // CREATE. The first semicolon in the file must therefore be the one that ends CREATE
        // TABLE; one in a leading comment would cut the text too early.
        const std::string createTable = sql.substr(0, sql.find(';'));
        ASSERT_TRUE(writer.Execute(createTable.substr(createTable.find("CREATE"))));
        for (const auto& row : rows) {
            Insert(writer, row);
        }
    }

    void Insert(platform::OdbcConnection& writer, const Row& row) {
        // The return type is spelled out because the two branches return different types, an empty
        // value for NULL and a string.
        auto text = [](const char* value) -> platform::OdbcValue {
            if (value == nullptr) {
                return std::monostate{};
            }
            return std::string(value);
        };
        // Group is an SQL keyword, hence the brackets. The values are bound as parameters, so
        // quotes or percent signs in a test text need no escaping.
        const platform::Status inserted = writer.Execute(
            "INSERT INTO CodeText ([Group], [Code], [ID], TextGerman, TextEnglish, TextFrench) "
            "VALUES (?, ?, 'X', ?, ?, ?)",
            {std::int64_t{row.group}, std::int64_t{row.code}, text(row.german), text(row.english),
             text(row.french)});
        ASSERT_TRUE(inserted) << inserted.error();
    }

    // When sql is given the row is ignored, so callers pass {} for it. The change goes through a
    // connection of its own, as if another program had written to the file while the catalogue is
    // in use.
    void Write(const Row& row, const char* sql = nullptr) {
        platform::OdbcConnection writer;
        ASSERT_TRUE(writer.Connect("Driver=SQLite3;Database=" + m_path));
        if (sql != nullptr) {
            ASSERT_TRUE(writer.Execute(sql));
        } else {
            Insert(writer, row);
        }
    }

    // Members are destroyed in reverse order, so m_home goes before the folder that it points to.
    TempFolder m_folder;
    ScopedEnvironmentVariable m_home{"MOLTRANE_HOME"};
    std::string m_path;
};

TEST_F(CodeTextCatalogueTest, LanguagesAndTheirFallbacks) {
    // Rows of group 0 are formats: their code is the number of the group they serve, so {0, 1}
    // formats the codes of group 1. The other rows leave out different columns to show that a
    // fallback takes one step only: French goes to English but not on to German.
    CreateDatabase({
        {1, 0, "gesendet", "sent", "envoyé"},
        {1, 1, "quittiert", "signed", nullptr},
        {1, 2, "wiederholen", "", ""},
        {1, 3, "", "active", ""},
        {1, 4, nullptr, nullptr, nullptr},
        {0, 1, "Status %d", "ID=%d", nullptr},
    });
    CodeTextCatalogue catalogue;
    catalogue.Open(m_path);

    EXPECT_EQ(catalogue.GetText(kGerman, 1, 0, "d"), "gesendet");
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, "d"), "sent");
    EXPECT_EQ(catalogue.GetText(kFrench, 1, 0, "d"), "envoyé");
    EXPECT_EQ(catalogue.GetText(kFrench, 1, 1, "d"), "signed");       // French empty: English
    EXPECT_EQ(catalogue.GetText(kRussian, 1, 1, "d"), "signed");      // every other: English
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 2, "d"), "wiederholen"); // English empty: German
    EXPECT_EQ(catalogue.GetText(kFrench, 1, 2, "d"), "d");            // English empty too
    EXPECT_EQ(catalogue.GetText(kGerman, 1, 3, "d"), "active");       // German empty: English

    // A row with empty texts: the default, else the group's format; cached
    // either way.
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 4, "x"), "x");
    // The default "x" of the call before was cached for this language and code, so the new default
    // "y" has no effect.
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 4, "y"), "x");
    // German has its own cache entry, so the "x" kept for English does not show. With an empty
    // default, the format "Status %d" and code 4 give "Status 4"; the French call below finds no
    // French format and uses the English one.
    EXPECT_EQ(catalogue.GetText(kGerman, 1, 4, ""), "Status 4");
    EXPECT_EQ(catalogue.GetText(kFrench, 1, 4, ""), "ID=4");
    EXPECT_EQ(catalogue.GetText(kEnglish, 2, 9, "none"), "none"); // no row at all
}

TEST_F(CodeTextCatalogueTest, OutsideLanguagesTakeTheThreadsLanguage) {
    CreateDatabase({{6, 17, "siebzehn", "seventeen", "dix-sept"}});
    CodeTextCatalogue catalogue;
    catalogue.Open(m_path);
    // The language belongs to the thread, so a thread of its own keeps the setting away from the
    // other tests. Id 12 is outside the known languages and is replaced by the thread's French.
    std::thread([&] {
        SetThreadLanguage(kFrench);
        EXPECT_EQ(catalogue.GetText(12, 6, 17, ""), "dix-sept");
        EXPECT_EQ(catalogue.GetThreadText(6, 17, ""), "dix-sept");
    }).join();

    // Set before the second thread starts. That thread sets no language itself, so the locale
    // decides.
    ScopedEnvironmentVariable lcAll("LC_ALL");
    lcAll.Set("pl_PL.UTF-8"); // not one of the ten: no column, no fallback
    std::thread([&] {
        EXPECT_EQ(catalogue.GetText(-3, 6, 17, "default"), "default");
        // The entry is kept under the id as passed in, so the second call gets the first call's
        // default.
        EXPECT_EQ(catalogue.GetText(-3, 6, 17, "other"), "default"); // cached under -3
    }).join();
}

TEST_F(CodeTextCatalogueTest, TabsFormatsAndLongTexts) {
    const std::string longText(300, 'L');
    // Each umlaut takes two bytes in UTF-8, so this text has 254 + 6 = 260 bytes.
    const std::string longGerman = std::string(254, 'x') + "äöü";
    // The doubled backslash stores a backslash and a t, two characters, which the lookup turns
    // into one tab.
    CreateDatabase({
        {3, 1, "a\\tb", "left\\tright\\t", nullptr},
        {3, 2, nullptr, nullptr, nullptr},
        {0, 3, "%s%s%s%n", "%s%s%s%n", nullptr},
        {4, 1, nullptr, nullptr, nullptr},
        {0, 4, "Nr. %04ld, 100%%", nullptr, nullptr},
        {5, 1, longGerman.c_str(), longText.c_str(), nullptr},
        {0, 0, nullptr, nullptr, nullptr},
        {0, 7, nullptr, nullptr, nullptr},
    });
    CodeTextCatalogue catalogue;
    catalogue.Open(m_path);
    EXPECT_EQ(catalogue.GetText(kEnglish, 3, 1, ""), "left\tright\t");
    EXPECT_EQ(catalogue.GetText(kGerman, 3, 1, ""), "a\tb");
    // A format that asks for more than one number is shown as it stands.
    EXPECT_EQ(catalogue.GetText(kEnglish, 3, 2, ""), "%s%s%s%n");
    // The format of group 4 gets code 1: %04ld pads it to 0001 and %% becomes a single percent
    // sign.
    EXPECT_EQ(catalogue.GetText(kGerman, 4, 1, ""), "Nr. 0001, 100%");
    EXPECT_EQ(catalogue.GetText(kEnglish, 5, 1, "").size(), CodeTextCatalogue::kMaxTextLength);
    // The limit counts bytes, not characters: 254 and the two bytes of "ä" make 256, and "ö" and
    // "ü" are dropped.
    EXPECT_EQ(catalogue.GetText(kGerman, 5, 1, ""), std::string(254, 'x') + "ä");
    // Group 0 with empty texts and no default: its own format is not looked
    // for again and again.
    EXPECT_EQ(catalogue.GetText(kEnglish, 0, 7, ""), "");
}

TEST_F(CodeTextCatalogueTest, HitsAreCachedMissesAreNot) {
    CreateDatabase({{1, 0, "gesendet", "sent", nullptr}});
    CodeTextCatalogue catalogue;
    catalogue.Open(m_path);
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, ""), "sent");
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 5, "five?"), "five?");

    // Changes the English text of the row whose text is already cached, and the next line adds the
    // row that was missed before.
    Write({}, "UPDATE CodeText SET TextEnglish = 'changed'");
    Write({1, 5, "fünf", "five", nullptr});

    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, ""), "sent"); // from the cache
    EXPECT_EQ(catalogue.GetText(kGerman, 1, 0, ""), "gesendet");
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 5, "five?"), "five"); // asked again
}

TEST_F(CodeTextCatalogueTest, MissingOrBrokenDatabasesGiveTheDefault) {
    CodeTextCatalogue catalogue;
    catalogue.Open(m_path);
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, "fallback"), "fallback");
    // Without a database the default is not cached, unlike the default for a row with empty texts,
    // so every call gets its own.
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, "again"), "again");
    EXPECT_FALSE(std::filesystem::exists(m_path)); // read-only: never created

    // The file appears: the next lookup connects.
    CreateDatabase({{1, 0, "gesendet", "sent", nullptr}});
    // Open is not called again: the same catalogue retries the connection by itself during the
    // lookup.
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, "fallback"), "sent");

    const std::string garbage = m_folder.Path("garbage.dat");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the catalogue opens it.
    std::ofstream(garbage) << "this is not a database, only some text\n";
    CodeTextCatalogue broken;
    broken.Open(garbage);
    EXPECT_EQ(broken.GetText(kEnglish, 1, 0, "x"), "x");
    EXPECT_EQ(broken.GetText(kEnglish, 1, 0, "y"), "y");

    const std::string folder = m_folder.Path("folder.dat");
    std::filesystem::create_directory(folder);
    CodeTextCatalogue directory;
    directory.Open(folder);
    EXPECT_EQ(directory.GetText(kEnglish, 1, 0, "z"), "z");

    CodeTextCatalogue neverOpened;
    EXPECT_EQ(neverOpened.GetText(kEnglish, 1, 0, "w"), "w");
}

TEST_F(CodeTextCatalogueTest, FileNamesAndConnectionString) {
    CreateDatabase({{1, 0, "x", "y", nullptr}});
    CodeTextCatalogue catalogue;
    // The folder does not exist, so the file name is looked up in the own folder, which SetUp has
    // pointed at the test's folder. That is why both calls end at m_path.
    catalogue.Open("/no/such/folder/PageEngine.dat");
    EXPECT_EQ(catalogue.GetDatabasePath(), m_path);
    catalogue.Open(m_path);
    EXPECT_EQ(catalogue.GetDatabasePath(), m_path);

    // Each of these characters would change the meaning of the string: a semicolon ends an ODBC
    // attribute, a question mark starts the URI's query, a hash its fragment and a percent sign an
    // escape. Slashes stay as they are, and mode=ro keeps SQLite from creating a missing file.
    EXPECT_EQ(MakeReadOnlySqliteConnectionString("/srv/a b;c?d#e%/x.dat"),
              "Driver=SQLite3;Database=file:/srv/a%20b%3Bc%3Fd%23e%25/x.dat?mode=ro;Timeout=5000");

    // A folder whose name would split the connection string still works.
    const std::string odd = m_folder.Path("a b;c?d");
    std::filesystem::create_directory(odd);
    std::filesystem::copy_file(m_path, odd + "/PageEngine.dat");
    CodeTextCatalogue oddCatalogue;
    oddCatalogue.Open(odd + "/PageEngine.dat");
    EXPECT_EQ(oddCatalogue.GetText(kEnglish, 1, 0, "default"), "y");
}

TEST_F(CodeTextCatalogueTest, ConcurrentLookupsAgree) {
    std::vector<Row> rows;
    std::vector<std::string> texts;
    for (int code = 0; code < 50; ++code) {
        texts.push_back("text " + std::to_string(code));
    }
    // A second loop on purpose: the rows keep pointers into the strings, and these would dangle if
    // texts still grew and moved its elements.
    for (int code = 0; code < 50; ++code) {
        rows.push_back({6, code, texts[code].c_str(), texts[code].c_str(), nullptr});
    }
    CreateDatabase(rows);
    CodeTextCatalogue catalogue;
    catalogue.Open(m_path);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int code = 0; code < 50; ++code) {
                    // Neighbouring threads ask for the same code in different languages. Both
                    // columns hold the same text, so the expected value does not depend on the
                    // language.
                    const int language = (code + t) % 2;
                    if (catalogue.GetText(language, 6, code, "") != texts[code]) {
                        ++wrong;
                    }
                }
            }
        });
    }
    // All threads must have ended before the count is read and before the catalogue they use is
    // destroyed.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ShippedCodeTexts, EveryNamedCodeHasGermanAndEnglish) {
    const std::string shipped = MOLTRANE_PAGE_ENGINE_DAT;
    // Compared again at the end: the lookups must leave the shipped file unwritten.
    const auto before = std::filesystem::last_write_time(shipped);
    CodeTextCatalogue catalogue;
    catalogue.Open(shipped);
    std::vector<std::pair<int, int>> codes;
    for (int state = -2; state <= 21; ++state) {
        codes.emplace_back(1, state);
    }
    for (int priority = -2; priority <= 8; ++priority) {
        codes.emplace_back(2, priority);
    }
    for (int failure = -1; failure <= 30; ++failure) {
        codes.emplace_back(3, failure);
    }
    std::vector<int> results;
    for (int code = 0; code <= 70; ++code) {
        results.push_back(code);
    }
    for (int code = 99; code <= 104; ++code) {
        results.push_back(code);
    }
    for (int code = 128; code <= 158; ++code) {
        results.push_back(code);
    }
    // 71 codes from 0 to 70, 6 from 99 to 104 and 31 from 128 to 158 make 108. The check catches a
    // range that was changed by mistake.
    EXPECT_EQ(results.size(), 108u);
    for (const int code : results) {
        if (code != 38 && code != 55 && code != 68) { // codes no part of the system names
            codes.emplace_back(6, code);
        }
    }
    for (const auto& [group, code] : codes) {
        for (const int language : {kGerman, kEnglish}) {
            // The default is empty, so a code without a row comes back empty and fails here, with
            // group, code and language in the message.
            EXPECT_FALSE(catalogue.GetText(language, group, code, "").empty())
                << group << "/" << code << " language " << language;
        }
    }
    EXPECT_EQ(catalogue.GetText(kGerman, 1, 0, ""), "gesendet");
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 0, ""), "sent");
    EXPECT_EQ(catalogue.GetText(kFrench, 6, 10, ""), "Busy");
    // Code 38 has a row without a text, so the format of group 6 supplies one in each language.
    EXPECT_EQ(catalogue.GetText(kEnglish, 6, 38, ""), "Result 38");
    EXPECT_EQ(catalogue.GetText(kGerman, 6, 38, ""), "Ergebnis 38");
    EXPECT_EQ(catalogue.GetText(kEnglish, 1, 99, ""), ""); // no row: the default
    EXPECT_EQ(catalogue.GetText(kEnglish, 3, 31, ""), ""); // no such failure id
    EXPECT_EQ(std::filesystem::last_write_time(shipped), before);
}

} // namespace
