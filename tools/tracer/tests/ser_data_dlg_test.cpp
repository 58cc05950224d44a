// The document's dialogs hand back what was chosen; the serial-data dialog: its examples are what
// the view prints for the sample bytes, and the brackets box follows the ASCII box.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <string>

#include "tools/tracer/maltrow_dialogs.h"
#include "tools/tracer/maltrow_view.h"
#include "widgets/tests/support/screenshot_writer.h"

// An index packs three options: bit 0 is showAscii, bit 1 hideBrackets, bit 2 showCtrlChar, so 5
// means ASCII and control names with the brackets kept. The loop leaves out 2 and 6, which would
// hide the brackets without showing ASCII, a pair the dialog's boxes rule out.
TEST(SerDataDlg, EveryExampleIsWhatTheViewPrints) {
    for (int index : {0, 1, 3, 4, 5, 7}) {
        SCOPED_TRACE(index);
        CStreamDoc doc(100, 80);
        CMaltrowView view(doc);
        view.Options().showAscii = (index & 1) != 0;
        view.Options().hideBrackets = (index & 2) != 0;
        view.Options().showCtrlChar = (index & 4) != 0;
        view.Options().newLine = true;
        // Bytes shown with 1 come out in angle brackets and bytes shown with 0 in square ones, so
        // the change from one loop to the next is also where the line breaks.
        for (char byte : std::string("AT E1 V1 Q0\r")) {
            view.ShowSerialByte(1, static_cast<std::uint8_t>(byte));
        }
        for (char byte : std::string("\r\nOK\r\n")) {
            view.ShowSerialByte(0, static_cast<std::uint8_t>(byte));
        }
        std::string printed;
        // Empty rows are skipped, so the row left open at the end adds no separator to the joined
        // text.
        for (int row = 0; row < doc.LinesInUse(); ++row) {
            const std::string text = doc.RowUtf8(row);
            if (!text.empty()) {
                printed += (printed.empty() ? "" : "\r\n") + text;
            }
        }
        EXPECT_EQ(printed, CSerDataDlg::Example(index, true));
    }
    EXPECT_EQ(CSerDataDlg::Example(2, true), "");
    // Index 7 sets all three bits: letters stand bare and control bytes show by name. Without the
    // new-line option both directions share one line.
    EXPECT_EQ(CSerDataDlg::Example(7, false), "AT E1 V1 Q0<CR>[CR][LF]OK[CR][LF]");
}

TEST(SerDataDlg, TheBracketsBoxFollowsTheAsciiBox) {
    MaltrowOptions options;
    CSerDataDlg dialog(options);
    EXPECT_TRUE(dialog.brackets->isEnabled());
    EXPECT_EQ(dialog.ExampleText(), QStringLiteral("AT E1 V1 Q0<CR>\n[CR][LF]OK[CR][LF]"));
    // The click clears ASCII, which also clears and disables the brackets box. That turns index 7
    // into 4: 'A' becomes <41>, while CR keeps its name.
    dialog.ascii->click();
    EXPECT_FALSE(dialog.brackets->isEnabled());
    EXPECT_FALSE(dialog.brackets->isChecked());
    EXPECT_EQ(dialog.ExampleText(),
              QStringLiteral("<41><54><20><45><31><20><56><31><20><51><30><CR>\n"
                             "[CR][LF][4F][4B][CR][LF]"));
    dialog.newLine->click();
    // Default options have all three flags set, as the first example text shows, so the false
    // values below can only come from Apply.
    MaltrowOptions taken;
    dialog.Apply(taken);
    EXPECT_FALSE(taken.showAscii);
    EXPECT_FALSE(taken.hideBrackets);
    EXPECT_FALSE(taken.newLine);
    // What each index looks like.
    for (int index : {0, 1, 3, 4, 5, 7}) {
        MaltrowOptions shown;
        shown.showAscii = (index & 1) != 0;
        shown.hideBrackets = (index & 2) != 0;
        shown.showCtrlChar = (index & 4) != 0;
        CSerDataDlg example(shown);
        example.show();
        EXPECT_FALSE(
            ScreenshotWriter::Write(example, QStringLiteral("maltrow_ser_data_%1").arg(index))
                .isEmpty());
    }
}

TEST(MaltrowDoc, TheDialogsHandBackWhatWasChosen) {
    CLogToFileDlg log("/var/log/maltrow_20240101.txt", true);
    EXPECT_EQ(log.windowTitle(), QStringLiteral("Log To File"));
    EXPECT_EQ(log.Path(), "/var/log/maltrow_20240101.txt");
    EXPECT_TRUE(log.Daily());
    // The edit is changed behind the dialog's back, so Path() has to read the widget and not the
    // constructor's argument.
    log.findChild<QLineEdit*>()->setText(QStringLiteral("/tmp/x.txt"));
    EXPECT_EQ(log.Path(), "/tmp/x.txt");
    log.show();
    EXPECT_FALSE(ScreenshotWriter::Write(log, QStringLiteral("maltrow_log_to_file")).isEmpty());

    CSaveTriggerDlg trigger("<SAVETRACE>", false);
    EXPECT_EQ(trigger.windowTitle(), QStringLiteral("Save Trace Trigger"));
    // The list holds a blank entry before the given trigger, yet the given trigger is the one
    // selected at the start.
    auto* combo = trigger.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral(" "));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("<SAVETRACE>"));
    EXPECT_EQ(trigger.Text(), "<SAVETRACE>");
    EXPECT_FALSE(trigger.Clear());
    trigger.show();
    EXPECT_FALSE(
        ScreenshotWriter::Write(trigger, QStringLiteral("maltrow_save_trigger")).isEmpty());

    CMarkerDlg marker({"ALARM", "FAULT"}, true);
    EXPECT_EQ(marker.windowTitle(), QStringLiteral("Set Marker"));
    EXPECT_EQ(marker.Markers(), (std::vector<std::string>{"ALARM", "FAULT"}));
    // Blank lines give no marker, and the CR of a CR LF does not stay on "one".
    marker.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("one\r\n\n\ntwo\n"));
    EXPECT_EQ(marker.Markers(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(marker.Stop());
    marker.show();
    EXPECT_FALSE(ScreenshotWriter::Write(marker, QStringLiteral("maltrow_set_marker")).isEmpty());
}
