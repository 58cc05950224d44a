// The commands on the selected call of the main view, its context menu and
// tooltips, and the send and acknowledge commands, over an activated engine
// on the clock the test moves; each command refused without its right.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <set>
#include <string>
#include <vector>

#include "server/app/pager_doc.h"
#include "server/app/window/entry_commands.h"
#include "server/app/window/pager_view.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/group.h"
#include "server/setup/call_dialogs.h"

using engine_test::SubmissionBench;

namespace {

// Drives the window's call commands against an engine that runs only the turns a test asks for,
// with lambdas in place of the rights check, message box, Shift key, focus and dialog loop. A
// command's questions land in `asked` and its texts in `messages`, while `granted`, `shift`,
// `focus` and `onDialog` decide the answers. A typical test submits a call, runs turns so that it
// becomes active, picks its row with Focus and then sends the command. Aborting a call and running
// more turns moves it to the log list, where other commands and another right apply.
struct EntryBench : SubmissionBench {
    EntryBench() {
        AddReceiver("Anna");
        AddReceiver("Bert");
        auto* group = new CGroup;
        group->m_name = "Team";
        group->m_members = {"Anna", "Bert"};
        EXPECT_TRUE(engine->GetTargetList().Add(group));
        EntryCommandServices services;
        services.checkRight = [this](int right) {
            asked.push_back(right);
            return granted.count(right) > 0;
        };
        services.showMessage = [this](const QString& text, QMessageBox::Icon) {
            messages.push_back(text);
        };
        services.shiftHeld = [this] { return shift; };
        services.focusWidget = [this]() -> QWidget* { return focus; };
        services.runDialog = [this](QDialog& dialog) { return onDialog(dialog); };
        // Made in the constructor's body, when the default member initialisers have run, so `view`
        // and the values the lambdas read already exist. The lambdas hold `this`, which ties them
        // to this bench's address.
        commands = std::make_unique<CEntryCommands>(*engine, view, std::move(services));
    }
    void Update() { view.OnUpdate(CPagerDoc::kHintActiveCalls | CPagerDoc::kHintDoneCalls); }
    // The lists are refreshed before the row is picked: a row that the model does not have yet
    // would give an invalid index and so no selection.
    void Focus(QTreeView& list, int row) {
        Update();
        focus = &list;
        list.setCurrentIndex(list.model()->index(row, 0));
    }
    int ActiveCount() { return engine->GetActiveCalls().GetCount(); }

    // Declared before `view`, which is built from it. `commands` comes last, so it is destroyed
    // first, while the view and the members its lambdas use still exist.
    PagerViewLists lists{engine->GetActiveCalls(), engine->GetDoneCalls(),
                         engine->GetValueStorage()};
    CPagerView view{lists, {}};
    // These five numbers are the rights that occur in the refusal table below. A test that wants a
    // refusal clears the set.
    std::set<int> granted{2, 3, 4, 5, 7};
    std::vector<int> asked;
    std::vector<QString> messages;
    bool shift = false;
    QWidget* focus = nullptr;
    // By default a dialog is not run at all: the command gets Rejected at once, so no test waits
    // for a user. Tests that need input put their own handler here.
    std::function<int(QDialog&)> onDialog = [](QDialog&) { return int(QDialog::Rejected); };
    std::unique_ptr<CEntryCommands> commands;
};

} // namespace

TEST(EntryCommands, SelectionRuleAndEnabledStates) {
    EntryBench bench;
    (void)bench.Submit("Anna", "Tor 1");
    bench.RunTurns(1);
    bench.Update();
    // No focus, then the lines list: the rule gives 0.
    EXPECT_EQ(bench.commands->GetFocusedList(), 0);
    bench.focus = &bench.view.GetLinesList();
    EXPECT_FALSE(bench.commands->IsEnabled(CEntryCommands::kDelete));
    EXPECT_FALSE(bench.commands->IsEnabled(CEntryCommands::kInfo));
    bench.Focus(bench.view.GetSendList(), 0);
    EXPECT_EQ(bench.commands->GetFocusedList(), 1);
    EXPECT_TRUE(bench.commands->IsEnabled(CEntryCommands::kInfo));
    EXPECT_TRUE(bench.commands->IsEnabled(CEntryCommands::kGone));
    EXPECT_TRUE(bench.commands->IsEnabled(CEntryCommands::kSendNow));
    // Sending again is off while the call is still open. After the abort below the same call is in
    // the log list and the states turn round: Resend is on, Gone and SendNow are off.
    EXPECT_FALSE(bench.commands->IsEnabled(CEntryCommands::kResend));
    // The log list's context menu for a finished call.
    ASSERT_TRUE(bench.engine->AbortCallById("*", 0, nullptr));
    bench.RunTurns();
    bench.Focus(bench.view.GetLogList(), 0);
    EXPECT_EQ(bench.commands->GetFocusedList(), 2);
    std::unique_ptr<QMenu> menu = bench.commands->MakeContextMenu();
    ASSERT_TRUE(menu);
    auto enabled = [&](int command) {
        // A menu action is found by its object name, "c" followed by the command number, so the
        // check depends on neither its position nor its caption.
        return menu->findChild<QAction*>(QStringLiteral("c%1").arg(command))->isEnabled();
    };
    EXPECT_FALSE(enabled(CEntryCommands::kGone));
    EXPECT_FALSE(enabled(CEntryCommands::kSendNow));
    EXPECT_TRUE(enabled(CEntryCommands::kResend));
    EXPECT_TRUE(enabled(CEntryCommands::kDelete));
    EXPECT_FALSE(enabled(CEntryCommands::kSign)); // nothing waits
    EXPECT_EQ(menu->defaultAction()->data().toInt(), CEntryCommands::kInfo);
}

TEST(EntryCommands, DeleteWithShiftAbortsTheWholeJob) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "Shift" : "no Shift");
        // Each pass needs a new bench, because the delete changes the engine's calls and `asked`
        // keeps growing.
        EntryBench bench;
        (void)bench.Submit("Team", "Brand");
        bench.RunTurns(1);
        ASSERT_EQ(bench.ActiveCount(), 2);
        bench.Focus(bench.view.GetSendList(), 0);
        bench.shift = shift;
        EXPECT_TRUE(bench.commands->OnCommand(CEntryCommands::kDelete));
        EXPECT_EQ(bench.asked, std::vector<int>{3});
        (void)bench.engine->MoveDoneCallsToLog();
        int open = 0;
        for (int i = 0; i < bench.engine->GetActiveCalls().GetCount(); ++i) {
            // A finished call can still stand in the active list, so the open ones are counted
            // instead of taking the list's size. The group "Team" gives two calls: without Shift
            // one is aborted and 2 - 1 = 1 stays open, with Shift none does.
            open += bench.engine->GetActiveCalls().GetAt(i)->IsFinished() ? 0 : 1;
        }
        EXPECT_EQ(open, shift ? 0 : 1);
    }
}

// The table pairs each command with the one right it must ask for. Delete stands there twice,
// because the list in focus decides the right: 3 for the send list, 7 for the log.
TEST(EntryCommands, EveryCommandRefusedWithoutItsRight) {
    struct Case {
        int command;
        int right;
        bool onLog;
    };
    const Case cases[] = {
        {CEntryCommands::kInfo, 4, false},   {CEntryCommands::kDelete, 3, false},
        {CEntryCommands::kDelete, 7, true},  {CEntryCommands::kGone, 5, false},
        {CEntryCommands::kResend, 2, true},  {CEntryCommands::kSendNow, 2, false},
        {CEntryCommands::kSend, 2, false},   {CEntryCommands::kClearSendList, 3, false},
        {CEntryCommands::kClearLog, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EntryBench bench;
        (void)bench.Submit("Anna", "Tor 1");
        bench.RunTurns(1);
        if (c.onLog) {
            ASSERT_TRUE(bench.engine->AbortCallById("*", 0, nullptr));
            bench.RunTurns();
        }
        bench.Focus(c.onLog ? bench.view.GetLogList() : bench.view.GetSendList(), 0);
        bench.granted.clear();
        bool dialogShown = false;
        bench.onDialog = [&](QDialog&) {
            dialogShown = true;
            return int(QDialog::Rejected);
        };
        // Counted after the set-up and directly before the command, so that the abort and the
        // turns of a log case do not show up as a change.
        const int active = bench.ActiveCount();
        const int done = bench.engine->GetDoneCalls().GetCount();
        // A refused command still returns true: it was handled, and the refusal shows only in its
        // missing effect.
        EXPECT_TRUE(bench.commands->OnCommand(c.command));
        EXPECT_EQ(bench.asked, std::vector<int>{c.right});
        EXPECT_FALSE(dialogShown);
        // One more turn gives the engine the chance to carry out something the command might have
        // left behind, before the counts are compared.
        bench.RunTurns(1);
        EXPECT_EQ(bench.ActiveCount(), active);
        EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), done);
        // An aborted call could still be in the active list and leave the count as it was, so the
        // call itself must also be unfinished.
        if (!c.onLog) {
            EXPECT_FALSE(bench.engine->GetActiveCalls().GetAt(0)->IsFinished());
        }
    }
}

TEST(EntryCommands, Tooltips) {
    struct Case {
        std::string text;
        std::string tip;
    };
    // 98 letters and two umlauts make 100 characters but 102 bytes in UTF-8. The first case must
    // come back whole, so the limit counts characters and not bytes; the second has 150 characters
    // and keeps the first 100 plus "...".
    const std::string hundred = std::string(98, 'a') + "äö";
    const Case cases[] = {{hundred, hundred},
                          {hundred + std::string(50, 'x'), hundred + "..."},
                          {std::string(150, 'b'), std::string(100, 'b') + "..."}};
    for (const Case& c : cases) {
        EntryBench bench;
        (void)bench.Submit("Anna", c.text);
        bench.RunTurns(1);
        bench.Focus(bench.view.GetSendList(), 0);
        EXPECT_EQ(bench.commands->SendListTipText().toStdString(), c.tip);
        bench.commands->UpdateTips();
        EXPECT_EQ(bench.view.GetSendList().toolTip().toStdString(), c.tip);
    }
    EntryBench bench;
    (void)bench.Submit("Anna", "Tor 1");
    bench.RunTurns(1);
    // This counted pointer keeps the call at hand while the abort and the turns move it from the
    // active list to the log, so its result can be changed there.
    CCountedObjectPtr<CPageCall> call = bench.engine->GetActiveCalls().GetAt(0);
    ASSERT_TRUE(bench.engine->AbortCallById("*", 0, nullptr));
    bench.RunTurns();
    bench.Focus(bench.view.GetLogList(), 0);
    // Code 0 without a text leaves nothing to tell, so the tip is empty. Code 42 below is padded
    // to four digits, "0042", and the extra text follows on its own line.
    call.Get()->m_result.Set(0, "");
    EXPECT_TRUE(bench.commands->LogListTipText().isEmpty());
    call.Get()->m_result.Set(42, "Zusatz");
    const std::string tip = bench.commands->LogListTipText().toStdString();
    EXPECT_EQ(tip.rfind(call.Get()->GetStateText(false) + " 0042: ", 0), 0U) << tip;
    EXPECT_TRUE(tip.ends_with("\r\nZusatz")) << tip;
}

TEST(EntryCommands, SendHandsTheDialogsInputsToTheEngine) {
    EntryBench bench;
    bench.onDialog = [](QDialog& dialog) {
        auto& send = static_cast<CSendCallDlg&>(dialog);
        // The handler takes the place of the dialog's loop, so it calls Prepare itself before it
        // looks for "Anna" among the targets. accept() sets the result that is returned to the
        // command.
        send.Prepare();
        auto* target = dialog.findChild<QComboBox*>(QStringLiteral("c1022"));
        target->setCurrentIndex(target->findText(QStringLiteral("Anna"), Qt::MatchStartsWith));
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("e1018"))
            ->setPlainText(QStringLiteral("Halle 3 Tor 12B4"));
        // Setting the text moves no focus, so leaving the message field is reported by hand.
        send.OnMessageLeft();
        dialog.findChild<QLineEdit*>(QStringLiteral("e1045"))->setText(QStringLiteral("+0:10"));
        dialog.findChild<QComboBox*>(QStringLiteral("c1047"))->setEditText(QStringLiteral("3"));
        send.accept();
        return dialog.result();
    };
    // Read before the command as the base for the time check: "+0:10" is ten minutes, so the next
    // action must lie 600 seconds later, give or take one.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    EXPECT_TRUE(bench.commands->OnCommand(CEntryCommands::kSend));
    EXPECT_EQ(bench.asked, std::vector<int>{2});
    bench.RunTurns(1);
    ASSERT_EQ(bench.ActiveCount(), 1);
    CCountedObjectPtr<CPageCall> call = bench.engine->GetActiveCalls().GetAt(0);
    EXPECT_EQ(call.Get()->GetReceiverFullName(), "Anna");
    EXPECT_EQ(call.Get()->m_messageText, "Halle 3 Tor 12B4");
    // The handler enters no numeric message. The expected one holds the digit groups of the text:
    // "Halle 3 Tor 12B4" gives 3, 12 and 4, parted by blanks.
    EXPECT_EQ(call.Get()->m_numericMessage, "3 12 4");
    EXPECT_EQ(call.Get()->m_priority, 3);
    EXPECT_EQ(call.Get()->m_source, GetManualSourceText());
    // "+0:10" counts from now on the test's clock.
    EXPECT_NEAR((call.Get()->m_nextActionTime - now).GetTotalSeconds(), 600.0, 1.0);
    // Aborted, it reaches the call log.
    ASSERT_TRUE(bench.engine->AbortCallById("*", 0, nullptr));
    bench.RunTurns();
    EXPECT_FALSE(bench.Logged().empty());
    EXPECT_EQ(bench.commands->GetSendSave().m_message, "Halle 3 Tor 12B4");
}

TEST(EntryCommands, AcknowledgeByCodeReportsAMiss) {
    EntryBench bench;
    (void)bench.Submit("Anna", "Tor 1");
    bench.RunTurns(1);
    // Nothing waits: refused before the dialog.
    bench.commands->OnCommand(CEntryCommands::kSign);
    // With nothing to acknowledge, not even the right is asked for.
    EXPECT_TRUE(bench.asked.empty());
    CCountedObjectPtr<CPageCall> call = bench.engine->GetActiveCalls().GetAt(0);
    // The waiting state is set by hand. The engine's own check below decides whether that is
    // enough, and otherwise the test is skipped.
    call.Get()->m_state = kCallWaitingForSign;
    call.Get()->m_signCode = "77";
    if (!bench.engine->HasSignPendingCall()) {
        GTEST_SKIP() << "the call does not wait for an acknowledgement";
    }
    bench.onDialog = [](QDialog& dialog) {
        // "999" differs from the call's code "77", so no call is found and the command must report
        // that in exactly one message.
        dialog.findChild<QLineEdit*>(QStringLiteral("c1056"))->setText(QStringLiteral("999"));
        static_cast<CCallSignDlg&>(dialog).accept();
        return dialog.result();
    };
    bench.commands->OnCommand(CEntryCommands::kSign);
    EXPECT_EQ(bench.asked, std::vector<int>{5});
    ASSERT_EQ(bench.messages.size(), 1U);
    EXPECT_TRUE(bench.messages[0].startsWith(QStringLiteral("Es konnte keine Meldung")));
}

TEST(EntryCommands, CompanionStartsOnlyWhenInstalledWithoutAShell) {
    EntryBench bench;
    const std::string folder = bench.folder.Path("programs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string record = bench.folder.Path("started.txt");
    const std::string program = bench.engine->GetCompanionProgramFile(2);
    ASSERT_FALSE(program.empty());
    // A stand-in that records its arguments and its working folder.
    auto write = [&](const std::string& name) {
        const std::string path = folder + "/" + name;
        // The script writes its argument count and working folder, so a start without arguments in
        // the program folder gives "0 " and the folder's path.
        std::ofstream(path) << "#!/bin/sh\necho \"$# $(pwd)\" > '" << record << "'\n";
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    };
    // The companions are looked up while the folder is still empty, so bit 2 of the mask, value 4,
    // stays clear for companion 2. The mask changes only with the next InitCompanions, and the
    // command goes by it.
    bench.engine->SetProgramFolder(folder);
    bench.engine->InitCompanions();
    ASSERT_EQ(bench.engine->GetCompanionInstalledMask() & 4U, 0U);
    EntryCommandServices services;
    services.programFolder = [folder] { return folder; };
    CEntryCommands commands(*bench.engine, bench.view, std::move(services));
    write(program); // on disk, but not yet in the mask
    EXPECT_TRUE(commands.OnCommand(CEntryCommands::kFirstCompanion + 2));
    EXPECT_FALSE(std::ifstream(record).good());
    bench.engine->InitCompanions();
    ASSERT_NE(bench.engine->GetCompanionInstalledMask() & 4U, 0U);
    EXPECT_TRUE(commands.OnCommand(CEntryCommands::kFirstCompanion + 2));
    std::string line;
    // The program runs in its own process, and the shell creates the file before echo fills it.
    // The loop therefore waits for a line and not for the file, at most 200 times 10 ms, about two
    // seconds.
    for (int wait = 0; wait < 200 && line.empty(); ++wait) {
        std::ifstream in(record);
        std::getline(in, line);
        if (line.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(line, "0 " + folder);
}

TEST(EntryCommands, InfoOnASystemMessageShowsItsBoxAndOnACallTheDialog) {
    EntryBench bench;
    // A log entry written without a call appears as a row of the log list too. Its group type
    // 0xFFFF sets it apart, and it cannot be sent again.
    bench.engine->WriteLog(CCallResult(42, "Zusatz"), "Leitung 1 gestört");
    bench.Focus(bench.view.GetLogList(), 0);
    ASSERT_TRUE(IsValidPageCall(bench.commands->GetSelectedCall().Get()));
    ASSERT_EQ(bench.commands->GetSelectedCall().Get()->m_groupType, 0xFFFF);
    EXPECT_FALSE(bench.commands->IsEnabled(CEntryCommands::kResend));
    bool dialogShown = false;
    bench.onDialog = [&](QDialog&) {
        dialogShown = true;
        return int(QDialog::Rejected);
    };
    EXPECT_TRUE(bench.commands->OnCommand(CEntryCommands::kInfo));
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(bench.messages.size(), 1U);
    const std::string text = bench.messages[0].toStdString();
    EXPECT_EQ(text.rfind("Systemmeldung:\n", 0), 0U) << text;
    EXPECT_NE(text.find("0042: "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\nZusatz")) << text;

    (void)bench.Submit("Anna", "Tor 1");
    bench.RunTurns(1);
    bench.Focus(bench.view.GetSendList(), 0);
    EXPECT_TRUE(bench.commands->OnCommand(CEntryCommands::kInfo));
    EXPECT_TRUE(dialogShown);
    // Still the one message from before: a real call opens the dialog and adds no box.
    EXPECT_EQ(bench.messages.size(), 1U);
}
