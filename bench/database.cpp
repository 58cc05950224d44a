// The scripts' database built-ins on an SQLite file of 100,000 rows: DBCOUNT
// through the store ("ours") costs at most twice SELECT COUNT(*) through
// the SQLite library itself ("peer"); ExportXml of every row to a file keeps
// the process's peak memory growth small (counter "peak_growth_kB").
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/peer_ratio.h"
#include "script/database/db_client.h"
#include "script/value_storage.h"

namespace {

constexpr int kRows = 100000;

// A temporary SQLite file with kRows rows, made once.
class BigTable {
public:
    BigTable() {
        char pattern[] = "/tmp/moltrane-bench-db-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_folder = pattern;
        m_path = m_folder + "/big.db";
        sqlite3* db = nullptr;
        if (sqlite3_open(m_path.c_str(), &db) != SQLITE_OK) {
            throw std::runtime_error("sqlite3_open failed");
        }
        sqlite3_exec(db,
                     "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, amount REAL);"
                     "BEGIN;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                     "100000) INSERT INTO big SELECT i, 'pump <' || i || '> & co', i * 0.5 FROM n;"
                     "COMMIT;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~BigTable() {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] std::string ConnectionString() const {
        return "Driver=SQLite3;Database=" + m_path;
    }
    [[nodiscard]] std::string Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_path;
};

const BigTable& Table() {
    static const BigTable table;
    return table;
}

void DbCountOurs(benchmark::State& state) {
    CDataValueStorage store;
    store.SetPlantIo(PlantIo{});
    store.SetVariable("DB1", Table().ConnectionString());
    for (auto _ : state) {
        std::int32_t count = 0;
        std::string error;
        benchmark::DoNotOptimize(
            store.EvaluateInt("DBCOUNT(DB1, 'big', '')", count, ScriptMode::Full, &error));
        if (count != kRows) {
            state.SkipWithError(("DBCOUNT gave " + std::to_string(count) + ": " + error).c_str());
            break;
        }
    }
}
BENCHMARK(DbCountOurs)->Name("DbCount100k/ours")->Unit(benchmark::kMillisecond);

void DbCountPeer(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Table().Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM big", -1, &statement, nullptr);
        sqlite3_step(statement);
        benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}
BENCHMARK(DbCountPeer)->Name("DbCount100k/peer")->Unit(benchmark::kMillisecond);

long PeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

void ExportXmlToFile(benchmark::State& state) {
    CDbClient client;
    CDbConnection* db = client.GetConnection(Table().ConnectionString());
    if (db == nullptr) {
        state.SkipWithError(client.GetLastError().c_str());
        return;
    }
    const std::string file = Table().Folder() + "/export.xml";
    const long before = PeakKilobytes();
    for (auto _ : state) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        benchmark::DoNotOptimize(db->ExportXml(&out, "SELECT id, name, amount FROM big"));
    }
    state.counters["peak_growth_kB"] = static_cast<double>(PeakKilobytes() - before);
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}
BENCHMARK(ExportXmlToFile)->Name("ExportXml100kToFile")->Unit(benchmark::kMillisecond);

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_RATIOS({"DbCount100k", 2.0})
