// The receivers-and-groups save: every target through the settings writer
// into numbered sections, read back by the loader and by another INI
// reader; shrinking lists leave no stale sections or member keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/profile.h"
#include "comm/tambrel_testing.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tick_count.h"
#include "server/app/setup_writer.h"
#include "server/app/window/target_commands.h"
#include "server/engine/page_engine.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"

namespace {

// Members are initialised in the order they are declared, and file takes its path from folder, so
// folder must stay above it. The destructor clears the tick source, so no later test in the
// process is left with the one set here.
struct SaveBench {
    SaveBench() {
        // The unary plus turns the captureless lambda into a plain function pointer, which keeps
        // no state of this bench.
        TambrelTestingSetTickSource(+[]() -> std::uint32_t { return platform::GetTickCount(); });
    }
    ~SaveBench() { TambrelTestingSetTickSource(nullptr); }

    // Runs one complete save and tells whether it was written. Calls posted by the writer are only
    // collected at first; they run after Stop has returned, on the test's own thread, while the
    // writer and the result flag still exist. If the result callback never runs, the answer stays
    // false.
    bool Save(const TargetSectionsOnFile& before) {
        std::vector<std::function<void()>> posted;
        CSetupSettingsWriter writer(
            file, [&](std::function<void()> call) { posted.push_back(std::move(call)); });
        bool written = false;
        writer.Submit(MakeTargetChanges(engine.GetTargetList(), before),
                      [&](const SettingsWriteResult& result) { written = result.written; });
        writer.Stop();
        for (auto& call : posted) {
            call();
        }
        return written;
    }
    // Another reader of the file: Python's configparser.
    std::string Python(const std::string& expression) {
        // The expression lands inside a double-quoted shell argument, so it may use single quotes
        // only. Setting optionxform to str keeps the case of the keys, which configparser would
        // otherwise turn to lower case.
        const std::string command =
            "python3 -c \"import configparser,sys; c=configparser."
            "RawConfigParser(strict=False); c.optionxform=str; c.read(sys.argv[1]); "
            "print(" +
            expression + ")\" " + file;
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            (void)::pclose(pipe);
        }
        // print ends with one newline, which is taken off so that the tests can compare bare text.
        // Several values come out on one line separated by spaces, as in "Carl Carl 1".
        if (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return output;
    }

    ManualClock clock;
    CPageEngine engine;
    TempFolder folder;
    std::string file = folder.Path("moltrane.cfg");
};

} // namespace

TEST(SetupTargetSave, WritesEveryTargetAndRemovesWhatTheListNoLongerHolds) {
    SaveBench bench;
    CTargetList& targets = bench.engine.GetTargetList();
    for (const char* name : {"Anna", "Bert", "Carl"}) {
        auto* receiver = new CReceiver;
        receiver->m_id = std::string("{") + name + "}";
        receiver->m_name = name;
        receiver->m_phoneNumber = CPhoneNumber("49", "30", "1234", false);
        receiver->m_providerType = 3;
        ASSERT_TRUE(targets.Add(receiver));
    }
    auto* team = new CGroup;
    team->m_id = "{Team}";
    team->m_name = "Team";
    team->m_shift = "1";
    team->m_members = {"Anna", "Bert", "Carl"};
    ASSERT_TRUE(targets.Add(team));
    // The counts are those of the unchanged list, so this first save has nothing to remove.
    ASSERT_TRUE(bench.Save(CountTargetSections(targets)));
    EXPECT_EQ(bench.Python("c['Receiver3']['Name'], c['Group1']['Member3'], c['Group1']['Shift']"),
              "Carl Carl 1");
    EXPECT_EQ(bench.Python("c.has_option('Receiver1','Comment')"), "False"); // the default

    // Fewer receivers and members: what the list no longer holds leaves.
    const TargetSectionsOnFile before = CountTargetSections(targets);
    ASSERT_TRUE(targets.RemoveReceiver("Carl"));
    // The pointer still leads to the group held by the list, so the next save sees the shorter
    // member list.
    team->m_members = {"Bert"};
    ASSERT_TRUE(bench.Save(before));
    EXPECT_EQ(bench.Python("c.has_option('Receiver3','Name'), c.has_option('Group1','Member2'), "
                           "c['Group1']['Member1']"),
              "False False Bert");

    CProfile profile(bench.file);
    CTargetList loaded;
    // Anna, Bert and the group are left, which makes three.
    EXPECT_EQ(loaded.LoadFromSettings(profile, 100, 100), 3);
    // The group's full name joins name and shift with a dot, "Team" and "1" giving "Team.1"; Anna
    // has no shift and is found by her plain name.
    const auto* group = static_cast<CGroup*>(loaded.FindByName("Team.1", CTargetList::kByFullName));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->m_members, std::vector<std::string>{"Bert"});
    const auto* anna = static_cast<CReceiver*>(loaded.FindByName("Anna", CTargetList::kByFullName));
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->m_id, "{Anna}");
    EXPECT_EQ(anna->m_providerType, 3);
    EXPECT_EQ(anna->GetPhoneNumber().GetNumber(), "1234");
}
