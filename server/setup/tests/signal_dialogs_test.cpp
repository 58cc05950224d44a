// The signal list and the signal editor over a real engine's target list,
// and the cycle program dialog over a real value store: the number texts,
// the naming rule, the enabling, the list's buttons, the interval list and
// the syntax check that keeps the dialog open.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/tambrel_testing.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tick_count.h"
#include "script/value_storage.h"
#include "server/engine/page_engine.h"
#include "server/model/receiver.h"
#include "server/model/signal.h"
#include "server/model/target_list.h"
#include "server/setup/program_dialog.h"
#include "server/setup/signal_dialogs.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/syntax_colored_edit.h"

using setup_test::Find;

namespace {

// Runs `work` once a modal dialog of the type shows.
template <typename Dialog> void WhenShows(std::function<void(Dialog&)> work) {
    // The caller arms this before the click that opens the dialog, because that click does not
    // return until the dialog has closed. The timer then fires inside the dialog's own event loop.
    // The application is its parent, since it has to live on after this function returns.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, work] {
        // dynamic_cast gives null when no modal widget is active and also when the active one is
        // of another type, so in both cases the timer simply tries again 5 ms later.
        auto* typed = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        if (typed == nullptr || !typed->isVisible()) {
            return;
        }
        // Stopping comes before `work`, so that an event loop run inside `work` cannot start it a
        // second time. The timer is in the middle of its own signal here, hence deleteLater()
        // instead of delete.
        poll->stop();
        poll->deleteLater();
        work(*typed);
    });
    poll->start();
}

// The dialogs run against a real engine, while their messages, help calls and script edits end in
// vectors that a test can read. The callbacks capture `this`, so a bench has to be declared before
// the dialogs that use it and must outlive them.
struct Bench {
    Bench() {
        // The unary plus turns the captureless lambda into a plain function pointer. The source is
        // kept outside this object, so the destructor takes it back and the next test does not
        // inherit it.
        TambrelTestingSetTickSource(+[]() -> std::uint32_t { return platform::GetTickCount(); });
        auto* anna = new CReceiver;
        anna->m_name = "Alarm";
        anna->m_phoneNumber = CPhoneNumber("", "", "0171", false);
        anna->m_providerType = 1;
        (void)engine.GetTargetList().Add(anna);
    }
    ~Bench() { TambrelTestingSetTickSource(nullptr); }

    SignalEditorContext Context() {
        SignalEditorContext context;
        context.targets = &engine.GetTargetList();
        context.editScript = [this](std::string& text, QWidget*) {
            // Stands in for the script editor: it notes the text it got and adds a line through
            // the reference. "A\r\nB" comes back as "A\r\nB\r\nC", which shows both what was
            // handed out and that the result was taken over.
            edited.push_back(text);
            text += "\r\nC";
        };
        context.configureIo = [this](QWidget* over) { configuredOver.push_back(over); };
        return context;
    }
    SetupDialogServices Services() {
        SetupDialogServices services;
        // A message is recorded instead of shown, so a refused OK returns at once and a test can
        // check the number of messages as well as their text.
        services.showMessage = [this](const QString& text) { messages.push_back(text); };
        services.showHelp = [this](const std::string& topic) { helps.push_back(topic); };
        return services;
    }
    // Appends a new signal and returns its pointer, so that a test can set further fields and
    // later compare the selection with it. `input` is the stored number, one less than the plain
    // number in the editor: 0 is shown as 1.
    CSignal* AddSignal(CSignalList& list, const std::string& name, std::int32_t input,
                       std::int32_t kind = 0, std::int32_t usage = 0) {
        auto* signal = new CSignal;
        signal->m_sName = name;
        signal->m_nInput = input;
        signal->m_nKind = kind;
        signal->m_nUsage = usage;
        list.Append(signal);
        return signal;
    }

    ManualClock clock;
    CPageEngine engine;
    std::vector<std::string> edited;
    std::vector<QWidget*> configuredOver;
    std::vector<QString> messages;
    std::vector<std::string> helps;
};

void SetNumber(CEditSignalDlg& editor, int kind, const char* number) {
    // The kind is chosen by click(), which emits clicked as a user's click does; setChecked()
    // would not. 0 picks the digital input, another value the expression. The text that follows
    // goes in even if the field is disabled, since setText() does not look at that.
    Find<QRadioButton>(editor, kind == 0 ? "c1137" : "c1138")->click();
    Find<QLineEdit>(editor, "c1013")->setText(QString::fromUtf8(number));
}

} // namespace

// The pairs fit one rule: the number before the dot counts ten thousands and the number after it
// starts at one. "1.5" is 1 * 10000 + 5 - 1 = 10004, and "12.40" is 120000 + 40 - 1 = 120039. "08"
// is read as decimal and gives 7.
TEST(EditSignalDlg, NumberTextsGiveInputsAndShowAgain) {
    const struct {
        const char* text;
        std::int32_t input;
        // Kept apart from the number because the number alone does not tell a refused text: "2."
        // gives 20000 + 0 - 1 = 19999 and "1.2.3" gives 0, which is also the value of the valid
        // text "1".
        bool digitalInput;
    } cases[] = {
        {"3", 2, true},       {"0.3", 2, true},        {"1.5", 10004, true}, {"1.2.3", 0, false},
        {"x", -1, false},     {"", -1, false},         {"0", -1, false},     {"08", 7, true},
        {"2.", 19999, false}, {"12.40", 120039, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SignalInputFromText(c.text), c.input);
        EXPECT_EQ(IsDigitalInputText(c.text), c.digitalInput);
    }
    // The way back adds the one again and writes the dot form from 10000 on: 9998 becomes "9999",
    // while 10004 splits into 1 and 4 + 1. "0.3" therefore does not come back as typed but as "3".
    EXPECT_EQ(SignalInputToText(2), "3");
    EXPECT_EQ(SignalInputToText(10004), "1.5");
    EXPECT_EQ(SignalInputToText(9998), "9999");
    EXPECT_EQ(SignalInputToText(120039), "12.40");

    Bench bench;
    CSignalList list;
    CSignal* signal = bench.AddSignal(list, "Tor", 10004);
    CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
    editor.Preset(*signal);
    // Preset() hands over the signal's values first, and the controls are filled from them here.
    // The test calls this step itself because it does not show the dialog.
    editor.OnInitDialog();
    EXPECT_EQ(Find<QLineEdit>(editor, "c1013")->text(), QStringLiteral("1.5"));
}

// For a digital input a text that names no input is refused with a message
// and the editor stays open; other kinds take the text as it is.
TEST(EditSignalDlg, RefusesANumberThatNamesNoDigitalInput) {
    Bench bench;
    for (const char* text : {"1.2.3", "x", ""}) {
        SCOPED_TRACE(text);
        // The bench serves the whole loop, so the messages of the previous text have to go before
        // the count of one below can mean anything.
        bench.messages.clear();
        CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
        editor.m_name = "Tor";
        editor.show();
        SetNumber(editor, 0, text);
        editor.accept();
        EXPECT_TRUE(editor.isVisible());
        // The visible window and the result are checked together: a dialog that is still open must
        // not already report Accepted to code that reads its result.
        EXPECT_NE(editor.result(), QDialog::Accepted);
        ASSERT_EQ(bench.messages.size(), 1U);
        EXPECT_EQ(bench.messages[0], QString::fromUtf8(signal_texts::kBadInput));
        // An expression signal keeps whatever stands in the field.
        Find<QRadioButton>(editor, "c1138")->click();
        // This is the same open dialog with the same text, and just the kind has changed. The
        // message count staying at one shows that the second OK raised no further message.
        editor.accept();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(bench.messages.size(), 1U);
    }
    CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
    editor.m_name = "Tor";
    editor.show();
    SetNumber(editor, 0, "0.3");
    editor.accept();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    // A fresh signal shows that the 2 comes from the text: "0.3" is 0 * 10000 + 3 - 1.
    CSignal signal;
    editor.TakeInto(signal);
    EXPECT_EQ(signal.m_nInput, 2);
}

// An empty name becomes target ": " message; any name past 20 characters is
// cut to 20 characters (not bytes) and "...".
TEST(EditSignalDlg, NamesFromTheMessageAndCutsLongNames) {
    Bench bench;
    const struct {
        const char* name;
        const char* target;
        const char* message;
        const char* expected;
    } cases[] = {
        {"", "Alarm", "Tor offen", "Alarm: Tor offen"},
        {"", "Alarm", "Tor offen seit Stunden", "Alarm: Tor offen sei..."},
        {"Pumpe", "Alarm", "Tor offen", "Pumpe"},
        {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß", "", "", "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöü..."},
        {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöü", "", "", "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöü"},
    };
    // In the second row "Alarm: " has 7 characters and "Tor offen sei" 13, which makes the 20 that
    // are kept. The longer umlaut row has 21 characters but 42 bytes in UTF-8, so a cut at 20
    // bytes would leave half the text. The last row has exactly 20 and stays whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
        editor.m_name = c.name;
        // A valid number keeps the digital input check from holding the editor open, so that the
        // result depends on the naming alone.
        editor.m_numberText = "1";
        editor.GetSendDialog().m_target = c.target;
        editor.GetSendDialog().m_message = c.message;
        editor.show();
        editor.accept();
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(editor.GetName(), c.expected);
        // The name made on OK is also written back into the name field, so the control and
        // GetName() must agree.
        EXPECT_EQ(Find<QLineEdit>(editor, "c1012")->text().toStdString(), c.expected);
    }
}

TEST(EditSignalDlg, EnablesTheControlsByKindAndUsage) {
    Bench bench;
    CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
    editor.show();
    const char* kinds[] = {"c1137", "c1138", "c1139"};
    // The six combinations run through one open editor, so a control that was disabled by an
    // earlier choice also has to come back when a later one needs it.
    for (int kind = 0; kind < 3; ++kind) {
        for (int usage = 0; usage < 2; ++usage) {
            // The trace number holds both loop values: 21 stands for kind 2 with usage 1.
            SCOPED_TRACE(kind * 10 + usage);
            Find<QRadioButton>(editor, kinds[kind])->click();
            Find<QRadioButton>(editor, usage == 0 ? "c1001" : "c1002")->click();
            EXPECT_EQ(Find<QLineEdit>(editor, "c1013")->isEnabled(), kind == 0);
            EXPECT_EQ(Find<QLabel>(editor, "c1140")->isEnabled(), kind == 0);
            EXPECT_EQ(Find<QCheckBox>(editor, "c1058")->isEnabled(), kind == 0);
            EXPECT_EQ(Find<QLineEdit>(editor, "c1014")->isEnabled(), kind != 0);
            EXPECT_EQ(Find<QLabel>(editor, "c1141")->isEnabled(), kind != 0);
            // The expression and the remote-control code share one field, and its label tells
            // which of them is meant. For kind 0 the label keeps the expression text, although it
            // is disabled.
            EXPECT_EQ(Find<QLabel>(editor, "c1141")->text(),
                      kind == 2 ? QStringLiteral("&Fernwirkcode:") : QStringLiteral("&Ausdruck:"));
            EXPECT_EQ(Find<QPushButton>(editor, "c1029")->isEnabled(), kind == 1);
            EXPECT_EQ(Find<QCheckBox>(editor, "c1180")->isEnabled(), kind == 1);
            EXPECT_EQ(Find<QPushButton>(editor, "c1028")->isEnabled(), usage == 0);
            EXPECT_EQ(Find<QLineEdit>(editor, "c1056")->isEnabled(), usage == 1);
        }
    }
}

// The values go into the signal as the controls give them; an acknowledge
// signal keeps the target it had, a remote-control signal its expression.
TEST(EditSignalDlg, TakesTheValuesAndKeepsWhatTheyDoNotSet) {
    Bench bench;
    CSignalList list;
    // The signal starts as a digital input with values in the fields that the later choice does
    // not use, so that a field cleared on the way would show up in the checks at the end.
    CSignal* signal = bench.AddSignal(list, "Tor", 4);
    signal->m_sReceiver = "Alarm";
    signal->m_nPriority = 3;
    signal->m_sMessageText = "Tor offen";
    signal->m_sExpression = "keep";
    signal->m_bInverted = true;

    CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
    editor.Preset(*signal);
    // These values live in the send dialog that belongs to the editor. Preset() has to fill it
    // before anything is shown, and the priority changes from the number 3 to the text "3".
    EXPECT_EQ(editor.GetSendDialog().m_target, "Alarm");
    EXPECT_EQ(editor.GetSendDialog().m_priority, "3");
    EXPECT_EQ(editor.GetSendDialog().m_message, "Tor offen");
    editor.show();
    EXPECT_TRUE(Find<QCheckBox>(editor, "c1058")->isChecked());
    Find<QRadioButton>(editor, "c1139")->click();
    // This field held the expression's place until the kind was switched. The code typed here must
    // reach m_sRemoteControlCode and leave "keep" in m_sExpression.
    Find<QLineEdit>(editor, "c1014")->setText(QStringLiteral("77&"));
    Find<QRadioButton>(editor, "c1002")->click();
    Find<QLineEdit>(editor, "c1056")->setText(QStringLiteral("Q1"));
    editor.accept();
    ASSERT_EQ(editor.result(), QDialog::Accepted);
    // The values go back into the signal they came from. With a fresh signal, the fields that the
    // controls do not set could not prove that they were kept.
    editor.TakeInto(*signal);
    EXPECT_EQ(signal->m_nKind, CSignal::kKindRemoteControl);
    EXPECT_EQ(signal->m_nUsage, 1);
    EXPECT_EQ(signal->m_sRemoteControlCode, "77&");
    EXPECT_EQ(signal->m_sMessageText, "Q1");
    EXPECT_EQ(signal->m_sReceiver, "Alarm");
    EXPECT_EQ(signal->m_nPriority, 3);
    EXPECT_EQ(signal->m_sExpression, "keep");
    EXPECT_EQ(signal->m_nInput, 4);
    EXPECT_EQ(signal->m_sName, "Tor");
}

// The expression stands on one line with "(*nl*)"; the script editor gets
// it with line breaks, and the signal holds them.
TEST(EditSignalDlg, ExpressionLinesThroughTheScriptEditor) {
    Bench bench;
    CSignalList list;
    CSignal* signal = bench.AddSignal(list, "Druck", 0, CSignal::kKindExpression);
    signal->m_sExpression = "A\r\nB";
    signal->m_bOnChange = true;
    CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
    editor.Preset(*signal);
    editor.show();
    auto* text = Find<QLineEdit>(editor, "c1014");
    EXPECT_EQ(text->text(), QStringLiteral("A(*nl*)B"));
    EXPECT_TRUE(Find<QCheckBox>(editor, "c1180")->isChecked());
    Find<QPushButton>(editor, "c1029")->click();
    // Exactly one entry means that the click ran the script editor once, with real line breaks
    // instead of the marker that the one-line field shows.
    ASSERT_EQ(bench.edited, std::vector<std::string>{"A\r\nB"});
    EXPECT_EQ(text->text(), QStringLiteral("A(*nl*)B(*nl*)C"));
    // The caret belongs after the added text: three letters and two markers of six characters make
    // position 15.
    EXPECT_EQ(text->cursorPosition(), text->text().size());
    editor.accept();
    // On the way out the markers turn into "\r\n" again, so the signal holds three lines although
    // the field has one.
    editor.TakeInto(*signal);
    EXPECT_EQ(signal->m_sExpression, "A\r\nB\r\nC");
    EXPECT_TRUE(signal->m_bOnChange);
}

// "&Meldung einrichten..." runs the send dialog in signal mode with the
// editor's texts; the receiver chosen there becomes the signal's.
TEST(EditSignalDlg, SetsUpTheMessageInTheSendDialog) {
    Bench bench;
    CEditSignalDlg editor(bench.Context(), nullptr, bench.Services());
    editor.GetSendDialog().m_message = "Tor offen";
    editor.show();
    // Without this flag the test would pass if no send dialog came up, since the checks inside the
    // callback would then not run at all.
    bool shown = false;
    WhenShows<CSendCallDlg>([&](CSendCallDlg& send) {
        shown = true;
        EXPECT_EQ(send.parentWidget(), &editor);
        EXPECT_EQ(send.m_message, "Tor offen");
        // The send dialog has to be closed here, because the click that opened it is still waiting
        // for it.
        send.reject();
    });
    Find<QPushButton>(editor, "c1028")->click();
    EXPECT_TRUE(shown);
}

TEST(SetupDigInDlg, ListsTheLiveSignalsSortedWithTheFirstSelected) {
    Bench bench;
    CSignalList list;
    // The stored 11 and 1 are shown as 12 and 2. The numbers are padded on the left, which makes
    // the order of the texts that of the numbers; without the blanks "12" would come before "2". A
    // blank also sorts before "#", so the code line comes last.
    bench.AddSignal(list, "Zuletzt", 11);
    bench.AddSignal(list, "Erster", 1);
    bench.AddSignal(list, "Code", 0, CSignal::kKindRemoteControl)->m_sRemoteControlCode = "42";
    list.Append(nullptr); // a dead entry ends the list
    // This signal stands behind the null entry and must not appear, which is why the list shows
    // three lines.
    bench.AddSignal(list, "Dahinter", 5);
    CSetupDigInDlg dialog(list, bench.Context(), nullptr, bench.Services());
    dialog.show();
    QTreeWidget& lines = dialog.GetList();
    ASSERT_EQ(lines.topLevelItemCount(), 3);
    EXPECT_EQ(lines.headerItem()->text(0), QStringLiteral("Nr"));
    EXPECT_EQ(lines.headerItem()->text(1), QStringLiteral("Bezeichnung (Funktion)"));
    // In the order of the lines' texts: "     2", "    12", "#42".
    EXPECT_EQ(lines.topLevelItem(0)->text(0).trimmed(), QStringLiteral("2"));
    EXPECT_EQ(lines.topLevelItem(1)->text(0).trimmed(), QStringLiteral("12"));
    EXPECT_EQ(lines.topLevelItem(2)->text(0), QStringLiteral("#42"));
    EXPECT_TRUE(lines.topLevelItem(0)->text(1).startsWith(QStringLiteral("Erster")));
    EXPECT_TRUE(lines.topLevelItem(0)->isSelected());
    EXPECT_EQ(dialog.GetSelectedSignal()->m_sName, "Erster");
    EXPECT_TRUE(Find<QPushButton>(dialog, "c1027")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(dialog, "c1025")->isEnabled());
    // Changing and deleting both need a selected signal, so their buttons go off with the
    // selection. An empty list, checked at the end, starts in that state.
    lines.clearSelection();
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1027")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(dialog, "c1025")->isEnabled());

    Find<QPushButton>(dialog, "c1167")->click();
    EXPECT_EQ(bench.helps, std::vector<std::string>{CSetupDigInDlg::kHelpTopic});
    Find<QPushButton>(dialog, "c1028")->click();
    // The recorded pointer must be this dialog itself, so that whatever is opened for the
    // configuration gets the right parent.
    EXPECT_EQ(bench.configuredOver, std::vector<QWidget*>{&dialog});

    CSignalList empty;
    CSetupDigInDlg none(empty, bench.Context(), nullptr, bench.Services());
    none.show();
    EXPECT_EQ(none.GetList().topLevelItemCount(), 0);
    EXPECT_FALSE(Find<QPushButton>(none, "c1027")->isEnabled());
}

// "&Neu..." appends a new signal, unselected; "Ä&ndern..." and the double
// click change the selected one in place and select its new line;
// "&Löschen" deletes without a question.
TEST(SetupDigInDlg, NewChangeAndDeleteWorkOnTheList) {
    Bench bench;
    CSignalList list;
    CSignal* tor = bench.AddSignal(list, "Tor", 0);
    CSetupDigInDlg dialog(list, bench.Context(), nullptr, bench.Services());
    dialog.show();

    WhenShows<CEditSignalDlg>([](CEditSignalDlg& editor) {
        Find<QLineEdit>(editor, "c1012")->setText(QStringLiteral("Pumpe"));
        Find<QLineEdit>(editor, "c1013")->setText(QStringLiteral("1.5"));
        editor.accept();
    });
    Find<QPushButton>(dialog, "c1021")->click();
    // An ASSERT, because the next lines read entry 1 and would reach past the end if the new
    // signal had not been appended.
    ASSERT_EQ(list.GetCount(), 2U);
    EXPECT_EQ(list.GetAt(1)->m_sName, "Pumpe");
    EXPECT_EQ(list.GetAt(1)->m_nInput, 10004);
    ASSERT_EQ(dialog.GetList().topLevelItemCount(), 2);
    EXPECT_EQ(dialog.GetSelectedSignal(), tor);

    // Cancel changes nothing.
    WhenShows<CEditSignalDlg>([](CEditSignalDlg& editor) {
        Find<QLineEdit>(editor, "c1012")->setText(QStringLiteral("Anders"));
        editor.reject();
    });
    Find<QPushButton>(dialog, "c1027")->click();
    EXPECT_EQ(tor->m_sName, "Tor");

    WhenShows<CEditSignalDlg>([](CEditSignalDlg& editor) {
        EXPECT_EQ(Find<QLineEdit>(editor, "c1013")->text(), QStringLiteral("1"));
        Find<QLineEdit>(editor, "c1012")->setText(QStringLiteral("Tor 2"));
        Find<QLineEdit>(editor, "c1013")->setText(QStringLiteral("20"));
        editor.accept();
    });
    // The line is fetched again after the edits above, as an item pointer from before them may
    // belong to a list that has been refilled since.
    QTreeWidgetItem* line = dialog.GetList().selectedItems().front();
    const QRect place = dialog.GetList().visualItemRect(line);
    // Mouse events of an item view go to its viewport, and visualItemRect() gives its rectangle in
    // the same coordinates. The plain click comes first so that the row has been pressed before
    // the double click reaches it.
    QTest::mouseClick(dialog.GetList().viewport(), Qt::LeftButton, {}, place.center());
    QTest::mouseDClick(dialog.GetList().viewport(), Qt::LeftButton, {}, place.center());
    EXPECT_EQ(tor->m_sName, "Tor 2");
    EXPECT_EQ(tor->m_nInput, 19);
    EXPECT_EQ(list.GetCount(), 2U);
    EXPECT_EQ(dialog.GetSelectedSignal(), tor);
    EXPECT_TRUE(dialog.GetList().selectedItems().front()->text(1).startsWith("Tor 2"));

    // The changed signal is still selected, so it is the one that goes. `tor` is not used after
    // this, since its entry has left the list.
    Find<QPushButton>(dialog, "c1025")->click();
    EXPECT_TRUE(bench.messages.empty());
    ASSERT_EQ(list.GetCount(), 1U);
    EXPECT_EQ(list.GetAt(0)->m_sName, "Pumpe");
    EXPECT_EQ(dialog.GetList().topLevelItemCount(), 1);
}

namespace {

struct ProgramBench {
    ManualClock clock;
    CDataValueStorage values;
    std::vector<std::string> edited;
    std::function<void(std::string&, QWidget*)> EditScript() {
        return [this](std::string& text, QWidget*) {
            edited.push_back(text);
            text = "x := 2;";
        };
    }
};

} // namespace

// The item whose number is the interval is chosen; an interval of no item
// stands as one of its own and is kept on OK.
TEST(SetupProgramDlg, IntervalOfTheItemWithThatNumber) {
    // The list has 11 items of its own. 3, 15 and 900 are not among them and make it 12, while 0
    // and 60 are found although their texts go on after the number.
    const struct {
        std::int32_t interval;
        const char* item;
        int count;
    } cases[] = {
        {0, "0 (aus)", 11},        {3, "3", 12},     {30, "30", 11}, {15, "15", 12},
        {60, "60 (1 Minute)", 11}, {900, "900", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        ProgramBench bench;
        CSetupProgramDlg dialog(bench.values, {}, nullptr);
        dialog.SetInterval(c.interval);
        dialog.show();
        EXPECT_EQ(dialog.GetIntervals().currentText(), QString::fromUtf8(c.item));
        EXPECT_EQ(dialog.GetIntervals().count(), c.count);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetInterval(), c.interval);
    }
    ProgramBench bench;
    CSetupProgramDlg dialog(bench.values, {}, nullptr);
    dialog.SetInterval(3);
    dialog.show();
    // The extra item stands in the order of the numbers.
    EXPECT_EQ(dialog.GetIntervals().itemText(3), QStringLiteral("3"));
    // Once another item is chosen, the interval set at the start must no longer win. findText()
    // gives -1 for a missing item, which would leave nothing chosen and fail the check below.
    dialog.GetIntervals().setCurrentIndex(dialog.GetIntervals().findText(QStringLiteral("45")));
    dialog.accept();
    EXPECT_EQ(dialog.GetInterval(), 45);
}

// OK trims the program and checks it: an error keeps the dialog open with
// the caret at it and no message; an empty program passes.
TEST(SetupProgramDlg, SyntaxErrorKeepsTheDialogOpenWithTheCaretThere) {
    ProgramBench bench;
    std::vector<QString> messages;
    SetupDialogServices services;
    services.showMessage = [&](const QString& text) { messages.push_back(text); };
    CSetupProgramDlg dialog(bench.values, bench.EditScript(), nullptr, services);
    const std::string program = "x := 1;\r\ny := (";
    dialog.SetProgram("  " + program + "\r\n");
    dialog.show();
    CSyntaxColoredEdit& edit = dialog.GetEdit();
    // The text edit holds a line break as one character, so each "\r\n" counts once in the caret
    // position further down.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("  x := 1;\ny := (\n"));
    // The caret is put at the start so that its later place can come just from the failed check.
    edit.moveCursor(QTextCursor::Start);
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(messages.empty());
    // The end of the last line, past the two leading blanks.
    EXPECT_EQ(edit.textCursor().position(), 2 + 8 + 6);
    EXPECT_FALSE(bench.values.GetLastErrorText().empty());
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    CSetupProgramDlg empty(bench.values, {}, nullptr, services);
    empty.SetProgram("x := 1;");
    empty.show();
    // The program set before was not empty, so the empty result must come from the field and not
    // from the old value.
    empty.GetEdit().setPlainText(QStringLiteral(" \n\t "));
    empty.accept();
    EXPECT_EQ(empty.result(), QDialog::Accepted);
    EXPECT_EQ(empty.GetProgram(), "");

    CSetupProgramDlg trimmed(bench.values, {}, nullptr, services);
    trimmed.show();
    // Trimming takes the blank lines and blanks at both ends but leaves the line break between the
    // two statements.
    trimmed.GetEdit().setPlainText(QStringLiteral("\n  x := 1;\ny := 2;  \n\n"));
    trimmed.accept();
    EXPECT_EQ(trimmed.result(), QDialog::Accepted);
    EXPECT_EQ(trimmed.GetProgram(), "x := 1;\ny := 2;");
}

// The colouring is set up before the text comes, "..." hands the text to
// the script editor and puts the caret at the end of what came back.
TEST(SetupProgramDlg, ColouredTextAndTheScriptEditor) {
    ProgramBench bench;
    std::vector<std::string> helps;
    SetupDialogServices services;
    services.showHelp = [&](const std::string& topic) { helps.push_back(topic); };
    CSetupProgramDlg dialog(bench.values, bench.EditScript(), nullptr, services);
    dialog.SetProgram("IF x THEN y := 1; END_IF;");
    dialog.show();
    CSyntaxColoredEdit& edit = dialog.GetEdit();
    EXPECT_GT(edit.Coloring().TakeColouredLineCount(), 0);
    // The highlighter leaves its formats in the layout of the text block and not in the document's
    // own character formats, so the keyword colour is looked for there.
    const QTextBlock block = edit.document()->firstBlock();
    bool keyword = false;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        keyword = keyword || range.format == edit.FormatOf(CSyntaxColoredEdit::TokenKind::Keyword);
    }
    EXPECT_TRUE(keyword);
    Find<QPushButton>(dialog, "c1177")->click();
    EXPECT_EQ(bench.edited, std::vector<std::string>{"IF x THEN y := 1; END_IF;"});
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("x := 2;"));
    // The caret ends at 7, the length of "x := 2;", and not where it stood in the longer old text.
    EXPECT_EQ(edit.textCursor().position(), 7);
    Find<QPushButton>(dialog, "c1167")->click();
    EXPECT_EQ(helps, std::vector<std::string>{CSetupProgramDlg::kHelpTopic});
}
