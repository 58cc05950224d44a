// The ascom OAP provider against scripted OAP servers on loopback (a
// primary on 127.0.0.1 and a secondary on 127.0.0.2, the same port): the
// connection table, the choice of the server system and side, the request
// documents as xmllint and a tree see them, the statuses that finish the
// waiting calls, and the connections that fail or misbehave. The rig's
// clock moves only where a test moves it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/tests/support/shell_output.h"
#include "platform/text_encoding.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/oap/service_provider_ascom_oap.h"
#include "server/providers/oap/tests/support/oap_call_list.h"
#include "server/providers/oap/tests/support/oap_server_standin.h"
#include "server/xml/xml_document.h"

namespace {

using oap_test::OapCallList;
using oap_test::OapServerStandIn;
using provider_test::RigClock;

// Drive gives this when the provider does not finish in time. It is far from the results the tests
// expect and from the -1 by which MapStatus leaves a call waiting.
constexpr std::int32_t kNotFinished = -9999;

// Takes the options by value, so the additions go to a copy and the caller's list can be used
// again. Start uses it to put the secondary on the primary's port.
std::vector<std::string> With(std::vector<std::string> options, const std::string& host,
                              std::uint16_t port) {
    options.push_back("--host");
    options.push_back(host);
    options.push_back("--port");
    options.push_back(std::to_string(port));
    return options;
}

// The element names below `node` in document order, each with its path.
void Shape(const CXmlNode& node, const std::string& path, std::vector<std::string>& out) {
    CXmlMessageElementArray children;
    (void)node.GetChildNodes("", children);
    for (const CXmlNode& child : children) {
        // Names that begin with "#" are those the DOM gives to nodes that are no elements, such as
        // text. Skipping them leaves only the elements in the shape.
        if (child.GetName().starts_with("#")) {
            continue;
        }
        // The parent goes in before its children, which makes the list document order:
        // "Body/ManualAckStatus" comes directly before "Body/ManualAckStatus/Mode".
        out.push_back(path + child.GetName());
        Shape(child, path + child.GetName() + "/", out);
    }
}

// The request without its declaration, its ISO-8859-1 bytes as UTF-8, as
// the document classes read it.
CXmlDocument Tree(const std::string& bytes) {
    std::string utf8;
    // Starting at the root tag drops the declaration, which names ISO-8859-1 and would be wrong
    // for the UTF-8 text built here. Without a root tag, find returns npos, the loop does not run
    // and the text stays empty.
    for (std::size_t i = bytes.find("<OAP-request"); i < bytes.size(); ++i) {
        // A Latin-1 byte is its own code point, so byte E9 becomes the two bytes C3 A9. Without
        // the cast, a byte above 7F could turn negative where char is signed.
        platform::AppendUtf8(utf8, static_cast<unsigned char>(bytes[i]));
    }
    CXmlDocument document;
    EXPECT_TRUE(document.LoadXml(utf8)) << bytes;
    return document;
}

// Plays both roles of the engine: `resident` owns the table's life and reads the responses, while
// the providers in Deliver act as the line automata's instances. The two sides meet only in the
// process-wide state and in the calls. A test that needs servers runs Start first, then Activate,
// then Deliver.
class AscomOAPProvider : public ::testing::Test {
protected:
    void SetUp() override { resident.Initialize(); }
    // The table belongs to the process, not to the fixture, so it must be emptied here or the next
    // test would inherit it. This also runs before the members go, so the connections are closed
    // while the servers still exist.
    void TearDown() override { resident.Deactivate(); }

    // Primary and secondary servers with their options (the secondary's
    // by default the primary's).
    void Start(const std::vector<std::string>& primaryOptions) {
        Start(primaryOptions, primaryOptions);
    }
    void Start(const std::vector<std::string>& primaryOptions,
               const std::vector<std::string>& secondaryOptions) {
        // The primary must come first: there is a single "Port" setting for both sides, so the
        // secondary has to listen on the port that the primary got, on its own loopback address.
        primary = std::make_unique<OapServerStandIn>(primaryOptions);
        ASSERT_NE(primary->Port(), 0);
        secondary = std::make_unique<OapServerStandIn>(
            With(secondaryOptions, "127.0.0.2", primary->Port()));
        ASSERT_NE(secondary->Port(), 0);
        port = primary->Port();
    }
    void Activate(const std::string& server1 = "127.0.0.1",
                  const std::string& server2 = "127.0.0.2") {
        // The settings must be in place before resident.Activate, which builds the table from
        // them. Tests that never connect skip Start and leave the port at 0.
        rig.SetSetting("ascom OAP", "Port", std::to_string(port));
        rig.SetSetting("ascom OAP", "Server1", server1);
        rig.SetSetting("ascom OAP", "Server2", server2);
        resident.Activate();
    }
    // Runs the provider until it finishes, polling the resident instance
    // as the engine turn does; `waiting` runs at every step.
    std::int32_t Drive(CServiceProviderAscomOAP& provider,
                       const std::function<void()>& waiting = {}) {
        // Real time, not the rig's clock: that one stands still unless a test moves it, so a limit
        // based on it might never be reached.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // Polling comes before Run, so a response read in this turn can finish the call that
            // the provider then looks at. Both run on this thread, as the shared table requires.
            resident.Poll();
            if (provider.Run()) {
                return provider.GetResult();
            }
            if (waiting) {
                waiting();
            }
            // Gives the connections' workers and the scripted servers time to get on between two
            // turns.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return kNotFinished;
    }
    // Check, connect, send, disconnect, as the line automaton does.
    std::int32_t Deliver(CServiceProviderAscomOAP& provider, CPageCall& call,
                         const std::function<void()>& waiting = {}) {
        // A refused call already has its result, so nothing is connected or sent.
        if (!provider.CheckCall(call)) {
            return provider.GetResult();
        }
        provider.ConnectToService();
        const std::int32_t connected = Drive(provider);
        // Reached when neither side could be connected: the request is never sent and the
        // connect's result becomes the delivery's.
        if (connected != 0) {
            return connected;
        }
        provider.SendCall(call);
        // The result is taken before the disconnect, so that the return value is the one the send
        // ended with.
        const std::int32_t result = Drive(provider, waiting);
        provider.DisconnectFromService();
        EXPECT_FALSE(provider.IsConnected());
        return result;
    }
    // Uses a new provider for each call and destroys it on return. Afterwards a test can look only
    // at the call, the servers and the shared state; tests that check the side pass in their own
    // provider.
    std::int32_t Deliver(CPageCall& call, const std::function<void()>& waiting = {}) {
        CServiceProviderAscomOAP provider;
        return Deliver(provider, call, waiting);
    }

    // Declared first and therefore destroyed last, so the rig outlives the calls and the resident
    // provider.
    provider_test::ProviderLineRig rig;
    OapCallList calls;
    CServiceProviderAscomOAP resident;
    std::unique_ptr<OapServerStandIn> primary;
    std::unique_ptr<OapServerStandIn> secondary;
    std::uint16_t port = 0;
};

TEST_F(AscomOAPProvider, TheTypeRunsWithTheEngine) {
    CServiceProviderInfoArray registry;
    registry.Add(115, RUNTIME_CLASS(CServiceProviderAscomOAP));
    EXPECT_TRUE(registry.HasCapability(115, kCapabilityRunsWithEngine));
    // 4 for running with the engine plus 1 for the group result notices.
    EXPECT_EQ(resident.GetCapabilities(), 5u);
    EXPECT_EQ(registry.GetLineKindMask(115), kLineKindNone);
    EXPECT_EQ(resident.GetName(), "ascom OAP");
    EXPECT_EQ(resident.GetDisplayName(), "ascom OAP");
    EXPECT_EQ(resident.GetDefaultAccessNumber().GetNumber(), "-");
}

TEST_F(AscomOAPProvider, ActivateSharesConnectionsAndFillsTheSecondSide) {
    // Two systems on side 1 but only one on side 2. The host names are just text here, as nothing
    // in this test connects.
    Activate("a; b", "c");
    AscomOAPShared& shared = GetAscomOAPShared();
    ASSERT_EQ(shared.connections.GetSize(), 3);
    EXPECT_EQ(shared.connections.GetAt(0)->GetHost(), "a");
    EXPECT_EQ(shared.connections.GetAt(1)->GetHost(), "b");
    EXPECT_EQ(shared.connections.GetAt(2)->GetHost(), "c");
    EXPECT_EQ(shared.servers[0], (std::vector<int>{0, 1}));
    // System 1 has its own secondary, "c" at index 2. System 2 has none, so its entry repeats
    // index 1, the primary "b", and both sides lead to the same connection.
    EXPECT_EQ(shared.servers[1], (std::vector<int>{2, 1}));
    // The reference taken above is used again after this: the lists are emptied in place.
    resident.Deactivate();
    EXPECT_TRUE(shared.connections.IsEmpty());
    EXPECT_TRUE(shared.servers[0].empty());
    EXPECT_TRUE(shared.servers[1].empty());
}

TEST_F(AscomOAPProvider, TheAddressChoosesTheServerSystemAndTheDestination) {
    Activate("a;b;c", "");
    struct Case {
        const char* address;
        const char* ascom; // the attribute, none when null
        bool accepted;
        int server;
        const char* destination;
    };
    // The number before the colon counts from 1 and the index from 0, so "2:4711" gives index 1.
    // Zero names no system, so "0:4711" stays whole as the destination on the first one. The
    // attribute wins over the prefix, which is still cut off: "1:4711" with "3" gives index 2 and
    // "4711". It may also be hexadecimal, as "0x2" shows. Number 4 is refused because only three
    // systems are configured.
    const Case cases[] = {
        {"2:4711", nullptr, true, 1, "4711"},   {"2 : 47 11", nullptr, true, 1, "4711"},
        {"0:4711", nullptr, true, 0, "0:4711"}, {"1:4711", "3", true, 2, "4711"},
        {"4711", "0x2", true, 1, "4711"},       {"4:4711", nullptr, false, 3, "4711"},
        {"1:4711", "4", false, 3, "4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CCountedObjectPtr<CPageCall> call = calls.AddCall(c.address, "text");
        if (c.ascom != nullptr) {
            call->m_attributes.SetAt("ASCOM", c.ascom);
        }
        CServiceProviderAscomOAP provider;
        EXPECT_EQ(provider.CheckCall(*call), c.accepted);
        EXPECT_EQ(provider.GetServerIndex(), c.server);
        EXPECT_EQ(provider.GetDestination(), c.destination);
        // The index is already set to 3 when the call is refused, while the error text shows the
        // number as the user counts it, 4.
        if (!c.accepted) {
            EXPECT_EQ(provider.GetResult(), kResultBadConfiguration);
            EXPECT_EQ(provider.GetErrorText(), "Server number (4) not available");
        }
    }
    CCountedObjectPtr<CPageCall> empty = calls.AddCall("", "text");
    CServiceProviderAscomOAP provider;
    EXPECT_FALSE(provider.CheckCall(*empty));
    EXPECT_EQ(provider.GetResult(), kResultRecipientUnknown);
}

TEST_F(AscomOAPProvider, ARequestIsValidXmlInThePartsOrderAndItsStatusFinishesTheCall) {
    // Two statuses as Type:Code pairs. The first, 1:200, leaves the call waiting, and the second,
    // 3:200, finishes it.
    Start({"--statuses", "1:200+3:200"});
    Activate();
    CCountedObjectPtr<CPageCall> call =
        calls.AddCall("1:4711", "Alarm <Halle> & \xC3\xA9\xE2\x82\xAC", 1);
    EXPECT_EQ(Deliver(*call), kResultOk);
    // Delivered: the receiver's acknowledgement is what it waits for now.
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
    EXPECT_EQ(call->m_result.GetCode(), 0);
    EXPECT_EQ(call->m_result.GetInfoText(), "");

    const auto requests = primary->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The message mixes three kinds of characters: markup that must be escaped, \xC3\xA9, which
    // Latin-1 has as E9, and the euro sign, which it lacks. The last is U+20AC, decimal 8364,
    // hence the reference expected below.
    const std::string& bytes = requests[0].bytes;
    EXPECT_TRUE(
        bytes.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<OAP-request"));
    // Latin-1 goes as a byte, what lies outside as a reference.
    EXPECT_NE(bytes.find("\xE9&#8364;"), std::string::npos);
    // Starts at -1 so that only a real exit status of 0 can pass. The parser's messages are
    // redirected into the output to explain a failure.
    int status = -1;
    const std::string lint =
        ShellOutput("xmllint --noout " + primary->Folder() + "/request-0-c0.xml 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;

    CXmlDocument document = Tree(bytes);
    EXPECT_EQ(document.GetName(), "OAP-request");
    EXPECT_EQ(document.GetAttribute("", "version"), "3.0");
    // The request id is the call's service call id, the key by which a later response finds its
    // call again.
    EXPECT_EQ(document.GetAttribute("", "id"), call->m_serviceCallId);
    EXPECT_EQ(document.GetElementText("Header/IP"), "127.0.0.1");
    EXPECT_EQ(document.GetElementInt("Header/Port"), port);
    EXPECT_EQ(document.GetAttribute("Body", "service"), "message");
    EXPECT_EQ(document.GetElementText("Body/To"), "4711");
    EXPECT_EQ(document.GetElementText("Body/BodyText"), "Alarm <Halle> & \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(document.GetElementInt("Body/Priority"), 3);
    EXPECT_EQ(document.GetElementInt("Body/BeepCode"), 2);
    EXPECT_EQ(document.GetElementText("Body/ManualAckStatus/Mode"), "AcceptAndReject");
    std::vector<std::string> shape;
    // Compares the whole sequence, so a missing, additional or misplaced element fails the test
    // even when each value above is right.
    Shape(document.GetNode(""), "", shape);
    EXPECT_EQ(shape, (std::vector<std::string>{
                         "Header", "Header/IP", "Header/Port", "Body", "Body/To", "Body/BodyText",
                         "Body/Priority", "Body/BeepCode", "Body/AvailabilityStatus",
                         "Body/DeliveryStatus", "Body/AllowErase", "Body/ManualAckStatus",
                         "Body/ManualAckStatus/Mode"}));
}

TEST_F(AscomOAPProvider, StatusesGiveTheirResults) {
    struct Case {
        const char* statuses;
        std::int32_t result;
        const char* text;
    };
    // 3:405 also counts as delivered, with no text. In 4:300+3:320 the first status leaves the
    // call waiting, so result and text come from the second. An unknown type (7) or code (999)
    // ends the call with the general error.
    const Case cases[] = {
        {"3:405", kResultOk, ""},
        {"1:404", kResultRecipientAddressInvalid, "OAP Type:1, Code:404"},
        {"2:400", kResultNoConnection, "OAP Type:2, Code:400"},
        {"4:300+3:320", 26, "OAP Type:3, Code:320"},
        {"7:200", kResultGeneralError, "OAP Type:7, Code:200"},
        {"1:999", kResultGeneralError, "OAP Type:1, Code:999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statuses);
        Start({"--statuses", c.statuses, "--lower"});
        Activate();
        CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
        EXPECT_EQ(Deliver(*call), c.result);
        EXPECT_EQ(call->m_result.GetInfoText(), c.text);
        // Closes the connections to this round's servers before the next Start replaces them.
        resident.Deactivate();
    }
}

TEST_F(AscomOAPProvider, AWaitingCallEndsWith20AfterTenSecondsOfTheClock) {
    Start({"--statuses", "1:200"});
    Activate();
    CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
    std::uint32_t moved = 0;
    // Adds up the requests of both servers, since either side may have been chosen. The timeout of
    // 10000 ms is reached with the tenth step, after about 0.2 seconds of real time. The cap at
    // 12000 leaves two steps to spare; a provider that ignored the timeout would end as
    // kNotFinished.
    const std::int32_t result = Deliver(*call, [&] {
        // Once the server has answered, the clock moves in steps of a second.
        if (primary->Requests().size() + secondary->Requests().size() == 1 && moved < 12000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            RigClock::Advance(1000);
            moved += 1000;
        }
    });
    EXPECT_EQ(result, kResultNoConfirmation);
    // Guards against an end that comes too early: a call given up after nine steps would show
    // 9000.
    EXPECT_GE(moved, 10000u);
    EXPECT_FALSE(call->IsFinished()); // the line automaton ends it with the result
}

TEST_F(AscomOAPProvider, SidesAlternateAndRequestIdsCount) {
    Start({"--statuses", "3:200"}, {"--statuses", "3:200"});
    Activate();
    // Fixes the starting side, so the three calls use sides 0, 1 and 0: two requests for the
    // primary and one for the secondary.
    GetAscomOAPShared().nextSide = 0;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
        CServiceProviderAscomOAP provider;
        EXPECT_EQ(Deliver(provider, *call), kResultOk);
        EXPECT_EQ(provider.GetSide(), i % 2);
        EXPECT_EQ(provider.GetServiceCallId(), call->m_serviceCallId);
        ids.push_back(call->m_serviceCallId);
    }
    EXPECT_EQ(primary->Requests().size(), 2u);
    EXPECT_EQ(secondary->Requests().size(), 1u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Each id is the one before plus 1, written in hexadecimal: after "1A2B0001" comes
        // "1A2B0002". The next two checks demand capital digits and no leading zero.
        EXPECT_EQ(ids[i], FormatText("%lX", std::stoul(ids[0], nullptr, 16) + i));
        EXPECT_EQ(ids[i].find_first_of("abcdef"), std::string::npos);
        EXPECT_NE(ids[i][0], '0');
    }
}

TEST_F(AscomOAPProvider, AWithdrawalErasesTheMessageSentBefore) {
    Start({"--statuses", "3:200"});
    // Both sides name the primary, so the message and its withdrawal reach the same server
    // whichever side is next.
    Activate("127.0.0.1", "127.0.0.1");
    CCountedObjectPtr<CPageCall> message = calls.AddCall("4711", "text");
    ASSERT_EQ(Deliver(*message), kResultOk);
    CCountedObjectPtr<CPageCall> gone = calls.AddCall("4711", "");
    gone->m_source = GetSpecialSourceText(2);
    // The withdrawal carries the id of the message it takes back. The request must repeat this id
    // instead of drawing a new one from the counter, as the check of "id" shows.
    gone->m_serviceCallId = message->m_serviceCallId;
    GetAscomOAPShared().nextSide = 0;
    EXPECT_EQ(Deliver(*gone), kResultOk);
    const auto requests = primary->Requests();
    ASSERT_EQ(requests.size(), 2u);
    CXmlDocument document = Tree(requests[1].bytes);
    EXPECT_EQ(document.GetAttribute("", "id"), message->m_serviceCallId);
    EXPECT_EQ(document.GetAttribute("Body", "service"), "eraseMessage");
    std::vector<std::string> shape;
    Shape(document.GetNode(""), "", shape);
    EXPECT_EQ(shape,
              (std::vector<std::string>{"Header", "Header/IP", "Header/Port", "Body", "Body/To",
                                        "Body/OrigService", "Body/DeliveryStatus"}));
    EXPECT_EQ(document.GetElementText("Body/OrigService"), "message");
    // The "c0" in the file name is part of the check: the second request came over the first
    // connection, which stayed open after the first delivery.
    int status = -1;
    (void)ShellOutput("xmllint --noout " + primary->Folder() + "/request-1-c0.xml", &status);
    EXPECT_EQ(status, 0);
}

TEST_F(AscomOAPProvider, APeerThatClosesIsConnectedAgainForTheNextCall) {
    Start({"--statuses", "3:200", "--close-after-response"});
    Activate("127.0.0.1", "127.0.0.1");
    for (int i = 0; i < 2; ++i) {
        CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
        ASSERT_EQ(Deliver(*call), kResultOk);
        // The peer's close reaches the table before the next call.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A connection still marked open could be chosen for the next call although the peer has
        // gone. The loop therefore polls until the close is seen, for at most five seconds.
        while (GetAscomOAPShared().connections.GetAt(0)->IsOpen() &&
               std::chrono::steady_clock::now() < until) {
            resident.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const auto requests = primary->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, 0);
    // Connection 1 shows that the second call opened a new connection in place of the closed one.
    EXPECT_EQ(requests[1].connection, 1);
}

TEST_F(AscomOAPProvider, ADeadPrimaryFallsBackToTheSecondaryAndNeitherGives11) {
    Start({"--statuses", "3:200"}, {"--statuses", "3:200"});
    primary.reset(); // nothing listens on 127.0.0.1 any more
    Activate();
    // Makes the dead primary the first choice; otherwise the call could go straight to the
    // secondary without testing the fall-back.
    GetAscomOAPShared().nextSide = 0;
    CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
    CServiceProviderAscomOAP provider;
    EXPECT_EQ(Deliver(provider, *call), kResultOk);
    EXPECT_EQ(provider.GetSide(), 1);
    EXPECT_EQ(secondary->Requests().size(), 1u);

    secondary.reset();
    // Rebuilds the table, so the second call does not start with the connection that was open to
    // the secondary.
    resident.Deactivate();
    Activate();
    CCountedObjectPtr<CPageCall> lost = calls.AddCall("4711", "text");
    EXPECT_EQ(Deliver(*lost), kResultNoConnection);
}

TEST_F(AscomOAPProvider, AnEndlessElementOrNoXmlClosesTheConnectionAndTheCallTimesOut) {
    for (const char* option : {"--endless", "--garbage"}) {
        SCOPED_TRACE(option);
        Start({option});
        Activate("127.0.0.1", "127.0.0.1");
        CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
        bool closed = false;
        std::uint32_t moved = 0;
        const std::int32_t result = Deliver(*call, [&] {
            CAscomOAPCnn* cnn = GetAscomOAPShared().connections.GetAt(0);
            // Once true it stays true. The request must have arrived first, so a connection that
            // is merely not open yet does not count as closed by the bad response.
            closed = closed || (!primary->Requests().empty() && !cnn->IsOpen());
            // The clock stands still until the close has been seen, so the timeout cannot come
            // before it. The close alone does not finish the call: it keeps waiting and ends with
            // 20, not 11.
            if (closed && moved < 12000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                RigClock::Advance(1000);
                moved += 1000;
            }
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(result, kResultNoConfirmation);
        resident.Deactivate();
    }
}

TEST_F(AscomOAPProvider, AResponseFinishesOnlyACallThatThisProviderSent) {
    const auto response = [](const std::string& id) {
        return "<OAP-response version=\"3.0\" id=\"" + id +
               "\"><Status><Type>3</Type><Code>200</Code></Status></OAP-response>";
    };
    // Another provider's call with the same service call id stays as it is.
    CCountedObjectPtr<CPageCall> other = calls.AddCall("4711", "text");
    other->m_serviceCallId = "1A2B0001";
    // True although no call is finished: the return value only says that the text was an XML
    // document. This id is not among the sent requests, so the call stays on line.
    EXPECT_TRUE(CServiceProviderAscomOAP::HandleResponse(response("1a2b0001")));
    EXPECT_EQ(other->m_state, kCallOnLine);
    // One of ours, named in lower case, is finished.
    CCountedObjectPtr<CPageCall> ours = calls.AddCall("4711", "text");
    ours->m_serviceCallId = "1A2B0002";
    // Found by the engine's look-up when the reference has gone.
    GetAscomOAPShared().sentRequests["1A2B0002"] = {ours->GetCallId(), CObjectRef()};
    EXPECT_TRUE(CServiceProviderAscomOAP::HandleResponse(response("1a2b0002")));
    EXPECT_NE(ours->m_state, kCallOnLine);
    EXPECT_EQ(ours->m_result.GetCode(), kResultOk);
    // The map belongs to the process, so the entry made by hand is removed here.
    GetAscomOAPShared().sentRequests.clear();
    // A document type, or no XML at all, is refused.
    EXPECT_FALSE(CServiceProviderAscomOAP::HandleResponse(
        "<!DOCTYPE OAP-response [<!ENTITY e \"x\">]><OAP-response id=\"1\">&e;</OAP-response>"));
    // Refused because <a> is never closed, so the text is not well-formed.
    EXPECT_FALSE(CServiceProviderAscomOAP::HandleResponse("<OAP-response><a></OAP-response>"));
}

} // namespace
