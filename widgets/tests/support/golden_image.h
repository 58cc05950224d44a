// An exact comparison of a drawn image with its golden image in
// widgets/tests/golden. On a difference (or a missing golden image) the
// actual image and a difference image (changed pixels red on grey) are kept
// in the build's golden-failures folder, and the result names them.
#pragma once

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class GoldenImage {
public:
    // Passes when every pixel equals the golden NAME.png.
    [[nodiscard]] static ::testing::AssertionResult Matches(const QImage& actual,
                                                            const QString& name);
};
