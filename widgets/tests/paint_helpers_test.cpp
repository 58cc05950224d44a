// The integer colour arithmetic of the drawing helpers, the off-screen
// buffer and the scoped selectors on a real painter.
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "widgets/color_adjust.h"
#include "widgets/paint_helpers.h"

namespace {

TEST(AdjustColorTest, PackedHlsAndPercentages) {
    // Red: hue 360 packs to 255, luminance 127, saturation 255.
    EXPECT_EQ(RgbToHls(MakeColorRef(255, 0, 0)), 0xFF7FFFU);
    // The packed word holds hue, luminance and saturation from the high byte down, so grey 128
    // gives 0, 0x80 and 0.
    EXPECT_EQ(RgbToHls(MakeColorRef(128, 128, 128)), 0x008000U);
    EXPECT_EQ(HlsToRgb(0x008000U), MakeColorRef(128, 128, 128));
    struct Case {
        ColorRef color;
        int l, s;
        ColorRef expected;
    };
    // A positive percentage closes that share of the gap to 255 and a negative one scales towards
    // 0, so 100 ends in white and -100 in black for the colours tried here.
    const Case cases[] = {
        {MakeColorRef(212, 208, 200), 100, 0, MakeColorRef(255, 255, 255)},
        {MakeColorRef(10, 36, 106), 100, 0, MakeColorRef(255, 255, 255)},
        {MakeColorRef(212, 208, 200), -100, 0, MakeColorRef(0, 0, 0)},
        // Grey 128: luminance 128 + (255 - 128) * 50 / 100 = 191.
        {MakeColorRef(128, 128, 128), 50, 0, MakeColorRef(191, 191, 191)},
        // 128 * (-25 + 100) / 100 = 96.
        {MakeColorRef(128, 128, 128), -25, 0, MakeColorRef(96, 96, 96)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdjustColor(c.color, c.l, c.s), c.expected)
            << std::hex << c.color << " " << c.l << " " << c.s;
    }
}

TEST(AdjustColorTest, ZeroPercentagesReturnTheColourUpToTheRoundTrip) {
    for (ColorRef color :
         {MakeColorRef(212, 208, 200), MakeColorRef(10, 36, 106), MakeColorRef(49, 106, 197),
          MakeColorRef(255, 0, 0), MakeColorRef(0, 0, 0), MakeColorRef(255, 255, 255)}) {
        const ColorRef back = AdjustColor(color, 0, 0);
        for (int shift : {0, 8, 16}) {
            // Hue, luminance and saturation are rounded to a byte each, so a channel may come back
            // slightly off; 3 is the largest difference allowed.
            EXPECT_NEAR(static_cast<int>((back >> shift) & 0xFF),
                        static_cast<int>((color >> shift) & 0xFF), 3)
                << std::hex << color;
        }
    }
}

TEST(BufferDcTest, CopiesOnlyItsRectangleInOneBlock) {
    QImage target(64, 48, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        {
            // Both corners belong to the rectangle, which makes it 40 by 20. The buffer sits in an
            // inner block because it copies to the target on closing, while the painter still has
            // to be active.
            CBufferDC buffer(painter, QRect(QPoint(10, 10), QPoint(49, 29)));
            // The fill is larger than the buffer, so a copy that spilled over would turn pixels
            // outside the rectangle blue.
            buffer.Painter().fillRect(QRect(0, 0, 64, 48), Qt::blue);
            // Nothing reaches the target before the buffer closes.
            EXPECT_EQ(target.pixel(20, 20), qRgb(255, 255, 255));
        }
    }
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const bool inside = x >= 10 && x <= 49 && y >= 10 && y <= 29;
            // ASSERT stops at the first wrong pixel instead of reporting up to 64 * 48 = 3072 of
            // them.
            ASSERT_EQ(target.pixel(x, y), inside ? qRgb(0, 0, 255) : qRgb(255, 255, 255))
                << x << "," << y;
        }
    }
}

TEST(SelectorTest, RestoreWhatTheyReplaced) {
    QImage target(8, 8, QImage::Format_RGB32);
    QPainter painter(&target);
    QFont bold = painter.font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    {
        // The painter's font is already bold, so nothing is selected and there is nothing to
        // restore.
        CFontSelector same(painter, FontWeight::Bold);
        EXPECT_FALSE(same.HasSelected());
    }
    EXPECT_EQ(painter.font().weight(), QFont::Bold);
    {
        CFontSelector normal(painter, FontWeight::Normal);
        EXPECT_TRUE(normal.HasSelected());
        EXPECT_EQ(painter.font().weight(), QFont::Normal);
    }
    EXPECT_EQ(painter.font().weight(), QFont::Bold);
    QFont demi = painter.font();
    demi.setWeight(QFont::DemiBold); // only 700 is bold
    painter.setFont(demi);
    {
        CFontSelector boldAgain(painter, FontWeight::Bold);
        EXPECT_TRUE(boldAgain.HasSelected());
        EXPECT_EQ(painter.font().weight(), QFont::Bold);
    }
    EXPECT_EQ(painter.font().weight(), QFont::DemiBold);

    painter.setPen(Qt::green);
    painter.setBrush(Qt::yellow);
    {
        CPenSelector pen(painter, Qt::red);
        // nullopt selects no brush, which leaves shapes unfilled.
        CBrushSelector hollow(painter, std::nullopt);
        EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
        EXPECT_EQ(painter.pen().width(), 1);
        EXPECT_EQ(painter.brush().style(), Qt::NoBrush);
        pen.SetColor(Qt::blue);
        EXPECT_EQ(pen.GetColor(), QColor(Qt::blue));
        hollow.SetColor(QColor(Qt::cyan));
        EXPECT_EQ(painter.brush().color(), QColor(Qt::cyan));
    }
    // The colours set in between do not matter: each selector gives back what it found when it was
    // made, green for the pen and yellow for the brush.
    EXPECT_EQ(painter.pen().color(), QColor(Qt::green));
    EXPECT_EQ(painter.brush().color(), QColor(Qt::yellow));
}

} // namespace
