// The send dialog and the dialogs on one call, over an activated engine on
// the clock the test moves: inputs remembered per mode, the shift filter,
// the cuts and the numeric text; the live call information with its
// actions; the history of a job; the acknowledgement's inputs.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine/tests/support/submission_bench.h"
#include "server/model/group.h"
#include "server/model/target_list.h"
#include "server/setup/call_dialogs.h"
#include "server/setup/send_dialogs.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/golden_image.h"
#include "widgets/tests/support/screenshot_writer.h"

using engine_test::SubmissionBench;
using setup_test::Find;

namespace {

// Collects the texts the dialogs would show, in order, so no message box opens and a test can
// count them. The callback keeps a pointer to this object, so it has to stay in place for as long
// as a dialog uses its services.
struct Recorded {
    std::vector<QString> messages;
    SetupDialogServices Services() {
        SetupDialogServices services;
        services.showMessage = [this](const QString& text) { messages.push_back(text); };
        return services;
    }
};

// The expected texts hold umlauts as UTF-8. Read as Latin-1, "ü" would become two characters and
// the comparisons and character counts would fail.
QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// Gives the entries whole and in the order of the box, tabs and further columns included. A caller
// that wants the names cuts at the first tab itself.
QStringList Entries(CSendCallDlg& dialog) {
    QStringList entries;
    auto* list = Find<QComboBox>(dialog, "c1022");
    for (int row = 0; row < list->count(); ++row) {
        entries << list->itemText(row);
    }
    return entries;
}

// Picks an entry by its complete first column. The tab in the comparison keeps "Anna" from
// matching "Anna.2", so a receiver shown with a shift suffix has to be named with it. Without a
// match nothing stays selected, and a following OK is refused instead of using an earlier row.
void Choose(CSendCallDlg& dialog, const QString& name) {
    auto* list = Find<QComboBox>(dialog, "c1022");
    for (int row = 0; row < list->count(); ++row) {
        if (list->itemText(row).startsWith(name + QLatin1Char('\t'))) {
            list->setCurrentIndex(row);
            return;
        }
    }
    list->setCurrentIndex(-1);
}

// One receiver for every shift and one each for shifts 1 and 2, added out of alphabetical order so
// that the expected lists also show the sorting. The two saves stand for the two modes. Dialogs
// given the same save pass their inputs on through it.
struct SendBench : SubmissionBench {
    SendBench() {
        AddReceiver("Anna");
        AddReceiver("Zoe")->m_shift = "1";
        AddReceiver("Bert")->m_shift = "2";
    }
    CSendCallDlgSave normal;
    CSendCallDlgSave signal;
    Recorded recorded;
};

} // namespace

// Three openings in a row work on one save. The first leaves a message behind although it is
// refused, the second adds target and numeric text and is accepted, and the third finds those
// inputs again.
TEST(SendCallDlg, InputsRememberedPerModeAfterRefusedAndAcceptedOks) {
    SendBench bench;
    CTargetList& targets = bench.engine->GetTargetList();
    {
        CSendCallDlg first(targets, bench.normal, {}, nullptr, bench.recorded.Services());
        first.Prepare();
        EXPECT_TRUE(Find<QPlainTextEdit>(first, "e1018")->toPlainText().isEmpty());
        EXPECT_EQ(Find<QComboBox>(first, "c1047")->currentIndex(), 0); // priority 0
        EXPECT_EQ(Find<QComboBox>(first, "c1022")->currentIndex(), 0); // the first entry
        // A message without a known target: refused, yet remembered.
        Find<QComboBox>(first, "c1022")->setCurrentIndex(-1);
        Find<QPlainTextEdit>(first, "e1018")->setPlainText(Q("Tür offen"));
        first.accept();
        // A new QDialog already has the result Rejected, so this shows that accept() did not close
        // the dialog with success, not that it was cancelled.
        EXPECT_EQ(first.result(), QDialog::Rejected);
        ASSERT_EQ(bench.recorded.messages.size(), 1U);
        EXPECT_TRUE(bench.recorded.messages[0].startsWith(Q("Der Empfänger ist nicht bekannt.")));
    }
    {
        CSendCallDlg again(targets, bench.normal, {}, nullptr, bench.recorded.Services());
        again.Prepare();
        EXPECT_EQ(Find<QPlainTextEdit>(again, "e1018")->toPlainText(), Q("Tür offen"));
        // "Tür offen" has 9 characters but 10 bytes in UTF-8, as the "ü" takes two.
        EXPECT_EQ(Find<QLabel>(again, "c1028")->text(), Q("9 Zeichen")); // characters, not bytes
        Choose(again, Q("Anna"));
        Find<QLineEdit>(again, "e1019")->setText(Q("42"));
        again.accept();
        EXPECT_EQ(again.result(), QDialog::Accepted);
        // The result is the bare name, while the entry it came from goes on with a tab and more
        // columns.
        EXPECT_EQ(again.m_target, "Anna");
        EXPECT_EQ(again.m_numeric, "42");
    }
    {
        CSendCallDlg third(targets, bench.normal, {}, nullptr, bench.recorded.Services());
        third.Prepare();
        // The remembered target has to lead back to the same row of a newly filled list.
        EXPECT_TRUE(Find<QComboBox>(third, "c1022")->currentText().startsWith(Q("Anna\t")));
        EXPECT_EQ(Find<QLineEdit>(third, "e1019")->text(), Q("42"));
        EXPECT_EQ(Find<QLabel>(third, "c1029")->text(), Q("2 Ziffer(n)"));
        // Signal mode keeps its own inputs: still the first opening's.
        CSendCallDlg signal(targets, bench.signal, {}, nullptr, bench.recorded.Services());
        // The mode is set before Prepare, which fills the controls. This dialog works on the other
        // save, so the texts entered above must not show up here.
        signal.SetSignalMode(true);
        signal.Prepare();
        EXPECT_TRUE(Find<QPlainTextEdit>(signal, "e1018")->toPlainText().isEmpty());
        EXPECT_EQ(bench.signal.m_priority, "0");
    }
}

// A receiver without a shift is offered in every case. With shift 2 current, Zoe of shift 1 drops
// out. Shift 0 or a switched off shift operation lifts the filter. Signal mode filters by shift 1
// even though the environment says 2, and shows no hint.
TEST(SendCallDlg, ShiftFilterAndHint) {
    struct Case {
        const char* name;
        bool shiftOperation;
        int shift;
        bool signalMode;
        QStringList names;
        bool hintShown;
        const char* hint;
    };
    const Case cases[] = {
        {"shift 2", true, 2, false, {"Anna", "Bert.2"}, true, "(Schicht 2)"},
        {"shift 0 offers all", true, 0, false, {"Anna", "Bert.2", "Zoe.1"}, false, ""},
        {"shift operation off", false, 2, false, {"Anna", "Bert.2", "Zoe.1"}, false, ""},
        {"signal mode: shift 1", true, 2, true, {"Anna", "Zoe.1"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench for each case keeps the inputs saved by one case out of the next.
        SendBench bench;
        SendCallEnvironment environment;
        environment.shiftOperation = c.shiftOperation;
        environment.currentShift = c.shift;
        CSendCallDlg dialog(bench.engine->GetTargetList(), bench.normal, environment, nullptr);
        dialog.SetSignalMode(c.signalMode);
        dialog.Prepare();
        QStringList names;
        for (const QString& entry : Entries(dialog)) {
            names << entry.section(QLatin1Char('\t'), 0, 0);
        }
        EXPECT_EQ(names, c.names);
        // The dialog is never shown, so isVisible() would be false for each of its controls.
        // isHidden() tells whether the label itself was hidden.
        EXPECT_EQ(!Find<QLabel>(dialog, "c1072")->isHidden(), c.hintShown);
        if (c.hintShown) {
            EXPECT_EQ(Find<QLabel>(dialog, "c1072")->text(), Q(c.hint));
        }
    }
}

// The names of the 30 members alone come to 290 characters, 10 names of 9 and 20 of 10, so a list
// of them has to be cut. The group's own name stands first in the entry and survives the cut.
TEST(SendCallDlg, EntriesCutAtHundredCharactersAndTheNameStillSends) {
    SendBench bench;
    // The bare pointer goes to the target list below and is not deleted here.
    auto* group = new CGroup;
    group->m_name = "Störtrupp";
    for (int i = 0; i < 30; ++i) {
        const std::string name = "Mitglied" + std::to_string(i);
        bench.AddReceiver(name);
        group->m_members.push_back(name);
    }
    ASSERT_TRUE(bench.engine->GetTargetList().Add(group));
    CSendCallDlg dialog(bench.engine->GetTargetList(), bench.normal, {}, nullptr,
                        bench.recorded.Services());
    dialog.Prepare();
    Choose(dialog, Q("Störtrupp"));
    const QString entry = Find<QComboBox>(dialog, "c1022")->currentText();
    // Counts code points, so the "ö" in the name is one character of the hundred and not two
    // bytes.
    EXPECT_EQ(entry.toUcs4().size(), 100U);
    // Line breaks alone count as a message: both turn into blanks, and the dialog accepts the text
    // without a numeric one.
    Find<QPlainTextEdit>(dialog, "e1018")->setPlainText(Q("\n\n"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_target, "Störtrupp");
    EXPECT_EQ(dialog.m_message, "  "); // line breaks become blanks
    EXPECT_TRUE(bench.recorded.messages.empty());
    // The saved target is the whole entry as shown.
    EXPECT_EQ(QString::fromStdString(bench.normal.m_target), entry);
}

// Either a message or a numeric text is enough to send; with both empty the dialog stays open. The
// second part checks how digits are taken from a message, the last when they are put into the
// numeric field.
TEST(SendCallDlg, ContentsChecksAndTheNumericText) {
    struct Case {
        const char* message;
        const char* numeric;
        bool accepted;
    };
    const Case cases[] = {{"", "", false}, {"", "123", true}, {"Tor 1", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SendBench bench;
        CSendCallDlg dialog(bench.engine->GetTargetList(), bench.normal, {}, nullptr,
                            bench.recorded.Services());
        dialog.Prepare();
        // With a known target chosen each time, a refusal can only come from the contents.
        Choose(dialog, Q("Anna"));
        Find<QPlainTextEdit>(dialog, "e1018")->setPlainText(Q(c.message));
        Find<QLineEdit>(dialog, "e1019")->setText(Q(c.numeric));
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(bench.recorded.messages.size(), c.accepted ? 0U : 1U);
    }
    // Each run of digits becomes one group and the groups are joined by single blanks. "12B4"
    // gives "12 4", and the letter at the end of "12B" leaves no blank behind. Letters of more
    // than one byte separate groups like others.
    const std::pair<const char*, const char*> digits[] = {
        {"Halle 3 Tor 12B4", "3 12 4"}, {"keine Ziffern", ""}, {"12B", "12"}, {"ä1ö2", "1 2"}};
    for (const auto& [message, numeric] : digits) {
        EXPECT_EQ(CSendCallDlg::DigitsOf(message), numeric) << message;
    }
    // Leaving the message fills only an empty numeric text.
    SendBench bench;
    CSendCallDlg dialog(bench.engine->GetTargetList(), bench.normal, {}, nullptr);
    dialog.Prepare();
    Find<QLineEdit>(dialog, "e1019")->setText(Q("99"));
    Find<QPlainTextEdit>(dialog, "e1018")->setPlainText(Q("Tor 1"));
    // Called directly, as no focus moves in a dialog that is not shown. "99" was there first and
    // stays. Once the field is cleared, the same call takes the "1" out of "Tor 1".
    dialog.OnMessageLeft();
    EXPECT_EQ(Find<QLineEdit>(dialog, "e1019")->text(), Q("99"));
    Find<QLineEdit>(dialog, "e1019")->clear();
    dialog.OnMessageLeft();
    EXPECT_EQ(Find<QLineEdit>(dialog, "e1019")->text(), Q("1"));
}

// The list names the receiver "Alarm.1", while the preset says just "Alarm". Signal mode has to
// take the name without its suffix as well.
TEST(SendCallDlg, SignalModeAcceptsTheShiftOneForm) {
    SendBench bench;
    bench.AddReceiver("Alarm")->m_shift = "1";
    CSendCallDlg dialog(bench.engine->GetTargetList(), bench.signal, {}, nullptr,
                        bench.recorded.Services());
    dialog.SetSignalMode(true);
    // The presets are set before Prepare, which is the step that brings them into the controls.
    dialog.m_target = "Alarm";
    dialog.m_message = "Brand";
    dialog.Prepare();
    EXPECT_TRUE(Entries(dialog).contains(Q("Alarm.1\t[ Schicht 1 ]")));
    // The preset as typed: the combo box shows no entry of that name.
    Find<QComboBox>(dialog, "c1022")->setEditable(true);
    Find<QComboBox>(dialog, "c1022")->setEditText(Q("Alarm"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_target, "Alarm");
}

TEST(SendCallDlg, StandardMessagePickShowsTheRecordingIcon) {
    SendCallEnvironment environment;
    // The messages come through a callback, not as a list. Only the first one gets a number, and
    // it is the number that makes the recording icon appear.
    environment.stdMessages = [] {
        CStdMessageArray messages(2);
        messages[0].m_text = "Brand";
        messages[0].m_number = 3;
        messages[1].m_text = "Alarm";
        return messages;
    };
    CSelectMessageDlg pick(environment, nullptr);
    EXPECT_FALSE(Find<QPushButton>(pick, "c1028")->isEnabled()); // no command yet
    ASSERT_EQ(pick.GetList().count(), 2);
    EXPECT_EQ(pick.GetList().currentItem()->text(), Q("Alarm")); // sorted, first selected
    EXPECT_FALSE(pick.IsRecordingShown());
    // Sorting puts "Alarm" in row 0 and "Brand" in row 1, the reverse of the order in which they
    // were supplied.
    pick.GetList().setCurrentRow(1);
    EXPECT_TRUE(pick.IsRecordingShown());
    pick.accept();
    EXPECT_EQ(pick.GetText(), "Brand");
}

namespace {

struct CallBench : SubmissionBench {
    CallBench() { AddReceiver("Anna"); }
    // Submits a job, lets the engine handle it once, and then looks up the call under the new
    // job's id. The handling comes before the lookup, which searches for the call of a job already
    // worked on. The id stays in the bench for tests that ask for the job later.
    CCountedObjectPtr<CPageCall> SubmitAndTake(const std::string& text) {
        jobId = Submit("Anna", text);
        (void)engine->DoJobHandling();
        return engine->FindCall(jobId, 6, 0, true);
    }
    // Reads a field of either kind: findChild gives null when the named control has another type,
    // and then the plain text edit is tried. The name must belong to one of the two.
    QString Text(CCallInfoDlg& dialog, const char* name) {
        if (auto* edit = Find<QLineEdit>(dialog, name)) {
            return edit->text();
        }
        return Find<QPlainTextEdit>(dialog, name)->toPlainText();
    }
    std::string jobId;
};

} // namespace

TEST(CallInfoDlg, FinishingCallChangesLabelAndButtonsWithinOneRefresh) {
    CallBench bench;
    CCountedObjectPtr<CPageCall> call = bench.SubmitAndTake("Kessel 4 heiß");
    ASSERT_TRUE(IsValidPageCall(call.Get()));
    CCallInfoDlg dialog(*bench.engine, call, nullptr);
    EXPECT_EQ(Find<QPushButton>(dialog, "c1023")->text(), Q("Jetzt &Senden"));
    EXPECT_EQ(Find<QPushButton>(dialog, "c1026")->text(), Q("Ruf &Abbrechen"));
    EXPECT_EQ(Find<QLabel>(dialog, "c1024")->text(), Q("nächste Aktion:"));
    EXPECT_EQ(bench.Text(dialog, "c1012"), Q("Anna"));
    EXPECT_TRUE(bench.Text(dialog, "c1018").startsWith(Q("Kessel 4 heiß")));
    // The same handler serves both captions of the button. On a live call it aborts; after the
    // call has finished it deletes the log entry. The engine needs its turns to finish the call,
    // and Refresh then brings the new state into the dialog.
    dialog.OnAbort();
    bench.RunTurns();
    ASSERT_TRUE(call.Get()->IsFinished());
    dialog.Refresh();
    EXPECT_EQ(Find<QLabel>(dialog, "c1024")->text(), Q("Endezeit:"));
    EXPECT_EQ(Find<QPushButton>(dialog, "c1023")->text(), Q("Erneut &Senden"));
    EXPECT_EQ(Find<QPushButton>(dialog, "c1026")->text(), Q("Ruf &Löschen"));
    // Deleting from the log list: the dialog still holds the call.
    dialog.OnAbort();
    // The test's own counted pointer keeps the call alive too, so comparing the addresses is
    // meaningful after the deletion.
    EXPECT_EQ(dialog.GetCall(), call.Get());
}

TEST(CallInfoDlg, ResendShowsTheNewCall) {
    CallBench bench;
    CCountedObjectPtr<CPageCall> call = bench.SubmitAndTake("Tor 3");
    // Aborted through the engine before the dialog opens, so the dialog starts on a finished call
    // and its send button means sending again.
    ASSERT_TRUE(bench.engine->AbortCallById(call.Get()->GetCallId(), 0, nullptr));
    bench.RunTurns();
    CCallInfoDlg dialog(*bench.engine, call, nullptr);
    dialog.OnSend();
    ASSERT_NE(dialog.GetCall(), nullptr);
    // The old call is still held by the test, so its address cannot have been reused for the new
    // one.
    EXPECT_NE(dialog.GetCall(), call.Get());
    EXPECT_FALSE(dialog.GetCall()->IsFinished());
    dialog.Refresh();
    EXPECT_TRUE(bench.Text(dialog, "c1018").startsWith(Q("Tor 3")));
    EXPECT_EQ(Find<QPushButton>(dialog, "c1023")->text(), Q("Jetzt &Senden"));
}

TEST(CallInfoDlg, StaleSendClickOnALineLeavesTheJob) {
    CallBench bench;
    CCountedObjectPtr<CPageCall> call = bench.SubmitAndTake("Tor 3");
    CCallInfoDlg dialog(*bench.engine, call, nullptr);
    // The state is set by hand, so no line has to work on the call. In this state the dialog must
    // not offer to send it.
    call.Get()->m_state = 3;
    dialog.Refresh();
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1023")->isEnabled());
    // Disabling a button does not stop a direct call of the handler, so the handler has to check
    // the state itself. Call, job and dialog must all be as before.
    dialog.OnSend(); // a click that was on its way
    EXPECT_EQ(call.Get()->m_state, 3);
    EXPECT_TRUE(bench.engine->GetJobById(bench.jobId).Get() != nullptr);
    EXPECT_EQ(dialog.GetCall(), call.Get());
}

TEST(CallInfoDlg, InvalidCallDisablesTheThreeButtonsAndEndsAtOnce) {
    CallBench bench;
    CCallInfoDlg dialog(*bench.engine, CCountedObjectPtr<CPageCall>(), nullptr);
    dialog.Refresh();
    for (const char* button : {"c1023", "c1026", "c1025"}) {
        EXPECT_FALSE(Find<QPushButton>(dialog, button)->isEnabled()) << button;
    }
    dialog.OnSend(); // does nothing
    dialog.OnAbort();
    // Must return at once. If it entered the event loop, nobody would close the dialog and the
    // test would hang.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

// Code 0 adds no number, so only the additional text is left, or nothing. Other codes come first
// with four digits, 12 as "0012:", and an additional text follows on a line of its own.
TEST(CallInfoDlg, LastErrorText) {
    struct Case {
        std::int32_t code;
        const char* info;
        const char* begins;
        const char* ends;
    };
    const Case cases[] = {{0, "", "", ""},
                          {0, "Leitung besetzt", "Leitung besetzt", "Leitung besetzt"},
                          {12, "", "0012:", ""},
                          {42, "Zusatz", "0042:", "\r\nZusatz"}};
    for (const Case& c : cases) {
        CPageCall call;
        call.m_result.Set(c.code, c.info);
        const std::string text = CCallInfoDlg::LastErrorText(call);
        EXPECT_EQ(text.rfind(c.begins, 0), 0U) << text;
        EXPECT_TRUE(text.ends_with(c.ends)) << text;
        // An empty prefix or suffix matches every text, so for the first case this line is the
        // check that counts.
        EXPECT_EQ(text.empty(), c.code == 0 && std::string(c.info).empty());
    }
}

TEST(CallHistoryDlg, ShowsTheRemainingDoneCallsOfTheJob) {
    CallBench bench;
    CCountedObjectPtr<CPageCall> call = bench.SubmitAndTake("Tor 3");
    ASSERT_TRUE(bench.engine->AbortCallById(call.Get()->GetCallId(), 0, nullptr));
    bench.RunTurns();
    {
        CCallHistoryDlg history(*bench.engine, call, nullptr);
        EXPECT_EQ(history.GetList().count(), 1);
    }
    // Takes the call out of the log while the test still holds it. The second dialog can therefore
    // be opened on the same call and finds nothing to list.
    bench.engine->DeleteLogEntry(call.Get());
    CCallHistoryDlg history(*bench.engine, call, nullptr);
    EXPECT_EQ(history.GetList().count(), 0);
}

// The code is left empty on purpose: the dialog accepts that and hands both texts on as they are.
TEST(CallSignDlg, HandsCodeAndRemarkUnchanged) {
    CCallSignDlg dialog(nullptr);
    Find<QLineEdit>(dialog, "c1015")->setText(Q("Hausmeister informiert"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_code, "");
    EXPECT_EQ(dialog.m_remark, "Hausmeister informiert");
}

TEST(SendCallDlg, GoldenTargetEntryInColumns) {
    // Size and font are fixed, because the result is compared with a stored image.
    QImage image(300, 18, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in a block of its own, so it has finished with the image before the
        // comparison reads it.
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        painter.setPen(Qt::black);
        CTabComboBox::DrawEntry(painter, image.rect(), Q("Anna.2\tSMS\t0171\t12"));
        // The tab stops, for the eye.
        painter.setPen(Qt::red);
        for (int stop : CTabComboBox::kTabStops) {
            // Row 17 is the last of the 18 rows, below the text.
            painter.drawPoint(stop, 17);
        }
    }
    EXPECT_TRUE(GoldenImage::Matches(image, QStringLiteral("send_dialog_target_entry")));
}

TEST(SendCallDlg, ScreenshotsOfTheFiveDialogs) {
    CallBench bench;
    bench.AddReceiver("Bert")->m_shift = "2";
    CSendCallDlgSave save;
    SendCallEnvironment environment;
    environment.shiftOperation = true;
    environment.currentShift = 2;
    environment.stdMessages = [] {
        CStdMessageArray messages(2);
        messages[0].m_text = "Brand in Halle 3";
        messages[0].m_number = 4;
        messages[1].m_text = "Kesseldruck zu hoch";
        return messages;
    };
    CSendCallDlg send(bench.engine->GetTargetList(), save, environment, nullptr);
    send.m_message = "Halle 3 Tor 12B4";
    send.m_target = "Anna";
    send.Prepare();
    CSelectMessageDlg pick(environment, nullptr);
    pick.GetList().setCurrentRow(0);
    CCountedObjectPtr<CPageCall> call = bench.SubmitAndTake("Kessel 4: Druck zu hoch");
    // Built while the call is still live. The abort that follows gives the history dialog a
    // finished call to list.
    CCallInfoDlg info(*bench.engine, call, nullptr);
    ASSERT_TRUE(bench.engine->AbortCallById(call.Get()->GetCallId(), 0, nullptr));
    bench.RunTurns();
    CCallHistoryDlg history(*bench.engine, call, nullptr);
    CCallSignDlg sign(nullptr);
    // Plain pointers to the dialogs above, which live until the end of the test.
    const std::vector<std::pair<QDialog*, const char*>> dialogs = {
        {&send, "send_call_dialog"},
        {&pick, "select_message_dialog"},
        {&info, "call_info_dialog"},
        {&history, "call_history_dialog"},
        {&sign, "call_sign_dialog"}};
    for (const auto& [dialog, name] : dialogs) {
        dialog->adjustSize();
        dialog->show();
        EXPECT_FALSE(ScreenshotWriter::Write(*dialog, QString::fromLatin1(name)).isEmpty());
        dialog->hide();
    }
}
