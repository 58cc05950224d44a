// One editor per user: a later start with files hands them to the running
// editor, which opens them; a later start without files runs on its own;
// the message carries absolute paths only.
#include <QApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tests/support/temp_folder.h"
#include "tools/editor/wrenfold_app.h"
#include "tools/editor/wrenfold_doc.h"
#include "tools/editor/wrenfold_instance.h"

namespace {

QStringList OpenPaths(const CWrenfoldApp& app) {
    QStringList paths;
    for (const auto& document : app.Documents()) {
        // New documents that were not saved yet have no path and are left out, so the list can be
        // compared with the files handed over.
        if (!document->GetPath().isEmpty()) {
            paths << document->GetPath();
        }
    }
    return paths;
}

} // namespace

TEST(WrenfoldInstance, ALaterStartHandsItsFilesToTheRunningEditorAndEnds) {
    TempFolder folder;
    const std::string run = folder.Path("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    const std::string first = folder.Path("first.stscr");
    const std::string second = folder.Path("with blank.stscr");
    std::ofstream(first) << "1 + 1";
    std::ofstream(second) << "2 * 3";

    CWrenfoldApp app(RegistryStore(folder.Path("registry")));
    CWrenfoldApp::Questions questions;
    questions.saveChanges = [](const QString&) { return QMessageBox::No; };
    questions.saveFileName = [](const QString&) { return QString(); };
    questions.inform = [](const QString&) {};
    app.SetQuestions(questions);
    CWrenfoldInstance running(run);
    // The first start in this folder runs and also holds the place, which lets later starts find
    // it. Serve then names the application that opens what they send.
    ASSERT_EQ(running.Begin({}), CWrenfoldInstance::Start::Run);
    ASSERT_TRUE(running.IsHolding());
    running.Serve(app);

    CWrenfoldInstance later(run);
    EXPECT_EQ(later.Begin({QString::fromStdString(first), QString::fromStdString(second)}),
              CWrenfoldInstance::Start::HandedOver);
    // HandedOver says that the message was passed on, not that the files are open. Events run
    // until both are, for at most 500 rounds of 10 ms.
    for (int wait = 0; wait < 500 && OpenPaths(app).size() < 2; ++wait) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(OpenPaths(app),
              (QStringList{QString::fromStdString(first), QString::fromStdString(second)}));

    // Without files a later start runs on its own and takes nothing.
    CWrenfoldInstance alone(run);
    EXPECT_EQ(alone.Begin({}), CWrenfoldInstance::Start::Run);
    // Run is the answer in both cases; IsHolding tells this start from the first one, which still
    // holds the place.
    EXPECT_FALSE(alone.IsHolding());
}

TEST(WrenfoldInstance, TheMessageCarriesAbsolutePathsOnly) {
    // The sender makes the path absolute, since the running editor may have another working
    // directory.
    const std::optional<std::string> message =
        CWrenfoldInstance::MakeMessage({QStringLiteral("relative.stscr"), QStringLiteral("/a/b")});
    ASSERT_TRUE(message);
    EXPECT_EQ(CWrenfoldInstance::ParseMessage(*message),
              (QStringList{QFileInfo(QStringLiteral("relative.stscr")).absoluteFilePath(),
                           QStringLiteral("/a/b")}));
    // A line end would end the message early: refused.
    EXPECT_FALSE(CWrenfoldInstance::MakeMessage({QStringLiteral("/a\nb")}));
    struct Case {
        std::string message;
        QStringList files;
    };
    // Zero bytes separate the parts, hence the explicit lengths. The first message splits into
    // "open", "/x", "relative", an empty part and "/y"; the relative and the empty one are
    // dropped. A first word other than "open" yields no files, even with a valid path behind it.
    const Case cases[] = {
        {std::string("open\0/x\0relative\0\0/y", 20), {QStringLiteral("/x"), QStringLiteral("/y")}},
        {"raise", {}},
        {std::string("close\0/x", 8), {}},
        {"open", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWrenfoldInstance::ParseMessage(c.message), c.files);
    }
}
