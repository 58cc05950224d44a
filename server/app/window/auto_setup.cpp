/*
 * Looks for a modem or an ISDN CAPI, then leads the user through location and receiver setup, with
 * progress shown in a three-row dialog. The dialog's Start button starts an automaton whose states
 * open one port after another, raise the baud rate until the modem stops answering, store the
 * result and call the two setup services. Dialog and automaton reach the application only through
 * a shared AutoSetupServices record, whose callbacks may be empty. The automaton owns the dialog,
 * and the dialog points back to it, so Attach(nullptr) must come before the automaton goes away or
 * hands the dialog on.
 */
#include "server/app/window/auto_setup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "base/text.h"
#include "base/trace.h"
#include "comm/tambrel.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/app/ui_texts.h"
#include "server/app/window/location_commands.h"
#include "server/app/window/setup_commands.h"
#include "server/app/window/target_commands.h"
#include "server/config/line_setup.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/model/target_list.h"
#include "server/lines/modem_command.h"
#include "server/setup/modem_command_dialogs.h"
#include "widgets/window_placement.h"

namespace {

constexpr const char* kContext = "CAutoSetupDlg";

// The row texts of the string table.
constexpr unsigned kSearchModemText = 512;
constexpr unsigned kProbeRateText = 513;
constexpr unsigned kIsdnFoundText = 514;
constexpr unsigned kModemFoundText = 515;
constexpr unsigned kReceiversText = 516;
constexpr unsigned kNoReceiversText = 517;
constexpr unsigned kMainLineText = 518;
constexpr unsigned kCancelledText = 520;
constexpr unsigned kRepeatText = 30;
constexpr unsigned kCloseText = 61988;

// The German literal is itself the lookup key within kContext, so rewording one here without the
// same change in the text table would leave that label untranslated.
QString T(const char* german) {
    return SetupText(kContext, german);
}

QString Text(unsigned id) {
    return QString::fromStdString(LoadUiText(id));
}

std::string TextOf(unsigned id) {
    return LoadUiText(id);
}

} // namespace

// --- CAutoSetupDlg ---------------------------------------------------------

QPixmap CAutoSetupDlg::Picture(int id) {
    // Ids 260 to 263 are the row states in the order SetRowIcon counts them, so index 2 draws the
    // tick of 262. An unknown id gives a blank, transparent picture.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (id) {
    case 260: // pending: an empty ring
        painter.setPen(QPen(QColor(150, 150, 150), 2));
        painter.drawEllipse(4, 4, 16, 16);
        break;
    case 261: // running: an arrow
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 110, 210));
        painter.drawPolygon(QPolygon({QPoint(6, 4), QPoint(20, 12), QPoint(6, 20)}));
        break;
    case 262: // succeeded: a tick
        painter.setPen(QPen(QColor(30, 150, 60), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(5, 13, 10, 18);
        painter.drawLine(10, 18, 19, 6);
        break;
    case 263: // failed: a cross
        painter.setPen(QPen(QColor(200, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(6, 6, 18, 18);
        painter.drawLine(18, 6, 6, 18);
        break;
    case 265: // the dialog: a modem with a wand
        painter.setPen(QPen(Qt::black, 1.5));
        painter.setBrush(QColor(220, 220, 200));
        painter.drawRoundedRect(2, 10, 18, 10, 2, 2);
        painter.setBrush(QColor(40, 180, 60));
        painter.drawEllipse(5, 14, 3, 3);
        painter.setPen(QPen(QColor(200, 150, 30), 2));
        painter.drawLine(14, 8, 22, 2);
        break;
    default:
        break;
    }
    return pixmap;
}

// Only builds the window; Attach shows it once an automaton is there. The services are held by
// shared_ptr because the dialog can outlive the automaton that made it, by way of TakeDialog.
CAutoSetupDlg::CAutoSetupDlg(std::shared_ptr<const AutoSetupServices> services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("CAutoSetupDlg"));
    setWindowTitle(T("Moltrane - Schnellkonfiguration"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setPixmap(Picture(265));
    head->addWidget(picture, 0, Qt::AlignTop);
    auto* intro = new QLabel(T("Folgende Schritte müssen für eine erste Inbetriebnahme von "
                               "Moltrane durchgeführt werden."),
                             this);
    intro->setWordWrap(true);
    head->addWidget(intro, 1);
    layout->addLayout(head);

    auto* rows = new QGridLayout;
    const char* labels[3] = {"Modem und Schnittstelle einstellen",
                             "Standort und Telefonanschluß einstellen", "Empfänger einrichten"};
    const int iconIds[3] = {1164, 1165, 1166};
    const int textIds[3] = {1162, 1163, 1120};
    for (int row = 0; row < 3; ++row) {
        m_pIcons[row] = new QLabel(this);
        m_pIcons[row]->setObjectName(QStringLiteral("c%1").arg(iconIds[row]));
        m_pIcons[row]->setPixmap(Picture(260));
        m_pTexts[row] = new QLineEdit(this);
        m_pTexts[row]->setObjectName(QStringLiteral("e%1").arg(textIds[row]));
        m_pTexts[row]->setReadOnly(true);
        rows->addWidget(m_pIcons[row], row * 2, 0, 2, 1, Qt::AlignTop);
        rows->addWidget(new QLabel(T(labels[row]), this), row * 2, 1);
        rows->addWidget(m_pTexts[row], row * 2 + 1, 1);
    }
    layout->addLayout(rows);

    m_pDontShow = new QCheckBox(T("&Diesen Dialog nicht mehr anzeigen"), this);
    m_pDontShow->setObjectName(QStringLiteral("c1203"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pDontShow, 1);
    m_pStart = new QPushButton(T("&Start"), this);
    m_pStart->setObjectName(QStringLiteral("IDSTART"));
    m_pCancel = new QPushButton(T("Abbrechen"), this);
    m_pCancel->setObjectName(QStringLiteral("IDCANCEL"));
    m_pStart->setDefault(true);
    buttons->addWidget(m_pStart);
    buttons->addWidget(m_pCancel);
    layout->addLayout(buttons);
    connect(m_pStart, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
    // 300 by 169 dialog units.
    resize(460, 280);
}

CAutoSetupDlg::~CAutoSetupDlg() = default;

// The pointer is not owned, and null detaches. A dialog that is already visible is neither moved
// nor shown again, so a repeat run leaves it where the user put it.
void CAutoSetupDlg::Attach(CAutoSetupAutomat* automat) {
    m_pAutomat = automat;
    if (automat != nullptr && !isVisible()) {
        PositionWindow(this, kPlaceCentre);
        show();
    }
}

void CAutoSetupDlg::SetRowIcon(int row, int index) {
    if (row < 0 || row > 2 || index < 0 || index > 3) {
        return;
    }
    m_icons[row] = index;
    m_pIcons[row]->setPixmap(Picture(260 + index));
}

void CAutoSetupDlg::SetRowText(int row, const QString& text) {
    if (row >= 0 && row <= 2) {
        m_pTexts[row]->setText(text);
    }
}

void CAutoSetupDlg::SetRowTextFromId(int row, unsigned id) {
    SetRowText(row, Text(id));
}

// Unlike the setters, this does not check the row; the caller must pass 0 to 2.
QString CAutoSetupDlg::GetRowText(int row) const {
    return m_pTexts[row]->text();
}

// Called at the first start. The button takes its repeat text at once but stays disabled until
// Finish calls EnableRepeat, which it does only when the run found no modem or CAPI.
void CAutoSetupDlg::SetRepeatMode() {
    m_pStart->setText(Text(kRepeatText));
    m_pStart->setEnabled(false);
    m_bNeverStarted = false;
}

void CAutoSetupDlg::EnableRepeat() {
    m_pStart->setEnabled(true);
}

// Changes the meaning of the second button as well as its text: with the flag set, OnCancel
// finishes and hides instead of just stopping the run.
void CAutoSetupDlg::SetCloseMode() {
    m_pCancel->setText(Text(kCloseText));
    m_bCloseMode = true;
}

void CAutoSetupDlg::OnStart() {
    SaveDontShowAgain();
    if (m_bNeverStarted) {
        SetRepeatMode();
    } else {
        m_pStart->setEnabled(false);
    }
    // After a finished run the frame has deleted the automaton; a new one
    // takes this dialog.
    if (m_pAutomat == nullptr && m_services->restart) {
        m_services->restart();
    }
    // Tested afresh rather than in an else branch, because restart can fill m_pAutomat through
    // Attach. If it is still null, nothing starts.
    if (m_pAutomat != nullptr) {
        // Close mode may be left over from a stopped run; without this reset, Cancel would close
        // the dialog at once instead of stopping the new run first.
        m_bCloseMode = false;
        m_pCancel->setText(T("Abbrechen"));
        m_pAutomat->Start();
    }
}

// Any cancel switches off the port and line checks in the running program; the saved settings
// change only if the box is ticked.
void CAutoSetupDlg::OnCancelButton() {
    if (m_services->clearChecks) {
        m_services->clearChecks();
    }
    SaveDontShowAgain();
    OnCancel();
}

// Works in two stages during a run: the first cancel stops the automaton and leaves the dialog
// open in close mode, the second finishes it with result 2 and hides the dialog. Before the first
// start, or without an automaton, one cancel is enough.
void CAutoSetupDlg::OnCancel() {
    if (m_pAutomat == nullptr) {
        hide();
        return;
    }
    if (m_bCloseMode || m_bNeverStarted) {
        m_pAutomat->Finish(2);
        hide();
        return;
    }
    m_pAutomat->Stop();
    SetCloseMode();
}

// QDialog calls this for Escape and for closing the window. Its own version would hide the dialog
// without stopping the automaton, so both are sent the way of the Cancel button.
void CAutoSetupDlg::reject() {
    OnCancelButton();
}

// Works one way only: an unticked box writes nothing, so it does not turn the checks on again.
void CAutoSetupDlg::SaveDontShowAgain() {
    if (!m_pDontShow->isChecked()) {
        return;
    }
    if (m_services->clearChecks) {
        m_services->clearChecks();
    }
    if (m_services->writeSettings) {
        m_services->writeSettings({{"Settings", "CheckPorts", "0"},
                                   {"Settings", "CheckLines", "0"},
                                   {"Modem", "CommPort", "1"}});
    }
}

// --- CAutoSetupAutomat -----------------------------------------------------

IMPLEMENT_CREATABLE_CLASS(CAutoSetupAutomat, CAutomat)

struct AutoSetupStates {
    // The cast holds because kTable is started only by CAutoSetupAutomat::Start; these functions
    // must not be put into another automaton's table.
    static CAutoSetupAutomat& Of(CAutomat& automat) {
        return static_cast<CAutoSetupAutomat&>(automat);
    }

    // Handles one port per call and re-enters its own state for the next one. It opens at the
    // start rate each time, since m_nBaudRate changes only in MaxBaudrate, from where no path
    // leads back here.
    static void OpenComm(CAutomat& automat) {
        CAutoSetupAutomat& self = Of(automat);
        CAutoSetupDlg& dialog = *self.m_pDialog;
        if (self.TakeStateChanged()) {
            dialog.SetRowIcon(0, CAutoSetupDlg::kRunning);
            self.m_bFound = false;
        }
        // InitModem comes back here with the silent port still open, so it has to be closed before
        // the number moves on.
        self.ClosePort();
        ++self.m_nPort;
        if (self.m_nPort > CAutoSetupAutomat::kLastPort) {
            self.GoState(CAutoSetupAutomat::kCloseComm);
            return;
        }
        dialog.SetRowText(
            0, QString::fromStdString(FormatText(TextOf(kSearchModemText).c_str(), self.m_nPort)));
        SerParams params{};
        params.size = sizeof(SerParams);
        params.port = static_cast<std::uint16_t>(self.m_nPort);
        params.baud = static_cast<std::uint32_t>(self.m_nBaudRate);
        params.dataBits = 8;
        params.parity = 'N';
        params.stopBits = 1;
        params.handshake = SER_HANDSHAKE_NONE;
        params.xonChar = SER_XON;
        params.xoffChar = SER_XOFF;
        params.outQueueSize = 1024;
        params.inQueueSize = 1024;
        params.xoffLimit = 128;
        params.xonLimit = 128;
        std::uint32_t flags = 0;
        self.m_port.serialHandle = SerOpen(&params, &flags);
        // A handle that comes with error flags counts as not opened. It is still released, by the
        // ClosePort at the end of this function.
        const bool opened = self.m_port.serialHandle != 0 && (flags & TAMBREL_FLAG_ERRORS) == 0;
        if (opened) {
            self.m_port.modemHandle = ModemConnectSer(self.m_port.serialHandle);
        }
        // RTS and DTR are raised before the first command because many modems ignore commands
        // while DTR is off.
        if (opened && self.m_port.modemHandle != 0) {
            (void)SerControl(self.m_port.serialHandle, SER_CONTROL_RTS_ON);
            (void)SerControl(self.m_port.serialHandle, SER_CONTROL_DTR_ON);
            self.m_bRateProbing = false;
            self.GoState(CAutoSetupAutomat::kInitModem);
            return;
        }
        // A port that does not open, or without a modem layer, is skipped.
        self.ClosePort();
        self.GoState(CAutoSetupAutomat::kOpenComm);
    }

    // Serves two purposes, told apart by m_bRateProbing: finding out whether a modem is on the
    // port at all, and testing whether it still answers at a raised rate. The state is kept until
    // the modem command reports that it is done.
    static void InitModem(CAutomat& automat) {
        CAutoSetupAutomat& self = Of(automat);
        if (self.TakeStateChanged()) {
            self.m_pModem->StartShortInit(0, &self.m_port);
        }
        if (!self.m_pModem->Run()) {
            return;
        }
        const bool answered = self.m_pModem->GetResult() == 0;
        // Silence during rate probing is not a failure: the modem answered at the rate before,
        // which m_nBaudRate still holds, so the search ends with success. Without probing, silence
        // means trying the next port.
        if (self.m_bRateProbing && !answered) {
            self.m_bFound = true;
            self.GoState(CAutoSetupAutomat::kCloseComm);
        } else if (answered) {
            self.GoState(CAutoSetupAutomat::kMaxBaudrate);
        } else {
            self.GoState(CAutoSetupAutomat::kOpenComm);
        }
    }

    // Reached only after the modem has answered, so each early exit counts as found and keeps the
    // rate reached so far. It alternates with InitModem, one rate per round.
    static void MaxBaudrate(CAutomat& automat) {
        CAutoSetupAutomat& self = Of(automat);
        (void)self.TakeStateChanged();
        SerParams params{};
        params.size = sizeof(SerParams);
        if (SerGetParams(self.m_port.serialHandle, &params) == 0) {
            self.m_bFound = true;
            self.GoState(CAutoSetupAutomat::kCloseComm);
            return;
        }
        self.m_bRateProbing = true;
        // Stores the rate the port runs at now, which the modem has just confirmed. The higher
        // rate tried next stays out of m_nBaudRate until it has been answered too.
        self.m_nBaudRate = static_cast<std::int32_t>(params.baud);
        if (self.m_nBaudRate >= CAutoSetupAutomat::kHighestRate) {
            self.m_bFound = true;
            self.GoState(CAutoSetupAutomat::kCloseComm);
            return;
        }
        // Rates double except after 38400, where doubling would give 76800 instead of the usual
        // 57600. If the modem answers at 38400 but not at 57600, 38400 is the result.
        const std::int32_t next = self.m_nBaudRate == 38400 ? 57600 : self.m_nBaudRate * 2;
        self.m_pDialog->SetRowText(0,
                                   QString::fromStdString(FormatText(TextOf(kProbeRateText).c_str(),
                                                                     static_cast<long>(next))));
        params.baud = static_cast<std::uint32_t>(next);
        if (SerSetParams(self.m_port.serialHandle, &params) != 0) {
            self.m_bFound = true;
            self.GoState(CAutoSetupAutomat::kCloseComm);
            return;
        }
        self.GoState(CAutoSetupAutomat::kInitModem);
    }

    // All ways out of the port search meet here, and the work is done once on entry. The port is
    // closed first, before the line is given its new port number.
    static void CloseComm(CAutomat& automat) {
        CAutoSetupAutomat& self = Of(automat);
        if (!self.TakeStateChanged()) {
            return;
        }
        CAutoSetupDlg& dialog = *self.m_pDialog;
        const AutoSetupServices& services = self.Services();
        self.ClosePort();
        // The CAPI is asked for only when no modem was found, so a modem has precedence. Setting
        // m_bFound sends it through the same success branch with kCapiPort as the port.
        if (!self.m_bFound && services.hasCapi && services.hasCapi()) {
            self.m_nPort = CAutoSetupAutomat::kCapiPort;
            self.m_bFound = true;
        }
        if (self.m_bFound) {
            dialog.SetRowIcon(0, CAutoSetupDlg::kSucceeded);
            if (self.m_nPort == CAutoSetupAutomat::kCapiPort) {
                dialog.SetRowTextFromId(0, kIsdnFoundText);
            } else {
                dialog.SetRowText(0, QString::fromStdString(
                                         FormatText(TextOf(kModemFoundText).c_str(), self.m_nPort,
                                                    static_cast<long>(self.m_nBaudRate))));
            }
            // The result goes two ways: setLinePort changes the setup in memory, and writeSettings
            // hands the same values over for saving.
            if (services.setLinePort) {
                services.setLinePort(self.m_nPort, self.m_nBaudRate);
            }
            if (services.writeSettings) {
                services.writeSettings(
                    {{"Modem", "CommPort", std::to_string(self.m_nPort)},
                     {"Modem", "MaxBaudrate", std::to_string(self.m_nBaudRate)}});
            }
        } else {
            dialog.SetRowIcon(0, CAutoSetupDlg::kFailed);
        }
        // Follows a failed search too, so location and receivers can be set up even with no modem
        // connected.
        self.GoState(CAutoSetupAutomat::kSetupLine);
    }

    static void SetupLine(CAutomat& automat) {
        CAutoSetupAutomat& self = Of(automat);
        if (!self.TakeStateChanged()) {
            return;
        }
        CAutoSetupDlg& dialog = *self.m_pDialog;
        dialog.SetRowIcon(1, CAutoSetupDlg::kRunning);
        const AutoSetupServices& services = self.Services();
        // LI stands for a CAPI line here; LM is used for a modem and also when the search found
        // nothing.
        const std::string code = self.m_nPort == CAutoSetupAutomat::kCapiPort ? "LI" : "LM";
        // A missing service counts as not confirmed and shows the cancelled text, but the sequence
        // goes on to the receivers either way.
        const bool confirmed = services.setupLocation && services.setupLocation(code);
        // The sheet may have outlived a Cancel of the quick configuration.
        if (!self.CanRun()) {
            return;
        }
        dialog.SetRowIcon(1, confirmed ? CAutoSetupDlg::kSucceeded : CAutoSetupDlg::kFailed);
        dialog.SetRowTextFromId(1, confirmed ? kMainLineText : kCancelledText);
        self.GoState(CAutoSetupAutomat::kSetupReceiver);
    }

    // Success is judged by the number of receivers afterwards, not by how the setup ended:
    // receivers that existed before count as well, and cancelling with three in the list still
    // shows the tick.
    static void SetupReceiver(CAutomat& automat) {
        CAutoSetupAutomat& self = Of(automat);
        if (!self.TakeStateChanged()) {
            return;
        }
        CAutoSetupDlg& dialog = *self.m_pDialog;
        dialog.SetRowIcon(2, CAutoSetupDlg::kRunning);
        const AutoSetupServices& services = self.Services();
        if (services.setupTargets) {
            services.setupTargets("R");
        }
        // The run may have been stopped while the setup was open. Going on would change the rows
        // and finish a sequence that has already ended.
        if (!self.CanRun()) {
            return;
        }
        const int count = services.targetCount ? services.targetCount() : 0;
        if (count > 0) {
            dialog.SetRowIcon(2, CAutoSetupDlg::kSucceeded);
            dialog.SetRowText(
                2, QString::fromStdString(FormatText(TextOf(kReceiversText).c_str(), count)));
        } else {
            dialog.SetRowIcon(2, CAutoSetupDlg::kFailed);
            dialog.SetRowTextFromId(2, kNoReceiversText);
        }
        self.Finish(0);
    }

    // Each state named in a GoState call above needs a row here, and kAutomatEndState must stay
    // last as the end mark.
    static constexpr AutomatStateRecord kTable[] = {
        {CAutoSetupAutomat::kOpenComm, &OpenComm, "OpenComm"},
        {CAutoSetupAutomat::kInitModem, &InitModem, "InitModem"},
        {CAutoSetupAutomat::kMaxBaudrate, &MaxBaudrate, "MaxBaudrate"},
        {CAutoSetupAutomat::kCloseComm, &CloseComm, "CloseComm"},
        {CAutoSetupAutomat::kSetupLine, &SetupLine, "SetupLine"},
        {CAutoSetupAutomat::kSetupReceiver, &SetupReceiver, "SetupReceiver"},
        kAutomatEndState,
    };
};

// Creates an automaton without a dialog, for which Run does nothing. The empty services record
// keeps m_services from being null.
CAutoSetupAutomat::CAutoSetupAutomat()
    : m_pModem(std::make_unique<CModemCommand>()),
      m_services(std::make_shared<const AutoSetupServices>()) {}

// Takes over a dialog from an earlier run or makes a new one; parent matters only for a new one.
// Attach then points the dialog to this automaton and shows it if it is hidden.
CAutoSetupAutomat::CAutoSetupAutomat(std::shared_ptr<const AutoSetupServices> services,
                                     QWidget* parent, std::unique_ptr<CAutoSetupDlg> dialog)
    : m_pModem(std::make_unique<CModemCommand>()), m_services(std::move(services)),
      m_pDialog(std::move(dialog)) {
    if (!m_pDialog) {
        m_pDialog = std::make_unique<CAutoSetupDlg>(m_services, parent);
    }
    m_pDialog->Attach(this);
}

// The dialog is detached before it is destroyed, so that it cannot call into a half-destroyed
// automaton. The modem command is stopped before its port is closed.
CAutoSetupAutomat::~CAutoSetupAutomat() {
    if (m_pDialog) {
        m_pDialog->Attach(nullptr);
    }
    m_pDialog.reset();
    m_pModem->Stop();
    m_pModem.reset();
    ClosePort();
}

// Hands the dialog to the caller and leaves m_pDialog null, after which Run does nothing and
// Finish skips the buttons. The detached dialog can still hide itself or ask for a restart.
std::unique_ptr<CAutoSetupDlg> CAutoSetupAutomat::TakeDialog() {
    if (m_pDialog) {
        m_pDialog->Attach(nullptr);
    }
    return std::move(m_pDialog);
}

// The modem layer sits on the serial handle and is therefore disconnected first. The reset at the
// end forgets both handles, so that repeated calls do not close them twice.
void CAutoSetupAutomat::ClosePort() {
    if (m_port.modemHandle != 0) {
        ModemDisconnectSer(m_port.modemHandle);
    }
    if (m_port.serialHandle != 0) {
        SerClose(m_port.serialHandle);
    }
    m_port = CLinePort{};
}

// Also clears up after an interrupted run: a modem command still going is stopped before the port
// it was given is closed.
void CAutoSetupAutomat::Start() {
    m_pModem->Stop();
    ClosePort();
    StartSequence("AutomaticSetup", AutoSetupStates::kTable);
    m_bFound = false;
    // OpenComm raises the number before using it, so the search begins at port 1.
    m_nPort = 0;
    m_nBaudRate = kStartRate;
    m_bRateProbing = false;
}

bool CAutoSetupAutomat::Run() {
    // Location and receiver setup are called from inside a state and may let events through. A
    // nested Run is turned away, or the sequence would move on while that state is still waiting.
    if (m_bInRun || !m_pDialog) {
        return false;
    }
    // Clears the flag on every way out, an exception included; a flag left set would block all
    // later runs.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_bInRun);
    return CAutomat::Run();
}

// Calls the base class's Finish on purpose: the one below would also switch the dialog's buttons,
// which OnCancel does itself after stopping.
void CAutoSetupAutomat::Stop() {
    CAutomat::Finish(0);
    CAutomat::Stop();
    m_pModem->Stop();
    ClosePort();
}

// Modem and port are released before the base class ends the sequence. The buttons depend on
// m_bFound alone: a modem or CAPI found turns Cancel into close, otherwise the run can be
// repeated, whatever became of the other two steps.
void CAutoSetupAutomat::Finish(std::int32_t result) {
    m_pModem->Stop();
    ClosePort();
    if (m_pDialog) {
        if (m_bFound) {
            m_pDialog->SetCloseMode();
        } else {
            m_pDialog->EnableRepeat();
        }
    }
    CAutomat::Finish(result);
}

// --- the application's services ------------------------------------------

AutoSetupServices MakeAutoSetupServices(CMoltraneApp& app,
                                        std::function<CWindowSetupCommands*()> commands) {
    // The callbacks keep a reference to app, which must outlive them. The window's commands are
    // fetched anew at each call, because they can be absent, and a null is handled each time.
    AutoSetupServices services;
    services.hasCapi = [&app] { return app.GetEngine() != nullptr && app.GetEngine()->HasCapi(); };
    services.writeSettings = [commands](SettingChanges changes) {
        if (CWindowSetupCommands* setup = commands()) {
            SetupSave save;
            save.changes = std::move(changes);
            setup->GetFrame().Save(std::move(save));
        }
    };
    services.clearChecks = [&app] {
        app.GetSetup().m_checkPorts = false;
        app.GetSetup().m_checkLines = false;
    };
    services.setLinePort = [&app](std::int32_t port, std::int32_t baud) {
        CSetup& setup = app.GetSetup();
        // Only the first line takes the found port; with no line configured there is nothing to
        // change.
        if (setup.m_lines.empty()) {
            return;
        }
        setup.m_lines[0].m_port = port;
        setup.m_lines[0].m_maxBaudRate = baud;
        if (CPageEngine* engine = app.GetEngine()) {
            // The engine is given the ports of all lines, not just the changed one: with lines on
            // ports 1 and 5 and a modem found on 3, it gets 3 and 5.
            std::vector<std::int32_t> ports;
            for (const CLineSetup& line : setup.m_lines) {
                ports.push_back(line.m_port);
            }
            engine->SetLinePorts(std::move(ports));
        }
    };
    services.setupLocation = [commands](const std::string& code) {
        // Without the window's commands this returns false, which SetupLine shows as cancelled.
        CWindowSetupCommands* setup = commands();
        return setup != nullptr && setup->GetLocation().SetupLocation(code);
    };
    services.setupTargets = [commands](const std::string& code) {
        if (CWindowSetupCommands* setup = commands()) {
            setup->GetTargets().OnSetupTargets(code);
        }
    };
    services.targetCount = [&app] {
        // No engine counts as no receivers, so the third row then shows the cross.
        return app.GetEngine() != nullptr ? app.GetEngine()->GetTargetList().GetCount() : 0;
    };
    return services;
}
