// The target, value and call-information commands as a client sends them:
// over the engine's TCP command server, each change read back from the
// settings file by Python's configparser, and every changing command from a
// client without its right refused with the file unchanged byte for byte.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/password.h"
#include "server/app/rights.h"
#include "server/app/tests/app_test_support.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/model/group.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;
using engine_test::TcpTestClient;

constexpr std::uint16_t kPrefixType = 50;
// A bound on every reply, generous for a loaded machine under ASan.
constexpr int kReplyWaitMs = 30000;

// A provider type that gives new recipients a country code and a network.
class RecipientPrefixProvider : public ServiceProvider {
public:
    [[nodiscard]] std::string GetName() const override { return "Recipient"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 0; }
    [[nodiscard]] CPhoneNumber GetDefaultRecipientPrefix() const override {
        return CPhoneNumber("49", "171", "", false);
    }
};

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string StoredPassword(const std::string& password, std::uint32_t mask) {
    CPassword stored;
    EXPECT_TRUE(stored.SetPassword(password));
    stored.SetProtectionMask(mask);
    return stored.Encode();
}

const char* const kTargets = "[Receiver1]\nID=R1\nName=Anna\nType=7\nNumber=0301111\n"
                             "Comment=first\nMsgHandling=x\n"
                             "[Receiver2]\nID=R2\nName=Pump\nNumber=2\n"
                             "[Receiver3]\nID=R3\nName=Pump\nShift=2\nNumber=3\n"
                             "[Receiver4]\nID=R4\nName=Bert\nActive=0\nNumber=4\n"
                             "[Group1]\nID=G1\nName=Team\nType=2\nPriority=3\n"
                             "Member1=Anna\nMember2=Gone\nMember3=R4\n"
                             "[Receiver5]\nID=R5\nName=Anna\nShift=2\nNumber=5\n";

// The engine with its configuration, its rights and its TCP server, and a
// turn thread that executes what the clients queue.
class TargetCommands {
public:
    explicit TargetCommands(const std::string& settings = "")
        : bench("[Settings]\nSocketPort=" + std::to_string(FreePort()) +
                "\nMessageBus=unix:path=/nonexistent/moltrane-tests/bus\n" + settings + kTargets) {
        ServiceProviderInfo info;
        info.create = [] { return std::make_unique<RecipientPrefixProvider>(); };
        (void)bench.engine->GetProviders().Register(kPrefixType, std::move(info));
        (void)bench.configuration->LoadConfiguration();
        rights.LoadRights(bench.settings, &bench.engine->GetCommandHandler());
        bench.engine->SetCommandRights(&rights);
        EXPECT_TRUE(bench.engine->Start());
        (void)bench.engine->Activate(true);
        bench.engine->SetStartupComplete();
        // The first turn opens the queue before any client connects.
        (void)bench.engine->GetCommandQueue().DoCommandHandling();
        turn = std::thread([this] {
            while (!ending.load()) {
                if (!bench.engine->GetCommandQueue().DoCommandHandling()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
        EXPECT_TRUE(client.Connect(bench.settings.GetInt("Settings", "SocketPort", 0)));
        EXPECT_TRUE(client.ReadLine(kReplyWaitMs).has_value()); // the greeting
    }
    ~TargetCommands() {
        client.Close();
        ending.store(true);
        turn.join();
        bench.engine->Stop();
    }

    // One command, one reply line; notifications ("[Kind(...)]") between
    // are passed over.
    std::string Ask(const std::string& command) {
        EXPECT_TRUE(client.Send(command + "\r\n"));
        for (;;) {
            const std::optional<std::string> reply = client.ReadLine(kReplyWaitMs);
            EXPECT_TRUE(reply.has_value()) << command;
            if (!reply) {
                return "<none>";
            }
            if (reply->size() < 2 || reply->front() != '[' || reply->back() != ']') {
                return *reply;
            }
        }
    }
    void AddCall(const std::string& callId, const std::string& clientId, bool logged) {
        auto* call = new CPageCall;
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_providerType = 7;
        call->SetReceiver(&receiver);
        call->m_callId = callId;
        call->m_jobId = "JOB";
        call->m_clientId = clientId;
        call->m_messageText = "line one\r\nline\ttwo";
        call->m_signText = "seen";
        call->m_sendTime = COleDateTime(2026, 3, 2, 12, 0, 5);
        call->m_doneTime = COleDateTime(2026, 3, 2, 12, 10, 9);
        call->m_state = logged ? kCallProcessDone : kCallWaitingForSign;
        (logged ? bench.engine->GetDoneCalls() : bench.engine->GetActiveCalls()).Add(call, false);
    }

    ConfigurationBench bench;
    CUserRights rights;
    std::atomic<bool> ending{false};
    std::thread turn;
    TcpTestClient client;
};

std::vector<std::string> Fields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        fields.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return fields;
        }
        start = at + 1;
    }
}

TEST(TargetCommandsOverTcp, GetTargetRecordsInEveryVariant) {
    TargetCommands f;
    const struct {
        const char* command;
        const char* reply;
    } rows[] = {
        {"[gettarget(Anna)]", "1,7,0,41,172,0301111,0,,0,160,\"x\""},
        {"[GETTARGET2(R1)]", "1\t7\t0\t41\t172\t0301111\t0\t\t0\t160\t\"x\"\t\tfirst\t"},
        {"[gettarget3(Pump.2)]", "1\t28\t0\t\t\t3\t0\t\t0\t160\t\"\"\t\t\t\tR3\t2\t16777215"},
        {"[gettarget(Team)]", "1,-3,,,,,3,,0,160,\"\""},
        {"[gettarget2(Team)]", "1\t-3\t\t\t\t\t3\t\t0\t160\t\"\"\t\t\t"},
        {"[gettarget(Nobody)]", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(f.Ask(row.command), row.reply) << row.command;
    }
    EXPECT_EQ(Fields(f.Ask("[gettarget(Anna)]"), ',').size(), 11U);
    EXPECT_EQ(Fields(f.Ask("[gettarget2(Anna)]"), '\t').size(), 14U);
    EXPECT_EQ(Fields(f.Ask("[gettarget3(Team)]"), '\t').size(), 17U);
}

TEST(TargetCommandsOverTcp, SetTargetCreatesChangesAndDeletes) {
    TargetCommands f;
    const std::string before = f.bench.Read();
    // Counts the variant does not take change nothing.
    for (const char* command :
         {"[settarget(Anna,1,7)]", "[settarget2(Anna\t1\t7\t0\t\t\t5\t0\t\t0\t160\t\"\")]",
          "[settarget3(Anna\t1\t7\t0\t\t\t5\t0\t\t0\t160\t\"\"\t\t\t\t)]", "[settarget(Nobody)]"}) {
        EXPECT_EQ(f.Ask(command), "0") << command;
    }
    EXPECT_EQ(f.bench.Read(), before);

    // A new receiver: the base name, the digits as dispatching ID, a GUID,
    // the provider's country code and network where the record has none.
    EXPECT_EQ(f.Ask("[settarget(Carl.7,0,50,1,,,555 12,4,1/2,30,100,\"a, b\")]"), "1");
    // A new group from a negative type; settarget3 keeps the whole name.
    EXPECT_EQ(f.Ask("[settarget(Crew,1,-4,,,,,6,,0,80,\"\")]"), "1");
    EXPECT_EQ(
        f.Ask("[settarget3(Dora.9\t1\t7\t0\t41\t30\t999\t0\t\t0\t160\t\"\"\tc\tnote\tcc\t5\t255)]"),
        "1");
    // Pump.2 is found by its full name, beside Pump.
    EXPECT_EQ(
        f.Ask("[settarget2(Pump.2\t0\t7\t0\t\t\t33\t2\t\t0\t160\t\"m\"\tif\tline1(*nl*)line2\tk)]"),
        "1");
    // Only the name: deleted.
    EXPECT_EQ(f.Ask("[settarget(Bert)]"), "1");
    // Fifteen fields for settarget: the last three are not used.
    EXPECT_EQ(f.Ask("[settarget(Anna,1,7,0,41,172,0301111,0,,0,160,\"x\",c,other,cc)]"), "1");

    Sections file = f.bench.ReadBack();
    std::map<std::string, std::map<std::string, std::string>> byName;
    for (const auto& [section, keys] : file) {
        if (keys.count("Name") != 0) {
            byName[keys.at("Name") + (keys.count("Shift") ? "." + keys.at("Shift") : "")] = keys;
        }
    }
    ASSERT_EQ(byName.count("Carl.7"), 1U);
    const auto& carl = byName.at("Carl.7");
    EXPECT_EQ(carl.at("Type"), "50");
    EXPECT_EQ(carl.at("Active"), "0");
    EXPECT_EQ(carl.at("DialInternal"), "1");
    EXPECT_EQ(carl.at("CountryCode"), "49");
    EXPECT_EQ(carl.at("AreaCode"), "171");
    EXPECT_EQ(carl.at("Number"), "555 12");
    EXPECT_EQ(carl.at("Priority"), "4");
    EXPECT_EQ(carl.at("Sign"), "1/2");
    EXPECT_EQ(carl.at("CombineDelay"), "30");
    EXPECT_EQ(carl.at("CombineLength"), "100");
    EXPECT_EQ(carl.at("MsgHandling"), "a, b");
    EXPECT_EQ(carl.at("ID").size(), 38U);
    EXPECT_EQ(carl.at("ID").front(), '{');
    EXPECT_EQ(byName.at("Crew").at("Type"), "3");
    EXPECT_EQ(byName.at("Crew").at("Priority"), "6");
    ASSERT_EQ(byName.count("Dora.9.5"), 1U);
    EXPECT_EQ(byName.at("Dora.9.5").at("Color"), "255");
    EXPECT_EQ(byName.at("Dora.9.5").at("Comment"), "note");
    EXPECT_EQ(byName.at("Pump.2").at("Number"), "33");
    EXPECT_EQ(byName.at("Pump.2").at("ID"), "R3");
    EXPECT_EQ(byName.at("Pump.2").at("Comment"), "line1(*nl*)line2");
    EXPECT_EQ(byName.at("Pump").at("Number"), "2"); // untouched
    EXPECT_EQ(byName.count("Bert"), 0U);
    EXPECT_EQ(byName.at("Anna").at("Comment"), "first");
    // The reply form of the line break read back.
    EXPECT_EQ(f.Ask("[gettarget2(Pump.2)]"),
              "0\t7\t0\t\t\t33\t2\t\t0\t160\t\"m\"\tif\tline1(*nl*)line2\tk");
}

TEST(TargetCommandsOverTcp, NumbersOutsideTheDialAlphabetChangeNothing) {
    TargetCommands f;
    const std::string before = f.bench.Read();
    for (const char* command : {"[settarget(Anna,1,7,0,,,030;ATH,0,,0,160,\"\")]",
                                "[settarget(New,1,7,0,,,1~2,0,,0,160,\"\")]",
                                "[settarget(New,1,7,0,4x9,,12,0,,0,160,\"\")]"}) {
        EXPECT_EQ(f.Ask(command), "0") << command;
    }
    EXPECT_EQ(f.bench.Read(), before);
    EXPECT_EQ(f.Ask("[gettarget(New)]"), "");
}

TEST(TargetCommandsOverTcp, RenameTargetKeepsTheDispatchingIdAndSaves) {
    TargetCommands f;
    const std::string before = f.bench.Read();
    // Taken: the new name itself, or, with the kept dispatching ID, another
    // target's full name (Pump.2 would become Anna.2).
    EXPECT_EQ(f.Ask("[renametarget(Anna,Pump)]"), "0");
    EXPECT_EQ(f.Ask("[renametarget(Pump.2,Anna.3)]"), "0");
    EXPECT_EQ(f.Ask("[renametarget(Nobody,Other)]"), "");
    EXPECT_EQ(f.Ask("[renametarget(Anna)]"), "");
    EXPECT_EQ(f.bench.Read(), before);

    EXPECT_EQ(f.Ask("[renametarget(Anna,Annabel)]"), "1");
    EXPECT_EQ(f.Ask("[renametarget(Bert,Berta.12)]"), "1");  // only the part before the dot
    EXPECT_EQ(f.Ask("[renametarget(Pump.2,Valve.7)]"), "1"); // keeps ".2"
    const Sections file = f.bench.ReadBack();
    EXPECT_EQ(file.at("Receiver1").at("Name"), "Annabel");
    EXPECT_EQ(file.at("Receiver4").at("Name"), "Berta");
    EXPECT_EQ(file.at("Receiver4").count("Shift"), 0U);
    EXPECT_EQ(file.at("Receiver3").at("Name"), "Valve");
    EXPECT_EQ(file.at("Receiver3").at("Shift"), "2");
    // The group names the renamed member; one named by ID needs nothing.
    EXPECT_EQ(file.at("Group1").at("Member1"), "Annabel");
    EXPECT_EQ(file.at("Group1").at("Member3"), "R4");
    EXPECT_EQ(f.Ask("[getgroupmembers(Team)]"), "Annabel\t\tBerta");
}

TEST(TargetCommandsOverTcp, ValuesTargetsAndCallInformation) {
    TargetCommands f;
    // Any letter case of topic and item; the target table on one line.
    const std::string table = f.Ask("[GetValue(Setup.Targets)]");
    EXPECT_EQ(table.rfind("Anna\t7\t00411720301111\t0\t(*nl*)Pump\t28\t2\t0\t(*nl*)", 0), 0U)
        << table;
    EXPECT_EQ(f.Ask("[getvalue(setup.TARGETS)]"), table);
    EXPECT_EQ(f.Ask("[getvalue(Setup.Nothing)]"), "");
    EXPECT_EQ(f.Ask("[getvalue(NoDot)]"), "");

    // The shift through the item's reaction; read-only items and a value
    // with a comma (the rest joins the item name) answer the empty text.
    EXPECT_EQ(f.Ask("[setvalue(System.Shift,3)]"), "1");
    EXPECT_EQ(f.Ask("[getvalue(System.Shift)]"), "3");
    EXPECT_EQ(f.bench.ReadBack().at("Settings").at("CurrentShift"), "3");
    EXPECT_EQ(f.Ask("[setvalue(System.LineState,x)]"), "");
    EXPECT_EQ(f.Ask("[setvalue(System.Shift,4,5)]"), "");
    EXPECT_EQ(f.Ask("[getvalue(System.Shift)]"), "3");

    // Mode 2 only asks; mode 1 answers the state before.
    const struct {
        const char* command;
        const char* reply;
    } rows[] = {
        {"[activatetarget(Bert,2)]", "0"},     {"[activatetarget(Bert,2)]", "0"},
        {"[activatetarget( Bert , 1 )]", "0"}, {"[activatetarget(Bert,2)]", "1"},
        {"[activatetarget(Bert,0)]", "1"},     {"[activatetarget(Bert,2)]", "0"},
        {"[activatetarget(Nobody,2)]", ""},    {"[activatetarget(Nobody,1)]", ""},
        {"[activatetarget(Bert)]", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(f.Ask(row.command), row.reply) << row.command;
    }
    EXPECT_EQ(f.bench.ReadBack().at("Receiver4").at("Active"), "0");

    // The members tool: the members replaced and saved.
    EXPECT_EQ(f.Ask("[harbickmembers(Team,Bert\tPump.2)]"), "1");
    EXPECT_EQ(f.Ask("[harbickmembers(Anna,Bert)]"), "0");
    EXPECT_EQ(f.Ask("[getgroupmembers(Team)]"), "Bert\tPump.2");
    EXPECT_EQ(f.Ask("[getgroupmembers(Anna)]"), "");
    EXPECT_EQ(f.bench.ReadBack().at("Group1").at("Member2"), "Pump.2");

    // The same call id active and logged: index 1 is the logged one.
    f.AddCall("C7", "NET:a", false);
    f.AddCall("C7", "NET:b", true);
    const std::string first = f.Ask("[callinfoid(JOB.C7)]");
    const std::vector<std::string> fields = Fields(first, '\t');
    ASSERT_EQ(fields.size(), 26U) << first;
    EXPECT_EQ(fields[0], "C7");
    EXPECT_EQ(fields[1], "NET:a");
    EXPECT_EQ(fields[3], "Anna");
    EXPECT_EQ(fields[7], "line one(*nl*)line two");
    EXPECT_EQ(fields[13], "0");
    EXPECT_EQ(fields[15], "02.03.2026  12:00:05");
    EXPECT_EQ(fields[23], ""); // not finished: no done time
    EXPECT_EQ(fields[25], "seen");
    const std::vector<std::string> second = Fields(f.Ask("[callinfoid(JOB.C7,1)]"), '\t');
    ASSERT_EQ(second.size(), 26U);
    EXPECT_EQ(second[1], "NET:b");
    EXPECT_EQ(second[13], "1");
    EXPECT_EQ(second[23], "02.03.2026  12:10:09");
    EXPECT_EQ(f.Ask("[callinfoid(C7,2)]"), "");
    EXPECT_EQ(Fields(f.Ask("[callinfocid(NET:b)]"), '\t').at(0), "C7");
    EXPECT_EQ(f.Ask("[callinfocid(NET:c)]"), "");
}

// Grants every right but the refused ones and records what was asked.
class RefusingRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller&, const std::string& command, CommandRight right) override {
        asked.emplace_back(command, right);
        return refused.count(right) == 0;
    }
    std::set<CommandRight> refused;
    std::vector<std::pair<std::string, CommandRight>> asked;
};

// Each command asks the right its operation needs in the user interface;
// refused, it answers the empty text and the file stays byte for byte.
TEST(TargetCommandsOverTcp, WithoutTheirRightChangingCommandsLeaveTheFileAlone) {
    TargetCommands f;
    f.AddCall("C7", "NET:a", false);
    RefusingRights rights;
    rights.refused = {CommandRight::Targets, CommandRight::SetShift, CommandRight::CallInformation};
    f.bench.engine->SetCommandRights(&rights);
    const std::string before = f.bench.Read();
    const struct {
        const char* command;
        CommandRight right;
    } rows[] = {
        {"[settarget(Carl,1,7,0,,,5,0,,0,160,\"\")]", CommandRight::Targets},
        {"[settarget(Anna)]", CommandRight::Targets},
        {"[settarget2(Anna\t1\t7\t0\t\t\t9\t0\t\t0\t160\t\"\"\t\t\t)]", CommandRight::Targets},
        {"[settarget3(Anna\t1\t7\t0\t\t\t9\t0\t\t0\t160\t\"\"\t\t\t\t\t0)]", CommandRight::Targets},
        {"[renametarget(Anna,Other)]", CommandRight::Targets},
        {"[harbickmembers(Team,Anna)]", CommandRight::Targets},
        {"[activatetarget(Anna,0)]", CommandRight::Targets},
        {"[setvalue(System.Shift,5)]", CommandRight::SetShift},
        {"[gettarget(Anna)]", CommandRight::Targets},
        {"[gettarget3(Anna)]", CommandRight::Targets},
        {"[getvalue(Setup.Targets)]", CommandRight::Targets},
        {"[getvalue(CallInfo.Receiver)]", CommandRight::CallInformation},
        {"[callinfoid(C7)]", CommandRight::CallInformation},
        {"[callinfocid(NET:a)]", CommandRight::CallInformation},
    };
    for (const auto& row : rows) {
        rights.asked.clear();
        EXPECT_EQ(f.Ask(row.command), "") << row.command;
        ASSERT_FALSE(rights.asked.empty()) << row.command;
        EXPECT_EQ(rights.asked.back().second, row.right) << row.command;
    }
    EXPECT_EQ(f.bench.Read(), before);
    EXPECT_EQ(f.bench.engine->GetCurrentShift(), 0);
    // The group members are names only.
    EXPECT_EQ(f.Ask("[getgroupmembers(Team)]"), "Anna\t\tBert");
    f.bench.engine->SetCommandRights(&f.rights);
}

// With a stored password only a client that gives it reaches the commands.
TEST(TargetCommandsOverTcp, AStoredPasswordGuardsTheTargets) {
    TargetCommands f("Password=" + StoredPassword("pw", 1U << 11) + "\n");
    const std::string before = f.bench.Read();
    EXPECT_EQ(f.Ask("[renametarget(Anna,Other)]"), "");
    EXPECT_EQ(f.Ask("[settarget(Anna)]"), "");
    EXPECT_EQ(f.bench.Read(), before);
    EXPECT_EQ(f.Ask("pw@[renametarget(Anna,Other)]"), "1");
    EXPECT_EQ(f.bench.ReadBack().at("Receiver1").at("Name"), "Other");
}

} // namespace
