// The text file of the local providers: the gateway providers' rule, for
// ".TXT" alone.
#include "server/providers/local/local_texts.h"

#include <cctype>

#include "server/providers/gateway/gateway_steps.h"

namespace local_texts {

bool ReplaceTextFileReference(std::string& text) {
    static constexpr char kTail[] = ".txt";
    constexpr std::size_t length = sizeof kTail - 1;
    if (text.size() < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != kTail[i]) {
            return false;
        }
    }
    return gateway::ReplaceFileReference(text);
}

} // namespace local_texts
