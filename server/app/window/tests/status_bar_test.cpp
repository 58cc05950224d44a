// The owner-drawn status bar: pane descriptions, the animation timer, the
// double-click commands and the bars of the main frame as they are drawn.
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "server/app/window/barring_pane.h"
#include "server/app/window/main_frame.h"
#include "server/app/window/status_bar.h"
#include "widgets/tests/support/golden_image.h"
#include "widgets/tests/support/screenshot_writer.h"

namespace {

// Takes the point in the widget's own coordinates, the same ones GetItemRect is used with below.
// QTest delivers the event directly, so its effects can be checked right after the call.
void DoubleClick(QWidget& widget, const QPoint& at) {
    QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

TEST(StatusBar, PaneDescriptionsCopyAndRestore) {
    XStatusBar bar;
    ASSERT_TRUE(bar.SetIndicators({1, 2}, {QStringLiteral("abc"), QStringLiteral("defgh")}));
    // Two indicators make 0 and 1 the valid indexes, so 2 and -1 test the first step beyond either
    // end.
    EXPECT_THROW((void)bar.GetPaneInfo(2), std::invalid_argument);
    EXPECT_THROW((void)bar.GetPaneInfo(-1), std::invalid_argument);

    XPaneInfo& info = bar.GetPaneInfo(0);
    info.SetText(QStringLiteral("an"), QStringLiteral("aus"));
    info.SetCommand(77);
    info.SetMode(XPaneInfo::kProgress);
    ASSERT_NE(info.GetProgressCtrl(), nullptr);
    // Copying carries the texts over but leaves out the progress control and the command: 77 in
    // the source reads as 0 in the copy.
    const XPaneInfo copy(info);
    EXPECT_EQ(copy.GetText(true), QStringLiteral("an"));
    EXPECT_EQ(copy.GetProgressCtrl(), nullptr);
    EXPECT_EQ(copy.GetCommand(), 0);
    // Reset drops the progress control that kProgress brought, while the texts stay.
    info.Reset();
    EXPECT_EQ(info.GetProgressCtrl(), nullptr);
    EXPECT_EQ(info.GetText(false), QStringLiteral("aus"));

    bar.SavePaneInfo(0);
    // "neu" tells the two saves apart: had the second one replaced the first, the restore would
    // bring back "neu" instead of "an". Unlike a plain copy, the restored pane still has command
    // 77.
    info.SetText(QStringLiteral("neu"));
    bar.SavePaneInfo(0); // the first copy stays
    bar.RestorePaneInfo(0);
    EXPECT_EQ(bar.GetPaneInfo(0).GetText(true), QStringLiteral("an"));
    EXPECT_EQ(bar.GetPaneInfo(0).GetCommand(), 77);
    bar.RestorePaneInfo(1); // never saved: only a repaint
    // The "defgh" passed to SetIndicators does not show up as the pane's own text, which stays
    // empty until SetText.
    EXPECT_TRUE(bar.GetPaneInfo(1).GetText(true).isEmpty());
}

TEST(StatusBar, AnimationTimerOnlyWhileAnimated) {
    XStatusBar bar;
    ASSERT_TRUE(bar.SetIndicators({1}, {QStringLiteral("scrolling text")}));
    bar.resize(200, 20);
    (void)bar.Render();
    EXPECT_FALSE(bar.IsAnimationTimerRunning());
    bar.GetPaneInfo(0).SetText(QStringLiteral("scrolling text"));
    bar.GetPaneInfo(0).SetMode(XPaneInfo::kText | XPaneInfo::kScrollHorizontal |
                               XPaneInfo::kRepeat);
    (void)bar.Render();
    EXPECT_TRUE(bar.IsAnimationTimerRunning());
    // No event loop runs between this read and the next Render, so no timer tick can slip in and
    // the step of one comes from Render itself.
    const int offset = bar.GetPaneInfo(0).m_hOffset;
    (void)bar.Render();
    EXPECT_EQ(bar.GetPaneInfo(0).m_hOffset, offset + 1);
    bar.GetPaneInfo(0).SetMode(XPaneInfo::kText);
    (void)bar.Render();
    EXPECT_FALSE(bar.IsAnimationTimerRunning());
}

TEST(StatusBar, FrameDoubleClicksSendPaneIds) {
    // Declared before the frame because the command callback holds a reference to it.
    std::vector<int> sent;
    FrameServices services;
    services.command = [&sent](int command) { sent.push_back(command); };
    CMainFrame frame(std::move(services));
    frame.resize(640, 480);
    frame.show();
    // The item rectangles are read only once the window is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    XStatusBar& state = frame.GetStateBar();
    for (int index = 0; index < state.GetCount(); ++index) {
        DoubleClick(state, state.GetItemRect(index).center());
    }
    // Right of the last pane lies no pane.
    const QRect last = state.GetItemRect(state.GetCount() - 1);
    // The expected list still ends with the last pane's id, so this click 20 pixels further right
    // must send nothing.
    DoubleClick(state, QPoint(last.right() + 20, last.center().y()));
    EXPECT_EQ(sent,
              (std::vector<int>{kShiftPane, kSendJobsPane, kBarringPane, kMessageLimitsPane}));
}

TEST(StatusBar, FrameBarsAsDrawn) {
    FrameServices services;
    CMainFrame frame(std::move(services));
    frame.resize(640, 480);
    FramePaneTexts texts;
    texts.status = {"1:Bereit", true};
    texts.sendJobs = {"   1 Sendeauftrag ", true};
    texts.shift = " Schicht 2 ";
    texts.barring = {" Keine Rufsperre ", true};
    texts.limits = " 1 Meldesperre";
    frame.ApplyPaneTexts(texts);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Pane widths: the state bar's first three at four thirds of their text.
    EXPECT_EQ(frame.GetMessageBar().GetPaneWidth(0), 100);
    const QImage message = frame.GetMessageBar().Render();
    const QImage state = frame.GetStateBar().Render();
    (void)ScreenshotWriter::Write(message, QStringLiteral("status_bar_message"));
    (void)ScreenshotWriter::Write(state, QStringLiteral("status_bar_state"));
    // Both images are written before the comparison, so a mismatch leaves them to look at, and
    // EXPECT lets the second bar be compared even if the first differs.
    EXPECT_TRUE(GoldenImage::Matches(message, QStringLiteral("status_bar_message")));
    EXPECT_TRUE(GoldenImage::Matches(state, QStringLiteral("status_bar_state")));
}
