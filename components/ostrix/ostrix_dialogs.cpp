// The property page and the about dialog.
#include "components/ostrix/ostrix_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// Builds the control's two dialogs in code and draws the icon that stands for it. The property
// page holds the edited command in its line edit alone: accepting or rejecting only ends the
// dialog, and the caller then decides whether to take the text from GetCommand. Widgets are
// children of their dialog and are freed with it. Those that others look up carry a dialog id as
// object name, so renaming one breaks the lookups by findChild.
COstrixPropPage::COstrixPropPage(const QString& command, QWidget* parent)
    : QDialog(parent), m_command(new QLineEdit(command, this)) {
    setObjectName("d200");
    setWindowTitle(QString::fromUtf8(kOstrixPropPageCaption));
    auto* label = new QLabel(QString::fromUtf8(kOstrixPropPageLabel), this);
    // The label's "&K" needs a buddy: Alt+K then moves the focus to the edit field.
    label->setBuddy(m_command);
    m_command->setObjectName("c201");
    m_command->setMinimumWidth(280);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("c1");
    ok->setDefault(true);
    buttons->addButton("Abbrechen", QDialogButtonBox::RejectRole)->setObjectName("c2");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_command);
    layout->addStretch();
    layout->addWidget(buttons);
}

QString COstrixPropPage::GetCommand() const {
    return m_command->text();
}

QIcon OstrixIcon() {
    // A push button with the server's first letter on it.
    QPixmap pixmap(32, 32);
    // A new QPixmap has undefined content; without the fill the area around the button could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(64, 64, 64), 1.5));
    painter.setBrush(QColor(212, 208, 200));
    // The frame spans 2.5 to 29.5 across and 7.5 to 24.5 down, which keeps the 1.5 wide pen inside
    // the 32 x 32 pixels.
    painter.drawRoundedRect(QRectF(2.5, 7.5, 27, 17), 3, 3);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 128));
    painter.drawText(QRectF(2, 7, 28, 18), Qt::AlignCenter, "M");
    // The painter must let go of the pixmap before the icon takes its copy.
    painter.end();
    return QIcon(pixmap);
}

COstrixAboutDlg::COstrixAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("d1");
    setWindowTitle(QString::fromUtf8(kOstrixAboutCaption));
    auto* icon = new QLabel(this);
    icon->setObjectName("c2");
    icon->setPixmap(OstrixIcon().pixmap(32, 32));
    auto* version = new QLabel(QString::fromUtf8(kOstrixAboutText), this);
    version->setObjectName("c3");
    auto* maker = new QLabel(QString::fromUtf8(kOstrixMakerLine), this);
    maker->setObjectName("c4");
    // Made without a parent; addLayout hands it to the outer layout, which then owns it.
    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(maker);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(texts, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("c1");
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}
