// The language names come from the one list, split as the base library
// splits fields; the tenth from its own text.
#include "components/panterin/texts.h"

#include "base/text.h"

namespace panterin {

std::string LanguageName(int language) {
    if (language < 0 || language > 9)
        return {};
    if (language == 9)
        return kTenthLanguageName;
    std::string field = GetToken(kLanguageNames, language + 1, ';', Quotes::Off);
    return field;
}

std::string VersionLine(const std::string& fileVersion, const std::string& fileDate) {
    return "Version " + fileVersion + " * " + fileDate;
}

} // namespace panterin
