// The XML document with which the model builds and tests XML texts
// (notifications, signalling messages). Elements are reached by paths of
// element names separated by "/" below the root; setting creates what is
// missing. Parsing takes elements, attributes, text, character references,
// CDATA, comments and processing instructions; no DTD.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CXmlDocument {
public:
    // A text beginning with "<" is parsed (an empty document when it does
    // not parse); any other text names the root element; empty: no root.
    explicit CXmlDocument(const std::string& rootOrXml = std::string());
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;
    ~CXmlDocument();

    // True when the text parsed as a document with one root element; on
    // failure the document is left empty.
    bool LoadXml(const std::string& xml);

    // False when the document has no root to hang the element on.
    bool SetElementText(const std::string& path, const std::string& text);
    bool SetElementInt(const std::string& path, std::int32_t value);
    // The empty path is the root.
    bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);

    // Readers for what was loaded or built: false when there is no such element.
    [[nodiscard]] bool GetElementText(const std::string& path, std::string& text) const;
    [[nodiscard]] bool GetAttribute(const std::string& path, const std::string& name,
                                    std::string& value) const;
    [[nodiscard]] std::string GetRootName() const;

    // The document as text, without a declaration; empty without a root.
    [[nodiscard]] std::string GetXml() const;

    struct Element {
        std::string name;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string text;
        std::vector<std::unique_ptr<Element>> children;
    };

private:
    [[nodiscard]] Element* Find(const std::string& path, bool create);
    [[nodiscard]] const Element* Find(const std::string& path) const;

    std::unique_ptr<Element> m_root;
};

// Escapes "&", "<", ">", '"' and "'" for element text and attribute values.
[[nodiscard]] std::string EscapeXmlText(const std::string& text);
