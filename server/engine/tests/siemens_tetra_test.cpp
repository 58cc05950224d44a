// The TETRA provider through the real engine against the TETRA interface
// stand-in: the four elements it sends, the answers that finish and
// acknowledge the calls (also split over reads), the 118-character cut and
// the six-character escapes, the pending limit, the duplicate-send line,
// the reconnect timing on the test clock, and a peer that sends garbage or
// an endless element.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "server/config/setup.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/page_call.h"
#include "server/providers/network/service_provider_siemens_tetra.h"
#include "server/providers/network/tests/support/tetra_interface.h"

namespace {

using namespace engine_test;
using network_test::TetraInterfaceStandIn;

constexpr const char* kSection = "SiemensTETRA";

// The engine's log lines, as the system log would get them.
class SystemLogWriter : public RecordingLogWriter {
public:
    // Keeps the text alone and drops the call result. The mutex comes from the base class, and a
    // test that reads the lines takes the same one.
    void WriteSystemLog(const CCallResult& /*result*/, const std::string& text) override {
        std::lock_guard lock(mutex);
        lines.push_back(text);
    }
    std::vector<std::string> lines;
};

struct TetraBench : SubmissionBench {
    explicit TetraBench(int maxDeviceMessages = 1) {
        (void)settings.WriteString(kSection, "IfServer", "127.0.0.1");
        (void)settings.WriteInt(kSection, "IfPort", standIn.GetPort());
        (void)settings.WriteInt(kSection, "MaxDevMsg", maxDeviceMessages);
        setup.Read(settings, 0);
        engine->SetLogWriter(&logWriter);
        provider = std::make_unique<CServiceProviderSiemensTETRA>();
    }
    // The engine belongs to the base and outlives the members here, so it must let go of the log
    // writer before that member is destroyed.
    ~TetraBench() {
        provider->Deactivate();
        engine->SetLogWriter(nullptr);
    }
    // One instance serves all providers: a call sent by one of them takes up the radio's place for
    // the others too.
    static CSiemensTETRAInterface& Tetra() { return CSiemensTETRAInterface::Instance(); }
    // Polls (and steps the stand-in) until `done`; the clock moves `stepMs` a poll.
    bool Pump(const std::function<bool()>& done, std::uint32_t stepMs = 10, int limit = 3000) {
        // With the defaults, 3000 rounds of 10 ms make 30 s on the test clock. A condition that is
        // never true just lets time pass: 3 rounds of 10 ms are 30 ms, and the false returned is
        // then expected.
        for (int i = 0; i < limit; ++i) {
            (void)standIn.Step();
            provider->Poll();
            (void)standIn.Step();
            // Asked before the clock moves, so a condition that already holds costs no test time.
            // It may also do work: Finish runs the provider in it.
            if (done()) {
                return true;
            }
            clock.Advance(stepMs);
            // The test clock does not move the sockets; they need a little real time between
            // rounds.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    bool Connect() {
        provider->Activate();
        // Waits for both ends, as one may know of the connection before the other does.
        return Pump([&] { return Tetra().IsConnected() && standIn.HasClient(); });
    }
    // The call starts in the on-line state, so a test can tell that an answer was handled by the
    // state changing. With sign steps it counts towards the radio's pending limit; an empty string
    // keeps it out of the count.
    CPageCall* Call(const std::string& radio, const std::string& text,
                    const std::string& signSteps = "1") {
        CPageCall* call =
            AddActiveCall(kCallOnLine, 5, COleDateTime::GetCurrentTime(), kOfflineType);
        call->GetReceiver().m_name = "Anna";
        call->GetReceiver().m_signSteps = signSteps;
        call->GetReceiver().m_phoneNumber = CPhoneNumber("", "", radio, false);
        call->m_messageText = text;
        call->m_sendTime = COleDateTime::GetCurrentTime();
        return call;
    }
    // Sends the call; the result once the provider finished, -1 when it still runs.
    std::int32_t Send(CServiceProviderSiemensTETRA& sender, CPageCall& call) {
        sender.SendCall(call);
        // One Run is enough for refusals (11, 23, 58) and for notices (0). A message that waits
        // for its result gives -1 and is completed with Finish.
        return sender.Run() ? sender.GetResult() : -1;
    }
    // Runs the provider once per round until it is finished. The 30 s that Pump allows exceed the
    // 10 s wait for a result, so a missing answer shows as 20 and not as the -1 of a provider that
    // never ended.
    std::int32_t Finish(CServiceProviderSiemensTETRA& sender) {
        std::int32_t result = -1;
        (void)Pump([&] {
            if (sender.Run()) {
                result = sender.GetResult();
                return true;
            }
            return false;
        });
        return result;
    }
    // Counts from the start of the bench and includes "<alive/>", so tests compare with running
    // totals.
    std::size_t ElementsReceived() const { return standIn.Received().size(); }
    std::string Last() const {
        return standIn.Received().empty() ? std::string() : standIn.Received().back();
    }
    // Gives -1 for a radio the interface does not know, as distinct from 0 for a known one with
    // nothing waiting.
    std::int32_t Pending(const std::string& radio) {
        const CSiemensTETRADevice* device = Tetra().Devices().Find(radio);
        return device != nullptr ? device->m_nPending : -1;
    }
    TetraInterfaceStandIn standIn;
    CSetup setup;
    ScopedSetup scope{setup};
    SystemLogWriter logWriter;
    std::unique_ptr<CServiceProviderSiemensTETRA> provider;
};

TEST(SiemensTetra, MessageResultAcknowledgementAndAlive) {
    TetraBench bench;
    ASSERT_TRUE(bench.Connect());
    EXPECT_FALSE(bench.engine->IsLineFailureSet(-1, 19));
    CPageCall* call = bench.Call("4711", "Boiler 3");
    EXPECT_EQ(bench.Send(*bench.provider, *call), -1); // waits in "SendMessage"
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 1; }));
    // Taken from the provider and not written out as "4711", because the answers must carry the
    // address exactly as the provider sent it.
    const std::string radio = bench.provider->GetRecipient();
    const std::string sid = call->GetShortCallId();
    const std::string msg = bench.Last();
    // A search from position 0 that must return 0 is a test for the prefix. It stops at the
    // opening quote of the time, whose value is not fixed.
    EXPECT_EQ(msg.rfind("<msg addr=\"" + radio + "\" id=\"" + sid + "\" prio=\"5\" t=\"", 0), 0U)
        << msg;
    EXPECT_NE(msg.find("\" text=\"Boiler 3\""), std::string::npos) << msg;
    EXPECT_EQ(bench.Pending(radio), 1);

    // "result" with code 0, split over two reads.
    ASSERT_TRUE(bench.standIn.Send("<result addr=\"" + radio + "\" id=\"" + sid + "\" co"));
    (void)bench.Pump([] { return false; }, 10, 3);
    // The first piece breaks off inside the attribute name "code", so it must be kept until the
    // rest arrives and must not touch the call yet.
    EXPECT_EQ(call->m_state, kCallOnLine);
    ASSERT_TRUE(bench.standIn.Send("de=\"0\"/>"));
    EXPECT_EQ(bench.Finish(*bench.provider), 0);
    EXPECT_NE(call->m_state, kCallOnLine);
    EXPECT_EQ(bench.Pending(radio), 0); // unchanged by the result, lowered as the state ended
    ASSERT_TRUE(bench.standIn.Answer("ack", radio, sid));
    // The provider has already finished with the call, so the acknowledgement reaches it through
    // the interface, by radio and short id.
    EXPECT_TRUE(bench.Pump([&] { return call->m_state == kCallSigned; }));

    // Code 5 finishes the call with 5.
    CPageCall* failing = bench.Call("4711", "second");
    // Same radio and a limit of one: this send is accepted only because the first call no longer
    // counts as pending.
    EXPECT_EQ(bench.Send(*bench.provider, *failing), -1);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 2; }));
    ASSERT_TRUE(bench.standIn.Answer("result", radio, failing->GetShortCallId(), "code=\"5\""));
    EXPECT_EQ(bench.Finish(*bench.provider), 5);
    EXPECT_EQ(failing->m_result.GetCode(), 5);
    // An unknown id changes nothing but adds the device.
    ASSERT_TRUE(bench.standIn.Answer("done", "9999", "zzzz"));
    EXPECT_TRUE(
        bench.Pump([&] { return CSiemensTETRAInterface::Instance().Devices().Find("9999"); }));

    // 60 s without a send: "<alive/>".
    const std::size_t before = bench.ElementsReceived();
    // Up to 70 rounds of 1000 ms are 70 s, enough to pass the 60 s. The total rising by one shows
    // that nothing else was sent meanwhile.
    EXPECT_TRUE(bench.Pump([&] { return bench.Last() == "<alive/>"; }, 1000, 70));
    EXPECT_EQ(bench.ElementsReceived(), before + 1);
}

TEST(SiemensTetra, NoticesLogInsAndTheTextsEscapes) {
    TetraBench bench;
    ASSERT_TRUE(bench.Connect());
    // The literal is split because the "e" after \x9F would otherwise be read as another hex
    // digit.
    CPageCall* gone = bench.Call("4721", "Gr\xC3\xBC\xC3\x9F"
                                         "e \"da\"");
    // The source text alone turns an ordinary call into a notice. A notice expects no result
    // element, so the single Run in Send already ends with 0.
    gone->m_source = GetSpecialSourceText(static_cast<int>(SpecialSource::Gone));
    gone->m_noticeCode = 4;
    EXPECT_EQ(bench.Send(*bench.provider, *gone), 0);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 1; }));
    const std::string radio = bench.provider->GetRecipient();
    // The quotation mark takes the six-character form like the umlauts, whereas the ampersand in
    // the next notice becomes an XML entity.
    EXPECT_EQ(bench.Last(), "<gone addr=\"" + radio + "\" id=\"" + gone->GetShortCallId() +
                                "\" reason=\"4\" text=\"Gr\\u00FC\\u00DFe \\u0022da\\u0022\" />");

    CPageCall* proc = bench.Call("4721", "a & b");
    proc->m_source = GetSpecialSourceText(static_cast<int>(SpecialSource::Processing));
    EXPECT_EQ(bench.Send(*bench.provider, *proc), 0);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 2; }));
    EXPECT_EQ(bench.Last(), "<proc addr=\"" + radio + "\" id=\"" + proc->GetShortCallId() +
                                "\" usr=\"Anna\" text=\"a &amp; b\" />");

    CPageCall* login = bench.Call("4721", "");
    login->m_source = GetSpecialSourceText(static_cast<int>(SpecialSource::LogIn));
    EXPECT_EQ(bench.Send(*bench.provider, *login), 0);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 3; }));
    // A log-in carries only the receiver's name, with no address, id or text.
    EXPECT_EQ(bench.Last(), "<login usr=\"Anna\" />");

    CPageCall* option = bench.Call("4721", "x");
    option->m_source = GetSpecialSourceText(static_cast<int>(SpecialSource::Option));
    // Ends with 0 like the other notices although no element is sent; the rounds that follow give
    // a stray one time to show up.
    EXPECT_EQ(bench.Send(*bench.provider, *option), 0);
    (void)bench.Pump([] { return false; }, 10, 5);
    EXPECT_EQ(bench.ElementsReceived(), 3U); // nothing goes

    // The cut comes before the escapes.
    EXPECT_EQ(CServiceProviderSiemensTETRA::PrepareText(std::string(130, 'a')),
              std::string(118, 'a'));
    // The limit counts characters, not bytes: 117 letters and two umlauts are 119 characters in
    // 121 bytes. The cut to 118 keeps one umlaut, whose escape then makes the result 123
    // characters long, so the finished text may exceed the limit.
    EXPECT_EQ(CServiceProviderSiemensTETRA::PrepareText(std::string(117, 'a') + "\xC3\xBC\xC3\xBC"),
              std::string(117, 'a') + "\\u00FC");
    EXPECT_EQ(CServiceProviderSiemensTETRA::PrepareText("\xC3\xA4\xC3\xB6\xC3\x84\xC3\x96\xC3\x9C"),
              "\\u00E4\\u00F6\\u00C4\\u00D6\\u00DC");
    // Without a recipient: 23.
    CPageCall* nobody = bench.Call("", "x");
    EXPECT_EQ(bench.Send(*bench.provider, *nobody), 23);
}

TEST(SiemensTetra, PendingLimitAndDuplicateSend) {
    TetraBench bench;
    ASSERT_TRUE(bench.Connect());
    CPageCall* first = bench.Call("4731", "one");
    EXPECT_EQ(bench.Send(*bench.provider, *first), -1);
    // Another line's provider, while the first waits for its result.
    CServiceProviderSiemensTETRA other;
    CPageCall* second = bench.Call("4731", "two");
    // The refusal comes in the first Run. The limit belongs to the radio and not to the provider,
    // so a different provider is refused as well.
    EXPECT_EQ(bench.Send(other, *second), 58);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 1; }));
    const std::string radio = bench.provider->GetRecipient();
    ASSERT_TRUE(bench.standIn.Answer("result", radio, first->GetShortCallId()));
    EXPECT_EQ(bench.Finish(*bench.provider), 0);

    // The same short id once more: logged, and sent all the same.
    CPageCall* again = bench.Call("4731", "three");
    again->m_shortCallId = first->GetShortCallId();
    EXPECT_EQ(bench.Send(other, *again), -1);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 2; }));
    {
        std::lock_guard lock(bench.logWriter.mutex);
        // Compares the whole list, so the earlier sends must have logged nothing.
        EXPECT_EQ(bench.logWriter.lines,
                  std::vector<std::string>{"CServiceProviderSiemensTETRA::Send: duplicate send\n"});
    }
    // No result within 10 s: 20.
    EXPECT_EQ(bench.Finish(other), 20);
    // A receiver without sign steps does not count: no limit for it.
    CPageCall* plain = bench.Call("4731", "four", "");
    EXPECT_EQ(bench.Send(*bench.provider, *plain), -1);
    // Zero while the call is still waiting: neither it nor the timed-out call before it holds a
    // place, which is why the next send passes.
    EXPECT_EQ(bench.Pending(radio), 0);
    CPageCall* plain2 = bench.Call("4731", "five", "");
    EXPECT_EQ(bench.Send(other, *plain2), -1);
    // Two ways to end a waiting message give the same result 2: the call's state changing under
    // the provider, and Abort on the provider itself.
    plain->m_state = kCallAbortedOld;
    EXPECT_EQ(bench.Finish(*bench.provider), 2);
    other.Abort();
    EXPECT_EQ(bench.Finish(other), 2);
}

TEST(SiemensTetra, ALostConnectionSetsFailure19AndReconnectsOnTheInterval) {
    TetraBench bench;
    ASSERT_TRUE(bench.Connect());
    bench.standIn.Drop();
    ASSERT_TRUE(bench.Pump([&] { return !CSiemensTETRAInterface::Instance().IsConnected(); }));
    EXPECT_TRUE(bench.engine->IsLineFailureSet(-1, 19));
    // Down: a message and a log-in finish with 11.
    CPageCall* call = bench.Call("4741", "x");
    EXPECT_EQ(bench.Send(*bench.provider, *call), 11);
    CPageCall* logout = bench.Call("4741", "");
    logout->m_source = GetSpecialSourceText(static_cast<int>(SpecialSource::LogOut));
    EXPECT_EQ(bench.Send(*bench.provider, *logout), 11);
    // A send refused for lack of a connection must not leave a place taken, or the radio would
    // stay blocked after the reconnect.
    EXPECT_EQ(bench.Pending(bench.provider->GetRecipient()), 0);
    // The connected phase's 60 s run out first.
    EXPECT_FALSE(bench.Pump([&] { return bench.standIn.HasClient(); }, 1000, 55));
    EXPECT_TRUE(bench.Pump([&] { return bench.standIn.HasClient(); }, 1000, 10));
    EXPECT_TRUE(bench.Pump([&] { return !bench.engine->IsLineFailureSet(-1, 19); }));

    // Nobody listens: the retry is every 60 s.
    bench.standIn.Drop();
    bench.standIn.StopListening();
    ASSERT_TRUE(bench.Pump([&] { return !CSiemensTETRAInterface::Instance().IsConnected(); }));
    EXPECT_TRUE(bench.engine->IsLineFailureSet(-1, 19));
}

TEST(SiemensTetra, GarbageAndAnEndlessElementCostNothingElse) {
    TetraBench bench;
    ASSERT_TRUE(bench.Connect());
    CPageCall* call = bench.Call("4751", "x");
    EXPECT_EQ(bench.Send(*bench.provider, *call), -1);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 1; }));
    const std::string radio = bench.provider->GetRecipient();
    // Set up before the garbage is sent, so that the traces it causes are caught.
    ProcessTraceViewer traces;
    ASSERT_TRUE(bench.standIn.Send("garbage <<>> </x> <!-- c --> <a b=1/>"));
    // This element names the radio of the waiting call but never closes its quote; 150000
    // characters are more than the interface keeps, and the call must stay as it is.
    ASSERT_TRUE(
        bench.standIn.Send("<result addr=\"" + radio + "\" text=\"" + std::string(150000, 'g')));
    (void)bench.Pump([] { return false; }, 10, 20);
    EXPECT_EQ(call->m_state, kCallOnLine);
    ASSERT_TRUE(traces.Settle());
    // Traces are matched with the peer's address and port, so that lines about other connections
    // do not count.
    const std::string peer = "from 127.0.0.1:" + std::to_string(bench.standIn.GetPort());
    int dropped = 0;
    int refused = 0;
    for (const std::string& text : traces.Texts()) {
        dropped += text.find("bytes " + peer + " was dropped") != std::string::npos ? 1 : 0;
        refused += text.find("not a document " + peer) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(refused, 1); // <a b=1/>
    // Closes the endless element, so that the answer after it is read as an element of its own.
    // The same connection then still completes the call.
    ASSERT_TRUE(bench.standIn.Send("\"/>"));
    ASSERT_TRUE(bench.standIn.Answer("result", radio, call->GetShortCallId(), "code=\"0\""));
    EXPECT_EQ(bench.Finish(*bench.provider), 0);
    EXPECT_TRUE(CSiemensTETRAInterface::Instance().IsConnected());
    // "nak" rejects, "done" reports the matter done.
    const std::uint16_t waiting = call->m_state;
    ASSERT_TRUE(bench.standIn.Answer("nak", radio, call->GetShortCallId()));
    // Only a change of state is checked, against the value noted just before the answer.
    EXPECT_TRUE(bench.Pump([&] { return call->m_state != waiting; }));
    CPageCall* second = bench.Call("4752", "y");
    EXPECT_EQ(bench.Send(*bench.provider, *second), -1);
    ASSERT_TRUE(bench.Pump([&] { return bench.ElementsReceived() == 2; }));
    const std::string secondRadio = bench.provider->GetRecipient();
    ASSERT_TRUE(bench.standIn.Answer("result", secondRadio, second->GetShortCallId()));
    EXPECT_EQ(bench.Finish(*bench.provider), 0);
    // Noted after the result was handled, so the change below can only come from "done".
    const std::uint16_t sent = second->m_state;
    ASSERT_TRUE(bench.standIn.Answer("done", secondRadio, second->GetShortCallId()));
    EXPECT_TRUE(bench.Pump([&] { return second->m_state != sent; }));
}

} // namespace
