// The group tool against the built server with receivers and groups: the
// login, the lists, checks and drags as the server's command log and its
// settings file show them.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <fstream>

#include "clients/harbick/harbick_doc.h"
#include "clients/harbick/harbick_view.h"
#include "clients/harbick/password_hash.h"
#include "clients/harbick/tests/support/running_server.h"

namespace {

const char* const kTargets = "[Receiver1]\nID=R1\nName=Anna\nNumber=11\nType=7\n"
                             "[Receiver2]\nID=R2\nName=Bert\nNumber=22\nType=7\n"
                             "[Receiver3]\nID=R3\nName=Carl\nNumber=33\nType=7\nActive=0\n"
                             "[Group1]\nID=G1\nName=Team\nMember1=R1\nMember2=R2\n"
                             "[Group2]\nID=G2\nName=Solo\nMember1=R3\n";

// What Python's configparser reads from the server's settings file:
// "section.key=value" lines for the keys asked.
std::string ReadWithConfigParser(const std::string& folder, const std::string& path,
                                 const std::string& keys) {
    const std::string script = folder + "/read.py";
    std::ofstream(script) << "import configparser,sys\n"
                             "c=configparser.ConfigParser(interpolation=None)\n"
                             "c.optionxform=str\n"
                             "c.read(sys.argv[1], encoding='utf-8')\n"
                             "for k in sys.argv[2].split():\n"
                             "  s,o=k.split('.')\n"
                             "  print(k+'='+c.get(s,o,fallback='<none>'))\n";
    FILE* pipe = ::popen(("python3 '" + script + "' '" + path + "' '" + keys + "'").c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    (void)::pclose(pipe);
    return out;
}

// The changing commands the group tool sent, oldest first.
std::vector<std::string> Changes(harbick_test::RunningServer& server) {
    std::vector<std::string> changes;
    for (const auto& [kind, command] : server.CommandLog()) {
        if (kind == "NET" && (command.rfind("[HarbickMembers(", 0) == 0 ||
                              (command.rfind("[ActivateTarget(", 0) == 0 &&
                               command.find(",2)]") == std::string::npos))) {
            changes.push_back(command);
        }
    }
    return changes;
}

TEST(GroupTool, AgainstTheServerLoginListsChecksAndDrags) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    harbick_test::RunningServer server;
    ASSERT_TRUE(server.Start(kTargets));
    const std::string settings = server.Path("Harbick.cfg");
    std::ofstream(settings) << "[Server]\nName=127.0.0.1\nPort=" << server.Port()
                            << "\n[op]\nPassword=" << harbick::MakePasswordHash("pw") << "\n";

    // Three wrong passwords end the program.
    {
        CHarbickDoc doc;
        doc.SetSettingsPath(settings);
        int dialogs = 0;
        bool exited = false;
        CHarbickDoc::Hooks hooks;
        hooks.login = [&](std::string& user, std::string& password) {
            ++dialogs;
            user = "op";
            password = "nope";
        };
        hooks.exitProgram = [&] { exited = true; };
        doc.SetHooks(hooks);
        doc.LoadSettingsAndLogin();
        EXPECT_EQ(dialogs, 3);
        EXPECT_TRUE(exited);
    }

    CHarbickDoc doc;
    doc.SetSettingsPath(settings);
    CHarbickView view(doc);
    CHarbickDoc::Hooks hooks;
    hooks.login = [](std::string& user, std::string& password) {
        user = "op";
        password = "pw";
    };
    hooks.updateViews = [&](int hint) { view.OnUpdate(hint); };
    doc.SetHooks(hooks);
    view.OnInitialUpdate();
    view.resize(800, 400);
    view.show();
    doc.LoadSettingsAndLogin();
    ASSERT_EQ(doc.GetServerProblem(), "");
    EXPECT_EQ(doc.GetTitle(), "op");
    EXPECT_FALSE(doc.GetNewestStamp().empty());

    // The tree holds the groups with their active members, the list every
    // receiver with its check.
    QTreeWidget* tree = view.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Team");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 0);
    EXPECT_NE(view.GetStatusText().find("\"Solo\""), std::string::npos) << view.GetStatusText();
    ASSERT_EQ(view.Receivers()->count(), 3);
    EXPECT_EQ(view.Receivers()->item(2)->checkState(), Qt::Unchecked);

    // Unchecking Anna: one switch-off.
    view.Receivers()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(view.GetNumberText(), "11");

    // The drags on Team: add Carl at the top, move Anna to the end, remove Carl.
    tree->setCurrentItem(tree->topLevelItem(0));
    ASSERT_EQ(view.GetCurrentGroup(), "Team");
    EXPECT_FALSE(view.AddReceiver("Anna", -1)); // already a member
    EXPECT_TRUE(view.AddReceiver("Carl", 0));
    EXPECT_FALSE(view.MoveMember(1, 1)); // onto its own place
    EXPECT_FALSE(view.MoveMember(1, 2)); // onto the entry below
    EXPECT_TRUE(view.MoveMember(1, 3));
    EXPECT_TRUE(view.RemoveMember(0));
    // Solo's last member leaves: the empty list is sent.
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_TRUE(view.RemoveMember(0));
    // Only Bert is still on.
    view.OnDeactivateAll();

    // The command log is whole once the server has ended.
    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(Changes(server), (std::vector<std::string>{
                                   "[ActivateTarget(Anna,0)]",
                                   "[HarbickMembers(Team,Carl\tAnna\tBert)]",
                                   "[HarbickMembers(Team,Carl\tBert\tAnna)]",
                                   "[HarbickMembers(Team,Bert\tAnna)]",
                                   "[HarbickMembers(Solo,)]",
                                   "[ActivateTarget(Bert,0)]",
                               }));
    // The server kept what the tool sent.
    EXPECT_EQ(ReadWithConfigParser(server.Path(""), server.Path("home/moltrane.cfg"),
                                   "Group1.Member1 Group1.Member2 Group1.Member3 "
                                   "Group2.Member1 Receiver1.Active Receiver2.Active"),
              "Group1.Member1=Bert\nGroup1.Member2=Anna\nGroup1.Member3=<none>\n"
              "Group2.Member1=<none>\nReceiver1.Active=0\nReceiver2.Active=0\n");
}

} // namespace
