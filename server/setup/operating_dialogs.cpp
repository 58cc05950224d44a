/*
 * Builds and drives three modal dialogs: one that reads a shift number, one that turns its
 * controls into a message limit, and one that lists the limits currently held by the engine. The
 * first keeps its result in a member for the caller to fetch after OK, while the second hands its
 * result straight to the engine. The list dialog copies nothing it could edit: a timer rebuilds
 * its rows from the engine's lists, and each row carries only the address of its limit. A removal
 * therefore looks that address up in the live lists again before touching anything, and opening
 * the second dialog from the list ends in another rebuild.
 */
#include "server/setup/operating_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/text.h"
#include "comm/tambrel.h"
#include "platform/ole_date.h"
#include "server/engine/page_engine.h"
#include "server/model/message_limit.h"
#include "server/setup/combo_box_entries.h"

namespace {

// Bounds the list index passed to GetMessageLimitList and must equal the number of names in
// kListNames, which the same index selects.
constexpr int kListCount = 5;
// String 52 and string 53.
constexpr const char* kColumnNames = "Typ;Sperre;Priorität;Wert;Filter";
// The position is the engine's list index, so the order matters. Two names occur twice: lists 1
// and 3 both show "Meldung", lists 2 and 4 both show "Empfänger".
constexpr const char* kListNames = "generell;Meldung;Empfänger;Meldung;Empfänger";
// Runs parallel to kColumnNames; a new column needs an entry in both and a higher bound in the two
// header loops.
constexpr int kColumnWidths[] = {60, 80, 100, 100, 100};
constexpr unsigned kAllDurationUnits = 127;

// Decodes the literal as UTF-8 before splitting, so umlauts survive: index 2 of kColumnNames gives
// "Priorität". An index past the last field gives an empty string, because value() checks the
// range.
QString Field(const char* fields, int index) {
    return QString::fromUtf8(fields).split(QLatin1Char(';')).value(index);
}

} // namespace

// --- CSetShiftDlg --------------------------------------------------------

CSetShiftDlg::CSetShiftDlg(QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pShift(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Schicht einstellen"));
    m_pShift->setObjectName(QStringLiteral("e1007"));
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Schicht:"), this);
    // The buddy makes the label's Alt+S shortcut move the focus to the edit field.
    label->setBuddy(m_pShift);
    row->addWidget(label);
    row->addWidget(m_pShift);
    row->addWidget(new QLabel(QStringLiteral("(0 = Schichtbetrieb aus)"), this));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(MakeButtons(kHelpTopic));
    // Puts the starting 0 into the field as well as the member; it needs m_pShift to exist
    // already. A caller that wants another starting value calls SetShift before exec().
    SetShift(0);
}

// Keeps member and field in step and selects the text, so that the first key typed replaces the
// old number.
void CSetShiftDlg::SetShift(std::uint32_t shift) {
    m_shift = shift;
    m_pShift->setText(QString::number(shift));
    m_pShift->selectAll();
}

void CSetShiftDlg::accept() {
    bool number = false;
    const QString text = m_pShift->text().trimmed();
    const qulonglong value = text.toULongLong(&number, 10);
    // Parsing in 64 bits lets a value just too large be recognised instead of wrapped:
    // "4294967296" parses but exceeds the 32-bit limit. Empty text and "-1" already fail the
    // conversion, and a leading plus is refused separately. Surrounding blanks were trimmed, so "
    // 3 " passes as 3.
    if (!number || text.startsWith(QLatin1Char('+')) ||
        value > std::numeric_limits<std::uint32_t>::max()) {
        ShowMessage(QString::fromUtf8(kNotANumberMessage));
        m_pShift->setFocus();
        m_pShift->selectAll();
        return;
    }
    // Reached only with a valid number; after a refusal or a cancel GetShift() still returns the
    // earlier value.
    m_shift = static_cast<std::uint32_t>(value);
    QDialog::accept();
}

// --- CSetMsgLimitsDlg ----------------------------------------------------

CSetMsgLimitsDlg::CSetMsgLimitsDlg(CPageEngine& engine, QWidget* parent,
                                   SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_engine(engine),
      m_pTargetChoice(new QRadioButton(QString::fromUtf8("&Empfänger:"), this)),
      m_pMessageChoice(new QRadioButton(QStringLiteral("&Meldungstext:"), this)),
      m_pTarget(new QComboBox(this)), m_pMessage(new QLineEdit(this)),
      m_pTime(new QLineEdit(QStringLiteral("+0:01:00"), this)), m_pPriority(new QComboBox(this)),
      m_pFilter(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Meldungssperrre setzen"));
    m_pTargetChoice->setObjectName(QStringLiteral("c1037"));
    m_pMessageChoice->setObjectName(QStringLiteral("c1018"));
    m_pTarget->setObjectName(QStringLiteral("c1022"));
    m_pMessage->setObjectName(QStringLiteral("e1029"));
    m_pTime->setObjectName(QStringLiteral("e1045"));
    m_pPriority->setObjectName(QStringLiteral("c1047"));
    m_pFilter->setObjectName(QStringLiteral("e1101"));
    m_pTarget->setEditable(true);
    // Without NoInsert, pressing Enter in the editable box would add the typed text to the
    // choices.
    m_pTarget->setInsertPolicy(QComboBox::NoInsert);
    m_pPriority->setEditable(true);
    m_pPriority->setInsertPolicy(QComboBox::NoInsert);
    m_pTarget->setMinimumWidth(220);

    auto* kind = new QGroupBox(QStringLiteral("Art"), this);
    auto* kindGrid = new QGridLayout(kind);
    kindGrid->addWidget(m_pTargetChoice, 0, 0);
    kindGrid->addWidget(m_pTarget, 0, 1);
    kindGrid->addWidget(m_pMessageChoice, 1, 0);
    kindGrid->addWidget(m_pMessage, 1, 1);
    auto* parameters = new QGroupBox(QStringLiteral("Parameter"), this);
    auto* form = new QFormLayout(parameters);
    form->addRow(QStringLiteral("&Zeit:"), m_pTime);
    form->addRow(QString::fromUtf8("&Priorität:"), m_pPriority);
    form->addRow(QStringLiteral("&Filter:"), m_pFilter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(kind);
    layout->addWidget(parameters);
    layout->addWidget(MakeButtons());

    // Every target's full name, sorted by the list.
    for (const auto& target : m_engine.GetTargetList().GetSnapshot()) {
        m_pTarget->addItem(QString::fromStdString(target->GetFullName()));
    }
    m_pTarget->model()->sort(0);
    // A combo box makes the first item added to it current, so the choice has to be cleared after
    // filling; otherwise a target nobody picked would be preset.
    m_pTarget->setCurrentIndex(-1);
    m_pTarget->setEditText(QString());
    QComboBoxEntries priorities(*m_pPriority);
    FillPriorityList(priorities, 0x102);
    priorities.SetCurSel(-1);
    SelectListEntry(priorities, "0");
    // When no entry for "0" could be selected, the field starts blank.
    if (priorities.GetCurSel() < 0) {
        m_pPriority->setEditText(QString());
    }
    m_pTargetChoice->setChecked(true);

    // Typing picks the kind the typed field belongs to.
    const auto chooseTarget = [this] { m_pTargetChoice->setChecked(true); };
    // The signals connected here and below fire for user input only, not for setEditText() or
    // setCurrentIndex(), so presetting the fields in code does not switch the kind.
    connect(m_pTarget, &QComboBox::activated, this, chooseTarget);
    connect(m_pTarget->lineEdit(), &QLineEdit::textEdited, this, chooseTarget);
    connect(m_pMessage, &QLineEdit::textEdited, this,
            [this] { m_pMessageChoice->setChecked(true); });
}

CSetMsgLimitsDlg::Barring CSetMsgLimitsDlg::TakeBarring() const {
    Barring barring;
    // The two radio buttons sit in the same group box and exclude each other, so asking one is
    // enough. The kind also decides which field supplies the text; whatever stands in the other
    // field is ignored.
    barring.kind = m_pMessageChoice->isChecked() ? 2 : 3;
    barring.priority = TextToLong(m_pPriority->currentText().toStdString(), 0);
    barring.text = barring.kind == 2 ? m_pMessage->text().toStdString()
                                     : m_pTarget->currentText().toStdString();
    barring.filter = m_pFilter->text().toStdString();
    // One reading of the clock serves both as the base for parsing and as the start of the
    // duration, so time passing between the two steps cannot shorten the result.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    COleDateTime until;
    (void)ParseDateTime(m_pTime->text().toStdString(), until, now);
    // Date values are fractions of a day held in a double, so a difference of one minute may come
    // out as 59.9999 seconds. Rounding yields 60 where a plain cast would cut it to 59.
    const double seconds = std::round((until - now).GetTotalSeconds());
    // Converting a double outside the integer's range is undefined, hence the clamp first: a
    // hundred years, about 3.16 billion seconds, becomes 2147483647. A moment before now gives a
    // negative number.
    barring.seconds = static_cast<std::int32_t>(
        std::clamp(seconds, double(std::numeric_limits<std::int32_t>::min()),
                   double(std::numeric_limits<std::int32_t>::max())));
    return barring;
}

// The controls are read when OK is pressed, so the duration is measured from that moment and not
// from when the dialog opened.
void CSetMsgLimitsDlg::accept() {
    const Barring barring = TakeBarring();
    (void)m_engine.AddMessageLimit(barring.kind, barring.priority, barring.text, barring.filter,
                                   barring.seconds);
    QDialog::accept();
}

// --- CShowMsgLimitsDlg ---------------------------------------------------

CShowMsgLimitsDlg::CShowMsgLimitsDlg(CPageEngine& engine, std::function<bool()> mayChange,
                                     QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_engine(engine),
      m_mayChange(std::move(mayChange)), m_pList(new QTreeWidget(this)),
      m_pRemove(new QPushButton(QStringLiteral("&Entfernen"), this)) {
    setWindowTitle(QStringLiteral("Aktive Meldungssperren"));
    m_pList->setObjectName(QStringLiteral("c1204"));
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (int column = 0; column < 5; ++column) {
        headers << Field(kColumnNames, column);
    }
    m_pList->setHeaderLabels(headers);
    for (int column = 0; column < 5; ++column) {
        m_pList->setColumnWidth(column, kColumnWidths[column]);
    }
    m_pList->setMinimumSize(460, 200);
    m_pRemove->setObjectName(QStringLiteral("c1205"));
    auto* add = new QPushButton(QStringLiteral("&Neu..."), this);
    add->setObjectName(QStringLiteral("c3"));
    auto* close = new QPushButton(QString::fromUtf8("Schließen"), this);
    close->setObjectName(QStringLiteral("IDCANCEL"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_pRemove);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_pList);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_timer, &QTimer::timeout, this, [this] { Fill(); });
    // Fills once directly, since the timer's first tick comes only after kRefreshMs and the list
    // would stay empty until then.
    Fill();
    m_timer.start(kRefreshMs);
}

// Rebuilds the pointer from the number Fill() stored in column 0, or gives null when no row is
// selected. The limit may have been removed since the last fill, so callers may compare the result
// but must not dereference it.
CMessageLimit* CShowMsgLimitsDlg::GetSelectedLimit() const {
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    return reinterpret_cast<CMessageLimit*>(
        selected.front()->data(0, Qt::UserRole).value<quintptr>());
}

void CShowMsgLimitsDlg::Fill() {
    // Compared by identity only: the object may be gone.
    const CMessageLimit* remembered = GetSelectedLimit();
    // Clearing deletes the rows together with their stored addresses, which is why the selection
    // is read beforehand.
    m_pList->clear();
    const std::uint32_t now = TimerStart(0);
    for (int list = 0; list < kListCount; ++list) {
        CMessageLimitList& limits = m_engine.GetMessageLimitList(list);
        for (int index = 0; index < limits.GetCount(); ++index) {
            CMessageLimit* limit = limits.GetAt(index);
            // The signed cast turns a passed deadline into a small negative number instead of a
            // huge one: deadline 5000 at now 7000 gives -2000, hence -2. The division cuts toward
            // zero, so 1999 shows as 1.
            const auto remaining =
                static_cast<std::int32_t>(limit->m_deadline.GetDeadline() - now) / 1000;
            auto* row = new QTreeWidgetItem(m_pList);
            row->setText(0, Field(kListNames, list));
            row->setText(
                1, QString::fromStdString(FormatDurationWords(remaining, kAllDurationUnits, "")));
            row->setText(2, QString::fromStdString(IntToText(limit->m_priority) +
                                                   (limit->m_follow ? "+" : "")));
            row->setText(3, QString::fromStdString(limit->m_key));
            row->setText(4, QString::fromStdString(limit->m_filter));
            row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(limit)));
            // Restores the user's selection after each rebuild. If the remembered limit is no
            // longer in a list, or nothing was selected, no row matches and the selection stays
            // empty.
            if (limit == remembered) {
                row->setSelected(true);
            }
        }
    }
    // Depends on whether the engine holds limits, not on a selected row, so OnRemove() has to cope
    // with an empty selection.
    m_pRemove->setEnabled(m_engine.GetMessageLimitCount() > 0);
}

void CShowMsgLimitsDlg::OnRemove() {
    // An empty callback means that no permission is asked for and the change is allowed.
    if (m_mayChange && !m_mayChange()) {
        return;
    }
    // Read after the permission check, because a prompt may keep the event loop running and the
    // timer may rebuild the rows meanwhile.
    const CMessageLimit* selected = GetSelectedLimit();
    for (int list = 0; selected != nullptr && list < kListCount; ++list) {
        CMessageLimitList& limits = m_engine.GetMessageLimitList(list);
        for (int index = 0; index < limits.GetCount(); ++index) {
            if (limits.GetAt(index) == selected) {
                // Goes through the list's own pointer, which is known to be alive, rather than the
                // one remembered by the row. Nothing is erased inside the loops, so counts and
                // indexes hold; removal is left to the call after them.
                limits.GetAt(index)->m_deadline.Stop();
            }
        }
    }
    m_engine.RemoveExpiredMessageLimits();
    Fill();
}

void CShowMsgLimitsDlg::OnNew() {
    if (m_mayChange && !m_mayChange()) {
        return;
    }
    // The refresh timer keeps ticking while this nested dialog runs, so the list behind it stays
    // current. The fill afterwards shows a new limit at once instead of at the next tick.
    CSetMsgLimitsDlg dialog(m_engine, this, m_services);
    (void)dialog.exec();
    Fill();
}
