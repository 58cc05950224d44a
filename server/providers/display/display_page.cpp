// The display page of a call, and the rendering of a template line.
#include "server/providers/display/display_page.h"

#include <algorithm>
#include <vector>

#include "base/scoped_lock.h"
#include "server/model/engine_services.h"
#include "server/model/page_call.h"
#include "server/providers/base/service_provider_automat.h"

namespace display {

namespace {

// The next character of UTF-8 text at `at`: its code point and length. A
// byte that starts no character counts as itself.
char32_t NextCharacter(const std::string& text, std::size_t at, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    length = 1;
    if (byte < 0xC2 || byte > 0xF4) {
        return byte;
    }
    const std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    char32_t c = byte & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
            return byte;
        }
        c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    length = 1 + extra;
    return c;
}

bool IsControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

struct Piece {
    bool sequence = false;
    std::string text;
};

// The line cut at its escapes: text pieces and the sequences in between.
std::vector<Piece> SplitAtEscapes(const std::string& line, EscapeSequence escapes) {
    std::vector<Piece> pieces(1);
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '\\') {
            pieces.back().text.push_back(line[i++]);
            continue;
        }
        if (i + 1 >= line.size()) {
            break; // a backslash at the end is dropped
        }
        const char command = line[i + 1];
        int number = 0;
        std::size_t k = i + 2;
        for (; k < i + 5 && k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
            number = number * 10 + (line[k] - '0');
        }
        i = std::min(i + 5, line.size());
        const std::string sequence = escapes(command, number);
        if (!sequence.empty()) {
            pieces.push_back(Piece{true, sequence});
            pieces.emplace_back();
        }
    }
    return pieces;
}

} // namespace

DisplayCallTexts ReadDisplayCall(const CServiceProviderAutomat& provider, CPageCall& call,
                                 const AttributeSource& source) {
    DisplayCallTexts texts;
    texts.recipient = provider.FormatRecipientNumber(call.GetReceiverNumber());
    texts.messageText = call.GetMessageText(true, true);
    const bool found = call.LookupAttribute(source.preferred, texts.attributeList);
    if (source.fallback != nullptr &&
        (!found || (source.fallbackWhenEmpty && texts.attributeList.empty()))) {
        texts.attributeList.clear();
        (void)call.LookupAttribute(source.fallback, texts.attributeList);
    }
    if (!call.LookupValue("$DISPLAY", texts.displayTemplate)) {
        texts.displayTemplate.clear();
        (void)call.LookupAttribute("DISPLAY", texts.displayTemplate);
    }
    texts.receiverName = call.GetReceiverFullName();
    return texts;
}

std::string WithoutControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t c = NextCharacter(text, i, length);
        if (!IsControl(c)) {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

CLargeDisplay BuildPage(const std::string& layoutSpecification, const DisplayCallTexts& texts) {
    CLargeDisplay page(1, CLargeDisplay::kDefaultLineWidth);
    page.LayoutText(layoutSpecification, texts.attributeList,
                    WithoutControlCharacters(texts.messageText));
    if (!texts.displayTemplate.empty()) {
        page.ParseTemplate(texts.displayTemplate, texts.messageText);
    }
    return page;
}

std::optional<std::string> RenderTemplateLine(const std::string& lineText, CPageCall& call,
                                              EscapeSequence escapes) {
    std::vector<Piece> pieces = SplitAtEscapes(lineText, escapes);
    CDataValueStorage& store = GetEngineServices().GetValueStorage();
    {
        // The call's variables and the expansion in one span, so that no
        // other evaluation sees them half set.
        const ScopedLock lock(store.GetEvaluationLock());
        call.SetScriptVariables(store);
        for (Piece& piece : pieces) {
            if (!piece.sequence) {
                store.ExpandText(piece.text, false, 1, ScriptMode::SideEffectFree);
            }
        }
    }
    if (pieces.size() == 1 && pieces[0].text == "\x0B") {
        return std::nullopt;
    }
    std::string rendered;
    for (const Piece& piece : pieces) {
        rendered += piece.sequence ? piece.text : WithoutControlCharacters(piece.text);
    }
    return rendered;
}

} // namespace display
