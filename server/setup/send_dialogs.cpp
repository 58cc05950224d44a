/*
 * Collects the inputs for a message and checks them before the dialog may close. Prepare fills the
 * controls once, from the presets or from the inputs saved last time. After that TakeInputs copies
 * the controls into the members and ShowInputs copies members back, so a method that changes one
 * member has to take the inputs first. A target entry is a full name, a tab and further columns;
 * selection and checking go by the name before the tab. The second dialog picks a standard
 * message, whose text replaces the message.
 */
#include "server/setup/send_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text.h"
#include "server/model/call_target.h"
#include "server/model/group.h"
#include "server/model/priority.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/setup/combo_box_entries.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

int CharacterCount(const QString& text) {
    return static_cast<int>(text.toUcs4().size());
}

// Gives the name part of an entry; a text without a tab comes back whole, so a bare name passes
// unchanged.
std::string CutAtTab(const std::string& text) {
    const std::size_t tab = text.find('\t');
    return tab == std::string::npos ? text : text.substr(0, tab);
}

} // namespace

// Places each column after the first at the next stop right of the text so far. With left 0 and a
// first column 150 px wide, the stop at 140 is passed and the second column starts at 200; a text
// ending exactly on a stop also moves on to the next. Past the last stop a column follows one
// blank behind the text.
void CTabComboBox::DrawEntry(QPainter& painter, const QRect& rect, const QString& text) {
    const QStringList columns = text.split(QLatin1Char('\t'));
    const QFontMetrics metrics = painter.fontMetrics();
    int x = rect.left();
    int stop = 0;
    for (int column = 0; column < columns.size(); ++column) {
        if (column > 0) {
            // The next stop right of the text drawn so far.
            while (stop < 3 && rect.left() + kTabStops[stop] <= x) {
                ++stop;
            }
            x = stop < 3 ? rect.left() + kTabStops[stop] : x + metrics.horizontalAdvance(' ');
        }
        painter.drawText(QPoint(x, rect.top() + metrics.ascent()), columns[column]);
        x += metrics.horizontalAdvance(columns[column]);
    }
}

void CTabComboBox::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    painter->save();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& palette = option.palette;
    painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
    painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
    if (index.isValid()) {
        DrawEntry(*painter, option.rect, index.data(Qt::DisplayRole).toString());
    }
    painter->restore();
}

// Builds the controls only. The target list is left to Prepare, because the mode and the presets
// are set between construction and showing.
CSendCallDlg::CSendCallDlg(CTargetList& targets, CSendCallDlgSave& save,
                           SendCallEnvironment environment, QWidget* parent,
                           SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_targets(targets), m_save(save),
      m_environment(std::move(environment)) {
    setWindowTitle(QStringLiteral("Meldung senden..."));
    m_pTarget = new QComboBox(this);
    m_pTarget->setObjectName(QStringLiteral("c1022"));
    m_pTarget->setItemDelegate(new CTabComboBox(m_pTarget));
    m_pTarget->setMinimumWidth(360);
    m_pShiftHint = new QLabel(this);
    m_pShiftHint->setObjectName(QStringLiteral("c1072"));
    m_pShiftHint->hide();
    m_pMessage = new QPlainTextEdit(this);
    m_pMessage->setObjectName(QStringLiteral("e1018"));
    m_pMessage->installEventFilter(this);
    m_pMessageCount = new QLabel(this);
    m_pMessageCount->setObjectName(QStringLiteral("c1028"));
    m_pMessageCount->setAlignment(Qt::AlignRight);
    m_pNumeric = new QLineEdit(this);
    m_pNumeric->setObjectName(QStringLiteral("e1019"));
    m_pNumericCount = new QLabel(this);
    m_pNumericCount->setObjectName(QStringLiteral("c1029"));
    m_pNumericCount->setAlignment(Qt::AlignRight);
    m_pPriority = new QComboBox(this);
    m_pPriority->setObjectName(QStringLiteral("c1047"));
    m_pPriority->setEditable(true);
    m_pSendTime = new QLineEdit(this);
    m_pSendTime->setObjectName(QStringLiteral("e1045"));

    auto* form = new QFormLayout;
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(m_pTarget, 1);
    targetRow->addWidget(m_pShiftHint);
    form->addRow(QStringLiteral("A&n:"), targetRow);
    form->addRow(QStringLiteral("Nachrich&t:"), m_pMessage);
    form->addRow(QString(), m_pMessageCount);
    form->addRow(QStringLiteral("N&umerisch:"), m_pNumeric);
    form->addRow(QString(), m_pNumericCount);
    form->addRow(QStringLiteral("&Priorität:"), m_pPriority);
    form->addRow(QStringLiteral("Sende&zeit:"), m_pSendTime);
    QDialogButtonBox* buttons = MakeButtons(kHelpTopic);
    QPushButton* standard = new QPushButton(QStringLiteral("&Standard..."), this);
    standard->setObjectName(QStringLiteral("c1016"));
    buttons->addButton(standard, QDialogButtonBox::ActionRole);
    connect(standard, &QPushButton::clicked, this, [this] { OnStandard(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(m_pMessage, &QPlainTextEdit::textChanged, this, [this] { UpdateCounters(); });
    connect(m_pNumeric, &QLineEdit::textChanged, this, [this] { UpdateCounters(); });
}

// Builds name, tab, details. In signal mode a target with shift 2 gets "[ Schicht 2 ]" as its
// details; otherwise a group shows its members and a receiver its type and number. The casts rest
// on IsGroup: a target that is not a group is taken for a CReceiver.
std::string CSendCallDlg::EntryOf(CCallTarget& target, CTargetList& targets) const {
    std::string entry = target.GetFullName() + "\t";
    const std::int32_t shift = TextToLong(target.m_shift);
    if (m_bSignalMode && shift > 0) {
        // Only the target's own shift.
        std::string shiftText;
        FormatTo(shiftText, "Schicht %d", static_cast<int>(shift));
        entry += "[ " + shiftText + " ]";
    } else if (target.IsGroup()) {
        entry += static_cast<CGroup&>(target).GetMembersText(targets);
    } else {
        entry += static_cast<CReceiver&>(target).GetTypeAndNumberText();
    }
    return LeadingCharacters(entry, kEntryLength);
}

// Runs once: showEvent calls it on each showing, and a second run would overwrite what the user
// has typed.
void CSendCallDlg::Prepare() {
    if (m_bPrepared) {
        return;
    }
    m_bPrepared = true;
    int filter = 0;
    // Filter 0 lists every target. With filter 2, targets of shift 2 and those without a positive
    // shift are listed, while those of shift 1 or 3 are skipped. Signal mode uses filter 1
    // whatever the current shift.
    if (m_bSignalMode) {
        filter = 1;
        m_pShiftHint->hide();
    } else if (m_environment.shiftOperation) {
        filter = m_environment.currentShift;
        std::string hint;
        FormatTo(hint, "(Schicht %d)", filter);
        m_pShiftHint->setText(Q(hint));
        m_pShiftHint->setVisible(filter != 0);
    }
    m_pTarget->clear();
    for (const CCountedObjectPtr<CCallTarget>& target : m_targets.GetSnapshot()) {
        const std::int32_t shift = TextToLong(target->m_shift);
        if (filter != 0 && shift > 0 && shift != filter) {
            continue;
        }
        m_pTarget->addItem(Q(EntryOf(*target, m_targets)));
    }
    m_pTarget->model()->sort(0);
    if (!m_target.empty()) {
        SelectTarget(m_target);
    }
    QComboBoxEntries priorities(*m_pPriority);
    FillPriorityList(priorities, 1);
    SelectListEntry(priorities, m_priority);
    // The saved inputs are used only when neither target nor message was preset; one preset is
    // enough to keep all four saved values out. The saved target is a whole entry, so its name is
    // cut out before the search.
    if (m_target.empty() && m_message.empty()) {
        m_message = m_save.m_message;
        m_target = m_save.m_target;
        m_numeric = m_save.m_numeric;
        m_priority = m_save.m_priority;
        ShowInputs();
        if (!m_target.empty()) {
            SelectTarget(CutAtTab(m_target));
        }
        SelectListEntry(priorities, m_priority);
    } else {
        ShowInputs();
        SelectTarget(CutAtTab(m_target));
    }
    UpdateCounters();
    m_pTarget->setFocus();
    if (m_pTarget->currentIndex() < 0 && m_pTarget->count() > 0) {
        m_pTarget->setCurrentIndex(0);
    }
}

void CSendCallDlg::showEvent(QShowEvent* event) {
    Prepare();
    CSetupDialog::showEvent(event);
}

// The tab belongs to the search text: "Station" must not match the entry of "Station 2". An
// unknown name leaves the selection as it was.
void CSendCallDlg::SelectTarget(const std::string& name) {
    const QString prefix = Q(name) + QLatin1Char('\t');
    for (int row = 0; row < m_pTarget->count(); ++row) {
        if (m_pTarget->itemText(row).startsWith(prefix)) {
            m_pTarget->setCurrentIndex(row);
            return;
        }
    }
}

// Writes the members to the controls, except the target, which SelectTarget handles. The message
// is set only when it differs, as setPlainText resets the cursor and the undo history; toPlainText
// gives LF, so a text with CR LF counts as different.
void CSendCallDlg::ShowInputs() {
    if (m_pMessage->toPlainText().toStdString() != m_message) {
        m_pMessage->setPlainText(Q(m_message));
    }
    m_pNumeric->setText(Q(m_numeric));
    m_pPriority->setEditText(Q(m_priority));
    m_pSendTime->setText(Q(m_sendTime));
}

void CSendCallDlg::TakeInputs() {
    // The edit's line breaks are LF; the text as the system keeps it has CR LF.
    QString message = m_pMessage->toPlainText();
    // CR LF goes to LF first, so that a pair already there does not end up as CR CR LF.
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    m_message = message.toStdString();
    m_target = m_pTarget->currentText().toStdString();
    m_numeric = m_pNumeric->text().toStdString();
    m_priority = m_pPriority->currentText().toStdString();
    m_sendTime = m_pSendTime->text().toStdString();
}

void CSendCallDlg::UpdateCounters() {
    std::string text;
    FormatTo(text, "%d Zeichen", CharacterCount(m_pMessage->toPlainText()));
    m_pMessageCount->setText(Q(text));
    text.clear();
    FormatTo(text, "%d Ziffer(n)", CharacterCount(m_pNumeric->text()));
    m_pNumericCount->setText(Q(text));
}

// Each run of digits becomes one group, with one blank between groups: "Raum 12, Tel. 345" gives
// "12 345". The blank is written only when the next digit comes, so there is none at the start or
// end. Bytes of UTF-8 characters beyond ASCII are never '0' to '9' and count as separators.
std::string CSendCallDlg::DigitsOf(const std::string& message) {
    std::string digits;
    bool afterOther = false;
    for (char c : message) {
        if (c >= '0' && c <= '9') {
            if (afterOther && !digits.empty()) {
                digits += ' ';
            }
            digits += c;
            afterOther = false;
        } else {
            afterOther = true;
        }
    }
    return digits;
}

void CSendCallDlg::OnMessageLeft() {
    if (m_pNumeric->text().isEmpty()) {
        m_pNumeric->setText(Q(DigitsOf(m_pMessage->toPlainText().toStdString())));
    }
}

bool CSendCallDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pMessage && event->type() == QEvent::FocusOut) {
        OnMessageLeft();
    }
    return CSetupDialog::eventFilter(watched, event);
}

void CSendCallDlg::OnStandard() {
    m_pTarget->hidePopup();
    // Without this, ShowInputs below would put old member values over what was typed into the
    // numeric, priority and time fields.
    TakeInputs();
    CSelectMessageDlg pick(m_environment, this, m_services);
    if (pick.exec() == QDialog::Accepted) {
        m_message = pick.GetText();
        ShowInputs();
        UpdateCounters();
    }
}

// The order matters. The inputs are saved before the checks, so a refused attempt is remembered
// too, with its line breaks and the whole target entry; only then is the target cut to its name
// and the message joined to one line. Each refusal returns without the base accept, which keeps
// the dialog open.
void CSendCallDlg::accept() {
    TakeInputs();
    m_save.m_message = m_message;
    m_save.m_target = m_target;
    m_save.m_numeric = m_numeric;
    m_save.m_priority = m_priority;
    m_target = CutAtTab(m_target);
    // In signal mode a name also passes when only the name plus ".1" is known; m_target stays
    // without the suffix. Otherwise both lookups search for the same name.
    const std::string second = m_bSignalMode ? m_target + ".1" : m_target;
    if (m_target.empty() || (m_targets.FindByName(m_target, CTargetList::kByFullName) == nullptr &&
                             m_targets.FindByName(second, CTargetList::kByFullName) == nullptr)) {
        ShowMessage(QStringLiteral("Der Empfänger ist nicht bekannt. Bitte wählen Sie einen "
                                   "gültigen Namen aus der Liste."));
        m_pTarget->setFocus();
        if (isVisible()) {
            m_pTarget->showPopup();
        }
        return;
    }
    // Each line break one space; built anew, since gcc 12 takes an in-place
    // replace for an overlapping copy.
    std::string joined;
    joined.reserve(m_message.size());
    for (std::size_t n = 0; n < m_message.size(); ++n) {
        // A, CR LF, B becomes "A B": the pair is matched at n and its second character skipped. At
        // the last character compare sees one character only, which cannot match.
        if (m_message.compare(n, 2, "\r\n") == 0) {
            joined += ' ';
            ++n;
        } else {
            joined += m_message[n];
        }
    }
    m_message = std::move(joined);
    ShowInputs();
    if (m_message.empty() && m_numeric.empty()) {
        ShowMessage(QStringLiteral("Sie haben keine Nachricht eingegeben. Es können nur "
                                   "Kurzmitteilungen gesendet werden, die eine Nachricht "
                                   "beinhalten."));
        m_pMessage->setFocus();
        return;
    }
    CSetupDialog::accept();
}

CSelectMessageDlg::CSelectMessageDlg(SendCallEnvironment environment, QWidget* parent,
                                     SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_environment(std::move(environment)) {
    setWindowTitle(QStringLiteral("Standardmeldung auswählen"));
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("c1026"));
    // Sorting makes the row differ from the message's place in the array, so Fill stores the
    // number in the item itself.
    m_pList->setSortingEnabled(true);
    m_pRecording = new QLabel(this);
    m_pRecording->setObjectName(QStringLiteral("c1076"));
    m_pRecording->setPixmap(
        QApplication::style()->standardIcon(QStyle::SP_MediaVolume).pixmap(24, 24));
    QDialogButtonBox* buttons = MakeButtons();
    auto* setup = new QPushButton(QStringLiteral("&Einrichten..."), this);
    setup->setObjectName(QStringLiteral("c1028"));
    setup->setEnabled(static_cast<bool>(m_environment.setupStdMessages));
    buttons->addButton(setup, QDialogButtonBox::ActionRole);
    connect(setup, &QPushButton::clicked, this, [this] { OnSetup(); });
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Text:"), this);
    label->setBuddy(m_pList);
    top->addWidget(label);
    top->addStretch();
    top->addWidget(m_pRecording);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_pList);
    layout->addWidget(buttons);
    connect(m_pList, &QListWidget::currentRowChanged, this, [this] { UpdateIcon(); });
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    Fill();
    if (m_pList->count() > 0) {
        m_pList->setCurrentRow(0);
    }
    UpdateIcon();
}

// Rebuilds the list and leaves nothing selected; the constructor then picks the first row, while
// after OnSetup the user has to choose anew.
void CSelectMessageDlg::Fill() {
    m_pList->clear();
    if (m_environment.stdMessages) {
        for (const CStdMessage& message : m_environment.stdMessages()) {
            auto* item = new QListWidgetItem(Q(message.m_text));
            item->setData(Qt::UserRole, static_cast<qulonglong>(message.m_number));
            m_pList->addItem(item);
        }
    }
    m_pList->setCurrentRow(-1);
    UpdateIcon();
}

// isHidden tells the icon's own state; isVisible would be false as long as the dialog itself is
// not on screen.
bool CSelectMessageDlg::IsRecordingShown() const {
    return !m_pRecording->isHidden();
}

void CSelectMessageDlg::UpdateIcon() {
    const QListWidgetItem* item = m_pList->currentItem();
    // The current item need not be selected, so both are tested; a number of 0 hides the icon.
    const bool selected = item != nullptr && m_pList->currentRow() >= 0 && item->isSelected();
    m_pRecording->setVisible(selected && item->data(Qt::UserRole).toULongLong() != 0);
}

void CSelectMessageDlg::OnSetup() {
    if (m_environment.setupStdMessages) {
        m_environment.setupStdMessages();
    }
    Fill();
}

// Without a selected item the text is empty and the dialog still closes as accepted.
void CSelectMessageDlg::accept() {
    const QListWidgetItem* item = m_pList->currentItem();
    m_text = item != nullptr && item->isSelected() ? item->text().toStdString() : std::string();
    CSetupDialog::accept();
}
