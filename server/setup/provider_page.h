// The provider settings pages' frame: a page is a table of rows (control,
// key, default, stored form); one model loads every row from the
// provider's section and turns the controls' values back into the keys to
// write, and one dialog class builds the controls of a table and binds
// them to the model. The page classes (provider_pages.h) only give their
// table and the way to their section.
//
// A page writes nothing itself: its OK hands all its keys as one batch to
// the opener's save (the setup frame's settings writer), so one OK is one
// rewrite and one stamp. A value equal to its default removes its key. A
// stored value the control cannot show (text in a number, a list index out
// of range, port names, a dial-up entry the system does not have, control
// characters) is shown as it stands or not at all, and kept unless the
// operator changes that control.
//
// Thread contract: the GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ppp_dialer.h"
#include "server/app/setup_writer.h"
#include "server/setup/setup_dialog.h"

class CServiceProviderInfoArray;
class CSetup;
class ServiceProvider;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QWidget;

enum class PageControl {
    CheckBox,         // 0 or 1
    FixedList,        // index + offset
    PortList,         // "COM1" to "COM19": index + offset (0 port index, 1 port number)
    NumberList,       // editable list, the typed number
    WordedNumberList, // editable list of "6 - schnell" entries, the typed number
    TextList,         // editable list of texts, the text as typed
    Text,             // edit field, the text as typed
    MultiLineText,    // multi-line edit field, the text as typed
    Password,         // hidden edit field, the scrambled form
    DialUp,           // the dial-up entry's name or empty
    IntegerField,     // edit field checked on OK: an integer
    UnsignedField,    // likewise, not negative
};

struct ProviderPageRow {
    ProviderPageRow(const char* id_, const char* group_, const char* label_, PageControl control_,
                    const char* key_, std::int32_t number_ = 0)
        : id(id_), group(group_), label(label_), control(control_), key(key_), number(number_) {}

    const char* id = "";    // the control's object name ("c1041")
    const char* group = ""; // the group box that holds it, "" none
    const char* label = ""; // German; translated in context "CPropPg"
    PageControl control = PageControl::Text;
    const char* key = "";
    std::int32_t number = 0;          // the default of a number key
    const char* text = nullptr;       // the default of a text key (set: the key is a text)
    int offset = 0;                   // stored = index + offset
    std::vector<const char*> entries; // list entries (German)
    bool portNames = false;           // "Port" may hold "COM2" or "COM2;COM3"
    const char* suffix = "";          // a text after the field ("Sekunden")
    // A check box's stored values.
    std::int32_t checkedValue = 1;
    std::int32_t uncheckedValue = 0;
    // The control is enabled only for the modem (1) or the ISDN (2) type
    // of a page that chooses its type by the ISDN flag; 0 always.
    int onlyFor = 0;
    // The field stands beside the one of the row before.
    bool sameLine = false;
};

struct ProviderPageTable {
    ProviderPageTable(int dialogId_, const char* caption_, std::vector<ProviderPageRow> rows_,
                      const char* note_ = "")
        : dialogId(dialogId_), caption(caption_), rows(std::move(rows_)), note(note_) {}

    int dialogId = 0;
    const char* caption = "";
    std::vector<ProviderPageRow> rows;
    const char* note = ""; // a text below the controls
    // Notes at the foot of groups: group, text.
    std::vector<std::pair<const char*, const char*>> groupNotes = {};
};

// What a page reads: the stored text of a key (none when absent) and a
// number through the reader the providers use.
class ProviderPageReader {
public:
    virtual ~ProviderPageReader() = default;
    [[nodiscard]] virtual std::optional<std::string> Text(const std::string& key) const = 0;
    [[nodiscard]] virtual std::int32_t Number(const std::string& key,
                                              std::int32_t fallback) const = 0;
};

// The value of one row as the page holds it.
struct PageValue {
    std::string text; // edit text, list text, plain password, dial-up entry
    int index = -1;   // fixed list and port list (-1 none), check box 0 or 1
    // A stored value the control cannot show; kept unless `changed`.
    bool keep = false;
    // A list entry of its own for the stored value (port names, an unknown
    // dial-up entry), shown after the fixed entries.
    std::string ownEntry;
    bool changed = false;
};

struct PageStoreError {
    int row = -1;
    std::string message; // German
};

// The rows' values between the file and the controls; no Qt.
class CProviderPageModel {
public:
    struct Services {
        // The scrambling of the settings file's secrets.
        std::function<std::string(const std::string&)> reveal;
        std::function<std::string(const std::string&)> protect;
        // The dial-up entries; none: no dial-up networking.
        std::function<std::optional<std::vector<std::string>>()> dialUpEntries;
    };

    CProviderPageModel(const ProviderPageTable& table, Services services);

    void Load(const ProviderPageReader& reader);
    // The row's default, as changed by the operator.
    void ResetToDefault(int row);
    [[nodiscard]] const ProviderPageTable& GetTable() const { return m_table; }
    [[nodiscard]] PageValue& Value(int row) { return m_values.at(static_cast<std::size_t>(row)); }
    [[nodiscard]] const PageValue& Value(int row) const {
        return m_values.at(static_cast<std::size_t>(row));
    }
    // The dial-up list's entries after the first ("<keine Verbindung wählen>").
    [[nodiscard]] const std::vector<std::string>& GetDialUpEntries() const { return m_dialUp; }
    [[nodiscard]] bool HasDialUp() const { return m_hasDialUp; }

    // Every row's key in its stored form, in table order; or the first row
    // whose text is refused.
    [[nodiscard]] std::optional<PageStoreError> Store(const std::string& section,
                                                      SettingChanges& changes) const;

    // A typed number: "0x" hexadecimal, otherwise decimal ("09" is 9);
    // stops at the first character that is no digit; 0 without a number.
    [[nodiscard]] static std::int32_t TypedNumber(const std::string& text);
    // The whole text is an integer (spaces around it allowed).
    [[nodiscard]] static bool IsInteger(const std::string& text, bool unsignedOnly);

private:
    void LoadRow(const ProviderPageRow& row, PageValue& value, const ProviderPageReader& reader);

    ProviderPageTable m_table;
    Services m_services;
    std::vector<PageValue> m_values;
    std::vector<std::string> m_dialUp;
    bool m_hasDialUp = false;
};

// What the opener gives every page.
struct ProviderPageContext {
    const CSetup* setup = nullptr;                        // the provider settings' reader
    const CServiceProviderInfoArray* providers = nullptr; // the types
    std::string settingsFile;                             // the server's settings file
    // The page's keys, one batch (the setup frame's Save).
    std::function<void(SettingChanges)> save;
    // pppd and its peers folder.
    platform::PppSetup dialUp;
    SetupDialogServices services;
    QWidget* parent = nullptr;
};

// The dialog over a table. The page classes fix the table and the way to
// their section; the opener may set the ISDN flag or lend an object before
// the page shows.
// A port list's entry: "COM3 (/dev/ttyUSB0)", the device as Tambrel's
// settings give it.
[[nodiscard]] QString SerialPortEntryText(int port);

class CProviderPage : public CSetupDialog {
public:
    enum class Way {
        OwnObject,   // made from the fixed type, deleted with the page
        IsdnChoice,  // made when the page opens: modem or ISDN type by the flag
        LentObject,  // the opener's, not deleted
        SectionOnly, // only the type's name, read through CSection
    };

    CProviderPage(ProviderPageContext context, ProviderPageTable table, Way way, std::uint16_t type,
                  std::uint16_t isdnType = 0);
    ~CProviderPage() override;
    CProviderPage(const CProviderPage&) = delete;
    CProviderPage& operator=(const CProviderPage&) = delete;

    void SetIsdn(bool isdn) { m_isdn = isdn; }
    // The generic page: the object to edit and the caption.
    void SetProvider(ServiceProvider* provider, const std::string& caption);

    // Reads every key and fills the controls; the first showing does it.
    void Load();
    [[nodiscard]] const std::string& GetSectionName() const { return m_section; }
    [[nodiscard]] bool IsModified() const { return m_modified; }
    [[nodiscard]] CProviderPageModel& GetModel() { return m_model; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    // A button of the page's own beside OK.
    void AddButton(const char* german, const char* id, std::function<void()> clicked);
    // Shows the row's default and marks the page changed; nothing is written.
    void ShowDefault(int row);

private:
    void Build();
    void ShowValues();
    void ShowRow(int row);
    void TakeValues();
    void FindSection();
    void FillPortList(QComboBox& box) const;
    QWidget* Control(int row) const { return m_controls.at(static_cast<std::size_t>(row)); }

    ProviderPageContext m_context;
    CProviderPageModel m_model;
    Way m_way;
    std::uint16_t m_type;
    std::uint16_t m_isdnType;
    bool m_isdn = false;
    std::unique_ptr<ServiceProvider> m_pOwned;
    ServiceProvider* m_pProvider = nullptr;
    std::string m_caption;
    std::string m_section;
    bool m_loaded = false;
    bool m_filling = false;
    bool m_modified = false;
    std::vector<QWidget*> m_controls;
    QDialogButtonBox* m_pButtons = nullptr;
};
