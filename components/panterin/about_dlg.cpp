// The about box's controls keep the ids of the dialog as object names
// ("c208"), so tests and callers find them.
#include "components/panterin/about_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/panterin/pictures.h"
#include "components/panterin/texts.h"
#include "widgets/label.h"

namespace panterin {
namespace {

// Shows an about box whose texts, icon and background come from the caller's AboutContent. The
// constructor picks the picture once and stacks the labels over it; paintEvent stretches it across
// the whole window, and hollow labels and a transparent button let it show through. Object names
// built from the control ids tie the constructor to Label, which finds a label by the same "c" and
// number.
constexpr ColorRef kDarkBlue = 0x800000;
constexpr ColorRef kWhite = 0xFFFFFF;
// A ColorRef holds red in its lowest byte and blue in the third: 0x80FFFF is red 255, green 255,
// blue 128.
constexpr ColorRef kLightYellow = 0x80FFFF;

QString Shown(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // Turns "a\r\nb" into "a\nb", so no carriage return reaches the label; a lone line feed stays.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

} // namespace

QImage AboutPicture(const AboutContent& content, int ownPicture) {
    QImage picture;
    // A file name wins over a resource. If the file gives no picture, the resource is not tried:
    // the null image leads straight to the dialog's own picture.
    if (!content.pictureFile.empty())
        picture = LoadBitmapFile(content.pictureFile);
    else if (content.pictureResource > 0)
        picture = LoadResourcePicture(content.pictureResource);
    if (picture.isNull())
        picture = OwnPicture(ownPicture);
    return picture;
}

} // namespace panterin

CAboutDlg::CAboutDlg(const panterin::AboutContent& content, QWidget* parent)
    : QDialog(parent), m_content(content),
      m_picture(panterin::AboutPicture(content, panterin::kOwnAboutPicture)) {
    setObjectName(QStringLiteral("d201"));
    setWindowTitle(QString::fromUtf8(panterin::kAboutTitle));
    auto* layout = new QVBoxLayout(this);
    // Makes the label but puts it in no layout; the caller must do that, or it stays at the
    // window's corner. Id 216 becomes "c216".
    const auto addLabel = [this](int id, const std::string& text) {
        auto* label = new CLabel(panterin::Shown(text), this);
        label->setObjectName(QStringLiteral("c%1").arg(id));
        label->SetBkColor(CLabel::kHollow);
        label->setWordWrap(true);
        return label;
    };
    auto* title = addLabel(216, content.title);
    title->SetFontBold(true).SetFontSize(16);
    auto* head = new QHBoxLayout();
    auto* icon = new CLabel(this);
    icon->setObjectName(QStringLiteral("c205"));
    icon->SetBkColor(0xFFFFFF);
    icon->setPixmap(content.icon.pixmap(32, 32));
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->SetLink(false);
    auto* product = addLabel(209, content.product);
    product->SetFontBold(true).SetFontSize(16);
    head->addWidget(icon);
    head->addWidget(product, 1);
    layout->addWidget(title);
    layout->addLayout(head);
    // The order here is the order on the window from top to bottom.
    CLabel* texts[] = {addLabel(210, content.description), addLabel(208, content.version),
                       addLabel(211, content.copyright), addLabel(212, content.company),
                       addLabel(214, content.comment)};
    for (CLabel* label : texts) {
        label->SetLink(false);
        layout->addWidget(label);
    }
    title->SetLink(false);
    product->SetLink(false);
    auto* mail = addLabel(206, content.mail);
    auto* web = addLabel(207, content.web);
    for (CLabel* link : {mail, web}) {
        link->SetTextColor(panterin::kDarkBlue);
        link->SetLink(true);
        link->SetLinkCursor(QCursor(Qt::PointingHandCursor));
        layout->addWidget(link);
    }
    // Must follow the loop above, which has already made both links dark blue; these calls replace
    // that colour.
    if (content.lightColors) {
        for (CLabel* label : {title, product, texts[0], texts[1], texts[2], texts[3], texts[4]})
            label->SetTextColor(panterin::kWhite);
        mail->SetTextColor(panterin::kLightYellow);
        web->SetTextColor(panterin::kLightYellow);
    }
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("c1"));
    ok->setDefault(true);
    // A hollow button: the picture shows through.
    ok->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: 1px solid #808080; padding: 4px 24px; }"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    resize(460, 340);
}

CAboutDlg::~CAboutDlg() = default;

CLabel* CAboutDlg::Label(int controlId) const {
    // Null for an unknown id and for one that is not a CLabel, such as 1, the OK button.
    return findChild<CLabel*>(QStringLiteral("c%1").arg(controlId));
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Scales to the current size without keeping the proportions. Child widgets are painted after
    // their parent, so the texts end up on top.
    painter.drawImage(rect(), m_picture);
    QDialog::paintEvent(event);
}
