// The editor's live evaluation against real databases (an SQLite file
// through its ODBC driver and a PostgreSQL server the test starts): reads
// show their values, while DBWRITE, DBUPDATE and DBEXEC are refused with the
// mode's text whether typed, opened or cycled, and the tables stay as they
// were. The same writes in the engine's full mode do change them.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/postgres_server.h"
#include "platform/tests/support/temp_folder.h"
#include "script/database/db_client.h"
#include "script/value_storage.h"
#include "tools/editor/main_frame.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_view.h"

namespace {

class WrenfoldDatabaseTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "PostgreSQL") {
            m_server = std::make_unique<PostgresServer>();
            if (!m_server->BinariesFound()) {
                GTEST_SKIP() << m_server->MissingReason();
            }
            ASSERT_TRUE(m_server->Start()) << m_server->LastError();
            connection = m_server->OdbcConnectionString();
        } else {
            connection = "Driver=SQLite3;Database=" + folder.Path("editor.db");
        }
        ASSERT_NE(Db(), nullptr) << m_client.GetLastError();
        Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40))");
        Run("INSERT INTO t VALUES (1, 'abc')");
        app = std::make_unique<CWrenfoldApp>(RegistryStore(folder.Path("registry")));
        CWrenfoldApp::Questions questions;
        questions.saveChanges = [](const QString&) { return QMessageBox::No; };
        questions.saveFileName = [](const QString&) { return QString(); };
        questions.inform = [](const QString&) {};
        app->SetQuestions(questions);
        app->Frame().show();
    }

    CDbConnection* Db() { return m_client.GetConnection(connection); }
    void Run(const std::string& sql) {
        ASSERT_TRUE(Db()->OpenRecordset(sql)) << sql << ": " << Db()->GetLastError();
        Db()->CloseRecordset();
    }
    std::string Table() { return Db()->QueryText("SELECT id, name FROM t ORDER BY id", 0); }
    // A view whose store names the database DB1.
    CWrenfoldView* NewView() {
        CWrenfoldView* view = app->NewDocument()->Views().front();
        view->Store().SetVariable("DB1", connection);
        return view;
    }

    TempFolder folder;
    std::string connection;
    std::unique_ptr<CWrenfoldApp> app;

private:
    std::unique_ptr<PostgresServer> m_server;
    CDbClient m_client;
};

TEST_P(WrenfoldDatabaseTest, ReadsShowTheirValuesAndNoWriteReachesTheDatabase) {
    CWrenfoldView* reader = NewView();
    reader->SetText("DBLOOKUP(DB1, 'name', 't', 'id = 1')");
    EXPECT_EQ(app->Frame().ResultText(), "abc");
    EXPECT_EQ(app->Frame().ErrorText(), "");

    struct Row {
        const char* script;
        const char* refused;
    };
    const Row rows[] = {
        {"DBFIELD('id') := 2; DBFIELD('name') := 'new'; DBWRITE(DB1, 't')", "DBWRITE"},
        {"DBUPDATE(DB1, 't', 'name', 'changed', 'id = 1')", "DBUPDATE"},
        {"DBEXEC(DB1, 'DELETE FROM t')", "DBEXEC"},
    };
    const std::string before = Table();
    ASSERT_EQ(before, "1\tabc");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // Typed key by key,
        CWrenfoldView* typed = NewView();
        QTest::keyClicks(&typed->Edit(), QString::fromUtf8(row.script));
        EXPECT_TRUE(app->Frame().ErrorText().startsWith(
            QString("Im nebenwirkungsfreien Modus nicht erlaubt: %1").arg(row.refused)))
            << app->Frame().ErrorText().toStdString();
        // opened from a file (the view's store knows DB1 only afterwards,
        // so the file names the database itself),
        const std::string file = folder.Path("script.stscr");
        std::ofstream(file) << "DB1 := '" << connection << "'; " << row.script;
        CWrenfoldDoc* opened = app->OpenDocument(QString::fromStdString(file));
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(app->Frame().ErrorText().contains(row.refused))
            << app->Frame().ErrorText().toStdString();
        // and ticked cyclically.
        CWrenfoldView* view = opened->Views().front();
        view->Store().SetVariable("DB1", connection);
        view->SetCyclic(true);
        for (int tick = 0; tick < 3; ++tick) {
            view->OnCyclicTimer();
        }
        EXPECT_TRUE(app->Frame().ErrorText().contains(row.refused));
        view->SetCyclic(false);
        EXPECT_EQ(Table(), before);
    }

    // The same statements do write outside the editor's mode.
    CDataValueStorage engine;
    engine.SetVariable("DB1", connection);
    std::string value;
    std::string error;
    ASSERT_TRUE(engine.EvaluateText(rows[1].script, value, ScriptMode::Full, &error)) << error;
    EXPECT_EQ(value, "1");
    EXPECT_EQ(Table(), "1\tchanged");
}

INSTANTIATE_TEST_SUITE_P(WrenfoldDatabases, WrenfoldDatabaseTest,
                         ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
