// The setup dialogs: the set-password dialog's presets and results, the
// shift's number check, the barring dialogs over a real engine on the
// clock the test moves, and screenshots of the five dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/tambrel.h"
#include "comm/tambrel_testing.h"
#include "platform/tick_count.h"
#include "platform/tests/support/manual_clock.h"
#include "server/app/rights.h"
#include "server/engine/page_engine.h"
#include "server/model/call_target.h"
#include "server/model/message_limit.h"
#include "server/setup/operating_dialogs.h"
#include "server/setup/password_dialogs.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;
using setup_test::WhenModalShows;

namespace {

// Checks the password, shift and barring dialogs together with the objects behind them. The
// password tests go through CMoltraneRights::SetupPassword, which runs the dialog and turns its
// boxes into a protection mask; Bits builds the masks to compare with. The barring tests share a
// LimitsBench, whose engine sees time pass only when the test advances the clock. Expired entries
// then leave in two steps: the engine drops them, and Fill() reads the list again. Where a dialog
// runs modally, the callback is registered beforehand and has to close it, or exec() would not
// return.
std::uint32_t Bits(std::initializer_list<int> bits) {
    std::uint32_t mask = 0;
    for (int bit : bits) {
        mask |= std::uint32_t{1} << bit;
    }
    return mask;
}

constexpr std::uint32_t kSettingsGroup = 0x0FFFF800;  // bits 11 to 27
constexpr std::uint32_t kOperatingGroup = 0x000000FC; // bits 2 to 7

// Collects the messages a dialog would show. The lambda keeps this object's address, so the object
// has to outlive the dialog it serves.
struct Recorded {
    std::vector<QString> messages;
    SetupDialogServices Services() {
        SetupDialogServices services;
        services.showMessage = [this](const QString& text) { messages.push_back(text); };
        return services;
    }
};

} // namespace

TEST(SetupPassword, PresetFromTheMaskWithoutEverHoldingThePassword) {
    CMoltraneRights rights;
    ASSERT_TRUE(rights.SetPassword("geheim"));
    // Clears the settings bits alone, so c1094 opens unticked and the other three boxes ticked.
    rights.SetProtectionMask(0xFFFFFFFF & ~kSettingsGroup);
    Recorded recorded;
    WhenModalShows([](QDialog& dialog) {
        EXPECT_FALSE(Find<QCheckBox>(dialog, "c1094")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(dialog, "c1095")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(dialog, "c1096")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(dialog, "c1097")->isChecked());
        for (const char* edit : {"e1092", "e1093"}) {
            EXPECT_EQ(Find<QLineEdit>(dialog, edit)->echoMode(), QLineEdit::Password);
            EXPECT_FALSE(Find<QLineEdit>(dialog, edit)->text().contains(QStringLiteral("geheim")));
        }
        // Untouched edits keep the password; the boxes still count.
        Find<QCheckBox>(dialog, "c1097")->setChecked(false);
        dialog.accept();
    });
    // The result is kSetAnew although no password was typed: accepting the dialog applies the
    // boxes either way.
    EXPECT_EQ(rights.SetupPassword(MakeSetupPasswordDialog(nullptr, recorded.Services())),
              CMoltraneRights::kSetAnew);
    EXPECT_TRUE(rights.CheckPassword("geheim"));
    // Worked through: 0xFFFFFFFF without bits 11 to 27 is 0xF00007FF, and unticking c1097 takes
    // bit 28 as well, which leaves 0xE00007FF.
    EXPECT_EQ(rights.GetProtectionMask(), 0xFFFFFFFF & ~kSettingsGroup & ~Bits({28}));
    EXPECT_TRUE(recorded.messages.empty());
}

TEST(SetupPassword, ResultsOfTheTypedInputs) {
    // The mask is compared only for kSetAnew, so the 0 in the first case plays no part.
    struct Case {
        const char* name;
        bool hasPassword;
        const char* password;
        const char* repetition;
        bool tickNone;
        int result;
        std::uint32_t mask;
    };
    // The bits that none of the four boxes governs, 0xE0000303. They stay set with all the boxes
    // unticked; bits 2 to 7 and 10 to 28 go.
    const std::uint32_t none = Bits({0, 1, 8, 9, 29, 30, 31});
    for (const Case& c : {
             Case{"both cleared removes the protection", true, "", "", false,
                  CMoltraneRights::kEmptyPassword, 0},
             Case{"a new password with no box ticked", false, "neu", "neu", true,
                  CMoltraneRights::kSetAnew, none},
             Case{"a new password with the boxes", false, "neu", "neu", false,
                  CMoltraneRights::kSetAnew, 0xFFFFFFFF},
         }) {
        CMoltraneRights rights;
        if (c.hasPassword) {
            ASSERT_TRUE(rights.SetPassword("alt"));
        }
        WhenModalShows([&c](QDialog& dialog) {
            for (const auto& [edit, text] :
                 {std::pair{"e1092", c.password}, std::pair{"e1093", c.repetition}}) {
                QLineEdit* line = Find<QLineEdit>(dialog, edit);
                // Edits as a user would, because an untouched field means "keep the password". In
                // the first case there is no text to type, and the Backspace alone tells a cleared
                // field from an untouched one.
                line->selectAll();
                QTest::keyClick(line, Qt::Key_Backspace);
                QTest::keyClicks(line, QString::fromUtf8(text));
            }
            // Sets the boxes in both directions, so the expected mask does not depend on how the
            // dialog preset them.
            for (const char* box : {"c1094", "c1095", "c1096", "c1097"}) {
                if (c.tickNone) {
                    Find<QCheckBox>(dialog, box)->setChecked(false);
                } else {
                    Find<QCheckBox>(dialog, box)->setChecked(true);
                }
            }
            Find<QPushButton>(dialog, "IDOK")->click();
        });
        const int result = rights.SetupPassword(MakeSetupPasswordDialog(nullptr, {}));
        EXPECT_EQ(result, c.result) << c.name;
        if (c.result == CMoltraneRights::kSetAnew) {
            EXPECT_EQ(rights.GetProtectionMask(), c.mask) << c.name;
            EXPECT_TRUE(rights.CheckPassword(c.password)) << c.name;
        } else {
            // After kEmptyPassword the old password still passes the check; what is tested here is
            // the result code.
            EXPECT_TRUE(rights.CheckPassword("alt")) << c.name;
        }
    }
}

TEST(SetupPassword, MismatchKeepsTheDialogOpenAndCancelChangesNothing) {
    CMoltraneRights rights;
    Recorded recorded;
    bool stayedOpen = false;
    WhenModalShows([&](QDialog& dialog) {
        // Only the first field is filled, so the empty repetition does not match.
        QTest::keyClicks(Find<QLineEdit>(dialog, "e1092"), QStringLiteral("eins"));
        Find<QPushButton>(dialog, "IDOK")->click();
        // Noted inside the callback, because after exec() the dialog is hidden in any case. The
        // reject() that follows is what ends exec().
        stayedOpen = dialog.isVisible();
        dialog.reject();
    });
    EXPECT_EQ(rights.SetupPassword(MakeSetupPasswordDialog(nullptr, recorded.Services())),
              CMoltraneRights::kCancelled);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(recorded.messages.size(), 1U);
    EXPECT_EQ(recorded.messages[0], QString::fromUtf8(CSetupPasswordDlg::kMismatchMessage));
    // Neither the refused OK nor the cancel left a trace: there is still no password, and the mask
    // has all bits set as in a new object.
    EXPECT_TRUE(rights.GetPassword().empty());
    EXPECT_EQ(rights.GetProtectionMask(), 0xFFFFFFFF);
}

// Tries texts that are refused and texts that are taken. 4294967296 is 2 to the power of 32, one
// more than the unsigned 32-bit shift can hold; 0 is the lowest value taken.
TEST(SetShift, ANonNegativeWholeNumberOnly) {
    struct Case {
        const char* typed;
        bool taken;
        std::uint32_t shift;
    };
    for (const Case& c : {Case{"abc", false, 0}, Case{"-1", false, 0}, Case{"1.5", false, 0},
                          Case{"4294967296", false, 0}, Case{"0", true, 0}, Case{"12", true, 12}}) {
        Recorded recorded;
        CSetShiftDlg dialog(nullptr, recorded.Services());
        dialog.SetShift(3);
        bool open = true;
        WhenModalShows([&](QDialog& shown) {
            QLineEdit* edit = Find<QLineEdit>(shown, "e1007");
            EXPECT_EQ(edit->text(), QStringLiteral("3"));
            // With the preset 3 selected, the first key replaces it. Otherwise "12" would be added
            // to the 3.
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
            Find<QPushButton>(shown, "IDOK")->click();
            open = shown.isVisible();
            // A refused text leaves the dialog open, and it must then be closed here, or exec()
            // would never return.
            if (open) {
                shown.reject();
            }
        });
        const int result = dialog.exec();
        EXPECT_EQ(open, !c.taken) << c.typed;
        // One message for a refused text and none for a taken one.
        EXPECT_EQ(recorded.messages.size(), c.taken ? 0U : 1U) << c.typed;
        if (c.taken) {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_EQ(dialog.GetShift(), c.shift);
        }
    }
}

namespace {

// An engine with two targets and a clock the test controls. The tick source it sets is global to
// Tambrel, so two benches must not overlap, and the destructor puts the default back for the tests
// that follow.
struct LimitsBench {
    LimitsBench() {
        // The deadlines are Tambrel's: its clock follows the test's.
        TambrelTestingSetTickSource(+[]() -> std::uint32_t { return platform::GetTickCount(); });
        // Added out of alphabetical order, so that finding Anna first in a dialog shows that it
        // sorts.
        for (const char* name : {"Zoe", "Anna"}) {
            auto* receiver = new CReceiver;
            receiver->m_name = name;
            (void)engine.GetTargetList().Add(receiver);
        }
    }
    ~LimitsBench() { TambrelTestingSetTickSource(nullptr); }
    // Copies the five columns as text, so the rows remain usable after Fill() has rebuilt the
    // list. The tests read the kind from column 0, the remaining time from 1, the priority from 2
    // and the key from 3.
    std::vector<QStringList> Rows(CShowMsgLimitsDlg& dialog) {
        std::vector<QStringList> rows;
        QTreeWidget& list = dialog.GetList();
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            QStringList texts;
            for (int column = 0; column < 5; ++column) {
                texts << list.topLevelItem(row)->text(column);
            }
            rows.push_back(texts);
        }
        return rows;
    }
    // Declared before the engine, so it exists when the engine is built and outlives it.
    ManualClock clock;
    CPageEngine engine;
};

} // namespace

TEST(MsgLimit, SetDialogFillsAndAddsTheBarringOfTheChosenKind) {
    LimitsBench bench;
    CSetMsgLimitsDlg dialog(bench.engine, nullptr);
    QComboBox* target = Find<QComboBox>(dialog, "c1022");
    ASSERT_EQ(target->count(), 2);
    EXPECT_EQ(target->itemText(0), QStringLiteral("Anna")); // sorted
    EXPECT_TRUE(Find<QRadioButton>(dialog, "c1037")->isChecked());
    QComboBox* priority = Find<QComboBox>(dialog, "c1047");
    EXPECT_EQ(priority->count(), 10); // -1, -2, then 1 to 8
    // The preset duration of one minute, which TakeBarring() returns as 60 seconds further down.
    EXPECT_EQ(Find<QLineEdit>(dialog, "e1045")->text(), QStringLiteral("+0:01:00"));

    // Typing the message text picks its kind.
    QTest::keyClicks(Find<QLineEdit>(dialog, "e1029"), QStringLiteral("Brand"));
    EXPECT_TRUE(Find<QRadioButton>(dialog, "c1018")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(dialog, "c1037")->isChecked());
    // Not one of the ten entries. The leading number counts and the rest is ignored, which gives
    // priority 5.
    priority->setEditText(QStringLiteral("5 Hoch"));
    CSetMsgLimitsDlg::Barring barring = dialog.TakeBarring();
    EXPECT_EQ(barring.kind, 2);
    EXPECT_EQ(barring.text, "Brand");
    EXPECT_EQ(barring.priority, 5);
    EXPECT_EQ(barring.seconds, 60);
    dialog.accept();
    // The barring of kind 2 is found in list 3, and the next test finds one of kind 3 in list 4:
    // the list number is the kind plus one.
    EXPECT_EQ(bench.engine.GetMessageLimitList(3).GetCount(), 1);

    // Choosing a target picks the other kind; an empty priority is 0.
    CSetMsgLimitsDlg second(bench.engine, nullptr);
    // Typing a message text first moves the choice away from the target, so the switch back by
    // "Zoe" can be seen.
    QTest::keyClicks(Find<QLineEdit>(second, "e1029"), QStringLiteral("x"));
    QTest::keyClicks(Find<QComboBox>(second, "c1022")->lineEdit(), QStringLiteral("Zoe"));
    Find<QComboBox>(second, "c1047")->setEditText(QString());
    barring = second.TakeBarring();
    EXPECT_EQ(barring.kind, 3);
    EXPECT_EQ(barring.text, "Zoe");
    EXPECT_EQ(barring.priority, 0);
}

TEST(MsgLimit, ListShowsCountsDownKeepsTheSelectionAndRemoves) {
    LimitsBench bench;
    ASSERT_TRUE(bench.engine.AddMessageLimit(3, -1, "Zoe", "", 60));
    // Added second but shown first: the list puts the message barring above the receiver's,
    // whatever the order of adding.
    ASSERT_TRUE(bench.engine.AddMessageLimit(2, 5, "Brand", "", 3600));
    int asked = 0;
    bool grant = false;
    CShowMsgLimitsDlg dialog(
        bench.engine,
        [&] {
            // Counts the questions and answers with the current value of grant, so the test can
            // refuse first and allow later on the same dialog.
            ++asked;
            return grant;
        },
        nullptr);
    EXPECT_EQ(dialog.GetTimer().interval(), CShowMsgLimitsDlg::kRefreshMs);
    EXPECT_TRUE(dialog.GetTimer().isActive());
    std::vector<QStringList> rows = bench.Rows(dialog);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0][0], QStringLiteral("Meldung"));
    EXPECT_EQ(rows[0][2], QStringLiteral("5"));
    EXPECT_EQ(rows[1][0], QString::fromUtf8("Empfänger"));
    // The receiver's barring with priority -1 is shown as "-1+", the message's 5 without a plus.
    EXPECT_EQ(rows[1][2], QStringLiteral("-1+"));
    // The exact wording is left open: a text naming a minute will do, and so will one that has
    // already counted down to 59.
    EXPECT_TRUE(rows[1][1].contains(QStringLiteral("Minute")) ||
                rows[1][1].contains(QStringLiteral("59")))
        << rows[1][1].toStdString();

    // The selection survives the refill by identity.
    dialog.GetList().topLevelItem(1)->setSelected(true);
    // A second passes so that the refill has a changed remaining time to show. Fill() is called
    // directly because no event loop runs here to fire the refresh timer.
    bench.clock.Advance(1000);
    dialog.Fill();
    ASSERT_EQ(dialog.GetList().selectedItems().size(), 1);
    // Compared by key: the selected row is still Zoe's barring, the only one in list 4.
    EXPECT_EQ(dialog.GetList().selectedItems().front()->text(3).toStdString(),
              bench.engine.GetMessageLimitList(4).GetAt(0)->m_key);

    // Without right 3 nothing is removed (nor can a new one be set).
    dialog.OnRemove();
    dialog.OnNew();
    // Both actions ask before they do anything. With the refusal OnNew() also opens no dialog,
    // which would otherwise block the test.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(bench.Rows(dialog).size(), 2U);
    grant = true;
    // Zoe's row is still selected after the refusal, so it is the one removed, and the message
    // barring is left.
    dialog.OnRemove();
    rows = bench.Rows(dialog);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][3].toStdString(), bench.engine.GetMessageLimitList(3).GetAt(0)->m_key);
    // The remaining row has to be selected anew before it can be removed.
    dialog.GetList().topLevelItem(0)->setSelected(true);
    dialog.OnRemove();
    EXPECT_TRUE(bench.Rows(dialog).empty());
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1205")->isEnabled());
}

TEST(MsgLimit, APastTimeRunsOutAfterAbout110Milliseconds) {
    LimitsBench bench;
    CSetMsgLimitsDlg dialog(bench.engine, nullptr);
    Find<QComboBox>(dialog, "c1022")->setEditText(QStringLiteral("Anna"));
    // Minus ten minutes is taken as -600 seconds and is not refused. The barring is added all the
    // same and lives on for a short moment.
    Find<QLineEdit>(dialog, "e1045")->setText(QStringLiteral("-0:10:00"));
    EXPECT_EQ(dialog.TakeBarring().seconds, -600);
    dialog.accept();
    CShowMsgLimitsDlg list(bench.engine, {}, nullptr);
    ASSERT_EQ(bench.Rows(list).size(), 1U);
    // Looks at both sides of the limit: at 100 milliseconds the barring is still there, at 120 it
    // is gone. After each step the engine must drop what has expired before Fill() can show it.
    bench.clock.Advance(100);
    bench.engine.RemoveExpiredMessageLimits();
    list.Fill();
    EXPECT_EQ(bench.Rows(list).size(), 1U);
    bench.clock.Advance(20);
    bench.engine.RemoveExpiredMessageLimits();
    list.Fill();
    EXPECT_TRUE(bench.Rows(list).empty());
}

TEST(SetupDialogScreenshots, TheFiveDialogs) {
    LimitsBench bench;
    // Gives the list dialog a row to show in its picture.
    ASSERT_TRUE(bench.engine.AddMessageLimit(3, -1, "Zoe", "", 60));
    CEnterPasswordDlg enter(nullptr);
    CSetupPasswordDlg setup(nullptr);
    CSetShiftDlg shift(nullptr);
    CSetMsgLimitsDlg set(bench.engine, nullptr);
    CShowMsgLimitsDlg show(bench.engine, {}, nullptr);
    // Plain pointers to the local dialogs above. They are shown without exec(), so nothing has to
    // close them from a callback.
    const std::vector<std::pair<QDialog*, const char*>> dialogs = {
        {&enter, "enter_password_dialog"},
        {&setup, "setup_password_dialog"},
        {&shift, "set_shift_dialog"},
        {&set, "set_msg_limits_dialog"},
        {&show, "show_msg_limits_dialog"}};
    for (const auto& [dialog, name] : dialogs) {
        dialog->adjustSize();
        dialog->show();
        EXPECT_FALSE(ScreenshotWriter::Write(*dialog, QString::fromLatin1(name)).isEmpty());
        dialog->hide();
    }
}
