#include "server/model/message_limit.h"

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

class MessageLimitTest : public ::testing::Test {
protected:
    ManualClock clock;
    TambrelFollowsClock tambrelClock;
};

TEST_F(MessageLimitTest, AListFollowingEachPriorityLetsOnlyMoreUrgentMessagesThrough) {
    CMessageLimitList list;
    list.SetParameters(-1, "", 60);
    const struct {
        int priority;
        bool limited;
        int referenceAfter;
    } steps[] = {
        {5, false, 5}, // the first message of the key passes and leaves a limit
        {5, true, 5},  {6, true, 5},
        {3, false, 3}, // more urgent: passes, renews and lowers the reference
        {4, true, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.priority);
        EXPECT_EQ(list.IsLimited(step.priority, "Fire in hall 2"), step.limited);
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetAt(0)->m_priority, step.referenceAfter);
        clock.Advance(20000);
    }
    // The pass of priority 3 renewed the minute: 40 s later it still holds.
    EXPECT_TRUE(list.IsLimited(9, "Fire in hall 2"));
    EXPECT_FALSE(list.IsLimited(9, "Another text"));
}

TEST_F(MessageLimitTest, TheSecondIdenticalMessageIsSuppressedUntilTheWindowEnds) {
    CMessageLimitList list;
    list.SetParameters(0, "", 60);
    EXPECT_FALSE(list.IsLimited(1, "Pump failure"));
    EXPECT_TRUE(list.IsLimited(1, "Pump failure")); // priority 0: whatever its urgency
    clock.Advance(59000);
    EXPECT_TRUE(list.IsLimited(1, "Pump failure"));
    clock.Advance(2000);
    EXPECT_FALSE(list.IsLimited(1, "Pump failure")); // expired, removed, a new limit starts
    EXPECT_EQ(list.GetCount(), 1);
    clock.Advance(61000);
    list.RemoveExpired();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(MessageLimitTest, AFilterGroupsTextsByTheirSubMatches) {
    const struct {
        const char* text;
        const char* filter;
        const char* key;
    } cases[] = {
        {"PUMP1", "^([A-Z]+)[0-9]+$", "PUMP"},
        {"PUMP22", "^([A-Z]+)[0-9]+$", "PUMP"},
        {"pump1", "^([A-Z]+)[0-9]+$", "pump1"}, // no match: the whole text
        {"AB-12", "^([A-Z]+)-([0-9])", "AB1"},
        {"PUMP1", "([A-Z", "PUMP1"}, // does not compile
        {"PUMP1", "", "PUMP1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + c.filter);
        EXPECT_EQ(GetMessageLimitKey(c.text, c.filter), c.key);
    }
    CMessageLimitList list;
    list.SetParameters(0, "^([A-Z]+)[0-9]+$", 60);
    EXPECT_FALSE(list.IsLimited(5, "PUMP1"));
    EXPECT_TRUE(list.IsLimited(5, "PUMP22"));
    EXPECT_FALSE(list.IsLimited(5, "pump1"));
}

TEST_F(MessageLimitTest, TheFiveListsAnswerTheKindOfTheFirstThatSuppresses) {
    CMessageLimitLists lists;
    MessageLimitSettings settings;
    EXPECT_EQ(lists.Check(settings, 5, "Hall", "text"), 0); // nothing active

    settings.generalActive = true;
    EXPECT_EQ(lists.Check(settings, 5, "Hall", "first"), 0);
    EXPECT_EQ(lists.Check(settings, 5, "Other", "second"), CMessageLimitLists::kGeneral);
    EXPECT_EQ(lists.Check(settings, 5, "Other", ""), 0); // no text: the general list is not asked

    settings.generalActive = false;
    settings.targetActive = true;
    EXPECT_EQ(lists.Check(settings, 5, "Hall", "a"), 0);
    EXPECT_EQ(lists.Check(settings, 5, "Hall", "b"), CMessageLimitLists::kTarget);

    // An explicit limit following priorities lets the first message pass, then
    // keeps its own time without renewal.
    settings.targetActive = false;
    ASSERT_TRUE(lists.Add(2, -1, "Smoke", "", 30));
    EXPECT_FALSE(lists.Add(1, -1, "Smoke", "", 30));
    EXPECT_EQ(lists.Check(settings, 5, "Hall", "Smoke"), 0);
    EXPECT_EQ(lists.Check(settings, 5, "Hall", "Smoke"), CMessageLimitLists::kExplicit);
    EXPECT_EQ(lists.Check(settings, 2, "Hall", "Smoke"), 0);
    clock.Advance(31000);
    EXPECT_EQ(lists.Check(settings, 9, "Hall", "Smoke"), 0);
    EXPECT_EQ(lists.m_explicitMessage.GetCount(), 0); // explicit limits end with their time

    ASSERT_TRUE(lists.Add(3, 0, "Hall", "", 30));
    EXPECT_EQ(lists.Check(settings, 1, "Hall", "x"), CMessageLimitLists::kExplicit);
    clock.Advance(31000);
    lists.RemoveExpired();
    EXPECT_EQ(lists.m_explicitTarget.GetCount(), 0);
}

} // namespace
