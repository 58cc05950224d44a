/*
 * Edits the signals that trigger calls or acknowledgements, through a sorted list dialog and an
 * editor for one signal. The list dialog works directly on the CSignalList it is given, and each
 * tree line carries a bare pointer to its signal. For a new or changed signal it runs the editor,
 * whose values travel from Preset through the controls and accept to TakeInto, which is called
 * only after OK. Around the dialogs, CopySignalList makes the working copy, and
 * TakeOverSignalStates later carries the evaluation state over to copies whose trigger is
 * unchanged.
 */
#include "server/setup/signal_dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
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

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"
#include "server/app/configuration.h"

namespace {

constexpr const char* kEditorContext = "CEditSignalDlg";
constexpr const char* kListContext = "CSetupDigInDlg";

// The German text is itself the lookup key, and Qt returns it as it is when no translation is
// loaded. Changing a text here therefore also detaches it from its translations.
QString Tr(const char* context, const char* german) {
    return QCoreApplication::translate(context, german);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// Refuses the empty text, signs and blanks, so a part such as "-3" never reaches the number
// conversion.
bool IsDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The buttons of the setup dialogs are German in the shared base; the
// dialogs here take the loaded language's texts for them.
void TranslateButtons(QDialogButtonBox& dialog, const char* context) {
    // Each button is looked up on its own, since not every dialog has all three: the editor's row
    // is made without a help topic and has no "c1167".
    if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("IDOK"))) {
        ok->setText(Tr(context, "OK"));
    }
    if (auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("IDCANCEL"))) {
        cancel->setText(Tr(context, "Abbrechen"));
    }
    if (auto* help = dialog.findChild<QPushButton*>(QStringLiteral("c1167"))) {
        help->setText(Tr(context, "&Hilfe"));
    }
}

// The list box is sorted by the whole line, as the line reads.
class SignalLine final : public QTreeWidgetItem {
public:
    // Splits the line at its first tab: what stands before it goes to column 0, the rest to column
    // 1 with further tabs turned into spaces. "5<tab>Tor<tab>auf" shows as "5" and "Tor auf".
    // Without a tab the whole line stands in column 0.
    SignalLine(CSignal& signal, const QString& line) : m_line(line) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        setText(0, tab < 0 ? line : line.left(tab));
        if (tab >= 0) {
            setText(1, line.mid(tab + 1).replace(QLatin1Char('\t'), QLatin1Char(' ')));
        }
        // Only the address is stored, without a reference of its own, so the signal has to stay in
        // the list for as long as its line exists.
        setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&signal)));
    }
    // Compares as text and not as numbers: a line beginning with "10" comes before one beginning
    // with "2". The cast relies on the tree holding nothing but SignalLine items, so add lines
    // through AddLine only.
    bool operator<(const QTreeWidgetItem& other) const override {
        return m_line.compare(static_cast<const SignalLine&>(other).m_line, Qt::CaseInsensitive) <
               0;
    }
    [[nodiscard]] CSignal* Signal() const {
        return reinterpret_cast<CSignal*>(data(0, Qt::UserRole).value<quintptr>());
    }

private:
    QString m_line;
};

} // namespace

// Inputs count from 0, the shown numbers from 1. Input 9998 gives "9999", input 9999 gives n =
// 10000 and so "1.0", and input 20002 gives "2.3". Input -1 gives "0".
std::string SignalInputToText(std::int32_t input) {
    // Widened before the addition, because the largest 32-bit input plus 1 would overflow.
    const std::int64_t n = static_cast<std::int64_t>(input) + 1;
    if (n > 9999) {
        return std::to_string(n / 10000) + "." + std::to_string(n % 10000);
    }
    return std::to_string(n);
}

// The reverse of SignalInputToText: "2.3" gives 2 * 10000 + 3 - 1 = 20002 and "1.0" gives 9999. It
// does not report bad text, so accept asks IsDigitalInputText first when the signal is a digital
// input.
std::int32_t SignalInputFromText(const std::string& text) {
    if (text.find('.') == std::string::npos) {
        return text.empty() ? -1 : TextToLong(text, 10) - 1;
    }
    std::vector<std::string> parts;
    if (SplitText(text, parts, '.') != 2) {
        return 0;
    }
    return TextToLong(parts[0], 10) * 10000 + TextToLong(parts[1], 10) - 1;
}

bool IsDigitalInputText(const std::string& text) {
    std::vector<std::string> parts;
    (void)SplitText(text, parts, '.');
    // More than one dot is refused here, and so is any part that is not made of digits alone.
    if (parts.empty() || parts.size() > 2 || !std::all_of(parts.begin(), parts.end(), IsDecimal)) {
        return false;
    }
    // Past 32 bits the number names no input.
    for (const std::string& part : parts) {
        if (part.size() > 9) {
            return false;
        }
    }
    // The form alone is not enough: "0" and "0.0" are well formed but both give -1. "0.5" gives 4
    // and is accepted.
    return SignalInputFromText(text) >= 0;
}

// With length 20, a name of 25 characters becomes its first 20 and "...", 23 in all. Cutting that
// result again gives the same text, so a name does not shrink each time its signal is edited.
std::string CutSignalName(const std::string& name, int length) {
    // Counted in UTF-32, so the cut cannot fall inside an umlaut's bytes or between two
    // surrogates.
    const std::u32string characters = QString::fromStdString(name).toStdU32String();
    if (characters.size() <= static_cast<std::size_t>(length)) {
        return name;
    }
    return S(QString::fromStdU32String(characters.substr(0, static_cast<std::size_t>(length)))) +
           "...";
}

// Invalid signals are left out, so positions in the copy can differ from those in `list`. Use
// `origins` and not the index to pair a copy with its original. Pairs are appended; what the
// vector already held stays.
CSignalList CopySignalList(const CSignalList& list, std::vector<SignalOrigin>* origins) {
    CSignalList copy;
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        CSignal* signal = list.GetAt(i);
        if (!IsValidSignal(signal)) {
            continue;
        }
        auto* twin = new CSignal(*signal);
        // An evaluation that may be running belongs to the original; none is running on the copy.
        twin->m_bEvaluating = false;
        if (origins != nullptr) {
            origins->push_back({twin, signal});
        }
        copy.Append(twin); // the list takes the creator's reference
    }
    return copy;
}

// OnChange resets a signal's state even when only its name or receiver was edited. For such a
// signal this puts the original's state back, while a copy moved to another input keeps its reset
// state. Signals added in the dialog have no pair and are not touched.
void TakeOverSignalStates(const std::vector<SignalOrigin>& origins) {
    for (const SignalOrigin& origin : origins) {
        CSignal* copy = origin.copy.Get();
        const CSignal* original = origin.original.Get();
        if (copy == nullptr || original == nullptr) {
            // A pair lacking either side has nothing to compare or to take over.
            continue;
        }
        if (copy->m_nKind == original->m_nKind && copy->m_nInput == original->m_nInput &&
            copy->m_bInverted == original->m_bInverted &&
            copy->m_sExpression == original->m_sExpression &&
            copy->m_bOnChange == original->m_bOnChange &&
            copy->m_sRemoteControlCode == original->m_sRemoteControlCode) {
            copy->m_nLastLevel = original->m_nLastLevel;
            copy->m_nRepeatCount = original->m_nRepeatCount;
            copy->m_sLastValue = original->m_sLastValue;
        }
    }
}

// Builds a second list without the signal and puts it in place of the first: from A, B, C without
// B come A and C. The search compares addresses only, and every entry with that address is
// dropped. Entries that are null or refuse a new reference are dropped as well.
bool RemoveSignal(CSignalList& list, const CSignal* signal) {
    CSignalList kept;
    bool found = false;
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        CSignal* entry = list.GetAt(i);
        if (entry == signal) {
            found = true;
            continue;
        }
        // Append takes over a reference, and the old list still holds its own, so each kept entry
        // needs one more before it can stand in both.
        if (entry != nullptr && entry->AddRef()) {
            kept.Append(entry);
        }
    }
    list = std::move(kept);
    return found;
}

// --- CEditSignalDlg ---

CEditSignalDlg::CEditSignalDlg(SignalEditorContext context, QWidget* parent,
                               SetupDialogServices services)
    : CSetupDialog(parent, services), m_context(std::move(context)) {
    // `context.targets` must be set, as the constructor dereferences it for the send dialog below.
    // `services` is copied into the base and not moved, because the send dialog gets it too.
    setWindowTitle(Tr(kEditorContext, "Automatisches Signal einrichten"));

    const auto edit = [this](const char* id) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::fromLatin1(id));
        return line;
    };
    const auto radio = [this](const char* id, const char* text) {
        auto* button = new QRadioButton(Tr(kEditorContext, text), this);
        button->setObjectName(QString::fromLatin1(id));
        // `clicked` comes from the user's choice and not from setChecked, so code that checks a
        // button itself has to call UpdateEnabling afterwards, as OnInitDialog does.
        connect(button, &QRadioButton::clicked, this, [this] { UpdateEnabling(); });
        return button;
    };

    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = new QLabel(Tr(kEditorContext, "&Bezeichnung:"), this);
    m_pName = edit("c1012");
    nameLabel->setBuddy(m_pName);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_pName, 1);
    layout->addLayout(nameRow);

    auto* kindBox = new QGroupBox(Tr(kEditorContext, "&Art:"), this);
    auto* kindGrid = new QGridLayout(kindBox);
    m_pKinds[0] = radio("c1137", "&Digitaler Eingang");
    m_pKinds[1] = radio("c1138", "Überwachungs&ausdruck");
    m_pKinds[2] = radio("c1139", "Fernwirk&code");
    m_pNumberLabel = new QLabel(Tr(kEditorContext, "&Nummer:"), this);
    m_pNumberLabel->setObjectName(QStringLiteral("c1140"));
    m_pNumber = edit("c1013");
    m_pNumberLabel->setBuddy(m_pNumber);
    m_pInverted = new QCheckBox(Tr(kEditorContext, "&Invertiert"), this);
    m_pInverted->setObjectName(QStringLiteral("c1058"));
    // Created without a text: UpdateEnabling names it after the chosen kind.
    m_pTextLabel = new QLabel(this);
    m_pTextLabel->setObjectName(QStringLiteral("c1141"));
    m_pText = edit("c1014");
    m_pTextLabel->setBuddy(m_pText);
    m_pEdit = new QPushButton(QStringLiteral("..."), this);
    m_pEdit->setObjectName(QStringLiteral("c1029"));
    // An auto-default button would become the default one on getting the focus, and Enter would
    // then no longer mean OK.
    m_pEdit->setAutoDefault(false);
    m_pOnChange = new QCheckBox(Tr(kEditorContext, "&Bei Wertänderung"), this);
    m_pOnChange->setObjectName(QStringLiteral("c1180"));
    // Adding a button to the grid makes the group box its parent. Radio buttons exclude each other
    // within one parent, so the three kinds and the two usages stay independent choices.
    kindGrid->addWidget(m_pKinds[0], 0, 0);
    kindGrid->addWidget(m_pNumberLabel, 0, 1);
    kindGrid->addWidget(m_pNumber, 0, 2);
    kindGrid->addWidget(m_pInverted, 0, 3);
    kindGrid->addWidget(m_pKinds[1], 1, 0);
    kindGrid->addWidget(m_pKinds[2], 2, 0);
    kindGrid->addWidget(m_pTextLabel, 3, 0);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(m_pText, 1);
    textRow->addWidget(m_pEdit);
    kindGrid->addLayout(textRow, 3, 1, 1, 3);
    kindGrid->addWidget(m_pOnChange, 4, 1, 1, 3);
    layout->addWidget(kindBox);

    auto* usageBox = new QGroupBox(Tr(kEditorContext, "Funktion"), this);
    auto* usageGrid = new QGridLayout(usageBox);
    m_pUsages[0] = radio("c1001", "&Rufauslösung");
    m_pUsages[1] = radio("c1002", "&Quittierung");
    m_pMessage = new QPushButton(Tr(kEditorContext, "&Meldung einrichten..."), this);
    m_pMessage->setObjectName(QStringLiteral("c1028"));
    m_pMessage->setAutoDefault(false);
    m_pCodeLabel = new QLabel(Tr(kEditorContext, "&Code:"), this);
    m_pCode = edit("c1056");
    m_pCodeLabel->setBuddy(m_pCode);
    usageGrid->addWidget(m_pUsages[0], 0, 0);
    usageGrid->addWidget(m_pMessage, 0, 1, 1, 2);
    usageGrid->addWidget(m_pUsages[1], 1, 0);
    usageGrid->addWidget(m_pCodeLabel, 1, 1);
    usageGrid->addWidget(m_pCode, 1, 2);
    layout->addWidget(usageBox);
    QDialogButtonBox* buttons = MakeButtons();
    TranslateButtons(*buttons, kEditorContext);
    layout->addWidget(buttons);

    // After the own controls: the send dialog's ids come after theirs in a
    // search of the children.
    m_pSend = std::make_unique<CSendCallDlg>(*m_context.targets, m_sendSave,
                                             m_context.sendEnvironment, this, services);
    m_pSend->SetSignalMode(true);
    connect(m_pMessage, &QPushButton::clicked, this, [this] { OnSetupMessage(); });
    connect(m_pEdit, &QPushButton::clicked, this, [this] { OnEditExpression(); });
}

// The send dialog is held by m_pSend and is also a Qt child of this one. The member is destroyed
// first and takes itself off the parent's children, so it is deleted once.
CEditSignalDlg::~CEditSignalDlg() = default;

// Fills the values only, not the controls, so it has to run before OnInitDialog. Out-of-range
// numbers are brought to a valid choice: any usage but 0 becomes 1, a kind of 7 becomes 2 and one
// of -1 becomes 0.
void CEditSignalDlg::Preset(const CSignal& signal) {
    m_numberText = SignalInputToText(signal.m_nInput);
    m_inverted = signal.m_bInverted;
    m_name = signal.m_sName;
    m_usage = signal.m_nUsage == 0 ? 0 : 1;
    m_kind = std::clamp(signal.m_nKind, 0, 2);
    if (signal.m_nKind == CSignal::kKindExpression) {
        // The text field has a single line, so line breaks are shown in their setting form;
        // TakeInto turns them back.
        m_text = LineBreaksToSetting(signal.m_sExpression);
        m_onChange = signal.m_bOnChange;
    } else {
        m_text = signal.m_sRemoteControlCode;
    }
    // The signal keeps one message text for both usages: the code to acknowledge, or the message
    // to send.
    if (m_usage == 1) {
        m_ackCode = signal.m_sMessageText;
    } else {
        m_pSend->m_target = signal.m_sReceiver;
        m_pSend->m_priority = FormatText("%d", static_cast<int>(signal.m_nPriority));
        m_pSend->m_message = signal.m_sMessageText;
        m_pSend->m_numeric = signal.m_sNumericMessage;
        m_pSend->m_sendTime = signal.m_sMessageTime;
    }
}

void CEditSignalDlg::OnInitDialog() {
    m_bInitialised = true;
    m_pName->setText(Q(m_name));
    m_pNumber->setText(Q(m_numberText));
    m_pInverted->setChecked(m_inverted);
    m_pText->setText(Q(m_text));
    m_pOnChange->setChecked(m_onChange);
    m_pCode->setText(Q(m_ackCode));
    // m_kind is public and serves as an index here, so it is clamped again.
    m_pKinds[std::clamp(m_kind, 0, 2)]->setChecked(true);
    m_pUsages[m_usage == 1 ? 1 : 0]->setChecked(true);
    UpdateEnabling();
}

// Fills the controls at the first showing only; a later one must not overwrite what was typed.
void CEditSignalDlg::showEvent(QShowEvent* event) {
    if (!m_bInitialised) {
        OnInitDialog();
    }
    CSetupDialog::showEvent(event);
}

int CEditSignalDlg::CheckedKind() const {
    for (int kind = 0; kind < 3; ++kind) {
        if (m_pKinds[kind]->isChecked()) {
            return kind;
        }
    }
    return 0;
}

// Disabled fields keep their contents, so switching the kind back and forth loses nothing. The
// text field serves two kinds: for kind 2 it holds the remote-control code, and "..." and the
// on-change box are off.
void CEditSignalDlg::UpdateEnabling() {
    const int kind = CheckedKind();
    // Anything but a checked acknowledgement counts as sending, the same rule TakeInputs uses for
    // m_usage.
    const bool sends = !m_pUsages[1]->isChecked();
    m_pNumberLabel->setEnabled(kind == 0);
    m_pNumber->setEnabled(kind == 0);
    m_pInverted->setEnabled(kind == 0);
    m_pTextLabel->setEnabled(kind != 0);
    m_pText->setEnabled(kind != 0);
    m_pTextLabel->setText(kind == 2 ? Tr(kEditorContext, "&Fernwirkcode:")
                                    : Tr(kEditorContext, "&Ausdruck:"));
    m_pEdit->setEnabled(kind == 1);
    m_pOnChange->setEnabled(kind == 1);
    m_pMessage->setEnabled(sends);
    m_pCodeLabel->setEnabled(!sends);
    m_pCode->setEnabled(!sends);
}

// The result is not needed: accept and TakeInto read the values straight from the send dialog's
// members.
void CEditSignalDlg::OnSetupMessage() {
    (void)m_pSend->exec();
}

// The script editor works on real line breaks, the field on their setting form, so the text is
// converted on the way in and on the way back.
void CEditSignalDlg::OnEditExpression() {
    std::string text = LineBreaksFromSetting(S(m_pText->text()));
    if (m_context.editScript) {
        m_context.editScript(text, this);
    }
    m_pText->setText(Q(LineBreaksToSetting(std::move(text))));
    m_pText->setFocus();
    // Puts the cursor behind the text without selecting it, so that the next key does not replace
    // the expression.
    m_pText->end(false);
}

// Reads every control, the disabled ones too; TakeInto decides by kind and usage which values
// count.
void CEditSignalDlg::TakeInputs() {
    m_name = S(m_pName->text());
    m_numberText = S(m_pNumber->text());
    m_inverted = m_pInverted->isChecked();
    m_text = S(m_pText->text());
    m_onChange = m_pOnChange->isChecked();
    m_ackCode = S(m_pCode->text());
    m_kind = CheckedKind();
    m_usage = m_pUsages[1]->isChecked() ? 1 : 0;
}

// The number is checked for a digital input only, so a leftover in the disabled field does not
// hold up the other kinds. When refused, the dialog stays open with the number selected for
// retyping.
void CEditSignalDlg::accept() {
    TakeInputs();
    // A digital input without a number would watch input 0 or none.
    if (m_kind == CSignal::kKindDigitalInput && !IsDigitalInputText(m_numberText)) {
        ShowMessage(QString::fromUtf8(signal_texts::kBadInput));
        m_pNumber->setFocus();
        m_pNumber->selectAll();
        return;
    }
    // A signal without a name is called after its target and message. "Werkstatt" and "Pumpe
    // ausgefallen" give 28 characters, which the cut below turns into "Werkstatt: Pumpe aus...".
    if (m_name.empty()) {
        m_name = m_pSend->m_target + ": " + m_pSend->m_message;
    }
    m_name = CutSignalName(m_name, kNameLength);
    m_pName->setText(Q(m_name));
    CSetupDialog::accept();
}

// Call it only after OK, since the values come from the last TakeInputs. An expression leaves the
// signal's stored code alone, and the other kinds leave its expression and on-change flag.
void CEditSignalDlg::TakeInto(CSignal& signal) const {
    // Converted for every kind; a number text untouched since Preset gives back the input it came
    // from.
    signal.m_nInput = SignalInputFromText(m_numberText);
    signal.m_bInverted = m_inverted;
    signal.m_sName = m_name;
    signal.m_nUsage = m_usage;
    signal.m_nKind = m_kind;
    if (m_kind == CSignal::kKindExpression) {
        signal.m_sExpression = LineBreaksFromSetting(m_text);
        signal.m_bOnChange = m_onChange;
    } else {
        signal.m_sRemoteControlCode = m_text;
    }
    if (m_usage == 1) {
        signal.m_sMessageText = m_ackCode;
    } else {
        signal.m_sReceiver = m_pSend->m_target;
        // The send dialog keeps the priority as text; Preset wrote it in the same decimal form.
        signal.m_nPriority = TextToLong(m_pSend->m_priority, 10);
        signal.m_sMessageText = m_pSend->m_message;
        signal.m_sNumericMessage = m_pSend->m_numeric;
        signal.m_sMessageTime = m_pSend->m_sendTime;
    }
}

// --- CSetupDigInDlg ---

CSetupDigInDlg::CSetupDigInDlg(CSignalList& signals, SignalEditorContext context, QWidget* parent,
                               SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_signals(signals), m_context(std::move(context)) {
    // The dialog keeps a reference to `signals` and changes that list at once, so the list must
    // outlive it.
    setWindowTitle(Tr(kListContext, "Automatische Rufauslösung einrichten"));
    auto* layout = new QHBoxLayout(this);
    m_pList = new QTreeWidget(this);
    m_pList->setObjectName(QStringLiteral("c1057"));
    m_pList->setColumnCount(2);
    m_pList->setHeaderLabels({Tr(kListContext, "Nr"), Tr(kListContext, "Bezeichnung (Funktion)")});
    m_pList->setRootIsDecorated(false);
    // With sorting on, the tree places each added line by SignalLine's comparison, whatever the
    // order of the signals in the list.
    m_pList->setSortingEnabled(true);
    m_pList->sortByColumn(0, Qt::AscendingOrder);
    // The comparison ignores the column, so the headers offer no sorting by click.
    m_pList->header()->setSectionsClickable(false);
    m_pList->header()->setSortIndicatorShown(false);
    m_pList->setColumnWidth(0, 90);
    m_pList->setMinimumWidth(420);
    layout->addWidget(m_pList, 1);

    auto* column = new QVBoxLayout;
    const auto button = [this, column](const char* id, const char* text) {
        auto* push = new QPushButton(Tr(kListContext, text), this);
        push->setObjectName(QString::fromLatin1(id));
        push->setAutoDefault(false);
        column->addWidget(push);
        return push;
    };
    QPushButton* close = button("IDOK", "Schließen");
    close->setDefault(true);
    QPushButton* add = button("c1021", "&Neu...");
    m_pChange = button("c1027", "Ä&ndern...");
    m_pDelete = button("c1025", "&Löschen");
    QPushButton* help = button("c1167", "&Hilfe");
    column->addSpacing(12);
    QPushButton* connections = button("c1028", "&Anschlüsse...");
    column->addStretch(1);
    layout->addLayout(column);

    // There is no cancel button, because each new, changed or deleted signal is already in the
    // list by the time the dialog closes.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(add, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_pChange, &QPushButton::clicked, this, [this] { OnChange(); });
    connect(m_pDelete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_services.showHelp) {
            m_services.showHelp(kHelpTopic);
        }
    });
    connect(connections, &QPushButton::clicked, this, [this] { OnConnections(); });
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this] { OnChange(); });
    resize(600, 300);
}

void CSetupDigInDlg::showEvent(QShowEvent* event) {
    if (!m_bInitialised) {
        OnInitDialog();
    }
    CSetupDialog::showEvent(event);
}

// The tree owns the line. The text and sort key are fixed at creation, so a changed signal needs a
// new line.
QTreeWidgetItem* CSetupDigInDlg::AddLine(CSignal& signal) {
    auto* line = new SignalLine(signal, Q(signal.GetListText()));
    m_pList->addTopLevelItem(line);
    return line;
}

void CSetupDigInDlg::OnInitDialog() {
    m_bInitialised = true;
    // Lets the method run again without doubling the lines.
    m_pList->clear();
    for (std::size_t i = 0; i < m_signals.GetCount(); ++i) {
        CSignal* signal = m_signals.GetAt(i);
        if (!IsValidSignal(signal)) {
            break;
        }
        (void)AddLine(*signal);
    }
    if (m_pList->topLevelItemCount() > 0) {
        // This is the first line in sorted order, which need not be the list's first signal.
        m_pList->setCurrentItem(m_pList->topLevelItem(0));
    }
    UpdateButtons();
}

// The pointer is borrowed from the list; null means that no line is selected.
CSignal* CSetupDigInDlg::GetSelectedSignal() const {
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    return selected.isEmpty() ? nullptr : static_cast<SignalLine*>(selected.front())->Signal();
}

void CSetupDigInDlg::UpdateButtons() {
    const bool selected = !m_pList->selectedItems().isEmpty();
    m_pChange->setEnabled(selected);
    m_pDelete->setEnabled(selected);
}

// The signal is created only after OK, so cancelling leaves the list as it was. It joins the list
// before its line is made, since the line does not keep it alive.
void CSetupDigInDlg::OnNew() {
    CEditSignalDlg editor(m_context, this, m_services);
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    auto* signal = new CSignal;
    editor.TakeInto(*signal);
    signal->ResetState();
    m_signals.Append(signal); // the list takes the creator's reference
    (void)AddLine(*signal);
}

void CSetupDigInDlg::OnChange() {
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // The signal is changed in place: it keeps its address and its position in the list, and only
    // its line is replaced.
    CSignal* signal = static_cast<SignalLine*>(selected.front())->Signal();
    CEditSignalDlg editor(m_context, this, m_services);
    editor.Preset(*signal);
    if (editor.exec() != QDialog::Accepted) {
        return;
    }
    editor.TakeInto(*signal);
    // As a reload would: the changed signal starts from its rest level.
    signal->ResetState();
    delete selected.front();
    QTreeWidgetItem* line = AddLine(*signal);
    // The selection went with the old line, so the new one is selected for further changes.
    m_pList->setCurrentItem(line);
}

void CSetupDigInDlg::OnDelete() {
    const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // The address has to be read before the line that holds it is deleted.
    const CSignal* signal = static_cast<SignalLine*>(selected.front())->Signal();
    // The line goes first: once RemoveSignal has given up the list's reference, the signal may be
    // gone, and no line may still point to it.
    delete selected.front();
    (void)RemoveSignal(m_signals, signal);
    UpdateButtons();
}

// Without a configureIo function the button stays enabled and a click does nothing.
void CSetupDigInDlg::OnConnections() {
    if (m_context.configureIo) {
        m_context.configureIo(this);
    }
}
