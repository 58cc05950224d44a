/*
 * Exercises receivers, groups and the list that holds both: their texts, membership, copying, and
 * storage in an archive and in a settings file. Targets come mostly from MakeReceiver and
 * MakeGroup and are either held by a unique_ptr or added to a CTargetList and looked up there
 * again. Groups keep their members as strings, a receiver's full name or a group's ID in braces,
 * so a member is resolved only through the list. Where engine settings or published items matter,
 * a RecordingEngine is created before the first target.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/profile.h"
#include "platform/archive.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/target_list.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"
#include "server/config/setup.h"

namespace {

// Steps are split at "/", and in these cases the first step alone decides the mode: empty gives 0,
// one without "&" gives 1, one with "&" gives 2. "11/22&33" is therefore mode 1 although its
// second step holds "&". "/9" counts two steps because the empty one before the slash keeps its
// place. An index past the last step returns an empty string.
TEST(Receiver, SignSteps) {
    const struct {
        const char* steps;
        int count;
        int mode;
        std::vector<std::string> each;
    } cases[] = {
        {"", 0, 0, {""}},
        {"11/22&33", 2, 1, {"11", "22&33", ""}},
        {"11&12/22", 2, 2, {"11&12", "22", ""}},
        {"7", 1, 1, {"7", ""}},
        {"/9", 2, 0, {"", "9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        CReceiver receiver;
        receiver.m_signSteps = c.steps;
        EXPECT_EQ(receiver.GetSignStepCount(), c.count);
        EXPECT_EQ(receiver.GetSignMode(), c.mode);
        for (std::size_t n = 0; n < c.each.size(); ++n) {
            EXPECT_EQ(receiver.GetSignStep(static_cast<int>(n)), c.each[n]) << n;
        }
    }
}

// A capital letter in the mark shows the class of the provider type: V for 4, N for 5, 12, 17, 18
// and 74, none for 16. Types without a rule of their own, here 0 and 99, fall back to T. A group
// has T, N and V all set.
TEST(Receiver, ListMarksByProviderType) {
    const struct {
        std::uint16_t type;
        const char* mark;
    } cases[] = {{4, "[tnVsa]"},  {5, "[tNvsa]"},  {12, "[tNvsa]"},
                 {17, "[tNvsa]"}, {18, "[tNvsa]"}, {74, "[tNvsa]"},
                 {16, "[tnvsa]"}, {0, "[Tnvsa]"},  {99, "[Tnvsa]"}};
    for (const auto& c : cases) {
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_shift = "S";
        receiver.m_providerType = c.type;
        EXPECT_EQ(receiver.GetListName(), std::string("Anna") + c.mark) << c.type;
    }
    CGroup group;
    group.m_name = "Ops";
    EXPECT_EQ(group.GetListName(), "Ops[TNVsa]");
}

TEST(Receiver, ExportLineAndTypeAndNumberText) {
    RecordingEngine engine;
    CSetup setup;
    // The own location decides how a number is written. The receiver shares country 49 but has
    // area 89 instead of 30, so the template "0FG" applies and gives 0 + 89 + 1234 = "0891234".
    setup.m_ownLocation = CPhoneNumber("49", "30", "", false);
    setup.m_ownLocation.SetTemplates("00EFG", "0FG", "G");
    const ScopedSetup installed(setup);
    engine.GetProviders().Register(7, DigitsProviderInfo(0));
    std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 7, {"49", "89", "1234", false}, "S"));
    receiver->m_priority = 3;
    receiver->m_signSteps = "1/2";
    EXPECT_EQ(receiver->GetExportLine(), "Anna.S\t7\t0891234\t3\t1/2\r\n");
    EXPECT_EQ(receiver->GetTypeAndNumberText(), "Digits service, 0891234");
    // An empty number stays empty: no dialling prefix is put in front of it, and the separator
    // after the provider's name remains.
    receiver->m_phoneNumber = {};
    EXPECT_EQ(receiver->GetTypeAndNumberText(), "Digits service, ");
}

// Groups share the receivers' line format but write -1 - type where a receiver has its provider
// type, so type 2 becomes -3. Being negative even for type 0, the column cannot be confused with
// an unsigned provider type. The number and sign step columns stay empty, yet their tabs are
// written to keep the columns in place.
TEST(Group, ExportLinesByGroupType) {
    for (std::uint16_t type = 0; type <= 3; ++type) {
        std::unique_ptr<CGroup> group(MakeGroup("Ops", {}, type));
        group->m_shift = "N";
        group->m_priority = 0;
        EXPECT_EQ(group->GetExportLine(), "Ops.N\t" + std::to_string(-1 - type) + "\t\t0\t\r\n");
        EXPECT_EQ(group->HasGroupType(), type != 0);
    }
}

TEST(Group, NewGroupsTakeTheEngineSettingsOfTheirTime) {
    RecordingEngine engine;
    EngineSettings settings;
    settings.groupMinSuccess = 2;
    settings.groupRevokeOnSuccess = 3;
    settings.escalationCycles = 4;
    engine.SetSettings(settings);
    CGroup group;
    EXPECT_EQ(group.m_minSuccess, 2);
    EXPECT_EQ(group.m_revokeOnSuccess, 3);
    EXPECT_EQ(group.m_escalationCycles, 4);
    // Settings are read once, on construction. Changing them from 4 to 9 cycles must leave the
    // existing group at 4.
    settings.escalationCycles = 9;
    engine.SetSettings(settings);
    EXPECT_EQ(group.m_escalationCycles, 4);
    EXPECT_EQ(CGroup(group).m_escalationCycles, 4); // copies carry theirs over
}

// The engine is declared before the list, so it exists before any target is made and is destroyed
// after the list.
class MembershipTest : public ::testing::Test {
protected:
    RecordingEngine engine;
    CTargetList list;
};

// A names B, B names C and C names A again, while Self names itself. A search for "Nobody" never
// meets a hit that would stop it, so it ends only if HasMember notices groups it has already
// entered.
TEST_F(MembershipTest, GroupsThatContainEachOtherEndTheSearch) {
    list.Add(MakeReceiver("Anna"));
    list.Add(MakeGroup("A", {"Anna", "{B}"}, 0, "{A}"));
    list.Add(MakeGroup("B", {"{C}"}, 0, "{B}"));
    list.Add(MakeGroup("C", {"{A}", "Deep"}, 0, "{C}"));
    list.Add(MakeGroup("Self", {"{Self}"}, 0, "{Self}"));
    // The second argument selects what is compared: 1 the name, 2 the ID, as the settings test
    // does with "{R1}".
    const auto* a = static_cast<CGroup*>(list.FindByName("A", 1));
    const auto* self = static_cast<CGroup*>(list.FindByName("Self", 1));
    EXPECT_TRUE(a->HasMember(list, "Anna"));
    EXPECT_TRUE(a->HasMember(list, "Deep")); // through B and C
    EXPECT_TRUE(a->HasMember(list, "{A}"));  // C names A
    EXPECT_FALSE(a->HasMember(list, "Nobody"));
    EXPECT_FALSE(self->HasMember(list, "Nobody"));
    // A copy of A (as a tree node holds) is guarded as well.
    const CGroup copy(*a);
    EXPECT_FALSE(copy.HasMember(list, "Nobody"));
}

// The text keeps the members' order and puts parentheses around a name that the list does not know
// (Ghost) or whose receiver is inactive (Bob). Member groups appear with their ID.
TEST_F(MembershipTest, MembersTextAndFirstMemberGroupType) {
    list.Add(MakeReceiver("Anna"));
    CReceiver* bob = MakeReceiver("Bob");
    bob->m_active = false;
    list.Add(bob);
    list.Add(MakeGroup("Seq", {}, 2, "{SEQ}"));
    list.Add(MakeGroup("Ops", {"Anna", "Ghost", "Bob", "{SEQ}"}));
    const auto* ops = static_cast<CGroup*>(list.FindByName("Ops", 1));
    EXPECT_EQ(ops->GetMembersText(list), "Anna, (Ghost), (Bob), {SEQ}");
    // Anna, Ghost and Bob are passed over because they are not groups, so the answer is the type
    // of {SEQ}. Without a member group the result is -1, which keeps "none" apart from the valid
    // type 0.
    EXPECT_EQ(ops->GetFirstMemberGroupType(list), 2);
    const auto* seq = static_cast<CGroup*>(list.FindByName("Seq", 1));
    EXPECT_EQ(seq->GetFirstMemberGroupType(list), -1);
    EXPECT_EQ(seq->GetMembersText(list), "");
}

TEST_F(MembershipTest, RemovingAReceiverTakesItsFirstEntryInEachGroup) {
    list.Add(MakeReceiver("Anna"));
    list.Add(MakeReceiver("Bob"));
    list.Add(MakeGroup("Ops", {"Anna", "Bob", "Anna"}));
    list.Add(MakeGroup("Spare", {"Bob"}));
    auto* ops = static_cast<CGroup*>(list.FindByName("Ops", 1));
    auto* spare = static_cast<CGroup*>(list.FindByName("Spare", 1));
    // Both flags are cleared so that the checks below see only what RemoveReceiver marks. A group
    // that did not name the receiver must stay unmarked.
    ops->m_modified = false;
    spare->m_modified = false;

    EXPECT_FALSE(list.RemoveReceiver("Ops")); // a group
    EXPECT_FALSE(list.RemoveReceiver("Carl"));
    EXPECT_TRUE(list.RemoveReceiver("Anna"));
    // Only the first "Anna" goes; the duplicate behind Bob stays in the group although the
    // receiver itself has left the list.
    EXPECT_EQ(ops->m_members, (std::vector<std::string>{"Bob", "Anna"}));
    EXPECT_TRUE(ops->m_modified);
    EXPECT_FALSE(spare->m_modified);
    EXPECT_EQ(list.GetReceiverCount(), 1);

    EXPECT_FALSE(list.RemoveGroup("Bob"));
    EXPECT_TRUE(list.RemoveGroup("Ops"));
    EXPECT_EQ(list.FindByName("Ops", 3), nullptr);
    // Bob and Spare remain: Anna and Ops were removed, and the refused calls changed nothing.
    EXPECT_EQ(list.GetCount(), 2);
}

TEST(Receiver, CopiesCarryAllButTheRemoteParty) {
    RecordingEngine engine;
    std::unique_ptr<CReceiver> original(MakeReceiver("Anna", 7, {"49", "30", "1", true}, "S"));
    original->m_id = "{R}";
    original->m_signSteps = "1/2";
    original->m_providerOption = 12;
    original->m_msgHandling = "upper";
    original->m_remoteNumber = "+4930";
    original->m_remoteId = "remote";
    original->m_callTiming = {{1, 2, 3, 4}};
    original->m_sectionNumber = 4;
    // Cleared to show that a copy takes over the flag and does not mark itself as modified.
    original->m_modified = false;
    const CReceiver copy(*original);
    EXPECT_EQ(copy.GetId(), "{R}");
    EXPECT_EQ(copy.GetFullName(), "Anna.S");
    EXPECT_EQ(copy.m_phoneNumber, original->m_phoneNumber);
    EXPECT_EQ(copy.m_signSteps, "1/2");
    EXPECT_EQ(copy.m_providerOption, 12);
    EXPECT_EQ(copy.m_msgHandling, "upper");
    EXPECT_EQ(copy.m_callTiming, original->m_callTiming);
    EXPECT_EQ(copy.m_sectionNumber, 4);
    EXPECT_FALSE(copy.m_modified);
    EXPECT_EQ(copy.m_optionPreset, 3u);
    EXPECT_TRUE(copy.m_remoteNumber.empty());
    EXPECT_TRUE(copy.m_remoteId.empty());
    EXPECT_TRUE(IsValidReceiver(&copy));
    EXPECT_TRUE(IsValidCallTarget(&copy));
    // The cast hands a receiver to the group check, which has to tell the two apart by the object
    // itself, since the pointer's type already claims a group.
    EXPECT_FALSE(IsValidGroup(reinterpret_cast<const CGroup*>(&copy)));
    // A copy normally drops the remote party. Copying an object onto itself must change nothing,
    // so "remote" has to survive.
    original->Copy(*original);
    EXPECT_EQ(original->m_remoteId, "remote");
}

// The record is stored, loaded into a fresh receiver and stored again. Equal bytes prove that Load
// reads the fields in the order Store writes them; a field left out of Load would show wherever
// the original holds a value other than the default. A new field therefore needs a non-default
// value here to be covered.
TEST(Receiver, StatusRecordRoundTripAndDamagedRecord) {
    RecordingEngine engine;
    std::unique_ptr<CReceiver> original(MakeReceiver("Ärger", 7, {"49", "30", "1234", true}, "S"));
    original->m_phoneNumber.SetTemplates("00EFG", "0FG", "G");
    original->m_id = "{R}";
    original->m_comment = "night";
    original->m_costCentre = "K1";
    original->m_priority = 2;
    original->m_active = false;
    original->m_color = 0x112233;
    original->m_condition = "1";
    original->m_optionMask = 0x10;
    original->m_combineDelay = 5;
    original->m_combineLength = 90;
    original->m_combineTimeMask = "08:00-17:00";
    original->m_logFlags = 1;
    original->m_logInfoTemplate = "{{$X}}";
    original->m_signSteps = "1/2&3";
    original->m_providerOption = 9;
    original->m_msgHandling = "cut";
    original->m_remoteId = "not stored";

    std::stringstream stream;
    {
        CArchive out(stream, CArchive::Mode::Store);
        original->Store(out);
    }
    CReceiver read;
    {
        CArchive in(stream, CArchive::Mode::Load);
        read.Load(in);
    }
    original->m_remoteId.clear();
    std::stringstream again;
    {
        CArchive out(again, CArchive::Mode::Store);
        read.Store(out);
    }
    EXPECT_EQ(again.str(), stream.str());
    EXPECT_EQ(read.GetFullName(), "Ärger.S");
    EXPECT_EQ(read.m_phoneNumber, original->m_phoneNumber);
    EXPECT_EQ(read.m_logInfoTemplate, "{{$X}}");
    EXPECT_EQ(read.m_providerOption, 9);
    EXPECT_FALSE(read.m_active);
    EXPECT_TRUE(read.m_remoteId.empty());

    // Records short by one byte, three bytes or half their length must all throw, so a truncated
    // record never passes as a complete one. Each cut starts with a fresh stream and target.
    for (std::size_t cut : {std::size_t{1}, stream.str().size() / 2, std::size_t{3}}) {
        std::stringstream damaged(stream.str().substr(0, stream.str().size() - cut));
        CArchive in(damaged, CArchive::Mode::Load);
        CReceiver target;
        EXPECT_THROW(target.Load(in), CArchiveException) << cut;
    }
}

TEST(TargetSettings, LoadAndSaveTheNumberedSections) {
    RecordingEngine engine;
    TempFolder folder;
    const std::string path = folder.Path("Moltrane.cfg");
    // The stream is a temporary and closes at the end of this statement, so CProfile finds the
    // complete file below.
    std::ofstream(path) << "; targets\n"
                           "[Receiver1]\nID={R1}\nName=Anna\nType=7\nCountryCode=49\n"
                           "AreaCode=30\nNumber=1234\nDialInternal=1\nSign=1/2\nShift=A\n"
                           "Priority=2\nActive=0\nColor=255\nCondition=1\nCombineDelay=30\n"
                           "[Receiver2]\nName=Bob\n"
                           "[Receiver3]\nComment=no name ends the receivers\n"
                           "[Receiver4]\nName=Unread\n"
                           "[Group1]\nID={G1}\nName=Ops\nType=2\nMember1=Anna.A\nMember2=Bob\n"
                           "Member4=after a gap\n";
    CProfile settings(path);
    CTargetList list;
    // Numbering starts at 1 and reading stops at the first section without a name. Receiver3 has
    // only a comment and so hides Receiver4, which leaves Anna, Bob and Ops: 3.
    EXPECT_EQ(list.LoadFromSettings(settings, 20, 20), 3);
    EXPECT_EQ(list.FindByName("Unread", 1), nullptr);

    const auto* anna = static_cast<CReceiver*>(list.FindByName("{R1}", 2));
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->GetFullName(), "Anna.A");
    EXPECT_EQ(anna->m_providerType, 7);
    EXPECT_EQ(anna->m_phoneNumber, CPhoneNumber("49", "30", "1234", true));
    EXPECT_EQ(anna->m_priority, 2);
    EXPECT_FALSE(anna->m_active);
    EXPECT_EQ(anna->m_color, 255u);
    EXPECT_EQ(anna->m_combineDelay, 30);
    // Anna brought her ID along, so nothing about her needs saving, unlike Bob below.
    EXPECT_FALSE(anna->m_modified);
    EXPECT_EQ(anna->m_sectionNumber, 1);

    // A target without ID gets a GUID and stays marked for saving.
    const auto* bob = list.FindByName("Bob", 1);
    // A GUID has 36 characters, and the two braces make 38.
    ASSERT_EQ(bob->m_id.size(), 38u);
    EXPECT_EQ(bob->m_id.front(), '{');
    EXPECT_TRUE(bob->m_modified);
    // The file gives Bob no priority, so this is the default.
    EXPECT_EQ(bob->m_priority, 5);

    const auto* ops = static_cast<CGroup*>(list.FindByName("Ops", 1));
    EXPECT_EQ(ops->m_groupType, 2);
    // Members are numbered like sections: Member3 is absent, so Member4 is not read.
    EXPECT_EQ(ops->m_members, (std::vector<std::string>{"Anna.A", "Bob"}));
    EXPECT_EQ(engine.GetDdeItem("Setup", "Groups"), "Ops[TNVsa]");

    // Saved back: the same targets, the surplus receiver sections gone,
    // the comment line kept.
    EXPECT_TRUE(list.RemoveReceiver("Bob"));
    EXPECT_TRUE(list.SaveToSettings(settings));
    // A successful save clears the mark, so the group counts as unchanged until the next edit.
    EXPECT_FALSE(list.FindByName("Ops", 1)->m_modified);
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find("; targets"), std::string::npos);
    CProfile reread(path);
    EXPECT_EQ(reread.GetString("Receiver2", "Name", "-"), "-");
    // Receiver4 stood behind the nameless Receiver3 and was never loaded; saving leaves it as it
    // was.
    EXPECT_EQ(reread.GetString("Receiver4", "Name", "-"), "Unread");
    EXPECT_EQ(reread.GetString("Group1", "Member2", "-"), "-");
    CTargetList again;
    EXPECT_EQ(again.LoadFromSettings(reread, 1, 20), 2);
    const auto* annaAgain = static_cast<CReceiver*>(again.FindByName("{R1}", 2));
    ASSERT_NE(annaAgain, nullptr);
    // The export line covers name, shift, type, number, priority and sign steps in one comparison.
    EXPECT_EQ(annaAgain->GetExportLine(), anna->GetExportLine());
    EXPECT_EQ(annaAgain->m_signSteps, "1/2");
    EXPECT_EQ(static_cast<CGroup*>(again.FindByName("{G1}", 2))->m_members,
              (std::vector<std::string>{"Anna.A"}));
}

} // namespace
