#include "server/model/target_list.h"

#include <gtest/gtest.h>

#include "base/tests/support/test_trace_viewer.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"
#include "server/config/setup.h"

namespace {

constexpr std::uint16_t kDigitsType = 7;
constexpr std::uint16_t kUnknownType = 99;

TEST(CallTarget, IdsAndFullNames) {
    const struct {
        const char* id;
        const char* name;
        const char* shift;
        const char* fullName;
        const char* expectedId;
    } cases[] = {
        {"", "~Night", "", "~Night", "Night"},
        {"", "~Night", "B", "~Night.B", "Night.B"},
        {"", "Anna", "", "Anna", "Anna"},
        {"{ID-1}", "~Night", "B", "~Night.B", "{ID-1}"},
        {"", "~", "", "~", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullName);
        CReceiver receiver;
        receiver.m_id = c.id;
        receiver.m_name = c.name;
        receiver.m_shift = c.shift;
        EXPECT_EQ(receiver.GetFullName(), c.fullName);
        EXPECT_EQ(receiver.GetId(), c.expectedId);
    }
}

TEST(CallTarget, PriorityZeroUsesTheEngineDefault) {
    RecordingEngine engine;
    EngineSettings settings;
    settings.priorityDefault = 4;
    engine.SetSettings(settings);
    CReceiver receiver;
    EXPECT_EQ(receiver.m_priority, 4); // a new target starts from the default
    receiver.m_priority = 0;
    EXPECT_EQ(receiver.GetPriority(), 4);
    receiver.m_priority = 2;
    EXPECT_EQ(receiver.GetPriority(), 2);
}

class TargetListTest : public ::testing::Test {
protected:
    TargetListTest() {
        engine.GetProviders().Register(kDigitsType, DigitsProviderInfo(kCapabilityLogInOut));
        list.Add(MakeReceiver("North/Site/Pump", kDigitsType, {"49", "30", "1234", false}));
        list.Add(MakeReceiver("~Night", kUnknownType, {"41", "44", "555", false}, "B"));
        list.Add(MakeGroup("Ops", {"North/Site/Pump"}, 1, "{G1}"));
        list.Add(MakeReceiver("Empty", kUnknownType));
    }

    RecordingEngine engine;
    CTargetList list;
};

TEST_F(TargetListTest, FindByNameModes) {
    const struct {
        const char* name;
        int mode;
        const char* found; // full name, or null
    } cases[] = {
        {"Site/Pump", 1, "North/Site/Pump"},
        {"North/Site/Pump", 1, "North/Site/Pump"},
        {"Pump", 1, nullptr}, // no "/": no suffix match
        {"~Night.B", 1, "~Night.B"},
        {"Night.B", 1, nullptr},
        {"Night.B", 2, "~Night.B"},
        {"{G1}", 2, "Ops"},
        {"{G1}", 1, nullptr},
        {"Ops", 2, nullptr}, // the group's ID is not its name
        {"Ops", 3, "Ops"},
        {"{G1}", 3, "Ops"},
        {"ops", 3, nullptr}, // case-sensitive
        {"", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        const CCallTarget* target = list.FindByName(c.name, c.mode);
        if (c.found == nullptr) {
            EXPECT_EQ(target, nullptr);
        } else {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->GetFullName(), c.found);
        }
    }
}

TEST_F(TargetListTest, NumberSearchThroughTheProvidersFormatting) {
    const struct {
        const char* number;
        const char* found;
    } cases[] = {
        {"49301234", "North/Site/Pump"},   // as the provider formats it
        {"+49301234", "North/Site/Pump"},  // with "+"
        {"0049301234", "North/Site/Pump"}, // with "00"
        {"301234", nullptr},
        {"+4144555", "~Night.B"}, // unregistered type: "EFG"
        {"+", nullptr},           // a receiver without number is nobody's match
        {"00", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const CReceiver* receiver = list.FindByNumber(c.number);
        if (c.found == nullptr) {
            EXPECT_EQ(receiver, nullptr);
        } else {
            ASSERT_NE(receiver, nullptr);
            EXPECT_EQ(receiver->GetFullName(), c.found);
        }
    }
}

TEST_F(TargetListTest, NumberSearchGoesOnBehindTheStartAndGrantsNothing) {
    CReceiver* second = MakeReceiver("Second", kDigitsType, {"49", "30", "1234", false});
    second->m_active = false;
    list.Add(second);
    CReceiver* first = list.FindByNumber("+49301234");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.FindByNumberFrom(first, "+49301234"), second);
    EXPECT_EQ(list.FindByNumberFrom(second, "+49301234"), nullptr);
    CReceiver stranger;
    EXPECT_EQ(list.FindByNumberFrom(&stranger, "+49301234"), nullptr);
    // A match is only a lookup: the logged-out receiver stays logged out.
    EXPECT_FALSE(second->m_active);
    EXPECT_TRUE(engine.logInOut.empty());
}

TEST_F(TargetListTest, WalksPassOverADeadEntryAndGoOn) {
    CCallTarget* pump = list.FindByName("North/Site/Pump", 1);
    ASSERT_NE(pump, nullptr);
    pump->Release(); // deleted behind the list's back
    EXPECT_NE(list.FindByName("Ops", 1), nullptr);
    EXPECT_NE(list.FindByNumber("+4144555"), nullptr);
    EXPECT_EQ(list.GetReceiverCount(), 2);
    list.PublishLists();
    EXPECT_EQ(engine.GetDdeItem("Setup", "Receivers"), "~Night[Tnvsa]|Empty[Tnvsa]");
    EXPECT_EQ(engine.GetDdeItem("Setup", "Groups"), "Ops[TNVsa]");
    EXPECT_TRUE(list.RemoveReceiver("Empty"));
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TargetListTest, PublishListsGivesTheThreeSetupItems) {
    CSetup setup;
    setup.m_ownLocation = CPhoneNumber("49", "30", "", false);
    setup.m_ownLocation.SetTemplates("00EFG", "0FG", "G");
    const ScopedSetup installed(setup);
    list.PublishLists();
    EXPECT_EQ(engine.GetDdeItem("Setup", "Groups"), "Ops[TNVsa]");
    EXPECT_EQ(engine.GetDdeItem("Setup", "Receivers"),
              "North/Site/Pump[Tnvsa]|~Night[Tnvsa]|Empty[Tnvsa]");
    EXPECT_EQ(engine.GetDdeItem("Setup", "Targets"), "North/Site/Pump\t7\t1234\t5\t\r\n"
                                                     "~Night.B\t99\t004144555\t5\t\r\n"
                                                     "Ops\t-2\t\t5\t\r\n"
                                                     "Empty\t99\t\t5\t\r\n");
}

TEST_F(TargetListTest, LogInAndOutIsKeptPerTarget) {
    CCallTarget* pump = list.FindByName("North/Site/Pump", 1);
    CCallTarget* night = list.FindByName("~Night.B", 1);
    pump->m_modified = false;

    // Reason 7: the state changes, but no event goes out.
    pump->SetLoggedIn(false, "operator", 7);
    EXPECT_FALSE(pump->m_active);
    EXPECT_TRUE(pump->m_modified);
    EXPECT_TRUE(night->m_active);
    ASSERT_EQ(engine.logInOut.size(), 1u);
    EXPECT_EQ(engine.logInOut[0].who, "operator");
    EXPECT_EQ(engine.logInOut[0].target, "North/Site/Pump");
    EXPECT_FALSE(engine.logInOut[0].loggedIn);
    EXPECT_TRUE(engine.TakeEvents().empty());
    EXPECT_TRUE(engine.systemCalls.empty());
    ASSERT_EQ(engine.endedCalls.size(), 1u);
    EXPECT_EQ(engine.endedCalls[0].targetId, "North/Site/Pump");
    EXPECT_EQ(engine.endedCalls[0].reason, "logout");

    // Already out, reason 1: no change recorded, the event and the ending again.
    pump->SetLoggedIn(false, "operator", 1);
    EXPECT_EQ(engine.logInOut.size(), 1u);
    EXPECT_EQ(engine.endedCalls.size(), 2u);
    auto events = engine.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "[LogOut(North/Site/Pump,1)]");
    EXPECT_EQ(events[0].second, "<PageEvent Type=\"LogOut\"><Target>North/Site/Pump</Target>"
                                "<Reason>1</Reason></PageEvent>");
    // Its provider type logs in and out: a system call tells it.
    ASSERT_EQ(engine.systemCalls.size(), 1u);
    EXPECT_EQ(engine.systemCalls[0].kind, SpecialSource::LogOut);
    EXPECT_EQ(engine.systemCalls[0].text, "1");

    // Logging in sends the event for any reason and ends nothing.
    pump->SetLoggedIn(true, "operator", 9);
    EXPECT_TRUE(pump->m_active);
    EXPECT_EQ(engine.endedCalls.size(), 2u);
    events = engine.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "[LogIn(North/Site/Pump,9)]");
    EXPECT_EQ(engine.systemCalls.back().kind, SpecialSource::LogIn);

    // A type the registry does not hold gets the event but no system call.
    night->SetLoggedIn(false, "", 0);
    EXPECT_EQ(engine.systemCalls.size(), 2u);
    EXPECT_EQ(engine.TakeEvents().size(), 1u);
    EXPECT_EQ(engine.endedCalls.back().targetId, "Night.B");
}

TEST(CallTarget, ConditionsOfTheConstantStore) {
    RecordingEngine engine;
    const struct {
        const char* condition;
        bool takesPart;
    } cases[] = {
        {"", true}, {"0", false}, {"1", true}, {" 0x10 ", true}, {"-1", true}, {"00", false},
    };
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_priority = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        receiver.m_condition = c.condition;
        EXPECT_EQ(receiver.CheckCondition(), c.takesPart);
    }
    std::string value;
    ASSERT_TRUE(engine.GetValueStorage().GetValue("$RECEIVER", value));
    EXPECT_EQ(value, "Anna");
    ASSERT_TRUE(engine.GetValueStorage().GetValue("$PRIORITY", value));
    EXPECT_EQ(value, "0");
}

TEST(CallTarget, AFailingConditionLetsTheTargetTakePartAndIsTraced) {
    ProcessTraceViewer viewer;
    RecordingEngine engine;
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_condition = "$LEVEL > (";
    EXPECT_TRUE(receiver.CheckCondition());
    ASSERT_TRUE(viewer.Viewer().WaitForRecords(2));
    const auto texts = viewer.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Moltrane: Script($LEVEL > () ERROR: ", 0), 0u) << texts[0];
    std::string error;
    ASSERT_TRUE(engine.GetValueStorage().GetValue("$ERROR", error));
    EXPECT_FALSE(error.empty());
}

TEST(CallTarget, DispatchCheck) {
    RecordingEngine engine;
    EngineSettings settings;
    settings.currentShift = 3;
    engine.SetSettings(settings);
    CReceiver receiver;
    receiver.m_shift = "2";
    CValDirectory attributes;
    const COleDateTime earliest(46000.5);
    COleDateTime changed = earliest;
    EXPECT_EQ(receiver.RequestDelayedDelivery(nullptr, nullptr, nullptr, earliest, changed),
              CCallTarget::kDispatchShift);
    attributes.SetAt("NODISPATCH", "0x1");
    EXPECT_EQ(receiver.RequestDelayedDelivery(nullptr, nullptr, &attributes, earliest, changed),
              CCallTarget::kDispatchGoOn);
    attributes.SetAt("NODISPATCH", "0");
    EXPECT_EQ(receiver.RequestDelayedDelivery(nullptr, nullptr, &attributes, earliest, changed),
              CCallTarget::kDispatchShift);
    receiver.m_shift = "3";
    EXPECT_EQ(receiver.RequestDelayedDelivery(nullptr, nullptr, nullptr, earliest, changed),
              CCallTarget::kDispatchGoOn);
}

} // namespace
