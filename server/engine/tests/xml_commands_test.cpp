// The XML command documents through the engine's command handler: every
// command once, its reply compared as a tree by Python's xml.etree and
// checked to be one line; the rights each command asks; the command
// password in the root's "Password" attribute, over TCP, kept out of the
// traces and the command log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/tests/support/shell_output.h"
#include "base/tests/support/test_trace_viewer.h"
#include "base/trace.h"
#include "platform/crash_report.h"
#include "server/engine/tests/support/recording_application.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/engine/system_values.h"
#include "server/engine/xml_commands.h"
#include "server/xml/xml_document.h"
#include "server/model/group.h"

namespace {

using namespace engine_test;

constexpr const char* kPython = "/usr/bin/python3";
// Caller id that Xml passes by default, so documents given straight to the command handler run as
// a network client, without a socket.
constexpr std::uint32_t kNetClient = 0x03000001;

// One document's outcome, kept until all cases are compared in a single Python run. A `*` in
// `expected` stands where the test does not pin the text, such as the job id that Send returns.
struct TreeCase {
    std::string label;
    std::string reply;
    std::string expected;
};

// Every reply against its expected tree; the differences, empty when none.
std::string CompareTrees(const std::vector<TreeCase>& cases, const std::string& folder) {
    const std::string file = folder + "/trees.txt";
    {
        // The inner block closes the stream before the script starts. Without it, the last cases
        // could still sit in the stream's buffer and be missing from the file that Python reads.
        std::ofstream out(file, std::ios::binary);
        for (const TreeCase& c : cases) {
            // The file holds one case per line, so a reply with a raw line feed would split its
            // own record. Such a reply ends the comparison at once, and the returned text names
            // the case, which makes the caller's check against "" fail.
            if (c.reply.find('\n') != std::string::npos) {
                return c.label + ": reply holds a line feed";
            }
            out << c.label << '\t' << c.reply << '\t' << c.expected << '\n';
        }
    }
    // The time limit keeps a hanging script from blocking the test run. Error output is merged
    // into the result, so a script that cannot start or throws also gives a text that is not empty
    // and fails the caller's check.
    const std::string command = std::string("timeout 30 ") + kPython + " " + MOLTRANE_SOURCE_DIR +
                                "/server/engine/tests/support/xml_tree_compare.py " + file +
                                " 2>&1";
    return ShellOutput(command);
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a caller that compares two readings must make sure the file exists first.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings file's targets, written as the application's writer does.
class FileTargetWriter : public IEngineTargetWriter {
public:
    // Keeps references only: the target list and the settings must outlive the writer.
    FileTargetWriter(CTargetList& targets, CProfile& settings)
        : m_targets(targets), m_settings(settings) {}
    // The counter goes up before the save is tried, so `saves` counts attempts, failed ones
    // included. A test that expects no change can therefore compare it before and after a command.
    bool SaveTargets() override {
        ++saves;
        return m_targets.SaveToSettings(m_settings);
    }
    void UpdateConfigTimeStamp() override { ++stamps; }
    void RenameGroupMember(const std::string&, const std::string&) override {}
    int saves = 0;
    int stamps = 0;

private:
    CTargetList& m_targets;
    CProfile& m_settings;
};

// Grants only what needs no right.
class NoRights : public ICommandRights {
public:
    // Notes the right before deciding, so refused requests are recorded as well.
    bool MayRun(const CommandCaller&, const std::string&, CommandRight right) override {
        asked.push_back(right);
        return right == CommandRight::None;
    }
    // The rights in the order they were asked for, duplicates kept, so that a test can count how
    // often one was requested.
    std::vector<CommandRight> asked;
};

// The engine with a fixed set of targets: two receivers that share the name Pump, the receivers
// Anna and Ben, and the group Team made of these two. The order of adding matters, since the
// expected replies of GetTargetNames and GetTargets list the targets in that order.
struct XmlBench : SubmissionBench {
    // The writer is built from the base's engine and settings, which exist by then because a base
    // is constructed before the members of the derived struct.
    XmlBench() : SubmissionBench(3), writer(engine->GetTargetList(), settings) {
        engine->SetTargetWriter(&writer);
        engine->SetApplication(&application);
        pump = AddReceiver("Pump");
        pump2 = AddReceiver("Pump");
        // The shift tells the two receivers named Pump apart: this one is listed as "Pump.2", the
        // other as plain "Pump". Its own id lets a test see which of the two a lookup found.
        pump2->m_shift = "2";
        pump2->m_id = "pump-2";
        anna = AddReceiver("Anna");
        ben = AddReceiver("Ben");
        auto* team = new CGroup;
        team->m_name = "Team";
        team->m_id = "team";
        team->m_members = {"Anna", "Ben"};
        EXPECT_TRUE(engine->GetTargetList().Add(team));
    }
    // Calls the command handler directly and returns its reply at once. No socket and no engine
    // turn is involved, so work that a command only queues needs RunTurns before later commands
    // can rely on it.
    std::string Xml(const std::string& text, std::uint32_t client = kNetClient) {
        return engine->GetCommandHandler().ExecuteCommand(client, "NET:127.0.0.1", text);
    }
    // Starts the engine with its TCP command server and connects `client`.
    void StartWithClient(TcpTestClient& client) {
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a client that
        // is not connected.
        ASSERT_TRUE(engine->Start());
        engine->SetStartupComplete();
        (void)engine->GetCommandQueue().DoCommandHandling();
        ASSERT_TRUE(client.Connect(
            static_cast<std::uint16_t>(settings.GetInt("Settings", "SocketPort", 0))));
    }
    // Sends `text` (nothing when empty) and turns the engine until a line
    // comes back; with `skipEvents`, a line that is not a notification.
    std::optional<std::string> Reply(TcpTestClient& client, const std::string& text,
                                     bool skipEvents = false) {
        // An empty text sends nothing and only waits for a line, which is how the tests take the
        // greeting off the connection before their first command.
        if (!text.empty()) {
            EXPECT_TRUE(client.Send(text + "\r\n"));
        }
        // Every pass first handles the queued commands and then reads with a short limit, so a
        // command that arrives during one read is handled in the next pass. After 500 passes
        // without a fitting line the caller gets nullopt.
        for (int i = 0; i < 500; ++i) {
            (void)engine->GetCommandQueue().DoCommandHandling();
            // `rfind` with position 0 matches only at the start of the line, so a reply that
            // merely contains "<PageEvent" further on is still returned. A skipped notification
            // uses up one of the passes.
            if (auto line = client.ReadLine(10);
                line && (!skipEvents || line->rfind("<PageEvent", 0) != 0)) {
                return line;
            }
        }
        return std::nullopt;
    }
    // Puts the parts together without escaping them: `body` must already be valid XML, and
    // `rootAttributes` must bring its own leading blank. Doc("Check") gives `<PageCmd
    // Name="Check"></PageCmd>`.
    static std::string Doc(const std::string& name, const std::string& body = {},
                           const std::string& rootAttributes = {}) {
        return "<PageCmd Name=\"" + name + "\"" + rootAttributes + ">" + body + "</PageCmd>";
    }

    FileTargetWriter writer;
    RecordingApplication application;
    // Direct access to the engine's own targets, so a test can prepare a field without a command,
    // or check one after it. Setting pump->m_comment, for example, shows up in the next GetTarget
    // reply.
    CReceiver* pump = nullptr;
    CReceiver* pump2 = nullptr;
    CReceiver* anna = nullptr;
    CReceiver* ben = nullptr;
};

// Asks for execute permission, not just for the file, because the comparison starts the
// interpreter at exactly this path.
bool PythonFound() {
    return ::access(kPython, X_OK) == 0;
}

// The order of the commands is part of the test, as later expectations rest on what earlier
// commands left behind. Send supplies the job id, SetTarget adds the target Otto that GetTargets
// lists, and GetCallList must see the two calls before Gone ends them.
TEST(XmlCommands, EveryCommandOnceAsATreeOnOneLine) {
    if (!PythonFound()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    XmlBench f;
    // The line feed has to leave GetTarget as a character reference. If it came out raw,
    // CompareTrees would reject the reply before looking at its tree.
    f.pump->m_comment = "line 1\nline 2";
    (void)f.engine->SetFailure(2, 1, 7, "no carrier", false);
    (void)f.engine->SetFailure(-1, 5, 63, "load", false);
    std::vector<TreeCase> cases;
    // Runs the document at once but leaves the comparison to the end, so one interpreter start
    // serves all cases. The reply is returned as a copy and stays valid when `cases` grows and
    // moves its elements.
    auto run = [&](const std::string& label, const std::string& document,
                   const std::string& expected) {
        cases.push_back({label, f.Xml(document), expected});
        return cases.back().reply;
    };
    // The value "v" is given twice on purpose: the CallDetails case below expects one entry
    // holding 2, so the last one wins.
    const std::string jobId =
        run("Send",
            XmlBench::Doc("Send", "<Target>Team</Target><MessageText>Pressure</MessageText>"
                                  "<ClientId>C1</ClientId><Value Name=\"v\">1</Value>"
                                  "<Value Name=\"v\">2</Value>"),
            "<PageResult Name=\"Send\">*</PageResult>");
    // Lets the engine work on the submitted message, so that the cases below can find its job and
    // its calls.
    f.RunTurns();
    CXmlDocument sent;
    // `cases.back()` is still the Send case here. This must stay ahead of the next `run`, or the
    // job id would be read from another command's reply.
    ASSERT_TRUE(sent.LoadXml(cases.back().reply));
    const std::string job = sent.GetRootText();
    // The id is built into the expected trees of CallDetails, GetCallList and Gone, so without it
    // the rest of the test would mean nothing.
    ASSERT_FALSE(job.empty());
    run("Check", XmlBench::Doc("Check"),
        "<PageResult Name=\"Check\"><Active>1</Active><Health>*</Health><Load>*</Load>"
        "<ExtApp>*</ExtApp></PageResult>");
    run("Info", XmlBench::Doc("Info"),
        "<PageResult Name=\"Info\"><App>Moltrane</App><Version>*</Version><Date>*</Date>"
        "</PageResult>");
    run("CallDetails job", XmlBench::Doc("CallDetails", "<CallId>" + job + "</CallId>"),
        "<PageResult Name=\"CallDetails\"><CallId>" + job +
            "</CallId><Source>*</Source><Priority>*</Priority>"
            "<SendTime>*</SendTime><NextAction>*</NextAction><ResultCode>*</ResultCode>"
            "<Done>0</Done><Receiver>Team</Receiver><MessageText>Pressure</MessageText>"
            "<EscalationLevel>0</EscalationLevel><Values><Value Name=\"v\">2</Value></Values>"
            "</PageResult>");
    // When nothing matches, the reply repeats the key that was searched for and adds no details.
    run("CallDetails none", XmlBench::Doc("CallDetails", "<ClientId>nobody</ClientId>"),
        "<PageResult Name=\"CallDetails\"><ClientId>nobody</ClientId></PageResult>");
    run("GetStateDescriptions", XmlBench::Doc("GetStateDescriptions"),
        "<PageResult Name=\"GetStateDescriptions\">*</PageResult>");
    run("GetResultDescriptions", XmlBench::Doc("GetResultDescriptions"),
        "<PageResult Name=\"GetResultDescriptions\">*</PageResult>");
    run("GetPriorityDescriptions", XmlBench::Doc("GetPriorityDescriptions"),
        "<PageResult Name=\"GetPriorityDescriptions\">*</PageResult>");
    run("GetTypeDescriptions", XmlBench::Doc("GetTypeDescriptions"),
        "<PageResult Name=\"GetTypeDescriptions\">*</PageResult>");
    // This command takes its argument as the text of the root, not from a child element, so the
    // document is written out instead of using Doc.
    run("GetTypeInfo", "<PageCmd Name=\"GetTypeInfo\">7</PageCmd>",
        "<PageResult Name=\"GetTypeInfo\"><Enabled>*</Enabled><DisplayName>*</DisplayName>"
        "<Image>*</Image></PageResult>");
    run("GetTargetNames", XmlBench::Doc("GetTargetNames"),
        "<PageResult Name=\"GetTargetNames\">Pump;Pump.2;Anna;Ben;Team</PageResult>");
    // Line breaks in a value travel as character references.
    run("GetTarget", XmlBench::Doc("GetTarget", "<Name>Pump</Name>"),
        "<PageResult Name=\"GetTarget\"><Name>Pump</Name><ID>Pump</ID><FullName>Pump</FullName>"
        "<Comment>line 1&#10;line 2</Comment><CostCentre/><Priority>5</Priority><Active>1</Active>"
        "<DispatchingID/><DisplayColor>16777215</DisplayColor><Condition/>"
        "<CombineDelay>0</CombineDelay><CombineLength>160</CombineLength><Type>7</Type>"
        "<Number/><AreaCode/><CountryCode/><DialInternal>0</DialInternal><SignCode/>"
        "<MsgHandling/></PageResult>");
    // No target has this name yet, so the command creates one. It then appears last in GetTargets,
    // with its number's leading zero kept.
    run("SetTarget",
        XmlBench::Doc("SetTarget", "<Name>Otto</Name><Type>7</Type>"
                                   "<Number>0815</Number>"),
        "<PageResult Name=\"SetTarget\"/>");
    // A group is listed with type -1 and its members in place of the number and sign code that the
    // receivers have.
    run("GetTargets", XmlBench::Doc("GetTargets"),
        "<PageResult Name=\"GetTargets\">"
        "<Target Name=\"Pump\" Active=\"1\" Priority=\"5\" Type=\"7\"><Number/><SignCode/></Target>"
        "<Target Name=\"Pump.2\" Active=\"1\" Priority=\"5\" Type=\"7\"><Number/><SignCode/>"
        "</Target>"
        "<Target Name=\"Anna\" Active=\"1\" Priority=\"5\" Type=\"7\"><Number/><SignCode/></Target>"
        "<Target Name=\"Ben\" Active=\"1\" Priority=\"5\" Type=\"7\"><Number/><SignCode/></Target>"
        "<Target Name=\"Team\" Active=\"1\" Priority=\"5\" Type=\"-1\"><Members>Anna;Ben</Members>"
        "</Target>"
        "<Target Name=\"Otto\" Active=\"1\" Priority=\"5\" Type=\"7\"><Number>0815</Number>"
        "<SignCode/></Target></PageResult>");
    run("GetMessages", XmlBench::Doc("GetMessages"), "<PageResult Name=\"GetMessages\"/>");
    run("GetLineStates", XmlBench::Doc("GetLineStates"),
        "<PageResult Name=\"GetLineStates\"><Count>3</Count>"
        "<Line Number=\"1\" InUse=\"1\"><Description/><State>*</State></Line>"
        "<Line Number=\"2\" InUse=\"1\"><Description/><State>*</State></Line>"
        "<Line Number=\"3\" InUse=\"1\"><Description/><State>*</State></Line></PageResult>");
    // One message to Team becomes a call for Anna and a call for Ben. Both rows therefore carry
    // the same job id and client id, and differ only in the sub id, which is not pinned.
    run("GetCallList", XmlBench::Doc("GetCallList", "<ClientId>C1</ClientId>"),
        "<PageResult Name=\"GetCallList\">"
        "<Call><CallId>" +
            job +
            "</CallId><CallSubId>*</CallSubId><ClientId>C1</ClientId></Call>"
            "<Call><CallId>" +
            job +
            "</CallId><CallSubId>*</CallSubId><ClientId>C1</ClientId></Call>"
            "</PageResult>");
    // Gone by client id: both unfinished calls of the message.
    run("Gone", XmlBench::Doc("Gone", "<ClientId>C1</ClientId>"),
        "<PageResult Name=\"Gone\">1"
        "<Call><ClientId>C1</ClientId><CallId>" +
            job +
            "</CallId><CallSubId>*</CallSubId></Call>"
            "<Call><ClientId>C1</ClientId><CallId>" +
            job +
            "</CallId><CallSubId>*</CallSubId></Call>"
            "</PageResult>");
    // With no matching call the reply is the bare count 0, without any Call element.
    run("Gone again", XmlBench::Doc("Gone", "<ClientId>nobody</ClientId>"),
        "<PageResult Name=\"Gone\">0</PageResult>");
    // Result 7 is no acknowledgement result: acknowledged (1).
    run("Sign", XmlBench::Doc("Sign", "<ClientId>nobody</ClientId><Result>7</Result>"),
        "<PageResult Name=\"Sign\">0</PageResult>");
    run("Abort", XmlBench::Doc("Abort", "<CallSubId>none</CallSubId>"),
        "<PageResult Name=\"Abort\">0</PageResult>");
    run("OptionDone", XmlBench::Doc("OptionDone", "<ClientId>nobody</ClientId>"),
        "<PageResult Name=\"OptionDone\">0</PageResult>");
    // The starting values are left open here. The second GetBarring, after SetBarring, pins all
    // three.
    run("GetBarring", XmlBench::Doc("GetBarring"),
        "<PageResult Name=\"GetBarring\"><Active>*</Active><Level>*</Level><Delay>*</Delay>"
        "</PageResult>");
    run("SetBarring",
        XmlBench::Doc("SetBarring", "<Active>1</Active><Level>3</Level><Delay>10</Delay>"),
        "<PageResult Name=\"SetBarring\"/>");
    run("GetBarring after", XmlBench::Doc("GetBarring"),
        "<PageResult Name=\"GetBarring\"><Active>1</Active><Level>3</Level><Delay>10</Delay>"
        "</PageResult>");
    // The expected list is built from the same name and type functions the engine offers, so a
    // renamed value needs no change here. Ids without a name are gaps and are left out. The loop
    // ends at kErrorsPerMin, so a value added with a higher id needs a new bound.
    std::string all = "<PageResult Name=\"GetSysValue\">";
    for (int id = 0; id <= kErrorsPerMin; ++id) {
        if (!GetSystemValueName(id).empty()) {
            all += "<Value Name=\"" + GetSystemValueName(id) + "\" Type=\"" +
                   std::to_string(GetSystemValueType(id)) + "\">*</Value>";
        }
    }
    run("GetSysValue *", XmlBench::Doc("GetSysValue", "<Name>*</Name>"), all + "</PageResult>");
    // Asked for by name, a value comes without the Type attribute that the `*` form includes.
    run("GetSysValue one", XmlBench::Doc("GetSysValue", "<Name>LinesTotal</Name>"),
        "<PageResult Name=\"GetSysValue\"><Value Name=\"LinesTotal\">*</Value></PageResult>");
    run("GetSysValue unknown", XmlBench::Doc("GetSysValue", "<Name>Nothing</Name>"),
        "<PageResult Name=\"GetSysValue\"/>");
    // The blanks around the name are dropped. Activation reports the state before the change: Anna
    // was active, so switching her off answers 1.
    run("ActivateTarget",
        XmlBench::Doc("ActivateTarget", "<Name> Anna </Name><Activate>0</Activate>"),
        "<PageResult Name=\"ActivateTarget\"><Name>Anna</Name><Activation>1</Activation>"
        "</PageResult>");
    // Shows that the previous command took effect: the state is now 0.
    run("ActivateTarget query",
        XmlBench::Doc("ActivateTarget", "<Name>Anna</Name><Activate>2</Activate>"),
        "<PageResult Name=\"ActivateTarget\"><Name>Anna</Name><Activation>0</Activation>"
        "</PageResult>");
    run("GetFailures", XmlBench::Doc("GetFailures"),
        "<PageResult Name=\"GetFailures\">"
        "<Failure Type=\"S\"><Failure>5</Failure><ResultCode>63</ResultCode>"
        "<ResultInfo>load</ResultInfo></Failure>"
        "<Failure Type=\"L\"><Failure>1</Failure><Line>3</Line><ResultCode>7</ResultCode>"
        "<ResultInfo>no carrier</ResultInfo></Failure></PageResult>");
    run("SetMsgLimit",
        XmlBench::Doc("SetMsgLimit", "<Type>2</Type><Time>+1:00</Time>"
                                     "<Value>x</Value><Filter>y</Filter>"),
        "<PageResult Name=\"SetMsgLimit\">1</PageResult>");
    run("SetShift", XmlBench::Doc("SetShift", "<Shift>2</Shift>"),
        "<PageResult Name=\"SetShift\">1</PageResult>");
    // The recording application only notes the ending, so the engine can still answer the next
    // document.
    run("Exit", XmlBench::Doc("Exit", "<Mode>5</Mode>"),
        "<PageResult Name=\"Exit\">1</PageResult>");
    // An unknown command still gets a result element with its own name, but an empty one.
    run("unknown", XmlBench::Doc("Nothing"), "<PageResult Name=\"Nothing\"/>");
    EXPECT_EQ(f.application.endings, std::vector<int>{1}); // Mode 5 counts as 0
    EXPECT_EQ(f.engine->GetCurrentShift(), 2);
    // The script prints the differences, so a failed check shows them directly in the test output.
    EXPECT_EQ(CompareTrees(cases, f.folder.Path("")), "");
    (void)jobId;
}

// The steps share one bench and build on each other. The engine is deactivated near the end and
// stays so, which means new steps that need a working engine belong above that point.
TEST(XmlCommands, EdgeCases) {
    XmlBench f;
    // Pump.2 is the full name of its own target, though Pump exists too.
    CXmlDocument reply(f.Xml(XmlBench::Doc("GetTarget", "<Name>Pump.2</Name>")));
    EXPECT_EQ(reply.GetElementText("ID"), "pump-2");
    reply = CXmlDocument(
        f.Xml(XmlBench::Doc("GetTarget", "<Name>Pump</Name><DispatchingID>2</DispatchingID>")));
    // The name Pump together with DispatchingID 2 leads to the same target as the full name
    // Pump.2.
    EXPECT_EQ(reply.GetElementText("ID"), "pump-2");
    // Without "Priority" the own priority stays, 0 included.
    f.pump->m_priority = 0;
    // The document holds no Priority element. A default filled in for it would overwrite the 0 set
    // just above.
    EXPECT_EQ(f.Xml(XmlBench::Doc("SetTarget", "<Name>Pump</Name><Type>7</Type>"
                                               "<Comment>new</Comment>")),
              "<PageResult Name=\"SetTarget\"/>");
    EXPECT_EQ(f.pump->m_priority, 0);
    EXPECT_EQ(f.pump->m_comment, "new");
    EXPECT_GE(f.writer.stamps, 1);
    // Numbers go to a modem: a number outside the dial alphabet changes nothing.
    const int saves = f.writer.saves;
    // The `;` and the letters make the number invalid, and the command is refused as a whole. The
    // valid Comment beside it is not taken over either, and nothing is saved.
    EXPECT_EQ(f.Xml(XmlBench::Doc("SetTarget", "<Name>Pump</Name><Type>7</Type>"
                                               "<Number>123;ATH</Number><Comment>x</Comment>")),
              "<PageResult Name=\"SetTarget\">0</PageResult>");
    EXPECT_EQ(f.pump->m_comment, "new");
    EXPECT_EQ(f.pump->GetPhoneNumber().GetNumber(), "");
    EXPECT_EQ(f.writer.saves, saves);
    // Type -1 makes a group of group type 0; a missing Type deletes.
    (void)f.Xml(XmlBench::Doc("SetTarget", "<Name>Crew</Name><Type>-1</Type>"
                                           "<Members>Anna; Ben</Members>"));
    // The cast gives null both when no such target exists and when it is not a group, so the
    // ASSERT below covers the two cases together.
    auto* crew = dynamic_cast<CGroup*>(
        f.engine->GetTargetList().FindByName("Crew", CTargetList::kByFullName));
    ASSERT_NE(crew, nullptr);
    EXPECT_EQ(crew->m_groupType, 0);
    // The blank after the semicolon in "Anna; Ben" does not become part of the second name.
    EXPECT_EQ(crew->m_members, (std::vector<std::string>{"Anna", "Ben"}));
    (void)f.Xml(XmlBench::Doc("SetTarget", "<Name>Crew</Name>"));
    // The target is out of the list from here on, so `crew` must not be used any more.
    EXPECT_EQ(f.engine->GetTargetList().FindByName("Crew", CTargetList::kByFullName), nullptr);

    // Abort with both keys takes the client id only.
    (void)f.Xml(XmlBench::Doc("Send", "<Target>Anna</Target><MessageText>a</MessageText>"
                                      "<ClientId>A1</ClientId>"));
    (void)f.Xml(XmlBench::Doc("Send", "<Target>Ben</Target><MessageText>b</MessageText>"
                                      "<ClientId>B1</ClientId>"));
    // The two messages must have become calls before Abort can find one by its client id.
    f.RunTurns();
    CXmlDocument aborted(
        f.Xml(XmlBench::Doc("Abort", "<ClientId>A1</ClientId><CallId>whatever</CallId>")));
    // The root's text starts with the number of calls ended, and the Call elements follow it. If
    // the call id were applied too, "whatever" would match nothing and the count would be 0.
    EXPECT_EQ(aborted.GetRootText().substr(0, 1), "1");
    EXPECT_EQ(aborted.GetElementText("Call/ClientId"), "A1");
    // Sign by client id with result 7 acknowledges with 1; Code wins over keys.
    EXPECT_EQ(f.Xml(XmlBench::Doc("Sign", "<Code>999</Code><ClientId>B1</ClientId>")),
              "<PageResult Name=\"Sign\">0</PageResult>");

    // SetMsgLimit: Time counts from now, as the bracket form's; a past time
    // passes on as a duration below 0 (the limit is over at once), a time
    // that does not parse or lies beyond the timer's reach adds nothing.
    for (const auto& [time, answer] :
         {std::pair{"-1:00", "1"}, {"junk", "0"}, {"+10000:00", "0"}}) {
        EXPECT_EQ(f.Xml(XmlBench::Doc("SetMsgLimit",
                                      std::string("<Type>2</Type><Time>") + time + "</Time>")),
                  std::string("<PageResult Name=\"SetMsgLimit\">") + answer + "</PageResult>")
            << time;
    }
    // Version table of the client program.
    // Deactivated: Send answers nothing; SetShift, SetBarring and Exit act,
    // and SetShift and Exit answer no "1".
    (void)f.engine->Activate(false);
    // While deactivated, Send and Sign return an empty string, not even an empty result element.
    // SetShift, SetBarring and Exit still answer with one.
    EXPECT_EQ(f.Xml(XmlBench::Doc("Send", "<Target>Anna</Target><MessageText>a</MessageText>")),
              "");
    EXPECT_EQ(f.Xml(XmlBench::Doc("Sign", "<Code>1</Code>")), "");
    EXPECT_EQ(f.Xml(XmlBench::Doc("SetShift", "<Shift>3</Shift>")),
              "<PageResult Name=\"SetShift\"/>");
    // The shift did change, although the reply above carries no "1".
    EXPECT_EQ(f.engine->GetCurrentShift(), 3);
    EXPECT_EQ(f.Xml(XmlBench::Doc("Exit")), "<PageResult Name=\"Exit\"/>");
    EXPECT_EQ(f.Xml(XmlBench::Doc("SetBarring", "<Active>0</Active>")),
              "<PageResult Name=\"SetBarring\"/>");
    // The single entry shows that Exit was carried out once in spite of its empty result.
    EXPECT_EQ(f.application.endings, std::vector<int>{1});
    // Not a command document: nothing.
    EXPECT_EQ(f.Xml("<pagecmd Name=\"Check\"/>"), "");
    // Here the root element is never closed, so the text is not well-formed XML. The document
    // before it is well formed, but its root name differs in case.
    EXPECT_EQ(f.Xml("<PageCmd Name=\"Check\">"), "");
}

TEST(XmlCommands, SignWithAResultOutsideTheAnswersAcknowledges) {
    XmlBench f;
    // Builds two calls that wait for an acknowledgement and differ only in their job and client
    // ids. Any difference in how they end up then comes from the Sign document alone.
    for (const char* clientId : {"K1", "K2"}) {
        CPageCall* call = f.AddActiveCall(kCallWaitingForSign, 1, COleDateTime::GetCurrentTime());
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_providerType = kOfflineType;
        receiver.m_signSteps = "%";
        call->SetReceiver(&receiver);
        // Differs from the code 999 used below, so a Sign by that code cannot hit either call.
        call->m_signCode = "23";
        call->m_successSent = 1;
        call->m_jobId = std::string("J") + clientId;
        call->m_clientId = clientId;
    }
    // Index 0 is K1 and index 1 is K2, as they were added. The counted pointers are taken before
    // the first Sign, so both calls stay alive for the checks even if signing takes one out of the
    // active list.
    const CCountedObjectPtr<CPageCall> first = f.engine->GetActiveCalls().GetAt(0);
    const CCountedObjectPtr<CPageCall> second = f.engine->GetActiveCalls().GetAt(1);
    EXPECT_EQ(f.Xml(XmlBench::Doc("Sign", "<ClientId>K1</ClientId><Result>7</Result>")),
              "<PageResult Name=\"Sign\">1</PageResult>");
    EXPECT_TRUE(first->IsFullySigned());
    // With "Code" the keys count for nothing.
    EXPECT_EQ(f.Xml(XmlBench::Doc("Sign", "<Code>999</Code><ClientId>K2</ClientId>")),
              "<PageResult Name=\"Sign\">0</PageResult>");
    // K2 would have matched by client id. That it is still unsigned shows there is no fallback to
    // the keys when the code finds nothing.
    EXPECT_FALSE(second->IsFullySigned());
}

TEST(XmlCommands, WriteDumpAnswersTheReportsNameWithoutItsFolder) {
    XmlBench f;
    CXmlDocument reply(f.Xml(XmlBench::Doc("WriteDump")));
    const std::string name = reply.GetRootText();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    // The reply gives only the file name, so the folder has to be added to reach the report.
    const std::string path = platform::GetCrashReportFolder() + "/" + name;
    // Does two jobs: it removes the report that the command really wrote, and its result 0 proves
    // that the file was there under the answered name.
    EXPECT_EQ(::unlink(path.c_str()), 0) << path;
}

TEST(XmlCommands, ClientVersionsAndCompanionCheckIns) {
    // An empty minimum asks for no version, and an empty notice means that none is expected. The
    // third row pins how parts compare: 3.2.1050 counts as older than 3.2.106, because by
    // characters "1050" sorts before "106", although 1050 is the larger number.
    const struct {
        const char* version;
        const char* minimum;
        const char* notice;
    } cases[] = {
        {"4.0.0", "3.1.0", ""},
        {"3.0.9", "3.1.0", "Delvisk Version is 3.0.9, minimum required is 3.1.0"},
        {"3.2.1050", "3.2.106", "Delvisk Version is 3.2.1050, minimum required is 3.2.106"},
        {"1.0", "", ""},
    };
    // Every row gets its own engine, so a notice left in the event queue by one version cannot
    // count for the next.
    for (const auto& c : cases) {
        XmlBench f;
        (void)f.settings.WriteString("Settings", "MinClientVersion", c.minimum);
        TcpTestClient client;
        ASSERT_NO_FATAL_FAILURE(f.StartWithClient(client));
        auto reply = [&](const std::string& text) { return f.Reply(client, text); };
        ASSERT_TRUE(reply("").has_value()); // the greeting check
        const auto answer =
            reply(std::string("<PageCmd Name=\"Check\" App=\"Delvisk ") + c.version + "\"/>");
        ASSERT_TRUE(answer.has_value()) << c.version;
        bool noticed = false;
        // Other events may be queued ahead of the notice, so up to 20 are taken out and dropped
        // until it turns up. An empty queue ends the search early, since the Check has already
        // been answered by then.
        for (int i = 0; i < 20 && !noticed; ++i) {
            if (f.engine->GetEventQueue().GetCount() == 0) {
                break;
            }
            const CPageEngineEvent event = f.engine->GetEventQueue().Pop();
            CXmlDocument posted(event.XmlText);
            noticed = posted.GetElementText("CallId") == "SYSTEM" &&
                      posted.GetElementText("MessageText") == c.notice;
        }
        EXPECT_EQ(noticed, c.notice[0] != '\0') << c.version;
        f.engine->Stop();
    }
}

TEST(XmlCommands, RedundancyTurnsTheClientsNotificationsOffAndOn) {
    XmlBench f;
    TcpTestClient client;
    ASSERT_NO_FATAL_FAILURE(f.StartWithClient(client));
    auto reply = [&](const std::string& text) { return f.Reply(client, text); };
    ASSERT_TRUE(reply("").has_value()); // the greeting check
    // Each step starts from the state the previous one left, so the order matters. Only "1" and
    // "0" switch; an empty or missing attribute keeps the state, which is tried once after
    // switching off and once after switching on.
    const struct {
        const char* attribute;
        bool notified;
    } steps[] = {
        {" Redundancy=\"1\"", false}, {" Redundancy=\"\"", false}, {"", false},
        {" Redundancy=\"0\"", true},  {" Redundancy=\"\"", true},
    };
    for (const auto& step : steps) {
        const auto answer = reply(std::string("<PageCmd Name=\"Check\"") + step.attribute + "/>");
        ASSERT_TRUE(answer.has_value()) << step.attribute;
        // The Check itself is answered in every state: the attribute affects notifications, not
        // replies.
        EXPECT_EQ(answer->rfind("<PageResult Name=\"Check\">", 0), 0U) << *answer;
        f.engine->GetSocketServer().Broadcast("[Probe()]", "<PageEvent Type=\"Probe\"/>");
        // A notification that should come gets a long limit and returns as soon as it arrives. One
        // that should not come always uses up the whole wait, so that limit is kept short.
        const auto event = client.ReadLine(step.notified ? 5000 : 200);
        EXPECT_EQ(event.has_value(), step.notified) << step.attribute;
    }
    f.engine->Stop();
}

TEST(XmlCommands, ChangingCommandsWithoutTheirRightChangeNothing) {
    XmlBench f;
    NoRights rights;
    f.engine->SetCommandRights(&rights);
    // Writes the file once in the writer's own form before it is read. Otherwise a later save of
    // unchanged targets could alter the text and look like a change made by a refused command.
    ASSERT_TRUE(f.writer.SaveTargets());
    const std::string before = ReadWhole(f.folder.Path("moltrane.ini"));
    const int jobs = f.engine->GetJobArray().GetCount();
    // Refusals come in two forms: commands that otherwise answer a count or a success flag mostly
    // return 0, the others an empty result. SetShift and Exit belong to the empty ones, although
    // they answer "1" when they run.
    const struct {
        const char* document;
        const char* reply;
    } cases[] = {
        {"<PageCmd Name=\"SetTarget\"><Name>Otto</Name><Type>7</Type></PageCmd>",
         "<PageResult Name=\"SetTarget\"/>"},
        {"<PageCmd Name=\"SetTarget\"><Name>Pump</Name></PageCmd>",
         "<PageResult Name=\"SetTarget\"/>"},
        {"<PageCmd Name=\"GetTarget\"><Name>Pump</Name></PageCmd>",
         "<PageResult Name=\"GetTarget\"/>"},
        {"<PageCmd Name=\"GetTargets\"/>", "<PageResult Name=\"GetTargets\"/>"},
        {"<PageCmd Name=\"ActivateTarget\"><Name>Anna</Name><Activate>0</Activate></PageCmd>",
         "<PageResult Name=\"ActivateTarget\"/>"},
        {"<PageCmd Name=\"Send\"><Target>Anna</Target></PageCmd>", "<PageResult Name=\"Send\"/>"},
        {"<PageCmd Name=\"Sign\"><Code>1</Code></PageCmd>",
         "<PageResult Name=\"Sign\">0</PageResult>"},
        {"<PageCmd Name=\"Abort\"><CallId>x</CallId></PageCmd>",
         "<PageResult Name=\"Abort\">0</PageResult>"},
        {"<PageCmd Name=\"Gone\"><CallId>x</CallId></PageCmd>",
         "<PageResult Name=\"Gone\">0</PageResult>"},
        {"<PageCmd Name=\"OptionDone\"><CallId>x</CallId></PageCmd>",
         "<PageResult Name=\"OptionDone\">0</PageResult>"},
        {"<PageCmd Name=\"CallDetails\"><CallId>x</CallId></PageCmd>",
         "<PageResult Name=\"CallDetails\"/>"},
        {"<PageCmd Name=\"GetCallList\"/>", "<PageResult Name=\"GetCallList\"/>"},
        {"<PageCmd Name=\"SetBarring\"><Active>1</Active></PageCmd>",
         "<PageResult Name=\"SetBarring\"/>"},
        {"<PageCmd Name=\"SetMsgLimit\"><Type>2</Type><Time>+1:00</Time></PageCmd>",
         "<PageResult Name=\"SetMsgLimit\">0</PageResult>"},
        {"<PageCmd Name=\"WriteDump\"/>", "<PageResult Name=\"WriteDump\"/>"},
        {"<PageCmd Name=\"Exit\"/>", "<PageResult Name=\"Exit\"/>"},
        {"<PageCmd Name=\"SetShift\"><Shift>4</Shift></PageCmd>",
         "<PageResult Name=\"SetShift\"/>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.Xml(c.document), c.reply) << c.document;
    }
    // Comparing the whole file also catches a change to any other setting, not only to the
    // targets.
    EXPECT_EQ(ReadWhole(f.folder.Path("moltrane.ini")), before);
    EXPECT_EQ(f.engine->GetJobArray().GetCount(), jobs);
    // From here on each check belongs to one refused document: ActivateTarget would have switched
    // Anna off, Exit would have left an ending, SetShift would have set 4 and SetBarring would
    // have turned barring on.
    EXPECT_TRUE(f.anna->m_active);
    EXPECT_TRUE(f.application.endings.empty());
    EXPECT_EQ(f.engine->GetCurrentShift(), 0);
    EXPECT_EQ(f.engine->GetDdeItem("System", "BarringActive"), "0");
    // Exactly one of the documents above may ask for the Password right. The count becomes 2 if
    // another command starts to need it, and 0 if the one that does is changed to a different
    // right.
    EXPECT_EQ(std::count(rights.asked.begin(), rights.asked.end(), CommandRight::Password), 1);
}

// Records which commands reached the rights object, that is, ran.
class RecordingPasswordRights : public ICommandRights {
public:
    // Takes its own copy of the password, so the caller must have set it up completely before
    // constructing this object.
    explicit RecordingPasswordRights(CPassword password) : m_rights(std::move(password)) {}
    bool MayRun(const CommandCaller& caller, const std::string& command,
                CommandRight right) override {
        // Noted before the inner object decides and whatever it answers. An entry therefore shows
        // that the document got past the command password, not that the right was granted.
        ran.push_back(command);
        return m_rights.MayRun(caller, command, right);
    }
    std::vector<std::string> ran;

private:
    CPasswordCommandRights m_rights;
};

// The password test goes through this list, so a new command is only covered there once its name
// is added here.
constexpr const char* kAllCommands[] = {"Check",
                                        "Info",
                                        "CallDetails",
                                        "GetStateDescriptions",
                                        "GetResultDescriptions",
                                        "GetPriorityDescriptions",
                                        "GetTypeDescriptions",
                                        "GetTypeInfo",
                                        "GetTargetNames",
                                        "GetTarget",
                                        "SetTarget",
                                        "GetTargets",
                                        "GetMessages",
                                        "GetLineStates",
                                        "Send",
                                        "Sign",
                                        "Abort",
                                        "Gone",
                                        "OptionDone",
                                        "GetCallList",
                                        "GetBarring",
                                        "SetBarring",
                                        "GetSysValue",
                                        "ActivateTarget",
                                        "WriteDump",
                                        "GetFailures",
                                        "SetMsgLimit",
                                        "Exit",
                                        "SetShift"};

TEST(XmlCommands, CommandPasswordInTheRootOverTcp) {
    // The second round has no password set. Every document must then run, even one that carries a
    // wrong password.
    for (const bool passwordSet : {true, false}) {
        // Declared before the bench, so it exists before the engine does and is destroyed after
        // it.
        ProcessTraceViewer viewer;
        XmlBench f;
        CPassword password;
        if (passwordSet) {
            // The same password goes to two places: into the object that the rights check uses,
            // and into the command handler that examines the root attribute.
            ASSERT_TRUE(password.SetPassword("s3cret"));
            password.SetProtectionMask(0xFFFFFFFF);
            ASSERT_TRUE(f.engine->GetCommandHandler().SetPassword("s3cret"));
        }
        RecordingPasswordRights rights(password);
        f.engine->SetCommandRights(&rights);
        // The log has to be on for the checks at the end, which look for the password in the
        // entries it produces.
        f.engine->GetCommandHandler().SetLogCommands(true);
        (void)f.settings.WriteInt("Settings", "LogCommands", 1);
        TcpTestClient client;
        ASSERT_NO_FATAL_FAILURE(f.StartWithClient(client));
        // Notifications come between the replies.
        auto reply = [&](const std::string& text) {
            // A reply that never comes turns into a visible text that is not empty. It then fails
            // the comparisons below instead of passing for the empty line that means a refusal.
            return f.Reply(client, text, true).value_or("<no reply>");
        };
        (void)reply(""); // the greeting check
        // The bracket forms beside them behave as before.
        const std::string check = reply("s3cret@[check()]");
        EXPECT_EQ(check.rfind("Moltrane ", 0), 0U) << check;
        // A refused bracket command is answered with an empty line, so `empty()` has to be true
        // exactly when a password is set.
        EXPECT_EQ(reply("[check()]").empty(), passwordSet);
        EXPECT_EQ(reply("wrongpw@[check()]").empty(), passwordSet);
        for (const char* name : kAllCommands) {
            // Harmless parameters: nothing ends the server or writes a dump file.
            const std::string body =
                std::string(name) == "Exit" || std::string(name) == "WriteDump" ? "<Nothing/>" : "";
            // The same refusal is expected for a missing and for a wrong password, so the reply
            // does not tell which of the two it was.
            const std::string refused = BuildRefusedXmlReply(name);
            for (const char* attribute : {"", " Password=\"wrongpw\"", " Password=\"s3cret\""}) {
                // With a password set, only the third attribute lets the command through; without
                // one, all three do.
                const bool runs =
                    !passwordSet || std::string(attribute).find("s3cret") != std::string::npos;
                if (std::string(name) == "WriteDump" && runs) {
                    continue; // would write a report of this test process
                }
                // Cleared before each document, so the size checked below counts this document's
                // requests alone.
                rights.ran.clear();
                const std::string answer = reply(std::string("<PageCmd Name=\"") + name + "\"" +
                                                 attribute + ">" + body + "</PageCmd>");
                // A command that runs asks for its right exactly once. A refused one must not
                // reach the rights object at all, so the password has to be checked first.
                EXPECT_EQ(rights.ran.size(), runs ? 1U : 0U) << name << attribute;
                if (!runs) {
                    EXPECT_EQ(answer, refused) << name << attribute;
                }
                // Holds for accepted and refused documents alike: no reply may repeat the password
                // it was sent.
                EXPECT_EQ(answer.find("s3cret"), std::string::npos) << name;
            }
        }
        // The engine is stopped before the traces and the done calls are searched.
        f.engine->Stop();
        // No trace line, call-log entry or command-log entry holds a value.
        (void)viewer.Viewer().WaitForRecords(1, std::chrono::milliseconds(200));
        for (const std::string& text : viewer.Texts()) {
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
            EXPECT_EQ(text.find("wrongpw"), std::string::npos) << text;
        }
        // Counts the entries that come from the command log. The text checks in the loop would
        // also succeed on an empty list, so the count has to prove that there was something to
        // search.
        int commandLogs = 0;
        for (int i = 0; i < f.engine->GetDoneCalls().GetCount(); ++i) {
            const CCountedObjectPtr<CPageCall> entry = f.engine->GetDoneCalls().GetAt(i);
            commandLogs += entry->m_serviceCallId == "<CommandLog>" ? 1 : 0;
            // Applies to every done call, not only to command-log entries, because the message
            // sent by the Send document may leave one as well.
            EXPECT_EQ(entry->m_messageText.find("s3cret"), std::string::npos);
            EXPECT_EQ(entry->m_messageText.find("wrongpw"), std::string::npos);
        }
        EXPECT_GT(commandLogs, 0);
    }
}
} // namespace
