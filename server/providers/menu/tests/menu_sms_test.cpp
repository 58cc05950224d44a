// The menu-dialogue SMS services on the rig: the Hayes simulator carries
// the call to the paging terminal's text-menu form behind the dialled
// number, a script of expect-and-answer steps with every typed character
// echoed or not. The test clock moves only while the line is quiet, so the
// times at which the service sees each byte are the provider's own.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/menu/menu_texts.h"
#include "server/providers/menu/service_provider_sms_libertel.h"
#include "server/providers/menu/service_provider_sms_tim.h"

namespace {

using provider_test::ProviderLineRig;
using provider_test::RigClock;
using simulator::TapMenuStep;
using simulator::TapTerminalScript;
using simulator::TapTerminalSimulator;

// Builds a call for a single receiver on the heap. The returned counted pointer holds it, so a
// test keeps that pointer for as long as the provider works on the call.
CCountedObjectPtr<CPageCall> MakeCall(const std::string& text, std::uint16_t type,
                                      const CPhoneNumber& number) {
    CReceiver receiver;
    receiver.m_name = "R";
    receiver.m_id = "R";
    receiver.m_providerType = type;
    receiver.m_phoneNumber = number;
    auto* call = new CPageCall;
    call->SetReceiver(&receiver);
    call->m_messageText = text;
    return CCountedObjectPtr<CPageCall>(call);
}

// Country code, area code and subscriber number differ between the two receivers, so a wrong
// template would show in the typed digits.
const CPhoneNumber kTimReceiver("39", "335", "1234567", false);
const CPhoneNumber kLibertelReceiver("31", "654", "7654321", false);
// "FG" and "EFG".
const std::string kTimRecipient = "3351234567";
const std::string kLibertelRecipient = "316547654321";

// The four blanks in the first result stand for Ω, CR, LF and TAB, one each; the two UTF-8 bytes
// of Ω must not become two blanks. The euro sign is the single byte 0x80 in Windows-1252.
TEST(MenuTexts, TypedAsWindows1252WithBlanks) {
    // é stays one byte, Ω is not in Windows-1252, CR, LF and TAB would end
    // an input field; "^" and "~" stay.
    EXPECT_EQ(menu_sms::TypedText("aé\xCE\xA9\r\n\tb^~€"), "a\xE9    b^~\x80");
    // Four characters are seven bytes of UTF-8 here and four bytes of Windows-1252, so a count
    // taken in bytes would fail. The expected literal is split because "a" directly behind \xDC
    // would be read as a further hex digit.
    EXPECT_EQ(menu_sms::TypedText("ÄÖÜabc", 4), "\xC4\xD6\xDC"
                                                "a");
    EXPECT_EQ(menu_sms::TypedText(""), "");
}

// Where the Hayes simulator puts the call through to the terminal.
class MenuOverModem : public ::testing::Test {
protected:
    // Creates the wire between modem and terminal: one end is given to the Hayes simulator as the
    // remote station, the other to the terminal simulator. The fixture keeps both ends, so several
    // terminals can follow one another on the same pair within a test.
    void SetUp() override {
        ASSERT_TRUE(rig.IsReady());
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_station.Reset(fds[0]);
        m_far.Reset(fds[1]);
    }
    // The terminal goes first, as it works on m_far and its hang-up callback uses the rig. The
    // station is then taken off the modem before the fixture's members close the descriptors.
    void TearDown() override {
        terminal.reset();
        if (!m_dial.empty()) {
            rig.Modem().SetRemoteStation(m_dial, -1);
        }
    }

    // Puts a terminal with a new script behind the number the provider will dial. The returned
    // reference is valid until the next call of Terminal or the end of the test, because the
    // fixture holds a single terminal.
    TapTerminalSimulator& Terminal(const CServiceProviderTAP& provider,
                                   std::vector<TapMenuStep> steps) {
        const std::string dial =
            provider.GetAccessNumber().GetDialString(CPhoneNumber::kModeModem, "");
        // The station is registered again only when the dial string differs, as when a test goes
        // from TIM to Libertel; the old number is taken off first, so the socket never answers
        // under two numbers.
        if (dial != m_dial) {
            if (!m_dial.empty()) {
                rig.Modem().SetRemoteStation(m_dial, -1);
            }
            m_dial = dial;
            rig.Modem().SetRemoteStation(m_dial, m_station.Get());
        }
        TapTerminalScript script;
        script.menu = std::move(steps);
        script.hangUp = [this] { rig.Modem().RemoteHangUp(); };
        // Ends the old terminal before the new one is built; in a plain assignment the new one
        // would be constructed while the old one still used the same descriptor.
        terminal.reset();
        terminal = std::make_unique<TapTerminalSimulator>(m_far.Get(), std::move(script));
        return *terminal;
    }

    // Connect, send, hang up, as the line does; the send's result. The
    // service shows `greeting` once the call is up (what comes right behind
    // the modem's CONNECT is the modem automaton's to read). While the send
    // runs, the test clock's time at which each byte reached the terminal is
    // kept.
    std::int32_t Page(CServiceProviderTAP& provider, CPageCall& call, const std::string& greeting) {
        provider.SetLine(0);
        provider.ConnectToService();
        const std::int32_t connected = rig.Drive(provider);
        // No service dialogue can follow a failed connect, so its result is returned in place of
        // the send's, and the recorded failure tells the two apart.
        if (connected != 0) {
            ADD_FAILURE() << "connect: " << connected << " " << provider.GetErrorText();
            return connected;
        }
        // Makes sure the provider dialled the number under which the terminal was registered.
        EXPECT_EQ(rig.Modem().LastDialString(), m_dial);
        arrivals.clear();
        // Received() also holds what came before this send, since it is cut at this offset further
        // down; offsets and times are counted from here.
        const std::size_t before = terminal->Received().size();
        const std::uint32_t start = RigClock::Elapsed();
        // SendCall clears old prompts and sets those of WaitConnect, so it has to run before the
        // greeting that they are to recognise.
        provider.SendCall(call);
        terminal->SendRaw(greeting);
        // The condition is always false and so never ends the run; it serves to look at the
        // terminal's input while the provider is driven.
        const std::int32_t result = rig.DriveUntil(provider, [&] {
            const std::size_t now = terminal->Received().size() - before;
            // Adds one time for each new byte, so arrivals[i] belongs to sent[i]. Bytes found at
            // the same look share one time.
            while (arrivals.size() < now) {
                arrivals.push_back(RigClock::Elapsed() - start);
            }
            return false;
        });
        sendMs = RigClock::Elapsed() - start;
        // Taken before the disconnect, so nothing sent while hanging up gets into the comparison.
        sent = terminal->Received().substr(before);
        provider.DisconnectFromService();
        EXPECT_EQ(rig.Drive(provider), 0);
        return result;
    }

    // The test clock's times (from the send's start) of the bytes `c` sent.
    [[nodiscard]] std::vector<std::uint32_t> TimesOf(char c) const {
        std::vector<std::uint32_t> times;
        // Both lengths are checked, because a byte that arrived after the last look is in `sent`
        // without a time in `arrivals`.
        for (std::size_t i = 0; i < sent.size() && i < arrivals.size(); ++i) {
            if (sent[i] == c) {
                times.push_back(arrivals[i]);
            }
        }
        return times;
    }

    ProviderLineRig rig;
    platform::UniqueFd m_station;
    platform::UniqueFd m_far;
    std::string m_dial;
    std::unique_ptr<TapTerminalSimulator> terminal;
    // Filled by Page together with `sent` and `sendMs`; the three describe the latest send only
    // and are overwritten by the next.
    std::vector<std::uint32_t> arrivals;
    std::string sent;
    std::uint32_t sendMs = 0;
};

// A step that never completes: the service reads and says nothing.
const TapMenuStep kNever{"#", "", false};

// --- TIM ------------------------------------------------------------------------------

const std::string kVt100 = "\x1b[2JTerminale VT100 ?\r\n";
// Carries "Testo messaggio", the text in slot 2 of WaitConnect and SendNumber, so sending it once
// more makes the provider start the number again.
const std::string kForm = "\x1b[HDestinatario:\r\nTesto messaggio:\r\n";

// The screen after `crs` carriage returns, the number, the tabs, `text`,
// TAB CR and then `outcome`.
std::vector<TapMenuStep> TimScript(int crs, const std::string& text, const std::string& outcome) {
    // A step holds the bytes expected, the answer to them and whether the typed characters are
    // echoed. Tests edit this list by position: 0 is the returns, 1 the number, 2 the tabs, 3 the
    // text, 4 its ending with the outcome, 5 the "qY".
    return {{std::string(crs, '\r'), kForm, false},
            {kTimRecipient, "", true},
            {"\t\t\t\t\t", "", false},
            {text, "", true},
            {"\t\r", outcome, false},
            {"qY", "", false}};
}

// Runs the provider against each ending of the dialogue. The numbers are the result codes: 0 for
// sent, 18 for a failed transmission, 134 for an invalid recipient, 30 for an invalid character
// and 13 for no answer.
TEST_F(MenuOverModem, TimEveryOutcomeOfTheScreen) {
    struct Case {
        const char* name;
        std::vector<TapMenuStep> steps;
        std::int32_t result;
    };
    const std::string text = "Pumpe OK";
    // Returns, number and tabs are kept from the normal script; then the "P" of "Pumpe OK" is
    // answered with the complaint instead of its echo. Four steps are done, and no "qY" follows.
    std::vector<TapMenuStep> badCharacter = TimScript(1, "", "");
    badCharacter.resize(3);
    badCharacter.push_back({"P", "\r\nUngueltiges Zeichen\r\n", false});
    const Case cases[] = {
        {"sent", TimScript(3, text, "\r\nMESSAGGIO INVIATO\r\n"), 0},
        {"not sent", TimScript(1, text, "\r\nMESSAGGIO NON INVIATO\r\n"), 18},
        {"recipient not numeric",
         TimScript(2, text, "\r\nDESTINATARIO DEVE ESSERE COMPOSTO DA SOLI CARATTERI NUMERICI\r\n"),
         134},
        {"bad character", badCharacter, 30},
        {"no outcome", TimScript(1, text, ""), 13},
        {"no echo", {{"\r", kForm, false}, {"3", "", false}}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceProviderSMSTIM provider;
        TapTerminalSimulator& screen = Terminal(provider, c.steps);
        const auto call = MakeCall(text, CServiceProviderSMSTIM::kTypeId, kTimReceiver);
        EXPECT_EQ(Page(provider, *call, kVt100), c.result) << provider.GetErrorText();
        // A finished script is expected as a rule. "no outcome" is the exception: five of its six
        // steps are done, as "qY" is not sent.
        std::size_t expectedSteps = c.steps.size();
        if (c.result == 13 && std::string(c.name) == "no outcome") {
            // No "qY" after a time-out; 10 s for the outcome.
            --expectedSteps;
            EXPECT_GE(sendMs, 10000U);
        }
        // The first digit gets no echo. The end comes less than 10 s after the start, so it is not
        // the 10 s wait begun in WaitConnect that ran out.
        if (std::string(c.name) == "no echo") {
            EXPECT_GE(sendMs, 5000U);
            EXPECT_LT(sendMs, 10000U);
        }
        EXPECT_EQ(screen.MenuStepsDone(), expectedSteps);
        EXPECT_EQ(screen.MenuUnexpected(), "");
    }
}

TEST_F(MenuOverModem, TimCarriageReturnsAtOnceThenOneASecondAtMostTen) {
    // The form after three returns: one at once, two a second apart; the
    // number only after the 3 s pause that follows the form.
    {
        CServiceProviderSMSTIM provider;
        TapTerminalSimulator& screen =
            Terminal(provider, TimScript(3, "ab", "\r\nMESSAGGIO INVIATO\r\n"));
        const auto call = MakeCall("ab", CServiceProviderSMSTIM::kTypeId, kTimReceiver);
        EXPECT_EQ(Page(provider, *call, kVt100), 0) << provider.GetErrorText();
        EXPECT_EQ(screen.MenuUnexpected(), "");
        const std::vector<std::uint32_t> crs = TimesOf('\r');
        // Three returns call up the form and the fourth ends the text behind its TAB.
        ASSERT_GE(crs.size(), 4U);
        // The first return answers "VT100" directly and does not wait for the repeat timer.
        EXPECT_LT(crs[0], 500U);
        EXPECT_GE(crs[1] - crs[0], 1000U);
        // A deadline is noticed only after the test clock has moved past it, hence the room above
        // 1000 ms.
        EXPECT_LT(crs[1] - crs[0], 1400U);
        EXPECT_GE(crs[2] - crs[1], 1000U);
        EXPECT_LT(crs[2] - crs[1], 1400U);
        // Nothing but returns comes before the number "3351234567", so the first "3" in the bytes
        // is its first digit.
        const std::uint32_t firstDigit = arrivals[sent.find('3')];
        EXPECT_GE(firstDigit - crs[2], 3000U);
        EXPECT_LT(firstDigit - crs[2], 3600U);
    }
    // No form: ten returns, then 13 ten seconds after the start; the
    // clock in steps fine enough for ten deadlines a second apart.
    rig.SetTimeStep(50);
    {
        // Each repeat is timed from the moment the one before was sent, so lateness adds up. Nine
        // repeats noticed up to 250 ms late could drift by 2.25 s and push the tenth return past
        // the 10 s limit; with steps of 50 ms the drift stays within 0.45 s.
        CServiceProviderSMSTIM provider;
        TapTerminalSimulator& screen = Terminal(provider, {kNever});
        const auto call = MakeCall("ab", CServiceProviderSMSTIM::kTypeId, kTimReceiver);
        EXPECT_EQ(Page(provider, *call, kVt100), 13);
        EXPECT_EQ(sent, std::string(10, '\r'));
        // The script waits for "#", so every return counts as unexpected; the value shows that
        // exactly ten arrived and nothing else.
        EXPECT_EQ(screen.MenuUnexpected(), std::string(10, '\r'));
        EXPECT_GE(sendMs, 10000U);
        EXPECT_LT(sendMs, 10200U);
    }
    rig.SetTimeStep(250);
    // No "VT100": nothing is sent; 13 after 10 s.
    {
        // The greeting lacks "VT100". The repeat timer and the time-out then expire together, and
        // the time-out is looked at first, so not even one return is sent.
        CServiceProviderSMSTIM provider;
        Terminal(provider, {kNever});
        const auto call = MakeCall("ab", CServiceProviderSMSTIM::kTypeId, kTimReceiver);
        EXPECT_EQ(Page(provider, *call, "Benvenuto\r\n"), 13);
        EXPECT_EQ(sent, "");
        EXPECT_GE(sendMs, 10000U);
        EXPECT_LT(sendMs, 11000U);
    }
}

TEST_F(MenuOverModem, TimTypesTheNumberAgainWhenTheFormComesAgain) {
    std::vector<TapMenuStep> steps = TimScript(1, "ab", "\r\nMESSAGGIO INVIATO\r\n");
    // After the returns, the form is drawn again behind the echoed "33". The provider has to drop
    // its place in the number and type all ten digits from the start, which the unchanged next
    // step expects.
    steps.insert(steps.begin() + 1, TapMenuStep{"33", kForm, true});
    CServiceProviderSMSTIM provider;
    TapTerminalSimulator& screen = Terminal(provider, steps);
    const auto call = MakeCall("ab", CServiceProviderSMSTIM::kTypeId, kTimReceiver);
    EXPECT_EQ(Page(provider, *call, kVt100), 0) << provider.GetErrorText();
    EXPECT_EQ(screen.MenuStepsDone(), steps.size());
    // The third digit was on its way when the form came again.
    EXPECT_EQ(screen.MenuUnexpected(), "5");
}

// --- Libertel ------------------------------------------------------------------------

const std::string kWelcome = "Welkom\r\nTyp het mobiele telefoonnummer in\r\n>";
// Holds both texts StateCheckNumber waits for, in their order: the request, then the "\r\n>"
// behind it.
const std::string kMessagePrompt = "\r\nTyp uw bericht in\r\n>";
const std::string kAccepted = "\r\nBericht geaccepteerd\r\n";

std::vector<TapMenuStep> LibertelScript(const std::string& text) {
    // Positions matter to the tests that edit the list: 2 is the text and 3 the CR that ends it,
    // whose answer is the acceptance. The last CR is the provider's confirmation, sent only after
    // that acceptance.
    return {{kLibertelRecipient, "", true},
            {"\r", kMessagePrompt, false},
            {text, "", true},
            {"\r", kAccepted, false},
            {"\r", "", false}};
}

// The last column is the number of script steps done, which shows how far the dialogue got: 5 when
// accepted, 2 when the number is refused, 4 when the acceptance and so the confirming CR are
// missing, 0 when the menu never asks.
TEST_F(MenuOverModem, LibertelEveryOutcomeOfTheMenu) {
    struct Case {
        const char* name;
        std::vector<TapMenuStep> steps;
        std::string greeting;
        std::int32_t result;
        std::size_t stepsDone;
    };
    const std::string text = "Kessel 3 OK";
    std::vector<TapMenuStep> noConfirmation = LibertelScript(text);
    // The text is taken but answered with an empty line, which matches no prompt, so the provider
    // has to time out instead of reporting success.
    noConfirmation[3].answer = "\r\n";
    const Case cases[] = {
        {"accepted", LibertelScript(text), kWelcome, 0, 5},
        {"invalid number",
         {{kLibertelRecipient, "", true}, {"\r", "\r\nOngeldig nummer ingetypt\r\n", false}},
         kWelcome,
         40,
         2},
        {"no confirmation", noConfirmation, kWelcome, 13, 4},
        {"no menu", {kNever}, "Welkom\r\n", 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceProviderSMSLibertel provider;
        TapTerminalSimulator& menu = Terminal(provider, c.steps);
        const auto call = MakeCall(text, CServiceProviderSMSLibertel::kTypeId, kLibertelReceiver);
        EXPECT_EQ(Page(provider, *call, c.greeting), c.result) << provider.GetErrorText();
        EXPECT_EQ(menu.MenuStepsDone(), c.stepsDone);
        EXPECT_EQ(menu.MenuUnexpected(), "");
        if (c.result == 40) {
            // Not one character of the text.
            EXPECT_EQ(sent, kLibertelRecipient + "\r");
        }
        // Applies to the missing confirmation and the missing menu, which both end by time-out.
        if (c.result == 13) {
            EXPECT_GE(sendMs, 10000U);
        }
    }
}

TEST_F(MenuOverModem, LibertelTypesTheNumberAgainAfterThePrompt) {
    std::vector<TapMenuStep> steps = LibertelScript("ab");
    // The menu prompts again after the echoed "31". The "6" of "316547654321" is already under way
    // and arrives as unexpected; then the whole number follows.
    steps.insert(steps.begin(), TapMenuStep{"31", "\r\n>", true});
    CServiceProviderSMSLibertel provider;
    TapTerminalSimulator& menu = Terminal(provider, steps);
    const auto call = MakeCall("ab", CServiceProviderSMSLibertel::kTypeId, kLibertelReceiver);
    EXPECT_EQ(Page(provider, *call, kWelcome), 0) << provider.GetErrorText();
    EXPECT_EQ(menu.MenuStepsDone(), steps.size());
    EXPECT_EQ(menu.MenuUnexpected(), "6");
}

// --- both ----------------------------------------------------------------------------

TEST_F(MenuOverModem, BothTypeTheFirst160CharactersRawEachWithItsEcho) {
    // Each round adds nine characters, "Zeile", one digit and "^~ ", so twenty rounds give 180.
    // The remainder by 10 keeps the digit single.
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "Zeile" + std::to_string(i % 10) + "^~ ";
    }
    ASSERT_EQ(text.size(), 180U);
    // The cut falls inside a round: 17 rounds are 153 characters, and seven more end the typed
    // text with "Zeile7^".
    const std::string typed = text.substr(0, 160);
    // A character Windows-1252 lacks and control characters are typed as
    // blanks; é as its one byte.
    const std::string special = "é\xCE\xA9\r\n\t^~";
    // Seven bytes: é, four blanks for Ω, CR, LF and TAB, then "^~" unchanged.
    const std::string specialTyped = "\xE9    ^~";
    struct Case {
        std::string text;
        std::string typed;
    };
    // Each text is sent through both services. The terminal expects "~" as a byte of the text
    // here, whereas the "~" that TIM's WaitConnect passes to SendCommand is a pause.
    for (const Case& c : {Case{text, typed}, Case{special, specialTyped}}) {
        {
            CServiceProviderSMSTIM provider;
            TapTerminalSimulator& screen =
                Terminal(provider, TimScript(1, c.typed, "\r\nMESSAGGIO INVIATO\r\n"));
            const auto call = MakeCall(c.text, CServiceProviderSMSTIM::kTypeId, kTimReceiver);
            EXPECT_EQ(Page(provider, *call, kVt100), 0) << provider.GetErrorText();
            EXPECT_EQ(screen.MenuStepsDone(), 6U);
            EXPECT_EQ(screen.MenuUnexpected(), "");
        }
        {
            CServiceProviderSMSLibertel provider;
            TapTerminalSimulator& menu = Terminal(provider, LibertelScript(c.typed));
            const auto call =
                MakeCall(c.text, CServiceProviderSMSLibertel::kTypeId, kLibertelReceiver);
            EXPECT_EQ(Page(provider, *call, kWelcome), 0) << provider.GetErrorText();
            EXPECT_EQ(menu.MenuStepsDone(), 5U);
            EXPECT_EQ(menu.MenuUnexpected(), "");
        }
    }
}

TEST_F(MenuOverModem, AnEmptyTextIsCompleteAtOnce) {
    {
        CServiceProviderSMSTIM provider;
        std::vector<TapMenuStep> steps = TimScript(1, "", "\r\nMESSAGGIO INVIATO\r\n");
        // Takes out the text step, since no text byte will come; the TAB CR has to follow the five
        // tabs directly.
        steps.erase(steps.begin() + 3);
        TapTerminalSimulator& screen = Terminal(provider, steps);
        const auto call = MakeCall("", CServiceProviderSMSTIM::kTypeId, kTimReceiver);
        EXPECT_EQ(Page(provider, *call, kVt100), 0) << provider.GetErrorText();
        EXPECT_EQ(screen.MenuStepsDone(), steps.size());
    }
    {
        CServiceProviderSMSLibertel provider;
        std::vector<TapMenuStep> steps = LibertelScript("");
        // Here the text is step 2, and without it the CR that ends the empty text comes right
        // after the message prompt.
        steps.erase(steps.begin() + 2);
        TapTerminalSimulator& menu = Terminal(provider, steps);
        const auto call = MakeCall("", CServiceProviderSMSLibertel::kTypeId, kLibertelReceiver);
        EXPECT_EQ(Page(provider, *call, kWelcome), 0) << provider.GetErrorText();
        EXPECT_EQ(menu.MenuStepsDone(), steps.size());
    }
}

// No greeting is sent, so both providers are still in WaitConnect when the abort comes. The TIM
// receiver therefore serves for both: its number is never typed.
TEST_F(MenuOverModem, AnAbortEndsEitherWithTwo) {
    CServiceProviderSMSTIM tim;
    CServiceProviderSMSLibertel libertel;
    for (CServiceProviderTAP* provider :
         {static_cast<CServiceProviderTAP*>(&tim), static_cast<CServiceProviderTAP*>(&libertel)}) {
        SCOPED_TRACE(provider->GetName());
        // In the second round this moves the station from TIM's dial string to Libertel's on the
        // same socket pair.
        Terminal(*provider, {kNever});
        provider->SetLine(0);
        provider->ConnectToService();
        ASSERT_EQ(rig.Drive(*provider), 0) << provider->GetErrorText();
        const auto call = MakeCall("ab", provider->GetTypeId(), kTimReceiver);
        provider->SendCall(*call);
        // Set before the provider is driven again, so the flag is there when the state first looks
        // for it.
        provider->Abort();
        EXPECT_EQ(rig.Drive(*provider), 2);
        // An aborted send leaves the connection to be closed as usual, and the disconnect must
        // report 0 and not the abort once more.
        provider->DisconnectFromService();
        EXPECT_EQ(rig.Drive(*provider), 0);
    }
}

TEST(MenuConstants, TypesNamesNumbersAndPrefixes) {
    CServiceProviderSMSTIM tim;
    CServiceProviderSMSLibertel libertel;
    EXPECT_EQ(tim.GetTypeId(), 84);
    EXPECT_EQ(tim.GetName(), "TIM");
    EXPECT_EQ(tim.GetDisplayName(), "TIM (I)");
    EXPECT_EQ(tim.GetLineKindMask(), 10U);
    EXPECT_EQ(tim.GetDefaultAccessNumber().ApplyTemplate("E F G"), "39 335 9609600");
    // The bar shows that the default prefix ends with the area code: nothing follows it, as the
    // subscriber number is empty.
    EXPECT_EQ(tim.GetDefaultRecipientPrefix().ApplyTemplate("E F|G"), "39 335|");
    EXPECT_EQ(tim.GetNetworkPrefixCount(), 1);
    EXPECT_EQ(tim.GetNetworkPrefix(0), "335");
    // The first index past the single prefix gives an empty string, as do 4 and -1 for Libertel
    // below.
    EXPECT_EQ(tim.GetNetworkPrefix(1), "");
    EXPECT_EQ(tim.GetMaxCallsPerConnection(), 1);
    EXPECT_EQ(tim.GetCapabilities(), 0U);
    EXPECT_FALSE(tim.SupportsValidityPeriod());
    EXPECT_EQ(libertel.GetTypeId(), 61);
    EXPECT_EQ(libertel.GetName(), "SMS Libertel");
    EXPECT_EQ(libertel.GetDisplayName(), "Libertel (NL)");
    EXPECT_EQ(libertel.GetLineKindMask(), 10U);
    EXPECT_EQ(libertel.GetDefaultAccessNumber().ApplyTemplate("E F G"), "31 654 545000");
    EXPECT_EQ(libertel.GetDefaultRecipientPrefix().ApplyTemplate("E F|G"), "31 654|");
    EXPECT_EQ(libertel.GetNetworkPrefixCount(), 4);
    EXPECT_EQ(libertel.GetNetworkPrefix(0), "621");
    EXPECT_EQ(libertel.GetNetworkPrefix(3), "655");
    EXPECT_EQ(libertel.GetNetworkPrefix(4), "");
    EXPECT_EQ(libertel.GetNetworkPrefix(-1), "");
    EXPECT_EQ(libertel.GetMaxCallsPerConnection(), 1);
}

} // namespace
