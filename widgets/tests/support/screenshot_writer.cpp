/*
 * Saves pictures as PNG files in one folder, made on demand; the widget form grabs the widget and
 * hands the picture to the image form, which does the saving.
 */
#include "widgets/tests/support/screenshot_writer.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

QString ScreenshotWriter::Folder() {
    const QString folder = QDir::cleanPath(QStringLiteral(MOLTRANE_SCREENSHOT_DIR));
    QDir().mkpath(folder);
    return folder;
}

QString ScreenshotWriter::Write(const QImage& image, const QString& name) {
    const QString path = Folder() + "/" + name + ".png";
    return image.save(path, "PNG") ? path : QString();
}

QString ScreenshotWriter::Write(QWidget& widget, const QString& name) {
    return Write(widget.grab().toImage(), name);
}
