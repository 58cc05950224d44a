// The three SMS providers on the provider rig's line, whose modem is the
// GSM (or TETRA) modem simulator: the byte-exact table over the edge cases
// of the message forms against what the simulator recorded, the unsafe points mended, and
// the modem's refusals, errors and silence.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hex_codec.h"
#include "comm/tambrel.h"
#include "server/lines/modem_setup.h"
#include "script/value_storage.h"
#include "server/engine/page_engine.h"
#include "server/activity/activity_automat.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/model/signalling_xml.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/base/tests/support/rig_line_services.h"
#include "server/providers/sms_gsm/service_provider_sms_gsm.h"
#include "server/providers/sms_gsm/sms_forms.h"
#include "server/providers/tests/support/gsm_sms_modem.h"

namespace {

using provider_test::ProviderLineRig;
using simulator::GsmSmsModem;
using simulator::ReceivedSms;
using simulator::SmsModemKind;
using simulator::SmsSendBehaviour;

constexpr const char* kGsmInit = "ATE1V1+CMGF=1";

// Type 44 has no case of its own: it takes the default branch, as would a number not listed here.
// Both other classes are handed out through the SMS GSM class, so the callers need only one
// interface.
std::unique_ptr<CServiceProviderSmsGsm> MakeProvider(int type) {
    switch (type) {
    case 54:
        return std::make_unique<CServiceProviderEmailGsm>();
    case 114:
        return std::make_unique<CServiceProviderSmsTetraModem>();
    default:
        return std::make_unique<CServiceProviderSmsGsm>();
    }
}

// A line on the rig whose modem is the SMS modem simulator.
class SmsLine {
public:
    // The entries of the line argument are written last, so a test can add keys such as Unicode or
    // MessageFormat and also override the Init, GSM or TETRA values set here.
    explicit SmsLine(SmsModemKind kind = SmsModemKind::Gsm,
                     const std::map<std::string, std::string>& line = {})
        : modem(std::make_shared<GsmSmsModem>(kind)) {
        rig.Modem(1).SetExtension(modem);
        rig.SetLine("Init", kGsmInit);
        if (kind == SmsModemKind::Gsm) {
            rig.SetLine("GSM", "1");
        } else {
            rig.SetLine("TETRA", "1");
        }
        for (const auto& [key, value] : line) {
            rig.SetLine(key, value);
        }
    }

    [[nodiscard]] bool IsReady() const { return rig.IsReady(); }

    // Line index 0 of the provider is the line that the rig's Modem(1) serves; both numbers are
    // used throughout and must keep pointing at the same line. The result is 0 when the connection
    // stands.
    std::int32_t Connect(CServiceProviderSmsGsm& provider) {
        provider.SetLine(0);
        provider.ConnectToService();
        return rig.Drive(provider);
    }
    // Does not connect first. A test can therefore send on a line that was never opened and see
    // the provider's own answer to that.
    std::int32_t Send(CServiceProviderSmsGsm& provider, CPageCall& call) {
        provider.SendCall(call);
        return DriveSend(provider);
    }

    // Steps the send as the line automaton does; the clock moves only while
    // nothing happens on the line, in steps and then to the provider's
    // deadline. (The rig's Drive also waits for the modem automaton's last
    // result, which stays set after the connect's initialisation.)
    std::int32_t DriveSend(CServiceProviderSmsGsm& provider, std::uint32_t limitMs = 400000) {
        using provider_test::RigClock;
        // The limit is measured on the rig's clock, not in real time. The later unsigned
        // subtraction from this start value stays right even when the counter wraps.
        const std::uint32_t start = RigClock::Elapsed();
        int quiet = 0;
        int quietSteps = 0;
        std::size_t received = rig.Modem(1).AllReceived().size();
        for (;;) {
            // The state is read before Run so that a change made by this very step counts as
            // activity below.
            const int state = provider.GetStateIndex();
            if (provider.Run()) {
                return provider.GetResult();
            }
            // A provider that neither finished in Run nor is active has nothing to drive.
            // Returning here keeps the loop from turning for ever and gives a value distinct from
            // a timeout.
            if (!provider.IsActive()) {
                return ProviderLineRig::kNotRunning;
            }
            const std::size_t now = rig.Modem(1).AllReceived().size();
            const int serial = provider.GetLinePort().serialHandle;
            // Any one of four signs counts as activity: the provider changed state, the modem got
            // new bytes, the modem is still working, or the open port has bytes waiting to be read
            // or not yet sent. The clock must stand still meanwhile, or a timeout could strike
            // while an answer is already on its way.
            const bool busy =
                provider.GetStateIndex() != state || now != received || !rig.Modem(1).IsIdle() ||
                (serial != 0 && (SerReceiveReady(serial) > 0 || SerSendDone(serial) == 0));
            received = now;
            if (busy) {
                quiet = 0;
                quietSteps = 0;
                continue;
            }
            // This is a real pause, giving the simulated modem time to act. Only the sixth quiet
            // pass in a row goes on to move the clock, so about 12 ms of real silence precede each
            // step.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (++quiet < 6) {
                continue;
            }
            quiet = 0;
            if (RigClock::Elapsed() - start >= limitMs) {
                return ProviderLineRig::kDriveTimedOut;
            }
            std::uint32_t step = 250;
            // The signed difference stays right across a wrap of the clock and turns negative once
            // the deadline has passed, in which case the step remains 250.
            const auto ahead =
                static_cast<std::int32_t>(provider.GetSendDeadline() - RigClock::Now());
            const int modem = provider.GetLinePort().modemHandle;
            // The first four quiet steps advance 250 each, 1000 in all; from the fifth on the
            // clock jumps straight to the deadline. With an answer pending in the simulator or a
            // modem command still running there is no jump, because it would skip past the moment
            // the answer is due and turn a slow reply into a timeout. Any activity starts the
            // count again.
            if (++quietSteps > 4 && provider.GetSendDeadline() != 0 && ahead > 0 &&
                !modem_->AnswerPending() && (modem == 0 || ModemSendCommandDone(modem) != 0)) {
                step = static_cast<std::uint32_t>(ahead);
            }
            RigClock::Advance(step);
        }
    }
    // Connects when not connected yet, then sends.
    std::int32_t ConnectAndSend(CServiceProviderSmsGsm& provider, CPageCall& call) {
        // An open connection is reused, so repeated calls with one provider send over the same
        // session.
        if (!provider.IsConnected()) {
            const std::int32_t connected = Connect(provider);
            if (connected != 0) {
                // The offset tells a failed connect from a failed send: a connect ending with 11
                // comes back as 1011, a send ending with 11 as 11.
                return 1000 + connected;
            }
        }
        return Send(provider, call);
    }

    // The command lines with "+CMGS" the modem got, each with its "AT".
    [[nodiscard]] std::vector<std::string> SendCommands() const {
        std::vector<std::string> lines;
        // The const_cast is there because the rig's Modem is called here from a const method; the
        // commands are only read. The recorded lines lack their "AT", and the search looks
        // anywhere in the line, so "+CSMP=17,167,0,8;+CMGS=..." is found as well and counts as one
        // command.
        for (const auto& record : const_cast<ProviderLineRig&>(rig).Modem(1).Commands()) {
            if (record.line.find("+CMGS") != std::string::npos) {
                lines.push_back("AT" + record.line);
            }
        }
        return lines;
    }

    [[nodiscard]] ModemLineSetup& Line() { return GetModemLineSetup(0); }

    ProviderLineRig rig;
    std::shared_ptr<GsmSmsModem> modem;

private:
    // Must stay declared after the shared pointer: members are initialised in declaration order,
    // and this one takes its value from it.
    GsmSmsModem* modem_ = modem.get();
};

// Fills the caller's object and returns the same reference, so the call must live until its send
// has ended. The number goes in unchecked, which lets the tests pass malformed numbers or an
// e-mail address; the country and area codes 49 and 171 do not show up in the expected commands.
CPageCall& Call(CPageCall& call, const std::string& number, const std::string& text,
                const std::map<std::string, std::string>& attributes = {}) {
    call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "171", number, false);
    call.m_messageText = text;
    for (const auto& [key, value] : attributes) {
        call.m_attributes.SetAt(key, value);
    }
    return call;
}

// ---------------------------------------------------------------------------
// The byte-exact table over the edge cases of the message forms.

struct ExactCase {
    // The table rows fill these fields by position, so a field added or moved here shifts the
    // meaning of every row.
    const char* name;
    SmsModemKind kind;
    int type;
    std::map<std::string, std::string> line;
    std::map<std::string, std::string> settings; // of the provider's section
    // For type 54 this holds the e-mail address, which becomes the start of the text; the number
    // dialled in the command then comes from the AccessNumber setting.
    std::string number;
    std::string text;
    std::map<std::string, std::string> attributes;
    std::string command;  // the command line the modem got
    // May contain NUL bytes, since "@" is 0 in the GSM alphabet. Rows with one must build a
    // std::string piece by piece, because a plain literal would end at the NUL.
    std::string received; // every byte between the command and Ctrl-Z
    std::string decoded;  // the simulator's reading of it
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure;
// without it the struct would be dumped as raw bytes.
void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

// Repeats whole strings, so a character of several UTF-8 bytes stays intact; a count of zero gives
// an empty string.
std::string Repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// The digits run 0 to 9 twenty times over, so a cut at 160 ends in a 9 and a cut one place off
// would show.
std::string Digits200() {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>('0' + i % 10);
    }
    return text;
}

// In the TETRA rows the number after the destination is a length in bits, while the data travels
// as hex digits. With ports, the header 04241234FFFF is 6 bytes and eight packed 7-bit characters
// fill 7 more: 13 times 8 is 104. A missing source port goes out as FFFF. Port values follow the C
// prefixes: 0x1234 and 4660 are the same port, and "010" is octal and gives 0008. For "abc" four
// header bytes and three characters make 7 bytes, so 56.
const std::vector<ExactCase>& ExactCases() {
    // In the Unicode cut row, 69 letters and an emoji of two UTF-16 units make 71, one above the
    // limit of 70; the pair is dropped whole and 69 units remain. In the replacement row brackets
    // and braces become parentheses, the euro sign an E and the bar a slash. The characters 1A and
    // 1B become blanks, because in text entry the first would end the message and the second would
    // cancel it. An address ending in "#" gets the text directly, any other one a blank in
    // between.
    static const std::vector<ExactCase> cases = {
        {"UmlautAsUcs2WithTheCsmpCommand",
         SmsModemKind::Gsm,
         44,
         {{"Unicode", "1"}},
         {},
         "01711234567",
         "Ä",
         {},
         "AT+CSMP=17,167,0,8;+CMGS=\"01711234567\"",
         "00C4",
         "Ä"},
        {"DestinationPort0x1234WithoutSourcePort",
         SmsModemKind::Tetra,
         114,
         {{"MessageFormat", "1"}},
         {},
         "4711",
         "Pumpe 1",
         {{"DESTPORT", "0x1234"}},
         "AT+CMGS=\"4711\",104",
         // " Pumpe 1": the seven characters get a leading blank.
         "04241234FFFF" + EncodeHex(sms_forms::PackSeptets(" Pumpe 1")),
         " Pumpe 1"},
        {"DestinationPortWithSourcePortEightCharacters",
         SmsModemKind::Tetra,
         114,
         {{"MessageFormat", "1"}},
         {},
         "4711",
         "Pumpe 12",
         {{"DESTPORT", "4660"}, {"SOURCEPORT", "010"}},
         "AT+CMGS=\"4711\",104",
         "042412340008" + EncodeHex(sms_forms::PackSeptets("Pumpe 12")),
         "Pumpe 12"},
        {"AbcAsTheFirstMessageWith56Bits",
         SmsModemKind::Tetra,
         114,
         {{"MessageFormat", "1"}},
         {},
         "4711",
         "abc",
         {},
         "AT+CMGS=\"4711\",56",
         "82040101616263",
         "abc"},
        {"TwoHundredCharactersSentAsTheFirst160",
         SmsModemKind::Gsm,
         44,
         {},
         {},
         "+491711234567",
         Digits200(),
         {},
         "AT+CMGS=\"+491711234567\"",
         Digits200().substr(0, 160),
         Digits200().substr(0, 160)},
        {"GsmAlphabetInTextMode",
         SmsModemKind::Gsm,
         44,
         {},
         {},
         "0171",
         "Öl @ 5$",
         {},
         "AT+CMGS=\"0171\"",
         std::string("\x5Cl ") + '\0' + " 5\x02",
         "Öl @ 5$"},
        {"EmailAddressEndingInHashIsFollowedByTheText",
         SmsModemKind::Gsm,
         54,
         {},
         {{"AccessNumber", "8000"}},
         "max@example.org#",
         "Alarm",
         {},
         "AT+CMGS=\"8000\"",
         std::string("max") + '\0' + "example.org#Alarm",
         "max@example.org#Alarm"},
        {"EmailAnyOtherAddressIsFollowedByABlank",
         SmsModemKind::Gsm,
         54,
         {},
         {{"AccessNumber", "8000"}},
         "max@example.org",
         "Alarm",
         {},
         "AT+CMGS=\"8000\"",
         std::string("max") + '\0' + "example.org Alarm",
         "max@example.org Alarm"},
        {"UnicodeCutAt70UnitsKeepingThePairWhole",
         SmsModemKind::Gsm,
         44,
         {{"Unicode", "1"}},
         {},
         "0171",
         Repeat("x", 69) + "\xF0\x9F\x98\x80" + "tail",
         {},
         "AT+CSMP=17,167,0,8;+CMGS=\"0171\"",
         Repeat("0078", 69),
         Repeat("x", 69)},
        {"UnicodeUmlautsEuroAndAnEmoji",
         SmsModemKind::Gsm,
         44,
         {{"Unicode", "1"}},
         {},
         "0171",
         "Füllstand 95 € \xF0\x9F\x98\x80",
         {},
         "AT+CSMP=17,167,0,8;+CMGS=\"0171\"",
         "004600FC006C006C007300740061006E0064002000390035002020AC0020D83DDE00",
         "Füllstand 95 € \xF0\x9F\x98\x80"},
        {"ExtensionCharactersAreReplacedNotEscaped",
         SmsModemKind::Gsm,
         44,
         {},
         {},
         "0171",
         "[Kessel] {2} 10€ \x1A\x1B|",
         {},
         "AT+CMGS=\"0171\"",
         "(Kessel) (2) 10E   /",
         "(Kessel) (2) 10E   /"},
    };
    return cases;
}

class SmsExactTable : public ::testing::TestWithParam<ExactCase> {};

TEST_P(SmsExactTable, TheModemReceivesExactlyThis) {
    const ExactCase& c = GetParam();
    // The reference is shared by the whole process and goes into the first-message form of the
    // TETRA rows. Without the reset the expected bytes would depend on which tests ran before.
    sms_forms::ResetMessageReference();
    SmsLine line(c.kind, c.line);
    ASSERT_TRUE(line.IsReady());
    auto provider = MakeProvider(c.type);
    for (const auto& [key, value] : c.settings) {
        // The settings are stored under the provider's own name, so the provider has to exist
        // first, and they must be in place before the send reads them.
        line.rig.SetSetting(provider->GetName(), key, value);
    }
    CPageCall call;
    EXPECT_EQ(line.ConnectAndSend(*provider, Call(call, c.number, c.text, c.attributes)), 0)
        << provider->GetErrorText();
    // Comparing the whole list also proves that there was exactly one send command, so a silent
    // retry would fail the row.
    EXPECT_EQ(line.SendCommands(), std::vector<std::string>{c.command});
    const auto messages = line.modem->Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Compared as hex so that NUL and control bytes are visible in a failure message.
    EXPECT_EQ(EncodeHex(messages[0].raw), EncodeHex(c.received));
    EXPECT_EQ(messages[0].text, c.decoded);
    EXPECT_EQ(messages[0].error, "");
    // Neither Ctrl-Z nor ESC may be inside the text, since the modem would act on them instead of
    // sending them.
    EXPECT_EQ(messages[0].raw.find('\x1A'), std::string::npos);
    EXPECT_EQ(messages[0].raw.find('\x1B'), std::string::npos);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique, which binds the first field of every row.
INSTANTIATE_TEST_SUITE_P(MessageForms, SmsExactTable, ::testing::ValuesIn(ExactCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The notes in the trace and the provider's own record.

TEST(SmsProviderForms, TheUcs2CutIsNoted) {
    SmsLine line(SmsModemKind::Gsm, {{"Unicode", "1"}});
    ASSERT_TRUE(line.IsReady());
    CServiceProviderSmsGsm provider;
    CPageCall call;
    // The 100 umlauts are 200 bytes in UTF-8 but 100 UTF-16 units. The cut counts units, so 70 of
    // them remain, each as four hex digits.
    EXPECT_EQ(line.ConnectAndSend(provider, Call(call, "0171", Repeat("ä", 100))), 0);
    EXPECT_TRUE(provider.WasTextCut());
    EXPECT_EQ(provider.GetPayload(), Repeat("00E4", 70));
}

TEST(SmsProviderForms, TheSignallingFormGoesWithin160Characters) {
    SmsLine line;
    ASSERT_TRUE(line.IsReady());
    // The engine's builder, as the app clients' SMS road asks for it.
    struct Signalling : provider_test::RigEngineServices {
        std::optional<std::string> BuildSignallingXml(CPageCall& call, int length) override {
            // The leading colons reach the free function; without them the name would resolve to
            // this member.
            return ::BuildSignallingXml(kSignallingFromSource, call,
                                        static_cast<std::size_t>(length));
        }
    } services;
    // Declared after the services it points to, so it is destroyed before them and the engine
    // never keeps a dangling reference.
    ScopedEngineServices scope(services);
    CServiceProviderSmsGsm provider;
    CPageCall call;
    call.m_signallingKind = 160;
    EXPECT_EQ(line.ConnectAndSend(provider, Call(call, "0171", std::string(400, 'z'))), 0);
    const auto messages = line.modem->Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The tags count towards the limit: 5 for the opening one, 149 letters and 6 for the closing
    // one make 160. The source text is shortened inside the tags, so the closing tag survives.
    EXPECT_EQ(messages[0].text, "<msg>" + std::string(149, 'z') + "</msg>");
}

TEST(SmsProviderForms, ReplacementsAreCounted) {
    SmsLine plain;
    ASSERT_TRUE(plain.IsReady());
    CServiceProviderSmsGsm second;
    CPageCall other;
    EXPECT_EQ(plain.ConnectAndSend(second, Call(other, "0171", "a[b]c€")), 0);
    EXPECT_FALSE(second.WasTextCut());
    // Both brackets and the euro sign are replaced, one character for one, so the length does not
    // change and nothing counts as cut.
    EXPECT_EQ(second.GetReplacedCharacters(), 3u);
}

TEST(SmsProviderForms, TheReferenceCountsUpFromCallToCall) {
    sms_forms::ResetMessageReference();
    SmsLine line(SmsModemKind::Tetra, {{"MessageFormat", "1"}});
    ASSERT_TRUE(line.IsReady());
    CServiceProviderSmsTetraModem provider;
    // Only the first round connects; the later ones reuse the session. The reference therefore
    // runs 1, 2, 3 over separate calls of one provider.
    for (int i = 0; i < 3; ++i) {
        CPageCall call;
        ASSERT_EQ(line.ConnectAndSend(provider, Call(call, "4711", "x")), 0);
    }
    const auto messages = line.modem->Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].tetraReference, 1);
    EXPECT_EQ(messages[2].tetraReference, 3);
    EXPECT_EQ(messages[2].form, ReceivedSms::Form::TetraText);
}

// ---------------------------------------------------------------------------
// The destination rule: the call ends with 5 before the modem is used.

TEST(SmsProviderDestination, AnythingButANumberEndsTheCallWith5) {
    SmsLine line;
    ASSERT_TRUE(line.IsReady());
    CServiceProviderSmsGsm provider;
    ASSERT_EQ(line.Connect(provider), 0);
    // The first entry would close the quoted number and append commands of its own to the line.
    // The others cover a blank, a carriage return, letters, an empty number and a doubled plus
    // sign.
    for (const char* bad :
         {"0171\";+CMGD=1,4;+CMGS=\"0172", "0171 123", "0171\r", "abc", "", "++49"}) {
        CPageCall call;
        EXPECT_EQ(line.Send(provider, Call(call, bad, "x")), 5) << bad;
        EXPECT_NE(provider.GetErrorText().find("no number for AT+CMGS"), std::string::npos);
    }
    EXPECT_TRUE(line.SendCommands().empty()) << "the modem was never asked";
    CPageCall good;
    // The star and the hash are accepted as part of a number. This send also shows that the
    // refused calls left the connection usable.
    EXPECT_EQ(line.Send(provider, Call(good, "*100#", "x")), 0);
}

TEST(SmsProviderDestination, EmailWithoutAccessNumberEndsWith5) {
    SmsLine line;
    ASSERT_TRUE(line.IsReady());
    CServiceProviderEmailGsm provider;
    // Connecting succeeds without an access number; the missing setting is noticed only when a
    // call is sent.
    ASSERT_EQ(line.Connect(provider), 0);
    CPageCall call;
    EXPECT_EQ(line.Send(provider, Call(call, "max@example.org", "x")), 5);
    EXPECT_NE(provider.GetErrorText().find("AccessNumber"), std::string::npos);
    // The access number goes through the same quoting as a receiver's number, so a quote inside it
    // ends the call with 5 too.
    line.rig.SetSetting("EMAIL GSM", "AccessNumber", "80\"00");
    CPageCall quoted;
    EXPECT_EQ(line.Send(provider, Call(quoted, "max@example.org", "x")), 5);
    EXPECT_TRUE(line.SendCommands().empty());
}

// The e-mail text is expanded once, reading only: an assignment in a text
// from outside fails, a computation is inserted, and what an expansion
// inserted is not expanded again.
TEST(SmsProviderEmail, TheTextIsExpandedOnceWithoutSideEffects) {
    SmsLine line;
    ASSERT_TRUE(line.IsReady());
    line.rig.SetSetting("EMAIL GSM", "AccessNumber", "8000");
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    // The value itself looks like an expression. If the expansion ran a second time over its own
    // output, the message would show 2 instead of the bracketed text.
    store.SetVariable("inner", "{{1+1}}");
    CServiceProviderEmailGsm provider;
    CPageCall call;
    // The three expressions give 6, the stored text unchanged, and nothing at all for the failed
    // assignment, which leaves the blank before the full stop.
    EXPECT_EQ(line.ConnectAndSend(provider, Call(call, "max@example.org",
                                                 "Wert {{2*3}} {{inner}} {{zz := 5; 'x'}}.")),
              0);
    // The GSM alphabet has no braces: they arrive as parentheses.
    EXPECT_EQ(line.modem->Messages().at(0).text, "max@example.org Wert 6 ((1+1)) .");
    std::string zz;
    EXPECT_FALSE(store.GetValue("zz", zz)) << "the assignment did not run: " << zz;

    // The switch is static and so holds for every provider of the class. It is turned back on
    // before the last check, and the checks in between do not leave the test, so later tests find
    // it on.
    CServiceProviderEmailGsm::SetScriptProcessing(false);
    CPageCall plain;
    EXPECT_EQ(line.Send(provider, Call(plain, "max@example.org", "Wert {{2*3}}")), 0);
    CServiceProviderEmailGsm::SetScriptProcessing(true);
    EXPECT_EQ(line.modem->Messages().back().text, "max@example.org Wert ((2*3))");
}

TEST(SmsProviderDestination, WithoutAnOpenModemTheSendEndsWith11) {
    SmsLine line;
    ASSERT_TRUE(line.IsReady());
    CServiceProviderSmsGsm provider;
    // The line is assigned but ConnectToService is left out, so the provider has no open modem to
    // send with.
    provider.SetLine(0);
    CPageCall call;
    EXPECT_EQ(line.Send(provider, Call(call, "0171", "x")), 11);
}

TEST(SmsProviderConnect, NothingIsDialled) {
    SmsLine line;
    ASSERT_TRUE(line.IsReady());
    CServiceProviderSmsGsm provider;
    EXPECT_EQ(line.Connect(provider), 0);
    EXPECT_TRUE(provider.IsConnected());
    // Connecting ends once the modem is initialised; the receiver's number first appears in the
    // send command.
    EXPECT_EQ(line.rig.Modem(1).LastDialString(), "");
    EXPECT_EQ(provider.GetModemCommand().m_nDialMode, CModemCommand::kDialNone);
    EXPECT_EQ(provider.GetModemCommand().m_nConnectWait, 120);
}

// ---------------------------------------------------------------------------
// Refusals, errors, silence and abort.

class SmsFaults : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests below can rely on an
    // open connection.
    void SetUp() override {
        ASSERT_TRUE(line.IsReady());
        ASSERT_EQ(line.Connect(provider), 0);
    }
    // The call is kept in the fixture because the provider works on a reference to it. Holding it
    // by pointer keeps its address stable when the vector grows.
    std::int32_t Send(const std::string& text = "Alarm") {
        calls.emplace_back(std::make_unique<CPageCall>());
        return line.Send(provider, Call(*calls.back(), "0171", text));
    }

    SmsLine line;
    CServiceProviderSmsGsm provider;
    std::vector<std::unique_ptr<CPageCall>> calls;
};

// Each queued behaviour serves one send command, and once the queue is empty the modem accepts
// normally. Three errors and one success make four commands; the refused attempts use up no
// message reference, so the accepted one gets 1.
TEST_F(SmsFaults, Error500ThreeTimesIsRetriedAndThenAccepted) {
    for (int i = 0; i < 3; ++i) {
        line.modem->QueueSendBehaviour(SmsSendBehaviour::CmsError(500));
    }
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(line.SendCommands().size(), 4u);
    EXPECT_EQ(line.modem->Messages().back().reference, 1);
}

// One first attempt and three retries are the limit, so the fourth error becomes the result of the
// call.
TEST_F(SmsFaults, Error500FourTimesEndsWith8) {
    for (int i = 0; i < 4; ++i) {
        line.modem->QueueSendBehaviour(SmsSendBehaviour::CmsError(500));
    }
    EXPECT_EQ(Send(), 8);
    EXPECT_EQ(provider.GetErrorText(), "ERROR : 500");
    EXPECT_EQ(line.SendCommands().size(), 4u);
}

TEST_F(SmsFaults, Error521IsRetriedToo) {
    line.modem->QueueSendBehaviour(SmsSendBehaviour::CmsError(521));
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(line.SendCommands().size(), 2u);
}

// This error is treated as final for the message: one command, no retry, and no full
// initialisation is requested, since the modem itself answered properly.
TEST_F(SmsFaults, Error304EndsWith8AtOnce) {
    line.modem->QueueSendBehaviour(SmsSendBehaviour::CmsError(304));
    EXPECT_EQ(Send(), 8);
    EXPECT_EQ(provider.GetErrorText(), "ERROR : 304");
    EXPECT_EQ(line.SendCommands().size(), 1u);
    EXPECT_FALSE(line.Line().GetFullInitRequest());
}

// An error without a number is taken as a sign that the modem lost its setup. The call ends with
// 11 and the line is marked, so that the next connect repeats the full initialisation and clears
// the mark.
TEST_F(SmsFaults, BareErrorEndsWith11AndTheNextConnectInitialisesInFull) {
    EXPECT_FALSE(line.Line().GetFullInitRequest()) << "the first connect ran the full one";
    line.modem->QueueSendBehaviour(SmsSendBehaviour::BareError());
    EXPECT_EQ(Send(), 11);
    EXPECT_EQ(provider.GetErrorText(), "ERROR ");
    EXPECT_TRUE(line.Line().GetFullInitRequest());
    (void)line.rig.TakeCommands();
    // The line automaton disconnects after the failed call and connects anew.
    provider.DisconnectFromService();
    (void)line.rig.Drive(provider);
    ASSERT_EQ(line.Connect(provider), 0);
    const std::vector<std::string> commands = line.rig.TakeCommands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AT+CREG?"), commands.end())
        << "the full initialisation asks for the registration";
    EXPECT_NE(std::find(commands.begin(), commands.end(), std::string(kGsmInit)), commands.end());
    EXPECT_FALSE(line.Line().GetFullInitRequest());
    EXPECT_EQ(Send(), 0);
}

TEST_F(SmsFaults, BareErrorOnALineMarkedAlreadyEndsWith8) {
    // Has to follow the connect in SetUp, because a connect clears the mark. With the mark already
    // set the same bare error ends with 8 instead of 11, and the mark stays for the next connect.
    line.Line().SetFullInitRequest(true);
    line.modem->QueueSendBehaviour(SmsSendBehaviour::BareError());
    EXPECT_EQ(Send(), 8);
    EXPECT_TRUE(line.Line().GetFullInitRequest());
}

TEST_F(SmsFaults, SilenceEndsWith13AfterThreeRetriesEachAfterEsc) {
    for (int i = 0; i < 4; ++i) {
        line.modem->QueueSendBehaviour(SmsSendBehaviour::Ignore());
    }
    // Only bytes after this position are searched, which leaves the initialisation traffic out of
    // the count.
    const std::size_t before = line.rig.Modem(1).AllReceived().size();
    EXPECT_EQ(Send(), 13);
    EXPECT_EQ(line.SendCommands().size(), 4u);
    const std::string sent = line.rig.Modem(1).AllReceived().substr(before);
    // Each retry starts with ESC.
    std::size_t escapes = 0;
    // The literal is split because "A" is a hex digit: written in one piece, the escape would
    // swallow it. Four commands with three ESC prefixes mean that the first attempt goes out
    // without one.
    for (std::size_t at = sent.find("\x1B"
                                    "AT+CMGS");
         at != std::string::npos; at = sent.find("\x1B"
                                                 "AT+CMGS",
                                                 at + 1)) {
        ++escapes;
    }
    EXPECT_EQ(escapes, 3u);
}

TEST_F(SmsFaults, ARetryAfterALostPromptIsNoTextOfTheFirstCommand) {
    // The modem is in text entry although the provider never saw the prompt. Without ESC the
    // repeated command would be taken as message text. The first entry is therefore recorded as
    // cancelled and empty, and the second carries the real text with reference 1.
    line.modem->QueueSendBehaviour(SmsSendBehaviour::NoPrompt());
    EXPECT_EQ(Send("Zweiter Versuch"), 0) << provider.GetErrorText();
    const auto messages = line.modem->Messages();
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(line.rig.Modem(1).AllReceived());
    EXPECT_TRUE(messages[0].cancelled) << "ESC ended the text entry of the first command";
    EXPECT_EQ(messages[0].raw, "");
    EXPECT_FALSE(messages[1].cancelled);
    EXPECT_EQ(messages[1].text, "Zweiter Versuch");
    EXPECT_EQ(messages[1].reference, 1);
}

TEST_F(SmsFaults, AbortEndsWith2) {
    line.modem->QueueSendBehaviour(SmsSendBehaviour::NoAnswer());
    calls.emplace_back(std::make_unique<CPageCall>());
    provider.SendCall(Call(*calls.back(), "0171", "x"));
    ASSERT_TRUE(line.modem->WaitForMessages(0, std::chrono::milliseconds(0)));
    // Steps by hand instead of using Send, which would run on to the final result. The loop stops
    // once the modem has recorded the text, so the abort falls into the wait for the answer; the
    // bound keeps a failure from hanging the test.
    for (int i = 0; i < 200000 && line.modem->MessageCount() == 0; ++i) {
        ProviderLineRig::Step(provider, 1);
    }
    ASSERT_EQ(line.modem->MessageCount(), 1u);
    provider.Abort();
    EXPECT_EQ(line.DriveSend(provider), 2);
}

TEST_F(SmsFaults, AbortWhileTheModemTakesTextSendsEsc) {
    line.modem->QueueSendBehaviour(SmsSendBehaviour::NoPrompt());
    calls.emplace_back(std::make_unique<CPageCall>());
    provider.SendCall(Call(*calls.back(), "0171", "x"));
    // Stops at the earlier point where the modem accepts text, the one in which it would otherwise
    // go on swallowing input after the abort.
    for (int i = 0; i < 200000 && !line.modem->InTextEntry(); ++i) {
        ProviderLineRig::Step(provider, 1);
    }
    ASSERT_TRUE(line.modem->InTextEntry());
    provider.Abort();
    EXPECT_EQ(line.DriveSend(provider), 2);
    // The provider may report its result before the simulator has handled the ESC, so the record
    // is awaited in real time.
    ASSERT_TRUE(line.modem->WaitForMessages(1, std::chrono::seconds(10)));
    EXPECT_TRUE(line.modem->Messages()[0].cancelled);
}

// A message ends at "+CMGS:"; the modem's "OK" after it is still on its
// way when the next message starts at once, and must not end that one.
TEST_F(SmsFaults, BackToBackMessagesWaitForTheLastOneToBeAnswered) {
    const std::vector<std::string> texts = {"Erste", "Zweite", "Dritte"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Every message gets its own late "OK", so each following send starts while the previous
        // one is still outstanding.
        line.modem->QueueSendBehaviour(SmsSendBehaviour::LateOk(500));
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(Send(text), 0) << text << ": " << provider.GetErrorText();
    }
    const auto messages = line.modem->Messages();
    ASSERT_EQ(messages.size(), texts.size())
        << ::testing::PrintToString(line.rig.Modem(1).AllReceived());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(messages[i].text, texts[i]);
        EXPECT_FALSE(messages[i].cancelled);
    }
}

TEST_F(SmsFaults, TheMessageDelayIsWaitedFor) {
    line.modem->SetMessageDelay(20000);
    EXPECT_EQ(Send(), 0);
    const ReceivedSms m = line.modem->Messages().back();
    // While the answer is pending, DriveSend keeps to steps of 250, about 80 of them here, and
    // does not jump to the deadline. The send therefore succeeds with the whole delay between the
    // end of the text and the answer.
    EXPECT_EQ(m.answerTick - m.endTick, 20000u);
}

// ---------------------------------------------------------------------------
// Registration: the engine's table names the classes, and the registry
// reads their constants from a sample.

namespace registration {

// Holds the expected values for one type number: what the table must list and what the registry
// must read from the class.
struct TypeCase {
    std::uint16_t typeId;
    const CRuntimeClass* runtimeClass;
    const char* name;
    const char* displayText;
    std::uint32_t mask;
};

TEST(SmsProviderRegistration, TheEnginesTableNamesTheThreeClasses) {
    const TypeCase cases[] = {
        {44, RUNTIME_CLASS(CServiceProviderSmsGsm), "SMS GSM", "SMS GSM", kLineKindGsm},
        {54, RUNTIME_CLASS(CServiceProviderEmailGsm), "EMAIL GSM", "E-Mail GSM", kLineKindGsm},
        {114, RUNTIME_CLASS(CServiceProviderSmsTetraModem), "SDS TETRA Modem", "SDS TETRA Modem",
         kLineKindTetra},
    };
    for (const TypeCase& c : cases) {
        const auto& table = GetProviderTypeRegistrations();
        const auto row =
            std::find_if(table.begin(), table.end(),
                         [&](const ProviderTypeRegistration& r) { return r.typeId == c.typeId; });
        // Fatal on purpose, since the row is dereferenced right after it.
        ASSERT_NE(row, table.end()) << c.typeId;
        EXPECT_EQ(row->runtimeClass, c.runtimeClass) << c.typeId;
        EXPECT_STREQ(row->className, c.runtimeClass->m_lpszClassName);
        CServiceProviderInfoArray providers;
        // A fresh registry per type, filled only from the table's class pointer, so the name, text
        // and mask checked below come from that class.
        providers.Add(c.typeId, row->runtimeClass);
        EXPECT_EQ(providers.GetName(c.typeId), c.name);
        EXPECT_EQ(providers.GetDisplayText(c.typeId), c.displayText);
        EXPECT_EQ(providers.GetLineKindMask(c.typeId), c.mask);
        EXPECT_FALSE(providers.HasCapability(c.typeId, 0xFFFFFFFFu));
        const std::unique_ptr<ServiceProvider> provider = providers.Create(c.typeId);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->GetTypeId(), c.typeId);
        // One call per connection is the limit the class reports. The direct tests above still
        // send several over one session, as they bypass the automaton.
        EXPECT_EQ(provider->GetMaxCallsPerConnection(), 1);
        EXPECT_EQ(provider->GetDefaultAccessNumber().GetNumber(), "-");
        EXPECT_TRUE(provider->GetDefaultAccessNumber().GetCountryCode().empty());
    }
}

} // namespace registration

// ---------------------------------------------------------------------------
// The real line automaton carries calls of type 44 through the provider to
// the simulated modem, a refused one with its error.

namespace on_the_line {

TEST(SmsOnTheLine, TheLineAutomatonDeliversAndLogsTheRefusal) {
    SmsLine sms;
    ASSERT_TRUE(sms.IsReady());
    ASSERT_TRUE(sms.rig.OpenCallLog());
    // The automaton creates its provider by type number, so the type must be registered before the
    // first call is added.
    sms.rig.Engine().GetProviders().Add(44, RUNTIME_CLASS(CServiceProviderSmsGsm));
    provider_test::RigLineServices line(sms.rig);
    CActivityAutomat automat(line);
    // The services and the automaton refer to each other. The automaton takes the services in its
    // constructor, so the way back is set afterwards and before Start.
    line.automat = &automat;
    automat.Start(0);
    const auto sent = line.AddCall("Kessel 3: Übertemperatur", 44,
                                   CPhoneNumber("49", "171", "01711234567", false));
    // Waits for the call to finish and also for the automaton to return to status 0, so that the
    // second call starts from rest.
    ASSERT_TRUE(sms.rig.StepUntil([&] { (void)automat.Run(); },
                                  [&] { return sent->IsFinished() && automat.GetStatus() == 0; }));
    EXPECT_EQ(sent->m_result.GetCode(), 0) << sent->m_result.GetInfoText();
    ASSERT_EQ(sms.modem->MessageCount(), 1u);
    EXPECT_EQ(sms.modem->Messages()[0].destination, "01711234567");
    EXPECT_EQ(sms.modem->Messages()[0].text, "Kessel 3: Übertemperatur");
    // Exactly one cost record is expected, carrying the identifier of the delivered call.
    EXPECT_EQ(sms.rig.Engine().loggedCosts, std::vector<std::string>{sent->m_callId});

    sms.modem->QueueSendBehaviour(SmsSendBehaviour::CmsError(304));
    const auto refused = line.AddCall("Pumpe 2", 44, CPhoneNumber("49", "171", "0172", false));
    ASSERT_TRUE(
        sms.rig.StepUntil([&] { (void)automat.Run(); },
                          [&] { return refused->IsFinished() && automat.GetStatus() == 0; }));
    // The code and text are those of the direct test with error 304, which shows that the
    // automaton passes the provider's result on to the call unchanged.
    EXPECT_EQ(refused->m_result.GetCode(), 8);
    EXPECT_EQ(refused->m_result.GetInfoText(), "ERROR : 304");
}

} // namespace on_the_line

} // namespace
