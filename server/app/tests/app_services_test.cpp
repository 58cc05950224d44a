// Help, diagnosis and the call log's display and print against a stand-in
// dialogs class and stand-in desktop programs that record their arguments.
#include "server/app/app_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_error.h"

namespace {

namespace fs = std::filesystem;

// Answers OpenHelp with a result chosen per path prefix.
class StandInPanterin : public IPanterin {
public:
    HRESULT QueryInterface(std::string_view, void**) override { return E_NOINTERFACE; }
    // The test owns the object, so the count never deletes it. Back at 0 it shows that the
    // services released what the createPanterin hook gave them.
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }
    HRESULT About(const std::string&, const std::string&) override { return S_OK; }
    HRESULT Splash(const std::string&, const std::string&) override { return S_OK; }
    HRESULT SysInfo(const std::string&) override { return S_OK; }
    HRESULT OpenHelp(const std::string& url) override {
        opened.push_back(url);
        // rfind with position 0 matches only at the start of the path.
        return url.rfind("moltrane/de/", 0) == 0 ? german : other;
    }
    HRESULT OpenMaltrow(const std::string& params) override {
        maltrow = params;
        // Fails after keeping the parameters, so the diagnosis test covers a refusing class and
        // can still look at what was sent.
        return E_FAIL;
    }
    HRESULT SelectLanguage(std::int32_t, std::int32_t, std::int32_t*) override { return S_OK; }

    std::uint32_t references = 0;
    HRESULT german = S_OK;
    HRESULT other = S_OK;
    std::vector<std::string> opened;
    std::string maltrow;
};

// One row of the help table: the language index and the two OpenHelp results go in; the answer,
// the paths opened in order and the numbers of the messages shown are expected back.
struct HelpCase {
    const char* what;
    int language;
    HRESULT other;
    HRESULT german;
    bool expected;
    std::vector<std::string> opened;
    std::vector<int> messages;
};

} // namespace

// In German the result decides the message: E_NOTIMPL shows 4119, E_INVALIDARG 4120, E_FAIL none.
// In English a failure shows nothing by itself but leads to a second try with the German page,
// whose result alone gives answer and message. So E_FAIL for "uk" followed by E_INVALIDARG for
// "de" answers false with a single 4120.
TEST(ShowHelpTopic, AnswersMessagesAndTheGermanFallback) {
    const HelpCase cases[] = {
        {"german ok", 0, S_OK, S_OK, true, {"moltrane/de/a.htm"}, {}},
        {"german no program", 0, S_OK, E_NOTIMPL, false, {"moltrane/de/a.htm"}, {4119}},
        {"german missing", 0, S_OK, E_INVALIDARG, false, {"moltrane/de/a.htm"}, {4120}},
        {"german other failure", 0, S_OK, E_FAIL, false, {"moltrane/de/a.htm"}, {}},
        // Index 1 is British English, code "uk".
        {"english ok", 1, S_OK, S_OK, true, {"moltrane/uk/a.htm"}, {}},
        {"english missing falls back",
         1,
         E_INVALIDARG,
         S_OK,
         true,
         {"moltrane/uk/a.htm", "moltrane/de/a.htm"},
         {}},
        {"english other failure falls back",
         1,
         E_FAIL,
         E_INVALIDARG,
         false,
         {"moltrane/uk/a.htm", "moltrane/de/a.htm"},
         {4120}},
        {"english no program falls back",
         1,
         E_NOTIMPL,
         E_NOTIMPL,
         false,
         {"moltrane/uk/a.htm", "moltrane/de/a.htm"},
         {4119}},
    };
    for (const HelpCase& test : cases) {
        StandInPanterin panterin;
        panterin.german = test.german;
        panterin.other = test.other;
        std::vector<int> messages;
        CApplicationServices::Hooks hooks;
        // Hands out the local object with a reference added, as a COM creation function does.
        // Without the AddRef a Release by the services would take the unsigned count below 0.
        hooks.createPanterin = [&](IPanterin** object) {
            panterin.AddRef();
            *object = &panterin;
            return S_OK;
        };
        hooks.showMessage = [&](int text) { messages.push_back(text); };
        hooks.languageIndex = [&] { return test.language; };
        CApplicationServices services(hooks);
        EXPECT_EQ(services.ShowHelpTopic("a.htm"), test.expected) << test.what;
        EXPECT_EQ(panterin.opened, test.opened) << test.what;
        EXPECT_EQ(messages, test.messages) << test.what;
        EXPECT_EQ(panterin.references, 0U) << test.what;
    }
}

// Two services are built from the same hooks in turn: first with a creation that fails, which must
// show no message, then with one that works.
TEST(ShowHelpTopic, NoDialogsClassIsSilentAndTheIndexHasItsDefault) {
    std::vector<int> messages;
    CApplicationServices::Hooks hooks;
    hooks.createPanterin = [](IPanterin**) { return static_cast<HRESULT>(0x80040154); };
    hooks.showMessage = [&](int text) { messages.push_back(text); };
    CApplicationServices missing(hooks);
    EXPECT_FALSE(missing.OpenHelp("moltrane/de/index.htm", true));
    EXPECT_TRUE(messages.empty());

    StandInPanterin panterin;
    hooks.createPanterin = [&](IPanterin** object) {
        panterin.AddRef();
        *object = &panterin;
        return S_OK;
    };
    CApplicationServices services(hooks);
    // No languageIndex hook is set here, and the German index page is what must open.
    services.OnHelpIndex();
    EXPECT_EQ(panterin.opened, std::vector<std::string>{"moltrane/de/index.htm"});
}

// The parameters are compared byte for byte, including the two spaces between elements, and then
// parsed as XML. The second part needs xmllint on the machine.
TEST(ShowHelpTopic, DiagnosisXmlByteExactAndWellFormed) {
    StandInPanterin panterin;
    CApplicationServices::Hooks hooks;
    hooks.createPanterin = [&](IPanterin** object) {
        panterin.AddRef();
        *object = &panterin;
        return S_OK;
    };
    CApplicationServices services(hooks);
    services.OnDiagnosis(); // the class's failure is ignored
    EXPECT_EQ(panterin.maltrow,
              "<Maltrow>  <TraceUser1>VEZO</TraceUser1>  <TraceUser2>Commands and "
              "Events</TraceUser2>  <TraceUser3>Expressions</TraceUser3>  "
              "<TraceUser4>SMTP</TraceUser4></Maltrow>");
    EXPECT_EQ(panterin.references, 0U);
    // The process number keeps test runs that go on side by side from sharing a file.
    const fs::path file = fs::temp_directory_path() / ("diagnosis_" + std::to_string(::getpid()));
    // The temporary stream closes at the end of the statement, so xmllint finds the whole text on
    // disk.
    std::ofstream(file) << panterin.maltrow;
    EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0);
    fs::remove(file);
}

namespace {

// Gives each test a private folder with shell scripts in place of xdg-open and lp, so that nothing
// is really opened or printed and the arguments can be read back.
class LogCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, which is why the pattern is a changeable string and
        // is the folder's name afterwards.
        std::string pattern = (fs::temp_directory_path() / "app_services_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // No desktop associations: the opener itself takes the file.
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (folder / "data").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        for (const char* name : {"xdg-open", "lp"}) {
            const fs::path program = folder / name;
            // The script writes its arguments one to a line under a temporary name and renames the
            // file when done. Recorded looks for the final name only, so it cannot read a
            // half-written list.
            std::ofstream(program)
                << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                << (folder / name).string() << ".args.tmp'\nmv '" << (folder / name).string()
                << ".args.tmp' '" << (folder / name).string() << ".args'\n";
            // A file made by a stream is not executable, so the right to run it is added here.
            fs::permissions(program, fs::perms::owner_all);
        }
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code error;
        fs::remove_all(folder, error);
    }
    // What the stand-in recorded; waits a bounded time, since it is only started.
    std::string Recorded(const char* name) {
        const fs::path file = folder / (std::string(name) + ".args");
        // At most 500 rounds of 10 ms, about 5 seconds. If the file never comes the result is an
        // empty string, and the caller's comparison fails.
        for (int round = 0; round < 500 && !fs::exists(file); ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder;
};

} // namespace

// The log's name holds spaces and a semicolon. Were it split on the way, the script would record
// several lines or a shorter one instead of the full name and one line end.
TEST_F(LogCommands, ShowHelpTopicLogShownAndPrintedWithTheFileAsTheOneArgument) {
    const std::string log = (folder / "calls; rm -rf x.log").string();
    CApplicationServices::Hooks hooks;
    hooks.callLogFileName = [&] { return log; };
    CApplicationServices services(
        hooks, DesktopShell((folder / "xdg-open").string(), (folder / "lp").string()));
    // The hook already names the log, but the file does not exist yet: the command is disabled and
    // both calls answer kShellNotFound without starting a script.
    EXPECT_FALSE(services.IsLogCommandEnabled());
    EXPECT_EQ(services.OnShowLog(), kShellNotFound);
    EXPECT_EQ(services.OnPrintLog(), kShellNotFound);

    // Creating the file is the only change; the same services object must now find it, so the
    // answer may not be remembered from before.
    std::ofstream(log) << "a call\n";
    EXPECT_TRUE(services.IsLogCommandEnabled());
    EXPECT_EQ(services.OnShowLog(), kShellSuccess);
    EXPECT_EQ(Recorded("xdg-open"), log + "\n");
    EXPECT_EQ(services.OnPrintLog(), kShellSuccess);
    EXPECT_EQ(Recorded("lp"), log + "\n");
}
