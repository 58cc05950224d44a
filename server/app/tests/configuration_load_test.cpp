// The configuration load on settings files written by hand: defaults, each
// key type at its edges, the older keys turned into statements, the lines,
// the targets, signals, results, standard messages and remote queries.
#include <functional>

#include <gtest/gtest.h>

#include "server/app/tests/app_test_support.h"

#include "server/model/call_result.h"
#include "server/model/group.h"
#include "server/model/receiver.h"

namespace {

// Restores the result table's retry flags a test changed.
struct RetryFlagsGuard {
    RetryFlagsGuard() {
        for (int i = 0; i < kResultTableSize; ++i) {
            saved.push_back(GetResultTableEntry(i));
        }
    }
    ~RetryFlagsGuard() {
        for (const ResultTableEntry& entry : saved) {
            SetResultRetryFlag(entry.code, entry.retry);
        }
    }
    std::vector<ResultTableEntry> saved;
};

std::string Variable(CPageEngine& engine, const std::string& name) {
    std::string value;
    (void)engine.GetValueStorage().GetValue(name, value);
    return value;
}

CReceiver* FindReceiver(CPageEngine& engine, const std::string& name) {
    return dynamic_cast<CReceiver*>(
        engine.GetTargetList().FindByName(name, CTargetList::kByFullName));
}

} // namespace

TEST(ConfigurationLoad, AnEmptyOrMissingFileGivesTheDefaultsAndAsksForTheQuickConfiguration) {
    for (const bool exists : {true, false}) {
        ConfigurationBench bench;
        if (!exists) {
            std::remove(bench.path.c_str());
        }
        EXPECT_TRUE(bench.configuration->LoadConfiguration());
        const CSetup& setup = bench.setup;
        EXPECT_EQ(setup.m_socketPort, 20000);
        EXPECT_EQ(setup.m_logCount, 50);
        EXPECT_GE(setup.m_language, -1);
        EXPECT_LE(setup.m_language, 9);
        ASSERT_EQ(setup.m_lines.size(), 1u);
        EXPECT_EQ(setup.m_lines[0].m_port, 1); // in memory only
        EXPECT_EQ(bench.engine->GetLinePortValue(0), 1);
        EXPECT_TRUE(setup.m_lockShutdown);
        EXPECT_TRUE(setup.m_initiated);
        EXPECT_FALSE(setup.m_controlRasService);
        EXPECT_EQ(setup.m_groupMinSuccess, 65535);
        EXPECT_TRUE(setup.m_signNotifyScript.empty());
        EXPECT_EQ(bench.engine->GetTargetList().GetCount(), 0);
        EXPECT_FALSE(Variable(*bench.engine, "$STATIONNAME").empty()); // the host name
        EXPECT_LE(Variable(*bench.engine, "$STATIONNAME").size(), 15u);
        // Nothing written: the file stays as it was.
        EXPECT_EQ(bench.Read(), "");
    }
}

TEST(ConfigurationLoad, EachKeyTypeAtItsEdges) {
    ConfigurationBench probe;
    const std::string scrambled = ProtectSetting(CSection(probe.settings, "Settings"), "s3cret");
    ASSERT_NE(scrambled, "s3cret");
    const struct {
        const char* lines;
        std::function<void(const CSetup&, CPageEngine&)> check;
    } cases[] = {
        {"QuickLang=0x1F",
         [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_quickLanguages, 31); }},
        {"CheckPortsInterval=0x3C",
         [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_checkPortsInterval, 60); }},
        // Int keys take decimal digits only.
        {"SocketPort=0x10", [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_socketPort, 0); }},
        {"LogCount=-3", [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_logCount, -3); }},
        {"GroupMinSuccess=65537",
         [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_groupMinSuccess, 1); }},
        {"EscalationCycles=70000",
         [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_escalationCycles, 70000 - 65536); }},
        {"GroupRevokeOnSuccess=258",
         [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_groupRevokeOnSuccess, 2); }},
        {"Costs=2\nCheckPorts=0\nSignAllActiveVoice=0",
         [](const CSetup& s, CPageEngine&) {
             EXPECT_TRUE(s.m_costs);
             EXPECT_FALSE(s.m_checkPorts);
             EXPECT_FALSE(s.m_signAllActiveVoice);
         }},
        {"Name=\"  Station 7 \"\nNumber=4711",
         [](const CSetup& s, CPageEngine& e) {
             EXPECT_EQ(s.m_name, "  Station 7 ");
             EXPECT_EQ(Variable(e, "$STATIONNAME"), "  Station 7 ");
             EXPECT_EQ(Variable(e, "$STATIONNUMBER"), "4711");
         }},
        {"ControlRasService=1",
         [](const CSetup& s, CPageEngine&) { EXPECT_FALSE(s.m_controlRasService); }},
        {"RemoteControlPassword=plain",
         [](const CSetup& s, CPageEngine&) { EXPECT_EQ(s.m_remoteControlPassword, "plain"); }},
        {"LockShutdown=0\n[Results]\nInitiated=0\n[Events]\nIncommingCall=1",
         [](const CSetup& s, CPageEngine&) {
             EXPECT_FALSE(s.m_lockShutdown);
             EXPECT_FALSE(s.m_initiated);
             EXPECT_TRUE(s.m_incomingCall);
         }},
        {"BlacklistedNumbers= 0301 ;0049;;0170",
         [](const CSetup& s, CPageEngine&) {
             EXPECT_EQ(s.GetBlacklist(), (std::vector<std::string>{"0301", "0049", "0170"}));
         }},
        {"ShiftCtrlScript=A(*nl*)B\nShiftPollTime=0",
         [](const CSetup& s, CPageEngine&) {
             EXPECT_EQ(s.m_shiftCtrlScript, "A\r\nB");
             EXPECT_EQ(s.m_shiftPollTime, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        ConfigurationBench bench(std::string("[Settings]\n") + c.lines + "\n[Modem]\nCommPort=1\n");
        EXPECT_FALSE(bench.configuration->LoadConfiguration());
        c.check(bench.setup, *bench.engine);
    }
    ConfigurationBench bench("[Settings]\nRemoteControlPassword=" + scrambled + "\n");
    bench.configuration->LoadConfiguration();
    EXPECT_EQ(bench.setup.m_remoteControlPassword, "s3cret");
}

TEST(ConfigurationLoad, OlderNotificationAndShiftKeysBecomeStatements) {
    const struct {
        const char* lines;
        const char* script;
        bool convertedKeysGone;
    } cases[] = {
        {"SignNotifyDigOutput=3\nSignNotifyDigImpulse=-1", "%Q3:=NOT %Q3;", true},
        {"SignNotifyDigOutput=3\nSignNotifyDigImpulse=5", "QIMPULSE(%Q3,50);", true},
        {"SignNotifyDigOutput=2", "%Q2:=FALSE;", true},
        {"SignNotifyDdePokeServer=srv\nSignNotifyDdePokeTopic=top\nSignNotifyDdePokeItem=itm\n"
         "SignNotifyDdePokeValue=Alarm {{$SIGNCODE}}",
         "DDE('srv','top','itm'):=CONCAT('Alarm ',$SIGNCODE,'');", true},
        {"SignNotifyDdePokeServer=srv\nSignNotifyDdePokeTopic=top\nSignNotifyDdePokeItem=itm",
         "DDE('srv','top','itm'):=$SIGNCODE;", true},
        {"SignNotifyDdePokeServer=srv\nSignNotifyDdePokeTopic=top\nSignNotifyDdePokeItem=itm\n"
         "SignNotifyDdePokeValue=On",
         "DDE('srv','top','itm'):='On';", true},
        {"SignNotifyDdeExecServer=s\nSignNotifyDdeExecTopic=t\nSignNotifyDdeExecCommand=c",
         "DDEEXEC('s','t','c');", true},
        // Incomplete: neither converted nor deleted.
        {"SignNotifyDdePokeServer=srv\nSignNotifyDdePokeTopic=top", "", false},
        // A quote would end the statement's text early: not converted.
        {"SignNotifyDdePokeServer=srv\nSignNotifyDdePokeTopic=top\nSignNotifyDdePokeItem=itm\n"
         "SignNotifyDdePokeValue=it's on",
         "", false},
        // The script in the file wins; the older keys still go.
        {"SignNotifyScript=X;(*nl*)Y;\nSignNotifyDigOutput=1\nSignNotifyDigImpulse=1", "X;\r\nY;",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        ConfigurationBench bench(std::string("[Settings]\n") + c.lines + "\n");
        bench.configuration->LoadConfiguration();
        EXPECT_EQ(bench.setup.m_signNotifyScript, c.script);
        const auto file = bench.ReadBack();
        const auto& keys = file.count("Settings") != 0 ? file.at("Settings")
                                                       : std::map<std::string, std::string>();
        bool olderKeys = false;
        for (const auto& [key, value] : keys) {
            olderKeys |= key.rfind("SignNotifyD", 0) == 0;
        }
        EXPECT_EQ(olderKeys, !c.convertedKeysGone);
        if (c.convertedKeysGone) {
            ASSERT_EQ(keys.count("SignNotifyScript"), 1u);
            EXPECT_EQ(LineBreaksFromSetting(keys.at("SignNotifyScript")), c.script);
        }
        // The file converged: a second load converts nothing more.
        const std::string before = bench.Read();
        bench.configuration->LoadConfiguration();
        EXPECT_EQ(bench.Read(), before);
        EXPECT_EQ(bench.setup.m_signNotifyScript, c.script);
    }

    ConfigurationBench shift("[Settings]\nShiftCtrlDdePeekServer=a\nShiftCtrlDdePeekTopic=b\n"
                             "ShiftCtrlDdePeekItem=c\nShiftPollTime=0\n");
    shift.configuration->LoadConfiguration();
    EXPECT_EQ(shift.setup.m_shiftCtrlScript, "DDE('a','b','c')");
    EXPECT_EQ(shift.setup.m_shiftPollTime, 1);
    const auto file = shift.ReadBack();
    EXPECT_EQ(file.at("Settings").at("ShiftCtrlScript"), "DDE('a','b','c')");
    EXPECT_EQ(file.at("Settings").count("ShiftCtrlDdePeekServer"), 0u);
}

TEST(ConfigurationLoad, LinesWithTheOlderPortKeysAndScrambledPins) {
    {
        ConfigurationBench bench("[Modem]\nCommPort=1\nCommPort2=3\nSignOnly2=1\n");
        EXPECT_FALSE(bench.configuration->LoadConfiguration());
        ASSERT_EQ(bench.setup.m_lines.size(), 2u);
        EXPECT_EQ(bench.setup.m_lines[1].m_port, 3);
        EXPECT_EQ(bench.setup.m_lines[1].m_usage, 1);
        EXPECT_EQ(bench.engine->GetLinePortValue(1), 3);
        EXPECT_NE(bench.Read().find("CommPort2=3"), std::string::npos); // the older keys stay
    }
    {
        // Line 2 has no older port, so the older key of line 3 is not read.
        ConfigurationBench bench("[Modem]\nCommPort=1\nCommPort2=0\nCommPort3=5\n"
                                 "[Modem2]\nInit=ATZ\n[Modem3]\nMSN=12\n");
        bench.configuration->LoadConfiguration();
        ASSERT_EQ(bench.setup.m_lines.size(), 3u);
        EXPECT_EQ(bench.setup.m_lines[1].m_init, "ATZ");
        EXPECT_EQ(bench.setup.m_lines[2].m_port, 0);
        EXPECT_EQ(bench.setup.m_lines[2].m_msn, "12");
    }
    {
        ConfigurationBench probe;
        const std::string pin = ProtectSetting(CSection(probe.settings, "Settings"), "4321");
        ConfigurationBench bench("[Modem]\nCommPort=-1\nPIN=" + pin +
                                 "\n[Modem2]\nCommPort=2\nPIN=1111\n");
        EXPECT_FALSE(bench.configuration->LoadConfiguration());
        EXPECT_EQ(bench.setup.m_lines[0].m_pin, "4321");
        EXPECT_EQ(bench.setup.m_lines[1].m_pin, "1111"); // older plain form
    }
}

TEST(ConfigurationLoad, TargetsWithOlderTypesShiftSuffixesAndGaps) {
    RetryFlagsGuard guard;
    ConfigurationBench bench("[Receiver1]\nID=R1\nName=Alice\nType=30\nNumber=555\n"
                             "[Receiver2]\nName=Miller.12\nType=0\nActive=256\nPriority=65537\n"
                             "Color=0x00FF00\n"
                             "[Receiver3]\nID=R3\nName=Mr.X\nType=8\nCountryCode=49\nAreaCode=160\n"
                             "[Receiver5]\nName=Unreached\n"
                             "[Group1]\nID=G1\nName=Team\nMember1=A\nMember3=B\nType=2\n"
                             "CombineTimeMask=08:00-17:00\n"
                             "[Retry]\n0x1F=0\n");
    bench.configuration->LoadConfiguration();
    EXPECT_EQ(bench.engine->GetTargetList().GetCount(), 4);

    CReceiver* alice = FindReceiver(*bench.engine, "Alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->m_providerType, 8);
    EXPECT_EQ(alice->m_phoneNumber.GetAreaCode(), "172"); // network prefix 2 of type 8
    EXPECT_EQ(alice->m_phoneNumber.GetCountryCode(), "41");
    EXPECT_FALSE(alice->m_modified);
    EXPECT_EQ(alice->m_sectionNumber, 1);

    CReceiver* miller = FindReceiver(*bench.engine, "Miller.12");
    ASSERT_NE(miller, nullptr);
    EXPECT_EQ(miller->m_name, "Miller");
    EXPECT_EQ(miller->m_shift, "12");
    EXPECT_EQ(miller->m_providerType, 28); // not registered here: codes stay empty
    EXPECT_TRUE(miller->m_phoneNumber.GetAreaCode().empty());
    EXPECT_FALSE(miller->m_active);   // 8-bit field
    EXPECT_EQ(miller->m_priority, 1); // 16-bit field
    EXPECT_EQ(miller->m_color, 0x00FF00u);
    EXPECT_EQ(miller->m_id.size(), 38u); // a new GUID, to be written back
    EXPECT_EQ(miller->m_id.front(), '{');
    EXPECT_TRUE(miller->m_modified);

    CReceiver* mr = FindReceiver(*bench.engine, "Mr");
    ASSERT_NE(mr, nullptr);
    EXPECT_TRUE(mr->m_shift.empty());
    EXPECT_EQ(mr->m_phoneNumber.GetAreaCode(), "160"); // given codes stay

    auto* team = dynamic_cast<CGroup*>(
        bench.engine->GetTargetList().FindByName("Team", CTargetList::kByFullName));
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->m_members, (std::vector<std::string>{"A"}));
    EXPECT_EQ(team->m_groupType, 2);
    EXPECT_EQ(team->m_combineTimeMask, "08:00-17:00");

    EXPECT_FALSE(CCallResult(31, nullptr).GetRetry());
    EXPECT_EQ(bench.engine->GetDdeItem("Setup", "Receivers").find("Unreached"), std::string::npos);
}

TEST(ConfigurationLoad, SplitShiftSuffix) {
    const struct {
        const char* name;
        const char* cut;
        const char* suffix;
    } cases[] = {
        {"Miller.12", "Miller", "12"},
        {"Miller.1", "Miller", "1"},
        {"Mr.X", "Mr", ""},
        {"A.1", "A", "1"},
        {".1", ".1", ""},
        {"Miller", "Miller", ""},
        {"X.123", "X.123", ""},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(SplitShiftSuffix(name), c.suffix) << c.name;
        EXPECT_EQ(name, c.cut) << c.name;
    }
}

TEST(ConfigurationLoad, SignalsMessagesAndQueries) {
    ConfigurationBench bench(
        "[Signal1]\nName=Door\nInput=0x10\nInverted=1\nUsage=0\nReceiver=Alice\nPriority=2\n"
        "MsgText=Door open\nExpression=%I1(*nl*)AND %I2\nValChanged=1\nRemotecontrolCode=77\n"
        "[Signal2]\nName=Pump\nUsage=1\n"
        "[Signal4]\nName=Unreached\n"
        "[DefMessages]\nFileText1=0000002A<fax.txt> Hello\nFileText2=0000002A Hello\n"
        "FileText3=0000000B<fax.txt\nFileText4=00000000 \"  padded\"\n"
        "FileText6=0000000C Unreached\n"
        "[Query1]\nCode=Q1\nText=line1(*nl*)line2\n[Query2]\nText=orphan\n");
    bench.configuration->LoadConfiguration();
    const CSignalList& signals = bench.configuration->GetSignals();
    ASSERT_EQ(signals.GetCount(), 2u);
    const CSignal& door = *signals.GetAt(0);
    EXPECT_EQ(door.m_nInput, 16);
    EXPECT_TRUE(door.m_bInverted);
    // The inverted level stands at a value no reading equals.
    EXPECT_EQ(door.m_nLastLevel, 2);
    EXPECT_EQ(door.m_nRepeatCount, 1);
    EXPECT_EQ(door.m_sReceiver, "Alice");
    EXPECT_EQ(door.m_sRemoteControlCode, "77");
    EXPECT_EQ(door.m_sExpression, "%I1\r\nAND %I2");
    EXPECT_TRUE(door.m_bOnChange);
    EXPECT_EQ(signals.GetAt(1)->m_nLastLevel, 1);

    // Standard messages are read by start-up and the reload, not by the load.
    EXPECT_TRUE(bench.setup.GetStdMessages().empty());
    bench.configuration->LoadDefaultMessages();
    const CStdMessageArray messages = bench.setup.GetStdMessages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], (CStdMessage{42, "fax.txt", "Hello"}));
    EXPECT_EQ(messages[1], (CStdMessage{42, "", "Hello"}));
    EXPECT_EQ(messages[2], (CStdMessage{11, "fax.txt", "fax.txt"}));
    EXPECT_EQ(messages[3].m_number, 0u);
    EXPECT_EQ(bench.engine->GetDdeItem("Setup", "VoiceMessages"), "Hello|Hello|fax.txt");

    bench.configuration->LoadRemoteQueries();
    bench.configuration->LoadRemoteQueries(); // a second load does not double the list
    EXPECT_EQ(bench.configuration->GetRemoteQueries().GetAll(),
              (std::vector<RemoteQuery>{{"Q1", "line1\r\nline2"}}));
    std::string answer;
    EXPECT_TRUE(bench.configuration->GetRemoteQueries().Answer("Q1 7", {}, answer));
    EXPECT_EQ(answer, "line1\r\nline2");
}

TEST(ConfigurationLoad, AReloadEmptiesWhatTheFileNoLongerHolds) {
    ConfigurationBench bench("[Settings]\nBlacklistedNumbers=0301;0049\nSignNotifyScript=A;\n"
                             "[Receiver1]\nName=Alice\n[Receiver2]\nName=Bob\n[Signal1]\nName=S\n");
    bench.configuration->Reload();
    EXPECT_EQ(bench.setup.GetBlacklist().size(), 2u);
    EXPECT_EQ(bench.engine->GetTargetList().GetCount(), 2);
    bench.Write("[Settings]\nSocketPort=20001\n[Receiver1]\nName=Bob\n");
    bench.configuration->Reload();
    EXPECT_TRUE(bench.setup.GetBlacklist().empty());
    EXPECT_TRUE(bench.setup.m_signNotifyScript.empty());
    EXPECT_EQ(bench.setup.m_socketPort, 20001);
    EXPECT_EQ(bench.engine->GetTargetList().GetCount(), 1);
    EXPECT_EQ(FindReceiver(*bench.engine, "Alice"), nullptr);
    EXPECT_EQ(bench.configuration->GetSignals().GetCount(), 0u);
}
