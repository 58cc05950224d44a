// Screenshots of windows and drawn controls for a person to look at: each
// goes as a PNG file into the build's screenshots folder (build/screenshots).
#pragma once

#include <QString>

class QImage;
class QWidget;

class ScreenshotWriter {
public:
    // The folder, made when missing.
    [[nodiscard]] static QString Folder();
    // Writes the image as NAME.png; the file's path, empty on failure.
    static QString Write(const QImage& image, const QString& name);
    // The widget as it draws itself (QWidget::grab).
    static QString Write(QWidget& widget, const QString& name);
};
