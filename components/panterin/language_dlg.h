// The language dialog: one language from the supported ones, or with the
// several-languages check box ticked a set of them (bit 31 and the
// language bits). Switching the mode carries the choice over: a language
// becomes the set of it alone, a set its lowest language.
#pragma once

#include <cstdint>

#include <QDialog>

class QCheckBox;
class QListWidget;

namespace panterin {

inline constexpr std::uint32_t kSeveralLanguages = 0x80000000u;

// A language index as a set (bit n and bit 31).
[[nodiscard]] std::uint32_t LanguageSetOf(int language);
// The lowest language of a set; 0 when it holds none.
[[nodiscard]] int LowestLanguageOf(std::uint32_t set);

} // namespace panterin

class CLanguageDlg : public QDialog {
    Q_OBJECT

public:
    CLanguageDlg(std::uint32_t current, std::uint32_t supported, QWidget* parent = nullptr);
    ~CLanguageDlg() override;

    // The value as OK leaves it; the one given until then.
    [[nodiscard]] std::uint32_t GetValue() const { return m_value; }
    [[nodiscard]] bool IsSeveralMode() const;
    [[nodiscard]] QListWidget* List() const { return m_list; }
    [[nodiscard]] QCheckBox* SeveralCheck() const { return m_several; }
    // The list read in the mode it shows.
    [[nodiscard]] std::uint32_t ReadList() const;
    // Ticks or selects language n's item; false when it is not listed.
    bool MarkLanguage(int language, bool marked);

    void accept() override;

private:
    void Fill();
    void OnModeChanged(bool several);

    std::uint32_t m_value;
    std::uint32_t m_supported;
    // The value the list was filled from.
    std::uint32_t m_shown;
    QListWidget* m_list = nullptr;
    QCheckBox* m_several = nullptr;
};
