#include "server/model/priority.h"

#include <array>
#include <cctype>

#include "base/text.h"
#include "server/model/engine_services.h"

IMPLEMENT_RUNTIME_CLASS(CPriority, CObject)

namespace {

constexpr int kPriorityGroup = 2;
constexpr std::array<const char*, 9> kSymbols = {"*", "!!!", "+++", "++", "+",
                                                 "o", "-",   "--",  "---"};

std::string CodeText(int code) {
    return GetEngineServices().GetCodeText(kPriorityGroup, code, std::string());
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string CPriority::GetSymbol() const {
    if (m_value < 0 || m_value > 8) {
        return FormatText("%d", m_value);
    }
    return kSymbols[static_cast<std::size_t>(m_value)];
}

std::string CPriority::GetName() const {
    std::string name = CodeText(m_value);
    return name.empty() ? FormatText("%d", m_value) : name;
}

std::string StringComboBox::GetText(int index) const {
    if (index < 0 || index >= GetCount()) {
        return {};
    }
    return m_entries[static_cast<std::size_t>(index)];
}

void FillPriorityList(ComboBoxEntries& comboBox, int mode) {
    if ((mode & 0x100) != 0) {
        comboBox.AddString(CodeText(-1));
        mode &= ~0x100;
    }
    if (mode == 1) {
        comboBox.AddString(CPriority(0).GetName());
    } else if (mode == 2) {
        comboBox.AddString(CodeText(-2));
    }
    for (int priority = 1; priority <= 8; ++priority) {
        comboBox.AddString(CodeText(priority));
    }
}

void SelectListEntry(ComboBoxEntries& comboBox, const std::string& text) {
    for (int i = 0; i < comboBox.GetCount(); ++i) {
        const std::string entry = comboBox.GetText(i);
        if (StartsWithIgnoringCase(entry, text)) {
            if (TextToLong(entry) == TextToLong(text)) {
                comboBox.SetCurSel(i);
            }
            return;
        }
    }
}
