// The acknowledgement listener on a GSM or TETRA line of the provider rig,
// whose modem is the GSM modem simulator with its message store: messages
// listed, read, handed on and deleted once each; rings counted on the test
// clock; the modem's bad answers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/lines/modem_setup.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tests/support/gsm_sms_modem.h"
#include "server/providers/voice/service_provider_voice.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::GsmSmsModem;
using simulator::SmsModemKind;

// The defaulted comparison lets a test check source, sender and text in one EXPECT_EQ.
struct Text {
    std::string source;
    std::string sender;
    std::string text;
    bool operator==(const Text&) const = default;
};

// Keeps what the listener hands on, in the order of the calls, as strings the tests can compare
// whole. The listener's question about pending acknowledgements is answered from signPending,
// which a test may change while the line runs.
class RecordingHandler final : public ReceivedCodeHandler {
public:
    void HandleReceivedText(const std::string& source, const std::string& sender,
                            const std::string& text) override {
        texts.push_back({source, sender, text});
    }
    void HandleRingCode(const std::string& source, const std::string& caller) override {
        ringCodes.push_back(source + "/" + caller);
    }
    void HandleDeliveryReport(const std::string& source, const std::string& recipient,
                              const std::string& text, DeliveryList list) override {
        // The list goes in as its number, so a report reads like "Line1:01711111|01711111|Pumpe 3
        // steht|1".
        reports.push_back(source + "|" + recipient + "|" + text + "|" +
                          std::to_string(static_cast<int>(list)));
    }
    [[nodiscard]] bool IsAnySignPending() override { return signPending; }
    void HandleUnansweredRings(const std::string& source, const std::string& caller) override {
        unanswered.push_back(source + "/" + caller);
        // Stamped inside the call, on the rig's clock, so that a test can measure the delay from
        // the ring.
        unansweredAt.push_back(RigClock::Elapsed());
    }
    std::vector<Text> texts;
    std::vector<std::string> ringCodes;
    std::vector<std::string> unanswered;
    std::vector<std::uint32_t> unansweredAt;
    std::vector<std::string> reports;
    bool signPending = false;
};

class ListenerLine {
public:
    explicit ListenerLine(SmsModemKind kind = SmsModemKind::Gsm,
                          const std::map<std::string, std::string>& line = {})
        : modem(std::make_shared<GsmSmsModem>(kind)), listener(handler) {
        rig.Modem(1).SetExtension(modem);
        rig.SetLine("Init", "ATE1V1+CMGF=1");
        rig.SetLine(kind == SmsModemKind::Gsm ? "GSM" : "TETRA", "1");
        // Applied last, so a case can add keys or replace the ones set above.
        for (const auto& [key, value] : line) {
            rig.SetLine(key, value);
        }
    }

    // Into WaitForCall, the initialisation's commands taken.
    bool Start() {
        // The result is false when WaitForCall is not reached within the step limit, which the
        // tests assert before they go on.
        listener.SetLine(0);
        listener.WaitForSignCall();
        const bool waiting = StepUntil([this] { return InWaitForCall(); });
        (void)rig.TakeCommands();
        return waiting;
    }
    [[nodiscard]] bool InWaitForCall() {
        return listener.IsActive() &&
               listener.GetStateName(listener.GetStateIndex()) == "WaitForCall";
    }
    // The result of Run is dropped because done alone decides; a test that cares about the end of
    // the sequence asks for it in done.
    bool StepUntil(const std::function<bool()>& done, std::uint32_t limitMs = 120000) {
        return rig.StepUntil([this] { (void)listener.Run(); }, done, limitMs);
    }
    // Steps until the modem has answered everything and the listener
    // has nothing left to read or delete.
    bool Settle() {
        // An idle modem is not enough, since between two commands the lists may still hold
        // messages to read or delete. The modem handle is asked as well, so this is for a line
        // that is still open.
        return StepUntil([this] {
            return rig.Modem(1).IsIdle() && listener.GetReadList().empty() &&
                   listener.GetDeleteList().empty() &&
                   ModemSendCommandDone(listener.GetLinePort().modemHandle) != 0;
        });
    }
    void Deliver(const std::string& sender, const std::string& text, bool ucs2 = false) {
        // Stored before it is announced, so the message is there when the listener reacts to the
        // indication with its index.
        const int index = modem->StoreMessage(sender, text, ucs2);
        rig.Modem(1).SendUnsolicited(GsmSmsModem::NewMessageIndication(index));
    }
    [[nodiscard]] int CommandsWith(const std::string& part) const {
        int count = 0;
        for (const auto& record : const_cast<ProviderLineRig&>(rig).Modem(1).Commands()) {
            // Counts command lines, not occurrences: a line that holds the part twice counts once.
            count += record.line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // The order matters: the listener is built from the handler and so comes after it, and as the
    // last member it is destroyed first, while handler, modem and rig still exist.
    ProviderLineRig rig;
    std::shared_ptr<GsmSmsModem> modem;
    RecordingHandler handler;
    CServiceProviderVoice listener;
};

// Runs the same two messages through a plain GSM line, a Unicode line and a TETRA line, which
// differ in the command that lists the messages.
TEST(SignListenerTest, ShortMessagesAreHandedOnAndEachDeletedOnce) {
    struct Case {
        const char* name;
        SmsModemKind kind;
        std::map<std::string, std::string> line;
        std::string text;
        bool ucs2;
        const char* listCommand;
    };
    // 70 characters outside the GSM alphabet: 280 hexadecimal digits,
    // longer than a 200-character line.
    std::string longText;
    for (int i = 0; i < 70; ++i) {
        longText += "\xD0\x96"; // CYRILLIC CAPITAL LETTER ZHE
    }
    const std::vector<Case> cases = {
        {"gsm", SmsModemKind::Gsm, {}, "123 seen", false, "+CMGL=\"REC UNREAD\""},
        {"unicode",
         SmsModemKind::Gsm,
         {{"Unicode", "1"}},
         longText,
         true,
         "+CSMP=17,167,0,8;+CMGL=\"REC UNREAD\""},
        {"tetra", SmsModemKind::Tetra, {}, "login", false, "+CMGL=12,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerLine line(c.kind, c.line);
        ASSERT_TRUE(line.rig.IsReady());
        ASSERT_TRUE(line.Start());
        line.Deliver("+491711111", c.text, c.ucs2);
        line.Deliver("+491712222", "second", false);
        ASSERT_TRUE(line.StepUntil([&] { return line.handler.texts.size() == 2; }));
        ASSERT_TRUE(line.Settle());
        // A text is handed on before its message has to be deleted, so the empty store is awaited
        // separately.
        ASSERT_TRUE(line.StepUntil([&] { return line.modem->StoredCount() == 0; }));
        ASSERT_TRUE(line.Settle());
        // The source joins the line's name and the sender with a colon, while the sender is also
        // passed by itself.
        EXPECT_EQ(line.handler.texts[0], (Text{"Line1:+491711111", "+491711111", c.text}));
        EXPECT_EQ(line.handler.texts[1].text, "second");
        // At least one and not exactly one: the two messages may be found by one listing or by
        // two.
        EXPECT_GE(line.CommandsWith(c.listCommand), 1);
        std::vector<int> deletes = line.modem->DeleteRequests();
        // The order of deletion is left open here, but not the number: a message deleted twice
        // would give 1, 1, 2 and fail.
        std::sort(deletes.begin(), deletes.end());
        EXPECT_EQ(deletes, (std::vector<int>{1, 2}));
        EXPECT_EQ(line.modem->StoredCount(), 0u);
        EXPECT_TRUE(line.InWaitForCall());
    }
}

// Aborts the listener as soon as three texts are handed on, and checks that the messages still
// leave the modem's store.
TEST(SignListenerTest, AbortStillDeletesWhatWasListed) {
    ListenerLine line;
    ASSERT_TRUE(line.rig.IsReady());
    ASSERT_TRUE(line.Start());
    for (const char* text : {"1", "2", "3"}) {
        (void)line.modem->StoreMessage("+491711111", text);
    }
    // Only message 3 is announced, yet all three texts are expected: the indication starts a
    // listing, not the reading of a single index.
    line.rig.Modem(1).SendUnsolicited(GsmSmsModem::NewMessageIndication(3));
    ASSERT_TRUE(line.StepUntil([&] { return line.handler.texts.size() == 3; }));
    line.listener.Abort();
    // StepUntil runs the listener as well, so the sequence may end in its step or in this
    // condition; either is accepted.
    ASSERT_TRUE(line.StepUntil([&] { return !line.listener.IsActive() || line.listener.Run(); }));
    EXPECT_EQ(line.listener.GetResult(), kResultAborted);
    // The stepping goes on after the result is known, to give outstanding deletions up to 5 s.
    // Unlike in the test above, the order 1, 2, 3 is required.
    ASSERT_TRUE(line.StepUntil([&] { return line.modem->StoredCount() == 0; }, 5000));
    EXPECT_EQ(line.modem->DeleteRequests(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(line.CommandsWith("+CMGD"), 3);
}

TEST(SignListenerTest, RingsOnTheTestClock) {
    {
        SCOPED_TRACE("one ring, then the sequence ends");
        ListenerLine line;
        ASSERT_TRUE(line.rig.IsReady());
        // Two rings are needed for a code, so the single ring must come out as unanswered once the
        // sequence time has passed.
        line.rig.SetSetting("Settings", "WaitRings", "2");
        ASSERT_TRUE(line.Start());
        // Taken before the ring is sent, so the measured delay cannot come out too short. The
        // upper bound allows one second for stepping.
        const std::uint32_t ringAt = RigClock::Elapsed();
        line.rig.Modem(1).SendUnsolicited(GsmSmsModem::RingReport("+491711111"));
        ASSERT_TRUE(line.StepUntil([&] { return !line.handler.unanswered.empty(); }));
        EXPECT_TRUE(line.handler.ringCodes.empty());
        EXPECT_EQ(line.handler.unanswered, (std::vector<std::string>{"Line1/+491711111"}));
        EXPECT_GE(line.handler.unansweredAt[0] - ringAt, CServiceProviderVoice::kRingSequenceMs);
        EXPECT_LT(line.handler.unansweredAt[0] - ringAt,
                  CServiceProviderVoice::kRingSequenceMs + 1000);
        EXPECT_EQ(line.listener.GetRingCount(), 0);
    }
    {
        SCOPED_TRACE("two rings");
        ListenerLine line;
        ASSERT_TRUE(line.rig.IsReady());
        line.rig.SetSetting("Settings", "WaitRings", "2");
        ASSERT_TRUE(line.Start());
        line.rig.Modem(1).SendUnsolicited(GsmSmsModem::RingReport("+491711111"));
        // The second ring is sent only after the first was counted, so the two cannot merge into
        // one.
        ASSERT_TRUE(line.StepUntil([&] { return line.listener.GetRingCount() == 1; }));
        EXPECT_TRUE(line.listener.IsBusy());
        // The counted ring's own caller goes with the code, not the one before.
        line.rig.Modem(1).SendUnsolicited(GsmSmsModem::RingReport("+491712222"));
        ASSERT_TRUE(line.StepUntil([&] { return !line.handler.ringCodes.empty(); }));
        EXPECT_EQ(line.handler.ringCodes, (std::vector<std::string>{"Line1/+491712222"}));
        EXPECT_TRUE(line.handler.unanswered.empty());
    }
    {
        SCOPED_TRACE("a ring without the caller's number");
        ListenerLine line;
        ASSERT_TRUE(line.rig.IsReady());
        line.rig.SetSetting("Settings", "WaitRings", "1");
        ASSERT_TRUE(line.Start());
        // The bare RING carries no number: the code is still handed on, with nothing after the
        // slash.
        line.rig.Modem(1).SendUnsolicited("\r\nRING\r\n");
        ASSERT_TRUE(line.StepUntil([&] { return !line.handler.ringCodes.empty(); }));
        EXPECT_EQ(line.handler.ringCodes, (std::vector<std::string>{"Line1/"}));
    }
}

TEST(SignListenerTest, ModemFaults) {
    {
        SCOPED_TRACE("a +CMGL line without index or with a bad index");
        ListenerLine line;
        ASSERT_TRUE(line.rig.IsReady());
        ASSERT_TRUE(line.Start());
        // Neither of these lines may produce a text or a deletion. The real message that follows
        // must still get through, as the only text and the only delete request.
        line.rig.Modem(1).SendUnsolicited("\r\n+CMGL: 1\r\n+CMGL: x;1,\"REC UNREAD\",\"+4917\"\r\n"
                                          "1\r\n");
        line.Deliver("+491711111", "ok");
        ASSERT_TRUE(line.StepUntil([&] { return !line.handler.texts.empty(); }));
        ASSERT_TRUE(line.StepUntil([&] { return line.modem->StoredCount() == 0; }));
        ASSERT_TRUE(line.Settle());
        ASSERT_EQ(line.handler.texts.size(), 1u);
        EXPECT_EQ(line.handler.texts[0].text, "ok");
        EXPECT_EQ(line.modem->DeleteRequests(), (std::vector<int>{1}));
    }
    {
        SCOPED_TRACE("ERROR while waiting");
        ListenerLine line;
        ASSERT_TRUE(line.rig.IsReady());
        ASSERT_TRUE(line.Start());
        // Cleared first, so that the flag found set at the end can only come from the ERROR.
        GetModemLineSetup(0).SetFullInitRequest(false);
        line.rig.Modem(1).SendUnsolicited("\r\nERROR\r\n");
        ASSERT_TRUE(line.StepUntil([&] { return line.listener.Run(); }));
        EXPECT_EQ(line.listener.GetResult(), kResultModemError);
        EXPECT_TRUE(GetModemLineSetup(0).GetFullInitRequest());
    }
    {
        SCOPED_TRACE("no port");
        ListenerLine line;
        ASSERT_TRUE(line.rig.IsReady());
        // Start is not used, as WaitForCall cannot be reached without a port: the first Run
        // already ends the sequence with the configuration error.
        line.rig.SetLinePort(0);
        line.listener.SetLine(0);
        line.listener.WaitForSignCall();
        EXPECT_TRUE(line.listener.Run());
        EXPECT_EQ(line.listener.GetResult(), kResultBadConfiguration);
    }
}

// A DAVedez gateway keeps status lists of what it sent: they are asked for
// in turn every 10 s while a call waits for an acknowledgement, every 60 s
// nothing is asked while none waits, and nothing listed is deleted.
TEST(SignListenerTest, GatewayStatusListsAreReportedAndKept) {
    ListenerLine line(SmsModemKind::Gsm, {{"DAVedez", "1"}});
    ASSERT_TRUE(line.rig.IsReady());
    line.rig.SetSetting("Settings", "SignRetryPeriod", "7200");
    line.rig.SetSetting("Settings", "SignRetryPeriod2", "1800");
    // One entry for each status list; the lists come back as 1, 2 and 0 in the reports below. The
    // numbers must be reported as stored, with or without the country prefix.
    line.modem->AddStatusReport("REC READ", "01711111", "Pumpe 3 steht");
    line.modem->AddStatusReport("REC NEGACK", "01712222", "Tor offen");
    line.modem->AddStatusReport("STO UNSENT", "+491713333", "Alarm");
    ASSERT_TRUE(line.Start());

    // No call waits: a minute passes without a list command, "+CMTI" included.
    const std::uint32_t start = RigClock::Elapsed();
    (void)line.modem->StoreMessage("+491711111", "ignored");
    line.rig.Modem(1).SendUnsolicited(GsmSmsModem::NewMessageIndication(1));
    ASSERT_TRUE(line.StepUntil([&] { return RigClock::Elapsed() - start > 61000; }, 70000));
    EXPECT_TRUE(line.modem->StatusListRequests().empty());
    EXPECT_EQ(line.CommandsWith("+CMGL"), 0);

    // This switch alone starts the polling; nothing new is announced by the modem.
    line.handler.signPending = true;
    ASSERT_TRUE(line.StepUntil([&] { return line.handler.reports.size() == 3; }, 120000));
    ASSERT_TRUE(line.Settle());
    EXPECT_EQ(line.handler.reports,
              (std::vector<std::string>{"Line1:01711111|01711111|Pumpe 3 steht|1",
                                        "Line1:01712222|01712222|Tor offen|2",
                                        "Line1:+491713333|+491713333|Alarm|0"}));
    // 7200 s is two hours, and one more.
    const auto requests = line.modem->StatusListRequests();
    // The lists are asked for in turn again while the call waits, so there may be more than three
    // requests; only the first round is compared.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], (std::pair<std::string, int>{"REC READ", 3}));
    EXPECT_EQ(requests[1], (std::pair<std::string, int>{"REC NEGACK", 3}));
    EXPECT_EQ(requests[2], (std::pair<std::string, int>{"STO UNSENT", 3}));
    EXPECT_EQ(line.CommandsWith("+CMGD"), 0);
    // The one stored message is the "ignored" text. It is neither read nor deleted, and the status
    // reports do not count here.
    EXPECT_EQ(line.modem->StoredCount(), 1u);
    EXPECT_TRUE(line.InWaitForCall());

    // A window under an hour asks for eight.
    line.rig.SetSetting("Settings", "SignRetryPeriod", "600");
    line.rig.SetSetting("Settings", "SignRetryPeriod2", "0");
    EXPECT_EQ(CServiceProviderVoice::GetGatewayWindowHours(), 8);
}

TEST(SignListenerTest, HexadecimalForms) {
    std::string text;
    // 0048 and 0069 are "H" and "i"; D83D DE00 is a surrogate pair for U+1F600, which takes four
    // bytes in UTF-8.
    EXPECT_TRUE(CServiceProviderVoice::DecodeUcs2Hex("00480069D83DDE00", text));
    EXPECT_EQ(text, "Hi\xF0\x9F\x98\x80");
    // In turn: not a multiple of four digits, a digit that is not hexadecimal, a high surrogate
    // before an ordinary character, a low surrogate alone, and a high surrogate before another
    // high one, although a valid pair follows.
    for (const char* bad : {"004", "00G1", "D83D0041", "DE00", "D83DD83DDE00"}) {
        EXPECT_FALSE(CServiceProviderVoice::DecodeUcs2Hex(bad, text)) << bad;
    }
    // A comma inside quotes does not split, the quotes are removed, and two commas in a row give
    // an empty field, so later fields keep their positions.
    EXPECT_EQ(CServiceProviderVoice::SplitFields("3,\"REC READ\",\"+49,1\",,\"x\""),
              (std::vector<std::string>{"3", "REC READ", "+49,1", "", "x"}));
}

} // namespace
