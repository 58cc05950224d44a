// What every large-display provider reads from a call and how it turns it
// into a page: the recipient through the provider's number format, the
// message text, the attribute list by the provider's rule, the template
// ("$DISPLAY", else "DISPLAY") and the receiver's name; the page laid out
// and overlaid; and a template line rendered: its inline escapes made into
// the family's control sequences and its expressions expanded, once,
// side-effect-free (the template comes with the call, so it is outside
// text).
//
// Control characters of the message and of what the expressions give are
// removed: only the template's escapes make control sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/providers/display/large_display.h"

class CPageCall;
class CServiceProviderAutomat;

namespace display {

// Where a provider takes its attribute list: `preferred`, else `fallback`
// (when the call lacks `preferred`, or with `fallbackWhenEmpty` also when
// it is empty). No fallback: null.
struct AttributeSource {
    const char* preferred;
    const char* fallback = nullptr;
    bool fallbackWhenEmpty = false;
};

struct DisplayCallTexts {
    std::string recipient;
    std::string messageText;
    std::string attributeList;
    // Empty when the call has none.
    std::string displayTemplate;
    std::string receiverName;
};

[[nodiscard]] DisplayCallTexts ReadDisplayCall(const CServiceProviderAutomat& provider,
                                               CPageCall& call, const AttributeSource& source);

// Characters below 0x20, 0x7F and C1 controls removed.
[[nodiscard]] std::string WithoutControlCharacters(const std::string& text);

// Line count 1 and width 160, the layout of the message (its controls
// removed), then the template when there is one.
[[nodiscard]] CLargeDisplay BuildPage(const std::string& layoutSpecification,
                                      const DisplayCallTexts& texts);

// The control sequence of an inline escape (command letter, number); empty
// for one the family does not know.
using EscapeSequence = std::string (*)(char command, int number);

// A template line rendered: escapes into sequences, the expressions of the
// text between them expanded with the call's variables set, under the
// value store's evaluation lock. None for a line that is exactly 0x0B
// after the expansion: it is not sent.
[[nodiscard]] std::optional<std::string>
RenderTemplateLine(const std::string& lineText, CPageCall& call, EscapeSequence escapes);

} // namespace display
