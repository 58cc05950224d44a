// The receivers-and-groups sheet and its editors over a real engine's
// target list: the editors' checks and member lists, the pages' rename,
// delete and check-box rules, the page codes and the one-target mode.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comm/tambrel_testing.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tick_count.h"
#include "server/engine/page_engine.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/setup/target_dialogs.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;

namespace {

// Runs `work` once a modal dialog of the type shows.
template <typename Dialog> void WhenShows(std::function<void(Dialog&)> work) {
    // One-shot polling stands in for a user, because the call that opens a modal dialog blocks its
    // caller. Armed too late, the dialog would wait for a click that nobody makes.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, work] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* typed = dynamic_cast<Dialog*>(dialog);
        if (typed == nullptr || !typed->isVisible()) {
            return;
        }
        // The callback may open another modal dialog, as the rename test does, and the timer would
        // then fire again in that inner loop. It has to be stopped before `work` runs.
        // deleteLater() keeps the timer and its captures alive until control is back in the loop
        // it was called from.
        poll->stop();
        poll->deleteLater();
        work(*typed);
    });
    poll->start();
}

// Holds a real engine and turns messages into strings, so that a refused OK leaves a record
// instead of a box to close. Contexts and callbacks point back into it, so it must outlive the
// dialogs built from it.
struct Bench {
    Bench() {
        TambrelTestingSetTickSource(+[]() -> std::uint32_t { return platform::GetTickCount(); });
    }
    // The tick source is kept outside the bench, so leaving it set would let it reach into the
    // next test.
    ~Bench() { TambrelTestingSetTickSource(nullptr); }

    // The shift is part of the target's full name: "Bert" with shift "1" is "Bert.1" to groups and
    // searches. The returned pointer lets a test watch the same object that the dialogs change.
    CReceiver* AddReceiver(const std::string& name, const std::string& shift = {}) {
        auto* receiver = new CReceiver;
        receiver->m_name = name;
        receiver->m_shift = shift;
        receiver->m_phoneNumber = CPhoneNumber("", "", "0171", false);
        // An own type: listed whether enabled or not.
        receiver->m_providerType = 1;
        (void)engine.GetTargetList().Add(receiver);
        return receiver;
    }
    // Members are held as full names and not as pointers. That is why renaming or deleting a
    // target has to go through the groups, as the sheet tests check.
    CGroup* AddGroup(const std::string& name, std::vector<std::string> members,
                     const std::string& shift = {}) {
        auto* group = new CGroup;
        group->m_name = name;
        group->m_shift = shift;
        group->m_members = std::move(members);
        (void)engine.GetTargetList().Add(group);
        return group;
    }
    TargetEditorContext Context() {
        TargetEditorContext context;
        // The dialogs get pointers to the engine's own lists and no copies, so a change made in an
        // editor can be seen through Targets() afterwards.
        context.targets = &engine.GetTargetList();
        context.providers = &engine.GetProviders();
        return context;
    }
    SetupDialogServices Services() {
        SetupDialogServices services;
        services.showMessage = [this](const QString& text) {
            messages.push_back(text.toStdString());
        };
        return services;
    }
    CTargetList& Targets() { return engine.GetTargetList(); }

    ManualClock clock;
    CPageEngine engine;
    std::vector<std::string> messages;
};

// Reads one column from top to bottom, so a comparison checks the order of the rows as well as
// their texts.
QStringList Texts(QTreeWidget& list, int column) {
    QStringList texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        texts << list.topLevelItem(i)->text(column);
    }
    return texts;
}

// Makes the row both current and selected, so it does not matter which of the two a page looks at.
// The whole text of the first column has to match; without a match the selection stays as it was.
void SelectRow(QTreeWidget& list, const QString& text) {
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        if (list.topLevelItem(i)->text(0) == text) {
            list.setCurrentItem(list.topLevelItem(i));
            list.topLevelItem(i)->setSelected(true);
        }
    }
}

// OK with the first listed type; a refusal fails the test and closes.
void AcceptWithAType(CEditReceiverDlg& editor) {
    // The editor refuses OK without a type, and the one a test receiver carries need not be
    // chosen, so the first entry of the list is taken.
    Find<QComboBox>(editor, "c1041")->setCurrentIndex(0);
    editor.accept();
    if (editor.isVisible()) {
        ADD_FAILURE() << "the editor refused OK: "
                      << Find<QComboBox>(editor, "c1041")->currentText().toStdString();
        // A refused editor would stay open and the call that opened it would wait for ever.
        // Closing it turns that into an ordinary test failure.
        editor.done(QDialog::Rejected);
    }
}

} // namespace

TEST(EditGroup, NameChecksInOrder) {
    Bench bench;
    CReceiver* anna = bench.AddReceiver("Anna", "1");
    struct Case {
        const char* name;
        const char* shift;
        const char* message; // null: accepted
    };
    // One row per rule. Blanks at the ends do not count: two blanks are no name at all, and " Anna
    // " is still a duplicate. Name and shift are compared together and by case, so a difference in
    // one of them is enough.
    const Case cases[] = {
        {"  ", "", target_texts::kNoName},
        {"a~b", "", target_texts::kBadName},
        {"a;b", "", target_texts::kBadName},
        {"a,b", "", target_texts::kBadName},
        {"a|b", "", target_texts::kBadName},
        {"a/b", "", target_texts::kBadName},
        {"a\\b", "", target_texts::kBadName},
        {"Anna", "1", target_texts::kDuplicate},
        {" Anna ", "1", target_texts::kDuplicate},
        {"Anna", "", nullptr},  // only the shift differs
        {"anna", "1", nullptr}, // only the case differs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.messages.clear();
        // The null second argument means a new group. The name it clashes with belongs to a
        // receiver, so the duplicate check covers receivers and groups alike.
        CEditGroupDlg dialog(bench.Context(), nullptr, nullptr, bench.Services());
        dialog.OnInitDialog();
        Find<QLineEdit>(dialog, "c1012")->setText(QString::fromUtf8(c.name));
        Find<QLineEdit>(dialog, "c1072")->setText(QString::fromUtf8(c.shift));
        dialog.accept();
        if (c.message == nullptr) {
            EXPECT_TRUE(bench.messages.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        } else {
            // Exactly one message shows that the checks stop at the first that fails.
            ASSERT_EQ(bench.messages.size(), 1U);
            EXPECT_EQ(bench.messages[0], c.message);
        }
    }
    // The receiver's own name is no duplicate of itself.
    bench.messages.clear();
    // Here the edited receiver is passed in, which lets the check leave it out when it looks for
    // the same name and shift. Without it, pressing OK on an unchanged receiver would be refused.
    CEditReceiverDlg own(bench.Context(), anna, nullptr, bench.Services());
    own.FillFrom(*anna);
    own.OnInitDialog();
    own.accept();
    EXPECT_TRUE(bench.messages.empty());
    EXPECT_EQ(own.result(), QDialog::Accepted);
}

TEST(EditGroup, AvailableListSkipsItselfItsMembersAndEveryGroupHoldingIt) {
    Bench bench;
    bench.AddReceiver("Anna");
    bench.AddReceiver("Bert");
    CGroup* team = bench.AddGroup("Team", {"Anna"}, "2");
    bench.AddGroup("Outer", {"Team.2"});
    bench.AddGroup("Top", {"Outer"});
    bench.AddGroup("Other", {"Bert"});
    bench.AddGroup("Plain", {"Team"}); // the name without shift is another target
    // Outer holds Team.2 and Top holds Outer, so taking either into Team would close a ring in
    // which a group contains itself. Anna is left out as a member already, and Team as the group
    // being edited. Bert, Other and Plain remain.
    CEditGroupDlg dialog(bench.Context(), team, nullptr, bench.Services());
    dialog.FillFrom(*team);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.GetAvailable(), (std::vector<std::string>{"Bert", "Other", "Plain"}));
    EXPECT_EQ(dialog.GetMemberList(), (std::vector<std::string>{"Anna"}));
}

TEST(EditGroup, AddRemoveAndReorderMembers) {
    Bench bench;
    bench.AddReceiver("Anna");
    bench.AddReceiver("Bert");
    bench.AddReceiver("Carl");
    bench.AddGroup("Other", {});
    CEditGroupDlg dialog(bench.Context(), nullptr, nullptr, bench.Services());
    dialog.OnInitDialog();
    EXPECT_TRUE(Find<QRadioButton>(dialog, "c1063")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(dialog, "c1057")->text(), QStringLiteral("0"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "c1058")->text(), QStringLiteral("160"));
    auto* available = Find<QListWidget>(dialog, "c1015");
    auto* members = Find<QListWidget>(dialog, "c1014");
    // Makes the item current and selected, as a click would. front() needs a match, so the text
    // must stand in the given list at that moment.
    auto pick = [&](QListWidget* list, const char* text) {
        QListWidgetItem* item =
            list->findItems(QString::fromLatin1(text), Qt::MatchExactly).front();
        list->setCurrentItem(item);
        item->setSelected(true);
    };
    // The steps give Carl, then Carl and Anna. Bert is then added while Carl is selected and goes
    // in front of him, which leads to Bert, Carl, Anna.
    pick(available, "Carl");
    dialog.OnAdd(); // appended
    pick(available, "Anna");
    dialog.OnAdd(); // appended: no member selected after an add
    pick(members, "Carl");
    pick(available, "Bert");
    dialog.OnAdd(); // before the selected member
    EXPECT_EQ(dialog.GetMemberList(), (std::vector<std::string>{"Bert", "Carl", "Anna"}));
    // The values that CopyInto() later writes must follow the visible list, order included.
    EXPECT_EQ(dialog.GetValues().members, dialog.GetMemberList());

    // The first member cannot go up and the last cannot go down, so the two ends of the list are
    // tried one after the other.
    pick(members, "Bert");
    dialog.UpdateControls("Bert");
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1026")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(dialog, "c1027")->isEnabled());
    // rfind() with position 0 can match just at the start, so this tests that the information
    // begins with the name.
    EXPECT_EQ(dialog.GetInformation().rfind("Bert: ", 0), 0U);
    pick(members, "Anna");
    dialog.UpdateControls("Anna");
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1027")->isEnabled());
    // Anna moves up past Carl and back again. The second call picks no member, so the moved one
    // has to stay selected.
    dialog.OnMoveUp();
    EXPECT_EQ(dialog.GetMemberList(), (std::vector<std::string>{"Bert", "Anna", "Carl"}));
    dialog.OnMoveDown();
    EXPECT_EQ(dialog.GetMemberList(), (std::vector<std::string>{"Bert", "Carl", "Anna"}));
    // The name of a group gives no information text, and the text of the receiver shown before
    // must not stay.
    dialog.UpdateControls("Other");
    EXPECT_EQ(dialog.GetInformation(), "");

    // A double click moves the entry to the other list.
    pick(members, "Carl");
    // The signal is sent directly, because the dialog is not shown and a real click would need a
    // place on the screen.
    Q_EMIT members->itemDoubleClicked(members->currentItem());
    EXPECT_EQ(dialog.GetAvailable(), (std::vector<std::string>{"Carl", "Other"}));
    // A new group needs a name before OK is accepted.
    Find<QLineEdit>(dialog, "c1012")->setText(QStringLiteral("Neu"));
    dialog.accept();
    CGroup group;
    dialog.CopyInto(group);
    EXPECT_EQ(group.m_members, (std::vector<std::string>{"Bert", "Anna"}));
}

TEST(EditReceiver, NewReceiverChecksAndNumberTexts) {
    Bench bench;
    CEditReceiverDlg dialog(bench.Context(), nullptr, nullptr, bench.Services());
    dialog.OnInitDialog();
    // A new receiver starts with no type chosen, so that the type must be picked on purpose; the
    // second refusal below depends on it.
    EXPECT_EQ(Find<QComboBox>(dialog, "c1041")->currentIndex(), -1);
    EXPECT_EQ(dialog.GetNumberForm(), CEditReceiverDlg::NumberForm::Plain);
    EXPECT_EQ(Find<QLineEdit>(dialog, "c1057")->text(), QStringLiteral("0"));
    EXPECT_EQ(Find<QLineEdit>(dialog, "c1058")->text(), QStringLiteral("160"));
    Find<QLineEdit>(dialog, "c1012")->setText(QStringLiteral("Anna"));
    // Number and type are both missing here, yet one message comes. Filling in the number then
    // brings up the next check.
    dialog.accept();
    ASSERT_EQ(bench.messages.size(), 1U);
    EXPECT_EQ(bench.messages[0], target_texts::kNoNumber); // before the missing type
    Find<QLineEdit>(dialog, "c1013")->setText(QStringLiteral("0171 234"));
    dialog.accept();
    ASSERT_EQ(bench.messages.size(), 2U);
    EXPECT_EQ(bench.messages[1], target_texts::kNoType);
    Find<QComboBox>(dialog, "c1041")->hidePopup();

    // Priority, wait time and length read with radix 0.
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // "010" gives 10, so a leading zero does not mean octal, while "0x10" is read as hexadecimal
    // and gives 16. Reading stops at the first character that does not fit: "7 s" gives 7, and
    // "abc" gives 0 instead of an error.
    for (const Case c : {Case{"010", 10}, Case{"0x10", 16}, Case{"abc", 0}, Case{"7 s", 7}}) {
        SCOPED_TRACE(c.text);
        // The texts are put straight into the dialog's values, past the fields, since the
        // conversion takes place in CopyInto().
        dialog.GetValues().priority = c.text;
        dialog.GetValues().delay = c.text;
        dialog.GetValues().length = c.text;
        CReceiver receiver;
        dialog.CopyInto(receiver);
        EXPECT_EQ(receiver.m_priority, c.value);
        EXPECT_EQ(receiver.m_combineDelay, c.value);
        EXPECT_EQ(receiver.m_combineLength, c.value);
    }
}

TEST(EditReceiver, TypeListOffersEnabledTypesAndTheOwnType) {
    Bench bench;
    CServiceProviderInfoArray& providers = bench.engine.GetProviders();
    std::vector<std::uint16_t> enabled;
    // 0 stands for "none found yet", which works because the search starts at 1.
    std::uint16_t disabled = 0;
    for (std::uint16_t id = 1; id < 120; ++id) {
        if (providers.IsEnabled(id)) {
            enabled.push_back(id);
        } else if (disabled == 0) {
            disabled = id;
        }
    }
    // Without a disabled type the rest would prove nothing, so the test stops here in that case.
    ASSERT_NE(disabled, 0);
    CEditReceiverDlg dialog(bench.Context(), nullptr, nullptr, bench.Services());
    // The type has to be set before OnInitDialog(), which fills the list and adds the receiver's
    // own type to the enabled ones.
    dialog.GetValues().type = disabled;
    dialog.OnInitDialog();
    auto* types = Find<QComboBox>(dialog, "c1041");
    // One more than the enabled types: the disabled one is offered because the receiver already
    // has it, and it is also the current choice.
    EXPECT_EQ(types->count(), static_cast<int>(enabled.size()) + 1);
    EXPECT_GE(types->findData(disabled), 0);
    EXPECT_EQ(types->currentData().toInt(), disabled);
}

// The number's layout by the type's provider: its network prefixes, the
// full form with the own location's codes, and a service whose built-in
// country code is "-", whose access number stands in for the typed one.
TEST(EditReceiver, NumberFormsFollowTheTypesProvider) {
    Bench bench;
    TargetEditorContext context = bench.Context();
    // These codes belong to the own location and not to the receiver. The full form below falls
    // back on them, as the receiver brings no country code.
    context.ownCountryCode = "49";
    context.ownAreaCode = "30";
    CEditReceiverDlg dialog(context, nullptr, nullptr, bench.Services());
    // Prefixes, a dialled receiver's number, the service's own number.
    bench.engine.RegisterProviderTypes({61, 16, 37});
    dialog.GetValues().type = 61; // a provider with four prefixes
    dialog.GetValues().areaCode = "654";
    dialog.GetValues().number = "1234567";
    dialog.OnInitDialog();
    auto* types = Find<QComboBox>(dialog, "c1041");
    auto* prefixes = Find<QComboBox>(dialog, "c1107");
    auto* number = Find<QLineEdit>(dialog, "c1013");
    ASSERT_EQ(dialog.GetNumberForm(), CEditReceiverDlg::NumberForm::Prefix);
    EXPECT_EQ(prefixes->count(), 4);
    EXPECT_EQ(prefixes->itemText(0), QStringLiteral("621"));
    // The area code picks the matching prefix, although "621" is the first in the list.
    EXPECT_EQ(prefixes->currentText(), QStringLiteral("654"));

    struct Case {
        std::uint16_t type;
        CEditReceiverDlg::NumberForm form;
        const char* country;
        const char* number;
        bool numberEnabled;
    };
    // The rows run in order through one dialog. Type 37 puts "-" into the number field, and the
    // next row shows that the typed number was kept aside and comes back.
    const Case cases[] = {
        // The full form takes the own location's codes.
        {16, CEditReceiverDlg::NumberForm::Full, "49", "1234567", true},
        // "-": the service's access number, the field disabled.
        {37, CEditReceiverDlg::NumberForm::Plain, nullptr, "-", false},
        // Another type gives the typed number back.
        {16, CEditReceiverDlg::NumberForm::Full, "49", "1234567", true},
        {61, CEditReceiverDlg::NumberForm::Prefix, nullptr, "1234567", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // findData() gives -1 for a type that is not offered. Passing that on would clear the
        // choice, so the test stops with a clear text instead.
        const int index = types->findData(c.type);
        ASSERT_GE(index, 0) << "type not offered";
        types->setCurrentIndex(index);
        EXPECT_EQ(dialog.GetNumberForm(), c.form);
        EXPECT_EQ(number->text().toStdString(), c.number);
        EXPECT_EQ(number->isEnabled(), c.numberEnabled);
        // Null stands for a form whose country field is not looked at.
        if (c.country != nullptr) {
            EXPECT_EQ(Find<QLineEdit>(dialog, "c1105")->text().toStdString(), c.country);
        }
    }
    // The full form's dialled number from the codes.
    types->setCurrentIndex(types->findData(16));
    // Just the typed number is looked for, so the test does not depend on how the codes are put in
    // front of it.
    EXPECT_NE(dialog.GetDialedNumber().find("1234567"), std::string::npos)
        << dialog.GetDialedNumber();
}

TEST(SetupTargets, RenameIntoGroupsAndDeleteFromAllGroups) {
    Bench bench;
    CReceiver* anna = bench.AddReceiver("Anna");
    bench.AddReceiver("Bert");
    // Anna stands in this group twice, because renaming and deleting must reach all her entries
    // and not stop at the first.
    CGroup* twice = bench.AddGroup("Twice", {"Anna", "Bert", "Anna"});
    bench.AddGroup("Outer", {"Twice", "Anna"});
    CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
    // OpenPage() does not return until the sheet closes, so the steps are set up before the call
    // and run while it waits.
    WhenShows<CSetupTargetsDlg>([&](CSetupTargetsDlg& shown) {
        CSetupTargetsPage& page = shown.GetReceiversPage();
        SelectRow(page.GetList(), QStringLiteral("Anna"));
        // A second helper inside the first: page.OnEdit() blocks in its turn until this callback
        // has closed the editor.
        WhenShows<CEditReceiverDlg>([&](CEditReceiverDlg& editor) {
            // While the editor is open the receiver keeps its name.
            EXPECT_EQ(bench.Targets().FindByName("Anna", CTargetList::kByFullName), anna);
            Find<QLineEdit>(editor, "c1072")->setText(QStringLiteral("1"));
            AcceptWithAType(editor);
        });
        page.OnEdit();
        // Name and shift are joined by a dot, and the same new full name has to appear in the list
        // and in the group's members.
        EXPECT_EQ(Texts(page.GetList(), 0), (QStringList{"Anna.1", "Bert"}));
        EXPECT_EQ(twice->m_members, (std::vector<std::string>{"Anna.1", "Bert", "Anna.1"}));
        SelectRow(page.GetList(), QStringLiteral("Anna.1"));
        page.OnDelete();
        EXPECT_EQ(twice->m_members, (std::vector<std::string>{"Bert"}));
        shown.GetTabs().setCurrentIndex(1);
        CSetupTargetsPage& groups = shown.GetGroupsPage();
        SelectRow(groups.GetList(), QStringLiteral("Twice"));
        // Outer held Twice and Anna. Anna went with the receiver, and Twice goes now, so Outer
        // must be empty in the end. `twice` is not used after this point.
        groups.OnDelete();
        EXPECT_EQ(Texts(groups.GetList(), 0), (QStringList{"Outer"}));
        shown.accept();
    });
    (void)sheet.OpenPage("E");
    // The result is read from the engine's list after the sheet has closed, not from the sheet's
    // own rows. The cast below is sound because "Outer" was added as a group.
    const CCallTarget* outer = bench.Targets().FindByName("Outer", CTargetList::kByFullName);
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(static_cast<const CGroup*>(outer)->m_members.empty());
    EXPECT_TRUE(sheet.IsChanged());
}

TEST(SetupTargets, ReadOnlySheetAndCheckBoxesOnLeavingThePage) {
    Bench bench;
    CReceiver* anna = bench.AddReceiver("Anna");
    bench.AddGroup("Team", {"Anna"});
    {
        CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
        WhenShows<CSetupTargetsDlg>([&](CSetupTargetsDlg& shown) {
            EXPECT_EQ(shown.GetTabs().count(), 1);
            QTreeWidget& list = shown.GetReceiversPage().GetList();
            EXPECT_FALSE(Find<QPushButton>(shown.GetReceiversPage(), "c3")->isVisible());
            SelectRow(list, QStringLiteral("Anna"));
            // No helper waits for an editor here, so if one did open, the test would hang instead
            // of going on.
            shown.GetReceiversPage().OnEdit(); // nothing in read-only mode
            list.topLevelItem(0)->setCheckState(0, Qt::Unchecked);
            EXPECT_TRUE(anna->m_active); // not before the sheet closes
            shown.accept();
        });
        (void)sheet.OpenPage("RA");
        // The check box reaches the receiver when the sheet closes, even though this mode allows
        // no editing.
        EXPECT_FALSE(anna->m_active);
    }
    // The first sheet left m_active false, so the receiver is logged in again before the second
    // sheet is tried.
    anna->SetLoggedIn(true, "test", 0);
    CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
    WhenShows<CSetupTargetsDlg>([&](CSetupTargetsDlg& shown) {
        QTreeWidget& list = shown.GetReceiversPage().GetList();
        list.topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        // An edit keeps the changed check box.
        SelectRow(list, QStringLiteral("Anna"));
        WhenShows<CEditReceiverDlg>([](CEditReceiverDlg& editor) { editor.reject(); });
        shown.GetReceiversPage().OnEdit();
        // The receiver has not been changed yet at this point. Refilling the row from it after the
        // cancelled editor would lose the cleared check box.
        EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Unchecked);
        // Leaving the page has the same effect as closing the sheet: the check boxes are written
        // to the receivers. The groups page filled afterwards then shows the member in brackets.
        shown.GetTabs().setCurrentIndex(1);
        EXPECT_FALSE(anna->m_active);
        EXPECT_EQ(Texts(shown.GetGroupsPage().GetList(), 1), (QStringList{"(Anna)"}));
        shown.accept();
    });
    (void)sheet.OpenPage("E");
}

TEST(SetupTargets, OneTargetModeReplies) {
    Bench bench;
    bench.AddReceiver("Carol");
    {
        CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
        // An unknown name gives an empty reply without opening an editor, which is why no helper
        // is armed for these two calls.
        EXPECT_EQ(sheet.OpenTarget("carol"), ""); // found exactly only
        EXPECT_EQ(sheet.OpenTarget("Nobody"), "");
    }
    {
        CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
        WhenShows<CEditReceiverDlg>([](CEditReceiverDlg& editor) { editor.reject(); });
        // Cancel still replies with the name that was asked for. An empty reply thus means that
        // the target was not found.
        EXPECT_EQ(sheet.OpenTarget("Carol"), "Carol");
    }
    {
        CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
        WhenShows<CEditReceiverDlg>([](CEditReceiverDlg& editor) {
            Find<QLineEdit>(editor, "c1072")->setText(QStringLiteral("2"));
            AcceptWithAType(editor);
        });
        // The reply after OK is the new full name, so a caller that keeps the old one would no
        // longer find the target.
        EXPECT_EQ(sheet.OpenTarget("Carol"), "Carol.2");
    }
    {
        CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
        WhenShows<CEditGroupDlg>([](CEditGroupDlg& editor) {
            EXPECT_EQ(Find<QLineEdit>(editor, "c1012")->text(), QStringLiteral("Team"));
            Find<QLineEdit>(editor, "c1012")->setText(QStringLiteral("Crew"));
            editor.accept();
        });
        // With "!G:" in front, a new group is set up and the rest of the text is offered as its
        // name. The reply carries the name it finally got, here changed from Team to Crew.
        EXPECT_EQ(sheet.OpenTarget("!G:Team"), "Crew");
        EXPECT_TRUE(sheet.IsChanged());
        const CCallTarget* crew = bench.Targets().FindByName("Crew", CTargetList::kByFullName);
        ASSERT_NE(crew, nullptr);
        // A new group gets an id of its own. 38 is the length of a GUID in braces: 32 hex digits,
        // 4 hyphens and 2 braces.
        EXPECT_EQ(crew->m_id.size(), 38U);
        EXPECT_EQ(crew->m_id.front(), '{');
    }
}

// The sheet opens centred over the main window and topmost; help brings it
// to the front as an ordinary window and stays in the sheet. The one-target
// mode leaves the placement alone.
TEST(SetupTargets, PlacedCentredOverTheMainWindowAndTopmost) {
    Bench bench;
    bench.AddReceiver("Carol");
    QMainWindow main;
    main.setGeometry(100, 80, 900, 700);
    main.show();
    std::vector<std::string> topics;
    // The help callback is added to a copy of the bench's services, because the bench itself sets
    // none.
    SetupDialogServices services = bench.Services();
    services.showHelp = [&](const std::string& topic) { topics.push_back(topic); };
    CSetupTargetsDlg sheet(bench.Context(), &main, services);
    // The three flags start with the opposite of what is expected later, so the test also fails if
    // the callback does not run.
    bool topmost = false;
    QPoint offset;
    bool visibleAfterHelp = false;
    bool topmostAfterHelp = true;
    WhenShows<CSetupTargetsDlg>([&](CSetupTargetsDlg& shown) {
        topmost = shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        offset = shown.geometry().center() - main.geometry().center();
        Find<QPushButton>(shown, "c1167")->click();
        // Qt hides a window when its flags change, so giving up the topmost flag would make the
        // sheet vanish if it were not shown again.
        visibleAfterHelp = shown.isVisible();
        topmostAfterHelp = shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        shown.accept();
    });
    (void)sheet.OpenPage("E");
    EXPECT_TRUE(topmost);
    // Centres are whole pixels, and halving odd and even sizes can shift them a little, hence the
    // small tolerance.
    EXPECT_LE(std::abs(offset.x()), 2) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 2) << offset.y();
    EXPECT_TRUE(visibleAfterHelp);
    EXPECT_FALSE(topmostAfterHelp);
    EXPECT_EQ(topics, std::vector<std::string>{CSetupTargetsDlg::kReceiversTopic});

    CSetupTargetsDlg one(bench.Context(), &main, bench.Services());
    bool oneTopmost = true;
    WhenShows<CEditReceiverDlg>([&](CEditReceiverDlg& editor) {
        // Looks at the sheet object, not at the editor: in this mode the sheet itself must not
        // have been made topmost.
        oneTopmost = one.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        editor.reject();
    });
    EXPECT_EQ(one.OpenTarget("Carol"), "Carol");
    EXPECT_FALSE(oneTopmost);
}

TEST(SetupTargetsScreenshots, PagesAndEditors) {
    Bench bench;
    bench.AddReceiver("Anna");
    bench.AddReceiver("Bert", "1");
    bench.AddGroup("Team", {"Anna", "Bert.1"});
    CSetupTargetsDlg sheet(bench.Context(), nullptr, bench.Services());
    // The sheet is shown directly and not through OpenPage(), so its lists are filled here by
    // hand.
    sheet.GetReceiversPage().FillList(-1);
    sheet.GetGroupsPage().FillList(-1);
    CEditReceiverDlg receiver(bench.Context(), nullptr, nullptr, bench.Services());
    receiver.OnInitDialog();
    CEditGroupDlg group(bench.Context(), nullptr, nullptr, bench.Services());
    group.OnInitDialog();
    sheet.show();
    // Write() gives back a text that is empty when no picture was written, so this checks that
    // there is a file without comparing its content.
    EXPECT_FALSE(
        ScreenshotWriter::Write(sheet, QStringLiteral("setup_targets_receivers")).isEmpty());
    sheet.GetTabs().setCurrentIndex(1);
    EXPECT_FALSE(ScreenshotWriter::Write(sheet, QStringLiteral("setup_targets_groups")).isEmpty());
    sheet.hide();
    // The list holds plain pointers to the two editors above, which live until the end of the
    // test.
    for (const auto& [dialog, name] : std::vector<std::pair<QDialog*, const char*>>{
             {&receiver, "edit_receiver_dialog"}, {&group, "edit_group_dialog"}}) {
        // The size is fitted before the editor is shown, so that the picture has the final layout.
        dialog->adjustSize();
        dialog->show();
        EXPECT_FALSE(ScreenshotWriter::Write(*dialog, QString::fromLatin1(name)).isEmpty());
        dialog->hide();
    }
}
