// `CLargeDisplay`: the page model of a large LED display. A display
// provider builds one per message: it lays the message text out into lines
// by an address specification (which displays, how many lines, how many
// characters) and an attribute list, may overlay a display template whose
// fields become script expressions between "{{" and "}}", and then sends
// the lines in order with its own encoding.
//
// Texts are UTF-8; widths and positions count characters, not bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One display line; unset numbers hold -1.
struct CLargeDisplayLine {
    std::int32_t m_nDisplayAddress = -1;
    std::int32_t m_nLineNumber = -1;
    // Given by the template escape "\a" and three digits.
    std::int32_t m_nTemplateAttribute = -1;
    // Taken from the attribute list of the layout.
    std::int32_t m_nAttribute = -1;
    std::string m_text;

    bool operator==(const CLargeDisplayLine&) const = default;
};

class CLargeDisplay {
public:
    // At most this many attribute values, address segments and lines of
    // one text layout.
    static constexpr int kMaxLines = 24;
    static constexpr std::int32_t kDefaultLineWidth = 160;

    CLargeDisplay() = default;
    CLargeDisplay(std::int32_t lineCount, std::int32_t lineWidth)
        : m_nLineCount(lineCount), m_nLineWidth(lineWidth) {}

    // Appends {address, line number, template attribute -1, attribute, text}.
    void AddLine(std::int32_t displayAddress, std::int32_t lineNumber, std::int32_t attribute,
                 const std::string& text);
    // Below the end: the line at `index` takes every number of `line` that
    // is not -1 (a line number still -1 becomes `index`) and always its
    // text. At or past the end: `line` is appended, its line number
    // `index` when it has none.
    void SetLine(std::size_t index, const CLargeDisplayLine& line);
    // Appends exactly line-count lines of `text`, by the address
    // specification ("3#2@20", or windows "!1#1@20/1#2@20!2#1@16") and the
    // comma-separated attribute list.
    void LayoutText(const std::string& addressSpecification, const std::string& attributeList,
                    const std::string& text);
    // Overlays the lines of a display template from index 0 on; "\n" ends a
    // line, "\v(name)" and format characters make a field, "\a" and three
    // digits give the line's template attribute. `text` is not used.
    void ParseTemplate(const std::string& displayTemplate, const std::string& text);
    // The expression of one template field; "$" and "@" fields flow through
    // the text of one variable across consecutive fields. Empty (and
    // traced) for a name that could leave its quotes: one holding a quote,
    // a backslash, "{{" or "}}".
    [[nodiscard]] std::string BuildFieldExpression(const std::string& name,
                                                   const std::string& format);

    [[nodiscard]] std::size_t GetSize() const { return m_lines.size(); }
    [[nodiscard]] bool IsEmpty() const { return m_lines.empty(); }
    [[nodiscard]] const CLargeDisplayLine& GetAt(std::size_t index) const { return m_lines[index]; }
    [[nodiscard]] const std::vector<CLargeDisplayLine>& GetLines() const { return m_lines; }
    void RemoveAll() { m_lines.clear(); }
    void RemoveAt(std::size_t index) {
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // How many lines, from index 0, the last template overlay wrote.
    [[nodiscard]] std::size_t GetTemplateLineCount() const { return m_nTemplateLines; }

    [[nodiscard]] std::int32_t GetLineCount() const { return m_nLineCount; }
    void SetLineCount(std::int32_t count) { m_nLineCount = count; }
    [[nodiscard]] std::int32_t GetLineWidth() const { return m_nLineWidth; }
    void SetLineWidth(std::int32_t width) { m_nLineWidth = width; }

private:
    std::vector<CLargeDisplayLine> m_lines;
    std::int32_t m_nLineCount = 1;
    std::int32_t m_nLineWidth = kDefaultLineWidth;
    // The variable whose text the previous "$" field left unfinished, and
    // how many of its characters earlier fields placed.
    std::string m_sFlowingVariable;
    std::int32_t m_nFlowingOffset = 0;
    std::size_t m_nTemplateLines = 0;
};
