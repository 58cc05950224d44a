// The TAP provider over a modem on the rig: the Hayes simulator dials the
// centre's number, behind which a TAP paging terminal answers through a
// socketpair. The central case runs a call from the real line automaton to
// the terminal and back; the others drive the provider as the line does and
// script the terminal: silence, NAKs, reply texts with ACK or RS, no logoff
// answer, an abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/text_encoding.h"
#include "server/activity/activity_automat.h"
#include "server/lines/telegram/telegram.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/tap/service_provider_davedez.h"
#include "server/providers/tap/tap_texts.h"
#include "server/providers/tap/tests/support/tap_rig.h"
#include "server/providers/tap/tests/tap_test_providers.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using provider_test::RigLineServices;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;
using tap_test::BlockOf;
using tap_test::CTestTapProvider;
using tap_test::kModemDial;
using tap_test::MakeCall;

// Puts the terminal behind the test provider's dial number and keeps the default knobs from
// passing between tests.
class TapOverModem : public tap_test::ModemTerminalTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModemTerminalTest::SetUp());
        Station(kModemDial);
        // DefaultKnobs is shared by the whole process, so it is reset before the test, and after
        // it too, for tests that do not use this fixture.
        tap_test::DefaultKnobs() = {};
    }
    void TearDown() override {
        ModemTerminalTest::TearDown();
        tap_test::DefaultKnobs() = {};
    }
};

TEST_F(TapOverModem, TheLineAutomatonPagesTheTerminal) {
    TapTerminalSimulator& centre = Terminal();
    // Registered by its runtime class under the type id, so the line can find a provider for the
    // call; the test holds no instance itself.
    rig.Engine().GetProviders().Add(CTestTapProvider::kTypeId, RUNTIME_CLASS(CTestTapProvider));
    RigLineServices line(rig);
    CActivityAutomat automat(line);
    // Line and automaton refer to each other. The pointer back has to be set before Start, which
    // may already use it.
    line.automat = &automat;
    automat.Start(0);
    std::string text;
    for (int i = 0; i < 20; ++i) {
        // Eight characters a turn make exactly 160 after 20 turns, so the cut at 160 drops the
        // whole run of x and nothing else.
        text += "Kessel " + std::to_string(i % 10);
    }
    text += "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"; // 195 characters
    const auto call =
        line.AddCall(text, CTestTapProvider::kTypeId, CPhoneNumber("", "", "4711", false));

    // Waits for the finished call and for status 0 of the automaton. The call alone would not do,
    // as the hang-up checked below can come after its result.
    ASSERT_TRUE(rig.StepUntil([&] { (void)automat.Run(); },
                              [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    EXPECT_EQ(rig.Modem().LastDialString(), kModemDial);
    // One logon without password, the first 160 characters, one logoff.
    EXPECT_EQ(centre.Logons(), std::vector<std::string>{""});
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{BlockOf("4711", text.substr(0, 160))});
    EXPECT_EQ(centre.BadBlocks(), 0);
    EXPECT_EQ(centre.Logoffs(), 1);
    // The line hung up after the dialogue.
    EXPECT_EQ(rig.Modem().Mode(), simulator::ModemMode::Command);
    EXPECT_EQ(line.sentCalls, 1);
}

TEST_F(TapOverModem, GrusseByTableByEscapesAndOnAGatewayLine) {
    struct Case {
        bool escape;
        bool gatewayLine;
        std::string block;
    };
    // By the table ü becomes } and ß becomes ~. With escapes the text starts with !!0! and they
    // become !CF and !DE. The gateway line gets the plain Windows-1252 bytes FC and DF. The
    // literal is split there because the e would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {false, false, BlockOf("4711", "Gr}~e")},
        {true, false, BlockOf("4711", "!!0!Gr!CF!DEe")},
        {false, true,
         BlockOf("4711", "Gr\xFC\xDF"
                         "e")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // Written in each pass, with 0 as well, since the rig is shared and the setting of an
        // earlier case would stay.
        rig.SetLine("DAVedez", c.gatewayLine ? "1" : "0");
        TapTerminalSimulator& centre = Terminal();
        CTestTapProvider provider;
        provider.knobs.escape = c.escape;
        provider.Apply();
        const auto call = MakeCall("Grüße", CTestTapProvider::kTypeId);
        EXPECT_EQ(Send(provider, *call), 0) << provider.GetErrorText();
        EXPECT_EQ(centre.Blocks(), std::vector<std::string>{c.block});
        // The line must be down before the next pass replaces the terminal and connects a new
        // provider.
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
    }
}

TEST_F(TapOverModem, ControlCharactersOnAGatewayLineBecomeBlanks) {
    rig.SetLine("DAVedez", "1");
    TapTerminalSimulator& centre = Terminal();
    CTestTapProvider provider;
    // ESC, EOT, CR and STX each become one blank, so the length stays at 14 characters. A CR left
    // in the text would end the text field of the block early. The literal is split so that the 3
    // does not join the hex escape.
    const auto call = MakeCall("Tor\x1b"
                               "3 \x04offen\r\x02",
                               CTestTapProvider::kTypeId);
    EXPECT_EQ(Send(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks(), std::vector<std::string>{BlockOf("4711", "Tor 3  offen  ")});
}

TEST_F(TapOverModem, ReplyTextsEndTheCallWithTheirCodes) {
    struct Case {
        TapBlockAnswer answer;
        std::int32_t result;
        std::string errorText;
    };
    // An entry of the reply table decides before the answer itself: 221 gives 40 despite the ACK,
    // and the limit text gives 132. An RS whose text has no entry ends with 13 and keeps the text
    // as the error; without a text the error is empty.
    const Case cases[] = {
        // A positive answer with a reply of the table still fails.
        {{TapAnswer::Ack, "221 subscriber not on database\r"},
         40,
         "221 subscriber not on database\r"},
        {{TapAnswer::Ack, "211 Page accepted\r"}, 0, ""},
        {{TapAnswer::Rs, "MESSAGE LIMIT EXCEEDED\r"}, 132, "MESSAGE LIMIT EXCEEDED\r"},
        // Refused with a text of no entry, or with none.
        {{TapAnswer::Rs, "501 Bad luck\r"}, 13, "501 Bad luck\r"},
        {{TapAnswer::Rs, ""}, 13, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.text);
        TapTerminalScript script;
        script.blockAnswers = {c.answer};
        TapTerminalSimulator& centre = Terminal(script);
        CTestTapProvider provider;
        const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
        EXPECT_EQ(Send(provider, *call), c.result);
        EXPECT_EQ(provider.GetErrorText(), c.errorText);
        // Every way out releases the telegram instance.
        EXPECT_EQ(provider.GetTelegramHandle(), 0);
        // A refusal by RS is final. Unlike a NAK it does not lead to another send.
        EXPECT_EQ(centre.Blocks().size(), 1U);
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
    }
}

TEST_F(TapOverModem, FourLogonsOneSecondAfterEachConnectThen13) {
    TapTerminalScript script;
    script.prompt.clear(); // the terminal never prompts
    Terminal(script);
    CTestTapProvider provider;
    provider.SetLine(0);
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0);
    const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
    provider.SendCall(*call);
    // Measured from the start of the send, so the connect does not count towards the first logon's
    // time.
    const std::uint32_t start = RigClock::Elapsed();
    std::vector<std::uint32_t> logons;
    bool pausing = false;
    // Stepped as the line does, the clock in even steps of 250 ms.
    ASSERT_TRUE(rig.StepUntil(
        [&] {
            (void)provider.Run();
            // A logon follows when the pause after a connect runs out, so its time is taken where
            // the flag changes from running to not running.
            const bool now = provider.StartPauseRunning();
            if (pausing && !now) {
                logons.push_back(RigClock::Elapsed() - start);
            }
            pausing = now;
        },
        [&] { return !provider.CanRun(); }));
    const std::int32_t result = provider.GetResult();
    EXPECT_EQ(result, 13);
    // The fifth attempt does not come; the provider gives up with 13 after the fourth.
    ASSERT_EQ(logons.size(), 4U);
    // The rig's clock moves in steps of 250 ms.
    EXPECT_LE(logons[0], 1250U);
    // Between two logons lie the vain wait for the prompt and the next one-second pause, 11 s
    // together. The upper bound leaves room for two steps of the clock.
    for (std::size_t i = 1; i < logons.size(); ++i) {
        EXPECT_GE(logons[i] - logons[i - 1], 11000U) << i;
        EXPECT_LE(logons[i] - logons[i - 1], 11500U) << i;
    }
}

TEST_F(TapOverModem, SixMessageSendsThen13) {
    // Silence: each send waits out its 20 s; NAKs: the module itself sends
    // each one four times.
    const std::pair<TapAnswer, std::size_t> cases[] = {{TapAnswer::Silence, 6},
                                                       {TapAnswer::Nak, 24}};
    // Both answers cost six sends. Silence gives 6 blocks; with NAKs the repeats inside the module
    // make it 6 x 4 = 24.
    for (const auto& [answer, blocks] : cases) {
        TapTerminalScript script;
        // More answers than the 24 blocks need, so the script does not run out and let a send
        // through.
        script.blockAnswers.assign(30, TapBlockAnswer{answer, ""});
        TapTerminalSimulator& centre = Terminal(script);
        CTestTapProvider provider;
        const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
        const std::uint32_t start = RigClock::Elapsed();
        EXPECT_EQ(Send(provider, *call), 13);
        EXPECT_EQ(centre.Blocks().size(), blocks);
        // Without an accepted message the provider ends the dialogue without a logoff.
        EXPECT_EQ(centre.Logoffs(), 0);
        if (answer == TapAnswer::Silence) {
            // Six waits of 20 s are 120 s on the rig's clock, well within the 400 s that Send
            // allows by default.
            EXPECT_GE(RigClock::Elapsed() - start, 6U * 20000U);
        }
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
    }
}

TEST_F(TapOverModem, NoLogoffAnswerAfterAnAcceptedMessageIsDone) {
    TapTerminalScript script;
    // The logoff stays unanswered, but the message was acknowledged before it, so the result is 0.
    script.confirmLogoff = false;
    TapTerminalSimulator& centre = Terminal(script);
    CTestTapProvider provider;
    const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
    EXPECT_EQ(Send(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks().size(), 1U);
    EXPECT_GE(centre.Logoffs(), 1);
    // Needed before the second part, which puts a new terminal on the same descriptor; centre must
    // not be used after that.
    provider.DisconnectFromService();
    EXPECT_EQ(rig.Drive(provider), 0);

    // Aborted while waiting for the logoff answer: 2.
    TapTerminalSimulator& again = Terminal(script);
    CTestTapProvider aborted;
    const auto second = MakeCall("Hallo", CTestTapProvider::kTypeId);
    // Connects and sends step by step instead of through Send, which would run to the end and
    // leave no moment for the abort.
    aborted.SetLine(0);
    aborted.ConnectToService();
    ASSERT_EQ(rig.Drive(aborted), 0);
    aborted.SendCall(*second);
    ASSERT_EQ(
        rig.DriveUntil(aborted,
                       [&] { return aborted.IsInState(CServiceProviderTAP::kStateDisconnect); }),
        ProviderLineRig::kStopped);
    // The message is already acknowledged in this state, yet an abort wins over that: 2 here,
    // where waiting out the missing answer gave 0.
    aborted.Abort();
    EXPECT_EQ(rig.Drive(aborted), 2);
    EXPECT_EQ(again.Blocks().size(), 1U);
}

// The logon text is the centre's password: it goes into the logon and no
// trace line shows it, also not the one of the missing logoff answer.
TEST_F(TapOverModem, TheLogonTextReachesTheCentreAndNoTrace) {
    // Created before the provider, so that the traces of the whole call are collected.
    ProcessTraceViewer viewer;
    const std::string password = "Zq7Secret";
    TapTerminalScript script;
    // The terminal gets the same password as the provider's logon text, so the call goes through
    // and the password really is on its way.
    script.password = password;
    // Brings about the trace line of the missing logoff answer, one of the lines the password must
    // not be in.
    script.confirmLogoff = false;
    TapTerminalSimulator& centre = Terminal(script);
    CTestTapProvider provider;
    provider.knobs.logonText = password;
    provider.Apply();
    const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
    EXPECT_EQ(Send(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Logons(), std::vector<std::string>{password});
    EXPECT_EQ(centre.Blocks().size(), 1U);
    // Looks for that one message, whose arrival shows that the viewer was receiving records.
    const auto traced = [&] {
        const std::vector<std::string> texts = viewer.Texts();
        return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
            return text.find("no answer to the logoff") != std::string::npos;
        });
    };
    // Traces reach the viewer with a delay. Without this wait the loop below could run over an
    // empty list and prove nothing.
    EXPECT_TRUE(TapTerminalSimulator::WaitUntil(traced));
    for (const std::string& record : viewer.Viewer().Records()) {
        EXPECT_EQ(record.find(password), std::string::npos) << record;
    }
    // The error text is checked as well, since it could carry the password outside the traces.
    EXPECT_EQ(provider.GetErrorText().find(password), std::string::npos);
}

TEST_F(TapOverModem, AStoppedSendReleasesItsTelegramInstance) {
    TapTerminalScript script;
    // No answer to the block keeps the send open, so the provider still holds its telegram
    // instance when it is stopped.
    script.blockAnswers = {{TapAnswer::Silence, ""}};
    Terminal(script);
    CTestTapProvider provider;
    provider.SetLine(0);
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0);
    const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
    provider.SendCall(*call);
    ASSERT_EQ(
        rig.DriveUntil(provider,
                       [&] { return provider.IsInState(CServiceProviderTAP::kStateSendMessage); }),
        ProviderLineRig::kStopped);
    // Taken before the stop, because the provider's own handle is 0 afterwards and could not be
    // asked about any more.
    const int handle = provider.GetTelegramHandle();
    ASSERT_NE(handle, 0);
    // The line's guard stops a send that never ends.
    provider.Stop();
    EXPECT_EQ(provider.GetTelegramHandle(), 0);
    // Asks the telegram module itself: a provider that merely cleared its handle would pass the
    // line above but leave the instance open.
    EXPECT_EQ(tapTelIsOpen(handle), 0);
}

TEST_F(TapOverModem, TheValidityBlockFollowsTheTextWhereItIsTaken) {
    // Pins the zone, so that the expected block does not depend on the setting of the machine.
    ScopedEnvironmentVariable zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library take up the changed TZ before a time is converted.
    tzset();
    struct Case {
        bool setting;
        bool variant;
        std::string block;
    };
    // The block is appended when both the setting and the provider's variant allow it; either one
    // alone leaves the plain text. Its digits 261224183000 are the deadline set below, 24 December
    // 2026, 18:30:00.
    const Case cases[] = {
        {true, true, BlockOf("4711", "Hallo)#*&(V261224183000004+")},
        {false, true, BlockOf("4711", "Hallo")},
        {true, false, BlockOf("4711", "Hallo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // Set to 0 explicitly in the second case, because the 1 of the first would still be there.
        rig.SetSetting("Settings", "UseValidityPeriod", c.setting ? "1" : "0");
        TapTerminalSimulator& centre = Terminal();
        CTestTapProvider provider;
        provider.knobs.validity = c.variant;
        const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
        call->m_signDeadline = COleDateTime(2026, 12, 24, 18, 30, 0);
        EXPECT_EQ(Send(provider, *call), 0) << provider.GetErrorText();
        EXPECT_EQ(centre.Blocks(), std::vector<std::string>{c.block});
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
    }
    unsetenv("TZ");
    // Reads the zone again, so that the conversion rules set above do not stay in force for later
    // tests.
    tzset();
}

TEST_F(TapOverModem, TheDeliveryStateFinishesAtOnceWithZero) {
    // After a failed sequence, too: its result must not stand for the query.
    TapTerminalScript script;
    // This refusal ends the send with 18, the old result that the query must replace by 0.
    script.blockAnswers = {{TapAnswer::Rs, "system problem\r"}};
    Terminal(script);
    // The first pass queries after a failed send, the second with a provider that was not
    // connected before; both must end with 0.
    for (const bool validity : {false, true}) {
        CTestTapProvider provider;
        provider.knobs.validity = validity;
        const auto call = MakeCall("Hallo", CTestTapProvider::kTypeId);
        if (!validity) {
            EXPECT_EQ(Send(provider, *call), 18);
        }
        call->m_servicePassword = "ref-7";
        call->m_serviceCallId = "id-9";
        provider.QueryDeliveryState(*call);
        // One run is enough, as the query has no dialogue with the centre to go through.
        EXPECT_TRUE(provider.Run());
        EXPECT_EQ(provider.GetResult(), 0);
        // The variant with validity is also checked for having taken service id, recipient and
        // text over from the call.
        if (validity) {
            EXPECT_EQ(provider.GetServiceCallId(), "id-9");
            EXPECT_EQ(provider.GetRecipient(), "4711");
            EXPECT_EQ(provider.GetMessage(), "Hallo");
        }
        // The result is ignored, since in the second pass there was no connection to take down.
        provider.DisconnectFromService();
        (void)rig.Drive(provider);
    }
}

TEST_F(TapOverModem, TheGatewayPagesThroughTheLineAndKeepsItsCallId) {
    rig.SetLine("DAVedez", "1");
    // A prefix for the outside line that must not show up in the dialled string.
    rig.SetSetting("Settings", "LineAccess", "9");
    // Added to the number registered in the set-up; the gateway is dialled as 0, and without this
    // the terminal would not be behind it.
    Station("0");
    TapTerminalSimulator& gateway = Terminal();
    rig.Engine().GetProviders().Add(CServiceProviderDAVedez::kTypeId,
                                    RUNTIME_CLASS(CServiceProviderDAVedez));
    RigLineServices line(rig);
    CActivityAutomat automat(line);
    line.automat = &automat;
    automat.Start(0);
    std::string text = "Grüße ";
    for (int i = 0; i < 20; ++i) {
        text += "abcdefghij";
    }
    // The text is 6 + 200 = 206 characters before this cut to 200. It is counted in characters,
    // because ü and ß take two bytes each in UTF-8 and substr would cut in the wrong place.
    text = tap::FirstCharacters(text, 200);
    const auto call =
        line.AddCall(text, CServiceProviderDAVedez::kTypeId, CPhoneNumber("", "", "4711", false));
    ASSERT_TRUE(rig.StepUntil([&] { (void)automat.Run(); },
                              [&] { return call->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(call->m_result.GetCode(), 0) << call->m_result.GetInfoText();
    // "0" without the outside-line prefix of the line.
    EXPECT_EQ(rig.Modem().LastDialString(), "0");
    // The cut to 160 comes before the conversion; in Windows-1252 these characters are one byte
    // each, so the text field has 160 bytes.
    EXPECT_EQ(gateway.Blocks(),
              std::vector<std::string>{
                  BlockOf("4711", platform::Utf8ToWindows1252(tap::FirstCharacters(text, 160)))});
    // The id is built from the recipient, a tab and the first 150 characters. It keeps the UTF-8
    // text and is shorter than the 160 characters sent.
    EXPECT_EQ(call->m_serviceCallId, "4711\t" + tap::FirstCharacters(text, 150));
}

TEST(DAVedezProvider, AnswersItsConstants) {
    // Needs no rig or line, as these answers do not depend on settings.
    CServiceProviderDAVedez provider;
    EXPECT_EQ(provider.GetTypeId(), 119);
    EXPECT_EQ(provider.GetName(), "DAVedez");
    EXPECT_EQ(provider.GetDisplayName(), "DAVedez Sicherheitsgareway");
    EXPECT_EQ(provider.GetLineKindMask(), 1024U);
    EXPECT_FALSE(provider.SupportsValidityPeriod());
    // With both codes empty nothing is put in front of the 0, which agrees with the string dialled
    // in the gateway test.
    const CPhoneNumber number = provider.GetDefaultAccessNumber();
    EXPECT_EQ(number.GetNumber(), "0");
    EXPECT_TRUE(number.GetCountryCode().empty());
    EXPECT_TRUE(number.GetAreaCode().empty());
    EXPECT_FALSE(number.IsInternal());
}

} // namespace
