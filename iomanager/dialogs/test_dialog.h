// The test dialog "Test" of one service: 16 rows of inputs and outputs
// scrolled by a slider, refreshed every 500 ms; clicking an output sets it,
// or with "Impuls" sets it for 1000 ms. With "Automatik" each output follows
// the input of its row.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

#include "iomanager/dialog_host.h"

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;
class QTimer;

namespace pivdex_dialogs {

class CIoServiceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRows = 16;
    static constexpr int kRefreshMs = 500;
    static constexpr std::uint32_t kImpulseMs = 1000;

    CIoServiceDialog(const PivdexDialogHost& host, std::uint32_t service, QWidget* parent);

public slots:
    // The 500 ms refresh; tests call it instead of waiting.
    void OnTimer();
    // Drives the manager's impulse timer, which the host may not poll while
    // this dialog's loop runs.
    void OnImpulseTick();

protected:
    void done(int result) override;

private:
    void OnOutputClicked(int row, bool on);
    void Apply(int row, bool on);
    void Renumber();

    const PivdexDialogHost& m_host;
    std::uint32_t m_service;
    std::array<QRadioButton*, kRows> m_inputs{};
    std::array<QLabel*, kRows> m_inputNumbers{};
    std::array<QCheckBox*, kRows> m_outputs{};
    QSlider* m_slider = nullptr;
    QLabel* m_state = nullptr;
    QCheckBox* m_automatic = nullptr;
    QCheckBox* m_impulse = nullptr;
    QTimer* m_timer = nullptr;
    QTimer* m_impulseTimer = nullptr;
    int m_offset = 0;
};

} // namespace pivdex_dialogs
