// The ITENOS XML gateway provider through the real engine against the
// gateway's stand-in in Python: the escaping both ways, the submit document
// and its flags, acknowledgements and their statuses, resends then 20, the
// one warning about the clear password, XML-IN answers (a foreign peer and a
// document with an entity get none), and the alive check on the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/password.h"
#include "platform/tests/support/ready_peer.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/config/setup.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/page_call.h"
#include "server/providers/network/service_provider_itenos_xml.h"

namespace {

using namespace engine_test;
using C = CServiceProviderItenosXML;

const std::string kStandIn =
    std::string(MOLTRANE_SOURCE_DIR) + "/server/providers/network/tests/support/itenos_gateway.py";

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class SystemLogWriter : public RecordingLogWriter {
public:
    void WriteSystemLog(const CCallResult& /*result*/, const std::string& text) override {
        std::lock_guard lock(mutex);
        lines.push_back(text);
    }
    std::vector<std::string> lines;
};

// The gateway stand-in: "answer" (with a status) or "silent".
class Gateway {
public:
    Gateway(const std::string& out, const std::string& mode, int status = 0,
            const std::string& text = "OK")
        : m_peer({"/usr/bin/python3", kStandIn, "serve", "127.0.0.1", "0", out, mode,
                  std::to_string(status), text},
                 "the gateway stand-in") {}
    [[nodiscard]] std::uint16_t Port() const { return m_peer.Port(); }

private:
    ReadyPeer m_peer;
};

struct ItenosBench : SubmissionBench {
    ItenosBench(std::uint16_t port, const std::string& password = std::string()) {
        (void)settings.WriteString(C::kSection, "Server", "127.0.0.1");
        (void)settings.WriteInt(C::kSection, "Port", port);
        (void)settings.WriteInt(C::kSection, "ResultResponse", 1);
        (void)settings.WriteInt(C::kSection, "AliveIntervalOk", 600);
        (void)settings.WriteInt(C::kSection, "AliveIntervalFailure", 60);
        if (!password.empty()) {
            CPassword stored;
            EXPECT_TRUE(stored.SetPassword(password));
            (void)settings.WriteString(C::kSection, "Password", stored.Encode().c_str());
        }
        (void)settings.WriteString("Settings", "Number", "+49 30 1234");
        setup.Read(settings, 0);
        engine->SetLogWriter(&logWriter);
    }
    ~ItenosBench() { engine->SetLogWriter(nullptr); }

    // Steps `step` until `done`; the clock moves `stepMs` a round.
    bool Pump(const std::function<void()>& step, const std::function<bool()>& done,
              std::uint32_t stepMs = 10, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            step();
            (void)engine->GetWorkQueue().RunPending();
            if (done()) {
                return true;
            }
            clock.Advance(stepMs);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    std::int32_t Drive(C& provider) {
        std::int32_t result = -1;
        (void)Pump([] {},
                   [&] {
                       if (provider.Run()) {
                           result = provider.GetResult();
                           return true;
                       }
                       return false;
                   });
        return result;
    }
    CPageCall* Call(const std::string& name, const std::string& number, const std::string& text) {
        CPageCall* call = AddActiveCall(kCallOnLine, 5, COleDateTime::GetCurrentTime(), C::kTypeId);
        call->GetReceiver().m_name = name;
        call->GetReceiver().m_phoneNumber = CPhoneNumber("", "", number, false);
        call->m_messageText = text;
        return call;
    }
    std::int32_t Deliver(C& provider, CPageCall& call) {
        provider.ConnectToService();
        std::int32_t result = Drive(provider);
        if (result == 0) {
            provider.SendCall(call);
            result = provider.Run() ? provider.GetResult() : Drive(provider);
        }
        provider.DisconnectFromService();
        return result;
    }
    CSetup setup;
    ScopedSetup scope{setup};
    SystemLogWriter logWriter;
};

TEST(ItenosXml, TextEscapingBothWaysAndTheStatusTable) {
    EXPECT_EQ(C::EscapeText("Temp > 80\xC2\xB0"
                            "C; check #3"),
              "Temp #3E 80\xC2\xB0"
              "C#3B check #233");
    EXPECT_EQ(C::EscapeText("\"A&B\" <\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\x84\xC3\x96\xC3\x9C>"),
              "#22A#26B#22 #3C#E4#F6#FC#DF#C4#D6#DC#3E");
    EXPECT_EQ(C::EscapeText("a &amp; b"), "a #26 b");
    // One scan from the left: the escaped "#" stays a "#".
    EXPECT_EQ(C::UnescapeText("#233B"), "#3B");
    EXPECT_EQ(C::UnescapeText("#3E#3b#2"), ">#3b#2");
    for (const std::string text : {"Temp > 80; check #3", "#23#3B", "\"a\" & <b>"}) {
        EXPECT_EQ(C::UnescapeText(C::EscapeText(text)), text) << text;
    }
    const std::pair<std::int32_t, std::int32_t> table[] = {{0, 0},  {1, 130}, {2, 135}, {3, 17},
                                                           {4, 23}, {5, 5},   {6, 0},   {7, 58}};
    for (const auto& [status, code] : table) {
        std::string text = "t";
        EXPECT_EQ(C::MapStatus(status, text), code) << status;
        EXPECT_EQ(text, "t");
    }
    std::string text = "Odd";
    EXPECT_EQ(C::MapStatus(9, text), 4);
    EXPECT_EQ(text, "Odd - Unexpected StatusCode=9");
}

TEST(ItenosXml, SubmitsAreAcknowledgedWithTheirStatus) {
    const std::string out = ::testing::TempDir() + "itenos_answer.txt";
    std::remove(out.c_str());
    Gateway gateway(out, "answer");
    ASSERT_NE(gateway.Port(), 0);
    ItenosBench bench(gateway.Port());
    C provider;
    CPageCall* urgent = bench.Call("Anna!", "+49 170 1234",
                                   "Temp > 80\xC2\xB0"
                                   "C; check #3");
    EXPECT_EQ(bench.Deliver(provider, *urgent), 0);
    EXPECT_EQ(provider.GetServiceCallId(), "E1");
    EXPECT_EQ(urgent->m_serviceCallId, "E1");
    CPageCall* plain = bench.Call("Bert", "0170 99", "second");
    EXPECT_EQ(bench.Deliver(provider, *plain), 0);

    const std::vector<std::string> got = ReadLines(out);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].find("<password>"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("<msg>Temp #3E 80\xB0"
                          "C#3B check #233</msg><to>+491701234</to>"
                          "<from>+49 30 1234</from><flags>D</flags>"),
              std::string::npos)
        << got[0];
    EXPECT_TRUE(got[0].starts_with(
        "<?xml version=\"1.0\"?><!DOCTYPE smsgate SYSTEM \"smsgate.dtd\">\\r\\n<sms_message>"))
        << got[0];
    EXPECT_NE(got[1].find("<flags>A</flags>"), std::string::npos) << got[1];
    // One warning for the server and port, however many calls.
    std::size_t warnings = 0;
    for (const std::string& line : bench.logWriter.lines) {
        warnings += line.find("unencrypted") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1U);
}

TEST(ItenosXml, AnUnexpectedStatusGivesFourAndSilenceResendsThenTwenty) {
    const std::string out = ::testing::TempDir() + "itenos_status.txt";
    std::remove(out.c_str());
    {
        Gateway gateway(out, "answer", 9, "Odd");
        ASSERT_NE(gateway.Port(), 0);
        ItenosBench bench(gateway.Port(), "Geheim");
        C provider;
        CPageCall* call = bench.Call("Anna", "0170 1", "x");
        EXPECT_EQ(bench.Deliver(provider, *call), 4);
        EXPECT_EQ(call->m_result.GetInfoText(), "Odd - Unexpected StatusCode=9");
        const std::vector<std::string> got = ReadLines(out);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_NE(got[0].find("<password>Geheim</password>"), std::string::npos) << got[0];
    }
    const std::string silentOut = ::testing::TempDir() + "itenos_silent.txt";
    std::remove(silentOut.c_str());
    Gateway silent(silentOut, "silent");
    ASSERT_NE(silent.Port(), 0);
    ItenosBench bench(silent.Port());
    C provider;
    CPageCall* call = bench.Call("Anna", "0170 1", "x");
    EXPECT_EQ(bench.Deliver(provider, *call), 20);
    const std::vector<std::string> got = ReadLines(silentOut);
    ASSERT_EQ(got.size(), 4U) << "the submit and three resends";
    for (const std::string& line : got) {
        EXPECT_EQ(line, got[0]);
    }
}

class ItenosIncoming : public ::testing::Test {
protected:
    void SetUp() override {
        bench = std::make_unique<ItenosBench>(FreeTcpPort());
        resident = std::make_unique<C>();
        resident->Initialize();
        ASSERT_TRUE(resident->IsListening());
    }
    void TearDown() override {
        resident->Terminate();
        resident.reset();
        bench.reset();
    }
    std::string Send(const std::string& source, const std::string& document) {
        const std::string command = "timeout 20 /usr/bin/python3 " + kStandIn + " send 127.0.0.1 " +
                                    std::to_string(resident->GetListenerPort()) + " " + source +
                                    " '" + document + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string reply;
        char buffer[512];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            reply += buffer;
        }
        if (pipe != nullptr) {
            (void)::pclose(pipe);
        }
        return reply;
    }
    ScopedEnvironmentVariable computer{"COMPUTERNAME", "plant-host"};
    std::unique_ptr<ItenosBench> bench;
    std::unique_ptr<C> resident;
};

TEST_F(ItenosIncoming, DocumentsAreAnsweredByTheirKindAndOnlyFromTheGateway) {
    const std::string header = "<?xml version=\"1.0\"?><!DOCTYPE smsgate SYSTEM \"smsgate.dtd\">";
    const std::string deliver = header + "<sms_message><deliver><msg>ok #3B done</msg><to>1</to>"
                                         "<from>+4917099</from><hostname>gw1</hostname></deliver>"
                                         "</sms_message>";
    EXPECT_EQ(Send("127.0.0.1", deliver),
              header + "\r\n<sms_message><ack><status>0</status><status_text>Success"
                       "</status_text><hostname>plant-host</hostname></ack></sms_message>");
    EXPECT_NE(Send("127.0.0.1", header + "<sms_message><notify/></sms_message>")
                  .find("<status>0</status>"),
              std::string::npos);
    EXPECT_NE(Send("127.0.0.1", "<sms_message><other/></sms_message>").find("<status>-1</status>"),
              std::string::npos);
    // Refused without an answer: another root, an entity, a foreign peer.
    EXPECT_EQ(Send("127.0.0.1", "<other><deliver/></other>"), "");
    EXPECT_EQ(Send("127.0.0.1", "<!DOCTYPE sms_message [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<sms_message><deliver><msg>&x;</msg></deliver></sms_message>"),
              "");
    EXPECT_EQ(Send("127.0.0.2", deliver), "");
    // The handlers hand the deliver on; the engine's thread runs it.
    EXPECT_TRUE(bench->Pump([] {}, [] { return true; }));
}

TEST_F(ItenosIncoming, ADeliverAcknowledgesACallOnlyForItsReceiversNumber) {
    const auto waiting = [&](const char* subscriber, const std::string& text) {
        CPageCall* call = bench->AddActiveCall(kCallWaitingForSign, 5,
                                               COleDateTime::GetCurrentTime(), C::kTypeId);
        call->GetReceiver().m_signSteps = "%";
        call->GetReceiver().m_phoneNumber = CPhoneNumber("49", "171", subscriber, false);
        call->m_successSent = 1;
        call->m_messageText = text;
        return call;
    };
    CPageCall* own = waiting("1111", "Pump 7 stopped");
    CPageCall* foreign = waiting("2222", "Boiler 3");
    const auto deliver = [](const std::string& from, const std::string& text) {
        return "<sms_message><deliver><msg>" + text + "</msg><from>" + from +
               "</from><hostname>gw1</hostname></deliver></sms_message>";
    };
    // Another number sends the foreign call's text: nothing is acknowledged.
    EXPECT_NE(Send("127.0.0.1", deliver("+491711111", "Boiler 3")).find("<status>0</status>"),
              std::string::npos);
    ASSERT_TRUE(bench->Pump([] {}, [] { return true; }));
    EXPECT_NE(foreign->m_state, kCallSigned);
    EXPECT_NE(Send("127.0.0.1", deliver("+491711111", "Pump 7 stopped")).find("<status>0</status>"),
              std::string::npos);
    EXPECT_TRUE(bench->Pump([] {}, [&] { return own->m_state == kCallSigned; }, 1, 2000));
    EXPECT_NE(foreign->m_state, kCallSigned);
}

TEST(ItenosXml, ThreeSilentAttemptsSetFailureEighteenAndTheFailureIntervalFollows) {
    const std::string out = ::testing::TempDir() + "itenos_alive.txt";
    std::remove(out.c_str());
    Gateway silent(out, "silent");
    ASSERT_NE(silent.Port(), 0);
    ItenosBench bench(silent.Port());
    C resident;
    resident.Initialize(); // the listener's port is the stand-in's: only the values count here
    resident.Activate();
    const auto poll = [&] { resident.Poll(); };
    // 600 s until the first check; three silent attempts of 1 s each.
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return resident.IsAliveCheckRunning(); }, 1000, 700));
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return !resident.IsAliveCheckRunning(); }, 10, 2000));
    EXPECT_TRUE(bench.engine->IsLineFailureSet(-1, 18));
    EXPECT_EQ(ReadLines(out).size(), 3U) << "three attempts";
    // The next check follows after the failure interval (60 s).
    const std::uint32_t before = bench.clock.TickCount();
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return resident.IsAliveCheckRunning(); }, 1000, 120));
    const std::uint32_t waited = bench.clock.TickCount() - before;
    EXPECT_GE(waited, 59000U);
    EXPECT_LE(waited, 61000U);
    resident.Deactivate();
}

TEST(ItenosXml, AliveCheckAgainstRefusingThenAnsweringGateway) {
    const std::uint16_t port = FreeTcpPort();
    ItenosBench bench(port);
    C resident;
    resident.Initialize();
    resident.Terminate(); // nobody listens on the port: the connects are refused
    resident.Activate();
    const auto poll = [&] { resident.Poll(); };
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return resident.IsAliveCheckRunning(); }, 1000, 700));
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return !resident.IsAliveCheckRunning(); }, 10, 2000));
    EXPECT_TRUE(bench.engine->IsLineFailureSet(-1, 18));

    const std::string out = ::testing::TempDir() + "itenos_answering.txt";
    std::remove(out.c_str());
    Gateway answering(out, "answer");
    ASSERT_NE(answering.Port(), 0);
    (void)bench.settings.WriteInt(C::kSection, "Port", answering.Port());
    bench.setup.Read(bench.settings, 0);
    C reread;
    reread.Initialize();
    reread.Terminate();
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return resident.IsAliveCheckRunning(); }, 1000, 120));
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return !resident.IsAliveCheckRunning(); }, 10, 2000));
    EXPECT_FALSE(bench.engine->IsLineFailureSet(-1, 18));
    // Back to the interval of an answering gateway.
    ASSERT_FALSE(bench.Pump(
        poll, [&] { return resident.IsAliveCheckRunning(); }, 1000, 590));
    ASSERT_TRUE(bench.Pump(
        poll, [&] { return resident.IsAliveCheckRunning(); }, 1000, 20));
    resident.Deactivate();
}

} // namespace
