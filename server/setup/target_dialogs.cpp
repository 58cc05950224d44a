/*
 * Implements the windows in which call targets are kept: an editor for receivers, an editor for
 * groups, and a sheet with one list page for each kind. An editor works on its own m_values:
 * FillFrom loads them, exec shows them, accept reads the controls back and checks them, and
 * CopyInto writes them to the target, so a cancelled editor leaves the target as it was. The pages
 * change the target list directly, while the check marks for login wait until the page is left or
 * the sheet closes. Groups name their members by full name, so renaming or deleting a target also
 * has to rewrite the groups.
 */
#include "server/setup/target_dialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/dial_string.h"
#include "base/text.h"
#include "base/web_text.h"
#include "server/config/phone_number.h"
#include "server/model/group.h"
#include "server/model/page_call.h"
#include "server/model/priority.h"
#include "server/model/provider_registry.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/providers/base/service_provider_automat.h"
#include "server/setup/combo_box_entries.h"
#include "widgets/color_value.h"
#include "widgets/window_placement.h"

namespace {

// Reads the bytes as UTF-8 and S writes UTF-8 back, so umlauts survive the way into a control and
// out again.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

// Works on its own copy, so the caller's string stays as it was.
std::string Trimmed(std::string text) {
    TrimLeftText(text);
    TrimRightText(text);
    return text;
}

// The ID becomes the object name, by which a widget can be found with findChild.
QLineEdit* Edit(QWidget* parent, const char* id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(id));
    return edit;
}

// The text is read as UTF-8 because some captions hold umlauts, the ID as Latin-1.
QPushButton* Button(QWidget* parent, const char* text, const char* id) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(id));
    // Inside a dialog a push button is an auto-default by default, and Enter in a text field could
    // then press it instead of the dialog's own default button.
    button->setAutoDefault(false);
    return button;
}

// A label whose mnemonic leads to a control beside it in a row.
QLabel* Buddy(QWidget* parent, const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // QFormLayout sets the buddy itself when the field is a single widget; a row made of a layout
    // has none unless it is set here.
    label->setBuddy(buddy);
    return label;
}

QComboBox* PriorityBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("c1047"));
    // Editable, so that a priority outside the list can be typed and shown.
    box->setEditable(true);
    return box;
}

// Rebuilds the list and selects the entry for the text; a text without a matching entry is still
// shown, as free text.
void FillPriority(QComboBox& box, const std::string& text) {
    box.clear();
    QComboBoxEntries entries(box);
    FillPriorityList(entries, 1);
    SelectListEntry(entries, text);
    // The prefix test accepts an entry that goes on after the value. If "7" was asked for and the
    // current entry reads "12", the test fails and "7" is written into the edit field.
    if (box.currentIndex() < 0 || !box.currentText().startsWith(Q(text))) {
        box.setEditText(Q(text));
    }
}

// A clickable colour field: a solid area of the colour, white text on
// dark colours.
class ColorField final : public QLabel {
public:
    // The field does not choose a colour itself; it calls back on a click, and its owner opens the
    // chooser and then calls Show.
    ColorField(QWidget* parent, std::function<void()> clicked)
        : QLabel(parent), m_clicked(std::move(clicked)) {
        setObjectName(QStringLiteral("c1198"));
        // A label leaves its background to the parent unless it fills it, and the colour set in
        // Show would not appear.
        setAutoFillBackground(true);
        setMinimumWidth(60);
    }
    void Show(std::uint32_t rgb) {
        ColorValue value(rgb);
        // Red is in the lowest byte: 0xFF0000 gives red 0, green 0 and blue 255. This is the
        // reverse of Qt's own QRgb order, so the number cannot be handed to QColor directly.
        const QColor colour(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText,
                         value.GetLuminance() < 0.501F ? Qt::white : Qt::black);
        setPalette(palette);
        setText(Q(value.GetString()));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QLabel::mousePressEvent(event);
        // Calling an empty std::function would throw.
        if (m_clicked) {
            m_clicked();
        }
    }

private:
    std::function<void()> m_clicked;
};

// The platform's chooser with the colour preset and 15 whites beside it.
std::optional<std::uint32_t> ChooseColor(QWidget* parent, std::uint32_t rgb) {
    const QColor current(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
    // The custom colours belong to QColorDialog as a whole and not to one call, so the 16 slots
    // are set anew before each use.
    QColorDialog::setCustomColor(0, current);
    for (int i = 1; i < 16; ++i) {
        QColorDialog::setCustomColor(i, Qt::white);
    }
    const QColor chosen = QColorDialog::getColor(current, parent);
    // Cancel returns an invalid colour; the empty result tells the callers to keep the old one.
    if (!chosen.isValid()) {
        return std::nullopt;
    }
    // Packs the parts in the order Show takes them apart: red 16, green 32 and blue 48 give
    // 0x302010.
    return static_cast<std::uint32_t>(chosen.red()) |
           (static_cast<std::uint32_t>(chosen.green()) << 8) |
           (static_cast<std::uint32_t>(chosen.blue()) << 16);
}

// The checks both editors share; the message, or none.
const char* CheckName(TargetEditorContext& context, const CCallTarget* editing,
                      const std::string& name, const std::string& shift) {
    // The callers trim the name first, so a name of blanks arrives here empty.
    if (name.empty()) {
        return target_texts::kNoName;
    }
    if (!IsValidTargetName(name)) {
        return target_texts::kBadName;
    }
    // Without a target list the check for duplicates is left out and the name passes.
    if (context.targets != nullptr) {
        const CCallTarget* found =
            context.targets->FindByName(MakeTargetFullName(name, shift), CTargetList::kByFullName);
        // Full names are compared, so "Nord.1" and "Nord.2" may stand side by side. The target
        // being edited may keep its own name; for a new target editing is null, and a hit of
        // whatever kind is a duplicate.
        if (found != nullptr && found != editing) {
            return target_texts::kDuplicate;
        }
    }
    return nullptr;
}

// "0x" reads hexadecimal; a leading zero does not make a number octal.
std::int32_t ReadNumber(const std::string& text) {
    std::string rest = text;
    TrimLeftText(rest);
    // The index of the first character after an optional sign.
    std::size_t at = rest.empty() || (rest[0] != '-' && rest[0] != '+') ? 0 : 1;
    const bool hex =
        rest.size() > at + 1 && rest[at] == '0' && (rest[at + 1] == 'x' || rest[at + 1] == 'X');
    // "-0x1F" has its sign at 0, so "0x" is found at 1 and base 16 is used; "010" is read with
    // base 10 and means ten. The sign and the prefix are passed on with the digits.
    return TextToLong(rest, hex ? 16 : 10);
}

// The cast keeps the low 16 bits, so a number outside 0 to 65535 wraps: 70000 becomes 4464 and -1
// becomes 65535.
std::uint16_t ToPriority(const std::string& text) {
    return static_cast<std::uint16_t>(ReadNumber(text));
}

} // namespace

// Builds the key under which targets are looked up and groups store their members: "Nord" with
// shift "2" gives "Nord.2", and without a shift there is no dot.
std::string MakeTargetFullName(const std::string& name, const std::string& shift) {
    return shift.empty() ? name : name + "." + shift;
}

// An empty name passes here; CheckName tests for that beforehand with a message of its own.
bool IsValidTargetName(const std::string& name) {
    return name.find_first_of("~;,|/\\") == std::string::npos;
}

// ---------------------------------------------------------------- receiver

CEditReceiverDlg::CEditReceiverDlg(TargetEditorContext context, const CCallTarget* editing,
                                   QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_context(std::move(context)),
      m_pEditing(editing) {
    setWindowTitle(QString::fromUtf8("Empfänger einrichten"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pName = Edit(this, "c1012");
    m_pComment = Edit(this, "c1014");
    m_pShift = Edit(this, "c1072");
    // The field and the button beside it lead to the same method, so a click on either opens the
    // chooser.
    m_pColor = new ColorField(this, [this] { OnChooseColor(); });
    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(m_pColor);
    QPushButton* choose = Button(this, "...", "c1197");
    connect(choose, &QPushButton::clicked, this, [this] { OnChooseColor(); });
    colourRow->addWidget(choose);
    m_pCostCentre = Edit(this, "c1015");
    m_pType = new QComboBox(this);
    m_pType->setObjectName(QStringLiteral("c1041"));
    m_pPrefix = new QComboBox(this);
    m_pPrefix->setObjectName(QStringLiteral("c1107"));
    // Editable, because a receiver may hold a prefix that the provider does not list;
    // OnTypeChanged then shows it as free text.
    m_pPrefix->setEditable(true);
    m_pCountry = Edit(this, "c1105");
    m_pArea = Edit(this, "c1104");
    m_pNumber = Edit(this, "c1013");
    // The number row holds the controls of all forms side by side; OnTypeChanged hides those that
    // the selected type does not use.
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(m_pPrefix);
    numberRow->addWidget(m_pCountry);
    numberRow->addWidget(m_pArea);
    numberRow->addWidget(m_pNumber, 1);
    m_pInternal = new QCheckBox(QStringLiteral("&Intern wählen"), this);
    m_pInternal->setObjectName(QStringLiteral("c1103"));
    m_pDialedLabel = new QLabel(QString::fromUtf8("Gewählte Nummer:"), this);
    m_pDialed = new QLabel(this);
    m_pDialed->setObjectName(QStringLiteral("c1106"));
    auto* dialedRow = new QHBoxLayout;
    dialedRow->addWidget(m_pInternal);
    dialedRow->addWidget(m_pDialedLabel);
    dialedRow->addWidget(m_pDialed, 1);
    m_pPriority = PriorityBox(this);
    m_pSign = Edit(this, "c1056");
    m_pCondition = Edit(this, "c1016");
    m_pDelay = Edit(this, "c1057");
    m_pLength = Edit(this, "c1058");
    m_pExpression = Edit(this, "c1136");
    form->addRow(QStringLiteral("&Name:"), m_pName);
    form->addRow(QStringLiteral("&Beschreibung:"), m_pComment);
    form->addRow(QStringLiteral("&Schicht:"), m_pShift);
    // The mnemonic leads to the button, as the colour field is a label and does not take the
    // keyboard focus.
    form->addRow(Buddy(this, "&Farbe:", choose), colourRow);
    form->addRow(QStringLiteral("K&ostenstelle:"), m_pCostCentre);
    form->addRow(QStringLiteral("&Art:"), m_pType);
    form->addRow(Buddy(this, "&Nummer:", m_pNumber), numberRow);
    form->addRow(QString(), dialedRow);
    form->addRow(QString::fromUtf8("&Priorität:"), m_pPriority);
    form->addRow(QStringLiteral("&Bedingung:"), m_pCondition);
    form->addRow(QStringLiteral("&Quittungscode:"), m_pSign);
    form->addRow(QStringLiteral("&Wartezeit [s]:"), m_pDelay);
    form->addRow(QString::fromUtf8("&Länge:"), m_pLength);
    form->addRow(QStringLiteral("&Ausdruck:"), m_pExpression);
    layout->addLayout(form);
    layout->addWidget(MakeButtons(kHelpTopic));

    // Filling the list in OnInitDialog emits this signal too. Until m_initialised is set it is
    // ignored, as OnTypeChanged would run on a half-filled list.
    connect(m_pType, &QComboBox::currentIndexChanged, this, [this] {
        if (m_initialised) {
            OnTypeChanged();
        }
    });
    for (QLineEdit* edit : {m_pNumber, m_pArea, m_pCountry}) {
        // textEdited reports typing alone. With textChanged, the setText calls in ShowValues would
        // start ReadControls in the middle, and the fields not yet written would overwrite
        // m_values with their old texts.
        connect(edit, &QLineEdit::textEdited, this, [this] { UpdateDialedNumber(); });
    }
    connect(m_pPrefix, &QComboBox::currentIndexChanged, this, [this] {
        if (m_initialised) {
            UpdateDialedNumber();
        }
    });
    // clicked is not emitted by setChecked, so ShowValues does not set off a recalculation here
    // either.
    connect(m_pInternal, &QCheckBox::clicked, this, [this] { UpdateDialedNumber(); });
}

// Has to run before exec, since OnInitDialog puts the values into the controls once.
void CEditReceiverDlg::FillFrom(const CReceiver& receiver) {
    m_values.name = receiver.m_name;
    m_values.comment = receiver.m_comment;
    m_values.shift = receiver.m_shift;
    m_values.color = receiver.m_color;
    m_values.costCentre = receiver.m_costCentre;
    m_values.condition = receiver.m_condition;
    const CPhoneNumber number = receiver.GetPhoneNumber();
    m_values.countryCode = number.GetCountryCode();
    m_values.areaCode = number.GetAreaCode();
    m_values.number = number.GetNumber();
    m_values.internal = number.IsInternal();
    m_values.sign = receiver.m_signSteps;
    // A provider type of 0 stands for no type; the type box then opens without a selection and
    // accept asks for one.
    m_values.type = receiver.m_providerType != 0
                        ? std::optional<std::uint16_t>(receiver.m_providerType)
                        : std::nullopt;
    // The numbers are held as text, so that the fields give back exactly what was typed; CopyInto
    // turns them into numbers.
    m_values.priority = std::to_string(receiver.m_priority);
    m_values.delay = std::to_string(receiver.m_combineDelay);
    m_values.length = std::to_string(receiver.m_combineLength);
    m_values.expression = receiver.GetMsgHandling();
}

// Meant to follow an accepted exec, when m_values hold the checked input. The ID and the login
// state are not touched, so OnNew has to give a new receiver its ID itself.
void CEditReceiverDlg::CopyInto(CReceiver& receiver) const {
    receiver.m_name = m_values.name;
    receiver.m_shift = m_values.shift;
    receiver.m_color = m_values.color;
    receiver.m_comment = m_values.comment;
    receiver.m_costCentre = m_values.costCentre;
    receiver.m_condition = m_values.condition;
    receiver.m_signSteps = m_values.sign;
    // The reverse of FillFrom: no type goes back to 0.
    receiver.m_providerType = m_values.type.value_or(0);
    receiver.m_msgHandling = m_values.expression;
    receiver.m_phoneNumber =
        CPhoneNumber(m_values.countryCode, m_values.areaCode, m_values.number, m_values.internal);
    receiver.m_priority = ToPriority(m_values.priority);
    receiver.m_combineDelay = ReadNumber(m_values.delay);
    receiver.m_combineLength = ReadNumber(m_values.length);
    // Set without comparing, so OK marks the receiver as modified even when nothing was changed.
    receiver.m_modified = true;
}

// Fills the controls before the base class shows the dialog, so they are complete when it appears.
int CEditReceiverDlg::exec() {
    OnInitDialog();
    return CSetupDialog::exec();
}

// Runs once for each dialog object; a second exec shows the controls as the first one left them.
void CEditReceiverDlg::OnInitDialog() {
    if (m_initialised) {
        return;
    }
    // Must come before OnTypeChanged at the end, which starts by reading the controls: empty
    // controls would wipe out what FillFrom loaded.
    ShowValues();
    FillPriority(*m_pPriority, m_values.priority);
    m_pType->clear();
    std::vector<std::pair<QString, int>> entries;
    if (m_context.providers != nullptr) {
        // The provider IDs tried are 0 to 119.
        for (std::uint16_t id = 0; id < 120; ++id) {
            // The receiver's present type is listed even when it is switched off; otherwise
            // opening the editor would lose the type.
            const bool own = m_values.type && *m_values.type == id;
            if (!own && !m_context.providers->IsEnabled(id)) {
                continue;
            }
            std::string text = m_context.providers->GetDisplayText(id);
            const std::uint32_t mask = m_context.providers->GetLineKindMask(id);
            // Marks a type for which none of the line kinds it can use is there: mask 6 with line
            // kinds 4 leaves 4 and stays unmarked, mask 2 with line kinds 4 leaves 0 and gets the
            // mark. Mask 32 is exempt; accept does not check the number as a dial string for it
            // either.
            if ((mask & m_context.lineKinds) == 0 && mask != 32) {
                text += " (?)";
            }
            entries.emplace_back(Q(text), id);
        }
    }
    // A sorted list.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, id] : entries) {
        // The provider ID travels with the entry as its data, so the order by text does not matter
        // when the type is looked up.
        m_pType->addItem(text, id);
    }
    // findData also gives -1 when the type is not in the list, which leaves the box without a
    // selection.
    m_pType->setCurrentIndex(m_values.type ? m_pType->findData(*m_values.type) : -1);
    // The signals sent while the list was filled have been dropped, so the handler is called once
    // by hand after this.
    m_initialised = true;
    OnTypeChanged();
}

// Empty while nothing is selected, which keeps that case apart from provider ID 0.
std::optional<std::uint16_t> CEditReceiverDlg::SelectedType() const {
    if (m_pType->currentIndex() < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(m_pType->currentData().toInt());
}

// Copies the controls into m_values. The colour and the type are not read here: OnChooseColor
// stores the colour itself, and the type comes from SelectedType.
void CEditReceiverDlg::ReadControls() {
    m_values.name = S(m_pName->text());
    m_values.comment = S(m_pComment->text());
    m_values.shift = S(m_pShift->text());
    m_values.costCentre = S(m_pCostCentre->text());
    m_values.countryCode = S(m_pCountry->text());
    // The area code has two controls, and m_form tells which one is in use. m_form must therefore
    // still match the controls on screen when this runs.
    m_values.areaCode =
        m_form == NumberForm::Prefix ? S(m_pPrefix->currentText()) : S(m_pArea->text());
    m_values.number = S(m_pNumber->text());
    m_values.internal = m_pInternal->isChecked();
    m_values.priority = S(m_pPriority->currentText());
    m_values.sign = S(m_pSign->text());
    m_values.condition = S(m_pCondition->text());
    m_values.delay = S(m_pDelay->text());
    m_values.length = S(m_pLength->text());
    m_values.expression = S(m_pExpression->text());
}

// Writes m_values into the controls, except for the type and the prefix box, which OnInitDialog
// and OnTypeChanged fill.
void CEditReceiverDlg::ShowValues() {
    m_pName->setText(Q(m_values.name));
    m_pComment->setText(Q(m_values.comment));
    m_pShift->setText(Q(m_values.shift));
    // The member has a more general type; the cast holds because the constructor put a ColorField
    // there.
    static_cast<ColorField*>(m_pColor)->Show(m_values.color);
    m_pCostCentre->setText(Q(m_values.costCentre));
    m_pCountry->setText(Q(m_values.countryCode));
    m_pArea->setText(Q(m_values.areaCode));
    m_pNumber->setText(Q(m_values.number));
    m_pInternal->setChecked(m_values.internal);
    m_pPriority->setEditText(Q(m_values.priority));
    m_pSign->setText(Q(m_values.sign));
    m_pCondition->setText(Q(m_values.condition));
    m_pDelay->setText(Q(m_values.delay));
    m_pLength->setText(Q(m_values.length));
    m_pExpression->setText(Q(m_values.expression));
}

// Adapts the number row to the selected type: it saves the input, picks the form, swaps the number
// where the service brings its own, shows the controls of that form and fills them again.
void CEditReceiverDlg::OnTypeChanged() {
    std::unique_ptr<ServiceProvider> provider;
    // Before m_form changes, as ReadControls takes the area code from the control of the old form.
    ReadControls();
    m_values.type = SelectedType();
    if (m_values.type && m_context.providers != nullptr) {
        provider = m_context.providers->Create(*m_values.type);
    }
    // Plain shows the number field alone. It stays when there is no provider, and also for a
    // provider without prefixes whose built-in number is not empty.
    m_form = NumberForm::Plain;
    if (provider) {
        const CPhoneNumber builtIn = provider->GetDefaultAccessNumber();
        // Prefixes come first; only without them does a wholly empty built-in number lead to the
        // full form. A built-in country code "49" and no prefixes would thus stay Plain.
        if (provider->GetNetworkPrefixCount() > 0) {
            m_form = NumberForm::Prefix;
        } else if (builtIn.GetCountryCode().empty() && builtIn.GetAreaCode().empty() &&
                   builtIn.GetNumber().empty()) {
            m_form = NumberForm::Full;
        }
        if (builtIn.GetCountryCode() == "-") {
            // The receiver's number is the service's configured access
            // number; what was typed is kept for another type.
            if (m_pNumber->isEnabled()) {
                // A disabled field already shows an access number. Skipping it here keeps the
                // typed number when the user goes from one such type straight to another.
                m_savedNumber = m_values.number;
            }
            // An automat provider reports its own access number; other providers give the built-in
            // one.
            const auto* automat = dynamic_cast<const CServiceProviderAutomat*>(provider.get());
            m_values.number =
                (automat != nullptr ? automat->GetAccessNumber() : builtIn).ApplyTemplate("G");
            m_pNumber->setEnabled(false);
        } else if (!m_pNumber->isEnabled()) {
            // Coming back from such a type: the typed number returns and the store is emptied.
            m_values.number = std::exchange(m_savedNumber, std::string());
            m_pNumber->setEnabled(true);
        }
    }
    m_pPrefix->setVisible(m_form == NumberForm::Prefix);
    m_pCountry->setVisible(m_form == NumberForm::Full);
    m_pArea->setVisible(m_form == NumberForm::Full);
    m_pInternal->setVisible(m_form == NumberForm::Full);
    m_pDialedLabel->setVisible(m_form == NumberForm::Full);
    m_pDialed->setVisible(m_form == NumberForm::Full);
    if (m_form == NumberForm::Prefix) {
        // clear and addItem change the current index and would call UpdateDialedNumber, whose
        // ReadControls would replace the area code with a prefix from the half-filled box before
        // it is looked up below.
        m_pPrefix->blockSignals(true);
        m_pPrefix->clear();
        for (int i = 0; i < provider->GetNetworkPrefixCount(); ++i) {
            m_pPrefix->addItem(Q(provider->GetNetworkPrefix(i)));
        }
        // Three cases: a listed prefix is selected, an unlisted one is shown as free text, and an
        // empty one becomes the provider's first prefix.
        const int index = m_pPrefix->findText(Q(m_values.areaCode));
        if (index >= 0) {
            m_pPrefix->setCurrentIndex(index);
        } else if (!m_values.areaCode.empty()) {
            // Drops the selection that addItem made, so that the free text does not belong to a
            // listed entry.
            m_pPrefix->setCurrentIndex(-1);
            m_pPrefix->setEditText(Q(m_values.areaCode));
        } else {
            m_pPrefix->setCurrentIndex(0);
        }
        m_pPrefix->blockSignals(false);
    } else if (m_form == NumberForm::Full) {
        // The own codes fill just the empty fields, so codes that were loaded or typed stay. The
        // other forms do not show these fields and get no defaults.
        if (m_values.countryCode.empty()) {
            m_values.countryCode = m_context.ownCountryCode;
        }
        if (m_values.areaCode.empty()) {
            m_values.areaCode = m_context.ownAreaCode;
        }
    }
    const std::string area = m_values.areaCode;
    ShowValues();
    if (m_form == NumberForm::Prefix) {
        m_values.areaCode = area;
    }
    // Reads the controls once more, now under the new form, so m_values.areaCode takes over the
    // prefix selected above.
    UpdateDialedNumber();
}

// Brings m_values up to date with the controls and shows the number as it would be dialled. It
// also runs while the label is hidden.
void CEditReceiverDlg::UpdateDialedNumber() {
    ReadControls();
    const CPhoneNumber number(m_values.countryCode, m_values.areaCode, m_values.number,
                              m_values.internal);
    const std::optional<std::uint16_t> type = SelectedType();
    // ISDN types use a line access of their own; without a selected type or without providers the
    // ordinary one applies.
    const bool isdn = type && m_context.providers != nullptr && m_context.providers->IsIsdn(*type);
    m_pDialed->setText(Q(isdn ? number.GetDialString(2, m_context.lineAccessIsdn)
                              : number.GetDialString(1, m_context.lineAccess)));
}

// Reads the label, so the answer is as recent as the last UpdateDialedNumber.
std::string CEditReceiverDlg::GetDialedNumber() const {
    return S(m_pDialed->text());
}

// Cancel gives no colour and leaves both the value and the field alone.
void CEditReceiverDlg::OnChooseColor() {
    if (const auto colour = ChooseColor(this, m_values.color)) {
        m_values.color = *colour;
        static_cast<ColorField*>(m_pColor)->Show(m_values.color);
    }
}

// Checks the name, the number and the type in this order. The first failure shows its message,
// puts the focus on the field and returns, which leaves the dialog open.
void CEditReceiverDlg::accept() {
    ReadControls();
    // Trimmed before the check, so the comparison and the stored name use the same text.
    m_values.name = Trimmed(m_values.name);
    if (const char* message = CheckName(m_context, m_pEditing, m_values.name, m_values.shift)) {
        ShowMessage(QString::fromUtf8(message));
        m_pName->setFocus();
        return;
    }
    // Asked for with every type, including those whose number is not checked as a dial string.
    if (m_values.number.empty()) {
        ShowMessage(QString::fromUtf8(target_texts::kNoNumber));
        m_pNumber->setFocus();
        return;
    }
    const std::optional<std::uint16_t> type = SelectedType();
    if (!type) {
        ShowMessage(QString::fromUtf8(target_texts::kNoType));
        m_pType->setFocus();
        // Opens the list at once, so that the user can choose without another click.
        m_pType->showPopup();
        return;
    }
    // A type that needs a line dials the number: blanks and "-" are layout.
    const std::uint32_t mask =
        m_context.providers != nullptr ? m_context.providers->GetLineKindMask(*type) : 0;
    // Without providers the mask is 0, and the number is checked as well.
    if (mask != 32) {
        // Only this copy loses the layout: "0123-45 6" is tested as "0123456", while
        // m_values.number keeps the hyphen and the blank.
        std::string digits;
        for (char c : m_values.number) {
            if (c != ' ' && c != '-') {
                digits += c;
            }
        }
        if (!IsValidDialString(digits)) {
            ShowMessage(QString::fromUtf8(target_texts::kBadNumber));
            m_pNumber->setFocus();
            return;
        }
    }
    m_values.type = type;
    // A code the user cannot see must not be stored. isHidden asks about the field itself, whereas
    // isVisible would also be false while the dialog is not on screen. The prefix form is left
    // out, as its area code comes from the prefix box.
    if (m_form != NumberForm::Prefix && m_pArea->isHidden()) {
        m_values.areaCode.clear();
    }
    // The prefix and plain forms hide the country code; the stored one is then that of the
    // provider's built-in number.
    if (m_pCountry->isHidden()) {
        m_values.countryCode.clear();
        std::unique_ptr<ServiceProvider> provider =
            m_context.providers != nullptr ? m_context.providers->Create(*type) : nullptr;
        if (provider) {
            const std::string code = provider->GetDefaultAccessNumber().GetCountryCode();
            // "-" marks a service with a configured access number and is not a country code, so
            // the field stays empty.
            if (code != "-") {
                m_values.countryCode = code;
            }
        }
    }
    CSetupDialog::accept();
}

// ------------------------------------------------------------------- group

CEditGroupDlg::CEditGroupDlg(TargetEditorContext context, const CCallTarget* editing,
                             QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_context(std::move(context)),
      m_pEditing(editing) {
    setWindowTitle(QStringLiteral("Gruppe einrichten"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pName = Edit(this, "c1012");
    auto* types = new QHBoxLayout;
    // The position in these arrays is the group type itself, which ReadControls and OnInitDialog
    // rely on: 0, 1 or 2.
    const char* typeTexts[3] = {"&Gruppenruf", "&Folgeruf", "&Endlosfolgeruf"};
    const char* typeIds[3] = {"c1063", "c1046", "c1048"};
    for (int i = 0; i < 3; ++i) {
        // Radio buttons with the same parent exclude each other, so no button group is needed.
        auto* radio = new QRadioButton(QString::fromUtf8(typeTexts[i]), this);
        radio->setObjectName(QString::fromLatin1(typeIds[i]));
        types->addWidget(radio);
        m_pTypes[i] = radio;
    }
    m_pShift = Edit(this, "c1072");
    // The chosen colour goes straight into m_values, as ReadControls does not read it.
    m_pColor = new ColorField(this, [this] {
        if (const auto colour = ChooseColor(this, m_values.color)) {
            m_values.color = *colour;
            PaintColor();
        }
    });
    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(m_pColor);
    QPushButton* choose = Button(this, "...", "c1197");
    connect(choose, &QPushButton::clicked, this, [this] {
        if (const auto colour = ChooseColor(this, m_values.color)) {
            m_values.color = *colour;
            PaintColor();
        }
    });
    colourRow->addWidget(choose);
    m_pCondition = Edit(this, "c1016");
    m_pPriority = PriorityBox(this);
    m_pDelay = Edit(this, "c1057");
    m_pLength = Edit(this, "c1058");
    form->addRow(QStringLiteral("&Bezeichnung:"), m_pName);
    form->addRow(QStringLiteral("Art:"), types);
    form->addRow(QStringLiteral("&Schicht:"), m_pShift);
    form->addRow(Buddy(this, "&Farbe:", choose), colourRow);
    form->addRow(QStringLiteral("&Bedingung:"), m_pCondition);
    form->addRow(QString::fromUtf8("&Priorität:"), m_pPriority);
    form->addRow(QStringLiteral("&Wartezeit [s]:"), m_pDelay);
    form->addRow(QString::fromUtf8("&Länge:"), m_pLength);
    layout->addLayout(form);

    auto* lists = new QGridLayout;
    m_pAvailable = new QListWidget(this);
    m_pAvailable->setObjectName(QStringLiteral("c1015"));
    // Keeps the order by itself, so a member that OnRemove puts back lands in its sorted place.
    m_pAvailable->setSortingEnabled(true);
    m_pAvailable->setStyleSheet(QStringLiteral("QListWidget { background: palette(button); }"));
    m_pMembers = new QListWidget(this);
    m_pMembers->setObjectName(QStringLiteral("c1014"));
    // A drag reorders the widget alone and m_values.members hears nothing of it, which is why
    // accept takes the members from the list.
    m_pMembers->setDragDropMode(QAbstractItemView::InternalMove);
    m_pAdd = Button(this, "&Hinzufügen ->", "c1021");
    m_pRemove = Button(this, "<- &Entfernen", "c1025");
    m_pUp = Button(this, "Nach &Oben", "c1026");
    m_pDown = Button(this, "Nach &Unten", "c1027");
    auto* middle = new QVBoxLayout;
    middle->addWidget(m_pAdd);
    middle->addWidget(m_pRemove);
    middle->addWidget(new QLabel(QStringLiteral("Sortieren:"), this));
    middle->addWidget(m_pUp);
    middle->addWidget(m_pDown);
    middle->addStretch();
    lists->addWidget(new QLabel(QString::fromUtf8("Verfügbare &Empfänger:"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("&Mitglieder dieser Gruppe:"), this), 0, 2);
    lists->addWidget(m_pAvailable, 1, 0);
    lists->addLayout(middle, 1, 1);
    lists->addWidget(m_pMembers, 1, 2);
    layout->addLayout(lists);
    m_pInformation = new QLabel(this);
    m_pInformation->setObjectName(QStringLiteral("c1156"));
    layout->addWidget(m_pInformation);
    layout->addWidget(MakeButtons(kHelpTopic));

    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_pUp, &QPushButton::clicked, this, [this] { OnMoveUp(); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { OnMoveDown(); });
    connect(m_pAvailable, &QListWidget::itemDoubleClicked, this, [this] { OnAdd(); });
    connect(m_pMembers, &QListWidget::itemDoubleClicked, this, [this] { OnRemove(); });
    // The item is null when the current item is cleared; the empty text then clears the
    // information line.
    connect(m_pAvailable, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        UpdateControls(item != nullptr ? S(item->text()) : std::string());
    });
    connect(m_pMembers, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        UpdateControls(item != nullptr ? S(item->text()) : std::string());
    });
}

// Has to run before exec. The members are copied, so adding and removing in the editor leaves the
// group alone until CopyInto.
void CEditGroupDlg::FillFrom(const CGroup& group) {
    m_values.name = group.m_name;
    m_values.type = group.m_groupType;
    m_values.shift = group.m_shift;
    m_values.color = group.m_color;
    m_values.condition = group.m_condition;
    m_values.priority = std::to_string(group.m_priority);
    m_values.delay = std::to_string(group.m_combineDelay);
    m_values.length = std::to_string(group.m_combineLength);
    m_values.members = group.m_members;
}

// As with receivers, the ID and the login state stay untouched and the group is marked as modified
// without a comparison.
void CEditGroupDlg::CopyInto(CGroup& group) const {
    group.m_name = m_values.name;
    group.m_shift = m_values.shift;
    group.m_color = m_values.color;
    group.m_condition = m_values.condition;
    group.m_groupType = static_cast<std::uint16_t>(m_values.type);
    group.m_priority = ToPriority(m_values.priority);
    group.m_combineDelay = ReadNumber(m_values.delay);
    group.m_combineLength = ReadNumber(m_values.length);
    group.m_members = m_values.members;
    group.m_modified = true;
}

// The controls are filled before the dialog appears.
int CEditGroupDlg::exec() {
    OnInitDialog();
    return CSetupDialog::exec();
}

void CEditGroupDlg::PaintColor() {
    static_cast<ColorField*>(m_pColor)->Show(m_values.color);
}

// Runs once for each dialog object. It shows the values and offers as available the targets that
// may become members.
void CEditGroupDlg::OnInitDialog() {
    if (m_initialised) {
        return;
    }
    m_initialised = true;
    // The name before editing, under which other groups may already hold this one; the search for
    // cycles below needs it.
    m_initialFullName = MakeTargetFullName(m_values.name, m_values.shift);
    m_pName->setText(Q(m_values.name));
    // The type is used as an array index, so a stored value outside 0 to 2 is brought into range:
    // 5 checks the last button.
    m_pTypes[std::clamp(m_values.type, 0, 2)]->setChecked(true);
    m_pShift->setText(Q(m_values.shift));
    PaintColor();
    m_pCondition->setText(Q(m_values.condition));
    m_pDelay->setText(Q(m_values.delay));
    m_pLength->setText(Q(m_values.length));
    FillPriority(*m_pPriority, m_values.priority);
    m_pMembers->clear();
    // Taken over unchecked and in order, so a member whose target no longer exists stays in the
    // group.
    for (const std::string& member : m_values.members) {
        m_pMembers->addItem(Q(member));
    }
    m_pAvailable->clear();
    if (m_context.targets != nullptr) {
        for (const auto& target : m_context.targets->GetSnapshot()) {
            // Leaves out dead entries and the group being edited, which cannot be its own member.
            if (!IsValidCallTarget(target.Get()) || target.Get() == m_pEditing) {
                continue;
            }
            // Names that begin with "~" and names that are already members are not offered.
            const std::string fullName = target->GetFullName();
            if (fullName.rfind('~', 0) == 0 ||
                std::find(m_values.members.begin(), m_values.members.end(), fullName) !=
                    m_values.members.end()) {
                continue;
            }
            // A group holding this one would make a cycle.
            if (target->IsGroup() && !m_initialFullName.empty() &&
                static_cast<const CGroup&>(*target).HasMember(*m_context.targets,
                                                              m_initialFullName)) {
                continue;
            }
            m_pAvailable->addItem(Q(fullName));
        }
    }
    // Sets the buttons for the fresh lists and clears the information line.
    UpdateControls({});
}

// Takes the text of the entry that has just become current in either list, or an empty one. The
// buttons depend on the lists themselves and not on this text.
void CEditGroupDlg::UpdateControls(const std::string& text) {
    const int selected = m_pMembers->currentRow();
    // The current item need not be selected, so both are asked for.
    const bool hasSelection = selected >= 0 && m_pMembers->currentItem() != nullptr &&
                              m_pMembers->currentItem()->isSelected();
    m_pRemove->setEnabled(hasSelection);
    m_pUp->setEnabled(hasSelection && selected > 0);
    // The ends of the list cannot move further: with three members, row 0 disables up and row 2
    // disables down.
    m_pDown->setEnabled(hasSelection && selected != m_pMembers->count() - 1);
    m_pAdd->setEnabled(m_pAvailable->currentItem() != nullptr);
    std::string information;
    if (!text.empty() && m_context.targets != nullptr) {
        const CCallTarget* target =
            m_context.targets->FindByName(text, CTargetList::kByFullNameOrId);
        // A group has no type and number to show, and the cast holds for receivers alone.
        if (target != nullptr && !target->IsGroup()) {
            information =
                text + ": " + static_cast<const CReceiver*>(target)->GetTypeAndNumberText();
        }
    }
    m_pInformation->setText(Q(information));
}

// Moves the current available target into the group, in front of the selected member or at the end
// when none is selected.
void CEditGroupDlg::OnAdd() {
    QListWidgetItem* item = m_pAvailable->currentItem();
    if (item == nullptr) {
        return;
    }
    // Copied first, since the item is deleted on the next line.
    const QString text = item->text();
    // takeItem hands the item over to the caller, who has to delete it.
    delete m_pAvailable->takeItem(m_pAvailable->row(item));
    const int selected =
        m_pMembers->currentItem() != nullptr && m_pMembers->currentItem()->isSelected()
            ? m_pMembers->currentRow()
            : -1;
    if (selected >= 0) {
        m_pMembers->insertItem(selected, text);
        // The same position in m_values.members, so that both keep the same number of entries and
        // a row stays a valid index.
        m_values.members.insert(m_values.members.begin() + selected, S(text));
    } else {
        m_pMembers->addItem(text);
        m_values.members.push_back(S(text));
    }
    // After the removal another item may become current; clearing it keeps a second click from
    // adding a target that was not picked.
    m_pAvailable->setCurrentItem(nullptr);
    UpdateControls({});
}

// The reverse of OnAdd: the member goes back to the available list, which sorts it in.
void CEditGroupDlg::OnRemove() {
    QListWidgetItem* item = m_pMembers->currentItem();
    if (item == nullptr) {
        return;
    }
    const int row = m_pMembers->row(item);
    // Copied before the item goes.
    const QString text = item->text();
    delete m_pMembers->takeItem(row);
    if (row < static_cast<int>(m_values.members.size())) {
        m_values.members.erase(m_values.members.begin() + row);
    }
    m_pAvailable->addItem(text);
    // Nothing stays current, so the next removal needs a fresh choice.
    m_pMembers->setCurrentItem(nullptr);
    UpdateControls({});
}

// Does nothing in the first row or without a current row, which is -1.
void CEditGroupDlg::OnMoveUp() {
    const int row = m_pMembers->currentRow();
    if (row <= 0) {
        return;
    }
    // The item is not deleted here: insertItem gives it back to the list one row higher.
    QListWidgetItem* item = m_pMembers->takeItem(row);
    m_pMembers->insertItem(row - 1, item);
    // The moved entry stays current, so that repeated clicks carry it further up.
    m_pMembers->setCurrentRow(row - 1);
    std::swap(m_values.members[static_cast<std::size_t>(row)],
              m_values.members[static_cast<std::size_t>(row - 1)]);
    UpdateControls({});
}

void CEditGroupDlg::OnMoveDown() {
    const int row = m_pMembers->currentRow();
    // The last row has nothing below it to change places with.
    if (row < 0 || row >= m_pMembers->count() - 1) {
        return;
    }
    QListWidgetItem* item = m_pMembers->takeItem(row);
    // The rows have already closed up after takeItem: from A, B, C row 0 leaves B, C, and
    // inserting at 1 gives B, A, C.
    m_pMembers->insertItem(row + 1, item);
    m_pMembers->setCurrentRow(row + 1);
    std::swap(m_values.members[static_cast<std::size_t>(row)],
              m_values.members[static_cast<std::size_t>(row + 1)]);
    UpdateControls({});
}

// Gives the names in the order shown.
std::vector<std::string> CEditGroupDlg::GetAvailable() const {
    std::vector<std::string> texts;
    for (int i = 0; i < m_pAvailable->count(); ++i) {
        texts.push_back(S(m_pAvailable->item(i)->text()));
    }
    return texts;
}

// The list as shown, with drags applied; accept stores this as the group's members.
std::vector<std::string> CEditGroupDlg::GetMemberList() const {
    std::vector<std::string> texts;
    for (int i = 0; i < m_pMembers->count(); ++i) {
        texts.push_back(S(m_pMembers->item(i)->text()));
    }
    return texts;
}

std::string CEditGroupDlg::GetInformation() const {
    return S(m_pInformation->text());
}

// The colour is already in m_values, and accept fetches the members separately.
void CEditGroupDlg::ReadControls() {
    m_values.name = S(m_pName->text());
    for (int i = 0; i < 3; ++i) {
        // The index of the checked button is the group type.
        if (m_pTypes[i]->isChecked()) {
            m_values.type = i;
        }
    }
    m_values.shift = S(m_pShift->text());
    m_values.condition = S(m_pCondition->text());
    m_values.priority = S(m_pPriority->currentText());
    m_values.delay = S(m_pDelay->text());
    m_values.length = S(m_pLength->text());
}

// A failed name check keeps the dialog open; the members are taken over only after it has passed.
void CEditGroupDlg::accept() {
    ReadControls();
    m_values.name = Trimmed(m_values.name);
    if (const char* message = CheckName(m_context, m_pEditing, m_values.name, m_values.shift)) {
        ShowMessage(QString::fromUtf8(message));
        m_pName->setFocus();
        return;
    }
    // The list's order, drags included.
    m_values.members = GetMemberList();
    CSetupDialog::accept();
}

// ------------------------------------------------------------------- pages

namespace {

// The data role under which column 0 of a row keeps the address of its target.
constexpr int kTargetRole = Qt::UserRole;

// Gives the target behind a row, or null when there is no row or the target is gone. The stored
// address is used only after IsValidCallTarget has accepted it, so callers should not read the
// role themselves.
CCallTarget* RowTarget(const QTreeWidgetItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    auto* target = reinterpret_cast<CCallTarget*>(item->data(0, kTargetRole).value<quintptr>());
    return IsValidCallTarget(target) ? target : nullptr;
}

} // namespace

// The targets by full name and by ID, first in list order, as the list's
// own search finds them; names holding "/" go to the list's search.
class CTargetRowIndex {
public:
    explicit CTargetRowIndex(CTargetList& targets) : m_targets(targets) {}
    // Prepares the lookup for filling a whole list, where otherwise each member of each group
    // would cost a search through the targets.
    void Build() {
        for (const auto& target : m_targets.GetSnapshot()) {
            // emplace leaves an existing key alone, so of two targets with the same name the
            // earlier one is found.
            m_byName.emplace(target->GetFullName(), target.Get());
            m_byName.emplace(target->GetId(), target.Get());
        }
        m_built = true;
    }
    CCallTarget* Find(const std::string& name) {
        // Without Build the target list is searched directly, which is enough for a single row.
        if (!m_built || name.find('/') != std::string::npos) {
            return m_targets.FindByName(name, CTargetList::kByFullNameOrId);
        }
        const auto found = m_byName.find(name);
        return found != m_byName.end() ? found->second : nullptr;
    }

private:
    CTargetList& m_targets;
    // Holds plain pointers, so an index must not outlive changes to the list; AddRow and FillList
    // make one locally for each use.
    std::unordered_map<std::string, CCallTarget*> m_byName;
    bool m_built = false;
};

namespace {

// The members, a missing or logged-out one in parentheses.
std::string MembersText(CTargetRowIndex& index, const CGroup& group) {
    std::string text;
    for (const std::string& member : group.m_members) {
        if (!text.empty()) {
            text += ", ";
        }
        const CCallTarget* target = index.Find(member);
        // With A logged in and B logged out or unknown, the text becomes "A, (B)".
        text += target == nullptr || !target->m_active ? "(" + member + ")" : member;
    }
    return text;
}

// The image index of a row (receivers by type, groups 0 to 6).
int RowImage(CTargetRowIndex& index, CCallTarget& target) {
    // A receiver's image depends on its provider type alone.
    if (!target.IsGroup()) {
        return CServiceProviderInfoArray::GetTypeImage(
            static_cast<CReceiver&>(target).m_providerType);
    }
    auto& group = static_cast<CGroup&>(target);
    int image = group.m_groupType;
    // Stays -1 when no member is a group; otherwise it is the type of the first member that is
    // one, and the search stops there.
    int memberType = -1;
    for (const std::string& member : group.m_members) {
        const CCallTarget* found = index.Find(member);
        if (found != nullptr && found->IsGroup()) {
            memberType = static_cast<const CGroup*>(found)->m_groupType;
            break;
        }
    }
    if (memberType >= 0) {
        // Groups without a group among their members have images 0 to 2, those with one 3 to 5.
        // Type 0 holding a group of type 0 becomes 0 + 3 + 3 = 6, while type 1 holding a group
        // becomes 4.
        image += 3;
        if (group.m_groupType == 0 && memberType == 0) {
            image += 3;
        }
    }
    return image;
}

// Our own 16 x 16 pictures: a coloured square with a mark per image.
QIcon RowIcon(bool group, int image) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    // The hue turns with the image number and wraps at 360: receiver image 20 gives 420 and thus
    // hue 60.
    const QColor colour = group ? QColor::fromHsv((image * 50) % 360, 160, 200)
                                : QColor::fromHsv((image * 21) % 360, 140, 210);
    painter.setPen(Qt::black);
    painter.setBrush(colour);
    // A group gets two overlapping circles in place of the square.
    if (group) {
        painter.drawEllipse(1, 4, 8, 8);
        painter.drawEllipse(6, 4, 8, 8);
    } else {
        painter.drawRect(2, 2, 11, 11);
    }
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::number(image));
    return QIcon(pixmap);
}

} // namespace

// One class serves both pages: m_groups decides the object names, the second column, the kind of
// target listed and the editor that is opened.
CSetupTargetsPage::CSetupTargetsPage(CSetupTargetsDlg& sheet, bool groups)
    : QWidget(&sheet), m_sheet(sheet), m_groups(groups) {
    setObjectName(groups ? QStringLiteral("d30756") : QStringLiteral("d107"));
    auto* layout = new QVBoxLayout(this);
    m_pList = new QTreeWidget(this);
    m_pList->setObjectName(groups ? QStringLiteral("c1155") : QStringLiteral("c1015"));
    m_pList->setColumnCount(2);
    m_pList->setHeaderLabels({QStringLiteral("Bezeichnung"),
                              groups ? QStringLiteral("Mitglieder") : QStringLiteral("Art")});
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The rows are put in order by FillList and AddRow; the widget must not move them as well.
    m_pList->setSortingEnabled(false);
    m_pList->header()->setSectionsClickable(false);
    m_pList->setIconSize(QSize(16, 16));
    layout->addWidget(m_pList);
    auto* buttons = new QHBoxLayout;
    m_pNew = Button(this, "&Neu...", "c3");
    m_pEdit = Button(this, "Än&dern...", "c1154");
    m_pDelete = Button(this, "&Löschen", "c1025");
    buttons->addWidget(m_pNew);
    buttons->addWidget(m_pEdit);
    buttons->addWidget(m_pDelete);
    buttons->addStretch();
    // Only the receivers page has a count; UpdateButtons tests the pointer for that reason.
    if (!groups) {
        m_pCount = new QLabel(this);
        m_pCount->setObjectName(QStringLiteral("c1073"));
        buttons->addWidget(m_pCount);
    }
    layout->addLayout(buttons);
    connect(m_pNew, &QPushButton::clicked, this, [this] { OnNew(); });
    connect(m_pEdit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_pDelete, &QPushButton::clicked, this, [this] { OnDelete(); });
    // A double click does the same as the edit button, and OnEdit itself refuses when the page is
    // read-only.
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

// Builds a row that belongs to nobody yet; the caller has to put it into the tree. The target must
// be of the page's kind, as the casts depend on m_groups.
QTreeWidgetItem* CSetupTargetsPage::MakeRow(CCallTarget& target, CTargetRowIndex& index) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, Q(target.GetFullName()));
    item->setText(1, m_groups ? Q(MembersText(index, static_cast<CGroup&>(target)))
                              : Q(static_cast<CReceiver&>(target).GetTypeAndNumberText()));
    // Only the address is kept, and the row does not own the target; RowTarget checks it on the
    // way back.
    item->setData(0, kTargetRole, QVariant::fromValue(reinterpret_cast<quintptr>(&target)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Shows the login state. A click changes the mark alone, until ApplyChecks passes it on.
    item->setCheckState(0, target.m_active ? Qt::Checked : Qt::Unchecked);
    const int image = RowImage(index, target);
    // Icons are drawn once for each image number. The number suffices as a key because a page
    // shows either groups or receivers.
    auto icon = m_icons.find(image);
    if (icon == m_icons.end()) {
        icon = m_icons.emplace(image, RowIcon(m_groups, image)).first;
    }
    item->setIcon(0, icon->second);
    return item;
}

void CSetupTargetsPage::AddRow(CCallTarget& target, bool select) {
    // Left without Build, since one row needs few lookups.
    CTargetRowIndex index(*m_sheet.GetContext().targets);
    QTreeWidgetItem* item = MakeRow(target, index);
    // Rows stay sorted by their text.
    int at = 0;
    while (at < m_pList->topLevelItemCount() &&
           m_pList->topLevelItem(at)->text(0) <= item->text(0)) {
        // Equal texts are passed over, so a new row goes behind those with the same name. Between
        // "A" and "C", a new "B" is inserted at 1.
        ++at;
    }
    m_pList->insertTopLevelItem(at, item);
    if (select) {
        // The new row is to be the one selected, which OnEdit and OnDelete then act on.
        m_pList->clearSelection();
        m_pList->setCurrentItem(item);
        item->setSelected(true);
        m_pList->scrollToItem(item);
    }
}

// Rebuilds the page from the target list. A negative select keeps the current position, counted as
// a row number and not tied to a target. Marks not yet passed on by ApplyChecks fall back to the
// login state.
void CSetupTargetsPage::FillList(int select) {
    // Scroll position and current row are noted first, because clear deletes the rows.
    const int scroll = m_pList->verticalScrollBar()->value();
    if (select < 0) {
        select = m_pList->currentItem() != nullptr
                     ? m_pList->indexOfTopLevelItem(m_pList->currentItem())
                     : -1;
    }
    // Painting is held back until the list is complete, which avoids flicker.
    m_pList->setUpdatesEnabled(false);
    m_pList->clear();
    CTargetRowIndex index(*m_sheet.GetContext().targets);
    // One pass over the targets serves the member lookups of all rows.
    index.Build();
    QList<QTreeWidgetItem*> rows;
    for (const auto& target : m_sheet.GetContext().targets->GetSnapshot()) {
        if (target->IsGroup() == m_groups) {
            rows.append(MakeRow(*target, index));
        }
    }
    // Stable, so rows with the same name keep the order of the target list.
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return a->text(0) < b->text(0); });
    m_pList->addTopLevelItems(rows);
    m_pList->clearSelection();
    // A position past the end, as after the last row has gone, leaves nothing selected.
    if (select >= 0 && select < m_pList->topLevelItemCount()) {
        QTreeWidgetItem* item = m_pList->topLevelItem(select);
        m_pList->setCurrentItem(item);
        item->setSelected(true);
    }
    m_pList->verticalScrollBar()->setValue(scroll);
    m_pList->setUpdatesEnabled(true);
    UpdateButtons();
}

// Also refreshes the count, so it is to be called after rows come or go.
void CSetupTargetsPage::UpdateButtons() {
    const bool selected = !m_pList->selectedItems().isEmpty();
    m_pEdit->setEnabled(selected);
    m_pDelete->setEnabled(selected);
    if (m_pCount != nullptr) {
        m_pCount->setText(QString::number(m_pList->topLevelItemCount()));
    }
}

// Null without a selection and also when the selected row's target no longer exists.
CCallTarget* CSetupTargetsPage::SelectedTarget() const {
    const QList<QTreeWidgetItem*> items = m_pList->selectedItems();
    return items.isEmpty() ? nullptr : RowTarget(items.front());
}

// Hiding the buttons is not enough, as a double click also edits; OnNew, OnEdit and OnDelete
// therefore test m_readOnly. The check boxes stay usable.
void CSetupTargetsPage::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    m_pNew->setVisible(!readOnly);
    m_pEdit->setVisible(!readOnly);
    m_pDelete->setVisible(!readOnly);
}

// Mode 0 shows the list, 1 edits the target with this full name and 2 makes a new one with this
// name filled in.
void CSetupTargetsPage::SetStartMode(int mode, const std::string& name) {
    m_startMode = mode;
    m_startName = name;
}

void CSetupTargetsPage::RunStartMode() {
    if (m_startMode == 2) {
        // Run calls this before exec. The timer fires once the event loop runs, so the editor
        // opens over the sheet and EndWhenStarted finds a running sheet to close.
        QTimer::singleShot(0, this, [this] { OnNew(); });
    } else if (m_startMode == 1) {
        // Found exactly, by the full name.
        for (int i = 0; i < m_pList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_pList->topLevelItem(i);
            if (S(item->text(0)) == m_startName) {
                m_pList->setCurrentItem(item);
                item->setSelected(true);
                // The row is selected beforehand because OnEdit works on the selection. If no row
                // matches, no editor starts and the sheet stays open.
                QTimer::singleShot(0, this, [this] { OnEdit(); });
                break;
            }
        }
    }
}

// Closes the sheet after the editor it was opened for, whether that was accepted or cancelled;
// with mode 0 the sheet stays open.
void CSetupTargetsPage::EndWhenStarted() {
    if (m_startMode != 0) {
        m_sheet.accept();
    }
}

// Makes a target only after the editor was accepted; Cancel leaves the list as it was.
void CSetupTargetsPage::OnNew() {
    if (m_readOnly) {
        return;
    }
    const TargetEditorContext& context = m_sheet.GetContext();
    CCallTarget* made = nullptr;
    if (m_groups) {
        CEditGroupDlg editor(context, nullptr, this, m_sheet.GetServices());
        // Set before exec, which copies the values into the controls.
        editor.GetValues().name = m_startMode != 0 ? m_startName : std::string();
        if (editor.exec() == QDialog::Accepted) {
            auto* group = new CGroup;
            // CopyInto does not set an ID, so a new target gets its own here.
            group->m_id = CreateGuidString(GuidForm::Registry);
            editor.CopyInto(*group);
            made = group;
        }
    } else {
        CEditReceiverDlg editor(context, nullptr, this, m_sheet.GetServices());
        editor.GetValues().name = m_startMode != 0 ? m_startName : std::string();
        if (editor.exec() == QDialog::Accepted) {
            auto* receiver = new CReceiver;
            receiver->m_id = CreateGuidString(GuidForm::Registry);
            editor.CopyInto(*receiver);
            made = receiver;
        }
    }
    if (made != nullptr) {
        // Fetched before the target is handed to the list.
        const std::string fullName = made->GetFullName();
        // The row, the change mark and the result follow only when the list has taken the target.
        if (context.targets->Add(made)) {
            AddRow(*made, true);
            m_pList->setFocus();
            m_sheet.MarkChanged();
            m_sheet.SetResult(fullName);
        }
    }
    UpdateButtons();
    EndWhenStarted();
}

// Edits the selected target in place, carries a new name into the groups and puts the row where
// the name now belongs.
void CSetupTargetsPage::OnEdit() {
    if (m_readOnly) {
        return;
    }
    CCallTarget* target = SelectedTarget();
    if (target == nullptr) {
        return;
    }
    QTreeWidgetItem* row = m_pList->selectedItems().front();
    // The mark may have been changed without being applied yet. The new row starts from the login
    // state, so the mark is put back further down.
    const Qt::CheckState check = row->checkState(0);
    const TargetEditorContext& context = m_sheet.GetContext();
    // Needed after CopyInto, when the target already answers with the new name.
    const std::string oldFullName = target->GetFullName();
    // The target keeps its name while the editor is open, so calls to it
    // go on and a save meanwhile writes it unchanged.
    std::string newFullName;
    bool accepted = false;
    if (m_groups) {
        CEditGroupDlg editor(context, target, this, m_sheet.GetServices());
        editor.FillFrom(static_cast<CGroup&>(*target));
        // The editor runs an event loop of its own, in which the target may disappear, so it is
        // checked again before it is written to.
        accepted = editor.exec() == QDialog::Accepted && IsValidCallTarget(target);
        if (accepted) {
            newFullName = MakeTargetFullName(editor.GetValues().name, editor.GetValues().shift);
            editor.CopyInto(static_cast<CGroup&>(*target));
        }
    } else {
        CEditReceiverDlg editor(context, target, this, m_sheet.GetServices());
        editor.FillFrom(static_cast<CReceiver&>(*target));
        // The same check as for groups, for the same reason.
        accepted = editor.exec() == QDialog::Accepted && IsValidCallTarget(target);
        if (accepted) {
            newFullName = MakeTargetFullName(editor.GetValues().name, editor.GetValues().shift);
            editor.CopyInto(static_cast<CReceiver&>(*target));
        }
    }
    if (accepted) {
        // A changed shift is a new name too: when "Nord.2" becomes "Nord.3", the groups would
        // otherwise go on naming a member that no longer exists.
        if (newFullName != oldFullName) {
            for (const auto& other : context.targets->GetSnapshot()) {
                if (!other->IsGroup()) {
                    continue;
                }
                auto& group = static_cast<CGroup&>(*other);
                for (std::string& member : group.m_members) {
                    if (member == oldFullName) {
                        member = newFullName;
                        // Marked only where a member was replaced; other groups stay unmodified.
                        group.m_modified = true;
                    }
                }
            }
        }
        m_sheet.MarkChanged();
        m_sheet.SetResult(newFullName);
        m_pList->setUpdatesEnabled(false);
        // A renamed group may appear in the members column of other rows, so the whole page is
        // rebuilt. In the other cases the one row is enough; the groups page is refilled when it
        // is opened.
        if (m_groups && newFullName != oldFullName) {
            FillList(-1);
        } else {
            // The old row is taken out, deleted and made anew, which moves it to its sorted place.
            // The pointer row is no longer valid after this.
            delete m_pList->takeTopLevelItem(m_pList->indexOfTopLevelItem(row));
            AddRow(*target, true);
        }
        for (int i = 0; i < m_pList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_pList->topLevelItem(i);
            // Found by its target, since the position may have changed with the name.
            if (RowTarget(item) == target) {
                item->setCheckState(0, check);
                m_pList->setCurrentItem(item);
                item->setSelected(true);
            }
        }
        m_pList->setUpdatesEnabled(true);
    } else {
        // Without a change the result is the name the target already had.
        m_sheet.SetResult(oldFullName);
    }
    UpdateButtons();
    EndWhenStarted();
}

// Deletes at once and asks nothing. The groups are cleared first, then the row goes, then the
// target.
void CSetupTargetsPage::OnDelete() {
    if (m_readOnly) {
        return;
    }
    CCallTarget* target = SelectedTarget();
    if (target == nullptr) {
        return;
    }
    CTargetList& targets = *m_sheet.GetContext().targets;
    // A copy, because the target itself is gone after the removal at the end.
    const std::string fullName = target->GetFullName();
    // Every entry of the name leaves every group.
    for (const auto& other : targets.GetSnapshot()) {
        if (!other->IsGroup() || other.Get() == target) {
            continue;
        }
        auto& group = static_cast<CGroup&>(*other);
        // std::remove moves the names to keep to the front and returns where they end; the rest is
        // cut off below. Removing "A" from A, B, A leaves B.
        const auto end = std::remove(group.m_members.begin(), group.m_members.end(), fullName);
        if (end != group.m_members.end()) {
            group.m_members.erase(end, group.m_members.end());
            group.m_modified = true;
        }
    }
    // The row goes before its target, so no row is left with the address of a removed one.
    delete m_pList->takeTopLevelItem(
        m_pList->indexOfTopLevelItem(m_pList->selectedItems().front()));
    // The list removes by name, with a separate call for each kind.
    if (m_groups) {
        (void)targets.RemoveGroup(fullName);
    } else {
        (void)targets.RemoveReceiver(fullName);
    }
    m_sheet.MarkChanged();
    UpdateButtons();
}

// Passes the check marks on to the targets. FillList builds new rows, so the marks have to be
// applied before a page is refilled.
void CSetupTargetsPage::ApplyChecks() {
    for (int i = 0; i < m_pList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_pList->topLevelItem(i);
        CCallTarget* target = RowTarget(item);
        const bool checked = item->checkState(0) == Qt::Checked;
        // Only differences count: an unchanged target is neither logged in again nor marked as
        // modified.
        if (target != nullptr && checked != target->m_active) {
            target->SetLoggedIn(checked, GetManualSourceText(), 0);
            target->m_modified = true;
            m_sheet.MarkChanged();
        }
    }
}

// ------------------------------------------------------------------- sheet

CSetupTargetsDlg::CSetupTargetsDlg(TargetEditorContext context, QWidget* parent,
                                   SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_context(std::move(context)) {
    setWindowTitle(QString::fromUtf8("Empfängerverwaltung"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    m_pTabs = new QTabWidget(this);
    m_pReceivers = new CSetupTargetsPage(*this, false);
    m_pGroups = new CSetupTargetsPage(*this, true);
    m_pTabs->addTab(m_pReceivers, QString::fromUtf8("Empfänger"));
    m_pTabs->addTab(m_pGroups, QStringLiteral("Gruppen"));
    layout->addWidget(m_pTabs);
    // No Cancel: the list is edited in place.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close =
        buttons->addButton(QString::fromUtf8("Schließen"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("IDOK"));
    QPushButton* help = buttons->addButton(QStringLiteral("&Hilfe"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("c1167"));
    // accept is virtual, so the button reaches this class's own version, which applies the marks
    // first.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
    layout->addWidget(buttons);
    // Connected after the tabs are added, as adding the first one already changes the current
    // page.
    connect(m_pTabs, &QTabWidget::currentChanged, this,
            [this](int index) { OnPageChanged(index); });
}

void CSetupTargetsDlg::OnPageChanged(int index) {
    // Leaving a page applies its check boxes; the groups page shows what
    // the other page changed.
    if (m_current >= 0 && m_current < m_pTabs->count()) {
        // m_current is still the page being left. The range check covers the time before Run has
        // set it.
        static_cast<CSetupTargetsPage*>(m_pTabs->widget(m_current))->ApplyChecks();
    }
    m_current = index;
    // widget gives null for an index of -1, which is reported when no tab is current.
    if (auto* page = static_cast<CSetupTargetsPage*>(m_pTabs->widget(index));
        page != nullptr && page->IsGroups()) {
        page->FillList(-1);
    }
}

// Shows the sheet; OpenPage and OpenTarget choose the page and the mode beforehand.
int CSetupTargetsDlg::Run() {
    m_pReceivers->FillList(-1);
    m_pGroups->FillList(-1);
    // Set by hand, because the page shown first may not have sent a change signal; without it,
    // leaving that page would not apply its marks.
    m_current = m_pTabs->currentIndex();
    if (auto* page = static_cast<CSetupTargetsPage*>(m_pTabs->currentWidget())) {
        page->RunStartMode();
    }
    if (!m_oneTarget) {
        // Centred over the main window and topmost; the flag is set while
        // hidden, as changing it on a shown dialog would hide it.
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        PositionDialog(this, kPlaceCentre);
    }
    return exec();
}

void CSetupTargetsDlg::OnHelp() {
    if (!m_oneTarget) {
        // Placed again, in front as an ordinary window; the native window
        // takes the flag so the modal dialog is not hidden.
        PositionDialog(this, kPlaceCentre);
        overrideWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
        // There is no native window until the dialog has been created on screen.
        if (QWindow* native = windowHandle()) {
            native->setFlag(Qt::WindowStaysOnTopHint, false);
        }
        raise();
        activateWindow();
    }
    // The callback is optional, and the topic follows the page in front.
    if (m_services.showHelp) {
        const auto* page = static_cast<CSetupTargetsPage*>(m_pTabs->currentWidget());
        m_services.showHelp(page != nullptr && !page->IsGroups() ? kReceiversTopic : kGroupsTopic);
    }
}

// "GO" shows the groups alone, "RO" the receivers alone and "RA" the same read-only. Other codes
// keep both pages, with the groups in front for "G" and the receivers in front otherwise.
int CSetupTargetsDlg::OpenPage(const std::string& code) {
    if (code == "GO") {
        // removeTab takes the page out of the tabs without deleting it, so the pointer stays valid
        // and Run may still fill it.
        m_pTabs->removeTab(m_pTabs->indexOf(m_pReceivers));
    } else if (code == "RO" || code == "RA") {
        m_pTabs->removeTab(m_pTabs->indexOf(m_pGroups));
        m_pReceivers->SetReadOnly(code == "RA");
    }
    m_pTabs->setCurrentWidget(code == "G" || code == "GO" ? m_pGroups : m_pReceivers);
    return Run();
}

// Opens the editor for one target and closes the sheet after it. "!R:" asks for a new receiver,
// "!G:" for a new group, an empty reference for a receiver without a name; other text is the full
// name of an existing target.
std::string CSetupTargetsDlg::OpenTarget(const std::string& reference) {
    CCallTarget* found = m_context.targets->FindByName(reference, CTargetList::kByFullName);
    // Cuts off the three characters of the mark: "!R:Nord" gives "Nord". It is used only for new
    // targets.
    const std::string name = reference.size() > 3 ? reference.substr(3) : std::string();
    CSetupTargetsPage* page = nullptr;
    std::string startName;
    if (reference.empty() || reference.rfind("!R:", 0) == 0) {
        page = m_pReceivers;
        page->SetStartMode(2, name);
    } else if (reference.rfind("!G:", 0) == 0) {
        page = m_pGroups;
        page->SetStartMode(2, name);
    } else if (found == nullptr) {
        // An unknown name opens nothing and gives an empty result.
        return {};
    } else {
        page = found->IsGroup() ? m_pGroups : m_pReceivers;
        page->SetStartMode(1, reference);
    }
    // Set before Run, which then skips placing the sheet centred and topmost.
    m_oneTarget = true;
    m_pTabs->setCurrentWidget(page);
    (void)Run();
    // The final full name; the reference after Cancel.
    return m_result ? *m_result : page->GetStartName();
}

// Only the page in front can still have open marks, since the other one was handled when it was
// left.
void CSetupTargetsDlg::accept() {
    if (auto* page = static_cast<CSetupTargetsPage*>(m_pTabs->currentWidget())) {
        page->ApplyChecks();
    }
    CSetupDialog::accept();
}

// Escape and the title bar's close button end here, so marks set before are applied then too.
void CSetupTargetsDlg::reject() {
    // Closing the window is closing the sheet: the list is edited in place.
    accept();
}
