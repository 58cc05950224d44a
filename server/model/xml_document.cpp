#include "server/model/xml_document.h"

#include <cstdlib>

#include "base/text.h"
#include "platform/text_encoding.h"

namespace {

using Element = CXmlDocument::Element;

bool IsNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A recursive-descent reader; every failure gives false and the caller
// drops what was built. Nesting is bounded so hostile input cannot exhaust
// the stack.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    std::unique_ptr<Element> ParseDocument() {
        if (!SkipMisc()) {
            return nullptr;
        }
        auto root = ParseElement(0);
        if (!root || !SkipMisc() || m_pos != m_text.size()) {
            return nullptr;
        }
        return root;
    }

private:
    static constexpr int kMaxDepth = 200;

    bool StartsWith(const char* literal) const {
        return m_text.compare(m_pos, std::char_traits<char>::length(literal), literal) == 0;
    }

    void SkipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) {
            ++m_pos;
        }
    }

    bool SkipPast(const char* terminator) {
        const auto end = m_text.find(terminator, m_pos);
        if (end == std::string::npos) {
            return false;
        }
        m_pos = end + std::char_traits<char>::length(terminator);
        return true;
    }

    // White space, comments and processing instructions between the parts.
    bool SkipMisc() {
        while (true) {
            SkipSpace();
            if (StartsWith("<?")) {
                if (!SkipPast("?>")) {
                    return false;
                }
            } else if (StartsWith("<!--")) {
                if (!SkipPast("-->")) {
                    return false;
                }
            } else if (StartsWith("<!")) {
                return false; // no DTD
            } else {
                return true;
            }
        }
    }

    bool ParseName(std::string& name) {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) {
            ++m_pos;
        }
        name = m_text.substr(start, m_pos - start);
        return !name.empty() && !(name[0] >= '0' && name[0] <= '9') && name[0] != '-' &&
               name[0] != '.';
    }

    // Text up to `stop`, with references resolved.
    bool ParseCharacters(char stop, std::string& out) {
        while (m_pos < m_text.size() && m_text[m_pos] != stop) {
            const char c = m_text[m_pos];
            if (c == '<') {
                return false;
            }
            if (c != '&') {
                out += c;
                ++m_pos;
                continue;
            }
            const auto end = m_text.find(';', m_pos);
            if (end == std::string::npos || end - m_pos > 12) {
                return false;
            }
            const std::string ref = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            if (ref == "lt") {
                out += '<';
            } else if (ref == "gt") {
                out += '>';
            } else if (ref == "amp") {
                out += '&';
            } else if (ref == "quot") {
                out += '"';
            } else if (ref == "apos") {
                out += '\'';
            } else if (ref.size() > 1 && ref[0] == '#') {
                const bool hex = ref[1] == 'x';
                const std::string digits = ref.substr(hex ? 2 : 1);
                char* last = nullptr;
                const unsigned long code = std::strtoul(digits.c_str(), &last, hex ? 16 : 10);
                if (digits.empty() || *last != '\0' || code == 0 || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF)) {
                    return false;
                }
                platform::AppendUtf8(out, static_cast<char32_t>(code));
            } else {
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<Element> ParseElement(int depth) {
        if (depth > kMaxDepth || !StartsWith("<")) {
            return nullptr;
        }
        ++m_pos;
        auto element = std::make_unique<Element>();
        if (!ParseName(element->name)) {
            return nullptr;
        }
        while (true) {
            const std::size_t before = m_pos;
            SkipSpace();
            if (StartsWith("/>")) {
                m_pos += 2;
                return element;
            }
            if (StartsWith(">")) {
                ++m_pos;
                break;
            }
            if (m_pos == before) {
                return nullptr; // attributes need white space before them
            }
            std::string name;
            if (!ParseName(name)) {
                return nullptr;
            }
            SkipSpace();
            if (!StartsWith("=")) {
                return nullptr;
            }
            ++m_pos;
            SkipSpace();
            if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\'')) {
                return nullptr;
            }
            const char quote = m_text[m_pos++];
            std::string value;
            if (!ParseCharacters(quote, value) || m_pos >= m_text.size()) {
                return nullptr;
            }
            ++m_pos;
            for (const auto& attribute : element->attributes) {
                if (attribute.first == name) {
                    return nullptr;
                }
            }
            element->attributes.emplace_back(std::move(name), std::move(value));
        }
        // Content up to the matching end tag.
        while (true) {
            if (!ParseCharacters('<', element->text) || m_pos >= m_text.size()) {
                return nullptr;
            }
            if (StartsWith("</")) {
                m_pos += 2;
                std::string name;
                if (!ParseName(name) || name != element->name) {
                    return nullptr;
                }
                SkipSpace();
                if (!StartsWith(">")) {
                    return nullptr;
                }
                ++m_pos;
                return element;
            }
            if (StartsWith("<!--")) {
                if (!SkipPast("-->")) {
                    return nullptr;
                }
            } else if (StartsWith("<![CDATA[")) {
                m_pos += 9;
                const auto end = m_text.find("]]>", m_pos);
                if (end == std::string::npos) {
                    return nullptr;
                }
                element->text.append(m_text, m_pos, end - m_pos);
                m_pos = end + 3;
            } else if (StartsWith("<?")) {
                if (!SkipPast("?>")) {
                    return nullptr;
                }
            } else {
                auto child = ParseElement(depth + 1);
                if (!child) {
                    return nullptr;
                }
                element->children.push_back(std::move(child));
            }
        }
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

void Write(const Element& element, std::string& out) {
    out += '<';
    out += element.name;
    for (const auto& [name, value] : element.attributes) {
        out += ' ' + name + "=\"" + EscapeXmlText(value) + '"';
    }
    if (element.text.empty() && element.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    out += EscapeXmlText(element.text);
    for (const auto& child : element.children) {
        Write(*child, out);
    }
    out += "</" + element.name + '>';
}

} // namespace

std::string EscapeXmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

CXmlDocument::CXmlDocument(const std::string& rootOrXml) {
    if (!rootOrXml.empty() && rootOrXml.front() == '<') {
        LoadXml(rootOrXml);
    } else if (!rootOrXml.empty()) {
        m_root = std::make_unique<Element>();
        m_root->name = rootOrXml;
    }
}

CXmlDocument::~CXmlDocument() = default;

bool CXmlDocument::LoadXml(const std::string& xml) {
    m_root = Parser(xml).ParseDocument();
    return m_root != nullptr;
}

CXmlDocument::Element* CXmlDocument::Find(const std::string& path, bool create) {
    if (!m_root) {
        return nullptr;
    }
    Element* element = m_root.get();
    std::vector<std::string> names;
    SplitText(path, names, '/');
    for (const auto& name : names) {
        if (name.empty()) {
            continue;
        }
        Element* next = nullptr;
        for (const auto& child : element->children) {
            if (child->name == name) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) {
            if (!create) {
                return nullptr;
            }
            element->children.push_back(std::make_unique<Element>());
            next = element->children.back().get();
            next->name = name;
        }
        element = next;
    }
    return element;
}

const CXmlDocument::Element* CXmlDocument::Find(const std::string& path) const {
    return const_cast<CXmlDocument*>(this)->Find(path, false);
}

bool CXmlDocument::SetElementText(const std::string& path, const std::string& text) {
    Element* element = Find(path, true);
    if (element == nullptr) {
        return false;
    }
    element->text = text;
    return true;
}

bool CXmlDocument::SetElementInt(const std::string& path, std::int32_t value) {
    return SetElementText(path, FormatText("%ld", static_cast<long>(value)));
}

bool CXmlDocument::SetAttribute(const std::string& path, const std::string& name,
                                const std::string& value) {
    Element* element = Find(path, true);
    if (element == nullptr) {
        return false;
    }
    for (auto& attribute : element->attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return true;
        }
    }
    element->attributes.emplace_back(name, value);
    return true;
}

bool CXmlDocument::GetElementText(const std::string& path, std::string& text) const {
    const Element* element = Find(path);
    if (element == nullptr) {
        return false;
    }
    text = element->text;
    return true;
}

bool CXmlDocument::GetAttribute(const std::string& path, const std::string& name,
                                std::string& value) const {
    const Element* element = Find(path);
    if (element == nullptr) {
        return false;
    }
    for (const auto& attribute : element->attributes) {
        if (attribute.first == name) {
            value = attribute.second;
            return true;
        }
    }
    return false;
}

std::string CXmlDocument::GetRootName() const {
    return m_root ? m_root->name : std::string();
}

std::string CXmlDocument::GetXml() const {
    std::string out;
    if (m_root) {
        Write(*m_root, out);
    }
    return out;
}
