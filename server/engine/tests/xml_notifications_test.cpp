// The XML form of the bracket notifications, compared as trees by Python's
// XML parser, and the way it reaches an XML client of the TCP server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/shell_output.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/xml/xml_document.h"

namespace {

using engine_test::SubmissionBench;

// Python compares each pair of documents as trees (tag, attributes, text,
// children in any order) and prints the rows that differ.
std::string CompareAsTrees(const std::string& folder,
                           const std::vector<std::pair<std::string, std::string>>& rows) {
    // The table goes through a file, one row per line with a tab between the two documents.
    // Neither document may therefore hold a raw tab or line break, because the script's split
    // would then no longer give two halves.
    const std::string file = folder + "/rows.txt";
    {
        // The inner block closes the stream, which puts the buffered rows on disk before Python
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        for (const auto& [actual, expected] : rows) {
            out << actual << '\t' << expected << '\n';
        }
    }
    const std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // An empty half becomes None in t(), so an expected "" matches only an empty result and never
    // a document. The [:-1] drops the empty piece behind the last line break, and sorting the
    // children makes their order irrelevant. The closing "rows" line shows that the script reached
    // the end of the table.
    const std::string command =
        python +
        " -c \"import sys, xml.etree.ElementTree as E\n"
        "def c(e): return (e.tag, sorted(e.attrib.items()), e.text or '', sorted(c(k) for k in "
        "e))\n"
        "def t(x): return c(E.fromstring(x)) if x else None\n"
        "for n, line in enumerate(open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]):\n"
        "    a, e = line.split('\\t')\n"
        "    if t(a) != t(e): print(n, repr(a), '!=', repr(e))\n"
        "print('rows', n + 1)\" " +
        file + " 2>&1";
    // Since 2>&1 is part of the command, a parse error in a document appears as a Python traceback
    // in the returned text and fails the comparison there.
    return ShellOutput(command);
}

TEST(XmlNotifications, EveryKindAsATree) {
    SubmissionBench bench;
    CPageCall* call = bench.AddActiveCall(kCallOnLine, 0, COleDateTime::GetCurrentTime());
    // The CallStart row passes "J1." with this call's real id and expects J7, which shows that the
    // job id is taken from the call found and not from the text.
    call->m_jobId = "J7";
    call->m_groupName = "Night";
    // The CallSigned row expects this 1 as its ResultCode, whereas the CallDone rows expect the
    // code given in their own argument, 0 or 16.
    call->m_result.Set(1, "");
    const std::string id = call->GetCallId();
    const std::string receiver = call->GetReceiverFullName();
    // With an empty name the expected Receiver elements below would be empty as well and would
    // prove nothing, so the test stops here.
    ASSERT_FALSE(receiver.empty());

    // Left the bracket text, right the document it must become; "" on the right means that no XML
    // is made. That covers plain "1" and "0", a name without parentheses and a text with a blank
    // after the closing bracket. Surplus arguments are dropped, and names are case-sensitive:
    // "callstart" yields an event without children.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"[ConfigChanged(R)]", "<PageEvent Type='ConfigChanged'><Type>R</Type></PageEvent>"},
        {"[SystemState(A,,,0,Activated)]",
         "<PageEvent Type='SystemState'><Type>A</Type><Failure/><Line/><ResultCode>0</ResultCode>"
         "<ResultInfo>Activated</ResultInfo></PageEvent>"},
        {"[IncommingCall(2, \"0301234\" ,0405678)]",
         "<PageEvent Type='IncommingCall'><Line>2</Line><CallingNumber>0301234</CallingNumber>"
         "<CalledNumber>0405678</CalledNumber></PageEvent>"},
        {"[SystemState(\"A,B\",x,y,z,w,surplus)]",
         "<PageEvent Type='SystemState'><Type>A,B</Type><Failure>x</Failure><Line>y</Line>"
         "<ResultCode>z</ResultCode><ResultInfo>w</ResultInfo></PageEvent>"},
        {"[sign(123)]", "<PageEvent Type='sign'/>"},
        {"[Terminate()]", "<PageEvent Type='Terminate'/>"},
        {"[callstart(\"J7." + id + "\",\"C\")]", "<PageEvent Type='callstart'/>"},
        {"1", ""},
        {"0", ""},
        {"[ConfigChanged]", ""},
        {"[ConfigChanged(R)] ", ""},
        // The call lists win over the arguments.
        {"[CallStart(\"J1." + id + "\",\"Cli\")]",
         "<PageEvent Type='CallStart'><CallId>J7</CallId><CallSubId>" + id +
             "</CallSubId><ClientId>Cli</ClientId><Receiver>" + receiver +
             "</Receiver></PageEvent>"},
        {"[CallStart(\"J1.unknown\",\"Cli\")]",
         "<PageEvent Type='CallStart'><CallId>J1</CallId><CallSubId>unknown</CallSubId>"
         "<ClientId>Cli</ClientId></PageEvent>"},
        {"[CallDone(\"J7." + id + "\",\"Cli\",0)]",
         "<PageEvent Type='CallDone'><CallId>J7</CallId><CallSubId>" + id +
             "</CallSubId><ClientId>Cli</ClientId><ResultCode>0</ResultCode>"
             "<CurrentState>1</CurrentState><Receiver>" +
             receiver + "</Receiver></PageEvent>"},
        // Found by its job only: the argument's call id and the group name.
        {"[CallDone(\"J7.gone\",\"Cli\",16)]",
         "<PageEvent Type='CallDone'><CallId>J7</CallId><CallSubId>gone</CallSubId>"
         "<ClientId>Cli</ClientId><ResultCode>16</ResultCode><CurrentState>1</CurrentState>"
         "<Receiver>Night</Receiver></PageEvent>"},
        {"[CallDone(\"J8.gone\",\"Cli\",16)]",
         "<PageEvent Type='CallDone'><CallId>J8</CallId><CallSubId>gone</CallSubId>"
         "<ClientId>Cli</ClientId><ResultCode>16</ResultCode></PageEvent>"},
        {"[CallSigned(\"5\",\"J7." + id + "\",\"Cli\")]",
         "<PageEvent Type='CallSigned'><SignCode>5</SignCode><CallId>J7</CallId><CallSubId>" + id +
             "</CallSubId><ClientId>Cli</ClientId><CurrentState>9</CurrentState>"
             "<ResultCode>1</ResultCode><Receiver>" +
             receiver + "</Receiver></PageEvent>"},
        {"[CallProcessDone(\"5\",\"J7.x\",\"Cli\")]",
         "<PageEvent Type='CallProcessDone'><SignCode>5</SignCode><CallId>J7</CallId>"
         "<CallSubId>x</CallSubId><ClientId>Cli</ClientId></PageEvent>"},
    };
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [text, expected] : table) {
        rows.emplace_back(bench.engine->BuildXmlNotification(text), expected);
    }
    // With no differing row the script prints its count alone, so the 18 rows of the table must
    // give exactly "rows 18" and a line break.
    EXPECT_EQ(CompareAsTrees(bench.folder.Path(""), rows),
              "rows " + std::to_string(rows.size()) + "\n");
    EXPECT_EQ(call->m_state, kCallOnLine); // the state came from a copy
}

TEST(XmlNotifications, AnXmlClientGetsEachNotificationAsOneLine) {
    SubmissionBench bench;
    // The port comes from the bench's own settings, the same place the started engine is
    // configured from.
    const std::uint16_t port =
        static_cast<std::uint16_t>(bench.settings.GetInt("Settings", "SocketPort", 0));
    ASSERT_TRUE(bench.engine->Start());
    bench.engine->SetStartupComplete();
    (void)bench.engine->GetCommandQueue().DoCommandHandling();
    engine_test::TcpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    // One deadline for both uses of turnUntilLine: the greeting and the reply together have ten
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Commands are handled on the test's own thread, so waiting for a line has to alternate with
    // turning the command queue. Each read waits only briefly, so that the queue gets its next
    // turn soon; nullopt means that the deadline passed.
    auto turnUntilLine = [&]() -> std::optional<std::string> {
        while (std::chrono::steady_clock::now() < deadline) {
            (void)bench.engine->GetCommandQueue().DoCommandHandling();
            if (auto line = client.ReadLine(20)) {
                return line;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(turnUntilLine().has_value()); // the greeting
    // The document carries no Name attribute, so ExecuteXmlCommand matches no command and answers
    // with a bare PageResult. For this test it only matters that the client has sent XML.
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    ASSERT_TRUE(turnUntilLine().has_value()); // its reply; the client speaks XML now

    // The argument holds a CR LF and the characters XML reserves. A raw line break would split the
    // notification in two for a client that reads by lines, so it must arrive escaped and still
    // parse back to the same text.
    bench.engine->Notify("[ConfigChanged(R\r\nS & <T>)]");
    bench.engine->Notify("[SystemState(A,,,0,Activated)]");
    // These reads do not turn the command queue: both notifications must reach the client without
    // it, and in the order they were made.
    const std::optional<std::string> first = client.ReadLine();
    const std::optional<std::string> second = client.ReadLine();
    ASSERT_TRUE(first && second);
    CXmlDocument config(*first);
    EXPECT_EQ(config.GetAttribute("", "Type"), "ConfigChanged") << *first;
    EXPECT_EQ(config.GetElementText("Type"), "R\r\nS & <T>");
    CXmlDocument state(*second);
    EXPECT_EQ(state.GetElementText("ResultInfo"), "Activated") << *second;
    bench.engine->Stop();
}

} // namespace
