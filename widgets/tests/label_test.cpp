// The label control: its looks, the blinking on the process clock, and
// which targets a click opens.
#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "widgets/label.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

TEST(LabelWidget, FontColoursAndFrameChangeTheWidget) {
    CLabel label(QStringLiteral("Alarm"));
    label.SetFontBold(true).SetFontItalic(true).SetFontUnderline(true).SetFontSize(16);
    EXPECT_EQ(label.font().weight(), QFont::Bold);
    EXPECT_TRUE(label.font().italic());
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.font().pixelSize(), 16);
    label.SetFontBold(false).SetFontName(QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(label.font().weight(), QFont::Normal);
    EXPECT_EQ(label.font().family(), QStringLiteral("DejaVu Serif"));
    // The low byte of the colour word is red, so 0x0000FF is pure red and not blue.
    label.SetTextColor(0x0000FF);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
    label.SetSunken(true);
    EXPECT_EQ(label.frameShadow(), QFrame::Sunken);
    label.SetSunken(false).SetBorder(true);
    EXPECT_EQ(label.frameShape(), QFrame::Box);
    label.SetBorder(false);
    EXPECT_EQ(label.frameShape(), QFrame::NoFrame);
}

TEST(LabelWidget, BackgroundIsPaintedUnlessHollow) {
    QWidget parent;
    parent.resize(120, 40);
    parent.setAutoFillBackground(true);
    QPalette colors = parent.palette();
    colors.setColor(QPalette::Window, QColor(0, 200, 0));
    parent.setPalette(colors);
    // The text is empty so that the sampled centre pixel shows nothing but background; the
    // parent's green appears there only when the label paints none.
    auto* label = new CLabel(QString(), &parent);
    label->setGeometry(0, 0, 120, 40);
    label->SetBkColor(0xFF0000); // blue in the RGB word
    EXPECT_EQ(parent.grab().toImage().pixelColor(60, 20), QColor(0, 0, 255));
    label->SetBkColor(CLabel::kHollow);
    EXPECT_TRUE(label->IsHollow());
    EXPECT_EQ(parent.grab().toImage().pixelColor(60, 20), QColor(0, 200, 0));
}

TEST(LabelWidget, TextBlinksEvery500MsOfTheClockAndComesBack) {
    // The label takes its time from this clock, so no real half second has to pass. Declared
    // first, it outlives the label.
    ManualClock clock;
    CLabel label(QStringLiteral("Störung"));
    label.FlashText(true);
    EXPECT_TRUE(label.IsBlinking());
    // One millisecond short of 500 nothing flips; the next one completes the interval and hides
    // the text.
    clock.Advance(499);
    label.CheckBlink();
    EXPECT_EQ(label.text(), QStringLiteral("Störung"));
    clock.Advance(1);
    label.CheckBlink();
    EXPECT_EQ(label.text(), QString());
    clock.Advance(500);
    label.CheckBlink();
    EXPECT_EQ(label.text(), QStringLiteral("Störung"));
    clock.Advance(500);
    label.CheckBlink();
    EXPECT_EQ(label.text(), QString());
    // The blink is stopped in its hidden phase, where the text would stay empty if
    // FlashText(false) did not put it back.
    label.FlashText(false);
    EXPECT_FALSE(label.IsBlinking());
    EXPECT_EQ(label.text(), QStringLiteral("Störung"));
}

TEST(LabelWidget, BackgroundBlinksBetweenTheTwoBrushes) {
    ManualClock clock;
    CLabel label(QStringLiteral("x"));
    label.resize(40, 20);
    label.SetBkColor(0x0000FF);
    label.FlashBackground(true);
    EXPECT_EQ(label.grab().toImage().pixelColor(2, 2), QColor(255, 0, 0));
    clock.Advance(500);
    label.CheckBlink();
    EXPECT_TRUE(label.IsBlinkPhaseOff());
    // Only a difference from red is checked, so the colour of the off phase may change without
    // breaking the test.
    EXPECT_NE(label.grab().toImage().pixelColor(2, 2), QColor(255, 0, 0));
    // A text blink started now stops the background blink first.
    label.FlashText(true);
    EXPECT_EQ(label.GetBlinkMode(), CLabel::BlinkMode::Text);
    // The switch came during the off phase, so red here shows that the background was restored.
    EXPECT_EQ(label.grab().toImage().pixelColor(2, 2), QColor(255, 0, 0));
}

TEST(LabelWidget, TheBlinkTimerFlipsWithoutADirectCall) {
    ManualClock clock;
    CLabel label(QStringLiteral("an"));
    label.FlashText(true);
    // The clock is moved once, so the text flips once and remains empty; qWaitFor runs the event
    // loop for up to 2 s to let the timer fire.
    clock.Advance(500);
    // The check timer looks at the clock every 50 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label.text().isEmpty(); }, 2000));
}

TEST(LabelWidget, OnlyWebAndMailTargetsOpen) {
    struct Case {
        const char* text;
        const char* target;
        const char* opened; // nullptr: nothing opens
    };
    // With an empty target the label's own text is the target, as in the first row; otherwise the
    // text is just a caption, as with Web. The refused rows cover a plain path, other schemes, an
    // option, a space after a valid address and a scheme with no host.
    const Case cases[] = {
        {"mailto:support@example.org", "", "mailto:support@example.org"},
        {"Web", "https://www.example.org/", "https://www.example.org/"},
        {"http://example.org", "", "http://example.org"},
        {"/usr/bin/xterm", "", nullptr},
        {"file:///etc/passwd", "", nullptr},
        {"Text", "javascript:alert(1)", nullptr},
        {"Text", "--help", nullptr},
        {"Text", "https://example.org/ --new-window", nullptr},
        {"Text", "http://", nullptr},
    };
    for (const Case& c : cases) {
        CLabel label(QString::fromUtf8(c.text));
        label.SetLink(true, QString::fromUtf8(c.target));
        // A new vector for each case, so the count below covers one click only.
        std::vector<std::string> opened;
        label.SetOpener([&](const std::string& target) {
            opened.push_back(target);
            return true;
        });
        QTest::mouseClick(&label, Qt::LeftButton);
        if (c.opened == nullptr) {
            EXPECT_TRUE(opened.empty()) << c.text << " " << c.target;
        } else {
            // ASSERT, because front() on an empty vector is undefined.
            ASSERT_EQ(opened.size(), 1U) << c.text;
            EXPECT_EQ(opened.front(), c.opened);
        }
    }
}

TEST(LabelWidget, ALinkSwitchedOffOpensNothingAndCursorIsShown) {
    CLabel label(QStringLiteral("https://example.org"));
    int opened = 0;
    label.SetOpener([&](const std::string&) { return ++opened > 0; });
    // The text alone would make a valid link and a target is passed as well, yet false as the
    // first argument leaves the label with no target.
    label.SetLink(false, QStringLiteral("https://ignored.example.org"));
    EXPECT_TRUE(label.GetLinkTarget().isEmpty());
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(opened, 0);
    label.SetLinkCursor(QCursor(Qt::PointingHandCursor));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

TEST(LabelWidget, Screenshot) {
    // The labels below belong to this parent, which deletes them at the end of the test.
    QWidget parent;
    parent.resize(260, 90);
    auto* plain = new CLabel(QStringLiteral("Hohle Beschriftung, fett 16"), &parent);
    plain->setGeometry(8, 4, 244, 24);
    plain->SetBkColor(CLabel::kHollow).SetFontBold(true).SetFontSize(16);
    auto* link = new CLabel(QStringLiteral("mailto:support@valdrin.example"), &parent);
    link->setGeometry(8, 32, 244, 22);
    link->SetBkColor(CLabel::kHollow).SetTextColor(0x800000);
    auto* boxed = new CLabel(QStringLiteral("Eingesunken, gelb"), &parent);
    boxed->setGeometry(8, 60, 244, 24);
    // With red in the low byte, 0x80FFFF is red 255, green 255, blue 128, a light yellow; 0x800000
    // above is a dark blue.
    boxed->SetBkColor(0x80FFFF).SetSunken(true);
    EXPECT_FALSE(ScreenshotWriter::Write(parent, QStringLiteral("label_widget")).isEmpty());
}

} // namespace
