// Where the setup takes the texts it shows: the code texts of the engine's
// catalogue in its user-interface language. The engine answers them; until
// it exists, CatalogueCodeTexts reads the catalogue itself and NoCodeTexts
// answers every text with its default.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class CodeTextCatalogue;

class SetupCodeTexts {
public:
    virtual ~SetupCodeTexts() = default;
    // The text of (group, code), or the default when the catalogue has none.
    [[nodiscard]] virtual std::string GetCodeText(int group, int code,
                                                  const std::string& defaultText) = 0;
};

class NoCodeTexts final : public SetupCodeTexts {
public:
    [[nodiscard]] std::string GetCodeText(int, int, const std::string& defaultText) override {
        return defaultText;
    }
};

class CatalogueCodeTexts final : public SetupCodeTexts {
public:
    // `language` 0 to 9, or any other index for the calling thread's.
    CatalogueCodeTexts(CodeTextCatalogue& catalogue, int language)
        : m_catalogue(catalogue), m_language(language) {}
    [[nodiscard]] std::string GetCodeText(int group, int code,
                                          const std::string& defaultText) override;

private:
    CodeTextCatalogue& m_catalogue;
    int m_language;
};

// A code text is a format read from a file: its conversions take the given
// values in order, each shown in the conversion's form whatever its type
// (a text under "%d" is read as a number, a number under "%s" written in
// decimal), and a conversion without a value shows nothing, so no text of
// the catalogue can make the formatting read what was not given.
using CodeTextValue = std::variant<std::int64_t, std::string>;
[[nodiscard]] std::string FormatCodeText(const std::string& format,
                                         const std::vector<CodeTextValue>& values);
