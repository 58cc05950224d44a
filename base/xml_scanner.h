// CXmlElementScanner cuts complete top-level XML elements out of a stream
// whose pieces arrive in any size, so that a TCP receiver can hand each
// whole document to an XML parser. It does not parse XML: an element ends at
// a ">" behind a "/" inside its start tag, or at the first end tag of its
// name (nesting is not counted). Text outside elements, declarations,
// comments, CDATA sections and processing instructions are skipped, each
// whole up to its own end ("-->", "]]>", "?>", ">"), so that markup inside
// them is never taken for an element.
//
// Characters are the bytes of a UTF-8 text: every byte of the markup is
// ASCII and bytes of other characters pass through untouched.
#pragma once

#include <cstddef>
#include <string>

class CXmlElementScanner {
public:
    // Elements (and tag names) longer than this are dropped.
    static constexpr std::size_t kDefaultLimit = 102400;

    CXmlElementScanner() = default;
    virtual ~CXmlElementScanner() = default;

    // Feeds one character; true when it completed an element, which then is
    // the last complete element until it is taken or replaced.
    bool PutChar(char c);
    // The last complete element; empty afterwards.
    [[nodiscard]] std::string TakeElement();
    // Back to waiting for "<", with no tag name recorded.
    void Reset();
    // As after construction or Reset: waiting for "<" with no tag name
    // recorded. A completed or dropped element leaves its name recorded
    // until the next "<" or Reset.
    [[nodiscard]] bool IsInitial() const { return m_nState == kOutside && m_strTagName.empty(); }
    // Waiting for "<", outside any element.
    [[nodiscard]] bool IsOutside() const { return m_nState == kOutside; }

private:
    enum State {
        kOutside = 0,    // waiting for "<"
        kTagName = 1,    // reading the name after "<"
        kStartTag = 2,   // inside the start tag, behind the name
        kSlashInTag = 3, // a "/" inside the start tag
        kContent = 4,    // collecting up to the end tag
        kSkipping = 5,   // inside a comment, declaration or instruction
    };

    // Whether the name read so far belongs to no element (empty, or a
    // declaration, comment or processing instruction).
    [[nodiscard]] bool IsSkippedName() const;
    void Drop();
    void TakeTagCharacter(char c);
    bool Complete();
    // Skips everything up to and including `end`.
    void StartSkipping(const char* end);
    void Skip(char c);

    std::size_t m_nLimit = kDefaultLimit;
    State m_nState = kOutside;
    std::string m_strTagName;
    std::string m_strEndTag;
    std::string m_strElement;
    std::string m_strLastElement;
    std::string m_strSkipEnd;  // what ends the skipped construct
    std::string m_strSkipTail; // its last characters, as long as that end
    int m_nSkipDepth = 0;      // open "[" of a declaration's internal subset
};
