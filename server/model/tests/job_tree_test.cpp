// Delivery trees built from the target list, the job's result calls, and
// message limits met while a tree is built.
#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/model/tests/support/test_targets.h"

namespace {

// Fixture for the tree tests. Targets go straight into the engine's target list, Build makes a job
// for one of them and has the job turn it into nodes in engine.nodes, and Child walks down from
// there. Members are constructed in the order declared, so the clock exists before the engine and
// outlives it.
class JobTreeTest : public ::testing::Test {
protected:
    // The defaults give a logged-in receiver with no sign steps and no shift. The id is the full
    // name in braces, so a test can predict a node's m_targetId: name OtherShift with shift 2
    // gives "{OtherShift.2}".
    CReceiver* AddReceiver(const std::string& name, bool loggedIn = true,
                           const std::string& signSteps = "", const std::string& shift = "") {
        CReceiver* receiver = MakeReceiver(name, 0, {}, shift);
        receiver->m_id = "{" + receiver->GetFullName() + "}";
        receiver->m_active = loggedIn;
        receiver->m_signSteps = signSteps;
        engine.targets.Add(receiver);
        return receiver;
    }
    // Type 0 builds a parallel node, types 1 and 2 a sequential one. Members are given by full
    // name, shift included, and are looked up only when a tree is built, so a group may name
    // targets that are added later or not at all.
    CGroup* AddGroup(const std::string& name, std::vector<std::string> members,
                     std::uint16_t type = 0, const std::string& shift = "") {
        CGroup* group = MakeGroup(name, std::move(members), type);
        // The shift has to be set before the id is formed, because the full name includes it. The
        // other way round, Nested with shift 1 would get "{Nested}" instead of "{Nested.1}".
        group->m_shift = shift;
        group->m_id = "{" + group->GetFullName() + "}";
        engine.targets.Add(group);
        return group;
    }
    // The tree of a new job for the target, built as the job's start builds it.
    CCountedObjectPtr<CPageProcessingInfo> Build(const std::string& target, int priority = 0,
                                                 bool automatic = true) {
        // Each call replaces the fixture's job, but the nodes of earlier trees stay in
        // engine.nodes. A test that counts nodes after a second build empties that list first.
        job = engine.AddJob(target, "Fire in hall 2");
        // Priority and the automatic flag must be on the job before BuildTree, which works out the
        // nodes' priorities from them.
        job->m_priority = priority;
        job->m_automatic = automatic;
        CCallTarget* found = engine.FindTarget(automatic, target);
        EXPECT_NE(found, nullptr) << target;
        CCountedObjectPtr<CPageProcessingInfo> root = job->BuildTree(*found, "");
        job->m_rootNodeId = root->m_nodeId;
        return root;
    }
    // Nodes hold the ids of their children, not pointers, so a child is found only while it is
    // still in engine.nodes. An index past the end throws from at(), which fails the test.
    CCountedObjectPtr<CPageProcessingInfo> Child(const CPageProcessingInfo& node, std::size_t i) {
        return engine.nodes.GetById(node.m_childIds.at(i));
    }

    ManualClock clock;
    TambrelFollowsClock tambrelClock;
    JobEngine engine;
    CCountedObjectPtr<CPageJob> job;
};

TEST_F(JobTreeTest, AReceiverGetsOneSingleNodeWithAnEmptyGroupPath) {
    AddReceiver("Miller");
    CCountedObjectPtr<CPageProcessingInfo> root = Build("Miller", 3);
    EXPECT_EQ(root->m_type, CPageProcessingInfo::kSingle);
    EXPECT_EQ(root->m_jobId, job->m_jobId);
    EXPECT_TRUE(root->m_parentId.empty());
    EXPECT_EQ(root->m_targetId, "{Miller}");
    EXPECT_EQ(root->m_priority, 3);
    EXPECT_EQ(root->m_earliestTime, job->m_sendTime);
    EXPECT_TRUE(root->GetParentPathText().empty());
    EXPECT_TRUE(job->m_startFlag); // only a group clears it
    EXPECT_EQ(engine.nodes.GetCount(), 1);
}

TEST_F(JobTreeTest, AParallelGroupCountsItsAcknowledgingAndAvailableMembers) {
    // Each receiver differs in one condition: Out has a sign step but is not logged in, NoSign is
    // logged in without steps, TwoSteps meets everything, and OtherShift meets everything but
    // belongs to shift 2.
    AddReceiver("Out", false, "1");
    AddReceiver("NoSign");
    AddReceiver("TwoSteps", true, "1/2");
    AddReceiver("OtherShift", true, "1", "2"); // its dispatch check: not this shift
    AddGroup("Hall", {"Out", "NoSign", "Missing", "TwoSteps", "OtherShift.2"});
    // The current shift must be set before Build, since the member counts are taken while the tree
    // is built.
    engine.SetSettings([] {
        EngineSettings settings;
        settings.currentShift = 1;
        return settings;
    }());

    CCountedObjectPtr<CPageProcessingInfo> root = Build("Hall");
    EXPECT_EQ(root->m_type, CPageProcessingInfo::kParallel);
    EXPECT_FALSE(job->m_startFlag);
    // The unknown member is left out; the others keep member order.
    ASSERT_EQ(root->m_childIds.size(), 4u);
    // The group's own node plus four members; "Missing" leaves no node behind.
    EXPECT_EQ(engine.nodes.GetCount(), 5);
    const char* order[] = {"{Out}", "{NoSign}", "{TwoSteps}", "{OtherShift.2}"};
    for (std::size_t i = 0; i < 4; ++i) {
        CCountedObjectPtr<CPageProcessingInfo> child = Child(*root, i);
        EXPECT_EQ(child->m_targetId, order[i]);
        EXPECT_EQ(child->m_parentId, root->m_nodeId);
        EXPECT_EQ(child->GetParentPathText(), "Hall"); // the group name of its calls
    }
    // The two counts agree in number but not in members. Acknowledging takes login and at least
    // one sign step, whatever the shift, and two steps still count as one member. Available takes
    // login and the current shift, whatever the steps. Out fails both for want of a login.
    EXPECT_EQ(root->m_acknowledgingMembers, 2); // TwoSteps and OtherShift
    EXPECT_EQ(root->m_availableMembers, 2);     // NoSign and TwoSteps
}

TEST_F(JobTreeTest, ASequenceWithNestedGroupsAndShiftsTakesTimingsWhereNoOwnerMatches) {
    AddReceiver("A");
    AddReceiver("B");
    AddReceiver("C");
    // Inner parallel group with timings inside a sequence with timings: the
    // sequence owns them for its members.
    CGroup* inner = AddGroup("Inner", {"A", "B"}, 0);
    inner->m_callTiming = {{10, 1, 20, 2}};
    // A sequence inside the sequence: the outer one already owns timings.
    CGroup* nested = AddGroup("Nested", {"C"}, 1, "1");
    nested->m_callTiming = {{30, 3, 40, 4}, {31, 3, 41, 4}};
    CGroup* outer = AddGroup("Outer", {"Inner", "Nested.1", "C"}, 2);
    outer->m_callTiming = {{50, 5, 60, 6}};

    CCountedObjectPtr<CPageProcessingInfo> root = Build("Outer");
    EXPECT_EQ(root->m_type, CPageProcessingInfo::kSequential);
    // Nothing stands above the root, so it takes the group's timings and records that as a flag,
    // along with the group's name and a copy of equal timings.
    EXPECT_EQ(root->m_timingOwnerFlags, CPageProcessingInfo::kOwnsSequentialTiming);
    EXPECT_EQ(root->m_escalationName, "Outer");
    EXPECT_EQ(root->m_callTimings, outer->m_callTiming);
    ASSERT_EQ(root->m_childIds.size(), 3u);
    // Outer, Inner, A, B, Nested.1 and C twice: a receiver reached by two paths gets a node for
    // each.
    EXPECT_EQ(engine.nodes.GetCount(), 7);

    CCountedObjectPtr<CPageProcessingInfo> innerNode = Child(*root, 0);
    EXPECT_EQ(innerNode->m_type, CPageProcessingInfo::kParallel);
    // The group Inner does define timings, but its node stays without them, so the search for an
    // owner climbs to the root.
    EXPECT_EQ(innerNode->m_timingOwnerFlags, 0);
    EXPECT_TRUE(innerNode->m_callTimings.empty());
    EXPECT_EQ(innerNode->FindTimingOwner(3).Get(), root.Get());
    // The path joins the names of the groups above the receiver with dots and leaves out the
    // receiver itself.
    EXPECT_EQ(Child(*innerNode, 1)->GetParentPathText(), "Outer.Inner");
    // The text is the owner's escalation name and its step counted from 1, so every node below the
    // same owner shows the same step.
    EXPECT_EQ(Child(*innerNode, 1)->GetEscalationText(), "Outer:[1]");

    CCountedObjectPtr<CPageProcessingInfo> nestedNode = Child(*root, 1);
    EXPECT_EQ(nestedNode->m_type, CPageProcessingInfo::kSequential);
    EXPECT_EQ(nestedNode->m_targetId, "{Nested.1}");
    EXPECT_EQ(nestedNode->m_timingOwnerFlags, 0);
    // Outer has a single timing, so step 5 is held at that one and shows as [1].
    root->m_timingStep = 5; // beyond the last step: the last one shows
    EXPECT_EQ(Child(*nestedNode, 0)->GetEscalationText(), "Outer:[1]");
    // The last dot belongs to the shift name "Nested.1"; the path has two groups, not three.
    EXPECT_EQ(Child(*nestedNode, 0)->GetParentPathText(), "Outer.Nested.1");
    EXPECT_TRUE(Child(*nestedNode, 0)->IsInSequence());

    // A sequence inside a parallel group with timings still takes its own.
    CGroup* parallel = AddGroup("Parallel", {"Seq"}, 0);
    parallel->m_callTiming = {{1, 1, 1, 1}};
    // Ownership is kept apart for parallel and sequential timings. The parallel owner above does
    // not cover a sequence, so Seq becomes an owner too, with the other flag.
    AddGroup("Seq", {"A"}, 1)->m_callTiming = {{2, 2, 2, 2}};
    CCountedObjectPtr<CPageProcessingInfo> parallelRoot = Build("Parallel");
    EXPECT_EQ(parallelRoot->m_timingOwnerFlags, CPageProcessingInfo::kOwnsParallelTiming);
    EXPECT_EQ(Child(*parallelRoot, 0)->m_timingOwnerFlags,
              CPageProcessingInfo::kOwnsSequentialTiming);
}

TEST_F(JobTreeTest, CyclicGroupDefinitionsAreCutWhereAGroupWouldContainItself) {
    AddReceiver("A");
    AddGroup("Self", {"A", "Self"});
    // Below Ping comes Pong.1, whose only member is Ping again. That one is already on the way up
    // to the root, so it is dropped and Pong.1 keeps no children; Ping then goes on with A.
    AddGroup("Ping", {"Pong.1", "A"}, 1);
    AddGroup("Pong", {"Ping"}, 0, "1"); // reached through its shift name
    const struct {
        const char* target;
        int nodes;
    } cases[] = {
        {"Self", 2}, // Self, A
        {"Ping", 3}, // Ping, Pong.1, A; Ping again is left out below Pong.1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The count covers the whole list, so the tree of the previous case has to go first.
        engine.nodes.RemoveAll();
        CCountedObjectPtr<CPageProcessingInfo> root = Build(c.target);
        EXPECT_EQ(engine.nodes.GetCount(), c.nodes);
    }
    // The same group twice side by side is no cycle.
    AddGroup("Twice", {"Self", "Self"});
    engine.nodes.RemoveAll();
    Build("Twice");
    // Twice, then Self and A two times over. Only the groups on the path to the root are checked,
    // so a sibling that was already expanded does not matter.
    EXPECT_EQ(engine.nodes.GetCount(), 5);
}

TEST_F(JobTreeTest, ThePriorityComesFromTheFirstSourceThatGivesOne) {
    AddReceiver("Miller")->m_priority = 0;
    AddGroup("Hall", {"Miller"})->m_priority = 4;
    // A priority of 0 means none given. With 0 on both the job and Miller, the engine's settings
    // decide, and the job's automatic flag picks between 7 and 8.
    engine.priorities.automatic = 7;
    engine.priorities.manual = 8;
    EXPECT_EQ(Build("Miller", 0, true)->m_priority, 7);
    EXPECT_EQ(Build("Miller", 0, false)->m_priority, 8);
    // The receiver setting goes before the automatic one, so 6 beats 7; a priority on the job
    // itself, 2 below, goes before both.
    engine.priorities.receiver = 6;
    EXPECT_EQ(Build("Miller", 0, true)->m_priority, 6);
    EXPECT_EQ(Build("Miller", 2, true)->m_priority, 2);
    // A member inherits its group's.
    CCountedObjectPtr<CPageProcessingInfo> root = Build("Hall");
    EXPECT_EQ(root->m_priority, 4);
    // The receiver setting is still 6 here, yet the inherited 4 wins.
    EXPECT_EQ(Child(*root, 0)->m_priority, 4);
    engine.priorities = {};
    engine.priorities.automatic = 0;
    // The group's own 4 has to be cleared too, or it would still reach the member.
    engine.targets.FindByName("Hall", 1)->m_priority = 0;
    root = Build("Hall");
    EXPECT_EQ(Child(*root, 0)->GetPriority(), 0); // nothing anywhere gives 0
}

TEST_F(JobTreeTest, TheResultCallIsAFinishedCopyCarryingTheNodeIdJob) {
    AddReceiver("A");
    AddGroup("Hall", {"A"});
    CCountedObjectPtr<CPageProcessingInfo> root = Build("Hall", 2);
    // These are set after the tree was built and still appear in the call, so LogResultCall reads
    // them from the job when it runs.
    job->m_clientId = "client 7";
    job->m_source = "Plant";
    job->m_attributes.SetAt("NOSIGN", "1");
    job->LogResultCall(root, CCallResult(18, "nobody"));
    ASSERT_EQ(engine.completed.size(), 1u);
    const CPageCall& call = *engine.completed[0];
    // The reference is the fixed word "job"; the job's real id travels in m_jobId.
    EXPECT_EQ(call.m_reference, "job");
    EXPECT_EQ(call.m_jobId, job->m_jobId);
    EXPECT_EQ(call.m_result.GetCode(), 18);
    EXPECT_EQ(call.m_groupName, "Hall");
    EXPECT_EQ(call.m_priority, 2);
    EXPECT_EQ(call.m_clientId, "client 7");
    EXPECT_EQ(call.m_source, "Plant");
    EXPECT_EQ(call.m_messageText, "Fire in hall 2");
    // The call stands for the node it was logged for, here the group, so the receiver is Hall and
    // not its member A.
    EXPECT_EQ(call.GetReceiverFullName(), "Hall");
    std::string value;
    EXPECT_TRUE(call.LookupAttribute("NOSIGN", value));
    // The finished call goes into the done list as well as to the engine's completed calls, once
    // each.
    EXPECT_EQ(engine.done.GetCount(), 1);
}

TEST_F(JobTreeTest, AnIdenticalMessageInsideTheLimitWindowEndsItsJobLogged) {
    AddReceiver("A");
    AddGroup("Hall", {"A"});
    // Both the switch and the window length must be set before the first job runs, since that job
    // is the one later messages are compared with.
    engine.limitSettings.messageActive = true;
    engine.limitSettings.messageTime = 60;
    const auto submit = [&] {
        CCountedObjectPtr<CPageJob> next = engine.AddJob("Hall", "Pump failure");
        // The send time is one hour ahead, so an accepted job stays in kJobStart and a refused one
        // can be told from it by state alone.
        next->m_sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
        next->DoAction();
        return next;
    };
    CCountedObjectPtr<CPageJob> first = submit();
    EXPECT_EQ(first->m_state, kJobStart);
    EXPECT_TRUE(engine.Completed(first->m_jobId).empty());

    CCountedObjectPtr<CPageJob> second = submit();
    EXPECT_EQ(second->m_state, kJobFinished);
    // The refusal is kept on the job and also logged as exactly one call with the same code; the
    // info text names the kind of limit that was met.
    EXPECT_EQ(second->m_result.GetCode(), 31);
    const auto logged = engine.Completed(second->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_result.GetCode(), 31);
    EXPECT_EQ(logged[0]->m_result.GetInfoText(), "Limit kind 2");

    clock.Advance(61000);
    // A third job with the same text and target is accepted again, so the limit depends on the
    // time since the earlier message and does not block the text for good.
    EXPECT_EQ(submit()->m_state, kJobStart); // the window has passed
}

} // namespace
