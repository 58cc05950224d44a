// The HTML status page: values are text, not markup, read back by Python's
// html.parser; a missing template writes nothing, a failure is logged once
// for each cause, and updates during a write leave the latest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/value_storage.h"
#include "server/app/window/html_status_page.h"
#include "server/app/window/view_lists.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

namespace {

namespace fs = std::filesystem;

// Each test owns one of these. If mkdtemp fails, path stays empty, so a test must assert that it
// is not empty before building file names from it; otherwise "/log" would mean a folder at the
// root.
struct TempFolder {
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string that is kept and then becomes the path.
        std::string pattern = (fs::temp_directory_path() / "html_page_XXXXXX").string();
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempFolder() {
        // The error_code overloads report through this variable instead of throwing, which a
        // destructor must not do. Full owner rights come first, because a folder without them
        // could not be emptied.
        std::error_code error;
        fs::permissions(path, fs::perms::owner_all, error);
        fs::remove_all(path, error);
    }
    std::string path;
};

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on to read it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns what the command prints on its standard output, read until the pipe ends. A command that
// cannot be started gives an empty string, and the exit status is dropped, so callers judge by the
// text alone.
std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        (void)::pclose(pipe);
    }
    return output;
}

} // namespace

TEST(HtmlStatusPage, ValuesAreDataNotMarkup) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    fs::create_directory(folder.path + "/log");
    CPageEngine engine;
    auto* call = new CPageCall;
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_providerType = 7;
    call->SetReceiver(&receiver);
    call->m_messageText = "<b>&x";
    call->m_state = kCallWaitingForSign;
    engine.GetActiveCalls().Add(call, false);
    PagerViewLists lists(engine.GetActiveCalls(), engine.GetDoneCalls(), engine.GetValueStorage());
    (void)lists.BuildSendList(nullptr);
    // This has to come before page.Write: the page is filled from the engine's value storage, the
    // same one that was handed to the lists.
    lists.UpdateMessageVariables();

    // The template lies beside the ini file and shares its base name: moltrane.ini leads to
    // moltrane.htt, while the finished page goes to the log folder as moltrane.htm.
    WriteFile(folder.path + "/moltrane.htt",
              "<html><body><p id=\"jobs\">{{$JOBLIST}}</p><p id=\"msgs\">{{$MSGLIST}}</p>"
              "</body></html>\n");
    std::vector<std::string> logged;
    CHtmlStatusPage page(folder.path + "/moltrane.ini", folder.path + "/log",
                         [&](const std::string& text) { logged.push_back(text); });
    EXPECT_EQ(page.GetPagePath(), folder.path + "/log/moltrane.htm");
    page.Write(engine.GetValueStorage());
    // Flush waits for the write and returns its outcome; the file may only be read after it.
    ASSERT_EQ(page.Flush(), CHtmlStatusPage::Outcome::kWritten);

    // convert_charrefs makes the parser turn character references back into characters, so an
    // escaped value arrives in handle_data as it was typed. The script prints the tags on one
    // line, joined by commas, and the non-blank texts on the next, joined by bars.
    const std::string script =
        "import sys, html.parser\n"
        "class P(html.parser.HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(convert_charrefs=True); self.tags=[]; self.data=[]\n"
        "    def handle_starttag(self, tag, attrs): self.tags.append(tag)\n"
        "    def handle_data(self, data): self.data.append(data)\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
        "print(','.join(p.tags)); print('|'.join(d for d in p.data if d.strip()))\n";
    WriteFile(folder.path + "/read.py", script);
    const std::string output =
        RunCommand("python3 '" + folder.path + "/read.py' '" + page.GetPagePath() + "'");
    std::istringstream lines(output);
    std::string tags;
    std::string data;
    std::getline(lines, tags);
    std::getline(lines, data);
    // Tabbed lines become table cells; the value itself never a tag.
    EXPECT_EQ(tags.rfind("html,body,p,", 0), 0U) << tags;
    // The commas around the list make the search match whole tag names: ",b," is not found in
    // ",html,body,p,", although "body" begins with a b.
    EXPECT_EQ(("," + tags + ",").find(",b,"), std::string::npos) << tags;
    EXPECT_NE(data.find("<b>&x"), std::string::npos) << data;
    EXPECT_TRUE(logged.empty());
}

TEST(HtmlStatusPage, MissingTemplateWritesNothingAndFailuresLogOncePerCause) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    CDataValueStorage values;
    std::vector<std::string> logged;
    // The folder "nowhere" is deliberately not created yet, so the page cannot be written until
    // the test makes it.
    CHtmlStatusPage page(folder.path + "/moltrane.ini", folder.path + "/nowhere",
                         [&](const std::string& text) { logged.push_back(text); });
    // One full round: Flush follows each Write, so the outcome belongs to that write and no two
    // rounds merge.
    const auto write = [&] {
        page.Write(values);
        return page.Flush();
    };
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kNoTemplate);
    EXPECT_FALSE(fs::exists(page.GetPagePath()));
    EXPECT_TRUE(logged.empty());

    WriteFile(page.GetTemplatePath(), "<p>{{$JOBLIST}}</p>");
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kPageUnwritable);
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kPageUnwritable);
    // Two failures of the same cause in a row, one log entry.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].rfind("CHtmlStatusPage::Write: ", 0), 0U);

    fs::create_directory(folder.path + "/nowhere");
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kWritten);
    EXPECT_TRUE(fs::exists(page.GetPagePath()));
    // The page goes first because fs::remove deletes a folder only when it is empty.
    fs::remove(page.GetPagePath());
    fs::remove(folder.path + "/nowhere");
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kPageUnwritable);
    EXPECT_EQ(logged.size(), 2U); // logged again after it had worked

    // A template that cannot be read is a cause of its own.
    fs::remove(page.GetTemplatePath());
    // A folder under the template's name exists but cannot be read as a file. Unlike withdrawn
    // permissions, this also fails for root.
    fs::create_directory(page.GetTemplatePath());
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kTemplateUnreadable);
    EXPECT_EQ(write(), CHtmlStatusPage::Outcome::kTemplateUnreadable);
    ASSERT_EQ(logged.size(), 3U);
    EXPECT_NE(logged[2].find("template"), std::string::npos) << logged[2];
}

// Updates that come while a page is written wait as one: the page shows
// the latest values, and the writes never block the caller on the worker.
TEST(HtmlStatusPage, UpdatesWhileAPageIsWrittenLeaveTheLatest) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    CDataValueStorage values;
    CHtmlStatusPage page(folder.path + "/moltrane.ini", folder.path, {});
    WriteFile(page.GetTemplatePath(), "<p>{{$JOBLIST}}</p>");
    for (int round = 1; round <= 50; ++round) {
        // The same storage is changed again as soon as Write returns, with no Flush between the
        // rounds. Rounds in the middle may be skipped, but the last one may not.
        values.SetVariable("$JOBLIST", "round " + std::to_string(round));
        page.Write(values);
    }
    ASSERT_EQ(page.Flush(), CHtmlStatusPage::Outcome::kWritten);
    std::ifstream in(page.GetPagePath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "<p>round 50</p>");
}
