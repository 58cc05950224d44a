/*
 * Builds three tabbed settings sheets and carries their values between the controls and a settings
 * struct. Each constructor copies the struct into m_pages, builds the pages, fills the controls
 * and then calls WatchPageChanges. From then on, leaving a tab and confirming the sheet both run
 * CheckPage, which has Store write the controls into m_pages and passes that struct to a check
 * function. A refusal comes back as a SettingsFault, and ShowFault brings up its page and control
 * by number. accept closes the sheet only after CheckAll has found no fault.
 */
#include "server/setup/general_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "server/model/priority.h"
#include "server/setup/combo_box_entries.h"
#include "widgets/window_placement.h"

namespace {

// The German text is itself the lookup key, in the context "SettingsSheets", and is what appears
// when no translation is loaded. Changing a text here therefore loses its translation.
QString T(const char* german) {
    return QCoreApplication::translate("SettingsSheets", german);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// Names the control "c" plus its number, so 1013 becomes "c1013". ShowFault searches by that name,
// so the numbers have to agree with those the check functions put into SettingsFault::control.
template <typename Control> Control* Named(Control* control, int id) {
    control->setObjectName(QStringLiteral("c%1").arg(id));
    return control;
}

// Made without a parent; the tab widget takes ownership when AddPage adds the page.
QWidget* MakePage(const char* className) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(className));
    return page;
}

QComboBox* EditableBox(int id, std::initializer_list<const char*> items) {
    auto* box = Named(new QComboBox, id);
    box->setEditable(true);
    // Keeps a typed value out of the list when Enter is pressed; it stays in the edit field alone.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : items) {
        box->addItem(QString::fromUtf8(item));
    }
    return box;
}

// The item whose whole text is the value (ignoring case) and whose number
// is the value's, else the value in the edit field.
void ShowInBox(QComboBox* box, const std::string& value) {
    // The value "10" selects the entry "10". The value "15" does not equal the whole text "15 (¼
    // Stunde)", so no entry is selected and "15" stands in the edit field.
    const QString text = Q(value);
    for (int i = 0; i < box->count(); ++i) {
        const QString item = box->itemText(i);
        if (item.compare(text, Qt::CaseInsensitive) == 0 &&
            ReadDialogInteger(S(item)) == ReadDialogInteger(value)) {
            box->setCurrentIndex(i);
            return;
        }
    }
    // The index is cleared first, because setting it to -1 also empties the edit field and would
    // wipe a text set before.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

// A priority box shows its number on the entry that begins with it.
void ShowPriority(QComboBox* box, const std::string& value) {
    // The raw value goes in first and stays visible if SelectListEntry selects nothing. The index
    // is cleared before it for the same reason as in ShowInBox.
    box->setCurrentIndex(-1);
    box->setEditText(Q(value));
    QComboBoxEntries entries(*box);
    SelectListEntry(entries, value);
}

// A list entry without a number of its own (the default priority's) counts
// as 0, as its place in the list says; a typed text stays as it is.
std::string BoxNumberText(const QComboBox* box) {
    const QString text = box->currentText();
    // Typing leaves currentIndex on the entry chosen before, so the index alone does not prove
    // that the entry is still shown; comparing the texts does. A chosen entry without a number
    // gives "0", a typed "abc" comes back as "abc" for the check to judge.
    const int index = box->currentIndex();
    if (index >= 0 && box->itemText(index) == text && !ReadDialogInteger(S(text))) {
        return "0";
    }
    return S(text);
}

QLineEdit* Edit(int id) {
    return Named(new QLineEdit, id);
}

QCheckBox* Check(int id, const char* text) {
    return Named(new QCheckBox(T(text)), id);
}

QRadioButton* Radio(int id, const char* text) {
    return Named(new QRadioButton(T(text)), id);
}

// The buddy gets the focus when the letter after "&" is pressed with Alt.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(T(text));
    label->setBuddy(buddy);
    return label;
}

// The timing boxes' list, in minutes (strings 23296 to 23311).
const std::initializer_list<const char*> kMinutes = {"1",
                                                     "2",
                                                     "5",
                                                     "10",
                                                     "15 (¼ Stunde)",
                                                     "30 (½ Stunde)",
                                                     "45",
                                                     "60 (1 Stunde)",
                                                     "90 (1½ Stunden)",
                                                     "120 (2 Stunden)",
                                                     "240 (4 Stunden)",
                                                     "480 (8 Stunden)",
                                                     "720 (12 Stunden)",
                                                     "1440 (1 Tag)",
                                                     "2880 (2 Tage)",
                                                     "10080 (1 Woche)"};

} // namespace

// --- The sheet ---

CSettingsSheet::CSettingsSheet(QWidget* parent, SettingsSheetServices services,
                               const QString& caption)
    : CSetupDialog(parent, services.dialog), m_sheetServices(std::move(services)),
      m_pTabs(new QTabWidget(this)) {
    setWindowTitle(caption);
    // Every page caption in view, as a sheet shows them.
    m_pTabs->setUsesScrollButtons(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs);
    QDialogButtonBox* buttons = MakeButtons();
    if (auto* cancel = buttons->findChild<QPushButton*>(QStringLiteral("IDCANCEL"))) {
        cancel->setText(T("Abbrechen"));
    }
    QPushButton* help = buttons->addButton(T("&Hilfe"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("c1167"));
    // The topic is picked at the click, from the tab then in front. The range check also covers
    // index -1, which a tab widget without pages reports.
    connect(help, &QPushButton::clicked, this, [this] {
        const int tab = m_pTabs->currentIndex();
        if (m_services.showHelp && tab >= 0 && tab < static_cast<int>(m_helpTopics.size())) {
            m_services.showHelp(m_helpTopics[static_cast<std::size_t>(tab)]);
        }
    });
    layout->addWidget(buttons);
}

// To be called at the end of a derived constructor. Adding the first page and choosing a start
// page change the current tab too, and a check made then would run Store on controls that are
// missing or not yet filled. m_lastTab takes the page in front at that moment.
void CSettingsSheet::WatchPageChanges() {
    m_lastTab = m_pTabs->currentIndex();
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this](int tab) {
        // ShowFault switches back to the refused page, which emits currentChanged again from
        // inside this handler. The flag makes that nested call return, so the page is not checked
        // and reported a second time.
        if (m_switching) {
            return;
        }
        // A page with a refused value is not left.
        if (std::optional<SettingsFault> fault = CheckPage(m_lastTab)) {
            m_switching = true;
            ShowFault(*fault);
            m_switching = false;
            return;
        }
        // Reached only when the page just left had no fault. The signal comes after the switch, so
        // m_lastTab is the one record of which page that was.
        m_lastTab = tab;
    });
}

void CSettingsSheet::AddPage(QWidget* page, const QString& caption, std::string helpTopic) {
    // Tab and topic are added together, which keeps m_helpTopics[i] the topic of tab i.
    m_pTabs->addTab(page, caption);
    m_helpTopics.push_back(std::move(helpTopic));
}

// Expects fault.page to be a tab index. The page comes to the front before the message, so the
// user sees what it refers to, and the focus is set after it, because the message box takes the
// focus while it is open.
void CSettingsSheet::ShowFault(const SettingsFault& fault) {
    m_pTabs->setCurrentIndex(fault.page);
    m_lastTab = fault.page;
    ShowMessage(T(fault.message.c_str()));
    // The search is confined to the one page because control numbers repeat within a sheet: 1001
    // and 1002 are on both the speech and the call blocking page, and the two timing pages use the
    // same four.
    QWidget* page = m_pTabs->widget(fault.page);
    QWidget* control = page != nullptr
                           ? page->findChild<QWidget*>(QStringLiteral("c%1").arg(fault.control))
                           : nullptr;
    if (control == nullptr) {
        return;
    }
    control->setFocus();
    // Selecting the text lets the next key replace the refused value. An editable combo box has to
    // be reached through its line edit.
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->selectAll();
    } else if (auto* box = qobject_cast<QComboBox*>(control); box && box->lineEdit()) {
        box->lineEdit()->selectAll();
    }
}

// Goes through the tabs in order and stops at the first fault, so the user gets one message at a
// time. m_switching is set around ShowFault because it may change the tab, which would start a
// check of its own.
bool CSettingsSheet::CheckAll() {
    for (int tab = 0; tab < m_pTabs->count(); ++tab) {
        if (std::optional<SettingsFault> fault = CheckPage(tab)) {
            m_switching = true;
            ShowFault(*fault);
            m_switching = false;
            return false;
        }
    }
    return true;
}

void CSettingsSheet::showEvent(QShowEvent* event) {
    CSetupDialog::showEvent(event);
    PositionDialog(this, kPlaceToFront);
}

// --- "Allgemeine Einstellungen" ---

CSetupPropDlg::CSetupPropDlg(const GeneralSettingsPages& pages, bool speechPage, bool noCallsFirst,
                             QWidget* parent, SettingsSheetServices services)
    : CSettingsSheet(parent, std::move(services), T(kCaption)), m_pages(pages),
      m_speechPage(speechPage) {
    using P = GeneralSettingsPages;
    {
        // The pages have to be added in the order of GeneralSettingsPages::Page, because TabOf
        // works out a tab from the page's number alone.
        QWidget* page = MakePage("CPropPgName");
        auto* form = new QFormLayout(page);
        m_pName = Edit(1012);
        m_pNumber = Edit(1013);
        form->addRow(Label("Name:", m_pName), m_pName);
        form->addRow(Label("Nummer:", m_pNumber), m_pNumber);
        AddPage(page, T("Name"), "page0018.htm#Name");
    }
    {
        QWidget* page = MakePage("CPropPgLog");
        auto* form = new QFormLayout(page);
        m_pLogCount = Edit(1073);
        m_pLogFormat = Named(new QComboBox, 1159);
        // The position in this list is the value kept in logFormat, and likewise for the cycle
        // below, where "täglich" is 2. Reordering or inserting entries changes what stored
        // settings mean.
        m_pLogFormat->addItems({T("Drucker"), T("Auswertung (TSV)")});
        m_pCycle = Named(new QComboBox, 1160);
        for (const char* item :
             {"kein Logbuch", "eine Datei", "täglich", "wöchentlich", "monatlich", "jährlich"}) {
            m_pCycle->addItem(T(item));
        }
        m_pLogMaxSize = Edit(1074);
        form->addRow(Label("&Maximale Anzahl Einträge:", m_pLogCount), m_pLogCount);
        form->addRow(Label("&Format:", m_pLogFormat), m_pLogFormat);
        form->addRow(Label("&Zyklus:", m_pCycle), m_pCycle);
        form->addRow(Label("Maximale &Größe (kByte):", m_pLogMaxSize), m_pLogMaxSize);
        // Load and Store rely on this order: initiated, logInOut, signing, costs.
        m_pLogFlags[0] = Check(1193, "&Ruf gestartet");
        m_pLogFlags[1] = Check(1194, "&An- und Abmeldungen");
        m_pLogFlags[2] = Check(1195, "&Quittierungen");
        m_pLogFlags[3] = Check(1192, "&Abrechnungslogbuch erzeugen");
        for (QCheckBox* flag : m_pLogFlags) {
            form->addRow(flag);
        }
        AddPage(page, T("Logbuch"), "page0018.htm#Logbuch");
    }
    for (int set = 0; set < 2; ++set) {
        QWidget* page = MakePage(set == 0 ? "CPropPgTiming" : "CPropPgTiming2");
        auto* form = new QFormLayout(page);
        const char* labels[4] = {"maximale &Sendezeit (min):", "Sende&intervall (min):",
                                 "&Quittierungszeit (min):", "Q&uittierungsintervall (min):"};
        for (int i = 0; i < 4; ++i) {
            QComboBox* box = EditableBox(P::kTimingControls[i], kMinutes);
            // Both timing pages share one array of eight, with 0 to 3 for calls and 4 to 7 for
            // sequences. The third box of the second page is 1 * 4 + 2 = 6.
            m_pTiming[set * 4 + i] = box;
            // Captured by value, so each box marks its own slot. textEdited and activated come
            // from the user and not from setEditText or setCurrentIndex, so filling the boxes in
            // Load leaves timingTouched alone.
            const auto touched = static_cast<std::size_t>(set * 4 + i);
            connect(box->lineEdit(), &QLineEdit::textEdited, this,
                    [this, touched] { m_pages.timingTouched[touched] = true; });
            connect(box, &QComboBox::activated, this,
                    [this, touched] { m_pages.timingTouched[touched] = true; });
            form->addRow(Label(labels[i], box), box);
        }
        if (set == 0) {
            AddPage(page, T("Zeiten für Rufe"), "page0018.htm#ZeitenFürRufe");
        } else {
            AddPage(page, T("Zeiten für Folgen"), "page0018.htm#ZeitenFürFolgen");
        }
    }
    // Without this page m_pMale and m_pFemale are not set, which is why Load and Store test the
    // same flag before using them.
    if (m_speechPage) {
        QWidget* page = MakePage("CPropPgTextToSpeech");
        auto* layout = new QVBoxLayout(page);
        m_pMale = Radio(1001, "&männlich");
        m_pFemale = Radio(1002, "&weiblich");
        auto* settings = Named(new QPushButton(T("&Einstellungen...")), 3);
        connect(settings, &QPushButton::clicked, this, [this] {
            if (m_sheetServices.showSpeechDialog) {
                QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
                m_sheetServices.showSpeechDialog();
                QApplication::restoreOverrideCursor();
            }
        });
        layout->addWidget(m_pMale);
        layout->addWidget(m_pFemale);
        layout->addWidget(settings, 0, Qt::AlignLeft);
        layout->addStretch();
        AddPage(page, T("Text-to-Speech"), "page0018.htm#TextToSpeech");
    }
    {
        QWidget* page = MakePage("CPropPgPriority");
        auto* form = new QFormLayout(page);
        const char* labels[5] = {
            "&Standard:", "&Empfänger:", "&Gruppen:", "&manuelle Rufe:", "&automatische Rufe:"};
        for (int i = 0; i < 5; ++i) {
            auto* box = Named(new QComboBox, P::kPriorityControls[i]);
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            // The adapter just refers to the box, so it can go at the end of this pass while the
            // entries stay in the box.
            QComboBoxEntries entries(*box);
            FillPriorityList(entries, i == 0 ? 0 : 1);
            m_pPriorities[i] = box;
            form->addRow(Label(labels[i], box), box);
        }
        AddPage(page, T("Prioritäten"), "page0018.htm#Prioritäten");
    }
    {
        QWidget* page = MakePage("CPropPgNoCalls");
        auto* layout = new QVBoxLayout(page);
        m_pNoCallsActive = Check(1060, "&Keine Benachrichtigung in der Zeit");
        layout->addWidget(m_pNoCallsActive);
        auto* form = new QFormLayout;
        m_pNoCallsFrom = Edit(1007);
        m_pNoCallsTo = Edit(1008);
        m_pNoCallsPriority = Named(new QComboBox, 1080);
        m_pNoCallsPriority->setEditable(true);
        m_pNoCallsPriority->setInsertPolicy(QComboBox::NoInsert);
        QComboBoxEntries entries(*m_pNoCallsPriority);
        FillPriorityList(entries, 2);
        form->addRow(Label("&von:", m_pNoCallsFrom), m_pNoCallsFrom);
        form->addRow(Label("&bis:", m_pNoCallsTo), m_pNoCallsTo);
        form->addRow(Label("mit &Priorität kleiner:", m_pNoCallsPriority), m_pNoCallsPriority);
        layout->addLayout(form);
        // These share their numbers with the speech page's radio buttons but not their parent
        // widget, and radio buttons exclude each other within one parent, so the two pairs stay
        // independent.
        m_pSendAfterwards = Radio(1001, "&danach senden");
        m_pDiscard = Radio(1002, "&verwerfen");
        layout->addWidget(m_pSendAfterwards);
        layout->addWidget(m_pDiscard);
        layout->addStretch();
        AddPage(page, T("Rufsperre"), "page0018.htm#Rufsperre");
    }
    {
        QWidget* page = MakePage("CPropPgChkLimits");
        auto* form = new QFormLayout(page);
        m_pCheckLimits = EditableBox(1150, {"0 (aus)", "1", "2", "5", "10", "20", "30", "45",
                                            "60 (1 Minute)", "120 (2 Minuten)", "300 (5 Minuten)"});
        // EditableBox puts in the German source texts; they are replaced here, entry by entry,
        // with their translations. The timing boxes get the same treatment below.
        for (int i = 0; i < m_pCheckLimits->count(); ++i) {
            m_pCheckLimits->setItemText(i, T(m_pCheckLimits->itemText(i).toUtf8().constData()));
        }
        form->addRow(Label("Intervall zur Auswertung der Ausdrücke (Sekunden):", m_pCheckLimits),
                     m_pCheckLimits);
        AddPage(page, T("Grenzwertüberwachung"), "page0018.htm");
    }
    for (QComboBox* box : m_pTiming) {
        for (int i = 0; i < box->count(); ++i) {
            box->setItemText(i, T(box->itemText(i).toUtf8().constData()));
        }
    }
    // Follows the translation of the lists, because ShowInBox compares a value with the entry
    // texts as they then stand.
    Load();
    // The start page is chosen before WatchPageChanges, so the switch is not checked and m_lastTab
    // begins on the page the user sees.
    if (noCallsFirst) {
        GetTabs().setCurrentIndex(TabOf(P::NoCalls));
    }
    WatchPageChanges();
    // Connected after WatchPageChanges on purpose: Qt runs slots in the order of their connection,
    // so CheckPage has stored the boxes in m_pages before they are shown again from there. The
    // other way round, a box could be reset to an older value.
    connect(&GetTabs(), &QTabWidget::currentChanged, this, [this](int tab) { ShowBoxValues(tab); });
}

// With the speech page, tab and page number are the same. Without it Speech gives -1, which
// matches no tab, and later pages move down by one: the page numbered Speech + 1 becomes tab
// Speech.
int CSetupPropDlg::TabOf(GeneralSettingsPages::Page page) const {
    if (page == GeneralSettingsPages::Speech) {
        return m_speechPage ? page : -1;
    }
    return !m_speechPage && page > GeneralSettingsPages::Speech ? page - 1 : page;
}

void CSetupPropDlg::Load() {
    m_pName->setText(Q(m_pages.name));
    m_pNumber->setText(Q(m_pages.number));
    m_pLogCount->setText(Q(m_pages.logCount));
    m_pLogMaxSize->setText(Q(m_pages.logMaxSize));
    m_pLogFormat->setCurrentIndex(m_pages.logFormat);
    m_pCycle->setCurrentIndex(m_pages.cycle);
    const bool flags[4] = {m_pages.initiated, m_pages.logInOut, m_pages.signing, m_pages.costs};
    for (int i = 0; i < 4; ++i) {
        m_pLogFlags[i]->setChecked(flags[i]);
    }
    if (m_speechPage) {
        (m_pages.male ? m_pMale : m_pFemale)->setChecked(true);
    }
    m_pNoCallsActive->setChecked(m_pages.noCallsActive);
    m_pNoCallsFrom->setText(Q(m_pages.noCallsFrom));
    m_pNoCallsTo->setText(Q(m_pages.noCallsTo));
    (m_pages.noCallsDiscard ? m_pDiscard : m_pSendAfterwards)->setChecked(true);
    // Fills the boxes of all the pages and not just the one in front, because Store reads them
    // all, whether or not their page was ever opened.
    for (int tab = 0; tab < GetTabs().count(); ++tab) {
        ShowBoxValues(tab);
    }
}

// The boxes show their values again each time their page becomes active.
void CSetupPropDlg::ShowBoxValues(int tab) {
    using P = GeneralSettingsPages;
    // Compares through TabOf, as a tab's number depends on whether the speech page is there. Pages
    // without such boxes fall through and are left as they are.
    if (tab == TabOf(P::Timing) || tab == TabOf(P::Timing2)) {
        const int first = tab == TabOf(P::Timing) ? 0 : 4;
        for (int i = first; i < first + 4; ++i) {
            ShowInBox(m_pTiming[i], m_pages.timing[static_cast<std::size_t>(i)]);
        }
    } else if (tab == TabOf(P::Priority)) {
        for (std::size_t i = 0; i < 5; ++i) {
            ShowPriority(m_pPriorities[i], m_pages.priorities[i]);
        }
    } else if (tab == TabOf(P::NoCalls)) {
        ShowPriority(m_pNoCallsPriority, m_pages.noCallsMinPriority);
    } else if (tab == TabOf(P::CheckLimits)) {
        ShowInBox(m_pCheckLimits, m_pages.checkLimitsPeriod);
    }
}

// Takes over what the controls show without judging it, so m_pages may hold refused values until
// the check has passed. It runs on each CheckPage and has to stay free of side effects on the
// controls.
void CSetupPropDlg::Store() {
    m_pages.name = S(m_pName->text());
    m_pages.number = S(m_pNumber->text());
    m_pages.logCount = S(m_pLogCount->text());
    m_pages.logMaxSize = S(m_pLogMaxSize->text());
    m_pages.logFormat = m_pLogFormat->currentIndex();
    m_pages.cycle = m_pCycle->currentIndex();
    m_pages.initiated = m_pLogFlags[0]->isChecked();
    m_pages.logInOut = m_pLogFlags[1]->isChecked();
    m_pages.signing = m_pLogFlags[2]->isChecked();
    m_pages.costs = m_pLogFlags[3]->isChecked();
    for (std::size_t i = 0; i < 8; ++i) {
        // The whole entry text is kept, as in "15 (¼ Stunde)". The priority boxes below go through
        // BoxNumberText instead, because an entry of theirs may have no number.
        m_pages.timing[i] = S(m_pTiming[i]->currentText());
    }
    // Without the page the value given to the constructor is passed through unchanged.
    if (m_speechPage) {
        m_pages.male = m_pMale->isChecked();
    }
    for (std::size_t i = 0; i < 5; ++i) {
        m_pages.priorities[i] = BoxNumberText(m_pPriorities[i]);
    }
    m_pages.noCallsActive = m_pNoCallsActive->isChecked();
    m_pages.noCallsFrom = S(m_pNoCallsFrom->text());
    m_pages.noCallsTo = S(m_pNoCallsTo->text());
    m_pages.noCallsDiscard = m_pDiscard->isChecked();
    m_pages.noCallsMinPriority = BoxNumberText(m_pNoCallsPriority);
    m_pages.checkLimitsPeriod = S(m_pCheckLimits->currentText());
}

std::optional<SettingsFault> CSetupPropDlg::CheckPage(int tab) {
    // Stores first, so that the check sees what is on screen. CheckGeneralSettings returns a
    // single fault for the whole struct, and a fault on another page could hide the one asked for.
    // Hence the check gets a copy in which the checked values of the other pages are replaced by
    // acceptable ones.
    Store();
    // This page's first refusal, the other pages' values taken as valid.
    const auto faultsOn = [&](const GeneralSettingsPages& pages) -> std::optional<SettingsFault> {
        GeneralSettingsPages probe = pages;
        const GeneralSettingsPages valid = [] {
            GeneralSettingsPages v;
            v.logCount = v.logMaxSize = v.noCallsMinPriority = v.checkLimitsPeriod = "0";
            v.timing.fill("0");
            v.priorities.fill("0");
            return v;
        }();
        using P = GeneralSettingsPages;
        // Say the entry count and a priority are both bad and the log tab is asked for: the
        // priorities are replaced by "0", the log values stay, and the fault returned is the
        // log's. A new page with checked values needs a case here, or its faults turn up under
        // other tabs.
        for (int page = P::Name; page <= P::CheckLimits; ++page) {
            if (TabOf(static_cast<P::Page>(page)) == tab) {
                continue;
            }
            switch (page) {
            case P::Name:
                probe.number = valid.number;
                break;
            case P::Log:
                probe.logCount = valid.logCount;
                probe.logMaxSize = valid.logMaxSize;
                break;
            case P::Timing:
                // The two timing pages share one array, so each case replaces just its own half: 0
                // to 3 here, 4 to 7 for the second.
                std::copy_n(valid.timing.begin(), 4, probe.timing.begin());
                break;
            case P::Timing2:
                std::copy_n(valid.timing.begin() + 4, 4, probe.timing.begin() + 4);
                break;
            case P::Priority:
                probe.priorities = valid.priorities;
                break;
            case P::NoCalls:
                probe.noCallsMinPriority = valid.noCallsMinPriority;
                break;
            case P::CheckLimits:
                probe.checkLimitsPeriod = valid.checkLimitsPeriod;
                break;
            default:
                break;
            }
        }
        return CheckGeneralSettings(probe);
    };
    std::optional<SettingsFault> fault = faultsOn(m_pages);
    if (fault) {
        // The check function answers with a page number, while ShowFault needs a tab. The two
        // differ for the pages after Speech when the speech page is left out.
        fault->page = TabOf(static_cast<GeneralSettingsPages::Page>(fault->page));
    }
    return fault;
}

// On a fault the sheet stays open with the refused control in focus. The last Store comes before
// the base class ends the dialog, so m_pages is final by then.
void CSetupPropDlg::accept() {
    if (!CheckAll()) {
        return;
    }
    Store();
    CSettingsSheet::accept();
}

// --- "Einstellungen Quittungsbetrieb" ---

CSignSetupPropDlg::CSignSetupPropDlg(const SignSettingsPages& pages, QWidget* parent,
                                     SettingsSheetServices services)
    : CSettingsSheet(parent, std::move(services), T(kCaption)), m_pages(pages) {
    {
        QWidget* page = MakePage("CPropPgSignLine");
        auto* layout = new QVBoxLayout(page);
        // The group's ids 0, 1 and 2 are the values of modeLine; the numbers 1001, 1002 and 1004
        // just name the buttons. The group belongs to the page and goes with it.
        m_pMode = new QButtonGroup(page);
        const std::pair<int, const char*> radios[3] = {{1001, "&Nie annehmen"},
                                                       {1002, "Nur &annehmen,"},
                                                       {1004, "&Immer annehmen (Fernwirken)"}};
        for (int mode = 0; mode < 3; ++mode) {
            QRadioButton* radio = Radio(radios[mode].first, radios[mode].second);
            m_pMode->addButton(radio, mode);
            layout->addWidget(radio);
            if (mode == 1) {
                auto* hint = new QLabel(T("solange Rufe auf ihre Quittierung warten"));
                hint->setContentsMargins(20, 0, 0, 0);
                layout->addWidget(hint);
            }
        }
        auto* rings = new QHBoxLayout;
        m_pRings = Edit(1099);
        rings->addWidget(Label("A&bnehmen nach", m_pRings));
        rings->addWidget(m_pRings);
        rings->addWidget(new QLabel(T("maligem Klingeln")));
        layout->addLayout(rings);
        auto* number = new QHBoxLayout;
        m_pNumber = Edit(1013);
        number->addWidget(Label("&Nummer:", m_pNumber));
        number->addWidget(m_pNumber);
        number->addWidget(new QLabel(T("(ISDN)")));
        layout->addLayout(number);
        layout->addStretch();
        AddPage(page, T("Rückruf"), "page0019.htm#Rückruf");
    }
    {
        QWidget* page = MakePage("CPropPgSignNotify");
        auto* layout = new QVBoxLayout(page);
        m_pScript = Named(new QPlainTextEdit, 1179);
        auto* edit = Named(new QPushButton(QStringLiteral("...")), 1177);
        connect(edit, &QPushButton::clicked, this, [this] { OnEditScript(); });
        auto* row = new QHBoxLayout;
        row->addWidget(Label("&Script:", m_pScript));
        row->addStretch();
        row->addWidget(edit);
        layout->addLayout(row);
        layout->addWidget(m_pScript);
        AddPage(page, T("Weiterleiten"), "page0019.htm#Weiterleiten");
    }
    {
        QWidget* page = MakePage("CPropPgSignGeneral");
        auto* layout = new QVBoxLayout(page);
        m_pFlags[0] = Check(1118, "&Quittungscode pro Meldung hinzufügen");
        m_pFlags[1] =
            Check(1119, "&Mit der Quittierung auch bis dahin noch ungesendete Meldungen löschen");
        m_pFlags[2] =
            Check(1120, "&Die Quittierung auch bei noch ungesendeten Meldungen ermöglichen");
        m_pFlags[3] = Check(1122, "&Quittierung ohne Raute Tasten");
        for (QCheckBox* flag : m_pFlags) {
            layout->addWidget(flag);
        }
        layout->addStretch();
        AddPage(page, T("Erweitert"), "page0019.htm#Allgemein");
    }
    // A value outside 0 to 2 has no button, so none is checked. Store then gets -1 from checkedId
    // and keeps the value as it was.
    if (QAbstractButton* radio = m_pMode->button(m_pages.modeLine)) {
        radio->setChecked(true);
    }
    m_pRings->setText(Q(m_pages.waitRings));
    m_pNumber->setText(Q(m_pages.phoneNumber));
    // The edit shows line breaks as its own.
    m_pScript->setPlainText(
        Q(m_pages.script).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Same order as m_pFlags above and as in Store; the three have to change together.
    const bool flags[4] = {m_pages.addMsgCode, m_pages.delUnsent, m_pages.unsignUnsent,
                           m_pages.fastAndEasy};
    for (int i = 0; i < 4; ++i) {
        m_pFlags[i]->setChecked(flags[i]);
    }
    WatchPageChanges();
}

// Undoes the line break change made for display: "a\r\nb" is shown as "a\nb" and stored as
// "a\r\nb" again. Both directions are needed, or the stored script would change by merely opening
// and confirming the sheet.
void CSignSetupPropDlg::Store() {
    m_pages.modeLine = m_pMode->checkedId() < 0 ? m_pages.modeLine : m_pMode->checkedId();
    m_pages.waitRings = S(m_pRings->text());
    m_pages.phoneNumber = S(m_pNumber->text());
    m_pages.script =
        S(m_pScript->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    m_pages.addMsgCode = m_pFlags[0]->isChecked();
    m_pages.delUnsent = m_pFlags[1]->isChecked();
    m_pages.unsignUnsent = m_pFlags[2]->isChecked();
    m_pages.fastAndEasy = m_pFlags[3]->isChecked();
}

// Stores first, so the editor starts from the text as typed so far, with its "\r\n" breaks. The
// result goes into the control alone; the next Store brings it to m_pages. With no editScript set,
// the text comes back unchanged.
void CSignSetupPropDlg::OnEditScript() {
    Store();
    std::string text = m_pages.script;
    if (m_sheetServices.editScript) {
        m_sheetServices.editScript(text);
    }
    m_pScript->setPlainText(Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_pScript->setFocus();
    m_pScript->moveCursor(QTextCursor::End);
}

std::optional<SettingsFault> CSignSetupPropDlg::CheckPage(int tab) {
    Store();
    // Here the fault's page number is compared with the tab directly, so the pages must be added
    // in the order CheckSignSettings numbers them. A fault on another tab counts as none for this
    // one; CheckAll asks tab after tab and so meets it at its own.
    std::optional<SettingsFault> fault = CheckSignSettings(m_pages);
    return fault && fault->page == tab ? fault : std::nullopt;
}

void CSignSetupPropDlg::accept() {
    if (!CheckAll()) {
        return;
    }
    Store();
    CSettingsSheet::accept();
}

// --- "Automatischer Schichtbetrieb" ---

CShiftSetupPropDlg::CShiftSetupPropDlg(const ShiftSettingsPages& pages, QWidget* parent,
                                       SettingsSheetServices services)
    : CSettingsSheet(parent, std::move(services), T(kCaption)), m_pages(pages) {
    {
        QWidget* page = MakePage("CPropPgShiftGeneral");
        auto* layout = new QVBoxLayout(page);
        // As in the signing sheet, the group's ids 0 to 2 are the stored mode, and the control
        // numbers serve as names.
        m_pMode = new QButtonGroup(page);
        const std::pair<int, const char*> radios[3] = {
            {1067, "&manuell und über externe Kommandos"},
            {1070, "automatisch über &Ausdrucksauswertung"},
            {1071, "&automatisch über digitale Eingänge"}};
        for (int mode = 0; mode < 3; ++mode) {
            QRadioButton* radio = Radio(radios[mode].first, radios[mode].second);
            m_pMode->addButton(radio, mode);
            layout->addWidget(radio);
        }
        layout->addStretch();
        AddPage(page, T("Steuerung"), "page0029.htm#Steuerung");
    }
    {
        QWidget* page = MakePage("CPropPgShiftScript");
        auto* form = new QFormLayout(page);
        auto* row = new QHBoxLayout;
        m_pScript = Edit(1179);
        auto* edit = Named(new QPushButton(QStringLiteral("...")), 1177);
        connect(edit, &QPushButton::clicked, this, [this] { OnEditScript(); });
        row->addWidget(m_pScript);
        row->addWidget(edit);
        form->addRow(Label("&Ausdruck:", m_pScript), row);
        auto* poll = new QHBoxLayout;
        m_pPollTime = Edit(1011);
        poll->addWidget(m_pPollTime);
        poll->addWidget(new QLabel(T("Sekunde(n)")));
        form->addRow(Label("&Aktualisierungsintervall:", m_pPollTime), poll);
        AddPage(page, T("Ausdrucksauswertung"), "page0029.htm#Script");
    }
    {
        QWidget* page = MakePage("CPropPgShiftDigIn");
        auto* layout = new QVBoxLayout(page);
        auto* group = new QGroupBox(T("Eingänge (binärcodiert)"));
        auto* form = new QFormLayout(group);
        const std::pair<int, const char*> inputs[3] = {
            {1066, "Bit &0:"}, {1068, "Bit &1:"}, {1069, "Bit &2:"}};
        for (int i = 0; i < 3; ++i) {
            // Entry i belongs to bit i, both here and in m_pages.inputs.
            m_pInputs[i] = Edit(inputs[i].first);
            form->addRow(Label(inputs[i].second, m_pInputs[i]), m_pInputs[i]);
        }
        layout->addWidget(group);
        // The number 1071 is also that of a radio button on the first page; ShowFault keeps them
        // apart by searching one page.
        m_pZeroIsShiftOne = Check(1071, "&Null als Schicht 1 verwenden");
        layout->addWidget(m_pZeroIsShiftOne);
        layout->addStretch();
        AddPage(page, T("digitale Eingänge"), "page0029.htm#DigitaleEingänge");
    }
    if (QAbstractButton* radio = m_pMode->button(m_pages.mode)) {
        radio->setChecked(true);
    }
    // One line: the line breaks are kept as they are.
    m_pScript->setText(Q(m_pages.script));
    m_pPollTime->setText(Q(m_pages.pollTime));
    for (std::size_t i = 0; i < 3; ++i) {
        m_pInputs[i]->setText(Q(m_pages.inputs[i]));
    }
    m_pZeroIsShiftOne->setChecked(m_pages.zeroIsShiftOne);
    WatchPageChanges();
}

void CShiftSetupPropDlg::Store() {
    m_pages.mode = m_pMode->checkedId() < 0 ? m_pages.mode : m_pMode->checkedId();
    // The edit keeps what it was given; an untouched text keeps its breaks.
    const std::string shown = S(m_pScript->text());
    // Compares with the stored script after the same trip through QString, so bytes that the
    // conversion itself alters do not count as an edit. Without a real change the stored text is
    // left byte for byte as it was.
    if (shown != S(Q(m_pages.script))) {
        m_pages.script = shown;
    }
    m_pages.pollTime = S(m_pPollTime->text());
    for (std::size_t i = 0; i < 3; ++i) {
        m_pages.inputs[i] = S(m_pInputs[i]->text());
    }
    m_pages.zeroIsShiftOne = m_pZeroIsShiftOne->isChecked();
}

// Differs from the signing sheet in writing the result to m_pages.script directly as well as to
// the control. The next Store then finds the two equal and keeps the editor's text, line breaks
// included.
void CShiftSetupPropDlg::OnEditScript() {
    Store();
    std::string text = m_pages.script;
    if (m_sheetServices.editScript) {
        m_sheetServices.editScript(text);
    }
    m_pages.script = text;
    m_pScript->setText(Q(text));
    m_pScript->setFocus();
    // Moves the cursor to the end without selecting, so the next key adds to the expression
    // instead of replacing it.
    m_pScript->end(false);
}

std::optional<SettingsFault> CShiftSetupPropDlg::CheckPage(int tab) {
    Store();
    // Works as in the signing sheet: one fault for the whole struct, reported only to the tab it
    // belongs to, which ties the order of the pages to the numbers CheckShiftSettings uses.
    std::optional<SettingsFault> fault = CheckShiftSettings(m_pages);
    return fault && fault->page == tab ? fault : std::nullopt;
}

void CShiftSetupPropDlg::accept() {
    if (!CheckAll()) {
        return;
    }
    Store();
    CSettingsSheet::accept();
}
