/*
 * Shows the providers with a check mark each and lets the user switch them on or off, change an
 * access number or open a provider's settings. Fill creates one provider object per offered type
 * and keeps it in m_entries; each list item carries its index there, since the sorted rows do not
 * match. The results take two ways: an access number goes to the save function as soon as its
 * dialog is accepted, while the check marks are collected only in accept and fetched afterwards
 * with TakeEnabledChanges. Closing the dialog destroys the provider objects.
 */
#include "server/setup/services_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "base/dial_string.h"
#include "server/model/provider_registry.h"
#include "server/providers/base/service_provider_automat.h"
#include "server/setup/provider_settings_dialog.h"

namespace {

QString T(const char* german) {
    return QCoreApplication::translate("CPropPg", german);
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QPushButton* Button(QWidget* parent, const char* german, const char* id) {
    auto* button = new QPushButton(T(german), parent);
    button->setObjectName(QString::fromLatin1(id));
    // In a dialog a push button is otherwise auto-default, and Enter would press the one with the
    // focus instead of the default button.
    button->setAutoDefault(false);
    return button;
}

// The part as it is dialled: blanks and dashes are layout.
std::string DialPart(const std::string& part) {
    std::string text;
    for (const char c : part) {
        if (c != ' ' && c != '-') {
            text += c;
        }
    }
    return text;
}

CPhoneNumber AccessNumberOf(const ServiceProvider& provider) {
    if (const auto* automat = dynamic_cast<const CServiceProviderAutomat*>(&provider)) {
        return automat->GetAccessNumber();
    }
    return provider.GetDefaultAccessNumber();
}

} // namespace

// ---------------------------------------------------------------------------
// The access-number dialog

CEditAccessNumberDlg::CEditAccessNumberDlg(SetupDialogServices services, QWidget* parent)
    : CSetupDialog(parent, std::move(services)) {
    setObjectName(QStringLiteral("IDD_182"));
    setWindowTitle(T("Zugangsnummer ändern"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_pService = new QLabel(this);
    m_pService->setObjectName(QStringLiteral("c1120"));
    form->addRow(T("Dienst:"), m_pService);
    const auto edit = [this](const char* id) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QString::fromLatin1(id));
        // textEdited comes only from typing, not from setText. With textChanged, SetNumber's first
        // setText would call TakeTexts and rebuild m_number from fields not yet filled.
        connect(field, &QLineEdit::textEdited, this, [this] {
            TakeTexts();
            ShowDialled();
        });
        return field;
    };
    m_pCountry = edit("c1121");
    m_pCountry->setReadOnly(true);
    m_pArea = edit("c1122");
    m_pSubscriber = edit("c1123");
    form->addRow(T("Land:"), m_pCountry);
    auto* area = new QLabel(T("&Ortskennzahl:"), this);
    area->setBuddy(m_pArea);
    form->addRow(area, m_pArea);
    auto* number = new QLabel(T("&Nummer:"), this);
    number->setBuddy(m_pSubscriber);
    form->addRow(number, m_pSubscriber);
    m_pDialled = new QLabel(this);
    m_pDialled->setObjectName(QStringLiteral("c1124"));
    form->addRow(T("Gewählte Nummer:"), m_pDialled);
    QDialogButtonBox* buttons = MakeButtons("access_number");
    for (QAbstractButton* button : buttons->buttons()) {
        button->setText(T(button->text().toUtf8().constData()));
    }
    QPushButton* standard = Button(this, "&Standard", "c1125");
    buttons->addButton(standard, QDialogButtonBox::ResetRole);
    connect(standard, &QPushButton::clicked, this, [this] { OnDefault(); });
    layout->addWidget(buttons);
}

void CEditAccessNumberDlg::SetServiceName(const std::string& name) {
    m_pService->setText(Q(name));
}

// An area code of "-" is shown as an empty field but stays "-" in m_number. An area code that is
// empty or "-" and an empty number are locked, so the user can change a part but not add one the
// number lacks. The country is read-only in any case.
void CEditAccessNumberDlg::SetNumber(const CPhoneNumber& number) {
    m_number = number;
    m_pCountry->setText(Q(number.GetCountryCode()));
    m_pArea->setText(number.GetAreaCode() == "-" ? QString() : Q(number.GetAreaCode()));
    m_pSubscriber->setText(Q(number.GetNumber()));
    const bool noArea = number.GetAreaCode().empty() || number.GetAreaCode() == "-";
    m_pArea->setReadOnly(noArea);
    m_pSubscriber->setReadOnly(number.GetNumber().empty());
    (noArea ? m_pSubscriber : m_pArea)->setFocus();
    ShowDialled();
}

// Both this and SetNumber refresh the shown number, so either may come first; the dial mode is
// read at each refresh.
void CEditAccessNumberDlg::SetPrefixes(std::string modem, std::string isdn) {
    m_modemPrefix = std::move(modem);
    m_isdnPrefix = std::move(isdn);
    ShowDialled();
}

void CEditAccessNumberDlg::showEvent(QShowEvent* event) {
    (m_pArea->isReadOnly() ? m_pSubscriber : m_pArea)->setFocus();
    CSetupDialog::showEvent(event);
}

// The area field is empty for "-", so that mark is taken over from the old number. The constructor
// is given no templates; without SetTemplates each keystroke would drop those the number came
// with.
void CEditAccessNumberDlg::TakeTexts() {
    const std::string area =
        m_number.GetAreaCode() == "-" ? std::string("-") : m_pArea->text().toStdString();
    CPhoneNumber number(m_pCountry->text().toStdString(), area, m_pSubscriber->text().toStdString(),
                        m_number.IsInternal());
    number.SetTemplates(m_number.GetInternationalTemplate(), m_number.GetNationalTemplate(),
                        m_number.GetLocalTemplate());
    m_number = number;
}

// Mode 2 takes the ISDN prefix, mode 1 the modem prefix, mode 0 none.
void CEditAccessNumberDlg::ShowDialled() {
    const std::string& prefix = m_mode == 2 ? m_isdnPrefix : m_mode == 1 ? m_modemPrefix : "";
    m_pDialled->setText(Q(m_number.GetDialString(m_mode, m_mode == 0 ? std::string() : prefix)));
}

// Checks the parts without blanks and dashes: "89-12 0" is tested as "89120", while m_number keeps
// it as typed. An area code of "-" shrinks to nothing and passes, as empty parts do. A refusal
// keeps the dialog open.
void CEditAccessNumberDlg::accept() {
    TakeTexts();
    for (const std::string* part :
         {&m_number.GetCountryCode(), &m_number.GetAreaCode(), &m_number.GetNumber()}) {
        const std::string dial = DialPart(*part);
        if (!dial.empty() && !IsValidDialString(dial)) {
            ShowMessage(T(kRefused));
            m_pSubscriber->setFocus();
            return;
        }
    }
    CSetupDialog::accept();
}

// An empty number is the sign for OnAccessNumber to go back to the built-in one. The base accept
// is called directly, because this class's accept would read the fields again and bring the old
// number back.
void CEditAccessNumberDlg::OnDefault() {
    m_number = CPhoneNumber();
    CSetupDialog::accept();
}

// ---------------------------------------------------------------------------
// The provider list's entries

void CProviderListDelegate::DrawTabbedText(QPainter& painter, int left, int stop,
                                           const QRect& textRect, const QString& text) {
    const QStringList columns = text.split(QLatin1Char('\t'));
    const QFontMetrics metrics = painter.fontMetrics();
    // Centres the line: with height 20, font height 14 and ascent 11 the baseline lies 3 + 11 = 14
    // px below the top.
    const int baseline =
        textRect.top() + (textRect.height() - metrics.height()) / 2 + metrics.ascent();
    int x = textRect.left();
    for (int column = 0; column < columns.size(); ++column) {
        if (column > 0) {
            // Stops are counted from left, not from the start of the text behind the check mark,
            // so columns line up. With left 0, stop 60 and x 130 the column starts at (130 / 60 +
            // 1) * 60 = 180; x 120 also gives 180. With stop 0 a blank parts the columns.
            x = stop > 0 ? left + ((x - left) / stop + 1) * stop
                         : x + metrics.horizontalAdvance(QLatin1Char(' '));
        }
        painter.drawText(QPoint(x, baseline), columns[column]);
        x += metrics.horizontalAdvance(columns[column]);
    }
}

void CProviderListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    // With the text taken out, the style draws all but the text, which would otherwise appear
    // twice, once with raw tabs.
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // Background, selection, check mark and focus as the style draws them.
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    painter->save();
    painter->setFont(item.font);
    const bool selected = (item.state & QStyle::State_Selected) != 0;
    painter->setPen(selected ? item.palette.highlightedText().color()
                             : item.palette.text().color());
    painter->setClipRect(option.rect);
    // The list's width, not the entry's: long entries scroll sideways.
    int width = option.rect.width();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
        width = view->viewport()->width();
    }
    DrawTabbedText(*painter, option.rect.left(), TabStop(width), textRect, text);
    painter->restore();
}

// ---------------------------------------------------------------------------
// The services dialog

CSetupProviderDlg::CSetupProviderDlg(ServicesDialogContext context)
    : CSetupDialog(context.pages.parent, context.pages.services), m_context(std::move(context)) {
    setObjectName(QStringLiteral("IDD_206"));
    setWindowTitle(T("Einstellungen Diensteanbieter"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    runAccessNumber = [](CEditAccessNumberDlg& dialog) { return dialog.exec(); };
    // Reads m_context when called; the constructor's parameter has been moved from by now.
    runSettings = [this](ServiceProvider& provider) {
        ShowProviderSettingsDialog(provider, m_context.pages);
    };
    auto* layout = new QHBoxLayout(this);
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("c1130"));
    m_pList->setSortingEnabled(true);
    m_pList->setMinimumWidth(360);
    m_pList->setItemDelegate(new CProviderListDelegate(m_pList));
    layout->addWidget(m_pList);
    auto* side = new QVBoxLayout;
    layout->addLayout(side);
    QPushButton* close = Button(this, "Schließen", "IDOK");
    close->setDefault(true);
    m_pAccessNumber = Button(this, "&Zugangsnummer...", "c1131");
    m_pSettings = Button(this, "&Einstellungen...", "c1132");
    QPushButton* all = Button(this, "&Alle aktivieren", "c1133");
    QPushButton* none = Button(this, "&Alle deaktivieren", "c1134");
    QPushButton* help = Button(this, "&Hilfe", "c1167");
    for (QPushButton* button : {close, m_pAccessNumber, m_pSettings, all, none, help}) {
        side->addWidget(button);
    }
    side->addStretch();
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pAccessNumber, &QPushButton::clicked, this, [this] { OnAccessNumber(); });
    connect(m_pSettings, &QPushButton::clicked, this, [this] { OnProviderSettings(); });
    connect(all, &QPushButton::clicked, this, [this] { OnEnableAll(); });
    connect(none, &QPushButton::clicked, this, [this] { OnDisableAll(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_services.showHelp) {
            m_services.showHelp("services");
        }
    });
    connect(m_pList, &QListWidget::currentRowChanged, this, [this] { OnSelChangeProviderList(); });
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { OnProviderSettings(); });
    Fill();
}

CSetupProviderDlg::~CSetupProviderDlg() = default;

std::string CSetupProviderDlg::EntryText(const ServiceProvider& provider,
                                         const CPhoneNumber& number) const {
    std::string text = m_context.providers != nullptr
                           ? m_context.providers->GetDisplayText(provider.GetTypeId())
                           : provider.GetDisplayName();
    if (!number.IsEmpty()) {
        text += ",    " + number.GetDialString(0, "");
    }
    return text;
}

// Offers a type only if the registry can create it, and an ISDN type only with ISDN support.
// Without a registry the list stays empty.
void CSetupProviderDlg::Fill() {
    if (m_context.providers == nullptr) {
        return;
    }
    for (int type = 0; type <= kHighestType; ++type) {
        const auto id = static_cast<std::uint16_t>(type);
        if (m_context.providers->IsIsdn(id) && !m_context.isdnSupport) {
            continue;
        }
        std::unique_ptr<ServiceProvider> provider = m_context.providers->Create(id);
        if (!provider) {
            continue;
        }
        Entry entry{std::move(provider), {}};
        entry.number = AccessNumberOf(*entry.provider);
        auto* item = new QListWidgetItem(Q(EntryText(*entry.provider, entry.number)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(entry.provider->IsEnabled() ? Qt::Checked : Qt::Unchecked);
        // The index is taken before push_back, so it is the place the entry is about to get. The
        // entry is stored before its item joins the list, so no item points past the end.
        item->setData(Qt::UserRole, static_cast<int>(m_entries.size()));
        m_entries.push_back(std::move(entry));
        m_pList->addItem(item);
    }
    m_pList->setCurrentRow(m_pList->count() > 0 ? 0 : -1);
    OnSelChangeProviderList();
}

// The pointer leads into m_entries and is good only until that vector changes; no current item
// gives null.
CSetupProviderDlg::Entry* CSetupProviderDlg::Selected() {
    QListWidgetItem* item = m_pList->currentItem();
    if (item == nullptr) {
        return nullptr;
    }
    return &m_entries.at(static_cast<std::size_t>(item->data(Qt::UserRole).toInt()));
}

// Has to run after a number has changed as well as after a change of row, as an empty number
// switches the button off.
void CSetupProviderDlg::OnSelChangeProviderList() {
    const Entry* entry = Selected();
    m_pAccessNumber->setEnabled(entry != nullptr && !entry->number.IsEmpty());
    m_pSettings->setEnabled(entry != nullptr &&
                            HasProviderSettingsDialog(entry->provider->GetTypeId()));
}

void CSetupProviderDlg::OnAccessNumber() {
    Entry* entry = Selected();
    if (entry == nullptr || entry->number.IsEmpty()) {
        return;
    }
    ServiceProvider& provider = *entry->provider;
    const std::uint16_t type = provider.GetTypeId();
    // The mode decides which prefix the number dialog shows: 0 for an offline provider, 2 for
    // ISDN, 1 for the rest.
    int mode = 1;
    if (provider.IsOffline()) {
        mode = 0;
    } else if (m_context.providers != nullptr && m_context.providers->IsIsdn(type)) {
        mode = 2;
    }
    CEditAccessNumberDlg dialog(m_services, this);
    dialog.SetServiceName(provider.GetDisplayName());
    dialog.SetDialMode(mode);
    dialog.SetPrefixes(m_context.lineAccess, m_context.lineAccessIsdn);
    dialog.SetNumber(entry->number);
    if (runAccessNumber(dialog) != QDialog::Accepted) {
        return;
    }
    const CPhoneNumber& number = dialog.GetNumber();
    const std::string section = provider.GetName();
    SettingChanges changes;
    // An empty value is passed as no value at all, so an empty part does not become an empty
    // setting.
    const auto put = [&](const char* key, const std::string& value) {
        changes.push_back(
            {section, key, value.empty() ? std::nullopt : std::optional<std::string>(value)});
    };
    // Reached through OnDefault: all three keys go out without a value, and the list shows the
    // default number.
    if (number.IsEmpty()) {
        put("AccessNumber", "");
        put("AccessAreaCode", "");
        put("AccessCountryCode", "");
        // The built-in number applies again.
        entry->number = provider.GetDefaultAccessNumber();
    } else {
        put("AccessNumber", number.GetNumber());
        put("AccessAreaCode", number.GetAreaCode());
        put("AccessCountryCode", number.GetCountryCode());
        entry->number = number;
    }
    if (m_context.saveAccessNumber) {
        m_context.saveAccessNumber(std::move(changes));
    }
    QListWidgetItem* item = m_pList->currentItem();
    const Qt::CheckState checked = item->checkState();
    const std::string text = EntryText(provider, entry->number);
    // In a sorted list the new text can move the item to another row, so the code holds on to the
    // item, not the row, and makes it current again.
    item->setText(Q(text));
    item->setCheckState(checked);
    m_pList->setCurrentItem(item);
    OnSelChangeProviderList();
}

// A double click comes here past the button, so the disabled button alone does not keep out a
// provider without settings.
void CSetupProviderDlg::OnProviderSettings() {
    Entry* entry = Selected();
    if (entry != nullptr && HasProviderSettingsDialog(entry->provider->GetTypeId())) {
        runSettings(*entry->provider);
    }
}

void CSetupProviderDlg::OnEnableAll() {
    for (int row = 0; row < m_pList->count(); ++row) {
        m_pList->item(row)->setCheckState(Qt::Checked);
    }
}

void CSetupProviderDlg::OnDisableAll() {
    for (int row = 0; row < m_pList->count(); ++row) {
        m_pList->item(row)->setCheckState(Qt::Unchecked);
    }
}

// Makes an entry for every provider in the list, changed or not: a checked one has no value for
// "Enabled", an unchecked one "0". This has to come before the base accept, because closing runs
// done, which empties the list and m_entries.
void CSetupProviderDlg::accept() {
    SettingChanges changes;
    for (int row = 0; row < m_pList->count(); ++row) {
        QListWidgetItem* item = m_pList->item(row);
        const Entry& entry =
            m_entries.at(static_cast<std::size_t>(item->data(Qt::UserRole).toInt()));
        const bool enabled = item->checkState() == Qt::Checked;
        changes.push_back({entry.provider->GetName(), "Enabled",
                           enabled ? std::nullopt : std::optional<std::string>("0")});
    }
    m_enabled = std::move(changes);
    CSetupDialog::accept();
}

// The list is emptied before the entries: its items hold indices into m_entries, and at() would
// throw for an item left without its entry. Nothing here fills the list again, so the dialog
// serves one run.
void CSetupProviderDlg::done(int result) {
    CSetupDialog::done(result);
    // However the dialog closes, its provider objects go.
    m_pList->clear();
    m_entries.clear();
}

// Hands the changes over once; a second call gives nullopt, as does a dialog that was not
// accepted.
std::optional<SettingChanges> CSetupProviderDlg::TakeEnabledChanges() {
    return std::exchange(m_enabled, std::nullopt);
}
