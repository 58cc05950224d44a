/*
 * Shows a window of sixteen rows onto the host's inputs and outputs and lets the user switch the
 * outputs. OnTimer polls the host and copies what it reads into the widgets; clicks go the other
 * way, through Apply. Both use m_offset, the host index of the first row, which only OnTimer moves
 * after the slider. A second timer drives the host's impulse handling. The service must be open
 * before construction and stay so until done has stopped both timers.
 */
#include "iomanager/dialogs/test_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "iomanager/dialogs/dialog_texts.h"

namespace pivdex_dialogs {

namespace {

// About ten ticks fall within one impulse of kImpulseMs.
constexpr int kImpulsePollMs = 100;

// The dialog ids of the rows: two blocks of eight each.
constexpr std::array<int, CIoServiceDialog::kRows> kInputIds{
    1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028};
// Ids are unique only within one dialog: c1001 is the second output here but the service list in
// the settings dialog.
constexpr std::array<int, CIoServiceDialog::kRows> kOutputIds{
    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036};
// The sixteen labels take consecutive ids, 1039 for row 0 up to 1054 for row 15.
constexpr int kFirstNumberLabelId = 1039;

QString Id(int id) {
    return QString("c%1").arg(id);
}

QString StateText(int state) {
    switch (state) {
    case 0:
        return "bereit";
    case 1:
        return "initialisieren";
    case 2:
        return "inaktiv";
    case 3:
        return "Fehler";
    default:
        return QString::number(state);
    }
}

} // namespace

CIoServiceDialog::CIoServiceDialog(const PivdexDialogHost& host, std::uint32_t service,
                                   QWidget* parent)
    : QDialog(parent), m_host(host), m_service(service) {
    setObjectName("IoServiceTestDialog");
    setWindowTitle(QString::fromUtf8(texts::kTestCaption));
    setModal(true);

    auto* inputs = new QGroupBox(QString::fromUtf8(texts::kInputs), this);
    auto* outputs = new QGroupBox(QString::fromUtf8(texts::kOutputs), this);
    auto* inputGrid = new QGridLayout(inputs);
    auto* outputGrid = new QVBoxLayout(outputs);
    for (int row = 0; row < kRows; ++row) {
        const auto at = static_cast<std::size_t>(row);
        auto* input = new QRadioButton(inputs);
        input->setObjectName(Id(kInputIds[at]));
        // Shows the input only: every row its own, and no click changes it.
        input->setAutoExclusive(false);
        input->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Mouse transparency does not stop the keyboard; without focus the space key cannot toggle
        // the button either.
        input->setFocusPolicy(Qt::NoFocus);
        auto* number = new QLabel(inputs);
        number->setObjectName(Id(kFirstNumberLabelId + row));
        inputGrid->addWidget(input, row, 0);
        inputGrid->addWidget(number, row, 1);
        m_inputs[at] = input;
        m_inputNumbers[at] = number;

        auto* output = new QCheckBox(outputs);
        output->setObjectName(Id(kOutputIds[at]));
        outputGrid->addWidget(output);
        m_outputs[at] = output;
        // The clicked signal comes from the user and not from setChecked, so OnTimer can update
        // the boxes without writing back to the host. The row is captured, not the output number,
        // because the offset changes with the slider.
        connect(output, &QCheckBox::clicked, this,
                [this, row](bool on) { OnOutputClicked(row, on); });
    }

    m_slider = new QSlider(Qt::Vertical, this);
    m_slider->setObjectName("c1038");
    m_slider->setInvertedAppearance(true); // the top is the first row
    // Makes page up and wheel up lower the value, towards the first row, to match the turned
    // appearance.
    m_slider->setInvertedControls(true);

    auto* serviceBox = new QGroupBox(QString::fromUtf8(texts::kServiceGroup), this);
    auto* serviceGrid = new QGridLayout(serviceBox);
    // Stays until the first OnTimer, kRefreshMs after the start, replaces it with the real state.
    m_state = new QLabel(QString::fromUtf8(texts::kUnknownState), serviceBox);
    m_state->setObjectName("c1016");
    const int inputCount = m_host.serviceGetNumberInputs(m_service);
    const int outputCount = m_host.serviceGetNumberOutputs(m_service);
    auto* inputCountLabel = new QLabel(QString::number(inputCount), serviceBox);
    inputCountLabel->setObjectName("c1018");
    auto* outputCountLabel = new QLabel(QString::number(outputCount), serviceBox);
    outputCountLabel->setObjectName("c1019");
    serviceGrid->addWidget(new QLabel(QString::fromUtf8(texts::kStatus), serviceBox), 0, 0);
    serviceGrid->addWidget(m_state, 0, 1);
    serviceGrid->addWidget(new QLabel(QString::fromUtf8(texts::kInputsCount), serviceBox), 1, 0);
    serviceGrid->addWidget(inputCountLabel, 1, 1);
    serviceGrid->addWidget(new QLabel(QString::fromUtf8(texts::kOutputsCount), serviceBox), 2, 0);
    serviceGrid->addWidget(outputCountLabel, 2, 1);

    auto* modeBox = new QGroupBox(QString::fromUtf8(texts::kMode), this);
    auto* modeLayout = new QVBoxLayout(modeBox);
    m_automatic = new QCheckBox(QString::fromUtf8(texts::kAutomatic), modeBox);
    m_automatic->setObjectName("c1017");
    m_impulse = new QCheckBox(QString::fromUtf8(texts::kImpulse), modeBox);
    m_impulse->setObjectName("c1020");
    modeLayout->addWidget(m_automatic);
    modeLayout->addWidget(m_impulse);

    auto* close = new QPushButton(QString::fromUtf8(texts::kClose), this);
    close->setObjectName("c1");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &CIoServiceDialog::accept);

    auto* side = new QVBoxLayout;
    side->addWidget(serviceBox);
    side->addWidget(modeBox);
    side->addStretch();
    side->addWidget(close);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(inputs);
    layout->addWidget(outputs);
    layout->addWidget(m_slider);
    layout->addLayout(side);

    // The larger count sets the range so that the last position ends on the last number: 24 inputs
    // and 40 outputs give 0 to 24, and offset 24 shows 25 to 40. With 16 or fewer there is nothing
    // to scroll and the offset stays 0.
    const int larger = std::max(inputCount, outputCount);
    if (larger > kRows) {
        m_slider->setRange(0, larger - kRows);
    } else {
        m_slider->setRange(0, 0);
        m_slider->setEnabled(false);
    }
    // Slider and m_offset both start at 0, so OnTimer would see no difference and leave the rows
    // without numbers.
    Renumber();

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CIoServiceDialog::OnTimer);
    m_timer->start(kRefreshMs);
    m_impulseTimer = new QTimer(this);
    connect(m_impulseTimer, &QTimer::timeout, this, &CIoServiceDialog::OnImpulseTick);
    m_impulseTimer->start(kImpulsePollMs);
}

void CIoServiceDialog::Renumber() {
    for (int row = 0; row < kRows; ++row) {
        const auto at = static_cast<std::size_t>(row);
        // Shown numbers start at 1, host indexes at 0: at offset 16 the first row reads 17 and
        // stands for index 16.
        const QString number = QString::number(m_offset + row + 1);
        m_inputNumbers[at]->setText(number);
        m_outputs[at]->setText(number);
    }
}

void CIoServiceDialog::OnTimer() {
    // The slider takes effect only here, so numbers and states change together. Until the next
    // refresh a click still goes to the number its row shows.
    if (m_slider->value() != m_offset) {
        m_offset = m_slider->value();
        Renumber();
    }
    for (int row = 0; row < kRows; ++row) {
        const auto at = static_cast<std::size_t>(row);
        const bool input = m_host.getInput(m_offset + row) != 0;
        m_inputs[at]->setChecked(input);
        const bool output = m_host.getOutput(m_offset + row) != 0;
        if (m_outputs[at]->isChecked() != output) {
            m_outputs[at]->setChecked(output);
        }
        // The box now holds the output as just read, so this compares the real output with the
        // input and writes only where they differ. Input on and output off, for example, checks
        // the box and calls Apply(row, true), which sends an impulse if that mode is on.
        if (m_automatic->isChecked() && m_outputs[at]->isChecked() != input) {
            m_outputs[at]->setChecked(input);
            Apply(row, input);
        }
    }
    m_state->setText(StateText(m_host.serviceState(m_service)));
}

void CIoServiceDialog::OnImpulseTick() {
    m_host.impulseTimerProc(nullptr, 0, 0, 0);
}

void CIoServiceDialog::OnOutputClicked(int row, bool on) {
    Apply(row, on);
}

// Clicks and the automatic mode both write through here. The impulse box is read at each call, so
// switching it affects the next write and not earlier ones.
void CIoServiceDialog::Apply(int row, bool on) {
    const int output = m_offset + row;
    if (m_impulse->isChecked()) {
        (void)m_host.setOutputImpulse(output, on ? 1 : 0, kImpulseMs);
    } else {
        m_host.setOutput(output, on ? 1 : 0);
    }
}

// Accepting and rejecting both end in done, so the timers stop however the dialog is closed.
// OnTest closes the service while this object still exists, and a later tick would poll a closed
// service.
void CIoServiceDialog::done(int result) {
    m_timer->stop();
    m_impulseTimer->stop();
    QDialog::done(result);
}

} // namespace pivdex_dialogs
