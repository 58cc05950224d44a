// The XML document classes through which the server reads and writes XML:
// the command documents, replies and notifications, the message-link
// documents and the time-control requests. A document is reached by element
// paths below its root (the empty path is the root itself); a path finds
// with XPath and creates by cutting it at "/" into element names.
//
// Path modes: 0 find, 1 find or create, 2 append (always creates every name
// of the path anew).
//
// Documents are parsed by libxml2 without network, without loading or
// reading a DTD and without substituting entities: a text that declares a
// document type is refused, and so is one longer than kMaxCharacters.
//
// Copies share the parsed document (as nodes do); an object and its copies
// belong to one thread at a time. Nodes stay valid as long as a copy of
// their document or another node of it lives, even after they were removed
// from the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;

namespace xml_detail {
struct DocumentState;
} // namespace xml_detail

enum XmlPathMode : int { kXmlFind = 0, kXmlFindOrCreate = 1, kXmlAppend = 2 };

class CXmlNode;
using CXmlMessageElementArray = std::vector<CXmlNode>;

// One node of a document; an empty node stands for "none".
class CXmlNode {
public:
    CXmlNode() = default;

    [[nodiscard]] bool IsEmpty() const { return m_node == nullptr; }

    // The node at `path` below this one (see the path modes); the node itself
    // for an empty path.
    [[nodiscard]] CXmlNode GetNode(const std::string& path, int mode = kXmlFind) const;
    [[nodiscard]] CXmlNode AppendChild(const std::string& path) const;

    // The qualified name; "#text", "#cdata-section", "#comment" for those
    // nodes; empty for an empty node.
    [[nodiscard]] std::string GetName() const;
    // Replaces the content by one text; false for an empty node.
    bool SetText(const std::string& text) const;
    // The text of the node and all its descendants.
    [[nodiscard]] std::string GetText(const std::string& defaultText = {}) const;
    [[nodiscard]] std::string GetXml() const;

    // Finds or creates the element, then sets its text.
    bool SetChildText(const std::string& path, const std::string& text) const;
    bool SetChildInt(const std::string& path, std::int32_t value) const;
    // The default only when there is no such element.
    [[nodiscard]] std::string GetChildText(const std::string& path,
                                           const std::string& defaultText = {}) const;
    // C rules: "0x10" is 16, "010" is 8, letters give 0.
    [[nodiscard]] std::int32_t GetChildInt(const std::string& path,
                                           std::int32_t defaultValue = 0) const;

    // On the element found at `path` (never created); false when there is none.
    bool SetAttribute(const std::string& path, const std::string& name,
                      const std::string& value) const;
    bool SetAttributeInt(const std::string& path, const std::string& name,
                         std::int32_t value) const;
    [[nodiscard]] std::string GetAttribute(const std::string& path, const std::string& name,
                                           const std::string& defaultText = {}) const;
    [[nodiscard]] std::int32_t GetAttributeInt(const std::string& path, const std::string& name,
                                               std::int32_t defaultValue = 0) const;

    // Appends every child node (elements, texts and the rest, in document
    // order) of the element at `path`; returns how many it appended.
    int GetChildNodes(const std::string& path, CXmlMessageElementArray& nodes) const;

private:
    friend class CXmlDocument;
    CXmlNode(std::shared_ptr<xml_detail::DocumentState> document, _xmlNode* node)
        : m_document(std::move(document)), m_node(node) {}

    std::shared_ptr<xml_detail::DocumentState> m_document;
    _xmlNode* m_node = nullptr;
};

class CXmlDocument {
public:
    // Texts longer than this many characters are refused by LoadXml.
    static constexpr std::size_t kMaxCharacters = 102400;

    // A text beginning with "<" is loaded; any other names the root element
    // that the first writing operation creates; empty: no root.
    explicit CXmlDocument(const std::string& rootOrXml = std::string());
    CXmlDocument(const CXmlDocument&) = default;
    CXmlDocument& operator=(const CXmlDocument&) = default;
    CXmlDocument(CXmlDocument&&) noexcept = default;
    CXmlDocument& operator=(CXmlDocument&&) noexcept = default;
    ~CXmlDocument();

    // Forgets the root name and lets go of the parsed document.
    void Clear();
    // True when the text parsed and has a named root element, whose local
    // name the document then carries. On failure the document is empty.
    bool LoadXml(const std::string& xml);
    // The root element's local name; empty when none.
    [[nodiscard]] const std::string& GetName() const { return m_rootName; }

    // The document on one line (line breaks inside texts are written as
    // character references), without a declaration; an empty element with
    // attributes ends with " />". Empty without a document.
    [[nodiscard]] std::string GetXml() const;
    // Written again: indented when asked, with a declaration when asked, and
    // for `encoding` "us-ascii" every character outside ASCII as a character
    // reference ("windows-1252": every character that code set lacks).
    [[nodiscard]] std::string GetFormattedXml(bool indent, bool declaration,
                                              const std::string& encoding) const;

    // The element at `path` below the root; creating operations make the
    // document with its root when there is none yet.
    [[nodiscard]] CXmlNode GetNode(const std::string& path, int mode = kXmlFind);
    [[nodiscard]] CXmlNode GetNode(const std::string& path) const;
    [[nodiscard]] CXmlNode AppendNode(const std::string& path);

    // Finds or creates the element and sets its text; without a text the
    // element is removed. True when an element was found or created.
    bool SetElementText(const std::string& path, std::optional<std::string_view> text);
    bool SetElementInt(const std::string& path, std::int32_t value);
    // Finds or creates the element and sets the attribute on it.
    bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);
    bool SetAttributeInt(const std::string& path, const std::string& name, std::int32_t value);

    [[nodiscard]] std::string GetElementText(const std::string& path,
                                             const std::string& defaultText = {}) const;
    [[nodiscard]] std::int32_t GetElementInt(const std::string& path,
                                             std::int32_t defaultValue = 0) const;
    [[nodiscard]] std::string GetAttribute(const std::string& path, const std::string& name,
                                           const std::string& defaultText = {}) const;
    [[nodiscard]] std::int32_t GetAttributeInt(const std::string& path, const std::string& name,
                                               std::int32_t defaultValue = 0) const;
    int GetChildNodes(const std::string& path, CXmlMessageElementArray& nodes) const;

    bool SetRootText(const std::string& text);
    [[nodiscard]] std::string GetRootText(const std::string& defaultText = {}) const;

private:
    [[nodiscard]] CXmlNode Root() const;

    std::string m_rootName;
    std::shared_ptr<xml_detail::DocumentState> m_document;
};

// The names the mail subsystem's own texts use for the same classes.
using CXmlMessageBag = CXmlDocument;
using CXmlMessageElement = CXmlNode;
