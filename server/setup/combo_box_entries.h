// The priority list functions' view of a QComboBox, for every dialog that
// lists priorities.
#pragma once

#include "server/model/priority.h"

class QComboBox;

class QComboBoxEntries final : public ComboBoxEntries {
public:
    explicit QComboBoxEntries(QComboBox& comboBox) : m_comboBox(comboBox) {}

    void AddString(const std::string& text) override;
    [[nodiscard]] int GetCount() const override;
    [[nodiscard]] std::string GetText(int index) const override;
    [[nodiscard]] int GetCurSel() const override;
    void SetCurSel(int index) override;

private:
    QComboBox& m_comboBox;
};
