// The status windows: their states, their pictures (golden images) and
// their commands.
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "server/app/window/ext_app_wnd.h"
#include "widgets/tests/support/golden_image.h"

namespace {

// Draws the small status windows into an image and checks their state, frame and click. Each
// window gets two callbacks: one returns the state for a picture index, the other receives the
// window's id on a click. Render fills the image with grey and leaves out the window's own
// background, so a pixel the window does not paint stays grey, as the corner does in state 0.
QImage Render(CExtAppWnd& window) {
    QImage image(CExtAppWnd::kSize, CExtAppWnd::kSize, QImage::Format_ARGB32);
    image.fill(QColor(212, 208, 200));
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(ExtAppWnd, StatesFramesAndGoldenPictures) {
    int state = 0;
    std::vector<int> asked;
    CExtAppWnd window(
        1002, QStringLiteral("TerminalControl"),
        [&](int index) {
            asked.push_back(index);
            return state;
        },
        {}, nullptr);
    EXPECT_EQ(window.toolTip(), QStringLiteral("TerminalControl"));
    EXPECT_EQ(window.size(), QSize(18, 18));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), 2); // the picture index is the id less 1000
    // The loop counts in the variable the callback returns, so each pass changes what the window
    // will read. The first UpdateState result is not checked, because the window already has state
    // 0.
    for (state = 0; state <= 3; ++state) {
        (void)window.UpdateState();
        EXPECT_EQ(window.GetState(), state);
        EXPECT_FALSE(window.UpdateState()) << "unchanged state " << state;
        const QImage image = Render(window);
        if (state != 0) {
            EXPECT_EQ(image.pixelColor(0, 0), CExtAppWnd::FrameColour(state)) << state;
        } else {
            EXPECT_EQ(image.pixelColor(0, 0), QColor(212, 208, 200));
        }
        EXPECT_TRUE(GoldenImage::Matches(image, QStringLiteral("ext_app_wnd_state_%1").arg(state)));
    }
}

TEST(ExtAppWnd, ServerWindowAndClickSendsItsId) {
    bool failure = true;
    std::vector<int> commands;
    CExtAppWnd server(
        CExtAppWnd::kServerId, QStringLiteral("moltrane"),
        [&](int index) { return index == 0 ? (failure ? 2 : 3) : 0; },
        [&](int command) { commands.push_back(command); }, nullptr);
    EXPECT_EQ(server.GetState(), 2);
    failure = false;
    EXPECT_TRUE(server.UpdateState());
    EXPECT_EQ(server.GetState(), 3);
    server.show();
    QTest::mouseClick(&server, Qt::LeftButton);
    EXPECT_EQ(commands, std::vector<int>{1000});
}
