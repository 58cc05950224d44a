// The model read from a scripted server: the target list's forms, the
// members and last groups, and lists that are refused whole.
#include <gtest/gtest.h>

#include <map>

#include "clients/harbick/harbick_model.h"
#include "clients/harbick/moltrane_client.h"
#include "clients/harbick/tests/support/scripted_server.h"

namespace {

// Answers from a table of replies; an unknown command answers empty.
class Replies {
public:
    explicit Replies(std::map<std::string, std::string> table)
        : m_table(std::move(table)), m_server([this](const std::string& command) {
              const auto found = m_table.find(command);
              return ScriptedServer::Line(found == m_table.end() ? "" : found->second);
          }) {
        m_client.SetHost("127.0.0.1");
        m_client.SetPort(static_cast<std::uint16_t>(m_server.Port()));
    }
    CMoltraneClient& Client() { return m_client; }
    ScriptedServer& Server() { return m_server; }

private:
    std::map<std::string, std::string> m_table;
    ScriptedServer m_server;
    CMoltraneClient m_client;
};

TEST(GroupTool, TargetListBuildsGroupsReceiversAndLastGroups) {
    Replies server({
        {"[GetValue(Setup.Targets)]",
         "Team\t-3\t\tx(*nl*)Night\t0(*nl*)Anna\t30\t0171 1(*nl*)\"Bert x\"\t0x10\t2\textra(*nl*)"
         "(*nl*)After\t5\t9"},
        {"[GetGroupMembers(Team)]", "Bert x\tAnna\tNight"},
        {"[GetGroupMembers(Night)]", "Team"},
        {"[ActivateTarget(Anna,2)]", "1"},
        {"[ActivateTarget(Bert x,2)]", "0"},
    });
    harbick::CReceiverArray model;
    EXPECT_EQ(model.RefreshFromServer(server.Client()), "");
    ASSERT_EQ(model.size(), 2U);
    EXPECT_EQ(model[0].name, "Anna");
    EXPECT_EQ(model[0].number, "0171 1");
    EXPECT_EQ(model[0].active, 1);
    EXPECT_EQ(model[1].name, "Bert x");
    EXPECT_EQ(model[1].type, 16);
    EXPECT_EQ(model[1].active, 0);
    ASSERT_EQ(model.m_groups.size(), 2U);
    // Type 0 is a group; a group among the members is the last group.
    EXPECT_EQ(model.m_groups[1].type, 0);
    EXPECT_EQ(model.m_groups[0].members, (std::vector<int>{1, 0}));
    EXPECT_EQ(model.m_groups[0].lastGroup, 1);
    EXPECT_TRUE(model.m_groups[1].members.empty());
    EXPECT_EQ(model.m_groups[1].lastGroup, 0);
    EXPECT_TRUE(model.GroupContainsReceiver("Anna", "Team"));
    EXPECT_FALSE(model.GroupContainsReceiver("Anna", "Night"));
    EXPECT_EQ(model.GetMemberNames("Team"), "Bert x\tAnna\tNight");
    EXPECT_EQ(model.GetMemberNames("Night"), "Team");
    EXPECT_EQ(model.FindReceiver("anna"), -1);
}

TEST(GroupTool, LongTargetListIsReadWhole) {
    std::string list;
    std::map<std::string, std::string> table;
    for (int i = 0; i < 500; ++i) {
        const std::string name = "R" + std::to_string(i);
        list += name + "\t7\t" + std::to_string(1000 + i) + "(*nl*)";
        table["[ActivateTarget(" + name + ",2)]"] = i % 2 == 0 ? "1" : "0";
    }
    table["[GetValue(Setup.Targets)]"] = list;
    Replies server(table);
    harbick::CReceiverArray model;
    EXPECT_EQ(model.RefreshFromServer(server.Client()), "");
    ASSERT_EQ(model.size(), 500U);
    EXPECT_EQ(model[499].name, "R499");
    EXPECT_EQ(model[499].number, "1499");
    EXPECT_EQ(model[498].active, 1);
    EXPECT_EQ(server.Server().Connections(), 1);
}

// A list that is not the server's form is refused and the model keeps
// what it showed.
TEST(GroupTool, HostileTargetListsLeaveTheModelAlone) {
    const char* const lists[] = {
        "Anna",              // one field
        "Anna\tseven\t1",    // no type number
        "Anna\t7",           // a receiver without its number
        "Gru\xfc\xdf\t7\t1", // not UTF-8
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        Replies server(std::map<std::string, std::string>{{"[GetValue(Setup.Targets)]", list}});
        harbick::CReceiverArray model;
        model.push_back({3, "Kept", 1, "9"});
        EXPECT_NE(model.RefreshFromServer(server.Client()), "");
        ASSERT_EQ(model.size(), 1U);
        EXPECT_EQ(model[0].name, "Kept");
    }
}

} // namespace
