// The window against a scripted server: the tree, the status line's three
// texts and colours, the timer on the process clock, the drags' cursors and
// drops, the menu's state, and the screenshots of window and dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QTest>

#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "clients/harbick/harbick_app.h"
#include "clients/harbick/harbick_dialogs.h"
#include "clients/harbick/harbick_doc.h"
#include "clients/harbick/harbick_view.h"
#include "clients/harbick/tests/support/scripted_server.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"

namespace {

// Two groups, told by their negative types, and four receivers; Carl is missing from the bench's
// active set, so he starts switched off.
const char* const kList = "Team\t-1(*nl*)Night\t-2(*nl*)Anna\t7\t11(*nl*)Bert\t51\t22(*nl*)"
                          "Carl\t7\t33(*nl*)Zed\t7\t44";

// The main window with its view and document against a scripted server. The lock guards stamp,
// list, active and replies, which the server's thread reads while the test changes them. These are
// declared before the server so that they outlive its thread, and the frame comes after the
// document it refers to.
class ViewBench {
public:
    explicit ViewBench(const std::string& serverSection = "")
        : server([this](const std::string& command) {
              const std::lock_guard lock(m_lock);
              if (command == "[GetValue(Setup.LastChange)]") {
                  return ScriptedServer::Line(stamp);
              }
              if (command == "[GetValue(Setup.Targets)]") {
                  return ScriptedServer::Line(list);
              }
              // The last argument tells query from change: 2 asks for the state, 0 switches off.
              // Only the query is answered from active; a change falls through to the plain 1
              // below and leaves the set as it was, so a new load would find the receiver active
              // again.
              if (command.rfind("[ActivateTarget(", 0) == 0 &&
                  command.find(",2)]") != std::string::npos) {
                  // The opening up to the bracket has 16 characters and ,2)] has 4: of the 24 in
                  // [ActivateTarget(Anna,2)] the 4 from position 16 are left, Anna.
                  const std::string name = command.substr(16, command.size() - 16 - 4);
                  return ScriptedServer::Line(active.count(name) != 0 ? "1" : "0");
              }
              const auto found = replies.find(command);
              return ScriptedServer::Line(found == replies.end() ? "1" : found->second);
          }),
          frame(doc) {
        std::ofstream(folder.Path("Harbick.cfg"))
            << "[Server]\nName=127.0.0.1\nPort=" << server.Port() << "\n"
            << serverSection;
        doc.SetSettingsPath(folder.Path("Harbick.cfg"));
        CHarbickDoc::Hooks hooks;
        hooks.updateViews = [this](int hint) {
            frame.View()->OnUpdate(hint);
            frame.UpdateCommands();
        };
        hooks.loginModeChanged = [this](bool loginMode) { frame.SetLoginMode(loginMode); };
        doc.SetHooks(hooks);
        doc.OnNewDocument();
        frame.View()->OnInitialUpdate();
        frame.resize(900, 480);
        frame.show();
    }
    void Load() { doc.LoadSettingsAndLogin(); }
    CHarbickView& View() { return *frame.View(); }
    // The commands that change state, in order.
    std::vector<std::string> Changes() {
        std::vector<std::string> changes;
        for (const std::string& command : server.Commands()) {
            if (command.rfind("[HarbickMembers(", 0) == 0 ||
                (command.rfind("[ActivateTarget(", 0) == 0 &&
                 command.find(",2)]") == std::string::npos)) {
                changes.push_back(command);
            }
        }
        return changes;
    }

    std::mutex m_lock;
    std::string stamp = "18.12.2026 01:00";
    std::string list = kList;
    std::set<std::string> active = {"Anna", "Bert", "Zed"};
    std::map<std::string, std::string> replies = {
        {"[GetGroupMembers(Team)]", "Anna\tCarl"},
        {"[GetGroupMembers(Night)]", "Bert\tTeam"},
        {"[GetTypeName(7)]", "Pager"},
    };
    ScriptedServer server;
    TempFolder folder;
    CHarbickDoc doc;
    CMainFrame frame;
};

void Save(QWidget& widget, const char* name) {
    // Pending layout and paint events run first, so the picture shows the finished window.
    QApplication::processEvents();
    const QString folder = QString::fromUtf8(MOLTRANE_BINARY_DIR) + "/screenshots";
    (void)QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + "/harbick_" + name + ".png"));
}

TEST(HarbickView, TreeListsAndTheStatusLineWarning) {
    ViewBench bench;
    {
        // The guard sits in its own block: the server needs this lock to answer, so holding it
        // during Load would leave both sides waiting.
        const std::lock_guard lock(bench.m_lock);
        bench.replies["[GetGroupMembers(Team)]"] = "Carl";
    }
    bench.Load();
    CHarbickView& view = bench.View();
    QTreeWidget* tree = view.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // Team's only member is off: no children, named white on red.
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    // Bert is Night's one active member; Team, also in its reply, is a group and becomes the last
    // group instead of a child.
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(view.GetStatusText(), "Achtung - Die Gruppe \"Team\" hat keine aktiven Mitglieder !");
    EXPECT_EQ(view.StatusLabel()->GetTextColor(), MakeColorRef(255, 255, 255));
    EXPECT_EQ(view.StatusLabel()->GetBkColor(), 0x2020FFU);
    EXPECT_EQ(view.Receivers()->count(), 4);
    // Night's last group.
    tree->setCurrentItem(tree->topLevelItem(1)->child(0));
    EXPECT_EQ(view.GetCurrentGroup(), "Night");
    EXPECT_EQ(view.GetLastGroupText(), "Team");
    EXPECT_EQ(view.Members()->currentItem()->text(), "Bert");
    Save(bench.frame, "warning");
}

TEST(HarbickView, StatusLineTextsAndTheTimer) {
    struct Case {
        int autoUpdate;
        const char* text;
    };
    // With 0 the lists stay at the loaded stamp, so the line names both, 01:00 and 01:07; with 1
    // the timer has loaded again and a single stamp is enough.
    const Case cases[] = {
        {0, "Stand der Konfiguration vom: 18.12.2026 01:00, Letzte Änderung: 18.12.2026 01:07"},
        {1, "Letzte Änderung der Konfiguration: 18.12.2026 01:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoUpdate);
        // Made before the bench, so the timer already starts from this clock, and destroyed after
        // it.
        ManualClock clock;
        ViewBench bench("AutoUpdate=" + std::to_string(c.autoUpdate) + "\n");
        bench.Load();
        CHarbickView& view = bench.View();
        EXPECT_EQ(view.GetStatusText(), "Letzte Änderung der Konfiguration: 18.12.2026 01:00");
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(view.StatusLabel()->GetBkColor(),
                  MakeColorRef(static_cast<std::uint8_t>(palette.color(QPalette::Button).red()),
                               static_cast<std::uint8_t>(palette.color(QPalette::Button).green()),
                               static_cast<std::uint8_t>(palette.color(QPalette::Button).blue())));
        {
            const std::lock_guard lock(bench.m_lock);
            bench.stamp = "18.12.2026 01:07";
        }
        // The check is due after 10 s: 9000 ms are too early, and 1000 more reach 10000 exactly,
        // which is enough.
        clock.Advance(9000);
        view.CheckTimer();
        EXPECT_EQ(bench.doc.GetNewestStamp(), "18.12.2026 01:00") << "not yet 10 s";
        clock.Advance(1000);
        view.CheckTimer();
        EXPECT_EQ(view.GetStatusText(), c.text);
    }
}

TEST(HarbickView, DragsCursorsAndDrops) {
    ViewBench bench;
    bench.Load();
    CHarbickView& view = bench.View();
    // Without a current group.
    EXPECT_EQ(view.CursorForMemberDrag(view.Receivers()), DragCursor::Neutral);
    // Zed is refused only for want of a chosen group; the same drag gives Add once Team is
    // current.
    EXPECT_EQ(view.CursorForReceiverDrag("Zed", view.Members()), DragCursor::NotAllowed);
    EXPECT_FALSE(view.AddReceiver("Zed", -1));
    view.Tree()->setCurrentItem(view.Tree()->topLevelItem(0));
    struct CursorCase {
        bool fromMembers;
        const char* receiver;
        QWidget* over;
        DragCursor cursor;
    };
    // Member drags take no name, so it is empty there. Anna is already in Team and may not be
    // added twice; Zed is not in it. Over the tree both kinds of drag stay neutral.
    const CursorCase cursors[] = {
        {true, "", view.Receivers(), DragCursor::Remove},
        {true, "", view.Members(), DragCursor::Move},
        {true, "", view.Tree(), DragCursor::Neutral},
        {false, "Anna", view.Members(), DragCursor::NotAllowed},
        {false, "Zed", view.Members(), DragCursor::Add},
        {false, "Zed", view.Tree(), DragCursor::Neutral},
    };
    for (const CursorCase& c : cursors) {
        EXPECT_EQ(c.fromMembers ? view.CursorForMemberDrag(c.over)
                                : view.CursorForReceiverDrag(c.receiver, c.over),
                  c.cursor);
    }
    // Onto its own place or the entry below: nothing is sent.
    EXPECT_FALSE(view.MoveMember(0, 0));
    // Places count the gaps in the list before the move: 0 and 1 are the gaps above and below
    // Anna, so both leave the order Anna, Carl as it is.
    EXPECT_FALSE(view.MoveMember(0, 1));
    EXPECT_FALSE(view.AddReceiver("Anna", 0));
    EXPECT_TRUE(bench.Changes().empty());
    // Below the last entry: to the end.
    EXPECT_TRUE(view.MoveMember(0, view.Members()->count()));
    EXPECT_EQ(view.Members()->item(1)->text(), "Anna");
    EXPECT_EQ(view.Members()->currentItem()->text(), "Anna");
    EXPECT_TRUE(view.AddReceiver("Zed", 1));
    EXPECT_EQ(bench.doc.GetModel().GetMemberNames("Team"), "Carl\tZed\tAnna");
    // Each change sends the group's whole new member list, parted by tabs, and not just the
    // difference. Carl stays in it though he is switched off.
    EXPECT_EQ(bench.Changes(),
              (std::vector<std::string>{"[HarbickMembers(Team,Carl\tAnna)]",
                                        "[HarbickMembers(Team,Carl\tZed\tAnna)]"}));
    // The band on the member list.
    view.Members()->SetInsertMark(1);
    Save(bench.frame, "insertion_band");
    view.Members()->SetInsertMark(-1);
}

TEST(HarbickView, DeactivateAllSwitchesOffTheShownActiveReceivers) {
    ViewBench bench("Receivers=^[A-C]\n");
    bench.Load();
    bench.View().OnDeactivateAll();
    // Carl is off already, Zed filtered out.
    EXPECT_EQ(bench.Changes(),
              (std::vector<std::string>{"[ActivateTarget(Anna,0)]", "[ActivateTarget(Bert,0)]"}));
    EXPECT_EQ(bench.View().Receivers()->currentRow(), 0);
    EXPECT_EQ(bench.View().Tree()->topLevelItem(0)->childCount(), 0);
}

TEST(HarbickView, RefusedNamesAndRepliesShowInTheStatusLine) {
    ViewBench bench;
    {
        const std::lock_guard lock(bench.m_lock);
        // The ] in this name would end a bracketed command early and the [ would open another, so
        // the name must not be sent.
        bench.list = std::string(kList) + "(*nl*)A][B\t7\t55";
    }
    bench.Load();
    CHarbickView& view = bench.View();
    QListWidgetItem* item = view.Receivers()->findItems("A][B", Qt::MatchExactly).front();
    item->setCheckState(Qt::Checked);
    // The refusal also takes the check back, so the box shows the state the server still has.
    EXPECT_EQ(item->checkState(), Qt::Unchecked);
    EXPECT_EQ(view.GetStatusText(), "\"A][B\" kann von hier aus nicht geändert werden");
    EXPECT_TRUE(bench.Changes().empty());
    // A target list that is not the server's form: the lists stay.
    {
        const std::lock_guard lock(bench.m_lock);
        // The type is a word and not a number, which makes the reader refuse the whole list.
        bench.list = "Anna\tseven";
    }
    bench.doc.OnRefresh();
    EXPECT_EQ(view.Receivers()->count(), 5);
    EXPECT_EQ(view.StatusLabel()->GetBkColor(), 0x2020FFU);
    EXPECT_NE(view.GetStatusText().find("fehlerhaft"), std::string::npos) << view.GetStatusText();
}

TEST(HarbickView, MenuStateAndIcons) {
    struct Case {
        const char* users;
        bool login;
        bool logout;
        bool settings;
    };
    // Without a user section there is nobody to log in, so only the settings are open; with one,
    // the login is offered and the settings are closed. The password x need not be a hash, since
    // no login is tried.
    const Case cases[] = {
        {"", false, false, true},
        {"[op]\nPassword=x\n", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.users);
        ViewBench bench(c.users);
        CHarbickDoc::Hooks hooks;
        bench.doc.OnLogout();
        bench.frame.UpdateCommands();
        EXPECT_EQ(bench.frame.Action(CHarbickDoc::kCommandLogin)->isEnabled(), c.login);
        EXPECT_EQ(bench.frame.Action(CHarbickDoc::kCommandLogout)->isEnabled(), c.logout);
        EXPECT_EQ(bench.frame.Action(CHarbickDoc::kCommandSettings)->isEnabled(), c.settings);
        EXPECT_TRUE(bench.frame.Action(CHarbickDoc::kCommandRefresh)->isEnabled());
    }
    // The pairs sit at the edges: 1 and 84 give image 6 and their neighbours 0 and 85 give 4,
    // while 51 gives 15 and a negative type falls back to 4.
    const std::pair<int, int> icons[] = {{0, 4}, {1, 6}, {51, 15}, {84, 6}, {85, 4}, {-3, 4}};
    for (const auto& [type, image] : icons) {
        EXPECT_EQ(CHarbickView::ReceiverImage(type), image) << type;
    }
    EXPECT_EQ(CHarbickView::GroupImage(-2), 2);
}

TEST(HarbickView, DialogsTakeAndRefuseTheirValues) {
    CSettingsDlg settings;
    QString refused;
    settings.showRefusal = [&](const QString& text) { refused = text; };
    settings.SetValues("localhost", 20000, ".*", ".*", false);
    // 65535 is the highest port and 0 is no port to connect to, so the accepted range is 1 to
    // 65535; 65536 is the first value past it.
    const std::pair<const char*, bool> ports[] = {
        {"20001", true}, {"65535", true}, {"65536", false},
        {"0", false},    {"-1", false},   {"x", false},
    };
    for (const auto& [text, taken] : ports) {
        SCOPED_TRACE(text);
        refused.clear();
        settings.PortEdit()->setText(text);
        EXPECT_EQ(settings.TakeValues(), taken);
        EXPECT_EQ(refused.isEmpty(), taken);
    }
    settings.PortEdit()->setText("x");
    (void)settings.TakeValues();
    EXPECT_EQ(refused, "Geben Sie eine positive ganze Zahl ein.");
    settings.PortEdit()->setText("20000");
    settings.show();
    Save(settings, "settings");
    CLoginDlg login("op", "secret");
    EXPECT_EQ(login.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login.GetPassword(), "secret");
    login.show();
    Save(login, "login");
    CAboutDlg about;
    about.show();
    Save(about, "about");
}

} // namespace

namespace {

// The drag by mouse: a member pressed and released below the last entry
// goes to the end; released over the receiver list it leaves the group.
TEST(HarbickView, MouseDragsMoveAndRemoveMembers) {
    ViewBench bench;
    bench.Load();
    CHarbickView& view = bench.View();
    view.Tree()->setCurrentItem(view.Tree()->topLevelItem(0));
    // Lets the window lay out its rows, since the item rectangles below are taken from the
    // finished layout.
    QApplication::processEvents();
    CMemberListBox* members = view.Members();
    QWidget* port = members->viewport();
    const QPoint first = members->visualItemRect(members->item(0)).center();
    // Twenty pixels under the second and last row, so no item is hit and the mark goes to 2, the
    // number of entries.
    const QPoint below(first.x(), members->visualItemRect(members->item(1)).bottom() + 20);
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, first);
    QTest::mouseMove(port, first + QPoint(0, 10));
    QTest::mouseMove(port, below);
    EXPECT_EQ(members->GetInsertMark(), 2);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, below);
    EXPECT_EQ(members->GetInsertMark(), -1);
    EXPECT_EQ(bench.doc.GetModel().GetMemberNames("Team"), "Carl\tAnna");
    // Onto the receiver list.
    const QPoint start = members->visualItemRect(members->item(0)).center();
    // The events go to the member list's viewport, where the drag began, so a point in the
    // receiver list must be expressed in its coordinates: up to the window from one viewport and
    // down into the other. It lies outside the member list.
    const QPoint over = view.Receivers()->viewport()->mapTo(port->window(), QPoint(10, 10));
    const QPoint target = port->mapFrom(port->window(), over);
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(port, start + QPoint(0, 10));
    QTest::mouseMove(port, target);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, target);
    // Carl was at the top after the first drag, so he is the one who leaves.
    EXPECT_EQ(bench.doc.GetModel().GetMemberNames("Team"), "Anna");
    EXPECT_EQ(bench.Changes(), (std::vector<std::string>{"[HarbickMembers(Team,Carl\tAnna)]",
                                                         "[HarbickMembers(Team,Anna)]"}));
}

} // namespace
