// The Cityruf providers on the rig. Over a modem the Hayes simulator
// carries the call to the paging terminal of telegram_simulators behind
// the dialled number: in TAP without logon (the greeting-first form) or as
// the service's text menu, a script of expect-and-answer steps with each
// typed character echoed or not. Over ISDN the simulated CAPI controller
// carries the B channel to the terminal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/cityruf_texts.h"
#include "server/providers/tap/service_provider_cityruf.h"
#include "server/providers/tap/tests/support/tap_rig.h"

namespace {

using provider_test::RigClock;
using simulator::TapAnswer;
using simulator::TapBlockAnswer;
using simulator::TapMenuStep;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;

// 49 16911 from the own location 49 30.
constexpr const char* kCityrufDial = "016911";

// A call to the pager 4711 with `numeric` for the numeric pagers.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, std::uint16_t type,
                                      const std::string& numeric = "") {
    return tap_test::MakeCall(text, type, "4711", numeric);
}

TEST(CityrufCharset, TableBlanksAndWholeCharacters) {
    // ü ß Ä { _ § é; € (bit 7 set, not in the table) and a control
    // character become blanks; "^", "~" and "[" stay; U+01C4 has the low
    // byte of Ä but is another character.
    EXPECT_EQ(cityruf::ConvertTextToCityrufCharset("üßÄ{_§é€\x07^~[\u01C4x"), "}~[(-@e  ^~[ x");
    EXPECT_EQ(cityruf::NumericMessage("U 0171-555 ab+(XYZ"), "U 0171-555   +(");
    EXPECT_EQ(cityruf::NumericMessage("(0)30/12.34"), "(0)30/12.34");
}

class CityrufOverModem : public tap_test::ModemTerminalTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModemTerminalTest::SetUp());
        Station(kCityrufDial);
    }

    // Connect, send, hang up, as the line does; the send's result.
    std::int32_t Page(CServiceProviderCityrufText& provider, CPageCall& call) {
        const std::int32_t connected = Connect(provider);
        if (connected != 0) {
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        EXPECT_EQ(rig.Modem().LastDialString(), kCityrufDial);
        const std::uint32_t start = RigClock::Elapsed();
        provider.SendCall(call);
        const std::int32_t result = rig.Drive(provider);
        sendMs = RigClock::Elapsed() - start;
        HangUp(provider);
        return result;
    }

    static TapTerminalScript Tap() {
        TapTerminalScript script;
        script.greetingFirst = true;
        return script;
    }

    // The test clock's time the last send took.
    std::uint32_t sendMs = 0;
};

TEST_F(CityrufOverModem, TapWithoutLogonSendsTheBlocksByteForByte) {
    std::string longText;
    for (int i = 0; i < 10; ++i) {
        longText += "Stoerung" + std::to_string(i) + " ";
    }
    struct Case {
        std::uint16_t type;
        std::string text;
        std::string numeric;
        std::string block;
    };
    const Case cases[] = {
        {CServiceProviderCityrufText::kTypeId, "Kessel 3 Störung", "", "4711\rKessel 3 St|rung\r"},
        {CServiceProviderCityrufText::kTypeId, longText, "",
         "4711\r" + longText.substr(0, 80) + "\r"},
        {CServiceProviderCityrufNumeric::kTypeId, "Text", "U 0171-555 ab+(XYZ",
         "4711\rU 0171-555   +(\r"},
        {CServiceProviderCityrufTone::kTypeId, "Text", "0815", "4711\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        TapTerminalSimulator& centre = Terminal(Tap());
        std::unique_ptr<CServiceProviderCityrufText> provider;
        if (c.type == CServiceProviderCityrufText::kTypeId) {
            provider = std::make_unique<CServiceProviderCityrufText>();
        } else if (c.type == CServiceProviderCityrufNumeric::kTypeId) {
            provider = std::make_unique<CServiceProviderCityrufNumeric>();
        } else {
            provider = std::make_unique<CServiceProviderCityrufTone>();
        }
        ASSERT_TRUE(provider->UsesTap());
        const auto call = MakeCall(c.text, c.type, c.numeric);
        EXPECT_EQ(Page(*provider, *call), 0) << provider->GetErrorText();
        EXPECT_EQ(centre.Received().substr(0, 3), "\x01\x01\x01");
        EXPECT_EQ(centre.Wakeups(), 1);
        EXPECT_EQ(centre.ReadyRequests(), 1);
        // The greeting was acknowledged; no logon.
        EXPECT_EQ(centre.CallerAnswers(), "\x06");
        EXPECT_TRUE(centre.Logons().empty());
        EXPECT_EQ(centre.Blocks(), std::vector<std::string>{c.block});
        EXPECT_EQ(centre.Logoffs(), 1);
    }
}

TEST_F(CityrufOverModem, FourFailedSendsEndWith13AndTheNextCallHasThreeRetriesAgain) {
    TapTerminalScript script = Tap();
    // 16 NAKs: four sends of four transmissions each; then 12 and an ACK.
    script.blockAnswers.assign(28, TapBlockAnswer{TapAnswer::Nak, ""});
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderCityrufText provider;
    const auto call = MakeCall("Hallo", CServiceProviderCityrufText::kTypeId);
    EXPECT_EQ(Page(provider, *call), 13);
    EXPECT_EQ(centre.Blocks().size(), 16U);
    EXPECT_EQ(centre.Logoffs(), 0);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.Blocks().size(), 29U);
    EXPECT_EQ(centre.Logoffs(), 1);
}

TEST_F(CityrufOverModem, RefusalsAndAMissingGreeting) {
    struct Case {
        bool greeting;
        TapBlockAnswer answer;
        std::int32_t result;
    };
    const Case cases[] = {
        {true, {TapAnswer::Rs, "Invalid Pager-Nummer\r"}, 40},
        {true, {TapAnswer::Rs, ""}, 13},
        {false, {TapAnswer::Ack, ""}, 13},
    };
    for (const Case& c : cases) {
        TapTerminalScript script = Tap();
        script.greetingFirst = c.greeting;
        script.prompt.clear();
        script.blockAnswers = {c.answer};
        TapTerminalSimulator& centre = Terminal(script);
        CServiceProviderCityrufText provider;
        const auto call = MakeCall("Hallo", CServiceProviderCityrufText::kTypeId);
        EXPECT_EQ(Page(provider, *call), c.result);
        EXPECT_EQ(provider.GetTelegramHandle(), 0);
        if (!c.greeting) {
            EXPECT_GE(sendMs, 30000U);
            EXPECT_TRUE(centre.Blocks().empty());
        }
    }
}

TEST_F(CityrufOverModem, TheFullInitialisationSendsT70OnAndNotCnAnalog) {
    rig.SetLine("ISDN", "1");
    rig.SetLine("CnAnalog", "ATS7=61");
    rig.SetLine("T70On", "ATS8=3");
    Terminal(Tap());
    CServiceProviderCityrufText provider;
    provider.SetLine(0);
    provider.ConnectToService();
    ASSERT_EQ(rig.Drive(provider), 0) << provider.GetErrorText();
    const std::vector<std::string> commands = rig.TakeCommands();
    const auto sent = [&](const std::string& command) {
        for (const std::string& line : commands) {
            if (line.find(command) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(sent("S8=3"));
    EXPECT_FALSE(sent("S7=61"));
    provider.DisconnectFromService();
    EXPECT_EQ(rig.Drive(provider), 0);
}

// --- the text menu ------------------------------------------------------------------

const std::string kWelcome = "Cityruf\r\nFunkrufnummer eingeben\r\n>";
const std::string kMessagePrompt = "Bitte Nachricht eingeben\r\n>";
const std::string kConfirm = "Funkruf absenden?\r\n>";
const std::string kAccepted = "Ihr Funkruf wurde angenommen\r\n";

class CityrufMenu : public CityrufOverModem {
protected:
    void SetUp() override {
        CityrufOverModem::SetUp();
        for (const char* section : {"Cityruf Text", "Cityruf Numeric", "Cityruf Tone"}) {
            rig.SetSetting(section, "UseTAP", "0");
        }
    }
};

TEST_F(CityrufMenu, EveryOutcomeOfTheDialogue) {
    struct Case {
        const char* name;
        std::vector<TapMenuStep> steps;
        std::int32_t result;
    };
    const auto numberThen = [](const std::string& answer) {
        return std::vector<TapMenuStep>{
            {".\r", kWelcome, false}, {"4711", "", true}, {"\r", answer, false}};
    };
    const auto messageThen = [&](std::vector<TapMenuStep> tail) {
        std::vector<TapMenuStep> steps = numberThen(kMessagePrompt);
        steps.insert(steps.end(), tail.begin(), tail.end());
        return steps;
    };
    const Case cases[] = {
        // The echo of "P" and "O" also starts a modem answer ("PROTOCOL",
        // "OK"): it still counts.
        {"accepted",
         messageThen({{"Pumpe OK", "", true}, {"\r", kConfirm, false}, {"J\r", kAccepted, false}}),
         0},
        {"zone unknown", numberThen("Die Rufzone 12 ist unbekannt\r\n"), 21},
        {"zone missing", numberThen("Die Rufzone fehlt oder ist unvollstaendig\r\n"), 22},
        {"send in the second phase", numberThen("Bitte Nachricht eingeben\r\nFunkruf absenden\r\n"),
         22},
        {"number unknown", numberThen("Die Funkrufnummer 4711 ist unbekannt\r\n"), 23},
        {"number incomplete", numberThen("Bitte Funkrufnummer vervollstaendigen\r\n"), 24},
        {"number barred", numberThen("Die Funkrufnummer 4711 ist gesperrt\r\n"), 25},
        {"out of order", numberThen("Stoerung. Die Aussendung ist nicht moeglich\r\n"), 26},
        {"not reachable", numberThen("Die Funkrufnummer 4711 ist zur Zeit nicht erreichbar\r\n"),
         27},
        {"bad character", messageThen({{"P", "\r\nUngueltiges Zeichen\r\n", false}}), 30},
        {"no message prompt", numberThen(kConfirm), 33},
        {"no echo", {{".\r", kWelcome, false}, {"4", "", false}}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapTerminalScript script;
        script.menu = c.steps;
        TapTerminalSimulator& centre = Terminal(script);
        CServiceProviderCityrufText provider;
        ASSERT_FALSE(provider.UsesTap());
        const auto call = MakeCall("Pumpe OK", CServiceProviderCityrufText::kTypeId);
        EXPECT_EQ(Page(provider, *call), c.result) << provider.GetErrorText();
        if (c.result == 13) {
            // The echo's 5 s, not the menu's 10 s.
            EXPECT_GE(sendMs, 5000U);
            EXPECT_LT(sendMs, 10000U);
        }
        EXPECT_EQ(centre.MenuStepsDone(), c.steps.size());
        EXPECT_EQ(centre.MenuUnexpected(), "");
    }
}

TEST_F(CityrufMenu, TheNumberIsTypedAgainAfterTheMenuPrompt) {
    TapTerminalScript script;
    script.menu = {{".\r", kWelcome, false},      {"47", "\r\n>", true}, {"4711", "", true},
                   {"\r", kMessagePrompt, false}, {"ab", "", true},      {"\r", kConfirm, false},
                   {"J\r", kAccepted, false}};
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderCityrufText provider;
    const auto call = MakeCall("ab", CServiceProviderCityrufText::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.MenuStepsDone(), script.menu.size());
    // The third digit was on its way when the menu came again.
    EXPECT_EQ(centre.MenuUnexpected(), "1");
}

TEST_F(CityrufMenu, TheTonePagerGoesFromTheNumberToTheConfirmation) {
    TapTerminalScript script;
    script.menu = {{".\r", kWelcome, false},
                   {"4711", "", true},
                   {"\r", kConfirm, false},
                   {"J\r", kAccepted, false}};
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderCityrufTone provider;
    ASSERT_FALSE(provider.UsesTap());
    const auto call = MakeCall("Text", CServiceProviderCityrufTone::kTypeId, "0815");
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.MenuStepsDone(), script.menu.size());
    EXPECT_EQ(centre.MenuUnexpected(), "");
}

TEST_F(CityrufMenu, CharactersAreTypedAsRawBytesInTheServicesSet) {
    // ü and ß as 7D and 7E, € as a blank, "^" and "~" as themselves (the
    // modem layer's command text would take "~" for a pause).
    TapTerminalScript script;
    script.menu = {{".\r", kWelcome, false}, {"4711", "", true},      {"\r", kMessagePrompt, false},
                   {"a}~ ^~b", "", true},    {"\r", kConfirm, false}, {"J\r", kAccepted, false}};
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderCityrufText provider;
    const auto call = MakeCall("aüß€^~b", CServiceProviderCityrufText::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.MenuStepsDone(), script.menu.size());
    EXPECT_EQ(centre.MenuUnexpected(), "");
}

TEST_F(CityrufMenu, AnIsdnConnectSendsNoWakeUp) {
    rig.Modem().SetConnectSpeed("64000/ISDN");
    TapTerminalScript script;
    script.menu = {{"", kWelcome, false},
                   {"4711", "", true},
                   {"\r", kConfirm, false},
                   {"J\r", kAccepted, false}};
    TapTerminalSimulator& centre = Terminal(script);
    CServiceProviderCityrufTone provider;
    const auto call = MakeCall("", CServiceProviderCityrufTone::kTypeId);
    EXPECT_EQ(Page(provider, *call), 0) << provider.GetErrorText();
    EXPECT_EQ(centre.MenuStepsDone(), script.menu.size());
    EXPECT_EQ(centre.Received().find('.'), std::string::npos);
}

// --- over ISDN --------------------------------------------------------------------------

using CityrufOverIsdn = tap_test::IsdnTerminalTest;

TEST_F(CityrufOverIsdn, ThreeWakeUpBytesThenTheCoreLogsOnWhateverUseTapSays) {
    struct Case {
        std::uint16_t type;
        std::string block;
    };
    const Case cases[] = {
        {CServiceProviderCityrufTextIsdn::kTypeId, "4711\rKessel St|rung\r"},
        {CServiceProviderCityrufNumericIsdn::kTypeId, "4711\r0171 555   \r"},
        {CServiceProviderCityrufToneIsdn::kTypeId, "4711\r\r"},
    };
    for (const char* section : {"Cityruf Text ISDN", "Cityruf Numeric ISDN", "Cityruf Tone ISDN"}) {
        rig.SetSetting(section, "UseTAP", "0");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Terminal();
        std::unique_ptr<CServiceProviderCityrufTextIsdn> provider;
        if (c.type == CServiceProviderCityrufTextIsdn::kTypeId) {
            provider = std::make_unique<CServiceProviderCityrufTextIsdn>();
        } else if (c.type == CServiceProviderCityrufNumericIsdn::kTypeId) {
            provider = std::make_unique<CServiceProviderCityrufNumericIsdn>();
        } else {
            provider = std::make_unique<CServiceProviderCityrufToneIsdn>();
        }
        provider->SetLine(0);
        provider->ConnectToService();
        ASSERT_EQ(rig.Drive(*provider), 0) << provider->GetErrorText();
        const auto call = MakeCall("Kessel Störung", c.type, "0171 555 ab");
        provider->SendCall(*call);
        EXPECT_EQ(rig.Drive(*provider), 0) << provider->GetErrorText();
        EXPECT_EQ(terminal->Received().substr(0, 4), "\x01\x01\x01\r");
        EXPECT_EQ(terminal->Logons(), std::vector<std::string>{""});
        EXPECT_EQ(terminal->Blocks(), std::vector<std::string>{c.block});
        DropCall(*provider);
    }
}

TEST(CityrufConstants, TypesNamesAndNumbers) {
    CServiceProviderCityrufTone tone;
    CServiceProviderCityrufToneIsdn toneIsdn;
    EXPECT_EQ(tone.GetTypeId(), 42);
    EXPECT_EQ(tone.GetName(), "Cityruf Tone");
    EXPECT_EQ(tone.GetLineKindMask(), 10U);
    EXPECT_EQ(tone.GetDefaultAccessNumber().GetAreaCode(), "16911");
    EXPECT_EQ(toneIsdn.GetTypeId(), 91);
    EXPECT_EQ(toneIsdn.GetDisplayName(), "e*Cityruf (Ton) /ISDN/");
    EXPECT_EQ(toneIsdn.GetLineKindMask(), 4U);
    EXPECT_EQ(toneIsdn.GetDefaultAccessNumber().GetAreaCode(), "16902");
    EXPECT_TRUE(toneIsdn.GetDefaultAccessNumber().GetNumber().empty());
}

} // namespace
