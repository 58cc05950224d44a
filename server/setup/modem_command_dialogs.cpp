/*
 * Edits a modem line's command texts, PIN and kind, and fills texts and kind from a list file of
 * known modems. The caller copies a line into a ModemCommandSet, hands it to the commands dialog
 * and copies the accepted result back. Inside the dialog the set lives in m_set: Show writes it to
 * the widgets, Take reads the widgets back, and a handler that changes only part of the set calls
 * Take first to keep typed text. The second dialog returns only a section name, whose values are
 * then read from the file and laid over the defaults.
 */
#include "server/setup/modem_command_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <utility>

#include "server/config/line_setup.h"
#include "server/lines/modem_setup.h"
#include "server/setup/modem_list.h"

namespace {

constexpr const char* kCommandsContext = "CSetupModemCommandsDlg";
constexpr const char* kSelectContext = "CSelectModemDlg";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Default(ModemText text) {
    return GetModemTextKey(text).defaultValue;
}

// The buddy makes the "&" letter of the label move the focus to the field. Label and field are
// owned by the parent, so the returned pointer stays valid as long as the parent does.
QLineEdit* AddEdit(QFormLayout* form, QWidget* parent, const char* label, const char* id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(id));
    auto* text = new QLabel(SetupText(kCommandsContext, label), parent);
    text->setBuddy(edit);
    form->addRow(text, edit);
    return edit;
}

// The modem texts of the list, with the field each sets.
struct ListText {
    // Key as written in the list file; CModemList compares it without case.
    const char* key;
    // A pointer to member, so one loop can read and write the same field in different sets.
    std::string ModemCommandSet::*field;
};
// The texts a modem choice replaces. A text left out of this table would keep its old value when
// another modem is chosen.
constexpr ListText kListTexts[] = {
    {"DialPulse", &ModemCommandSet::dialPulse}, {"DialTone", &ModemCommandSet::dialTone},
    {"BlindOn", &ModemCommandSet::blindOn},     {"BlindOff", &ModemCommandSet::blindOff},
    {"Escape", &ModemCommandSet::escape},       {"HangUp", &ModemCommandSet::hangUp},
    {"Init", &ModemCommandSet::init},           {"Reset", &ModemCommandSet::reset},
    {"CnIsdn", &ModemCommandSet::cnIsdn},       {"CnAnalog", &ModemCommandSet::cnAnalog},
    {"T70On", &ModemCommandSet::t70On},         {"T70Off", &ModemCommandSet::t70Off},
};

} // namespace

// Without a matching translation Qt returns the source text, so the German wording appears.
QString SetupText(const char* context, const char* german) {
    return QCoreApplication::translate(context, german);
}

// Finds the buttons by object name among the children, so it has to run after MakeButtons; a
// dialog that lacks one of them is simply left without that text.
void TranslateButtons(QWidget& dialog, const char* context) {
    for (const auto& [name, german] :
         {std::pair{"IDCANCEL", "Abbrechen"}, std::pair{"c1167", "&Hilfe"}}) {
        if (auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name))) {
            button->setText(SetupText(context, german));
        }
    }
}

// --- the set ---------------------------------------------------------------

ModemCommandSet ModemCommandSet::FromLine(const CLineSetup& line) {
    // FromLine and ToLine have to cover the same fields: one read here but not written there would
    // lose its edit, one only written there would overwrite the line with an empty value.
    ModemCommandSet set;
    set.init = line.m_init;
    set.hangUp = line.m_hangUp;
    set.reset = line.m_reset;
    set.dialPulse = line.m_dialPulse;
    set.dialTone = line.m_dialTone;
    set.blindOn = line.m_blindOn;
    set.blindOff = line.m_blindOff;
    set.escape = line.m_escape;
    set.cnIsdn = line.m_cnIsdn;
    set.cnAnalog = line.m_cnAnalog;
    set.t70On = line.m_t70On;
    set.t70Off = line.m_t70Off;
    set.pin = line.m_pin;
    set.unicode = line.m_unicode;
    set.gsm = line.m_gsm;
    set.isdn = line.m_isdn;
    set.tetra = line.m_tetra;
    set.davedez = line.m_davedez;
    return set;
}

// Empty texts are written too, so a cleared field clears the line's value. Members of the line
// that the set does not hold stay as they are.
void ModemCommandSet::ToLine(CLineSetup& line) const {
    line.m_init = init;
    line.m_hangUp = hangUp;
    line.m_reset = reset;
    line.m_dialPulse = dialPulse;
    line.m_dialTone = dialTone;
    line.m_blindOn = blindOn;
    line.m_blindOff = blindOff;
    line.m_escape = escape;
    line.m_cnIsdn = cnIsdn;
    line.m_cnAnalog = cnAnalog;
    line.m_t70On = t70On;
    line.m_t70Off = t70Off;
    line.m_pin = pin;
    line.m_unicode = unicode;
    line.m_gsm = gsm;
    line.m_isdn = isdn;
    line.m_tetra = tetra;
    line.m_davedez = davedez;
}

// Only these eight texts have defaults. The connection and T.70 texts stay empty and the flags
// off, which DeriveModemKind reads as Analog. ApplyModemListEntry uses the same set as its lowest
// layer.
ModemCommandSet ModemCommandSet::Defaults() {
    ModemCommandSet set;
    set.init = Default(ModemText::Init);
    set.hangUp = Default(ModemText::HangUp);
    set.reset = Default(ModemText::Reset);
    set.dialPulse = Default(ModemText::DialPulse);
    set.dialTone = Default(ModemText::DialTone);
    set.blindOn = Default(ModemText::BlindOn);
    set.blindOff = Default(ModemText::BlindOff);
    set.escape = Default(ModemText::Escape);
    return set;
}

// The special kinds are tested first because ApplyModemKind sets gsm for them as well: a TETRA set
// has gsm and tetra on, and testing gsm first would report it as Gsm.
ModemKind DeriveModemKind(const ModemCommandSet& set) {
    if (set.davedez) {
        return ModemKind::DAVedez;
    }
    if (set.tetra) {
        return ModemKind::Tetra;
    }
    if (set.gsm) {
        return ModemKind::Gsm;
    }
    return set.isdn ? ModemKind::Isdn : ModemKind::Analog;
}

// Assigns all four flags, so nothing of the former kind remains: going from DAVedez to Isdn turns
// davedez and gsm off and isdn on. DeriveModemKind gives back the same kind afterwards.
void ApplyModemKind(ModemCommandSet& set, ModemKind kind) {
    set.gsm = kind == ModemKind::Gsm || kind == ModemKind::Tetra || kind == ModemKind::DAVedez;
    set.isdn = kind == ModemKind::Isdn;
    set.tetra = kind == ModemKind::Tetra;
    set.davedez = kind == ModemKind::DAVedez;
}

// Builds the values in three layers: built-in default, base section, chosen section. If the chosen
// section has no "Init", the base section's counts, and if that has none either, the default.
void ApplyModemListEntry(ModemCommandSet& set, const CModemList& list, const std::string& name) {
    const std::string base = CModemList::kBaseSection;
    const ModemCommandSet defaults = ModemCommandSet::Defaults();
    // TETRA and DAVedez are not read from the base section, so without this clearing an empty name
    // would leave them as they were before.
    set.gsm = set.isdn = set.tetra = set.davedez = false;
    for (const ListText& text : kListTexts) {
        set.*text.field = list.GetString(base, text.key, defaults.*text.field);
    }
    set.gsm = list.GetFlag(base, "GSM", false);
    set.isdn = list.GetFlag(base, "ISDN", false);
    if (name.empty()) {
        return;
    }
    for (const ListText& text : kListTexts) {
        // The fallback is the value the base section just gave. A key that is present but empty
        // still counts and blanks the text.
        set.*text.field = list.GetString(name, text.key, set.*text.field);
    }
    // A section can also switch off what the base switched on: "GSM=0" here overrides "GSM=1"
    // there.
    set.gsm = list.GetFlag(name, "GSM", set.gsm);
    set.isdn = list.GetFlag(name, "ISDN", set.isdn);
    set.tetra = list.GetFlag(name, "TETRA", set.tetra);
    set.davedez = list.GetFlag(name, "DAVedez", set.davedez);
}

// --- CSelectModemDlg -------------------------------------------------------

CSelectModemDlg::CSelectModemDlg(const std::string& path, QWidget* parent,
                                 SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pList(new QListWidget(this)) {
    setObjectName(QStringLiteral("CSelectModemDlg"));
    setWindowTitle(SetupText(kSelectContext, "Modemauswahl"));
    m_pList->setObjectName(QStringLiteral("c1040"));
    CModemList list;
    // A failed load shows no message here; OnChooseModem loads the file again after the choice and
    // reports the error then.
    if (list.Load(path)) {
        for (const std::string& name : list.GetNames()) {
            m_pList->addItem(Q(name));
        }
    }
    auto* label = new QLabel(SetupText(kSelectContext, "&Modemtyp:"), this);
    label->setBuddy(m_pList);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_pList);
    layout->addWidget(MakeButtons());
    TranslateButtons(*this, kSelectContext);
    // Goes through the accept override, so a double click stores the name just as the OK button
    // does.
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

// An item can be current without being selected, so both are checked. The empty name that results
// otherwise makes ApplyModemListEntry use the base section alone.
void CSelectModemDlg::accept() {
    const QListWidgetItem* item = m_pList->currentItem();
    m_name = item != nullptr && item->isSelected() ? item->text().toStdString() : std::string();
    QDialog::accept();
}

// --- CSetupModemCommandsDlg ------------------------------------------------

CSetupModemCommandsDlg::CSetupModemCommandsDlg(const ModemCommandSet& set,
                                               std::string programFolder, QWidget* parent,
                                               SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_set(set),
      m_listPath(CModemList::PathIn(programFolder)) {
    setObjectName(QStringLiteral("CSetupModemCommandsDlg"));
    setWindowTitle(SetupText(kCommandsContext, "Modembefehle"));

    auto* general = new QGroupBox(SetupText(kCommandsContext, "Allgemein"), this);
    auto* generalForm = new QFormLayout(general);
    m_pReset = AddEdit(generalForm, general, "&Rücksetzen:", "e1011");
    m_pInit = AddEdit(generalForm, general, "&Initialisierung:", "e1007");
    m_pDialPulse = AddEdit(generalForm, general, "Wählen &Puls:", "e1009");
    m_pDialTone = AddEdit(generalForm, general, "Wählen &Ton:", "e1010");
    m_pBlindOn = AddEdit(generalForm, general, "Wählen &ohne Wahlton:", "e1013");
    m_pBlindOff = AddEdit(generalForm, general, "Warten auf &Wählton:", "e1014");
    m_pEscape = AddEdit(generalForm, general, "&Kommandomodus:", "e1012");
    m_pHangUp = AddEdit(generalForm, general, "&Auflegen:", "e1008");

    auto* isdn = new QGroupBox(SetupText(kCommandsContext, "ISDN Modem"), this);
    auto* isdnForm = new QFormLayout(isdn);
    m_pT70On = AddEdit(isdnForm, isdn, "Mit T.&70NL:", "e1137");
    m_pT70Off = AddEdit(isdnForm, isdn, "Ohne T.7&0NL:", "e1017");
    m_pCnAnalog = AddEdit(isdnForm, isdn, "Ana&loge Verbindung:", "e1139");
    m_pCnIsdn = AddEdit(isdnForm, isdn, "ISDN &Verbindung:", "e1018");

    auto* gsm = new QGroupBox(SetupText(kCommandsContext, "GSM Modem"), this);
    auto* gsmForm = new QFormLayout(gsm);
    m_pPin = AddEdit(gsmForm, gsm, "PIN &Nummer:", "e1015");
    // Hides the characters on screen only; text() still returns the real PIN for Take.
    m_pPin->setEchoMode(QLineEdit::Password);
    m_pUnicode = new QCheckBox(SetupText(kCommandsContext, "&Unicode"), gsm);
    m_pUnicode->setObjectName(QStringLiteral("c1120"));
    gsmForm->addRow(m_pUnicode);

    m_pKind = new QComboBox(this);
    m_pKind->setObjectName(QStringLiteral("kind"));
    // The order has to match the values of ModemKind, because the index is cast to and from it:
    // index 3 is "TETRA Modem" and ModemKind::Tetra.
    for (const char* kind :
         {"Analogmodem", "ISDN Modem", "GSM Modem", "TETRA Modem", "DAVedez Gateway"}) {
        m_pKind->addItem(SetupText(kCommandsContext, kind));
    }
    auto* kindLabel = new QLabel(SetupText(kCommandsContext, "Modem&typ:"), this);
    kindLabel->setBuddy(m_pKind);

    QDialogButtonBox* buttons = MakeButtons(kHelpTopic);
    // With ActionRole a click neither accepts nor rejects the dialog; the handlers connected below
    // do the work.
    auto* defaults = buttons->addButton(SetupText(kCommandsContext, "&Standardwerte"),
                                        QDialogButtonBox::ActionRole);
    defaults->setObjectName(QStringLiteral("c3"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // this one and replace the texts.
    defaults->setAutoDefault(false);
    m_pModem =
        buttons->addButton(SetupText(kCommandsContext, "&Modem..."), QDialogButtonBox::ActionRole);
    m_pModem->setObjectName(QStringLiteral("c4"));
    m_pModem->setAutoDefault(false);
    // No list beside the program: nothing to choose from.
    std::error_code error;
    // The overload with an error code returns false instead of throwing. The check is made once,
    // here; a file that disappears later is caught by Load in OnChooseModem.
    m_pModem->setEnabled(!m_listPath.empty() &&
                         std::filesystem::is_regular_file(m_listPath, error));

    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(kindLabel);
    kindRow->addWidget(m_pKind, 1);
    auto* right = new QVBoxLayout;
    right->addLayout(kindRow);
    right->addWidget(isdn);
    right->addWidget(gsm);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addWidget(general, 1);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
    TranslateButtons(*this, kCommandsContext);

    // Connected only after the items are in. The first addItem moves the index from -1 to 0, and
    // OnKind would then let Take overwrite m_set with fields that are still empty.
    connect(m_pKind, &QComboBox::currentIndexChanged, this, [this](int index) { OnKind(index); });
    connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
    connect(m_pModem, &QPushButton::clicked, this, [this] { OnChooseModem(); });
    Show();
}

// m_showing keeps OnKind out while the index is set from code. Otherwise merely showing a set with
// both gsm and isdn on would select Gsm and clear isdn, though the user changed nothing.
void CSetupModemCommandsDlg::Show() {
    m_showing = true;
    m_pReset->setText(Q(m_set.reset));
    m_pInit->setText(Q(m_set.init));
    m_pDialPulse->setText(Q(m_set.dialPulse));
    m_pDialTone->setText(Q(m_set.dialTone));
    m_pBlindOn->setText(Q(m_set.blindOn));
    m_pBlindOff->setText(Q(m_set.blindOff));
    m_pEscape->setText(Q(m_set.escape));
    m_pHangUp->setText(Q(m_set.hangUp));
    m_pT70On->setText(Q(m_set.t70On));
    m_pT70Off->setText(Q(m_set.t70Off));
    m_pCnAnalog->setText(Q(m_set.cnAnalog));
    m_pCnIsdn->setText(Q(m_set.cnIsdn));
    m_pPin->setText(Q(m_set.pin));
    m_pUnicode->setChecked(m_set.unicode);
    m_pKind->setCurrentIndex(static_cast<int>(DeriveModemKind(m_set)));
    m_showing = false;
}

// Leaves the four kind flags alone; they change through OnKind, so an unusual mix of flags
// survives until the user picks a kind.
void CSetupModemCommandsDlg::Take() {
    m_set.reset = m_pReset->text().toStdString();
    m_set.init = m_pInit->text().toStdString();
    m_set.dialPulse = m_pDialPulse->text().toStdString();
    m_set.dialTone = m_pDialTone->text().toStdString();
    m_set.blindOn = m_pBlindOn->text().toStdString();
    m_set.blindOff = m_pBlindOff->text().toStdString();
    m_set.escape = m_pEscape->text().toStdString();
    m_set.hangUp = m_pHangUp->text().toStdString();
    m_set.t70On = m_pT70On->text().toStdString();
    m_set.t70Off = m_pT70Off->text().toStdString();
    m_set.cnAnalog = m_pCnAnalog->text().toStdString();
    m_set.cnIsdn = m_pCnIsdn->text().toStdString();
    m_set.pin = m_pPin->text().toStdString();
    m_set.unicode = m_pUnicode->isChecked();
}

// An index below 0 means no selection and has no ModemKind. No Show is needed afterwards, since
// the kind changes flags but no text.
void CSetupModemCommandsDlg::OnKind(int index) {
    if (m_showing || index < 0) {
        return;
    }
    Take();
    ApplyModemKind(m_set, static_cast<ModemKind>(index));
}

// Replaces the whole set without Take, so typed text is dropped, the PIN is emptied, Unicode is
// switched off and the kind returns to Analog.
void CSetupModemCommandsDlg::OnDefaults() {
    m_set = ModemCommandSet::Defaults();
    Show();
}

// A cancelled choice or a failed load returns before m_set is touched.
void CSetupModemCommandsDlg::OnChooseModem() {
    CSelectModemDlg choice(m_listPath, this, m_services);
    if (choice.exec() != QDialog::Accepted) {
        return;
    }
    CModemList list;
    if (!list.Load(m_listPath)) {
        ShowMessage(Q(list.GetError()));
        return;
    }
    // Takes typed input over first: the list does not supply PIN and Unicode, and Show would
    // otherwise put their older values back into the fields.
    Take();
    ApplyModemListEntry(m_set, list, choice.GetModemName());
    Show();
}

// Text typed since the last Take reaches m_set only here. The other handlers may have changed
// m_set already, so after a cancel GetSet is not the set that was passed in.
void CSetupModemCommandsDlg::accept() {
    Take();
    QDialog::accept();
}
