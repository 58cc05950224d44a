/*
 * Lets the user set the country, the area code and the way modem and ISDN lines reach an outside
 * line. The sheet owns the country list and the working copy. Each page is filled from that copy
 * by Show and writes back its own fields by Take. On OK the line pages are checked first and
 * nothing is taken until they pass, so a refused OK leaves the copy as it was. The country is
 * chosen in a dialog of its own that returns a number; the location page then looks up the name
 * and prefix for it.
 */
#include "server/setup/location_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/dial_string.h"
#include "server/setup/modem_command_dialogs.h"
#include "widgets/window_placement.h"

namespace {

// The country dialog and the pages use the sheet's context too, so a text moved to another class
// here keeps its lookup key.
constexpr const char* kContext = "CSetupLinePropDlg";

QString T(const char* german) {
    return SetupText(kContext, german);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Our own pictures of the line kinds and dialling methods.
QPixmap Picture(int id) {
    QPixmap pixmap(32, 32);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted; an
    // unknown id therefore gives an empty, transparent picture.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    switch (id) {
    case 108: // a telephone on its own line
    case 212: // an ISDN socket
        // Both main-line pictures share the box and the cord; just the colour and the lettering
        // differ.
        painter.setBrush(id == 108 ? QColor(60, 120, 200) : QColor(60, 160, 90));
        painter.drawRoundedRect(4, 10, 24, 16, 4, 4);
        painter.drawLine(16, 2, 16, 10);
        if (id == 212) {
            painter.drawText(QRect(4, 10, 24, 16), Qt::AlignCenter, QStringLiteral("S0"));
        }
        break;
    case 115: // an exchange with extensions
        painter.setBrush(QColor(200, 150, 50));
        painter.drawRect(10, 2, 12, 10);
        // Each line runs from the middle of the box's lower edge to the top of a circle: centre y
        // 27 less radius 3 is 24, where the line ends.
        for (int x : {4, 16, 28}) {
            painter.drawLine(16, 12, x, 24);
            painter.drawEllipse(QPoint(x, 27), 3, 3);
        }
        break;
    case 53: // a dial
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(3, 3, 26, 26);
        // Eight holes, 45 degrees apart. For n = 2 the angle is about 1.57, which puts the hole at
        // (16, 24); 8 out plus its radius of 2 stays inside the ring's 13.
        for (int n = 0; n < 8; ++n) {
            const double angle = n * 3.14159 / 4;
            painter.drawEllipse(QPointF(16 + 8 * std::cos(angle), 16 + 8 * std::sin(angle)), 2, 2);
        }
        break;
    case 54: // keys
        painter.setBrush(Qt::gray);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                // A step of 9 with squares of 6 leaves gaps of 3: the columns start at 4, 13 and
                // 22, and the last one ends at 28, which leaves a margin of 4 as on the left.
                painter.drawRect(4 + column * 9, 4 + row * 9, 6, 6);
            }
        }
        break;
    default:
        break;
    }
    return pixmap;
}

// The parent decides which buttons exclude each other: Qt groups radio buttons by their parent
// widget, so each group box has to be passed for its own set.
QRadioButton* Radio(QWidget* parent, const char* text, const char* id) {
    auto* radio = new QRadioButton(T(text), parent);
    radio->setObjectName(QString::fromLatin1(id));
    return radio;
}

} // namespace

// --- CSelCountryDlg --------------------------------------------------------

CSelCountryDlg::CSelCountryDlg(const CPhoneList& list, int country, QWidget* parent,
                               SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_pList(new QListWidget(this)),
      m_country(country) {
    setObjectName(QStringLiteral("CSelCountryDlg"));
    setWindowTitle(T("Auswahl des Landes"));
    m_pList->setObjectName(QStringLiteral("c1110"));
    // Override cursors stack in Qt, so this one needs exactly one restoreOverrideCursor; keep an
    // early return out of the stretch between them.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    std::vector<CountryEntry> entries = list.GetConsecutive();
    // Alphabetically as a reader sorts ("Österreich" among the O).
    QCollator collator{QLocale(QLocale::German, QLocale::Germany)};
    // Stable, so that entries with equal names stay in the order the list gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const CountryEntry& a, const CountryEntry& b) {
                         return collator.compare(Q(a.name), Q(b.name)) < 0;
                     });
    for (const CountryEntry& entry : entries) {
        auto* item = new QListWidgetItem(Q(entry.name), m_pList);
        // After sorting, the row says nothing about the place in the list, so each item carries
        // its country number; preselection and accept both read it from there.
        item->setData(Qt::UserRole, entry.number);
    }
    QApplication::restoreOverrideCursor();
    for (int row = 0; row < m_pList->count(); ++row) {
        // A country that is not in the list selects nothing here, and m_country keeps the number
        // passed in. Should a number occur twice, its last row is the one selected.
        if (m_pList->item(row)->data(Qt::UserRole).toInt() == country) {
            m_pList->setCurrentRow(row);
        }
    }
    auto* label = new QLabel(T("&Land:"), this);
    label->setBuddy(m_pList);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_pList);
    layout->addWidget(MakeButtons());
    TranslateButtons(*this, kContext);
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

// An item can be current without being selected. In that case the country passed to the
// constructor stays, and the dialog still closes as accepted.
void CSelCountryDlg::accept() {
    if (const QListWidgetItem* item = m_pList->currentItem();
        item != nullptr && item->isSelected()) {
        m_country = item->data(Qt::UserRole).toInt();
    }
    QDialog::accept();
}

// --- CPropPgLocation -------------------------------------------------------

CPropPgLocation::CPropPgLocation(const CPhoneList& list, QWidget* parent,
                                 SetupDialogServices services)
    : QWidget(parent), m_list(list), m_services(std::move(services)), m_pName(new QLineEdit(this)),
      m_pPrefix(new QLineEdit(this)), m_pArea(new QLineEdit(this)),
      m_pChoose(new QPushButton(T("&Auswahl..."), this)) {
    // The country list is held by reference and belongs to the sheet. It must outlive the page and
    // be loaded before the page is made, because the state of the choose button is set once, here.
    setObjectName(QStringLiteral("CPropPgLocation"));
    m_pName->setObjectName(QStringLiteral("e1105"));
    // Name and prefix are display only; the country changes through the choice dialog, so the text
    // can't drift from the number in m_country.
    m_pName->setReadOnly(true);
    m_pPrefix->setObjectName(QStringLiteral("e1106"));
    m_pPrefix->setReadOnly(true);
    m_pPrefix->setMaximumWidth(50);
    m_pArea->setObjectName(QStringLiteral("e1104"));
    m_pChoose->setObjectName(QStringLiteral("c1111"));
    // Otherwise Enter in the area code field could press this button instead of the sheet's OK.
    m_pChoose->setAutoDefault(false);
    m_pChoose->setEnabled(m_list.IsLoaded());
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(T("Land:"), this), 0, 0);
    grid->addWidget(m_pName, 0, 1, 1, 2);
    grid->addWidget(m_pChoose, 0, 3);
    auto* area = new QLabel(T("&Ortskennzahl:"), this);
    area->setBuddy(m_pArea);
    grid->addWidget(area, 1, 0);
    grid->addWidget(m_pPrefix, 1, 1);
    grid->addWidget(m_pArea, 1, 2);
    grid->setRowStretch(2, 1);
    connect(m_pChoose, &QPushButton::clicked, this, [this] { OnChooseCountry(); });
}

void CPropPgLocation::Show(const LocationValues& values) {
    // ShowCountry reads m_country, so the number is set before the call below.
    m_country = values.country;
    m_pArea->setText(Q(values.areaCode));
    ShowCountry();
}

// The number is returned, not the name shown, so a country missing from the list comes back
// unchanged. Blanks around the area code are dropped.
void CPropPgLocation::Take(LocationValues& values) const {
    values.country = m_country;
    values.areaCode = m_pArea->text().trimmed().toStdString();
}

// An entry with an empty name is treated like one that was not found.
void CPropPgLocation::ShowCountry() {
    const std::optional<CountryEntry> entry = m_list.Get(m_country);
    if (entry && !entry->name.empty()) {
        m_pName->setText(Q(entry->name));
        m_pPrefix->setText(Q(CPhoneList::NationalPrefix(entry->longDistance)));
    } else {
        m_pPrefix->clear();
    }
}

// A cancelled choice changes nothing. A confirmed one changes the page alone; the sheet's values
// follow when its accept calls Take.
void CPropPgLocation::OnChooseCountry() {
    CSelCountryDlg choice(m_list, m_country, this, m_services);
    if (choice.exec() != QDialog::Accepted) {
        return;
    }
    m_country = choice.GetCountry();
    ShowCountry();
}

// --- CPropPgLine -----------------------------------------------------------

CPropPgLine::CPropPgLine(Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_pDigits(new QComboBox(this)), m_pLineIcon(new QLabel(this)) {
    setObjectName(kind == Kind::Modem ? QStringLiteral("CPropPgLineModem")
                                      : QStringLiteral("CPropPgLineIsdn"));
    auto* type = new QGroupBox(T("Anschlußtyp"), this);
    m_pMain = Radio(type, "&Hauptanschluß", "c1001");
    m_pExtension = Radio(type, "&Nebenstelle", "c1002");
    m_pDigits->setObjectName(QStringLiteral("c1003"));
    m_pDigits->setEditable(true);
    // These are suggestions, since the box is editable. The modem list mixes digits with W, comma
    // and !, while ISDN offers plain digits; Check tests each kind against its own alphabet in the
    // same way.
    const QStringList offered = kind == Kind::Modem
                                    ? QStringList{"W", ",W", "0", "0,", "0,W", "!", "!,", "!,W"}
                                    : QStringList{"0", "9"};
    m_pDigits->addItems(offered);
    m_pLineIcon->setObjectName(QStringLiteral("c1036"));
    auto* digits = new QLabel(T("&Ziffern für Amtsleitung:"), type);
    digits->setBuddy(m_pDigits);
    auto* typeGrid = new QGridLayout(type);
    typeGrid->addWidget(m_pMain, 0, 0);
    typeGrid->addWidget(m_pExtension, 1, 0);
    typeGrid->addWidget(m_pLineIcon, 0, 2, 2, 1);
    typeGrid->addWidget(digits, 2, 0);
    typeGrid->addWidget(m_pDigits, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(type);
    // On an ISDN page these four controls stay null. Code that uses them must first test m_kind
    // or, as UpdatePictures does, m_pDialIcon.
    if (kind == Kind::Modem) {
        auto* dialling = new QGroupBox(T("Wahlverfahren"), this);
        m_pPulse = Radio(dialling, "&Impulswahl (IWV)", "c1004");
        m_pTone = Radio(dialling, "&Tonwahl (Mehrfrequenz, MFV)", "c1005");
        m_pDialIcon = new QLabel(dialling);
        m_pDialIcon->setObjectName(QStringLiteral("c1034"));
        auto* dialGrid = new QGridLayout(dialling);
        dialGrid->addWidget(m_pPulse, 0, 0);
        dialGrid->addWidget(m_pTone, 1, 0);
        dialGrid->addWidget(m_pDialIcon, 0, 1, 2, 1);
        m_pWait = new QCheckBox(T("&Vor dem Wählen auf Freizeichen warten"), this);
        m_pWait->setObjectName(QStringLiteral("c1006"));
        layout->addWidget(dialling);
        layout->addWidget(m_pWait);
        // The clicked signal comes from the user's action and not from setChecked, so Show and
        // toExtension call UpdatePictures themselves.
        connect(m_pPulse, &QRadioButton::clicked, this, [this] { UpdatePictures(); });
        connect(m_pTone, &QRadioButton::clicked, this, [this] { UpdatePictures(); });
    }
    layout->addStretch();
    connect(m_pMain, &QRadioButton::clicked, this, [this] { UpdatePictures(); });
    connect(m_pExtension, &QRadioButton::clicked, this, [this] { UpdatePictures(); });
    // Digits chosen or typed mean an extension.
    const auto toExtension = [this] {
        // Show's setEditText also sends editTextChanged. Without this guard a stored main line
        // with leftover digits, say "0", would turn into an extension as soon as the page was
        // filled.
        if (m_showing) {
            return;
        }
        m_pExtension->setChecked(true);
        UpdatePictures();
    };
    // Connected after addItems, because filling an empty editable box also sets its text, which
    // would count as input. The activated signal is needed beside editTextChanged: picking the
    // entry already shown does not change the text.
    connect(m_pDigits, &QComboBox::activated, this, toExtension);
    connect(m_pDigits, &QComboBox::editTextChanged, this, toExtension);
}

void CPropPgLine::Show(const LocationValues& values) {
    m_showing = true;
    const bool modem = m_kind == Kind::Modem;
    const bool extension = modem ? values.modemExtension : values.isdnExtension;
    (extension ? m_pExtension : m_pMain)->setChecked(true);
    m_pDigits->setEditText(Q(modem ? values.lineAccess : values.lineAccessIsdn));
    if (modem) {
        (values.toneDialling ? m_pTone : m_pPulse)->setChecked(true);
        m_pWait->setChecked(values.waitForDialtone);
    }
    m_showing = false;
    // Called once all buttons are set, since the pictures are derived from their state.
    UpdatePictures();
}

// Each kind writes its own fields and leaves the other's alone, so both pages can fill the same
// struct in either order. Changing an extension with "0," to a main line stores an empty string,
// so the digits are gone after OK.
void CPropPgLine::Take(LocationValues& values) const {
    const bool extension = m_pExtension->isChecked();
    // A main line has no outside-line digits.
    const std::string digits = extension ? m_pDigits->currentText().trimmed().toStdString() : "";
    if (m_kind == Kind::Modem) {
        values.modemExtension = extension;
        values.lineAccess = digits;
        values.toneDialling = m_pTone->isChecked();
        values.waitForDialtone = m_pWait->isChecked();
    } else {
        values.isdnExtension = extension;
        values.lineAccessIsdn = digits;
    }
}

QString CPropPgLine::Check() const {
    // Whatever stands in the box of a main line is not checked, because Take drops it.
    if (!m_pExtension->isChecked()) {
        return {};
    }
    const std::string digits = m_pDigits->currentText().trimmed().toStdString();
    // Blanks alone count as no digits, since the text is trimmed the same way as in Take.
    if (digits.empty()) {
        return T(CSetupLinePropDlg::kDigitsMessage);
    }
    // The digits go in front of every number dialled.
    if (!IsValidDialString(digits,
                           m_kind == Kind::Modem ? DialAlphabet::Modem : DialAlphabet::Isdn)) {
        return T("Die Ziffern für die Amtsholung dürfen nur Wählzeichen enthalten.");
    }
    return {};
}

// The picture numbers are kept in members because a pixmap can't be asked which one it is;
// GetLinePicture and GetDialPicture report them.
void CPropPgLine::UpdatePictures() {
    const bool extension = m_pExtension->isChecked();
    m_linePicture = extension ? 115 : (m_kind == Kind::Modem ? 108 : 212);
    m_pLineIcon->setPixmap(Picture(m_linePicture));
    if (m_pDialIcon != nullptr) {
        m_dialPicture = m_pTone->isChecked() ? 54 : 53;
        m_pDialIcon->setPixmap(Picture(m_dialPicture));
    }
}

// --- CSetupLinePropDlg -----------------------------------------------------

CSetupLinePropDlg::CSetupLinePropDlg(const LocationValues& values, std::string phoneListPath,
                                     bool withIsdn, QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_values(values), m_pPages(new QTabWidget(this)) {
    setObjectName(QStringLiteral("CSetupLinePropDlg"));
    setWindowTitle(T("Einstellungen Telefonanschluß"));
    std::error_code error;
    // The error_code form does not throw. Without a readable file the list stays unloaded, which
    // disables the country choice, but the sheet still opens.
    if (!phoneListPath.empty() && std::filesystem::is_regular_file(phoneListPath, error)) {
        (void)m_list.Load(phoneListPath);
    }
    m_pLocation = new CPropPgLocation(m_list, m_pPages, m_services);
    m_pModem = new CPropPgLine(CPropPgLine::Kind::Modem, m_pPages);
    m_pPages->addTab(m_pLocation, T("Standort"));
    m_pPages->addTab(m_pModem, T("Modem"));
    // Without this page the ISDN values are neither shown nor taken, so they leave the sheet as
    // they came in.
    if (withIsdn) {
        m_pIsdn = new CPropPgLine(CPropPgLine::Kind::Isdn, m_pPages);
        m_pPages->addTab(m_pIsdn, T("ISDN"));
        m_pIsdn->Show(m_values);
    }
    m_pLocation->Show(m_values);
    m_pModem->Show(m_values);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pPages);
    QDialogButtonBox* buttons = MakeButtons();
    // Each page has its own help topic.
    QPushButton* help = buttons->addButton(T("&Hilfe"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("c1167"));
    // The topic is worked out at the click, so it follows the page shown at that moment.
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_services.showHelp) {
            m_services.showHelp(HelpTopic());
        }
    });
    layout->addWidget(buttons);
    TranslateButtons(*this, kContext);
}

// Gives "location_modem", "location_isdn" or plain "location".
std::string CSetupLinePropDlg::HelpTopic() const {
    QWidget* page = m_pPages->currentWidget();
    if (page == m_pModem) {
        return std::string(kHelpTopic) + "_modem";
    }
    // m_pIsdn is null without the ISDN page, and so is currentWidget of an empty tab widget; the
    // test keeps two nulls from matching.
    if (page != nullptr && page == m_pIsdn) {
        return std::string(kHelpTopic) + "_isdn";
    }
    return kHelpTopic;
}

// "M" wins over "I", so "IM" opens the modem page. "I" without an ISDN page falls through to the
// first one, as do an empty text and small letters.
void CSetupLinePropDlg::OpenPage(const std::string& letters) {
    if (letters.find('M') != std::string::npos) {
        m_pPages->setCurrentWidget(m_pModem);
    } else if (letters.find('I') != std::string::npos && m_pIsdn != nullptr) {
        m_pPages->setCurrentWidget(m_pIsdn);
    } else {
        m_pPages->setCurrentIndex(0);
    }
}

void CSetupLinePropDlg::showEvent(QShowEvent* event) {
    CSetupDialog::showEvent(event);
    if (!m_placed) {
        // Set before placing, because bringing the dialog to the front may show it again and come
        // back here. A later show leaves the dialog where the user moved it.
        m_placed = true;
        PositionDialog(this, kPlaceToFront);
    }
}

// Two passes: every line page must pass Check before any page is taken. Otherwise an error on the
// ISDN page would leave the modem values half applied.
void CSetupLinePropDlg::accept() {
    for (CPropPgLine* page : {m_pModem, m_pIsdn}) {
        if (page == nullptr) {
            continue;
        }
        const QString message = page->Check();
        if (!message.isEmpty()) {
            // The page at fault comes to the front first, so the message refers to what the user
            // sees and the digits box is visible when it gets the focus.
            m_pPages->setCurrentWidget(page);
            ShowMessage(message);
            page->GetDigits().setFocus();
            return;
        }
    }
    m_pLocation->Take(m_values);
    m_pModem->Take(m_values);
    if (m_pIsdn != nullptr) {
        m_pIsdn->Take(m_values);
    }
    QDialog::accept();
}
