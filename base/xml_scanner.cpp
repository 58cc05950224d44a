// The element scanner's state machine, one character at a time.
#include "base/xml_scanner.h"

#include <utility>

namespace {

// XML allows any of these between a tag name and what follows it.
bool IsXmlWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool CXmlElementScanner::IsSkippedName() const {
    return m_strTagName.empty() || m_strTagName[0] == '!' || m_strTagName[0] == '?';
}

// A character of a start tag after its name: "/" may close the element at
// once, ">" opens its content.
void CXmlElementScanner::TakeTagCharacter(char c) {
    m_strElement += c;
    if (c == '/') {
        m_nState = kSlashInTag;
    } else if (c == '>') {
        m_strEndTag = "</" + m_strTagName + ">";
        m_nState = kContent;
    }
}

void CXmlElementScanner::StartSkipping(const char* end) {
    m_nState = kSkipping;
    m_strSkipEnd = end;
    m_strSkipTail.clear();
    m_nSkipDepth = 0;
    m_strElement.clear();
}

void CXmlElementScanner::Skip(char c) {
    if (m_strSkipEnd == ">") {
        // A declaration's internal subset may hold ">" of its own.
        if (c == '[') {
            ++m_nSkipDepth;
        } else if (c == ']' && m_nSkipDepth > 0) {
            --m_nSkipDepth;
        } else if (c == '>' && m_nSkipDepth == 0) {
            m_nState = kOutside;
        }
        return;
    }
    m_strSkipTail += c;
    if (m_strSkipTail.size() > m_strSkipEnd.size()) {
        m_strSkipTail.erase(0, 1);
    }
    if (m_strSkipTail == m_strSkipEnd) {
        m_nState = kOutside;
    }
}

// Dropping and completing leave the tag name recorded (see IsInitial).
void CXmlElementScanner::Drop() {
    m_nState = kOutside;
    m_strElement.clear();
}

bool CXmlElementScanner::Complete() {
    m_strLastElement = std::move(m_strElement);
    m_strElement.clear();
    m_nState = kOutside;
    return true;
}

bool CXmlElementScanner::PutChar(char c) {
    switch (m_nState) {
    case kOutside:
        if (c == '<') {
            m_nState = kTagName;
            m_strTagName.clear();
            m_strElement.assign(1, c);
        }
        return false;

    case kTagName:
        if (c == '<') {
            m_nState = kOutside; // not a tag after all
            return false;
        }
        if (c == '/' || c == '>' || IsXmlWhiteSpace(c)) {
            if (!m_strTagName.empty() && m_strTagName[0] == '?') {
                if (c == '>' && m_strTagName.back() == '?') {
                    Drop(); // "<?name?>"
                } else {
                    StartSkipping("?>");
                }
                return false;
            }
            if (!m_strTagName.empty() && m_strTagName[0] == '!') {
                if (c == '>') {
                    Drop();
                } else {
                    StartSkipping(">");
                }
                return false;
            }
            if (m_strTagName.empty() && c != '/') {
                Drop();
                return false;
            }
            m_nState = kStartTag;
            TakeTagCharacter(c);
            return false;
        }
        m_strTagName += c;
        m_strElement += c;
        // Comments and CDATA sections may hold anything, blanks or not.
        if (m_strTagName == "!--") {
            StartSkipping("-->");
            return false;
        }
        if (m_strTagName == "![CDATA[") {
            StartSkipping("]]>");
            return false;
        }
        break;

    case kSkipping:
        Skip(c);
        return false;

    case kStartTag:
        if (IsSkippedName()) {
            Drop();
            return false;
        }
        TakeTagCharacter(c);
        break;

    case kSlashInTag:
        if (m_strTagName.empty()) {
            Drop(); // an end tag outside any element
            return false;
        }
        m_strElement += c;
        if (c == '>') {
            return Complete();
        }
        m_nState = kStartTag; // the "/" belonged to an attribute value
        break;

    case kContent:
        m_strElement += c;
        if (m_strElement.size() >= m_strEndTag.size() &&
            m_strElement.compare(m_strElement.size() - m_strEndTag.size(), m_strEndTag.size(),
                                 m_strEndTag) == 0) {
            return Complete();
        }
        break;
    }
    // Outside input must not grow the buffers without end: an element (or
    // a start tag) longer than the limit is dropped.
    if (m_strElement.size() > m_nLimit) {
        Drop();
    }
    return false;
}

std::string CXmlElementScanner::TakeElement() {
    std::string element = std::move(m_strLastElement);
    m_strLastElement.clear();
    return element;
}

void CXmlElementScanner::Reset() {
    m_nState = kOutside;
    m_strTagName.clear();
    m_strSkipTail.clear();
}
