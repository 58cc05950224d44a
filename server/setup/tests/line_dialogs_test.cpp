// The lines dialog, one line's settings, the modem commands and the modem
// choice: the opening rules and OK's conversions as a table, the check
// boxes' rules, the modem list read from files the tests write (hostile
// ones too), and screenshots of the four dialogs in German and English.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/setup/line_dialogs.h"
#include "server/setup/modem_command_dialogs.h"
#include "server/setup/modem_list.h"
#include "server/setup/tests/dialog_test_support.h"
#include "widgets/tests/support/screenshot_writer.h"

using setup_test::Find;
using setup_test::WhenModalShows;

namespace {

// Drives the dialogs for phone lines and modems the way a user would: widgets are looked up by
// object name, changed or clicked, and after OK the dialog's getters are compared with the
// expected values. The dialogs get their surroundings from the tests, either as callbacks that
// record calls or as a ModemLst.dat written to a temporary folder. A nested modal dialog blocks
// its caller, so its answer has to be registered with WhenModalShows before the call that opens
// it. Texts are expected in German unless the translator built from the CSV table is installed,
// and the screenshot test removes that translator again.
QPushButton* Button(QWidget& dialog, const char* name) {
    return Find<QPushButton>(dialog, name);
}

// Binary mode keeps "\r\n" and invalid bytes exactly as the test spells them. The temporary stream
// replaces an existing file and closes at the end of the statement, so the content can be read as
// soon as the call returns.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The English column of the text table as the program's translator gives it.
class TableTranslator final : public QTranslator {
public:
    // Lines are cut at '\n' before quotes are looked at, so a quoted cell cannot span two lines. A
    // line that does not split into exactly three cells (context, source, English) is skipped, and
    // a repeated key takes the later text. If the file cannot be opened, the test fails and the
    // map stays empty.
    TableTranslator() {
        QFile file(QStringLiteral(MOLTRANE_SOURCE_DIR "/server/app/data/ui_texts.csv"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList cells = SplitCsv(line);
            if (cells.size() == 3) {
                m_texts[{cells[0], cells[1]}] = cells[2];
            }
        }
    }
    // No translation file is loaded into the base class, which would therefore report itself as
    // empty, and installTranslator() returns false for an empty translator.
    [[nodiscard]] bool isEmpty() const override { return false; }
    // A null string tells Qt that there is no translation here; it then asks the next translator
    // and finally shows the source text. Disambiguation and plural count are ignored.
    [[nodiscard]] QString translate(const char* context, const char* source, const char*,
                                    int) const override {
        const auto found = m_texts.find({QString::fromLatin1(context), QString::fromUtf8(source)});
        return found == m_texts.end() ? QString() : found->second;
    }
    [[nodiscard]] bool Has(const char* context, const char* source) const {
        return m_texts.count({QString::fromLatin1(context), QString::fromUtf8(source)}) > 0;
    }

private:
    // Splits one line at commas outside quotes. For example, a,"b, ""c""",d gives the three cells
    // a and b, "c" and d: the comma after b is inside quotes, and each doubled quote becomes one.
    // An empty line gives a single empty cell.
    static QStringList SplitCsv(const QString& line) {
        QStringList cells;
        QString cell;
        bool quoted = false;
        for (int at = 0; at < line.size(); ++at) {
            const QChar c = line[at];
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one literal quote; the second is
                // skipped so that it does not end the quoted part.
                if (quoted && at + 1 < line.size() && line[at + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++at;
                } else {
                    quoted = !quoted;
                }
            } else if (c == QLatin1Char(',') && !quoted) {
                cells << cell;
                cell.clear();
            } else if (c != QLatin1Char('\r')) {
                // Carriage returns are dropped, because splitting at '\n' leaves one at the end of
                // each line of a CRLF file and it would otherwise stick to the last cell.
                cell += c;
            }
        }
        // No comma follows the last cell, so it has to be added after the loop.
        cells << cell;
        return cells;
    }
    // Keyed by context and source together, as the same source text may be translated differently
    // in another context.
    std::map<std::pair<QString, QString>, QString> m_texts;
};

// One row of the table: the values the dialog is opened with, what it must show at once, what the
// user does, and what OK must hand back.
struct LineCase {
    const char* name;
    ModemLineValues in;
    // Whether an ISDN driver is present. Without one a modem line cannot be switched to ISDN, but
    // a line that already is ISDN keeps that choice enabled.
    bool capi;
    int openKind;     // CModemSetupDlg::Kind
    QString openBaud; // the baud list's text on opening
    bool notUsedEnabled;
    bool isdnEnabled;
    // Runs after the opening checks and before OK.
    std::function<void(QWidget&)> act;
    ModemLineValues out;
};

// In these values index counts from 0, a positive port is a COM port (33 is Infrarot), 0 is an
// unused line and a negative port is ISDN. Usage 1 means sign-only.
ModemLineValues Line(int index, int port, int baud, int controller = 1, int usage = 0) {
    return {index, port, baud, controller, usage};
}

} // namespace

TEST(ModemSetupDlg, OpeningRulesAndOkConversions) {
    const auto none = [](QWidget&) {};
    // The port is the row plus one: row 31 gives port 32 and row 32 gives 33. The inner lambda
    // copies index, since it runs long after this call has returned.
    const auto choosePort = [](int index) {
        return
            [index](QWidget& dialog) { Find<QComboBox>(dialog, "c1004")->setCurrentIndex(index); };
    };
    // Several rows guard values the controls cannot express. Usage 2 must survive an untouched
    // check box, while one click turns 2 into 1 and 1 into 0. In the same way baud rates 1 and 0
    // must come back unchanged instead of being replaced by a default.
    const std::vector<LineCase> cases = {
        {"first line without port: a modem on COM1", Line(0, 0, 57600), true,
         CModemSetupDlg::kModem, "57600", false, true, none, Line(0, 1, 57600)},
        {"ISDN line without a driver keeps its kind and port", Line(1, -1, 57600, 3), false,
         CModemSetupDlg::kIsdn, "57600", true, true, none, Line(1, -1, 57600, 3)},
        {"second controller's port stays", Line(2, -2, 57600, 2), true, CModemSetupDlg::kIsdn,
         "57600", true, true, none, Line(2, -2, 57600, 2)},
        {"no driver: a modem line cannot become ISDN", Line(1, 3, 9600), false,
         CModemSetupDlg::kModem, "9600", true, false, none, Line(1, 3, 9600)},
        {"Infrarot is port 33", Line(1, 2, 9600), true, CModemSetupDlg::kModem, "9600", true, true,
         choosePort(32), Line(1, 33, 9600)},
        {"COM32 is port 32", Line(1, 2, 9600), true, CModemSetupDlg::kModem, "9600", true, true,
         choosePort(31), Line(1, 32, 9600)},
        {"baud 1200 is kept", Line(1, 1, 1200), true, CModemSetupDlg::kModem, "1200", true, true,
         none, Line(1, 1, 1200)},
        {"baud 1 is kept, not 19200", Line(1, 1, 1), true, CModemSetupDlg::kModem, "1", true, true,
         none, Line(1, 1, 1)},
        {"baud 0 opens with none and stays 0", Line(1, 1, 0), true, CModemSetupDlg::kModem, "",
         true, true, none, Line(1, 1, 0)},
        {"usage 2 kept while the box is untouched", Line(1, 1, 9600, 1, 2), true,
         CModemSetupDlg::kModem, "9600", true, true, none, Line(1, 1, 9600, 1, 2)},
        {"usage 2 ticked becomes sign-only", Line(1, 1, 9600, 1, 2), true, CModemSetupDlg::kModem,
         "9600", true, true, [](QWidget& d) { Find<QCheckBox>(d, "c1098")->click(); },
         Line(1, 1, 9600, 1, 1)},
        {"sign-only unticked", Line(1, 1, 9600, 1, 1), true, CModemSetupDlg::kModem, "9600", true,
         true, [](QWidget& d) { Find<QCheckBox>(d, "c1098")->click(); }, Line(1, 1, 9600, 1, 0)},
        {"not used clears port and sign-only", Line(1, 4, 9600, 1, 1), true, CModemSetupDlg::kModem,
         "9600", true, true, [](QWidget& d) { Find<QRadioButton>(d, "c1172")->click(); },
         Line(1, 0, 9600, 1, 0)},
        {"ISDN chosen with a driver: port -1, controller 5", Line(1, 4, 9600, 1), true,
         CModemSetupDlg::kModem, "9600", true, true,
         [](QWidget& d) {
             // ISDN comes first because a modem line opens with the controller list disabled. Row
             // 4 is controller 5, as controllers count from 1, and the former COM port 4 gives way
             // to -1.
             Find<QRadioButton>(d, "c1171")->click();
             Find<QComboBox>(d, "c1006")->setCurrentIndex(4);
         },
         Line(1, -1, 9600, 5)},
    };
    for (const LineCase& c : cases) {
        // Names the row in each failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        CModemSetupDlg dialog(c.in, c.capi, {}, nullptr, {});
        EXPECT_EQ(dialog.GetKind(), c.openKind);
        EXPECT_EQ(Find<QComboBox>(dialog, "c1005")->currentText(), c.openBaud);
        EXPECT_EQ(Find<QRadioButton>(dialog, "c1172")->isEnabled(), c.notUsedEnabled);
        EXPECT_EQ(Find<QRadioButton>(dialog, "c1171")->isEnabled(), c.isdnEnabled);
        // The title counts lines from 1, so index 1 is shown as "Leitung 2".
        EXPECT_EQ(dialog.windowTitle(),
                  QStringLiteral("Einstellungen Leitung %1").arg(c.in.lineIndex + 1));
        c.act(dialog);
        Button(dialog, "IDOK")->click();
        // The values are only meaningful after an accepted dialog, so a failure here ends the
        // whole test, including the rows still to come.
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const ModemLineValues& out = dialog.GetValues();
        EXPECT_EQ(out.port, c.out.port);
        EXPECT_EQ(out.baudRate, c.out.baudRate);
        EXPECT_EQ(out.controller, c.out.controller);
        EXPECT_EQ(out.usage, c.out.usage);
    }
}

TEST(ModemSetupDlg, RadioHandlersEnableTheirControlsAndAdvancedOpensTheCommands) {
    int opened = 0;
    CModemSetupDlg dialog(Line(1, 2, 9600), true,
                          [&](QWidget* parent) {
                              ++opened;
                              // The commands dialog needs a parent to be modal to, so the callback
                              // must be given one.
                              EXPECT_NE(parent, nullptr);
                          },
                          nullptr, {});
    auto* port = Find<QComboBox>(dialog, "c1004");
    auto* baud = Find<QComboBox>(dialog, "c1005");
    auto* controller = Find<QComboBox>(dialog, "c1006");
    auto* advanced = Button(dialog, "c3");
    auto* signOnly = Find<QCheckBox>(dialog, "c1098");
    // 32 COM ports and Infrarot as the last row.
    EXPECT_EQ(port->count(), 33);
    EXPECT_TRUE(port->itemText(0).startsWith(QStringLiteral("COM1")));
    EXPECT_EQ(port->itemText(32), QStringLiteral("Infrarot"));
    EXPECT_EQ(controller->count(), 16);
    EXPECT_TRUE(port->isEnabled() && baud->isEnabled() && advanced->isEnabled());
    EXPECT_FALSE(controller->isEnabled());
    advanced->click();
    EXPECT_EQ(opened, 1);

    // ISDN swaps the enabled controls: the controller list comes on, while port, baud rate and the
    // modem commands go off. Sign-only stays available for both kinds.
    Find<QRadioButton>(dialog, "c1171")->click();
    EXPECT_TRUE(controller->isEnabled() && signOnly->isEnabled());
    EXPECT_FALSE(port->isEnabled() || baud->isEnabled() || advanced->isEnabled());

    // Ticked on purpose, so that the next click shows "not used" clearing the box and not merely
    // disabling it.
    signOnly->setChecked(true);
    Find<QRadioButton>(dialog, "c1172")->click();
    EXPECT_FALSE(signOnly->isChecked() || signOnly->isEnabled() || controller->isEnabled());

    // The first line: never sign-only, never unused.
    CModemSetupDlg first(Line(0, 1, 9600, 1, 1), true, {}, nullptr, {});
    EXPECT_FALSE(Find<QCheckBox>(first, "c1098")->isEnabled());
    EXPECT_FALSE(Find<QRadioButton>(first, "c1172")->isEnabled());
    Button(first, "IDCANCEL")->click();
    EXPECT_EQ(first.result(), QDialog::Rejected);
}

TEST(SetupLinesDlg, ListChecksAndTheEditedEntry) {
    std::vector<std::string> texts = {"    1: COM1", "    2: ---", "    3: ISDN 1"};
    std::vector<int> edited;
    LinesDialogContext context;
    context.lineCount = 3;
    // Reads the vector by reference on each call, so the dialog sees a text that editLine has
    // changed in the meantime.
    context.listText = [&](int line) { return texts[static_cast<std::size_t>(line)]; };
    context.editLine = [&](int line, QWidget*) {
        edited.push_back(line);
        texts[static_cast<std::size_t>(line)] = "    2: COM2";
        return line == 1;
    };
    CSetupLinesDlg dialog(context, true, true, nullptr, {});
    QListWidget& list = dialog.GetList();
    auto* edit = Button(dialog, "c1028");
    auto* ports = Find<QCheckBox>(dialog, "c1059");
    auto* lines = Find<QCheckBox>(dialog, "c1135");
    // The checks below dereference items by row, so a wrong count has to stop the test here.
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(2)->text(), QStringLiteral("    3: ISDN 1"));
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(lines->isEnabled());

    dialog.OnEditLine(); // nothing selected: nothing happens
    EXPECT_TRUE(edited.empty());
    list.setCurrentRow(1);
    EXPECT_TRUE(edit->isEnabled());
    edit->click();
    EXPECT_EQ(edited, std::vector<int>{1});
    EXPECT_EQ(list.item(1)->text(), QStringLiteral("    2: COM2"));
    // The edited entry is replaced in place: the selection stays on it and the list does not grow.
    EXPECT_EQ(list.currentRow(), 1);
    EXPECT_EQ(list.count(), 3);

    // A double click edits too; a cancelled edit leaves the entry.
    list.setCurrentRow(0);
    // The signal is emitted directly, which needs no mouse position and no visible list.
    Q_EMIT list.itemDoubleClicked(list.item(0));
    EXPECT_EQ(edited, (std::vector<int>{1, 0}));
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("    1: COM1"));

    // The line check acts only with the port check.
    ports->click();
    EXPECT_FALSE(lines->isChecked() || lines->isEnabled());
    ports->click();
    EXPECT_TRUE(lines->isEnabled());
    EXPECT_FALSE(lines->isChecked());

    Button(dialog, "IDOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.GetCheckPorts());
    EXPECT_FALSE(dialog.GetCheckLines());

    CSetupLinesDlg escaped(context, true, false, nullptr, {});
    escaped.show();
    // Escape reaches QDialog's own key handling, which must reject the dialog as Cancel does.
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_EQ(escaped.result(), QDialog::Rejected);
}

TEST(SetupLinesDlg, RemoteAccessFixesBothChecks) {
    LinesDialogContext context;
    // With this flag set the user can change neither box. The port check shows it best, since
    // unticking that one disables the line check in other setups too.
    context.controlRasService = true;
    CSetupLinesDlg dialog(context, false, false, nullptr, {});
    EXPECT_FALSE(Find<QCheckBox>(dialog, "c1059")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dialog, "c1135")->isEnabled());
}

TEST(SelectModemDlg, SectionLinesInFileOrder) {
    TempFolder folder;
    const std::string path = folder.Path("ModemLst.dat");
    // The sections cover a CRLF ending, a space after the bracket, a name given twice, a header
    // without its closing bracket and a last line without a newline. The repeated name is listed
    // once and the broken header not at all.
    Write(path, "[Standardmodem]\nInit=AT\n[Zeta]\r\n[Alpha] \n[Alpha]\n[no bracket\n"
                "Init=x\n[Beta]");
    CSelectModemDlg dialog(path, nullptr, {});
    QListWidget& list = dialog.GetList();
    QStringList names;
    for (int row = 0; row < list.count(); ++row) {
        names << list.item(row)->text();
    }
    EXPECT_EQ(names, (QStringList{"Standardmodem", "Zeta", "Alpha", "Beta"}));
    Button(dialog, "IDOK")->click();
    EXPECT_EQ(dialog.GetModemName(), ""); // nothing selected

    CSelectModemDlg chosen(path, nullptr, {});
    // Emitting the signal does not move the current row, so the row is selected first, as a real
    // double click would do.
    chosen.GetList().setCurrentRow(1);
    Q_EMIT chosen.GetList().itemDoubleClicked(chosen.GetList().item(1));
    EXPECT_EQ(chosen.result(), QDialog::Accepted);
    EXPECT_EQ(chosen.GetModemName(), "Zeta");

    // A file that does not exist gives an empty list; the dialog still opens.
    CSelectModemDlg missing(folder.Path("none.dat"), nullptr, {});
    EXPECT_EQ(missing.GetList().count(), 0);
}

TEST(SelectModemDlg, HostileListsReadAsFarAsValid) {
    TempFolder folder;
    const std::string path = folder.Path("ModemLst.dat");
    // One value of 1 MiB, to show that values are not cut to a fixed buffer size.
    const std::string huge(1024 * 1024, 'A');
    Write(path, "[Standardmodem]\nInit=" + huge +
                    "\nReset=AT\xC3\xA9Z\xFF\xFEmore\n[Bad\xFF]\n"
                    "HangUp=\"ATH0\"\n");
    CModemList list;
    ASSERT_TRUE(list.Load(path));
    // Section names are found regardless of case.
    EXPECT_EQ(list.GetString("standardmodem", "Init", ""), huge);
    // A value ends at its first invalid UTF-8 byte: C3 A9 is a valid two-byte character and Z
    // follows, then FF stops the reading and "more" is lost.
    EXPECT_EQ(list.GetString("Standardmodem", "Reset", ""), "AT\xC3\xA9Z");
    EXPECT_EQ(list.GetNames(), (std::vector<std::string>{"Standardmodem", "Bad"}));
    // The section listed as "Bad" is also found by the name with its invalid byte, and the quotes
    // around the value are removed.
    EXPECT_EQ(list.GetString("Bad\xFF", "HangUp", ""), "ATH0");

    // One byte over the limit is enough to refuse the file.
    Write(path, std::string(CModemList::kMaxFileSize + 1, ';'));
    EXPECT_FALSE(list.Load(path));
    EXPECT_NE(list.GetError().find("zu groß"), std::string::npos);
    // A refused file also drops the names of the list loaded before, so no old entries remain.
    EXPECT_TRUE(list.GetNames().empty());
}

namespace {

// Differs from the defaults in three places, so that a reset, a kept value and an untouched set
// can be told apart.
ModemCommandSet SomeSet() {
    ModemCommandSet set = ModemCommandSet::Defaults();
    set.init = "AT Z";
    set.pin = "1234";
    set.unicode = true;
    return set;
}

// "&Modem..." with the choice dialog answered by `choose` (a row, -1 none).
ModemCommandSet ChooseModem(const std::string& folder, ModemCommandSet set, int row) {
    // The set is a copy, so the caller's set stays as it was and can be the start for several
    // choices.
    CSetupModemCommandsDlg dialog(set, folder, nullptr, {});
    EXPECT_TRUE(Button(dialog, "c4")->isEnabled());
    // Registered before OnChooseModem(), which does not return until the choice is closed.
    WhenModalShows([row](QDialog& choice) {
        auto* list = Find<QListWidget>(choice, "c1040");
        if (row >= 0) {
            list->setCurrentRow(row);
        }
        Find<QPushButton>(choice, "IDOK")->click();
    });
    dialog.OnChooseModem();
    // The result is read only after OK, which completes the edit in the commands dialog.
    Button(dialog, "IDOK")->click();
    return dialog.GetSet();
}

} // namespace

TEST(SetupModemCommandsDlg, KindListFollowsTheFlagsInTheirOrder) {
    struct Case {
        const char* name;
        bool gsm, isdn, tetra, davedez;
        int kind;
    };
    // Several flags can be set at once, and the first match decides in the order DAVedez, TETRA,
    // GSM, ISDN; with none set the kind is analog. GSM and ISDN together therefore open as GSM,
    // row 2.
    for (const Case& c :
         {Case{"analog", false, false, false, false, 0}, Case{"ISDN", false, true, false, false, 1},
          Case{"GSM before ISDN", true, true, false, false, 2},
          Case{"TETRA before GSM", true, false, true, false, 3},
          Case{"DAVedez before TETRA", true, false, true, true, 4}}) {
        ModemCommandSet set;
        set.gsm = c.gsm;
        set.isdn = c.isdn;
        set.tetra = c.tetra;
        set.davedez = c.davedez;
        CSetupModemCommandsDlg dialog(set, {}, nullptr, {});
        EXPECT_EQ(Find<QComboBox>(dialog, "kind")->currentIndex(), c.kind) << c.name;
    }
    // Choosing TETRA sets 1, 0, 1, 0, keeps what was typed, and reopens as TETRA.
    CSetupModemCommandsDlg dialog(SomeSet(), {}, nullptr, {});
    auto* init = Find<QLineEdit>(dialog, "e1007");
    init->setText(QStringLiteral("AT &F"));
    // Row 3 is TETRA. It sets the GSM flag as well, which is why reopening depends on TETRA being
    // tested before GSM.
    Find<QComboBox>(dialog, "kind")->setCurrentIndex(3);
    Button(dialog, "IDOK")->click();
    const ModemCommandSet tetra = dialog.GetSet();
    EXPECT_TRUE(tetra.gsm && tetra.tetra && !tetra.isdn && !tetra.davedez);
    EXPECT_EQ(tetra.init, "AT &F");
    CSetupModemCommandsDlg again(tetra, {}, nullptr, {});
    EXPECT_EQ(Find<QComboBox>(again, "kind")->currentText(), QStringLiteral("TETRA Modem"));
    // The PIN is masked on screen, but the field still holds it in full, so OK can return it
    // unchanged.
    EXPECT_EQ(Find<QLineEdit>(again, "e1015")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QLineEdit>(again, "e1015")->text(), QStringLiteral("1234"));
}

TEST(SetupModemCommandsDlg, DefaultsAndTheMissingList) {
    TempFolder folder;
    ModemCommandSet set = SomeSet();
    // Set in addition to SomeSet() so that the reset has commands and flags of several kinds to
    // clear.
    set.cnIsdn = "AT+ISDN";
    set.davedez = set.gsm = true;
    CSetupModemCommandsDlg dialog(set, folder.Path(""), nullptr, {});
    EXPECT_FALSE(Button(dialog, "c4")->isEnabled()); // no ModemLst.dat
    Button(dialog, "c3")->click();
    EXPECT_EQ(Find<QComboBox>(dialog, "kind")->currentIndex(), 0);
    EXPECT_FALSE(Find<QCheckBox>(dialog, "c1120")->isChecked());
    Button(dialog, "IDOK")->click();
    // The reset covers the whole set, the PIN included, unlike a modem choice, which keeps the
    // PIN.
    EXPECT_EQ(dialog.GetSet(), ModemCommandSet::Defaults());
    // Spelled out as well, because the comparison with Defaults() would go along with any change
    // to the defaults themselves.
    EXPECT_EQ(dialog.GetSet().reset, "AT &F Z");
    EXPECT_EQ(dialog.GetSet().escape, "~+++~");
}

TEST(SetupModemCommandsDlg, ModemChoiceAppliesTheBaseThenTheChosenSection) {
    TempFolder folder;
    const std::string init150(150, 'I');
    // The rows of the choice follow this order: 0 Standardmodem, 1 Tetra Funk, 2 Plain, 3 Isdn TA.
    Write(folder.Path("ModemLst.dat"), "[Standardmodem]\nInit=AT BASE\nHangUp=ATH0\nGSM=1\n"
                                       "[Tetra Funk]\nInit=" +
                                           init150 +
                                           "\nTETRA=1\n"
                                           "[Plain]\nDialTone=ATDT0\n"
                                           "[Isdn TA]\nISDN=1\nGSM=0\nCnIsdn=\"AT+B0 \"\n");
    const std::string dir = folder.Path("");

    // Nothing chosen: the base section only; every flag from it.
    ModemCommandSet start = SomeSet();
    // Both flags are set beforehand to show that a choice does not inherit the flags of the
    // previous modem.
    start.davedez = start.tetra = true;
    ModemCommandSet none = ChooseModem(dir, start, -1);
    EXPECT_EQ(none.init, "AT BASE");
    EXPECT_EQ(none.hangUp, "ATH0");
    EXPECT_EQ(none.reset, "AT &F Z"); // not in the file: the default
    EXPECT_TRUE(none.gsm);
    EXPECT_FALSE(none.tetra || none.davedez); // cleared before the base
    EXPECT_EQ(none.pin, "1234");
    EXPECT_TRUE(none.unicode);

    // A 150-character value whole; TETRA from the modem's own section.
    ModemCommandSet tetra = ChooseModem(dir, start, 1);
    EXPECT_EQ(tetra.init, init150);
    EXPECT_TRUE(tetra.tetra && tetra.gsm); // GSM kept from the base section

    // A section without flags: a TETRA line becomes the base's GSM modem.
    ModemCommandSet plain = ChooseModem(dir, tetra, 2);
    EXPECT_EQ(plain.dialTone, "ATDT0");
    EXPECT_EQ(plain.init, "AT BASE");
    EXPECT_EQ(DeriveModemKind(plain), ModemKind::Gsm);

    // The section needs GSM=0 next to ISDN=1: the base has already set GSM, and GSM would win over
    // ISDN when the kind is derived.
    ModemCommandSet isdn = ChooseModem(dir, start, 3);
    EXPECT_EQ(DeriveModemKind(isdn), ModemKind::Isdn);
    // The quotes in the file protect the trailing space, which belongs to the command.
    EXPECT_EQ(isdn.cnIsdn, "AT+B0 ");
}

TEST(SetupModemCommandsDlg, AnOversizedListIsToldAndChangesNothing) {
    TempFolder folder;
    // A small valid list at first, so that the choice can open and offer a row.
    Write(folder.Path("ModemLst.dat"), "[Standardmodem]\nInit=AT BASE\n");
    std::vector<QString> messages;
    SetupDialogServices services;
    // Collects the message instead of showing a box, which would wait for a user.
    services.showMessage = [&](const QString& text) { messages.push_back(text); };
    CSetupModemCommandsDlg dialog(SomeSet(), folder.Path(""), nullptr, services);
    WhenModalShows([&](QDialog& choice) {
        // The file grows past the bound while the choice is open.
        Write(folder.Path("ModemLst.dat"), std::string(CModemList::kMaxFileSize + 10, ';'));
        // Row 0 still exists because the choice read the list before the file grew. Only after OK
        // does the commands dialog read the file again and meet the limit.
        Find<QListWidget>(choice, "c1040")->setCurrentRow(0);
        Find<QPushButton>(choice, "IDOK")->click();
    });
    dialog.OnChooseModem();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("zu groß")));
    Button(dialog, "IDOK")->click();
    // The new commands are not applied halfway: init is still "AT Z", not a default or the base
    // section's value.
    EXPECT_EQ(dialog.GetSet(), SomeSet());
}

TEST(SetupModemCommandsDlg, ScreenshotsOfTheFourDialogsInGermanAndEnglish) {
    TempFolder folder;
    Write(folder.Path("ModemLst.dat"), "[Standardmodem]\n[GSM Terminal]\n[ISDN Adapter]\n");
    TableTranslator english;
    for (const char* language : {"de", "en"}) {
        const bool inEnglish = std::string(language) == "en";
        // Installed before the dialogs of this round are built, so that their texts are already
        // looked up in English.
        if (inEnglish) {
            QCoreApplication::installTranslator(&english);
        }
        LinesDialogContext context;
        context.lineCount = 3;
        context.listText = [](int line) {
            return std::vector<std::string>{
                "    1: COM1 57600 Baud", "    2: ---",
                "    3: GSM COM3 9600 Baud"}[static_cast<std::size_t>(line)];
        };
        CSetupLinesDlg lines(context, true, false, nullptr, {});
        CModemSetupDlg line(Line(1, 3, 9600, 1, 1), true, {}, nullptr, {});
        CSetupModemCommandsDlg commands(SomeSet(), folder.Path(""), nullptr, {});
        CSelectModemDlg choice(folder.Path("ModemLst.dat"), nullptr, {});
        if (inEnglish) {
            // Checked in English only: these titles appear only if the table holds them under the
            // context and source text the dialogs use.
            EXPECT_EQ(lines.windowTitle(), QStringLiteral("Lines"));
            EXPECT_EQ(line.windowTitle(), QStringLiteral("Line settings 2"));
            EXPECT_EQ(commands.windowTitle(), QStringLiteral("Modem commands"));
            EXPECT_EQ(choice.windowTitle(), QStringLiteral("Modem selection"));
        }
        // The pointers refer to the four dialogs of this round, which live until the end of the
        // loop body.
        const std::vector<std::pair<QDialog*, const char*>> dialogs = {
            {&lines, "setup_lines_dialog"},
            {&line, "modem_setup_dialog"},
            {&commands, "setup_modem_commands_dialog"},
            {&choice, "select_modem_dialog"}};
        for (const auto& [dialog, name] : dialogs) {
            // Fits the dialog to its contents in the current language, as German and English texts
            // differ in length.
            dialog->adjustSize();
            dialog->show();
            // An empty result counts as a failed write. The name joins dialog and language, for
            // example setup_lines_dialog_de, so the two rounds do not overwrite each other.
            EXPECT_FALSE(ScreenshotWriter::Write(*dialog, QString::fromLatin1(name) +
                                                              QLatin1Char('_') +
                                                              QString::fromLatin1(language))
                             .isEmpty());
            dialog->hide();
        }
        if (inEnglish) {
            // The application outlives the test, and other tests expect the German texts.
            QCoreApplication::removeTranslator(&english);
        }
    }
}
