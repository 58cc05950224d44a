// The start of a delivery-tree node: refusals, member choice and the
// registries the start consults.
#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "server/model/job_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/target_states.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/model/tests/support/test_targets.h"
#include "server/config/setup.h"

namespace {

// The fixture builds three receivers with the same number and ids "{A}", "{B}" and "{C}", the keys
// under which the tests fill the registries. Member order matters: setup must exist before
// installed, which is constructed from it.
class CallStartTest : public ::testing::Test {
protected:
    CSetup setup;
    ScopedSetup installed{setup};

    CallStartTest() {
        // The receivers below have type 1, so a provider must be registered under 1. A type
        // without one ends the job with 29, as "Fax" with type 7 shows.
        engine.GetProviders().Register(1, DigitsProviderInfo(0));
        setup.m_ownLocation = CPhoneNumber("49", "30", "", false);
        setup.m_ownLocation.SetTemplates("00EFG", "0FG", "G");
        for (const char* name : {"A", "B", "C"}) {
            CReceiver* receiver = MakeReceiver(name, 1, CPhoneNumber("49", "89", "123456", false));
            receiver->m_id = std::string("{") + name + "}";
            engine.targets.Add(receiver);
        }
    }
    // Runs a single pass over the jobs, after which the job may already have ended with a result
    // or still be processing. Earlier calls are not cleared, so a second Start in a test adds to
    // what CalledReceivers returns.
    CCountedObjectPtr<CPageJob> Start(const std::string& target) {
        CCountedObjectPtr<CPageJob> job = engine.AddJob(target, "text");
        engine.jobs.HandleJobs();
        return job;
    }
    // Leaves out entries whose reference is "job" and keeps the order of the active list, which
    // the tests compare exactly.
    std::vector<std::string> CalledReceivers() {
        std::vector<std::string> names;
        for (int i = 0; i < engine.active.GetCount(); ++i) {
            if (CCountedObjectPtr<CPageCall> call = engine.active.GetAt(i);
                call->m_reference != "job") {
                names.push_back(call->GetReceiverFullName());
            }
        }
        return names;
    }

    ManualClock clock;
    TambrelFollowsClock tambrelClock;
    JobEngine engine;
};

// The receiver's number is +49 89 123456, and entries may use the international or the national
// form. "*" covers the rest of the number and "?" one digit, so "089123?56" matches while
// "089123?" leaves two digits over. A bare beginning such as "+498912345" does not match, and "."
// is an ordinary character.
TEST_F(CallStartTest, BlacklistedNumbersAreNotCalled) {
    const struct {
        const char* entry;
        bool blocked;
    } cases[] = {
        {"+4989123456", true}, {"089123456", true},    {"+4989*", true},   {"089123?56", true},
        {"+498912345", false}, {"+4989.23456", false}, {"089123?", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        engine.blacklist = {c.entry};
        CCountedObjectPtr<CPageJob> job = Start("A");
        if (c.blocked) {
            EXPECT_EQ(job->m_result.GetCode(), 133);
            EXPECT_EQ(job->m_result.GetInfoText(), std::string("Number blacklisted: ") + c.entry);
        } else {
            EXPECT_EQ(job->m_state, kJobProcessing);
        }
    }
}

TEST_F(CallStartTest, StartsThatCannotGoOnEndTheNodeWithTheirResult) {
    CGroup* out = MakeGroup("AllOut", {"A", "B"}, 0, "{AllOut}");
    engine.targets.Add(out);
    engine.targets.Add(MakeGroup("Empty", {"Missing"}, 0, "{Empty}"));
    CReceiver* unknownType = MakeReceiver("Fax", 7);
    unknownType->m_id = "{Fax}";
    engine.targets.Add(unknownType);
    // With both members logged out, "AllOut" ends with 49. "Empty" ends with 53 instead, because
    // its one member name belongs to no target.
    for (const char* name : {"A", "B"}) {
        engine.targets.FindByName(name, 1)->m_active = false;
    }
    EXPECT_EQ(Start("AllOut")->m_result.GetCode(), 49);
    EXPECT_TRUE(CalledReceivers().empty());
    EXPECT_EQ(Start("Empty")->m_result.GetCode(), 53);
    CCountedObjectPtr<CPageJob> fax = Start("Fax");
    EXPECT_EQ(fax->m_result.GetCode(), 29);
    EXPECT_EQ(fax->m_result.GetInfoText(), "Type=7");
    // One logged-in member: every member is started, the logged-out too.
    engine.targets.FindByName("A", 1)->m_active = true;
    Start("AllOut");
    EXPECT_EQ(CalledReceivers().size(), 2u);
}

// Start indexes count from 0, so 2 picks C out of A, B, C. In the pair, 2 lies past the last
// member and the sequence begins with A.
TEST_F(CallStartTest, ASequenceStartsAtItsRollingStartIndex) {
    CGroup* rolling = MakeGroup("Rolling", {"A", "B", "C"}, 3, "{Rolling}");
    engine.targets.Add(rolling);
    CGroup* pair = MakeGroup("Pair", {"A", "B"}, 3, "{Pair}");
    engine.targets.Add(pair);
    engine.rollingStates.SetStartIndex("{Rolling}", 2);
    engine.rollingStates.SetStartIndex("{Pair}", 2);
    Start("Rolling");
    EXPECT_EQ(CalledReceivers(), std::vector<std::string>{"C"});
    Start("Pair");
    EXPECT_EQ(CalledReceivers(), (std::vector<std::string>{"C", "A"}));
}

// The answer is an index into the whole list passed in, skipped names included: "never" is at 2
// although "-out" is not eligible. A name without a recorded call beats one called two hours ago,
// and -1 means that nobody can be chosen.
TEST_F(CallStartTest, TheLeastRecentlyCalledMemberIsChosen) {
    CTargetStateArray states;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    states.SetLastCallTime("ten", now - COleDateTimeSpan(0, 2, 0, 0));
    states.SetLastCallTime("nine", now - COleDateTimeSpan(0, 3, 0, 0));
    const struct {
        std::vector<std::string> names;
        int answer;
    } cases[] = {
        {{"-out", "ten", "never"}, 2},
        {{"ten", "nine"}, 1},
        {{"-out"}, -1},
        {{}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(states.GetLeastRecentlyCalled(c.names), c.answer);
    }
    // The start records the last call, so rotation mode 3 takes the member called longest ago.
    CGroup* group = MakeGroup("Lrc", {"A", "B", "C"}, 3, "{Lrc}");
    group->m_rotationMode = 3;
    engine.targets.Add(group);
    // B was called five hours ago, against one for A and three for C, so B is chosen and its index
    // 1 is stored as the group's start index.
    engine.targetStates.SetLastCallTime("{A}", now - COleDateTimeSpan(0, 1, 0, 0));
    engine.targetStates.SetLastCallTime("{B}", now - COleDateTimeSpan(0, 5, 0, 0));
    engine.targetStates.SetLastCallTime("{C}", now - COleDateTimeSpan(0, 3, 0, 0));
    Start("Lrc");
    EXPECT_EQ(CalledReceivers(), std::vector<std::string>{"B"});
    EXPECT_EQ(engine.rollingStates.GetStartIndex("{Lrc}"), 1);
    // The comparison allows equality because the start may record the same time that was read into
    // now.
    EXPECT_TRUE(engine.targetStates.GetLastCallTime("{B}") >= now);
}

TEST_F(CallStartTest, BusyReceiversOfAGroupThatChecksAreSkipped) {
    CGroup* group = MakeGroup("Busy", {"A", "B"}, 1, "{Busy}");
    // This option makes the group check for busy members. It has to be set before the start, as
    // does A's active count, which makes A busy.
    group->m_optionPreset = 0x200;
    engine.targets.Add(group);
    engine.targetStates.AdjustActiveCount("{A}", true);
    EXPECT_TRUE(engine.targetStates.IsBusy("{A}"));
    Start("Busy");
    // A is finished at once with 58 and the sequence goes on with B.
    EXPECT_EQ(CalledReceivers(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(engine.ended.front().code, 58);
}

} // namespace
