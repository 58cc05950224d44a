/*
 * Compares a drawn image with a stored PNG pixel by pixel and returns a gtest result that tells
 * where they part. Both are brought to one format, then a missing golden image or a size
 * difference ends the comparison early. Otherwise one pass counts the differing pixels and builds
 * the difference picture as it goes. Images are saved only when the result is a failure.
 */
#include "widgets/tests/support/golden_image.h"

#include <QColor>
#include <QDir>

namespace {

QString FailureFolder() {
    const QString folder = QDir::cleanPath(QStringLiteral(MOLTRANE_GOLDEN_FAILURE_DIR));
    QDir().mkpath(folder);
    return folder;
}

} // namespace

::testing::AssertionResult GoldenImage::Matches(const QImage& actualImage, const QString& name) {
    const QString goldenPath = QStringLiteral(MOLTRANE_GOLDEN_DIR) + "/" + name + ".png";
    const QImage actual = actualImage.convertToFormat(QImage::Format_RGB32);
    // A file that is missing or cannot be read gives a null image, which stays null through the
    // conversion.
    const QImage golden = QImage(goldenPath).convertToFormat(QImage::Format_RGB32);
    const QString actualPath = FailureFolder() + "/" + name + ".actual.png";
    if (golden.isNull()) {
        actual.save(actualPath, "PNG");
        return ::testing::AssertionFailure()
               << "no golden image " << goldenPath.toStdString() << "; the actual image is "
               << actualPath.toStdString();
    }
    // Has to come before the loop, which reads both images with the coordinates of the actual one.
    if (golden.size() != actual.size()) {
        actual.save(actualPath, "PNG");
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << actual.width() << "x" << actual.height()
               << ", golden " << golden.width() << "x" << golden.height()
               << "; the actual image is " << actualPath.toStdString();
    }
    QImage difference(actual.size(), QImage::Format_RGB32);
    int differing = 0;
    int firstX = -1;
    int firstY = -1;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            if (a == golden.pixel(x, y)) {
                // Squeezes the brightness into 64 (black) to 191 (white), so that the red pixels
                // stand out.
                const int grey = qGray(a) / 2 + 64;
                difference.setPixel(x, y, qRgb(grey, grey, grey));
                continue;
            }
            difference.setPixel(x, y, qRgb(255, 0, 0));
            // The count before the increment is tested, so only the first difference in row order
            // sets the position.
            if (differing++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    const QString differencePath = FailureFolder() + "/" + name + ".difference.png";
    actual.save(actualPath, "PNG");
    difference.save(differencePath, "PNG");
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << differing << " pixels differ, the first at (" << firstX
           << ", " << firstY << "); actual " << actualPath.toStdString() << ", difference "
           << differencePath.toStdString();
}
