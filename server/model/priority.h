// Priorities 0 to 8 (1 the most urgent, 8 the least, 0 none given): their
// short symbols for lists and their display names (code-text group 2), and
// the priority choice lists of the dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime_class.h"

class CPriority : public CObject {
    DECLARE_RUNTIME_CLASS(CPriority)

public:
    explicit CPriority(std::int32_t value) : m_value(value) {}

    [[nodiscard]] std::int32_t GetValue() const { return m_value; }
    // "*", "!!!", "+++", "++", "+", "o", "-", "--", "---"; outside 0 to 8 the number.
    [[nodiscard]] std::string GetSymbol() const;
    // The catalogue's name, else the number.
    [[nodiscard]] std::string GetName() const;

private:
    std::int32_t m_value;
};

// The entries of a combo box as the list functions see them; the dialogs
// give their own control, tests the in-memory list.
class ComboBoxEntries {
public:
    ComboBoxEntries() = default;
    ComboBoxEntries(const ComboBoxEntries&) = delete;
    ComboBoxEntries& operator=(const ComboBoxEntries&) = delete;
    virtual ~ComboBoxEntries() = default;

    virtual void AddString(const std::string& text) = 0;
    [[nodiscard]] virtual int GetCount() const = 0;
    [[nodiscard]] virtual std::string GetText(int index) const = 0;
    [[nodiscard]] virtual int GetCurSel() const = 0;
    virtual void SetCurSel(int index) = 0;
};

class StringComboBox final : public ComboBoxEntries {
public:
    void AddString(const std::string& text) override { m_entries.push_back(text); }
    [[nodiscard]] int GetCount() const override { return static_cast<int>(m_entries.size()); }
    [[nodiscard]] std::string GetText(int index) const override;
    [[nodiscard]] int GetCurSel() const override { return m_selection; }
    void SetCurSel(int index) override { m_selection = index; }

private:
    std::vector<std::string> m_entries;
    int m_selection = -1;
};

// Mode bit 0x100: first the text of code -1 ("all priorities"); then mode
// 1: the name of priority 0, mode 2: the text of code -2 ("default"); then
// the names of 1 to 8. The position of an entry gives its priority.
void FillPriorityList(ComboBoxEntries& comboBox, int mode);
// Selects the first entry that begins with the text (ignoring case) when the
// numbers both begin with are equal; otherwise the selection stays.
void SelectListEntry(ComboBoxEntries& comboBox, const std::string& text);
