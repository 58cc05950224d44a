// The about box: the caller's texts on labels over a picture stretched
// across the whole window, light colours for a dark picture, links to the
// maker's mail and web addresses.
#pragma once

#include <string>

#include <QDialog>
#include <QIcon>
#include <QImage>

class CLabel;
class QPushButton;

namespace panterin {

// What the about box shows; texts in CR LF form.
struct AboutContent {
    std::string version;
    std::string product;
    std::string description;
    std::string copyright;
    std::string company;
    std::string comment;
    std::string title;
    std::string mail;
    std::string web;
    QIcon icon;
    // A picture file, else a resource of the caller (number), else own 2.
    std::string pictureFile;
    int pictureResource = 0;
    bool lightColors = false;
};

// The picture a content names, with the fallback to the own picture.
[[nodiscard]] QImage AboutPicture(const AboutContent& content, int ownPicture);

} // namespace panterin

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(const panterin::AboutContent& content, QWidget* parent = nullptr);
    ~CAboutDlg() override;

    [[nodiscard]] CLabel* Label(int controlId) const;
    [[nodiscard]] const QImage& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    panterin::AboutContent m_content;
    QImage m_picture;
};
