/*
 * Serves the interface texts by id and maps language indexes to file names; the German table is
 * both fed into ResourceTexts and kept as the last resort for lookups.
 */
#include "server/app/ui_texts.h"

#include <array>

#include "base/resource_texts.h"
#include "base/text.h"

namespace {

constexpr std::array<const char*, 10> kLanguageFiles = {
    "",          "vaskUK.qm", "vaskF.qm", "vaskI.qm",  "vaskE.qm",
    "vaskNL.qm", "vaskTR.qm", "vaskJ.qm", "vaskRU.qm", "vaskUK.qm",
};

} // namespace

void RegisterBuiltInTexts() {
    ResourceTexts::Table table;
    for (const UiTextRow& row : GetUiTextRows()) {
        if (row.id != 0) {
            table.emplace(row.id, row.german);
        }
    }
    ResourceTexts::Instance().AddModule(kBuiltInTextModule, std::move(table));
}

std::string LoadUiText(unsigned id) {
    // An empty result counts as missing, so the German table still answers an id that neither the
    // language file nor the registered module supplies.
    if (std::string text = LoadResourceText(id); !text.empty()) {
        return text;
    }
    for (const UiTextRow& row : GetUiTextRows()) {
        if (row.id == id) {
            return row.german;
        }
    }
    return {};
}

std::string GetLanguageFileName(int index) {
    if (index < 0 || index >= static_cast<int>(kLanguageFiles.size())) {
        return {};
    }
    return kLanguageFiles[static_cast<std::size_t>(index)];
}
