/*
 * Turns a table of rows into a settings page: Build makes one control per row, CProviderPageModel
 * translates between stored text and PageValue, and CProviderPage moves values between model and
 * controls. The first show runs Load, which finds the section, reads it through a
 * ProviderPageReader and fills the controls. OK runs TakeValues, then Store, which lists the
 * changes for m_context.save. Rows, values and controls share one index. The flags keep and
 * changed decide whether a stored text the page cannot reproduce is left alone, and m_filling
 * stops the page's own writes from counting as input.
 */
#include "server/setup/provider_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/profile.h"
#include "base/ras_connection.h"
#include "base/text.h"
#include "comm/tambrel.h"
#include "server/config/setup.h"
#include "server/model/provider_registry.h"

namespace {

// Bounds the port list, its indexes and the names PortOfName accepts, so these have to change
// together. Port n stands at index n - 1.
constexpr int kPortCount = 19;
constexpr std::size_t kLongestText = 32767; // what a line edit holds
constexpr const char* kNoConnection = "<keine Verbindung wählen>";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
QString T(const char* german) {
    return QCoreApplication::translate("CPropPg", german);
}

std::string Trimmed(std::string text) {
    TrimLeftText(text);
    TrimRightText(text);
    return text;
}

// The sizes are compared first because std::equal takes its length from the left text alone. The
// casts matter too: std::tolower is undefined for negative char values, which UTF-8 bytes can be.
bool EqualNoCase(const std::string& left, const std::string& right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Tabs and line breaks count as control characters as well; bytes from 0x80 up, as in UTF-8
// umlauts, do not.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A row without a default text is numeric, and its default is then row.number. Load and Store both
// branch on this.
bool IsNumberKey(const ProviderPageRow& row) {
    return row.text == nullptr;
}

// A stored number the control shows as it stands: absent, or the decimal
// text of what the providers' reader makes of it.
bool IsPlainNumber(const std::optional<std::string>& raw, std::int32_t value) {
    return !raw || Trimmed(*raw) == std::to_string(value);
}

// "COM3" alone gives port 3; anything else 0.
int PortOfName(const std::string& text) {
    const std::string name = Trimmed(text);
    if (name.size() < 4 || !EqualNoCase(name.substr(0, 3), "COM")) {
        return 0;
    }
    const std::string digits = name.substr(3);
    // At most two digits keep std::atoi in range. Case and outer blanks do not matter: com3 gives
    // 3, while COM3: fails on the colon and COM20 lies beyond kPortCount.
    if (digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return 0;
    }
    const int port = std::atoi(digits.c_str());
    return port >= 1 && port <= kPortCount ? port : 0;
}

class SetupReader final : public ProviderPageReader {
public:
    SetupReader(const CSetup& setup, std::string section)
        : m_setup(setup), m_section(std::move(section)) {}
    [[nodiscard]] std::optional<std::string> Text(const std::string& key) const override {
        // A default no file holds tells an absent key from an empty one.
        static constexpr const char* kAbsent = "\x01\x02";
        std::string value = m_setup.GetServiceSetting(m_section, key, kAbsent);
        if (value == kAbsent) {
            return std::nullopt;
        }
        return value;
    }
    [[nodiscard]] std::int32_t Number(const std::string& key,
                                      std::int32_t fallback) const override {
        return m_setup.GetServiceSettingLong(m_section, key, fallback);
    }

private:
    // Held by reference, so the reader must not outlive the setup; CProviderPage::Load uses it as
    // a temporary.
    const CSetup& m_setup;
    std::string m_section;
};

class SectionReader final : public ProviderPageReader {
public:
    SectionReader(const std::string& file, const std::string& section)
        : m_profile(file), m_section(m_profile, section) {}
    [[nodiscard]] std::optional<std::string> Text(const std::string& key) const override {
        static constexpr const char* kAbsent = "\x01\x02";
        std::string value = m_section.GetString(key, kAbsent);
        if (value == kAbsent) {
            return std::nullopt;
        }
        return value;
    }
    [[nodiscard]] std::int32_t Number(const std::string& key,
                                      std::int32_t fallback) const override {
        return key == "Baud" ? m_section.GetLong(key, fallback) : m_section.GetInt(key, fallback);
    }

private:
    // Has to stay declared before m_section, which is constructed from it; members are initialised
    // in the order of declaration.
    CProfile m_profile;
    CSection m_section;
};

// No key stored: every row at its default.
class DefaultsReader final : public ProviderPageReader {
public:
    [[nodiscard]] std::optional<std::string> Text(const std::string&) const override {
        return std::nullopt;
    }
    [[nodiscard]] std::int32_t Number(const std::string&, std::int32_t fallback) const override {
        return fallback;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The model

CProviderPageModel::CProviderPageModel(const ProviderPageTable& table, Services services)
    : m_table(table), m_services(std::move(services)), m_values(table.rows.size()) {}

// Picks the base by looking behind blanks and a sign for 0x: -0x10 is read with base 16, 010 with
// base 10. The text handed to TextToLong still has its sign and prefix.
std::int32_t CProviderPageModel::TypedNumber(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    std::size_t digits = at;
    if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) {
        ++digits;
    }
    const bool hex = digits + 1 < text.size() && text[digits] == '0' &&
                     (text[digits + 1] == 'x' || text[digits + 1] == 'X');
    return TextToLong(std::string_view(text).substr(at), hex ? 16 : 10);
}

// Accepts an optional sign and then decimal digits, with blanks around them. An empty text or a
// lone sign fails, +5 passes as unsigned while -5 does not, and 0x10 fails on the x although
// TypedNumber would read it as hexadecimal.
bool CProviderPageModel::IsInteger(const std::string& text, bool unsignedOnly) {
    const std::string trimmed = Trimmed(text);
    std::size_t at = 0;
    if (!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+')) {
        if (unsignedOnly && trimmed[0] == '-') {
            return false;
        }
        at = 1;
    }
    if (at >= trimmed.size()) {
        return false;
    }
    return std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(at), trimmed.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The dial-up entries are fetched before the rows are read, because LoadRow matches the stored
// name against m_dialUp. One fetch serves the page, hence the break at the first DialUp row. No
// list at all clears m_hasDialUp, which later disables the control; an empty list does not.
void CProviderPageModel::Load(const ProviderPageReader& reader) {
    m_dialUp.clear();
    m_hasDialUp = false;
    for (const ProviderPageRow& row : m_table.rows) {
        if (row.control == PageControl::DialUp) {
            std::optional<std::vector<std::string>> entries;
            if (m_services.dialUpEntries) {
                entries = m_services.dialUpEntries();
            }
            m_hasDialUp = entries.has_value();
            if (entries) {
                m_dialUp = std::move(*entries);
                std::sort(m_dialUp.begin(), m_dialUp.end());
            }
            break;
        }
    }
    for (std::size_t n = 0; n < m_table.rows.size(); ++n) {
        // A fresh value drops the flags and the own entry left from an earlier load.
        m_values[n] = PageValue();
        LoadRow(m_table.rows[n], m_values[n], reader);
    }
}

void CProviderPageModel::ResetToDefault(int row) {
    PageValue& value = Value(row);
    value = PageValue();
    LoadRow(m_table.rows.at(static_cast<std::size_t>(row)), value, DefaultsReader());
    // Marks the row as touched, so that Store does not pass over it and the default replaces
    // whatever was stored.
    value.changed = true;
}

void CProviderPageModel::LoadRow(const ProviderPageRow& row, PageValue& value,
                                 const ProviderPageReader& reader) {
    const std::optional<std::string> raw = reader.Text(row.key);
    if (!IsNumberKey(row)) {
        const std::string stored = raw.value_or(row.text);
        // A line edit cannot hold such a text unaltered. With keep set, Store leaves the key alone
        // until the user changes the row.
        value.keep = HasControlCharacter(stored) || stored.size() > kLongestText;
        switch (row.control) {
        case PageControl::Password:
            // Only a stored text is revealed; the default from the table is already in the form
            // shown.
            value.text = raw ? m_services.reveal(stored) : stored;
            break;
        case PageControl::DialUp:
            value.text = stored;
            if (!stored.empty()) {
                // The match ignores case, and the spelling of the dial-up list wins, so that
                // ShowRow finds the entry with its exact search.
                const auto known =
                    std::find_if(m_dialUp.begin(), m_dialUp.end(), [&](const std::string& entry) {
                        return EqualNoCase(entry, stored);
                    });
                if (known != m_dialUp.end()) {
                    value.text = *known;
                } else {
                    // Kept as an entry of its own, so that OK does not erase it.
                    value.ownEntry = stored;
                }
            }
            break;
        default:
            value.text = stored;
            break;
        }
        return;
    }
    const std::int32_t number = reader.Number(row.key, row.number);
    const bool plain = IsPlainNumber(raw, number);
    switch (row.control) {
    case PageControl::CheckBox:
        // For the usual 1 and 0, any number other than zero ticks the box. With other pairs just
        // the exact checkedValue does, so 1 leaves a box with checkedValue 2 unticked.
        if (row.checkedValue == 1 && row.uncheckedValue == 0) {
            value.index = number != 0 ? 1 : 0;
        } else {
            value.index = number == row.checkedValue ? 1 : 0;
        }
        value.keep = !plain;
        break;
    case PageControl::FixedList:
    case PageControl::PortList: {
        const int count = row.control == PageControl::PortList
                              ? kPortCount
                              : static_cast<int>(row.entries.size());
        // Handles ports stored by name. COM3 selects index 2; a name PortOfName does not know gets
        // the index just past the ports and becomes an entry of its own. Both are kept, so OK
        // without a change does not rewrite the name as a number.
        if (row.portNames && raw && !plain) {
            const int port = PortOfName(*raw);
            value.index = port > 0 ? port - 1 : count;
            if (port == 0) {
                value.ownEntry = Trimmed(*raw);
            }
            value.keep = true;
            break;
        }
        // The subtraction is done in 64 bits because a stored number near the limits of 32 bits
        // could overflow. With offset 1, a stored 3 selects index 2, and Store adds the offset
        // again. A number outside the list selects nothing and is kept.
        const std::int64_t index = static_cast<std::int64_t>(number) - row.offset;
        value.index = index >= 0 && index < count ? static_cast<int>(index) : -1;
        value.keep = !plain || value.index < 0;
        break;
    }
    case PageControl::NumberList:
    case PageControl::WordedNumberList:
    case PageControl::IntegerField:
    case PageControl::UnsignedField:
        // Not plain implies that raw has a value, so the dereference is valid. The user sees the
        // stored text itself, not the number read from it.
        value.text = plain ? std::to_string(number) : *raw;
        value.keep = !plain;
        break;
    default:
        value.text = std::to_string(number);
        value.keep = !plain;
        break;
    }
}

// Collects into a list of its own and appends it to changes at the end, so an invalid field
// returns its error with changes untouched.
std::optional<PageStoreError> CProviderPageModel::Store(const std::string& section,
                                                        SettingChanges& changes) const {
    SettingChanges out;
    for (std::size_t n = 0; n < m_table.rows.size(); ++n) {
        const ProviderPageRow& row = m_table.rows[n];
        const PageValue& value = m_values[n];
        // The stored text could not be shown exactly and the user did not touch the row, so no
        // change is listed for it.
        if (value.keep && !value.changed) {
            continue;
        }
        if (!IsNumberKey(row)) {
            std::string stored = value.text;
            bool secret = false;
            if (row.control == PageControl::Password) {
                stored = m_services.protect(value.text);
                secret = true;
            }
            // A text equal to the default goes out without a value. LoadRow gives an absent key
            // the same default, so the page shows the same text next time.
            if (stored == row.text) {
                out.push_back({section, row.key, std::nullopt, secret});
            } else {
                out.push_back({section, row.key, stored, secret});
            }
            continue;
        }
        std::int32_t number = 0;
        switch (row.control) {
        case PageControl::CheckBox:
            number = value.index != 0 ? row.checkedValue : row.uncheckedValue;
            break;
        case PageControl::FixedList:
        case PageControl::PortList: {
            const int count = row.control == PageControl::PortList
                                  ? kPortCount
                                  : static_cast<int>(row.entries.size());
            if (value.index < 0 || value.index >= count) {
                // No selection, or the stored value's own entry: kept.
                continue;
            }
            number = value.index + row.offset;
            break;
        }
        case PageControl::IntegerField:
        case PageControl::UnsignedField:
            // The row's index travels with the message so that accept can put the focus on the
            // field. Just these two kinds of field are checked; the editable lists go straight to
            // TypedNumber.
            if (!IsInteger(value.text, row.control == PageControl::UnsignedField)) {
                return PageStoreError{static_cast<int>(n),
                                      row.control == PageControl::UnsignedField
                                          ? "Geben Sie eine positive ganze Zahl ein."
                                          : "Geben Sie eine ganze Zahl ein."};
            }
            number = TypedNumber(value.text);
            break;
        default:
            number = TypedNumber(value.text);
            break;
        }
        // Compared as numbers, not as typed: with default 5, an entry of 05 also goes out without
        // a value.
        if (number == row.number) {
            out.push_back({section, row.key, std::nullopt});
        } else {
            out.push_back({section, row.key, std::to_string(number)});
        }
    }
    changes.insert(changes.end(), out.begin(), out.end());
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The dialog

CProviderPage::CProviderPage(ProviderPageContext context, ProviderPageTable table, Way way,
                             std::uint16_t type, std::uint16_t isdnType)
    : CSetupDialog(context.parent, context.services), m_context(std::move(context)),
      m_model(table, CProviderPageModel::Services{
                         [this](const std::string& stored) {
                             // These callbacks run later, from the model's Load and Store, and
                             // read m_context through the captured page. The profile is opened for
                             // the one call, and the section built on it does not outlive it.
                             CProfile profile(m_context.settingsFile);
                             return RevealProtectedSetting(CSection(profile, "Settings"), stored);
                         },
                         [this](const std::string& plain) {
                             CProfile profile(m_context.settingsFile);
                             return ProtectSetting(CSection(profile, "Settings"), plain);
                         },
                         [this]() -> std::optional<std::vector<std::string>> {
                             CRasConnection ras(m_context.dialUp);
                             // No value, unlike an empty list, tells the model that dial-up is
                             // missing, and ShowRow then disables the controls that need it.
                             if (!ras.IsRasInstalled()) {
                                 return std::nullopt;
                             }
                             std::vector<std::string> entries;
                             ras.GetEntries(entries);
                             return entries;
                         }}),
      m_way(way), m_type(type), m_isdnType(isdnType) {
    setObjectName(QStringLiteral("IDD_%1").arg(m_model.GetTable().dialogId));
    setWindowTitle(T(m_model.GetTable().caption));
    // This way creates its provider at once, while IsdnChoice waits for FindSection, since its
    // type depends on m_isdn. m_pOwned keeps the object alive and m_pProvider merely points to it.
    if (m_way == Way::OwnObject && m_context.providers != nullptr) {
        m_pOwned = m_context.providers->Create(m_type);
        m_pProvider = m_pOwned.get();
    }
    Build();
}

CProviderPage::~CProviderPage() = default;

// The page does not take ownership here, so the provider has to live as long as the page uses it.
// Call this before Load, which takes the section name and the window title from these two values.
void CProviderPage::SetProvider(ServiceProvider* provider, const std::string& caption) {
    m_pProvider = provider;
    m_caption = caption;
}

// Runs at each Load, so IsdnChoice replaces its provider there to suit the current m_isdn.
// SectionOnly asks the registry for the name and creates no object. Without a registry or provider
// the section is empty, and accept then saves nothing.
void CProviderPage::FindSection() {
    switch (m_way) {
    case Way::IsdnChoice:
        if (m_context.providers != nullptr) {
            m_pOwned = m_context.providers->Create(m_isdn ? m_isdnType : m_type);
            m_pProvider = m_pOwned.get();
        }
        break;
    case Way::SectionOnly:
        m_section = m_context.providers != nullptr ? m_context.providers->GetName(m_type) : "";
        return;
    default:
        break;
    }
    m_section = m_pProvider != nullptr ? m_pProvider->GetName() : "";
}

void CProviderPage::Load() {
    FindSection();
    if (m_way == Way::LentObject && !m_caption.empty()) {
        setWindowTitle(Q(m_caption));
    }
    // Without a setup object, or for a page that knows just its section, the values come straight
    // from the settings file.
    if (m_way == Way::SectionOnly || m_context.setup == nullptr) {
        m_model.Load(SectionReader(m_context.settingsFile, m_section));
    } else {
        m_model.Load(SetupReader(*m_context.setup, m_section));
    }
    // Comes after the model is loaded, since it copies the model into the controls. The flags
    // below follow it, so the page starts out unmodified.
    ShowValues();
    m_loaded = true;
    m_modified = false;
}

void CProviderPage::showEvent(QShowEvent* event) {
    // A page shown again keeps the user's input instead of reading the settings anew.
    if (!m_loaded) {
        Load();
    }
    CSetupDialog::showEvent(event);
}

QString SerialPortEntryText(int port) {
    // Zeroed, so the text is empty and terminated if no path is written into it; the result of the
    // call is not needed for that.
    char device[256] = {};
    (void)SerGetDevicePath(port, device, sizeof device);
    return QStringLiteral("COM%1 (%2)").arg(port).arg(QString::fromUtf8(device));
}

void CProviderPage::FillPortList(QComboBox& box) const {
    for (int port = 1; port <= kPortCount; ++port) {
        box.addItem(SerialPortEntryText(port));
    }
}

void CProviderPage::Build() {
    const ProviderPageTable& table = m_model.GetTable();
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    layout->addLayout(top);
    std::map<std::string, QFormLayout*> groups;
    // Finds the form a row belongs to. An empty name means the form at the top; a named group gets
    // its box when first asked for, so the boxes stand in the order of their first rows. The map
    // is keyed by string, so equal names share a box even when their pointers differ.
    const auto formOf = [&](const char* group) {
        if (*group == '\0') {
            return top;
        }
        auto found = groups.find(group);
        if (found == groups.end()) {
            auto* box = new QGroupBox(T(group), this);
            found = groups.emplace(group, new QFormLayout(box)).first;
            layout->addWidget(box);
        }
        return found->second;
    };
    // Makes the handler for one row. The test of m_filling matters most for QPlainTextEdit, whose
    // textChanged also fires on setPlainText; clicked, activated and textEdited come from the user
    // alone.
    const auto changed = [this](int row) {
        return [this, row] {
            if (m_filling) {
                return;
            }
            m_modified = true;
            m_model.Value(row).changed = true;
        };
    };
    QHBoxLayout* line = nullptr;
    for (std::size_t n = 0; n < table.rows.size(); ++n) {
        const ProviderPageRow& row = table.rows[n];
        const int index = static_cast<int>(n);
        QWidget* control = nullptr;
        switch (row.control) {
        case PageControl::CheckBox: {
            auto* box = new QCheckBox(T(row.label), this);
            connect(box, &QCheckBox::clicked, this, changed(index));
            control = box;
            break;
        }
        case PageControl::FixedList:
        case PageControl::PortList:
        case PageControl::DialUp: {
            auto* box = new QComboBox(this);
            if (row.control == PageControl::PortList) {
                FillPortList(*box);
            }
            for (const char* entry : row.entries) {
                box->addItem(T(entry));
            }
            connect(box, &QComboBox::activated, this, changed(index));
            control = box;
            break;
        }
        case PageControl::NumberList:
        case PageControl::WordedNumberList:
        case PageControl::TextList: {
            auto* box = new QComboBox(this);
            box->setEditable(true);
            // Text typed into the list is a value for this row, so Enter must not add it as a new
            // entry.
            box->setInsertPolicy(QComboBox::NoInsert);
            for (const char* entry : row.entries) {
                box->addItem(T(entry));
            }
            // Picking an entry and typing are reported by different signals, and either one has to
            // mark the row as changed.
            connect(box, &QComboBox::activated, this, changed(index));
            connect(box->lineEdit(), &QLineEdit::textEdited, this, changed(index));
            control = box;
            break;
        }
        case PageControl::MultiLineText: {
            auto* edit = new QPlainTextEdit(this);
            // Tab moves on to the next control, as in the other fields, instead of entering a tab
            // character that a settings line should not hold.
            edit->setTabChangesFocus(true);
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4);
            connect(edit, &QPlainTextEdit::textChanged, this, changed(index));
            control = edit;
            break;
        }
        default: {
            auto* edit = new QLineEdit(this);
            if (row.control == PageControl::Password) {
                edit->setEchoMode(QLineEdit::Password);
            }
            connect(edit, &QLineEdit::textEdited, this, changed(index));
            control = edit;
            break;
        }
        }
        control->setObjectName(QString::fromLatin1(row.id));
        // Grows by one for each row, so a control's index here is the index of its row and value.
        m_controls.push_back(control);
        // Such a row joins the line of the row before it, and a later suffix lands behind it
        // there. A first row has no line to join and starts one. Its label is not shown on a
        // shared line, except for a check box, which carries its own.
        if (row.sameLine && line != nullptr) {
            line->addWidget(control);
        } else {
            auto* field = new QWidget(this);
            line = new QHBoxLayout(field);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(control);
            QFormLayout* form = formOf(row.group);
            if (row.control == PageControl::CheckBox || *row.label == '\0') {
                form->addRow(field);
            } else {
                auto* label = new QLabel(T(row.label), this);
                // The buddy makes the & shortcut in the label move the focus to the control rather
                // than to the field around it.
                label->setBuddy(control);
                form->addRow(label, field);
            }
        }
        if (*row.suffix != '\0') {
            line->addWidget(new QLabel(T(row.suffix), this));
        }
    }
    // Added after the rows, so each note stands at the bottom of its group; a group without rows
    // gets its box here.
    for (const auto& [group, text] : table.groupNotes) {
        auto* note = new QLabel(T(text), this);
        note->setWordWrap(true);
        formOf(group)->addRow(note);
    }
    if (*table.note != '\0') {
        auto* note = new QLabel(T(table.note), this);
        note->setObjectName(QStringLiteral("note"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    m_pButtons = MakeButtons();
    for (QAbstractButton* button : m_pButtons->buttons()) {
        button->setText(T(button->text().toUtf8().constData()));
    }
    layout->addWidget(m_pButtons);
}

// Needs the button box that Build creates. ActionRole keeps the button from closing the dialog,
// and without auto-default Enter does not press it.
void CProviderPage::AddButton(const char* german, const char* id, std::function<void()> clicked) {
    QPushButton* button = m_pButtons->addButton(T(german), QDialogButtonBox::ActionRole);
    button->setObjectName(QString::fromLatin1(id));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, std::move(clicked));
}

void CProviderPage::ShowDefault(int row) {
    m_model.ResetToDefault(row);
    // The handlers stay silent during the fill, so m_modified is set by hand below; ResetToDefault
    // has already marked the row itself.
    m_filling = true;
    ShowRow(row);
    m_filling = false;
    m_modified = true;
}

void CProviderPage::ShowValues() {
    m_filling = true;
    for (int n = 0; n < static_cast<int>(m_model.GetTable().rows.size()); ++n) {
        ShowRow(n);
    }
    m_filling = false;
}

void CProviderPage::ShowRow(int n) {
    const ProviderPageRow& row = m_model.GetTable().rows.at(static_cast<std::size_t>(n));
    const PageValue& value = m_model.Value(n);
    QWidget* control = Control(n);
    // A row for 2 is enabled while m_isdn is set, a row for another nonzero value while it is not;
    // zero leaves the control as it is.
    if (row.onlyFor != 0) {
        control->setEnabled((row.onlyFor == 2) == m_isdn);
    }
    switch (row.control) {
    case PageControl::CheckBox:
        static_cast<QCheckBox*>(control)->setChecked(value.index != 0);
        break;
    case PageControl::FixedList:
    case PageControl::PortList: {
        auto* box = static_cast<QComboBox*>(control);
        // Added once, even when the row is shown again. In a port list it lands at index 19, right
        // behind the ports, which is the index LoadRow gave it; Store treats that index as no
        // change.
        if (!value.ownEntry.empty() && box->findText(Q(value.ownEntry)) < 0) {
            box->addItem(Q(value.ownEntry));
        }
        box->setCurrentIndex(value.index < box->count() ? value.index : -1);
        break;
    }
    case PageControl::DialUp: {
        auto* box = static_cast<QComboBox*>(control);
        box->clear();
        // Has to stay at index 0: an empty text selects it below, and TakeValues turns index 0
        // back into an empty text.
        box->addItem(T(kNoConnection));
        for (const std::string& entry : m_model.GetDialUpEntries()) {
            box->addItem(Q(entry));
        }
        if (!value.ownEntry.empty()) {
            box->addItem(Q(value.ownEntry));
        }
        const int found = value.text.empty() ? 0 : box->findText(Q(value.text));
        box->setCurrentIndex(std::max(found, 0));
        box->setEnabled(m_model.HasDialUp());
        break;
    }
    case PageControl::NumberList:
    case PageControl::WordedNumberList:
    case PageControl::TextList: {
        auto* box = static_cast<QComboBox*>(control);
        int found = -1;
        for (int entry = 0; entry < box->count() && found < 0; ++entry) {
            const std::string text = box->itemText(entry).toStdString();
            bool equal = false;
            if (row.control == PageControl::NumberList) {
                equal = text == value.text;
            } else if (row.control == PageControl::TextList) {
                equal = EqualNoCase(text, value.text);
            } else {
                // Compares by number, so a stored 60 selects an entry such as 60 (1 Minute). A
                // kept text is not a plain number and is shown as typed text instead.
                equal = !value.keep &&
                        std::to_string(CProviderPageModel::TypedNumber(text)) == value.text;
            }
            if (equal) {
                found = entry;
            }
        }
        // Comes before setEditText, because changing the index replaces the text of an editable
        // list.
        box->setCurrentIndex(found);
        if (found < 0) {
            box->setEditText(Q(value.text));
        }
        break;
    }
    case PageControl::MultiLineText:
        static_cast<QPlainTextEdit*>(control)->setPlainText(Q(value.text));
        break;
    default: {
        auto* edit = static_cast<QLineEdit*>(control);
        // The limit is raised before the text is set, since QLineEdit cuts longer text and
        // TakeValues would read back the shortened one.
        edit->setMaxLength(
            static_cast<int>(std::max(kLongestText, static_cast<std::size_t>(value.text.size()))));
        edit->setText(Q(value.text));
        if (row.control == PageControl::Password && std::string(row.key) == "RasPassword") {
            edit->setEnabled(m_model.HasDialUp());
        }
        break;
    }
    }
}

// Copies every control into the model, touched or not, and leaves keep and changed alone; Store
// relies on those two flags to tell which values count. It assumes Load has filled the controls.
void CProviderPage::TakeValues() {
    const ProviderPageTable& table = m_model.GetTable();
    for (std::size_t n = 0; n < table.rows.size(); ++n) {
        const ProviderPageRow& row = table.rows[n];
        PageValue& value = m_model.Value(static_cast<int>(n));
        QWidget* control = Control(static_cast<int>(n));
        switch (row.control) {
        case PageControl::CheckBox:
            value.index = static_cast<QCheckBox*>(control)->isChecked() ? 1 : 0;
            break;
        case PageControl::FixedList:
        case PageControl::PortList:
            value.index = static_cast<QComboBox*>(control)->currentIndex();
            break;
        case PageControl::DialUp: {
            auto* box = static_cast<QComboBox*>(control);
            value.text = box->currentIndex() > 0 ? box->currentText().toStdString() : "";
            break;
        }
        case PageControl::NumberList:
        case PageControl::WordedNumberList:
        case PageControl::TextList:
            value.text = static_cast<QComboBox*>(control)->currentText().toStdString();
            break;
        case PageControl::MultiLineText: {
            // A settings value is one line.
            QString text = static_cast<QPlainTextEdit*>(control)->toPlainText();
            // Two lines a and b become the single line a b.
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            value.text = text.toStdString();
            break;
        }
        default:
            value.text = static_cast<QLineEdit*>(control)->text().toStdString();
            break;
        }
    }
}

void CProviderPage::accept() {
    // accept can be called on a page that was never shown; without this the empty controls would
    // be taken as input and overwrite stored settings.
    if (!m_loaded) {
        Load();
    }
    TakeValues();
    SettingChanges changes;
    if (const std::optional<PageStoreError> error = m_model.Store(m_section, changes)) {
        ShowMessage(T(error->message.c_str()));
        Control(error->row)->setFocus();
        // The page stays open with the user's input, and nothing has been saved, since Store fails
        // as a whole.
        return;
    }
    // Without a section there is no place for the values, so they are dropped and the page still
    // closes as accepted.
    if (!m_section.empty() && m_context.save) {
        m_context.save(std::move(changes));
    }
    m_modified = false;
    CSetupDialog::accept();
}
