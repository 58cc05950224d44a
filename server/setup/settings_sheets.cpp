/*
 * Builds the tabbed settings sheets for message limits and message handling, and the plain remote
 * control dialog, on top of CSetupDialog. A page works on its own copy of the values: the caller
 * fills it after construction, OnSetActive loads it into the widgets the first time the page
 * opens, and OnKillActive copies the widgets back when the page is left. CSetupSheet drives this
 * through the Page callbacks: exec opens the first page, a tab change closes the old page before
 * opening the new one, and accept closes the page still showing. Values must therefore be set
 * before exec and read after an accepted run. The remote control dialog has no pages; it loads its
 * fields at each exec and writes its members back in accept, once the input has passed its check.
 */
#include "server/setup/settings_sheets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "base/regexp.h"
#include "base/text.h"
#include "server/app/ui_texts.h"
#include "server/setup/combo_box_entries.h"
#include "server/setup/operating_dialogs.h"

namespace {

// Strings 23312 to 23328: the interval box's entries.
constexpr unsigned kFirstIntervalText = 23312;
// The range includes both ends, so the box gets 23328 - 23312 + 1 = 17 entries.
constexpr unsigned kLastIntervalText = 23328;

// The dialogs' texts in the current language (the German text is the key).
QString Tr(const char* german) {
    // The pages and the remote control dialog share this one translation context. A text changed
    // here no longer finds its translation, and Qt then shows the German source text.
    return QCoreApplication::translate("CSetupSheet", german);
}

// The priority box's positions: codes -1 and -2, then 1 to 8.
constexpr int kPriorityOfEntry[] = {-1, -2, 1, 2, 3, 4, 5, 6, 7, 8};

// Converts from UTF-8; toStdString on the way back gives UTF-8 again, so umlauts survive the round
// trip through a field.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The first entry that begins with the text, when its leading number is the
// text's; -1 otherwise.
int FindEntry(const QComboBox& box, const std::string& text) {
    for (int i = 0; i < box.count(); ++i) {
        const std::string entry = box.itemText(i).toStdString();
        // An empty text passes this prefix test on the first entry, so the number comparison below
        // decides that case as well.
        if (entry.compare(0, text.size(), text) == 0) {
            // The first prefix hit settles the result and later entries are not tried. The number
            // test keeps "30" from selecting an entry that begins with "300": the prefix fits, but
            // 300 is not 30, so the result is -1 and the caller shows the stored text as it is.
            return TextToLong(entry, 10) == TextToLong(text, 10) ? i : -1;
        }
    }
    return -1;
}

} // namespace

// Loads the texts again at each call, in the order of their ids, which is also the order of the
// box's entries.
std::vector<std::string> GetLimitIntervalEntries() {
    std::vector<std::string> entries;
    for (unsigned id = kFirstIntervalText; id <= kLastIntervalText; ++id) {
        entries.push_back(LoadUiText(id));
    }
    return entries;
}

// --- CPropPgLimit ----------------------------------------------------------

CPropPgLimit::CPropPgLimit(const QString& checkText, bool withFilter, QWidget* parent)
    : QWidget(parent), m_pActive(new QCheckBox(checkText, this)), m_pInterval(new QComboBox(this)),
      m_pPriority(new QComboBox(this)) {
    m_pActive->setObjectName(QStringLiteral("c1096"));
    m_pInterval->setObjectName(QStringLiteral("c1052"));
    m_pInterval->setEditable(true);
    m_pInterval->setInsertPolicy(QComboBox::NoInsert);
    m_pPriority->setObjectName(QStringLiteral("c1080"));
    m_pPriority->setEditable(true);
    // Typed text must not become an entry: the position in this box stands for a priority code,
    // and an inserted line would have none or would shift the others.
    m_pPriority->setInsertPolicy(QComboBox::NoInsert);
    auto* form = new QFormLayout;
    auto* interval = new QLabel(Tr("&Intervall (sec):"), this);
    interval->setBuddy(m_pInterval);
    form->addRow(interval, m_pInterval);
    auto* priority = new QLabel(Tr("mit &Priorität kleiner:"), this);
    priority->setBuddy(m_pPriority);
    form->addRow(priority, m_pPriority);
    // Without a filter both filter widgets stay null, which is why the load and store steps test
    // m_pFilter first.
    if (withFilter) {
        m_pFilter = new QLineEdit(this);
        m_pFilter->setObjectName(QStringLiteral("c1101"));
        m_pFilterValid = new QCheckBox(Tr("gültig"), this);
        m_pFilterValid->setObjectName(QStringLiteral("c1102"));
        // The mark shows the result of the syntax check and is not for the user to set.
        m_pFilterValid->setEnabled(false);
        auto* row = new QHBoxLayout;
        row->addWidget(m_pFilter, 1);
        row->addWidget(m_pFilterValid);
        auto* filter = new QLabel(Tr("&Filter verwenden:"), this);
        filter->setBuddy(m_pFilter);
        form->addRow(filter, row);
        connect(m_pFilter, &QLineEdit::textChanged, this, [this] { UpdateFilterValid(); });
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pActive);
    layout->addLayout(form);
    layout->addStretch(1);
}

// Loads the values once. On later visits the widgets still hold what the user left there, so
// loading again is neither needed nor done; values set after the first opening do not reach the
// page.
void CPropPgLimit::OnSetActive() {
    if (m_bOpened) {
        return;
    }
    m_bOpened = true;
    m_pActive->setChecked(m_values.active);
    m_pPriority->setEditText(Q(m_values.priority));
    m_pInterval->clear();
    for (const std::string& entry : GetLimitIntervalEntries()) {
        m_pInterval->addItem(Q(entry));
    }
    const int interval = FindEntry(*m_pInterval, m_values.interval);
    // Filling an empty box makes its first entry current, so the index is set even when it is -1.
    // That also empties the edit field, hence the stored text is put in afterwards.
    m_pInterval->setCurrentIndex(interval);
    if (interval < 0) {
        m_pInterval->setEditText(Q(m_values.interval));
    }
    m_pPriority->clear();
    for (const std::string& text : m_priorityTexts) {
        m_pPriority->addItem(Q(text));
    }
    // Each entry stands for its position's priority: the texts need not begin
    // with the number ("Alle").
    int priority = -1;
    const std::int32_t value = TextToLong(m_values.priority, 10);
    // Bounded by the table as well as by the box, since the number of priority texts comes from
    // the caller and may differ from the ten codes.
    for (int i = 0; i < m_pPriority->count() && i < static_cast<int>(std::size(kPriorityOfEntry));
         ++i) {
        // A stored "3" is found at position 4 (-1, -2, 1, 2, 3). A stored "0" matches no code, so
        // the index stays -1 and the text itself is shown.
        if (kPriorityOfEntry[i] == value) {
            priority = i;
            break;
        }
    }
    m_pPriority->setCurrentIndex(priority);
    if (priority < 0) {
        m_pPriority->setEditText(Q(m_values.priority));
    }
    if (m_pFilter != nullptr) {
        m_pFilter->setText(Q(m_values.filter));
        // Called directly because setText sends no textChanged when the text stays the same, as
        // with an empty stored filter in a new field.
        UpdateFilterValid();
    }
}

// Copies the widgets back each time the page is left. A page that was never opened has empty
// widgets, so it returns early and keeps the values it was given.
void CPropPgLimit::OnKillActive() {
    if (!m_bOpened) {
        return;
    }
    m_values.active = m_pActive->isChecked();
    // Stores the whole visible text, not just the number; FindEntry finds a chosen entry again by
    // that same text.
    m_values.interval = m_pInterval->currentText().toStdString();
    const int index = m_pPriority->currentIndex();
    // The index can still point at the last chosen entry while the user has typed something else,
    // so the text is compared too. Position 4 with its text unchanged is stored as "3"; typed text
    // that differs is stored as typed.
    if (index >= 0 && index < static_cast<int>(std::size(kPriorityOfEntry)) &&
        m_pPriority->currentText() == m_pPriority->itemText(index)) {
        m_values.priority = std::to_string(kPriorityOfEntry[index]);
    } else {
        m_values.priority = m_pPriority->currentText().toStdString();
    }
    if (m_pFilter != nullptr) {
        m_values.filter = m_pFilter->text().toStdString();
        m_values.filterValid = m_pFilterValid->isChecked();
    }
}

// Needs the filter widgets, so it is called only where they exist. OnKillActive later reads the
// flag to store from this check mark.
void CPropPgLimit::UpdateFilterValid() {
    // Display only: an invalid filter is stored all the same.
    m_pFilterValid->setChecked(CRegExp(m_pFilter->text().toStdString()).IsValid());
}

CPropPgLimitGeneral::CPropPgLimitGeneral(QWidget* parent)
    : CPropPgLimit(Tr("&Generelle Begrenzung aktivieren"), false, parent) {}

// The one limit page with a filter row; the general and target pages differ from each other only
// in the text of their check box.
CPropPgLimitMessage::CPropPgLimitMessage(QWidget* parent)
    : CPropPgLimit(Tr("Begrenzung pro &Meldung aktivieren"), true, parent) {}

CPropPgLimitTarget::CPropPgLimitTarget(QWidget* parent)
    : CPropPgLimit(Tr("Begrenzung pro &Empfänger aktivieren"), false, parent) {}

// --- CSetupSheet ------------------------------------------------------------

CSetupSheet::CSetupSheet(const QString& caption, QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pTabs(new QTabWidget(this)) {
    setWindowTitle(caption);
    // Placed above the other windows, as the setup sheets are.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// The tab and its Page are appended together, so a tab index is also the index into m_pages. Pages
// must be added through here to keep the two in step.
void CSetupSheet::AddPage(const QString& title, Page page) {
    m_pTabs->addTab(page.widget, title);
    m_pages.push_back(std::move(page));
}

// Comes last in a derived constructor, after the AddPage calls: it connects the tab signal and
// takes the current tab as the start page.
void CSetupSheet::FinishLayout() {
    QDialogButtonBox* buttons = MakeButtons();
    QPushButton* help = buttons->addButton(Tr("&Hilfe"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("c1167"));
    connect(help, &QPushButton::clicked, this, [this] {
        const int index = m_pTabs->currentIndex();
        // Help follows the page showing at the time of the click. With no help callback or no page
        // the button does nothing.
        if (m_services.showHelp && index >= 0 && index < static_cast<int>(m_pages.size())) {
            m_services.showHelp(m_pages[static_cast<std::size_t>(index)].helpTopic);
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs);
    layout->addWidget(buttons);
    // Connected after the pages are in, because adding the first tab already sends currentChanged.
    // Connected earlier, that page would load its widgets before the caller has set the values,
    // and would not load them again.
    connect(m_pTabs, &QTabWidget::currentChanged, this,
            [this](int index) { OnPageChanged(index); });
    // The first page opens at the run, once the caller filled the values.
    m_current = m_pTabs->currentIndex();
}

// Going from tab 0 to tab 2 stores page 0, then loads page 2; page 1 is not touched. The old page
// is known only from m_current, since the signal carries just the new index, so m_current must
// change between the two steps.
void CSetupSheet::OnPageChanged(int index) {
    if (m_current >= 0 && m_current < static_cast<int>(m_pages.size())) {
        m_pages[static_cast<std::size_t>(m_current)].killActive();
    }
    m_current = index;
    if (index >= 0 && index < static_cast<int>(m_pages.size())) {
        m_pages[static_cast<std::size_t>(index)].setActive();
    }
}

int CSetupSheet::exec() {
    // The first page opens with the values filled after construction.
    if (m_current >= 0) {
        // The start tab is already current, so no currentChanged comes for it and it has to be
        // opened by hand.
        m_pages[static_cast<std::size_t>(m_current)].setActive();
    }
    return CSetupDialog::exec();
}

// Pages left earlier have stored their widgets on the tab change; only the one still showing is
// missing. Those earlier values are changed even if the sheet is then cancelled, so the caller has
// to look at the result of exec before using them.
void CSetupSheet::accept() {
    if (m_current >= 0 && m_current < static_cast<int>(m_pages.size())) {
        m_pages[static_cast<std::size_t>(m_current)].killActive();
    }
    CSetupDialog::accept();
}

// --- CMsgLimitSetupPropDlg --------------------------------------------------

CMsgLimitSetupPropDlg::CMsgLimitSetupPropDlg(std::vector<std::string> priorityTexts,
                                             QWidget* parent, SetupDialogServices services)
    : CSetupSheet(Tr("Meldungsschauer"), parent, std::move(services)),
      m_pGeneral(new CPropPgLimitGeneral(this)), m_pMessage(new CPropPgLimitMessage(this)),
      m_pTarget(new CPropPgLimitTarget(this)) {
    // The lambda's reference to priorityTexts is used only during construction, while the
    // callbacks kept in the Page capture the page pointer by value. The pages are children of the
    // sheet and so live as long as the callbacks.
    const auto add = [this, &priorityTexts](CPropPgLimit* page, const char* title) {
        // Has to come before the page first opens, because the priority box is filled at that
        // moment only.
        page->SetPriorityTexts(priorityTexts);
        AddPage(Tr(title), Page{page, [page] { page->OnSetActive(); },
                                [page] { page->OnKillActive(); }, kHelpTopic});
    };
    add(m_pGeneral, "Generell");
    add(m_pMessage, "Meldungen");
    add(m_pTarget, "Empfänger");
    // The pages open when shown: the values are filled after construction.
    FinishLayout();
}

// --- CPropPgGenMsgHandling, CPropPgUseValidityPeriod, CMessagesPropDlg ------

CPropPgGenMsgHandling::CPropPgGenMsgHandling(QWidget* parent)
    : QWidget(parent), m_pScript(new QRadioButton(Tr("&Skript"), this)),
      m_pRegExp(new QRadioButton(Tr("&Regulärer Ausdruck"), this)),
      m_pExpression(new QLineEdit(this)), m_pDiscard(new QLineEdit(this)) {
    m_pScript->setObjectName(QStringLiteral("c1137"));
    m_pRegExp->setObjectName(QStringLiteral("c1138"));
    m_pExpression->setObjectName(QStringLiteral("c1136"));
    m_pDiscard->setObjectName(QStringLiteral("c1139"));
    auto* handling = new QGroupBox(Tr("Verarbeitung"), this);
    auto* radios = new QHBoxLayout;
    radios->addWidget(m_pScript);
    radios->addWidget(m_pRegExp);
    radios->addStretch(1);
    auto* expression = new QFormLayout;
    auto* label = new QLabel(Tr("&Ausdruck:"), handling);
    label->setBuddy(m_pExpression);
    expression->addRow(label, m_pExpression);
    auto* handlingLayout = new QVBoxLayout(handling);
    // Adding the layout moves both radio buttons into the group box. Auto-exclusiveness works
    // among siblings, so they need this common parent.
    handlingLayout->addLayout(radios);
    handlingLayout->addLayout(expression);
    auto* discard = new QGroupBox(Tr("Verwerfen"), this);
    auto* discardLayout = new QFormLayout(discard);
    auto* discardLabel = new QLabel(Tr("A&usdruck:"), discard);
    discardLabel->setBuddy(m_pDiscard);
    discardLayout->addRow(discardLabel, m_pDiscard);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(handling);
    layout->addWidget(discard);
    layout->addStretch(1);
}

void CPropPgGenMsgHandling::OnSetActive() {
    if (m_bOpened) {
        return;
    }
    m_bOpened = true;
    // A kind other than 0 or 1 shows neither: both unchecked needs the
    // group's exclusiveness off for a moment.
    m_pScript->setAutoExclusive(false);
    m_pRegExp->setAutoExclusive(false);
    m_pScript->setChecked(m_values.kind == 0);
    m_pRegExp->setChecked(m_values.kind == 1);
    // From here on a click selects one of the two, and the user can no longer return to neither.
    m_pScript->setAutoExclusive(true);
    m_pRegExp->setAutoExclusive(true);
    m_pExpression->setText(Q(m_values.expression));
    m_pDiscard->setText(Q(m_values.discard));
}

void CPropPgGenMsgHandling::OnKillActive() {
    if (!m_bOpened) {
        return;
    }
    if (m_pScript->isChecked()) {
        m_values.kind = 0;
    } else if (m_pRegExp->isChecked()) {
        m_values.kind = 1;
    } else {
        // Neither button is checked when an unknown kind was loaded and the user chose none. The
        // original number is not kept: a 7 comes back as -1.
        m_values.kind = -1;
    }
    // Stored as typed: the syntax is not checked here.
    m_values.expression = m_pExpression->text().toStdString();
    m_values.discard = m_pDiscard->text().toStdString();
}

CPropPgUseValidityPeriod::CPropPgUseValidityPeriod(QWidget* parent)
    : QWidget(parent),
      m_pCheck(new QCheckBox(Tr("Die &Gültigkeit der Meldungen begrenzen"), this)) {
    m_pCheck->setObjectName(QStringLiteral("c1113"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pCheck);
    auto* text = new QLabel(Tr("Die Gültigkeit der Meldung wird auf die Quittierungszeit begrenzt. "
                               "Dies gilt auch für Meldungen die nicht quittierpflichtig sind. "),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(
        new QLabel(Tr("(Diese Einstellung ist nicht für alle Dienste anwendbar)"), this));
    layout->addStretch(1);
}

void CPropPgUseValidityPeriod::OnSetActive() {
    if (m_bOpened) {
        return;
    }
    m_bOpened = true;
    m_pCheck->setChecked(m_bUseValidity);
}

// Follows the other pages: without an opening the check box was never loaded, and reading it would
// overwrite the given value with unchecked.
void CPropPgUseValidityPeriod::OnKillActive() {
    if (m_bOpened) {
        m_bUseValidity = m_pCheck->isChecked();
    }
}

CMessagesPropDlg::CMessagesPropDlg(QWidget* parent, SetupDialogServices services)
    : CSetupSheet(Tr("Meldungsbehandlung"), parent, std::move(services)),
      m_pHandling(new CPropPgGenMsgHandling(this)),
      m_pValidity(new CPropPgUseValidityPeriod(this)) {
    // The two pages carry different help topics, so the sheet's help button changes its target
    // with the tab.
    AddPage(Tr("Vorverarbeitung"), Page{m_pHandling, [this] { m_pHandling->OnSetActive(); },
                                        [this] { m_pHandling->OnKillActive(); }, kHandlingTopic});
    AddPage(Tr("Gültigkeit"), Page{m_pValidity, [this] { m_pValidity->OnSetActive(); },
                                   [this] { m_pValidity->OnKillActive(); }, kValidityTopic});
    FinishLayout();
}

// --- CRemoteControlSetupDlg -------------------------------------------------

CRemoteControlSetupDlg::CRemoteControlSetupDlg(QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pPassword(new QLineEdit(this)),
      m_pTarget(new QComboBox(this)), m_pImpulse(new QLineEdit(this)) {
    setWindowTitle(Tr("Fernwirkeinstellungen"));
    m_pPassword->setObjectName(QStringLiteral("c1095"));
    // Shows nothing at all while typing, not even the length of the password.
    m_pPassword->setEchoMode(QLineEdit::NoEcho);
    m_pTarget->setObjectName(QStringLiteral("c1120"));
    m_pTarget->setEditable(true);
    m_pTarget->setInsertPolicy(QComboBox::NoInsert);
    m_pImpulse->setObjectName(QStringLiteral("c1011"));

    auto* authorisation = new QGroupBox(Tr("Autorisierung"), this);
    auto* authorisationLayout = new QFormLayout(authorisation);
    auto* password = new QLabel(Tr("&Passwort:"), authorisation);
    password->setBuddy(m_pPassword);
    authorisationLayout->addRow(password, m_pPassword);
    authorisationLayout->addRow(
        new QLabel(Tr("(Ohne Passwort ist die Fernwirkfunktion gesperrt)"), authorisation));
    auto* errors = new QGroupBox(Tr("Fernwirkfehler weiterleiten an"), this);
    auto* errorsLayout = new QFormLayout(errors);
    auto* target = new QLabel(Tr("&Empfänger:"), errors);
    target->setBuddy(m_pTarget);
    errorsLayout->addRow(target, m_pTarget);
    errorsLayout->addRow(new QLabel(Tr("(Ohne Angabe nur im Logbuch protokolliert)"), errors));
    auto* outputs = new QGroupBox(Tr("Digitale Ausgänge"), this);
    auto* outputsLayout = new QFormLayout(outputs);
    auto* impulse = new QLabel(Tr("Standard &Impulsdauer (sec):"), outputs);
    impulse->setBuddy(m_pImpulse);
    outputsLayout->addRow(impulse, m_pImpulse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(authorisation);
    layout->addWidget(errors);
    layout->addWidget(outputs);
    layout->addWidget(MakeButtons(kHelpTopic));
    // textEdited comes from user input only, not from the clear in OnInitDialog. The flag thus
    // tells an untouched empty field from one the user typed in and emptied again.
    connect(m_pPassword, &QLineEdit::textEdited, this, [this] { m_bPasswordChanged = true; });
}

// Takes effect at the next exec, where OnInitDialog picks the hint.
void CRemoteControlSetupDlg::SetPasswordStored(bool stored) {
    m_bPasswordStored = stored;
}

void CRemoteControlSetupDlg::OnInitDialog() {
    // The stored password is never put into the field; a hint tells that
    // one exists.
    m_pPassword->clear();
    m_pPassword->setPlaceholderText(m_bPasswordStored ? Tr("(gespeichert)") : QString());
    m_bPasswordChanged = false;
    m_pTarget->clear();
    // Sorts a copy, so m_targetNames keeps the caller's order.
    std::vector<std::string> names = m_targetNames;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        m_pTarget->addItem(Q(name));
    }
    // The first added name has become current; without this an empty error target would show that
    // name.
    m_pTarget->setCurrentIndex(-1);
    m_pTarget->setEditText(Q(m_errorTarget));
    // Every name starts with the empty string, so an empty target would select the first one.
    if (!m_errorTarget.empty()) {
        for (int i = 0; i < m_pTarget->count(); ++i) {
            // The sort puts an exact name ahead of longer ones that begin with it: for "Anna" the
            // list has "Anna" before "Annabell", and the loop stops at the first. A target that
            // matches no name stays as edited text.
            if (m_pTarget->itemText(i).startsWith(Q(m_errorTarget))) {
                m_pTarget->setCurrentIndex(i);
                break;
            }
        }
    }
    m_pImpulse->setText(QString::number(m_impulseLength));
}

// Unlike the sheets, this dialog fills its fields from the members at every run, so input from a
// cancelled run is gone the next time.
int CRemoteControlSetupDlg::exec() {
    OnInitDialog();
    return CSetupDialog::exec();
}

// The impulse length is checked before any member is written, so a refused input leaves all
// members as they were and the dialog open.
void CRemoteControlSetupDlg::accept() {
    bool number = false;
    const QString text = m_pImpulse->text().trimmed();
    // Parsed in 64 bits so that a number just past the 32-bit limit is still read and then
    // refused: 4294967295 passes, 4294967296 does not. An empty field fails the parse, 0 is
    // accepted.
    const qulonglong value = text.toULongLong(&number, 10);
    // The parser takes a leading plus sign, so it is refused separately.
    if (!number || text.startsWith(QLatin1Char('+')) ||
        value > std::numeric_limits<std::uint32_t>::max()) {
        ShowMessage(QString::fromUtf8(CSetShiftDlg::kNotANumberMessage));
        m_pImpulse->setFocus();
        m_pImpulse->selectAll();
        return;
    }
    m_impulseLength = static_cast<std::uint32_t>(value);
    m_errorTarget = m_pTarget->currentText().toStdString();
    // Also taken when the field was not touched, and then empty. Only together with
    // m_bPasswordChanged does an empty text mean that the user wants no password.
    m_newPassword = m_pPassword->text().toStdString();
    CSetupDialog::accept();
}
