#include "server/xml/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/text_encoding.h"

namespace xml_detail {

// The parsed document and the nodes taken out of its tree: a node that a
// handle may still name is kept until the document goes.
struct DocumentState {
    xmlDocPtr doc = nullptr;
    std::vector<xmlNodePtr> detached;

    DocumentState() = default;
    DocumentState(const DocumentState&) = delete;
    DocumentState& operator=(const DocumentState&) = delete;
    ~DocumentState() {
        for (xmlNodePtr node : detached) {
            xmlFreeNode(node);
        }
        if (doc != nullptr) {
            xmlFreeDoc(doc);
        }
    }

    void Detach(xmlNodePtr node) {
        xmlUnlinkNode(node);
        detached.push_back(node);
    }
    void DetachChildren(xmlNodePtr node) {
        while (node->children != nullptr) {
            Detach(node->children);
        }
    }
};

} // namespace xml_detail

namespace {

using xml_detail::DocumentState;

const xmlChar* X(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

std::string FromX(const xmlChar* text) {
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

void IgnoreError(void* /*context*/, xmlErrorPtr /*error*/) {}

bool IsValidName(const std::string& name) {
    return !name.empty() && xmlValidateName(X(name), 0) == 0;
}

// Nodes a handle may stand for (never a namespace or a document node).
bool IsHandleNode(const xmlNode* node) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return true;
    default:
        return false;
    }
}

// A step of a plain path: an element name without a prefix.
bool IsPlainStep(std::string_view step) {
    if (step.empty() || !((step[0] >= 'A' && step[0] <= 'Z') ||
                          (step[0] >= 'a' && step[0] <= 'z') || step[0] == '_')) {
        return false;
    }
    for (const char c : step) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The first element in document order that the plain steps reach from `from`.
xmlNodePtr WalkPlainPath(xmlNodePtr from, const std::vector<std::string_view>& steps,
                         std::size_t index) {
    if (index == steps.size()) {
        return from;
    }
    for (xmlNodePtr child = from->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && child->ns == nullptr && child->name != nullptr &&
            steps[index] == reinterpret_cast<const char*>(child->name)) {
            if (xmlNodePtr found = WalkPlainPath(child, steps, index + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The first node the expression selects from `context`. A path of plain
// element names is walked directly, as XPath would select it: an XPath
// context for every look-up costs more than most documents' parse.
xmlNodePtr Select(DocumentState& state, xmlNodePtr context, const std::string& expression) {
    {
        std::string_view rest(expression);
        const bool absolute = !rest.empty() && rest.front() == '/';
        if (absolute) {
            rest.remove_prefix(1);
        }
        std::vector<std::string_view> steps;
        bool plain = !rest.empty();
        while (plain && !rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view step = rest.substr(0, slash);
            plain =
                IsPlainStep(step) && (slash == std::string_view::npos || slash + 1 < rest.size());
            steps.push_back(step);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        xmlNodePtr from =
            absolute || context == nullptr ? reinterpret_cast<xmlNodePtr>(state.doc) : context;
        if (plain && from != nullptr) {
            return WalkPlainPath(from, steps, 0);
        }
    }
    xmlXPathContextPtr xpath = xmlXPathNewContext(state.doc);
    if (xpath == nullptr) {
        return nullptr;
    }
    xpath->node = context;
    xpath->error = IgnoreError;
    xmlNodePtr found = nullptr;
    if (xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression), xpath)) {
        if (result->type == XPATH_NODESET && result->nodesetval != nullptr &&
            result->nodesetval->nodeNr > 0 && IsHandleNode(result->nodesetval->nodeTab[0])) {
            found = result->nodesetval->nodeTab[0];
        }
        xmlXPathFreeObject(result);
    }
    xmlXPathFreeContext(xpath);
    return found;
}

// The last name of a path, created below `parent`.
xmlNodePtr CreateElement(DocumentState& state, xmlNodePtr parent, const std::string& name) {
    if (parent == nullptr || parent->type != XML_ELEMENT_NODE || !IsValidName(name)) {
        return nullptr;
    }
    xmlNodePtr node = xmlNewDocNode(state.doc, nullptr, X(name), nullptr);
    if (node == nullptr) {
        return nullptr;
    }
    if (xmlAddChild(parent, node) == nullptr) {
        xmlFreeNode(node);
        return nullptr;
    }
    return node;
}

std::string NodeName(const xmlNode* node) {
    switch (node->type) {
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    default:
        break;
    }
    std::string name;
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) &&
        node->ns != nullptr && node->ns->prefix != nullptr) {
        name = FromX(node->ns->prefix) + ":";
    }
    return name + FromX(node->name);
}

// ---- writing ------------------------------------------------------------

enum class Charset { Utf8, Ascii, Ansi };

Charset CharsetOf(std::string encoding) {
    for (char& c : encoding) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8" || encoding == "utf-16") {
        return Charset::Utf8;
    }
    if (encoding == "windows-1252" || encoding == "iso-8859-1" || encoding == "latin1" ||
        encoding == "cp1252") {
        return Charset::Ansi;
    }
    return Charset::Ascii; // every reader reads references
}

class Writer {
public:
    Writer(Charset charset, bool indent, bool blankBeforeEmptyEnd)
        : m_charset(charset), m_indent(indent), m_blank(blankBeforeEmptyEnd) {}

    void Node(const xmlNode* node, int level) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            Element(node, level);
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            Text(FromX(node->content), false);
            break;
        case XML_COMMENT_NODE:
            m_out += "<!--";
            Raw(FromX(node->content));
            m_out += "-->";
            break;
        case XML_PI_NODE:
            m_out += "<?" + FromX(node->name);
            if (node->content != nullptr && node->content[0] != 0) {
                m_out += ' ';
                Raw(FromX(node->content));
            }
            m_out += "?>";
            break;
        case XML_ATTRIBUTE_NODE: {
            xmlChar* value = xmlNodeGetContent(node);
            m_out += NodeName(node) + "=\"";
            Text(FromX(value), true);
            m_out += '"';
            xmlFree(value);
            break;
        }
        default:
            break;
        }
    }

    std::string Take() { return std::move(m_out); }
    std::string& Out() { return m_out; }

private:
    void Element(const xmlNode* node, int level) {
        const std::string name = NodeName(node);
        m_out += '<' + name;
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
            m_out += ns->prefix != nullptr ? " xmlns:" + FromX(ns->prefix) + "=\"" : " xmlns=\"";
            Text(FromX(ns->href), true);
            m_out += '"';
        }
        for (const xmlAttr* attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
            m_out += ' ';
            Node(reinterpret_cast<const xmlNode*>(attribute), level);
        }
        if (node->children == nullptr) {
            m_out +=
                m_blank && (node->properties != nullptr || node->nsDef != nullptr) ? " />" : "/>";
            return;
        }
        m_out += '>';
        bool elementsOnly = m_indent;
        for (const xmlNode* child = node->children; child != nullptr && elementsOnly;
             child = child->next) {
            elementsOnly = child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE;
        }
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (elementsOnly) {
                Break(level + 1);
            }
            Node(child, level + 1);
        }
        if (elementsOnly) {
            Break(level);
        }
        m_out += "</" + name + '>';
    }

    void Break(int level) {
        m_out += "\r\n";
        m_out.append(static_cast<std::size_t>(level), '\t');
    }

    // One character as the code set takes it, else as a reference.
    void Character(char32_t c) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            m_out += '?'; // no XML 1.0 document can hold it
            return;
        }
        const bool plain = c < 0x80 || m_charset == Charset::Utf8 ||
                           (m_charset == Charset::Ansi && platform::UnicodeToWindows1252(c) >= 0);
        if (plain) {
            platform::AppendUtf8(m_out, c);
        } else {
            m_out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ';';
        }
    }

    void Text(const std::string& text, bool attribute) {
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = platform::DecodeUtf8(text, pos);
            switch (c) {
            case '&':
                m_out += "&amp;";
                break;
            case '<':
                m_out += "&lt;";
                break;
            case '>':
                m_out += "&gt;";
                break;
            case '"':
                m_out += attribute ? "&quot;" : "\"";
                break;
            case '\n':
                m_out += "&#10;"; // the document stays one line
                break;
            case '\r':
                m_out += "&#13;";
                break;
            case '\t':
                m_out += attribute ? "&#9;" : "\t";
                break;
            default:
                Character(c);
            }
        }
    }

    // Comments and instructions take no references: characters the code
    // set lacks become "?".
    void Raw(const std::string& text) {
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = platform::DecodeUtf8(text, pos);
            const bool plain =
                c >= 0x20 || c == '\t' || c == '\n' || c == '\r'
                    ? c < 0x80 || m_charset == Charset::Utf8 ||
                          (m_charset == Charset::Ansi && platform::UnicodeToWindows1252(c) >= 0)
                    : false;
            if (plain) {
                platform::AppendUtf8(m_out, c);
            } else {
                m_out += '?';
            }
        }
    }

    Charset m_charset;
    bool m_indent;
    bool m_blank;
    std::string m_out;
};

// Declares a document type: refused before anything of it is read.
void RefuseDocumentType(void* context, const xmlChar* /*name*/, const xmlChar* /*externalId*/,
                        const xmlChar* /*systemId*/) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    parser->_private = parser; // marks the refusal
    xmlStopParser(parser);
}

void RefuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    RefuseDocumentType(context, nullptr, nullptr, nullptr);
}

std::shared_ptr<DocumentState> Parse(const std::string& text) {
    if (text.empty() || platform::Utf8Length(text) > CXmlDocument::kMaxCharacters) {
        return nullptr;
    }
    // Most texts asked are plain message texts: no parser for those.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' ||
                                   text[start] == '\r' || text[start] == '\n')) {
        ++start;
    }
    if (start == text.size() || text[start] != '<') {
        return nullptr;
    }
    InitLibrary();
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (parser == nullptr) {
        return nullptr;
    }
    parser->sax->internalSubset = RefuseDocumentType;
    parser->sax->externalSubset = RefuseDocumentType;
    parser->sax->entityDecl = RefuseEntity;
    parser->sax->serror = nullptr;
    parser->_private = nullptr;
    // The texts are UTF-8 whatever a declaration says; no network, no DTD,
    // no entity substitution (no XML_PARSE_NOENT, XML_PARSE_DTDLOAD,
    // XML_PARSE_DTDATTR, XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC | XML_PARSE_NOXINCNODE;
    xmlDocPtr doc = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr,
                                      "UTF-8", options);
    const bool refused = parser->_private != nullptr;
    xmlFreeParserCtxt(parser);
    if (doc == nullptr) {
        return nullptr;
    }
    auto state = std::make_shared<DocumentState>();
    state->doc = doc;
    if (refused || doc->intSubset != nullptr || doc->extSubset != nullptr) {
        return nullptr;
    }
    return state;
}

std::string IntText(std::int32_t value) {
    return std::to_string(static_cast<long>(value));
}

} // namespace

// ---- CXmlNode -----------------------------------------------------------

CXmlNode CXmlNode::GetNode(const std::string& path, int mode) const {
    if (m_node == nullptr) {
        return {};
    }
    if (path.empty()) {
        return *this;
    }
    if (mode != kXmlAppend) {
        xmlNodePtr found = Select(*m_document, m_node, path);
        if (found != nullptr || mode == kXmlFind) {
            return found != nullptr ? CXmlNode(m_document, found) : CXmlNode();
        }
    }
    CXmlNode parent = *this;
    std::string rest = path;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        parent = parent.GetNode(rest.substr(0, slash), mode);
        if (parent.IsEmpty()) {
            return {};
        }
        rest.erase(0, slash + 1);
    }
    xmlNodePtr created = CreateElement(*m_document, parent.m_node, rest);
    return created != nullptr ? CXmlNode(m_document, created) : CXmlNode();
}

CXmlNode CXmlNode::AppendChild(const std::string& path) const {
    return GetNode(path, kXmlAppend);
}

std::string CXmlNode::GetName() const {
    return m_node != nullptr ? NodeName(m_node) : std::string();
}

bool CXmlNode::SetText(const std::string& text) const {
    if (m_node == nullptr) {
        return false;
    }
    if (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_ATTRIBUTE_NODE) {
        xmlNodeSetContent(m_node, X(text)); // taken literally by these nodes
        return true;
    }
    m_document->DetachChildren(m_node);
    if (!text.empty()) {
        xmlNodePtr node = xmlNewDocText(m_document->doc, X(text));
        if (node == nullptr || xmlAddChild(m_node, node) == nullptr) {
            xmlFreeNode(node);
            return false;
        }
    }
    return true;
}

std::string CXmlNode::GetText(const std::string& defaultText) const {
    if (m_node == nullptr) {
        return defaultText;
    }
    xmlChar* content = xmlNodeGetContent(m_node);
    std::string text = FromX(content);
    xmlFree(content);
    return text;
}

std::string CXmlNode::GetXml() const {
    if (m_node == nullptr) {
        return {};
    }
    Writer writer(Charset::Utf8, false, true);
    writer.Node(m_node, 0);
    return writer.Take();
}

bool CXmlNode::SetChildText(const std::string& path, const std::string& text) const {
    const CXmlNode node = GetNode(path, kXmlFindOrCreate);
    return !node.IsEmpty() && node.SetText(text);
}

bool CXmlNode::SetChildInt(const std::string& path, std::int32_t value) const {
    return SetChildText(path, IntText(value));
}

std::string CXmlNode::GetChildText(const std::string& path, const std::string& defaultText) const {
    const CXmlNode node = GetNode(path, kXmlFind);
    return node.IsEmpty() ? defaultText : node.GetText();
}

std::int32_t CXmlNode::GetChildInt(const std::string& path, std::int32_t defaultValue) const {
    return TextToLong(GetChildText(path, IntText(defaultValue)));
}

bool CXmlNode::SetAttribute(const std::string& path, const std::string& name,
                            const std::string& value) const {
    const CXmlNode node = GetNode(path, kXmlFind);
    if (node.IsEmpty() || node.m_node->type != XML_ELEMENT_NODE || !IsValidName(name)) {
        return false;
    }
    // An attribute that exists keeps its node, so a handle to it stays good.
    if (xmlAttrPtr existing = xmlHasProp(node.m_node, X(name)); existing != nullptr) {
        return CXmlNode(m_document, reinterpret_cast<xmlNodePtr>(existing)).SetText(value);
    }
    return xmlNewProp(node.m_node, X(name), X(value)) != nullptr;
}

bool CXmlNode::SetAttributeInt(const std::string& path, const std::string& name,
                               std::int32_t value) const {
    return SetAttribute(path, name, IntText(value));
}

std::string CXmlNode::GetAttribute(const std::string& path, const std::string& name,
                                   const std::string& defaultText) const {
    const CXmlNode node = GetNode(path, kXmlFind);
    if (node.IsEmpty() || node.m_node->type != XML_ELEMENT_NODE) {
        return defaultText;
    }
    xmlAttrPtr attribute = xmlHasProp(node.m_node, X(name));
    if (attribute == nullptr) {
        return defaultText;
    }
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
    std::string text = FromX(value);
    xmlFree(value);
    return text;
}

std::int32_t CXmlNode::GetAttributeInt(const std::string& path, const std::string& name,
                                       std::int32_t defaultValue) const {
    return TextToLong(GetAttribute(path, name, IntText(defaultValue)));
}

int CXmlNode::GetChildNodes(const std::string& path, CXmlMessageElementArray& nodes) const {
    const CXmlNode node = GetNode(path, kXmlFind);
    if (node.IsEmpty() || node.m_node->type != XML_ELEMENT_NODE) {
        return 0;
    }
    int count = 0;
    for (xmlNodePtr child = node.m_node->children; child != nullptr; child = child->next) {
        if (IsHandleNode(child)) {
            nodes.push_back(CXmlNode(m_document, child));
            ++count;
        }
    }
    return count;
}

// ---- CXmlDocument -------------------------------------------------------

CXmlDocument::CXmlDocument(const std::string& rootOrXml) {
    if (!rootOrXml.empty() && rootOrXml.front() == '<') {
        (void)LoadXml(rootOrXml);
    } else {
        m_rootName = rootOrXml;
    }
}

CXmlDocument::~CXmlDocument() {
    Clear();
}

void CXmlDocument::Clear() {
    m_rootName.clear();
    m_document.reset();
}

bool CXmlDocument::LoadXml(const std::string& xml) {
    Clear();
    std::shared_ptr<DocumentState> state = Parse(xml);
    if (!state) {
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(state->doc);
    if (root == nullptr || root->name == nullptr || root->name[0] == 0) {
        return false;
    }
    m_rootName = FromX(root->name);
    m_document = std::move(state);
    return true;
}

CXmlNode CXmlDocument::Root() const {
    if (!m_document) {
        return {};
    }
    xmlNodePtr root = xmlDocGetRootElement(m_document->doc);
    return root != nullptr ? CXmlNode(m_document, root) : CXmlNode();
}

std::string CXmlDocument::GetXml() const {
    if (!m_document) {
        return {};
    }
    Writer writer(Charset::Utf8, false, true);
    for (const xmlNode* node = m_document->doc->children; node != nullptr; node = node->next) {
        writer.Node(node, 0);
    }
    return writer.Take();
}

std::string CXmlDocument::GetFormattedXml(bool indent, bool declaration,
                                          const std::string& encoding) const {
    if (!m_document) {
        return {};
    }
    Writer writer(CharsetOf(encoding), indent, false);
    if (declaration) {
        writer.Out() += "<?xml version=\"1.0\"";
        if (!encoding.empty()) {
            writer.Out() += " encoding=\"" + encoding + "\"";
        }
        writer.Out() += " standalone=\"yes\"?>";
        if (indent) {
            writer.Out() += "\r\n";
        }
    }
    bool first = true;
    for (const xmlNode* node = m_document->doc->children; node != nullptr; node = node->next) {
        if (indent && !first) {
            writer.Out() += "\r\n";
        }
        writer.Node(node, 0);
        first = false;
    }
    return writer.Take();
}

CXmlNode CXmlDocument::GetNode(const std::string& path, int mode) {
    if (!m_document) {
        if (mode == kXmlFind || !IsValidName(m_rootName)) {
            return {};
        }
        InitLibrary();
        auto state = std::make_shared<DocumentState>();
        state->doc = xmlNewDoc(X("1.0"));
        if (state->doc == nullptr) {
            return {};
        }
        xmlNodePtr root = xmlNewDocNode(state->doc, nullptr, X(m_rootName), nullptr);
        if (root == nullptr) {
            return {};
        }
        (void)xmlDocSetRootElement(state->doc, root);
        m_document = std::move(state);
    }
    const CXmlNode root = Root();
    if (root.IsEmpty() || path.empty()) {
        return root;
    }
    if (mode != kXmlAppend) {
        xmlNodePtr found = Select(*m_document, nullptr, "/" + m_rootName + "/" + path);
        if (found != nullptr || mode == kXmlFind) {
            return found != nullptr ? CXmlNode(m_document, found) : CXmlNode();
        }
    }
    return root.GetNode(path, kXmlAppend == mode ? kXmlAppend : kXmlFindOrCreate);
}

CXmlNode CXmlDocument::GetNode(const std::string& path) const {
    if (!m_document) {
        return {};
    }
    if (path.empty()) {
        return Root();
    }
    xmlNodePtr found = Select(*m_document, nullptr, "/" + m_rootName + "/" + path);
    return found != nullptr ? CXmlNode(m_document, found) : CXmlNode();
}

CXmlNode CXmlDocument::AppendNode(const std::string& path) {
    return GetNode(path, kXmlAppend);
}

bool CXmlDocument::SetElementText(const std::string& path, std::optional<std::string_view> text) {
    const CXmlNode node = GetNode(path, kXmlFindOrCreate);
    if (node.IsEmpty()) {
        return false;
    }
    if (!text) {
        if (node.m_node->type == XML_ELEMENT_NODE) {
            m_document->DetachChildren(node.m_node);
            m_document->Detach(node.m_node);
        }
        return true;
    }
    return node.SetText(std::string(*text));
}

bool CXmlDocument::SetElementInt(const std::string& path, std::int32_t value) {
    return SetElementText(path, IntText(value));
}

bool CXmlDocument::SetAttribute(const std::string& path, const std::string& name,
                                const std::string& value) {
    const CXmlNode node = GetNode(path, kXmlFindOrCreate);
    return !node.IsEmpty() && node.SetAttribute({}, name, value);
}

bool CXmlDocument::SetAttributeInt(const std::string& path, const std::string& name,
                                   std::int32_t value) {
    return SetAttribute(path, name, IntText(value));
}

std::string CXmlDocument::GetElementText(const std::string& path,
                                         const std::string& defaultText) const {
    const CXmlNode node = GetNode(path);
    return node.IsEmpty() ? defaultText : node.GetText();
}

std::int32_t CXmlDocument::GetElementInt(const std::string& path, std::int32_t defaultValue) const {
    return TextToLong(GetElementText(path, IntText(defaultValue)));
}

std::string CXmlDocument::GetAttribute(const std::string& path, const std::string& name,
                                       const std::string& defaultText) const {
    const CXmlNode node = GetNode(path);
    return node.IsEmpty() ? defaultText : node.GetAttribute({}, name, defaultText);
}

std::int32_t CXmlDocument::GetAttributeInt(const std::string& path, const std::string& name,
                                           std::int32_t defaultValue) const {
    return TextToLong(GetAttribute(path, name, IntText(defaultValue)));
}

int CXmlDocument::GetChildNodes(const std::string& path, CXmlMessageElementArray& nodes) const {
    const CXmlNode node = GetNode(path);
    return node.IsEmpty() ? 0 : node.GetChildNodes({}, nodes);
}

bool CXmlDocument::SetRootText(const std::string& text) {
    const CXmlNode root = Root();
    return !root.IsEmpty() && root.SetText(text);
}

std::string CXmlDocument::GetRootText(const std::string& defaultText) const {
    const CXmlNode root = Root();
    return root.IsEmpty() ? defaultText : root.GetText();
}
