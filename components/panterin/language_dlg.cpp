// The list's items carry their language as item data, so sorting by name
// never changes what an item stands for.
#include "components/panterin/language_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include "components/panterin/pictures.h"
#include "components/panterin/texts.h"

namespace panterin {

// Out of range means outside 0 to 9; the result is then the bare bit 31, a set with no language in
// it. Language 3 gives 0x80000008.
std::uint32_t LanguageSetOf(int language) {
    if (language < 0 || language > 9)
        return kSeveralLanguages;
    return kSeveralLanguages | (1u << language);
}

// The scan stops at bit 9, so bit 31 never counts as a language: 0x80000014 holds languages 2 and
// 4 and gives 2. The 0 for an empty set cannot be told from a set that holds language 0.
int LowestLanguageOf(std::uint32_t set) {
    for (int n = 0; n < 10; ++n)
        if ((set & (1u << n)) != 0)
            return n;
    return 0;
}

} // namespace panterin

namespace {

// The strip is one row of square flags in the order of the language indexes, so language n starts
// at x = n * kFlagSize. A new language needs its flag at that place.
QPixmap FlagOf(const QImage& strip, int language) {
    QImage flag =
        strip.copy(language * panterin::kFlagSize, 0, panterin::kFlagSize, panterin::kFlagSize);
    // White is transparent.
    QPixmap pixmap = QPixmap::fromImage(flag);
    pixmap.setMask(pixmap.createMaskFromColor(Qt::white));
    return pixmap;
}

} // namespace

CLanguageDlg::CLanguageDlg(std::uint32_t current, std::uint32_t supported, QWidget* parent)
    : QDialog(parent), m_value(current), m_supported(supported), m_shown(current) {
    setObjectName(QStringLiteral("d206"));
    setWindowTitle(QString::fromUtf8(panterin::kLanguageCaption));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("c208"));
    header->setPixmap(QPixmap::fromImage(panterin::OwnPicture(panterin::kLanguageHeader)));
    header->setScaledContents(true);
    header->setFixedHeight(48);
    layout->addWidget(header);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("c3000"));
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(QSize(panterin::kFlagSize, panterin::kFlagSize));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Icon mode lets the user drag items about by default; Static keeps them on the grid.
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setGridSize(QSize(190, 80));
    m_list->setWordWrap(true);
    QFont doubled = font();
    // A font sized in pixels reports a point size of -1, which cannot be doubled; 18 stands in for
    // it.
    doubled.setPointSizeF(doubled.pointSizeF() > 0 ? doubled.pointSizeF() * 2 : 18);
    m_list->setFont(doubled);
    layout->addWidget(m_list, 1);
    m_several = new QCheckBox(QString::fromUtf8(panterin::kSeveralLanguagesCheck), this);
    m_several->setObjectName(QStringLiteral("c3001"));
    m_several->setChecked((current & panterin::kSeveralLanguages) != 0);
    // Hiding the box leaves its tick alone, and the tick alone decides the mode. A current value
    // with bit 31 therefore opens as a set even when the supported languages lack that bit.
    m_several->setVisible((supported & panterin::kSeveralLanguages) != 0);
    layout->addWidget(m_several);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CLanguageDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CLanguageDlg::reject);
    layout->addWidget(buttons);
    // Connected only after setChecked above, so setting the first state does not run
    // OnModeChanged; the list is filled once, by the call below.
    connect(m_several, &QCheckBox::toggled, this, &CLanguageDlg::OnModeChanged);
    Fill();
    resize(820, 400);
}

CLanguageDlg::~CLanguageDlg() = default;

bool CLanguageDlg::IsSeveralMode() const {
    return m_several->isChecked();
}

// The result has two forms. In several mode it is bit 31 with a bit for each ticked item, so ticks
// on 1 and 4 give 0x80000012; otherwise it is the plain index of the selected item. The check box
// decides which form is read, so it must agree with how Fill built the items.
std::uint32_t CLanguageDlg::ReadList() const {
    if (IsSeveralMode()) {
        std::uint32_t set = panterin::kSeveralLanguages;
        for (int row = 0; row < m_list->count(); ++row) {
            const QListWidgetItem* item = m_list->item(row);
            if (item->checkState() == Qt::Checked)
                set |= 1u << item->data(Qt::UserRole).toInt();
        }
        return set;
    }
    const auto selected = m_list->selectedItems();
    // No selection reads as 0, the same value as language 0.
    return selected.isEmpty()
               ? 0u
               : static_cast<std::uint32_t>(selected.front()->data(Qt::UserRole).toInt());
}

bool CLanguageDlg::MarkLanguage(int language, bool marked) {
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        if (item->data(Qt::UserRole).toInt() != language)
            continue;
        if (IsSeveralMode())
            item->setCheckState(marked ? Qt::Checked : Qt::Unchecked);
        else
            item->setSelected(marked);
        return true;
    }
    return false;
}

// The value must be stored before the base call, which ends exec() and lets the caller go on to
// GetValue. Cancel does not come through here and leaves m_value as given.
void CLanguageDlg::accept() {
    m_value = ReadList();
    QDialog::accept();
}

// Rebuilds the items from m_supported and marks them from m_shown, in the form the check box asks
// for. A language in m_shown that is not supported gets no item, and so drops out of the next
// ReadList.
void CLanguageDlg::Fill() {
    m_list->clear();
    const QImage strip = panterin::OwnPicture(panterin::kFlagStrip);
    const bool several = IsSeveralMode();
    // m_shown may be a set or a plain index. Marks are made only when its form fits the mode;
    // otherwise an index such as 3 would be taken for the bits of languages 0 and 1.
    const bool shownIsSet = (m_shown & panterin::kSeveralLanguages) != 0;
    for (int n = 0; n < 10; ++n) {
        if ((m_supported & (1u << n)) == 0)
            continue;
        auto* item = new QListWidgetItem(QIcon(FlagOf(strip, n)),
                                         QString::fromUtf8(panterin::LanguageName(n).c_str()));
        item->setData(Qt::UserRole, n);
        item->setToolTip(item->text());
        if (several) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            const bool ticked = shownIsSet && (m_shown & (1u << n)) != 0;
            item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        }
        m_list->addItem(item);
    }
    m_list->sortItems(Qt::AscendingOrder);
    // Selection waits until the items are in the list, since an item outside a list cannot be
    // selected.
    if (!several && !shownIsSet) {
        for (int row = 0; row < m_list->count(); ++row)
            if (static_cast<std::uint32_t>(m_list->item(row)->data(Qt::UserRole).toInt()) ==
                m_shown)
                m_list->item(row)->setSelected(true);
    }
}

void CLanguageDlg::OnModeChanged(bool several) {
    // The list still shows the mode being left.
    m_several->blockSignals(true);
    // The box has already changed when this slot runs, but ReadList goes by the box. It is set
    // back for the one read, with signals blocked so that this slot does not call itself.
    m_several->setChecked(!several);
    const std::uint32_t left = ReadList();
    m_several->setChecked(several);
    m_several->blockSignals(false);
    // Language 3 becomes 0x80000008 on the way to a set; a set of 2 and 5 becomes 2 on the way
    // back. With nothing chosen, both directions end at language 0.
    m_shown = several ? panterin::LanguageSetOf(static_cast<int>(left))
                      : static_cast<std::uint32_t>(panterin::LowestLanguageOf(left));
    Fill();
}
