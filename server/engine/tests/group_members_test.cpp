// The members of a group as the membership tool sets them: tab-separated
// names up to the first empty field, the group marked for saving; a name
// that is no group changes nothing.
#include <gtest/gtest.h>

#include "server/engine/tests/support/submission_bench.h"
#include "server/model/group.h"

namespace {

using namespace engine_test;

// Counts the saves and stamps the engine asks for.
class CountingWriter : public IEngineTargetWriter {
public:
    bool SaveTargets() override {
        ++saves;
        return true;
    }
    void UpdateConfigTimeStamp() override { ++stamps; }
    void RenameGroupMember(const std::string&, const std::string&) override {}
    int saves = 0;
    int stamps = 0;
};

TEST(GroupMembers, SetFromTheFieldsUpToTheFirstEmptyOne) {
    SubmissionBench bench;
    CountingWriter writer;
    bench.engine->SetTargetWriter(&writer);
    auto* group = new CGroup;
    group->m_name = "Team";
    group->m_id = "G1";
    group->m_members = {"Old"};
    ASSERT_TRUE(bench.engine->GetTargetList().Add(group));
    CReceiver* anna = bench.AddReceiver("Anna");
    group->m_modified = false;

    EXPECT_EQ(bench.engine->AssignGroupMembers("Team", "Anna\tBert\t\tCarl"), "1");
    EXPECT_EQ(group->m_members, (std::vector<std::string>{"Anna", "Bert"}));
    EXPECT_TRUE(group->m_modified);
    EXPECT_EQ(writer.saves, 1);
    EXPECT_EQ(writer.stamps, 1);
    EXPECT_EQ(bench.engine->AssignGroupMembers("G1", ""), "1"); // by id, now empty
    EXPECT_TRUE(group->m_members.empty());

    anna->m_modified = false;
    EXPECT_EQ(bench.engine->AssignGroupMembers("Anna", "Bert"), "0"); // a receiver
    EXPECT_EQ(bench.engine->AssignGroupMembers("Nobody", "Bert"), "0");
    EXPECT_FALSE(anna->m_modified);
    EXPECT_EQ(writer.saves, 2);
    bench.engine->SetTargetWriter(nullptr);
}

} // namespace
