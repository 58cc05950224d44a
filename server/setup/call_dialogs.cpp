/*
 * Shows one paging call live, lists the done calls of its job, and collects a code and a remark
 * for signing. The live dialog fills its fields in the constructor and then again on each tick of
 * a timer that exec starts; the button handlers act on the engine, and the next tick shows what
 * came of it. Refresh and the handlers share m_call and first ask HoldsLiveCall. Where they catch
 * an exception they trace it and drop the call, while the dialog stays open.
 */
#include "server/setup/call_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "base/date_format.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"
#include "server/model/page_call_array.h"
#include "server/model/priority.h"
#include "server/model/provider_registry.h"
#include "widgets/control_pos.h"

namespace {

constexpr unsigned kTimeParts = 230;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Refresh uses this to disable the send button and OnSend to turn away a late click, so the two
// cannot disagree about which states count as being on a line.
bool IsOnLine(std::uint16_t state) {
    return state == 3 || state == 9 || state == 10;
}

// The object name is built from the number, so 1012 becomes "c1012". Refresh passes the same
// numbers to SetField, so a number changed here has to change there too.
QLineEdit* AddField(QWidget* dialog, QFormLayout* form, const char* label, int id) {
    auto* edit = new QLineEdit(dialog);
    edit->setReadOnly(true);
    edit->setObjectName(QStringLiteral("c%1").arg(id));
    form->addRow(QString::fromUtf8(label), edit);
    return edit;
}

void SetField(QWidget* dialog, int id, const std::string& text) {
    QString value = Q(text);
    DDX_WindowText(DataExchange::Load, dialog, id, value);
}

std::string TimeText(const COleDateTime& value) {
    return FormatLocaleDateTime(value, kTimeParts);
}

} // namespace

// The pixmap starts transparent because each case paints just its own shape. A number other than
// 136, 137 or 138 ends in the default case and gives the single receiver.
QPixmap CallDialogPicture(int picture) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case 136: // waiting: a grey clock face
        painter.setBrush(QColor(0xD0, 0xD0, 0xD0));
        painter.drawEllipse(3, 3, 26, 26);
        painter.drawLine(16, 16, 16, 7);
        painter.drawLine(16, 16, 23, 16);
        break;
    case 137: // on a line: a green arrow
        painter.setBrush(QColor(0x30, 0xA0, 0x30));
        painter.drawPolygon(QPolygon({QPoint(4, 10), QPoint(18, 10), QPoint(18, 4), QPoint(29, 16),
                                      QPoint(18, 28), QPoint(18, 22), QPoint(4, 22)}));
        break;
    case 138: // a group: three heads
        painter.setBrush(QColor(0x40, 0x70, 0xC0));
        painter.drawEllipse(2, 8, 10, 10);
        painter.drawEllipse(20, 8, 10, 10);
        painter.drawEllipse(10, 4, 12, 12);
        painter.drawRect(6, 18, 20, 10);
        break;
    default: // 139, one receiver
        painter.setBrush(QColor(0x40, 0x70, 0xC0));
        painter.drawEllipse(10, 3, 12, 12);
        painter.drawRect(8, 17, 16, 12);
        break;
    }
    return pixmap;
}

CCallInfoDlg::CCallInfoDlg(CPageEngine& engine, CCountedObjectPtr<CPageCall> call, QWidget* parent,
                           SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_engine(engine), m_call(std::move(call)) {
    setWindowTitle(QStringLiteral("Rufinfo"));
    auto* receiverBox = new QGroupBox(QStringLiteral("Empfänger"), this);
    auto* receiverForm = new QFormLayout;
    m_pReceiverIcon = new QLabel(this);
    m_pReceiverIcon->setObjectName(QStringLiteral("c1037"));
    receiverForm->addRow(m_pReceiverIcon);
    AddField(this, receiverForm, "Bezeichnung:", 1012);
    auto* typeRow = new QHBoxLayout;
    auto* type = new QLineEdit(this);
    type->setReadOnly(true);
    type->setObjectName(QStringLiteral("c1041"));
    auto* number = new QLineEdit(this);
    number->setReadOnly(true);
    number->setObjectName(QStringLiteral("c1013"));
    typeRow->addWidget(type);
    typeRow->addWidget(number);
    receiverForm->addRow(QStringLiteral("Typ/Nummer:"), typeRow);
    AddField(this, receiverForm, "Quittung:", 1056);
    receiverBox->setLayout(receiverForm);

    auto* messageBox = new QGroupBox(QStringLiteral("Nachricht"), this);
    auto* messageForm = new QFormLayout;
    auto* message = new QPlainTextEdit(this);
    message->setReadOnly(true);
    message->setObjectName(QStringLiteral("c1018"));
    message->setMaximumHeight(70);
    messageForm->addRow(message);
    AddField(this, messageForm, "Attribute:", 1057);
    messageBox->setLayout(messageForm);

    auto* sendBox = new QGroupBox(QStringLiteral("Sendevorgang"), this);
    auto* sendForm = new QFormLayout;
    m_pStateIcon = new QLabel(this);
    m_pStateIcon->setObjectName(QStringLiteral("c1035"));
    sendForm->addRow(m_pStateIcon);
    AddField(this, sendForm, "Priorität:", 1047);
    AddField(this, sendForm, "Startzeit:", 1016);
    AddField(this, sendForm, "Maximal:", 1021);
    AddField(this, sendForm, "Status:", 1014);
    AddField(this, sendForm, "Sendeversuche:", 1017);
    AddField(this, sendForm, "letzter Fehler:", 1020);
    AddField(this, sendForm, "Quittung:", 1015);
    m_pNextLabel = new QLabel(QStringLiteral("nächste Aktion:"), this);
    m_pNextLabel->setObjectName(QStringLiteral("c1024"));
    auto* next = new QLineEdit(this);
    next->setReadOnly(true);
    next->setObjectName(QStringLiteral("c1019"));
    sendForm->addRow(m_pNextLabel, next);
    sendBox->setLayout(sendForm);

    auto makeButton = [this](const char* text, int id) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(QStringLiteral("c%1").arg(id));
        // Push buttons in a QDialog are otherwise auto-default, and Enter would press whichever
        // has the focus; this leaves Enter to the close button.
        button->setAutoDefault(false);
        return button;
    };
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    close->setObjectName(QStringLiteral("IDOK"));
    close->setDefault(true);
    m_pSend = makeButton("Jetzt &Senden", 1023);
    m_pAbort = makeButton("Ruf &Abbrechen", 1026);
    m_pSign = makeButton("&Quittieren", 1025);
    QPushButton* history = makeButton("&Verlauf...", 1027);
    QPushButton* help = makeButton("&Hilfe", 1167);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pSend, &QPushButton::clicked, this, [this] { OnSend(); });
    connect(m_pAbort, &QPushButton::clicked, this, [this] { OnAbort(); });
    connect(m_pSign, &QPushButton::clicked, this, [this] { OnSign(); });
    connect(history, &QPushButton::clicked, this, [this] { OnHistory(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_services.showHelp) {
            m_services.showHelp(kHelpTopic);
        }
    });
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {close, m_pSend, m_pAbort, m_pSign, history, help}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    auto* fields = new QVBoxLayout;
    fields->addWidget(receiverBox);
    fields->addWidget(messageBox);
    fields->addWidget(sendBox);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fields, 1);
    layout->addLayout(buttons);

    // The timer is set up here but started in exec, so a dialog that is built and never run shows
    // a single snapshot.
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTick(); });
    connect(this, &QDialog::finished, this, [this] { m_timer.stop(); });
    // Has to come last: Refresh writes through m_pSend, m_pNextLabel and the other widget
    // pointers, which have no value until the code above sets them.
    Refresh();
}

int CCallInfoDlg::exec() {
    if (!IsValidPageCall(m_call.Get())) {
        return QDialog::Rejected;
    }
    m_timer.start();
    return CSetupDialog::exec();
}

// A call that fails the check is released at once. After true a handler may dereference m_call,
// after false it must return. The question is asked anew on each entry, because the engine's turns
// can end the call between two events.
bool CCallInfoDlg::HoldsLiveCall() {
    if (IsValidPageCall(m_call.Get())) {
        return true;
    }
    m_call = nullptr;
    return false;
}

void CCallInfoDlg::OnTick() {
    // Stopped meanwhile, so refreshes never overlap.
    m_timer.stop();
    Refresh();
    // Tied to visibility, so that a tick handled around closing does not restart the timer that
    // finished has stopped.
    if (isVisible()) {
        m_timer.start();
    }
}

// Code 7 with the text "busy" gives "0007:busy", without a blank after the colon, and an info text
// follows on a new line. With code 0 the result's text is left out and the info stands alone; with
// neither, the field is empty.
std::string CCallInfoDlg::LastErrorText(const CPageCall& call) {
    std::string text;
    const std::int32_t code = call.m_result.GetCode();
    if (code != 0) {
        FormatTo(text, "%04d:", static_cast<int>(code));
        text += call.m_result.GetText();
    }
    if (!call.m_result.GetInfoText().empty()) {
        if (!text.empty()) {
            text += "\r\n";
        }
        text += call.m_result.GetInfoText();
    }
    return text;
}

// Remembers the number last shown, so a tick without a change draws nothing. It starts at 0, which
// Refresh does not pass, so the first call does set a picture.
void CCallInfoDlg::SetIcon(int picture) {
    if (picture != m_nShownPicture) {
        m_nShownPicture = picture;
        m_pStateIcon->setPixmap(CallDialogPicture(picture));
    }
}

void CCallInfoDlg::Refresh() {
    // Without a live call the fields keep their last contents and the three action buttons go
    // grey. History and help stay enabled; OnHistory makes its own check.
    if (!HoldsLiveCall()) {
        m_pSend->setEnabled(false);
        m_pAbort->setEnabled(false);
        m_pSign->setEnabled(false);
        return;
    }
    try {
        CPageCall& call = *m_call.Get();
        // Filled once per call and not on later ticks. OnSend sets the flag again after a resend,
        // since the dialog then shows a different call object.
        if (m_bFirstRefresh) {
            m_bFirstRefresh = false;
            SetField(this, 1047, CPriority(call.GetPriority()).GetName());
            SetField(this, 1018, call.GetMessageText(true, true));
            SetField(this, 1057, call.GetAttributesText());
            // Group "Nord" and receiver "Pager 1" show as "Nord.Pager 1"; without a group name the
            // receiver stands alone.
            std::string name = call.m_groupName.empty() ? std::string() : call.m_groupName + ".";
            SetField(this, 1012, name + call.GetReceiverFullName());
            SetField(this, 1041, m_engine.GetProviders().GetDisplayText(call.GetReceiverType()));
            SetField(this, 1013, call.GetReceiverNumber().GetDialString(0, ""));
            m_pReceiverIcon->setPixmap(CallDialogPicture(call.GetReceiver().IsGroup() ? 138 : 139));
        }
        SetField(this, 1056, call.GetSignStep(-1));
        SetField(this, 1015, call.m_signText);
        SetField(this, 1017, std::to_string(call.m_sendCount));
        SetField(this, 1020, LastErrorText(call));
        SetField(this, 1016, TimeText(call.m_sendTime));
        // A receiver with at least one sign step shows the deadline for signing, one without shows
        // the deadline of the call.
        SetField(this, 1021,
                 TimeText(call.GetReceiver().GetSignStepCount() > 0 ? call.m_signDeadline
                                                                    : call.m_callDeadline));
        SetField(this, 1014, call.GetStateText(false));
        // Turns the time field, the send button and the abort button over to their second meaning.
        // OnSend and OnAbort ask IsFinished themselves on a click, so a condition changed here
        // must change there as well.
        const bool finished = call.IsFinished();
        m_pNextLabel->setText(finished ? QStringLiteral("Endezeit:")
                                       : QStringLiteral("nächste Aktion:"));
        SetField(this, 1019, TimeText(finished ? call.m_doneTime : call.m_nextActionTime));
        const bool onLine = IsOnLine(call.m_state);
        m_pSend->setText(finished ? QStringLiteral("Erneut &Senden")
                                  : QStringLiteral("Jetzt &Senden"));
        m_pSend->setEnabled(!onLine);
        m_pAbort->setText(finished ? QStringLiteral("Ruf &Löschen")
                                   : QStringLiteral("Ruf &Abbrechen"));
        m_pAbort->setEnabled(true);
        m_pSign->setEnabled(call.IsSignPending());
        SetIcon(onLine ? 137 : 136);
    } catch (const std::exception& error) {
        TracePrintf("CCallInfoDlg::Refresh: %s\n", error.what());
        // Without this the next tick would run into the same error again, half a second later.
        m_call = nullptr;
    }
}

void CCallInfoDlg::OnSend() {
    if (!HoldsLiveCall()) {
        return;
    }
    try {
        CPageCall& call = *m_call.Get();
        if (IsOnLine(call.m_state)) {
            // Only a stale click reaches here (the button is disabled then):
            // it must not abort the job.
            Refresh();
            return;
        }
        if (call.IsFinished()) {
            // The job id links the old call to its successor. m_call may be let go only after
            // ResendCall has returned, because call refers to the object it holds.
            const std::string jobId = m_engine.ResendCall(&call);
            m_call = nullptr;
            // Runs the engine's job handling by hand until FindCall knows the job, at most 10
            // times; a call found in round two ends the loop there. If none turns up, m_call stays
            // empty.
            for (int round = 0; round < kResendRounds && m_call.Get() == nullptr; ++round) {
                (void)m_engine.DoJobHandling();
                m_call = m_engine.FindCall(jobId, 6, 0, true);
            }
            m_bFirstRefresh = true;
            return;
        }
        call.SendNow();
    } catch (const std::exception& error) {
        TracePrintf("CCallInfoDlg::OnSend: %s\n", error.what());
        m_call = nullptr;
    }
}

// Deletes the log entry of a finished call and aborts an unfinished one by its id. Neither path
// updates the fields; that is left to the next tick.
void CCallInfoDlg::OnAbort() {
    if (!HoldsLiveCall()) {
        return;
    }
    try {
        CPageCall& call = *m_call.Get();
        if (call.IsFinished()) {
            m_engine.DeleteLogEntry(&call);
        } else {
            (void)m_engine.AbortCallById(call.GetCallId(), 0, nullptr);
        }
    } catch (const std::exception& error) {
        TracePrintf("CCallInfoDlg::OnAbort: %s\n", error.what());
        m_call = nullptr;
    }
}

void CCallInfoDlg::OnSign() {
    if (!HoldsLiveCall()) {
        return;
    }
    try {
        (void)m_engine.SignById(GetManualSourceText(), m_call.Get()->GetCallId(), 0, "", 1);
    } catch (const std::exception& error) {
        TracePrintf("CCallInfoDlg::OnSign: %s\n", error.what());
        m_call = nullptr;
    }
}

void CCallInfoDlg::OnHistory() {
    if (!HoldsLiveCall()) {
        return;
    }
    // This dialog's timer goes on while the history runs its own event loop. The history has its
    // own counted pointer, so a refresh that drops m_call meanwhile does not take the call from
    // it.
    CCallHistoryDlg history(m_engine, m_call, this, m_services);
    (void)history.exec();
}

CCallHistoryDlg::CCallHistoryDlg(CPageEngine& engine, CCountedObjectPtr<CPageCall> call,
                                 QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)), m_engine(engine), m_call(std::move(call)),
      m_pLayout(std::make_unique<CControlPos>()) {
    setWindowTitle(QStringLiteral("Verlauf"));
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("c1019"));
    m_pList->setGeometry(10, 28, 460, 220);
    auto* label = new QLabel(QStringLiteral("Verlauf:"), this);
    label->setGeometry(10, 8, 200, 18);
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    close->setObjectName(QStringLiteral("IDOK"));
    close->setDefault(true);
    close->setGeometry(380, 256, 90, 26);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    resize(480, 292);
    m_pLayout->SetParent(this);
    (void)m_pLayout->AddControl(m_pList, CControlPos::StretchX | CControlPos::StretchY);
    (void)m_pLayout->AddControl(close, CControlPos::MoveX | CControlPos::MoveY);
    Fill();
}

// Defaulted here and not in the header, where CControlPos is just declared: the unique_ptr needs
// the complete type to delete it.
CCallHistoryDlg::~CCallHistoryDlg() = default;

void CCallHistoryDlg::Fill() {
    if (!IsValidPageCall(m_call.Get())) {
        return;
    }
    m_pList->clear();
    const std::string jobId = m_call.Get()->GetJobId();
    // Starts at now and is lowered to the earliest send time found. With sends at 10:05 and 10:00,
    // listed at 10:30, it goes from 10:30 to 10:05 to 10:00.
    COleDateTime base = COleDateTime::GetCurrentTime();
    std::vector<CCountedObjectPtr<CPageCall>> calls;
    CPageCallArray& done = m_engine.GetDoneCalls();
    for (int index = 0; index < done.GetCount(); ++index) {
        CCountedObjectPtr<CPageCall> call = done.GetAt(index);
        if (IsValidPageCall(call.Get()) && call.Get()->GetJobId() == jobId) {
            if (call.Get()->m_sendTime < base) {
                base = call.Get()->m_sendTime;
            }
            calls.push_back(call);
        }
    }
    // Needs a second pass, because each line is formatted against base, which is final only when
    // the whole done list has been seen.
    for (const CCountedObjectPtr<CPageCall>& call : calls) {
        m_pList->addItem(Q(call.Get()->FormatHistoryLine(base)));
    }
}

CCallSignDlg::CCallSignDlg(QWidget* parent, SetupDialogServices services)
    : CSetupDialog(parent, std::move(services)) {
    setWindowTitle(QStringLiteral("Meldung quittieren"));
    auto* code = new QLineEdit(this);
    code->setObjectName(QStringLiteral("c1056"));
    auto* remark = new QLineEdit(this);
    remark->setObjectName(QStringLiteral("c1015"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Quittungscode:"), code);
    form->addRow(QStringLiteral("&Bemerkung:"), remark);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(MakeButtons(kHelpTopic));
}

void CCallSignDlg::accept() {
    // The names must match those set in the constructor. The texts are copied before the base
    // class ends the dialog, so the caller finds them after exec; a cancel leaves both members as
    // they were.
    m_code = findChild<QLineEdit*>(QStringLiteral("c1056"))->text().toStdString();
    m_remark = findChild<QLineEdit*>(QStringLiteral("c1015"))->text().toStdString();
    CSetupDialog::accept();
}
